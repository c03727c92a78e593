// The walks of the store's query execution: record iterators over a cursor on the btree or on a
// secondary index, the container that runs several one after the other, and the two helpers
// they stand on (an owned cursor and an item Berkeley DB fills from the store's allocator).
#pragma once

#include <db_cxx.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datastore/query/vl_query.h"
#include "framework/path/vl_path.h"

class VlRecord;

// An owned cursor; releasing it closes it (a failure is only logged, "VlBdbCursor::freeHandle:
// close failed." with the bdb error suffix at level 3).
class VlBdbCursor {
  public:
    VlBdbCursor() = default;
    explicit VlBdbCursor(Dbc* cursor) : m_cursor(cursor) {}
    VlBdbCursor(VlBdbCursor&& other) noexcept : m_cursor(other.m_cursor) {
        other.m_cursor = nullptr;
    }
    VlBdbCursor& operator=(VlBdbCursor&&) = delete;
    ~VlBdbCursor() { freeHandle(); }

    Dbc* get() const { return m_cursor; }
    void freeHandle();

    // A new cursor on `db` (no transaction); throws VlBdbException with Berkeley DB's code.
    static VlBdbCursor open(Db& db);

  private:
    Dbc* m_cursor = nullptr;
};

// A Dbt that Berkeley DB fills with a block from the store's allocator (DB_DBT_MALLOC, as it
// requires of every item it hands back under DB_THREAD). The block is freed with the item unless
// taken. An item may first carry input bytes (a positioning key), which stay the caller's.
class VlBdbItem {
  public:
    VlBdbItem() { m_dbt.set_flags(DB_DBT_MALLOC); }
    VlBdbItem(const VlBdbItem&) = delete;
    VlBdbItem& operator=(const VlBdbItem&) = delete;
    ~VlBdbItem() { release(); }

    // Points the item at `bytes` (not owned) until Berkeley DB replaces them.
    void setInput(const void* bytes, size_t size);
    Dbt* dbt() { return &m_dbt; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_dbt.get_data()); }
    size_t size() const { return m_dbt.get_size(); }
    // Hands the returned block to the caller (std::free storage); nullptr when there is none.
    uint8_t* take();
    // Frees the returned block, if any.
    void release();

  private:
    Dbt m_dbt;
    const void* m_input = nullptr;
};

// Where a walk stopped early (a query run in pages), for the next run to start from.
struct VlBdbRunPosition : public VlQuery::RunPosition {
    // The walk of a container that stood there (0 for a single walk).
    size_t walk = 0;
    // The entry of the record returned last, which the next run starts from: the cursor's key
    // (the index key on a secondary) and, on a secondary, the primary key.
    std::string key;
    std::string primaryKey;
    // The query's paging counters so far.
    std::vector<int32_t> counters;
    // The primary keys an object-type walk's records already went out under (null when the
    // walks need none).
    std::shared_ptr<std::set<std::string>> seen;
};

// A source of records for one query execution.
class VlRecordIterator {
  public:
    virtual ~VlRecordIterator() = default;
    // True with the next record in `record`; false at the end.
    virtual bool nextRecord(std::unique_ptr<VlRecord>& record) = 0;
    // Where the walk stands: at the record returned last.
    virtual void savePosition(VlBdbRunPosition& position) const = 0;
    // Starts at `position` instead of from the beginning (called before the first nextRecord).
    virtual void resumeAfter(const VlBdbRunPosition& position) = 0;
    // A later walk of a container that resumes: takes what the walks share (nothing by
    // default) and starts from its beginning.
    virtual void adoptShared(const VlBdbRunPosition& /*position*/) {}
    // Called for each stored record that cannot be read as a record (it is passed over), with
    // its primary key's bytes; on the thread that reads. None by default.
    virtual void setUnreadableHandler(std::function<void(const std::string& key)> handler) {
        m_onUnreadable = std::move(handler);
    }

  protected:
    std::function<void(const std::string& key)> m_onUnreadable;
};

// Runs its iterators one after the other.
class VlRecordIteratorContainer : public VlRecordIterator {
  public:
    void add(std::unique_ptr<VlRecordIterator> iterator);
    bool nextRecord(std::unique_ptr<VlRecord>& record) override;
    void savePosition(VlBdbRunPosition& position) const override;
    // The walks before the position's are done; the later ones start from their beginning.
    void resumeAfter(const VlBdbRunPosition& position) override;
    // Given to every iterator of the container.
    void setUnreadableHandler(std::function<void(const std::string& key)> handler) override;

  private:
    std::vector<std::unique_ptr<VlRecordIterator>> m_iterators;
    size_t m_current = 0;
};

// A walk over a cursor: it positions once, reads the entry it stands on, then steps forward
// until the end, a key past the walk's range (placeOf), or an error. Records take over the data
// block Berkeley DB returned. Berkeley DB errors other than "not found" throw VlBdbException; a
// stored block that is no record (damaged on disk) is passed over and told to the unreadable
// handler, so that one bad record costs only itself.
//
// A damaged page is never taken for the end of the range: every entry met must be well formed
// (isWellFormed) and follow the one before in Berkeley DB's order (the first no lower than the
// key the walk started from; an index's duplicates by their primary keys), and the entries
// after a key past the range (up to kEndLookAhead of them, their records unread) must lie past
// it too. An entry that breaks this throws VlBdbException(DB_VERIFY_BAD), logged at error level
// as "the walk met a damaged page".
//
// A walk that resumes positions at the saved key (the saved entry, or the next one when it went
// meanwhile); on a secondary, whose duplicates are sorted by primary key, it passes over the
// duplicates of the saved key that sort before the saved entry.
class VlBdbRecordIterator : public VlRecordIterator {
  public:
    bool nextRecord(std::unique_ptr<VlRecord>& record) override;
    void savePosition(VlBdbRunPosition& position) const override;
    void resumeAfter(const VlBdbRunPosition& position) override;

    // Entries read past a key beyond the range before the walk counts as ended.
    static constexpr int kEndLookAhead = 8;
    // The records whose bytes the walks of this process read (tests).
    static int64_t recordsRead();

  protected:
    // Where a well-formed key lies against the walk's range, which is one interval of keys: in
    // it and walked, in it but never delivered by this walk, or past its end.
    enum class Place { kIn, kPassedOver, kBeyond };

    // `secondary`: the cursor is on an index and steps read through it with Dbc::pget, which
    // also returns the primary key and the primary data.
    VlBdbRecordIterator(VlBdbCursor cursor, bool secondary);

    // Positions the cursor (DB_SET_RANGE, through positionAt); the Berkeley DB code (0
    // positioned).
    virtual int position() = 0;
    // Whether `key` (the cursor's key: the index key on a secondary) has the form every key of
    // the walked database has.
    virtual bool isWellFormed(const VlBdbItem& key) const = 0;
    // Where `key`, well formed and no lower than the walk's start, lies.
    virtual Place placeOf(const VlBdbItem& key) = 0;
    // An entry passed over without ending the walk; `primaryKey` is empty on the primary.
    virtual bool shouldSkip(const VlBdbItem& /*key*/, const VlBdbItem& /*primaryKey*/) {
        return false;
    }

    // Whether a step reads an entry's key alone and its record only once the entry is the
    // walk's (placeOf kIn, not skipped): for a walk through an index, whose entries out of its
    // range are each a read of another record through the primary. False by default.
    virtual bool readsKeysFirst() const { return false; }

    // DB_SET_RANGE on `keyBytes`, through get or pget (keys only); every returned block is
    // freed.
    int positionAt(const void* keyBytes, size_t size);

  private:
    // Logs and tells the unreadable handler of the record under `key`.
    void passOverUnreadable(const VlBdbItem& key);
    // Throws a damaged page's error (see above), `what` in its log line.
    [[noreturn]] static void throwDamaged(const char* what);
    // The checks of every entry met: well formed, in order after the one before.
    void checkEntry(const VlBdbItem& key, const VlBdbItem& primaryKey);
    // The look-ahead past a key beyond the range.
    void confirmEnd();
    // Makes `data` take no bytes of the record it is read with.
    static void keysOnly(VlBdbItem& data);
    // Reads the record of the entry the cursor stands on into `data` (keys-first walks); false
    // when the entry went meanwhile.
    bool readCurrent(VlBdbItem& data);
    // One cursor read with `flags`, into the three items (primaryKey unused on the primary).
    int step(uint32_t flags, VlBdbItem& key, VlBdbItem& primaryKey, VlBdbItem& data);
    // While resuming: whether the entry comes before the saved one.
    bool beforeResume(const VlBdbItem& key, const VlBdbItem& primaryKey) const;

    VlBdbCursor m_cursor;
    std::string m_lastKey;
    std::string m_lastPrimaryKey;
    bool m_resuming = false;
    std::string m_resumeKey;
    std::string m_resumePrimaryKey;
    bool m_first = true;
    bool m_secondary;
    bool m_positioned = false;
    bool m_stopped = false;
    // The entry met last (the positioning key until the first), for the order checks.
    std::string m_seenKey;
    std::string m_seenPrimaryKey;
    bool m_seenAny = false;
    static std::atomic<int64_t> s_recordsRead;
};

// The walk of the btree from the query path over the keys that begin with its text (a
// primary key: the path's text and one terminator), delivering the path and those under it.
// A query path that is not absolute walks nothing.
class VlBdbPrimaryRecordIterator : public VlBdbRecordIterator {
  public:
    VlBdbPrimaryRecordIterator(VlBdbCursor cursor, const VlPath& queryPath);

  protected:
    int position() override;
    bool isWellFormed(const VlBdbItem& key) const override;
    Place placeOf(const VlBdbItem& key) override;

  private:
    VlPath m_queryPath;
    std::string m_prefix;  // the stored form of the path's text, without its terminator
};
