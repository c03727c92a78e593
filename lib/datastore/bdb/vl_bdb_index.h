// The store's secondary indexes: the change-id index and the user-id/object-type index, which
// Berkeley DB keeps up to date inside every put and delete of the primary, and the record
// iterators that walk them for query execution.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "datastore/bdb/vl_bdb_record_iterator.h"
#include "framework/object/vl_object_type.h"
#include "framework/path/vl_path.h"

class Db;
class DbEnv;
class Dbt;
class VlContigBuf;
class VlQuery;
class VlRecord;

// One secondary database: a btree with sorted duplicates and 1024-byte pages in the file named
// by the index name, opened like the primary (page checksums in a new file of a verified store)
// and associated with it (DB_CREATE: an empty index is built from the existing records when it is
// first opened). Keys: vl_bdb_keys.h; data: the primary key.
class VlBdbIndex {
  public:
    static constexpr uint32_t kPageSize = 1024;

    // The index of a configured type (VlDatabase::kChangeIdIndex, kUserTypeIndex), or nullptr
    // for another type.
    static std::unique_ptr<VlBdbIndex> create(int32_t type, std::string name);

    explicit VlBdbIndex(std::string name) : m_name(std::move(name)) {}
    VlBdbIndex(const VlBdbIndex&) = delete;
    VlBdbIndex& operator=(const VlBdbIndex&) = delete;
    virtual ~VlBdbIndex();

    // Opens the secondary in `env` and associates it with `primary`; a new file checks its
    // pages as they are read when `checksums`. Throws VlBdbException with Berkeley DB's code
    // (an existing record the key extraction cannot read fails the association with EINVAL).
    void open(DbEnv& env, Db& primary, bool checksums);
    // Closes the secondary; a failure is only logged. Called before the primary closes.
    void close();

    const std::string& getName() const { return m_name; }
    Db* getSecondary() const { return m_secondary.get(); }

    // Whether the index can serve the query, and whether a primary walk is still preferred.
    virtual bool isUsable(VlQuery& query) = 0;
    virtual bool preferPrimary(VlQuery& query) = 0;
    // The walk of the index for the query; opens its own cursors (throws VlBdbException).
    virtual std::unique_ptr<VlRecordIterator> createIterator(VlQuery& query) = 0;

  protected:
    // The secondary key of a stored record; false when the record cannot give one.
    virtual bool makeKey(const VlRecord& record, VlContigBuf& key) = 0;

  private:
    // The key extraction handed to Db::associate. Called from inside Berkeley DB, so nothing
    // escapes: a record that cannot be read or gives no key answers EINVAL, which fails the
    // primary's put or delete (nothing is written).
    static int getKeyCallback(Db* secondary, const Dbt* key, const Dbt* data, Dbt* result);

    std::string m_name;
    std::unique_ptr<Db> m_secondary;
};

// Serves queries for every record changed since chid_min: records in change-id order from
// chid_min on. Usable when chid_min is above 0 and applied (a walk from a negative or ignored
// chid_min would miss records the query accepts); the primary is preferred unless the DsId
// prefix is the query path or lies below it.
class VlBdbChangeIdIndex : public VlBdbIndex {
  public:
    using VlBdbIndex::VlBdbIndex;

    bool isUsable(VlQuery& query) override;
    bool preferPrimary(VlQuery& query) override;
    std::unique_ptr<VlRecordIterator> createIterator(VlQuery& query) override;

    // The walk from chid_min; it never stops on its own.
    class ChangeIdRecordIterator : public VlBdbRecordIterator {
      public:
        ChangeIdRecordIterator(VlBdbCursor cursor, int64_t chidMin);

      protected:
        int position() override;
        bool isWellFormed(const VlBdbItem& key) const override;
        Place placeOf(const VlBdbItem& key) override;

      private:
        int64_t m_chidMin;
    };

  protected:
    bool makeKey(const VlRecord& record, VlContigBuf& key) override;
};

// Serves queries for the objects of given types in one bucket. Usable when the query path has a
// bucket, the query has test specs and none of them names VlDatastoreObject or the root type.
// Test-spec types are full dotted chains, as stored in records. One walk per test spec, in the
// query's order.
class VlBdbUserIdObjectTypeIndex : public VlBdbIndex {
  public:
    using VlBdbIndex::VlBdbIndex;

    bool isUsable(VlQuery& query) override;
    bool preferPrimary(VlQuery& query) override;
    std::unique_ptr<VlRecordIterator> createIterator(VlQuery& query) override;

    // Primary keys already delivered by one execution's walks (of a run in pages, by its
    // earlier runs too).
    using SeenKeys = std::set<std::string>;

    // The walk of one test spec: its type from the query path on, then the types derived from
    // it, within the bucket: the keys that begin with the bucket and the type's reversed text,
    // where the keys of types whose reversed text merely extends it are passed over; it stops
    // at the first key past them. Records outside the query path, and records an earlier walk
    // of the same execution delivered, are passed over (`seen` is null for a query of one type
    // test, whose one walk meets each record once).
    class ObjectTypeRecordIterator : public VlBdbRecordIterator {
      public:
        ObjectTypeRecordIterator(VlBdbCursor cursor, const std::u16string& specType, int32_t bucket,
                                 const VlPath& queryPath, std::shared_ptr<SeenKeys> seen);

        void savePosition(VlBdbRunPosition& position) const override;
        void resumeAfter(const VlBdbRunPosition& position) override;
        void adoptShared(const VlBdbRunPosition& position) override;

      protected:
        int position() override;
        bool isWellFormed(const VlBdbItem& key) const override;
        Place placeOf(const VlBdbItem& key) override;
        bool shouldSkip(const VlBdbItem& key, const VlBdbItem& primaryKey) override;
        bool readsKeysFirst() const override { return true; }

      private:
        VlObjectType m_specType;
        int32_t m_bucket;
        VlPath m_queryPath;
        std::shared_ptr<SeenKeys> m_seen;
        std::string m_prefix;  // the bucket field and the type's reversed text
        VlPath m_keyPath;      // the path of the key placeOf read last
    };

  protected:
    bool makeKey(const VlRecord& record, VlContigBuf& key) override;
};
