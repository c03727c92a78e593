// VlDatastoreObject: the base of every object that lives in the datastore.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "datastore/object/vl_ref_vector_membership.h"
#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"
#include "framework/value/vl_timestamp.h"

class VlPackedRecord;
class VlRecord;
class VlResultSet;

// Application data attached to an object; the application derives from it.
class VlDatastoreObjectUserData {
  public:
    virtual ~VlDatastoreObjectUserData() = default;
};

// The fields every stored record carries, in exchange order (record key, type, default):
//   "p"    path (the object's DsId)           required
//   "dn"   display name (text)                required
//   "ch"   change id assigned by the server   required, always written
//   "d"    deleted (tombstone)                required
//   "vm"   memberships in reference vectors   sub-record, one nested record per membership
//   "rsch" local save counter (int, 0)        local field
//   "tc"   creation time (time, all zero)     local field
//   "f"    access and sync flags (uint, 15)   flags kept
//   "cr"   creator (uint, all bits set = -1)  flags kept
//   "fs"   in sync with the server (bool)     local field
//   "lid"  local identifier (text)            local field
// The optional fields take no field while they hold their default. Subclasses exchange this
// part first, then their own fields.
//
// The object keeps the record it was loaded from (its cached record) and saves into it, so
// fields the class does not know survive a load followed by a save; the record may be kept
// packed in between (packRecord). Copies are made only through clone. One thread at a time.
class VlDatastoreObject : public VlObject {
  public:
    using MembershipMap = std::map<std::u16string, VlRefVectorMembership>;

    // "f": the object only stores them; the volume layer interprets them.
    static constexpr uint32_t kDefaultFlags = 15;  // everything allowed
    static constexpr uint32_t kFlagReadable = 4;
    static constexpr uint32_t kFlagWritable = 8;
    static constexpr uint32_t kLocalOnlyFlags = 12;  // never synchronised
    static constexpr uint32_t kSkipUploadFlags = 6;  // skipped by the uploading synchroniser
    static constexpr int32_t kNoCreator = -1;

    // Which memberships a walk yields. Empty vp or vn match any owner or vector.
    struct MembershipFilter {
        VlPath vp;
        std::u16string vn;
        bool includeRemoved = false;
        bool onlyRemoved = false;  // implies includeRemoved
        int64_t minRmch = std::numeric_limits<int64_t>::min();

        bool passes(const VlRefVectorMembership& membership) const;
    };

    // Walks the memberships that pass a filter, in key order: those of an object (which must
    // stay unchanged and alive during the walk) or those read from a record (kept by the
    // iterator). A default iterator has no source.
    class MembershipIterator {
      public:
        MembershipIterator() = default;
        MembershipIterator(const VlDatastoreObject& object, MembershipFilter filter);
        // The record's memberships as readMembershipMap reads them (none when they are
        // malformed).
        MembershipIterator(const VlRecord& record, MembershipFilter filter);

        // The next passing membership (valid while the source is); false at the end. Without a
        // source: logs "getNext called on invalid iterator" at level 5 and answers false.
        bool getNext(const VlRefVectorMembership*& membership);
        // Drops the source and the filter; the iterator then has no source.
        void release();

      private:
        std::shared_ptr<const MembershipMap> m_readMap;  // read from a record
        const MembershipMap* m_pMap = nullptr;           // the walked map
        MembershipFilter m_filter;
        MembershipMap::const_iterator m_pos;
        bool m_bStarted = false;
    };

    VlDatastoreObject();
    VlDatastoreObject(const VlDatastoreObject&) = delete;
    VlDatastoreObject& operator=(const VlDatastoreObject&) = delete;
    ~VlDatastoreObject() override;

    // The record replaces the cached record (the previous one is deleted), then the object
    // loads itself from it. A failing load throws with the object partly loaded and the record
    // kept.
    void takeRecord(VlRecord* record) override;
    void takeRecord(std::unique_ptr<VlRecord> record);
    void exchange(VlRecordExchange& ex) override;

    // The cached record (created empty when there is none) with the object saved into it; the
    // object keeps it.
    VlRecord& getRecord();
    // As getRecord, but the caller takes the record; the object keeps none.
    std::unique_ptr<VlRecord> releaseRecord();
    // Keeps the cached record packed (VlPackedRecord) until getRecord or releaseRecord needs it
    // again; nothing when it does not pack. For objects held long and saved seldom, such as a
    // result set's live objects. Returns whether the record is now packed.
    bool packRecord();

    // An object of the record's registered type (the most-derived registered name of its
    // chain) loaded from a copy of the record, which stays untouched. None for no record and
    // for a type that is not a VlDatastoreObject. A failing load throws (nothing leaks).
    static std::unique_ptr<VlDatastoreObject> createFromRecord(const VlRecord* record);
    static std::unique_ptr<VlDatastoreObject> createFromRecord(std::unique_ptr<VlRecord> record);
    // A new object made through the object manager from a copy of getRecord(); it carries no
    // user data and no result-set handle.
    std::unique_ptr<VlDatastoreObject> clone();
    // "null" for no object, else the dump of the object's record.
    static std::u16string toString(VlDatastoreObject* object);

    // The path becomes VlDsIdManager::getObjDsId(bucket of `dsid`, name).
    void setObjDsId(const std::u16string* name, const VlPath& dsid);

    const VlPath& getPath() const { return m_path; }
    void setPath(const VlPath& path) { m_path = path; }
    const std::u16string& getDisplayName() const { return m_strDisplayName; }
    void setDisplayName(const std::u16string& name) { m_strDisplayName = name; }
    int64_t getChangeId() const { return m_iChangeId; }
    void setChangeId(int64_t changeId) { m_iChangeId = changeId; }
    bool isDeleted() const { return m_bDeleted; }
    void setDeleted(bool deleted) { m_bDeleted = deleted; }
    int64_t getRsch() const { return m_iRsch; }
    void setRsch(int64_t rsch) { m_iRsch = rsch; }
    const VlTimestamp& getCreationTime() const { return m_creationTime; }
    void setCreationTime(const VlTimestamp& time) { m_creationTime = time; }
    uint32_t getFlags() const { return m_iFlags; }
    void setFlags(uint32_t flags) { m_iFlags = flags; }
    bool getFs() const { return m_bFs; }
    void setFs(bool inSync) { m_bFs = inSync; }
    const std::u16string& getLid() const { return m_strLid; }
    void setLid(const std::u16string& lid) { m_strLid = lid; }
    int32_t getCreator() const { return m_iCreator; }
    void setCreator(int32_t creator) { m_iCreator = creator; }

    VlDatastoreObjectUserData* getUserData() const { return m_userData.get(); }
    void setUserData(std::unique_ptr<VlDatastoreObjectUserData> userData);
    // The owner handle of the result set that holds this object as its live copy (not owned).
    VlResultSet** getResultSetHandle() const { return m_ppResultSet; }
    void setResultSetHandle(VlResultSet** handle) { m_ppResultSet = handle; }

    const MembershipMap& getMemberships() const { return m_memberships; }
    // The membership in the owner's vector, unless it is removed; nullptr when there is none.
    const VlRefVectorMembership* findMembership(const VlPath& owner,
                                                const std::u16string& vector) const;
    // Creates or revives the membership: rank set, rm false, rmch 0.
    void addMembership(const VlPath& owner, const std::u16string& vector, uint32_t rank);
    // Marks an existing membership removed (rmch 0); nothing when there is none.
    void markMembershipRemoved(const VlPath& owner, const std::u16string& vector);

    // Record accessors, no object involved. The strict getters throw VlRecordException
    // "field lookup failed: <key>" when the field is absent or of another kind.
    static VlPath getPath(const VlRecord& record);
    static bool isDeleted(const VlRecord& record);
    // "ch"; with `found` given, a missing field answers 0 and sets it false instead of throwing.
    static int64_t getChangeId(const VlRecord& record, bool* found = nullptr);
    // "f", 15 when absent or not an unsigned integer.
    static uint32_t getFlags(const VlRecord& record);
    // "rsch", 0 when absent or not an integer.
    static int64_t getRsch(const VlRecord& record);
    // Write the local field; an absent field is not created for 0 (false).
    static void setRsch(VlRecord& record, int64_t rsch);
    static void setFs(VlRecord& record, bool inSync);
    // Writes "p" (created when absent), flags kept.
    static void putPath(VlRecord& record, const VlPath& path);
    // Fills `map` from the record's "vm": 0 read, 2 absent, 1 not a sub-record or a membership
    // that does not load. A non-zero status leaves the map empty.
    static int readMembershipMap(const VlRecord& record, MembershipMap& map);
    // The same read; then sets `changed` true when given.
    static void markMembershipChanged(MembershipMap& map, const VlRecord& record,
                                      bool* changed = nullptr);
    static MembershipIterator membershipLookup(const VlRecord& record, MembershipFilter filter);

  private:
    void exchangeMemberships(VlRecordExchange& ex);

    VlPath m_path;
    std::u16string m_strDisplayName;
    int64_t m_iChangeId = 0;
    bool m_bDeleted = false;
    MembershipMap m_memberships;
    VlResultSet** m_ppResultSet = nullptr;
    // The cached record: at most one of the two is set.
    std::unique_ptr<VlRecord> m_record;
    std::unique_ptr<VlPackedRecord> m_packedRecord;
    int64_t m_iRsch = 0;
    VlTimestamp m_creationTime;
    uint32_t m_iFlags = kDefaultFlags;
    bool m_bFs = false;
    std::u16string m_strLid;
    std::unique_ptr<VlDatastoreObjectUserData> m_userData;
    int32_t m_iCreator = kNoCreator;
};
