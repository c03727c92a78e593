// VlLocalVolume: the volume over the record database on this machine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/db/vl_database.h"
#include "datastore/quota/vl_quota_reservations.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/volume/vl_local_volume_info.h"
#include "datastore/volume/vl_volume.h"
#include "framework/metrics/vl_metric_aggregator.h"

class VlRecordChanges;
class VlVolumeBootstrapChannel;

// One class serves a client store (the desktop: server flag off) and a server store (server
// flag on). The volume manager configures it (database, volume id, server flag), mounts it and
// opens it once at start.
//
// The store keeps a volume information record (VlLocalVolumeInfo at
// VlDsIdManager::getVolInfoDsId): the volume id, the change-id high-water mark and the schema
// version. Change ids are signed 64-bit numbers starting just above volumeId << 32; they are
// reserved in blocks of 100 so that the record is written once per hundred ids, always inside
// the transaction that takes the id. After a restart the counter resumes above the stored mark,
// so no id is handed out twice, across crashes too.
//
// Statuses: 0 success, 1 not found or deleted, 2 access denied, 3 system error (retried by the
// blocking operations up to 10 times). Errors a retry cannot cure are thrown as
// VlVolumeException after the throw log: a bad path ("invalid path"), an ACL that cannot be
// read ("could not retrieve ACL"), a failed change-id write, a failed open step.
//
// Loggers: "datastore.local_volume" (lines about a requester begin "UserId:<id>, ") and
// "perf.datastore.local_volume".
//
// Locks (std::shared_mutex), always taken in this order and never twice by one operation:
//   dbLock         around each operation that touches the database: exclusive for reserveDsId
//                  and the mutating record operations, shared for the reading ones
//                  (getRecord, executeQuery, openQuery). Skipped when the database says it is
//                  thread-safe.
//   volumeLock     exclusive in open, close and the configuration setters; shared by every
//                  other operation for its whole duration.
//   chidLock       exclusive in nextChangeId: serialises the counter and the mark writes.
//   queryListLock  guards the open queries: exclusive to add or remove one, shared while
//                  a change notification picks the ones that hear it.
//
// Change notification runs after the mutating operation released its locks, so that no
// query's test or access decision holds back another user's save. Each query is told the
// changes it hears in the order they committed, never one that was rolled back, and not one
// that committed before it registered (its first run read it).
class VlLocalVolume : public VlVolume {
    class DbLock;

  public:
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kNotFound = 1;
    static constexpr int32_t kDenied = 2;
    static constexpr int32_t kFailure = 3;
    // A save with kFlagCreateOnly found a record at its path (nothing was written).
    static constexpr int32_t kExists = 4;
    // A serving store's save refused because the records of their creator would pass what one
    // user's records may hold (VlQuotaManager::getRecordBytesBound); nothing was written.
    static constexpr int32_t kOverBound = 5;
    // A serving store's save of a peer's change refused because the files it adds would pass
    // the bucket owner's quota; nothing was written. The program keeps the change and offers it
    // again, as after kOverBound, and tells the person of the quota.
    static constexpr int32_t kOverQuota = 6;
    // Attempts of a blocking operation while it answers kFailure.
    static constexpr int kMaxAttempts = 10;

    // What a client does when its store cannot be opened, recovery included: `folder` is the
    // database's location, `reason` the failure. The handler is expected to tell the person and
    // end the process; without one (or when it returns) the process ends fatally. Set once,
    // before any volume opens.
    using OpenFailureHandler =
        std::function<void(const std::string& folder, const std::u16string& reason)>;
    static void setClientOpenFailureHandler(OpenFailureHandler handler);
    // Change ids are reserved in blocks of this many.
    static constexpr int64_t kChangeIdBlock = 100;
    // Ids a new record's unique part passes over at most because records hold them: far more
    // than a run of records another user could have planted there before the store refused
    // such records (each costs one read of the reservation's transaction).
    static constexpr int kMaxHeldIds = 1000000;

    // Access modes of the access decision (the VlAcl mask bits).
    static constexpr uint32_t kModeRead = VlAcl::kRead;
    static constexpr uint32_t kModeWrite = VlAcl::kWrite;

    // Notification kinds (matched against a query's notify mask).
    static constexpr uint32_t kKindUpdate = 0x81;
    static constexpr uint32_t kKindRemoval = 0x02;

    // Flags of saveRecord and removeRecord.
    static constexpr uint32_t kFlagNoNotify = 0x02;      // no open query hears of the change
    static constexpr uint32_t kFlagSyncUpload = 0x08;    // from a store that uploads its changes
    static constexpr uint32_t kFlagSyncDownload = 0x10;  // from the server; wins over 0x08
    static constexpr uint32_t kFlagPurge = 0x40;         // removal deletes instead of marking
    // The server's own saves of a record it places at an id it reserved: a record already at the
    // path is left as it is (kExists), never merged into. Not a flag of the wire: a peer's flags
    // are cut to kFlagSyncUpload before they reach a store.
    static constexpr uint32_t kFlagCreateOnly = 0x100;
    // With kFlagSyncDownload, a client store's taking back of what the server refused: the
    // incoming record is the server's whole version and replaces the stored one (a local change
    // or a local removal included), keeping only the stored record's local fields. Not a flag of
    // the wire either.
    static constexpr uint32_t kFlagReplace = 0x200;
    // The serving side records a file it received (the file channel's save after a pull): the
    // member's presence and the file it keeps are its own, and the bytes were held against the
    // quota when the push was taken. Without it a peer's save never makes a member present
    // (keepServiceMembers), and what a peer's save adds to a usage must fit the quota. Not a
    // flag of the wire either.
    static constexpr uint32_t kFlagReceivedFile = 0x400;

    // What a serving store's record is charged (storedSize), and how much of it users other
    // than its creator paid, by user (vl_user_usage::paidBy); its creator pays the rest. Of
    // what each paid, `kept` lies in what its tombstone keeps (vl_user_usage::kPaidKeptField).
    struct RecordCharge {
        int64_t size = 0;
        std::map<int32_t, int64_t> paid;
        std::map<int32_t, int64_t> kept;
        // The size of the record's tombstone form (tombstoneSize); -1 when not measured.
        int64_t keptSize = -1;
    };
    static RecordCharge chargeOf(const VlRecord& stored);

    // A started transaction of the volume's database, owned by the caller. Dropping it without a
    // commit leaves it to the database, which aborts it. commit and abort answer the
    // database's result (0 success); each may be called once.
    class Transaction {
      public:
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        VlTxn* get() const { return m_txn.get(); }
        int32_t commit();
        int32_t abort();

      private:
        friend class VlLocalVolume;
        Transaction(VlLocalVolume& volume, std::unique_ptr<VlTxn> txn);

        VlLocalVolume& m_volume;
        std::unique_ptr<VlTxn> m_txn;
        // The mark write this transaction carries (0 for none); see nextChangeId.
        uint64_t m_iMarkWrite = 0;
    };

    // The locks of a mutating record operation, held across its transaction (its change
    // notification comes after them): dbLock exclusively (unless the database is thread-safe),
    // then volumeLock shared. A first run of a live query never interleaves with such an
    // operation.
    class MutationLock {
      public:
        explicit MutationLock(VlLocalVolume& volume);
        ~MutationLock();
        MutationLock(const MutationLock&) = delete;
        MutationLock& operator=(const MutationLock&) = delete;

      private:
        std::unique_ptr<DbLock> m_db;
        std::shared_lock<std::shared_mutex> m_volume;
    };

    // The two access lists an access decision read (either may be absent).
    struct Acls {
        std::unique_ptr<VlAcl> requester;  // the requester's user ACL, or the anonymous one
        std::unique_ptr<VlAcl> publicAcl;
    };

    // A write as the write rule (mayWrite) judges it.
    struct Write {
        enum Kind {
            kCreate,  // a record the store does not hold
            kUpdate,  // a change of a stored record (fields, memberships)
            kRemove,  // the removal of a stored record
            kFiles,   // a change of a stored record's files or its own fields only
        };
        Kind kind = kFiles;
        // The record as stored now; none for kCreate.
        const VlRecord* stored = nullptr;
        // The record as the write would store it: kCreate (its id filled in) and kUpdate
        // (after the merge).
        const VlRecord* result = nullptr;
        // kUpdate: the record the requester sent.
        const VlRecord* incoming = nullptr;
        // kCreate: the requester named the bucket alone and the store chose the id.
        bool idChosenByStore = false;
    };

    // Not open, no database, volume id 0, client, no open queries, no volume information.
    VlLocalVolume();
    // Closes (errors ignored) and deletes the database; the open queries stay their owners'.
    ~VlLocalVolume() override;

    // ---- Configuration, before open (the volume manager) ----

    // Replaces the database (the previous one is deleted) under volumeLock.
    void setDatabase(std::unique_ptr<VlDatabase> database);
    // The configured id (0: obtain one on first open), under volumeLock.
    void setVolumeId(uint32_t id);
    void setServer(bool server);
    bool isServer() const { return m_bServer.load(); }
    // The database, borrowed (null before setDatabase). For the record layer and tests.
    VlDatabase* getDatabase() const { return m_database.get(); }

    // ---- Opening and closing ----

    // Opens the database (telling the platform monitor that the "database" dependency is
    // pending, then satisfied), then reads and checks the volume information record or creates
    // it in a new store (a new client store without a configured id asks the bootstrap server for
    // one, then copies the user's first records), and reserves the first block of change ids.
    // On any failure it logs
    // "error opening volume"; a server store then raises the platform monitor's fatal event
    // ("volume", "volume open failed"), closes the database and rethrows; a client store ends
    // the process at once (exitFatally). A stored schema other than kStoreSchemaVersion ends
    // the process in both modes after "Database schema <n> not compatible with app schema 20 -
    // delete databases and re-start". Holds volumeLock exclusively throughout.
    virtual void open();
    // Closes the database and clears the open flag; only acts while open.
    void close() override;

    // ---- VlVolume ----

    bool isLocal() override { return true; }
    // True unless the database is a VlMemDatabase.
    bool isPersistent() override;
    uint32_t getVolumeId() override;
    // Needs the superuser role (else throws "reserveDsId: permission denied"); takes the next
    // change id in its own transaction: bucket working DsId + "/" + volume id + "_" + id,
    // passing over ids a record holds (freshUniqueDsId; failure when too many are held).
    int32_t reserveDsId(const VlAuthToken& token, uint32_t bucket, VlPath& dsid) override;

    // The record operations (vl_local_volume_records.cpp). Each blocking form runs its
    // operation up to kMaxAttempts times while it answers kFailure (logging "re-executing ...
    // due to system error" before each new attempt and "<operation>: aborting after 10 failed
    // attempts" at the end); every attempt takes the locks (dbLock, then volumeLock shared),
    // runs one transaction, and notifies after its commit once the locks are released. The
    // asynchronous forms run the same on the caller's thread and post the result to the listener
    // (none: dropped); an exception reaches the caller and the listener hears nothing.
    //
    // A save is a local save (merge mode 1 on a server store, 0 on a client), a sync upload
    // (kFlagSyncUpload, mode 2) or a sync download (kFlagSyncDownload, mode 3). A server store
    // stamps a fresh change id on every save and removal, and keeps the stored "cr" of an
    // existing record whatever a requester without the superuser role sends; a client keeps the one
    // the record carries. "rsch" rises by one on a plain save of an existing record (in the stored
    // and the caller's record) and on a sync upload of a new one; "fs" is recomputed as whether
    // every stored field is in sync; "cr" and "tc" are filled on first storage; a bucket-only DsId
    // is given a unique part (on a server store one no record holds). The quota usage of a photo
    // moves in the same transaction (to the metrics record of the record's bucket: for the
    // requester on a server store, for the logged-in user on a client); a missing metrics record
    // fails the attempt (3), unless the quota manager is disabled. Saving a deleted record, or
    // onto one, answers 1.
    //
    // Every save and removal is judged by mayWrite (2, nothing written, when it refuses). A
    // save whose record, as it would be stored at an access list's place, does not load is
    // refused (2) as well. On a server store a requester's flags ("f") in another user's bucket
    // are the store's, as the creator is (keepsGuestFlags).
    //
    // Every read a save or removal makes (the stored record, the access lists, the quota usage)
    // goes through its own transaction: nothing it does waits for a lock its transaction holds.
    //
    // getRecord: 0 with the record; 1 absent or deleted; 2 not readable by the requester.
    int32_t getRecord(const VlAuthToken& token, const VlPath& path,
                      std::unique_ptr<VlRecord>& record) override;
    void getRecord(const VlAuthToken& token, const VlPath& path,
                   VlDatastoreResponseListener* listener) override;
    // Marks the record deleted (kFlagPurge: deletes it from the database); 1 when absent or
    // already deleted. A sync download of a record already deleted here still records that
    // the store is in step with the server ("fs" true) before it answers 1.
    int32_t removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) override;
    void removeRecord(const VlAuthToken& token, const VlPath& path,
                      VlDatastoreResponseListener* listener, uint32_t flags) override;
    int32_t saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) override;
    void saveRecord(const VlAuthToken& token, const VlRecord& record,
                    VlDatastoreResponseListener* listener, uint32_t flags) override;
    // Tells the open queries of the update of `stored`, a record a save with kFlagNoNotify
    // stored before (the file channel's, once the file the record names is in place), as that
    // save would have, in turn with the saves' changes; the record as it lies then is told.
    // Takes the read locks; tells once they are released.
    void announceUpdate(const VlRecord& stored);
    // For a server that lost what the store was synced with (vl_local_volume_resend.cpp): every
    // record under `path` that its bucket's owner created, or another user at an id of a
    // program (a guest in one of her group albums; not the server's own records), and every
    // share-list element (the server's, but only this store still holds whom the owner shared
    // with), that is synchronised (not local-only, not deleted) is saved again here with each
    // of its synchronised fields changed, collections first, then the share-list elements, then
    // the rest (so that the server knows a guest's rights before her records come back),
    // as a local save (so its sync upload sends it whole, and the server takes it whatever it
    // holds), and each synchronised member of a file group that is no replica is marked not on
    // the server (so its file is pushed again once the server has the record). One save per
    // record, each told to the open queries. Answers how many records were marked, -1 when
    // the store could not be read or a save failed (the rest is not marked: a second call
    // marks everything again).
    int64_t markUnsent(const VlAuthToken& token, const VlPath& path);
    // Superusers only (else 2). An absent counter is created with the initial value itself;
    // an existing one adds the increment as unsigned 64-bit numbers, refusing a wrap-around
    // (3). Another type at the path, or a failed write, gives 3.
    int32_t incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                        int64_t increment, std::unique_ptr<VlDatastoreCounter>& counter) override;
    void incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                     int64_t increment, VlDatastoreResponseListener* listener) override;

    // The query side (vl_local_volume_queries.cpp).
    //
    // The first object under the path with the type that passes the test: 0 with the object,
    // 1 when nothing matched, 2 when the first match may not be read.
    int32_t getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                              std::unique_ptr<VlTestOp> test, const VlPath& path,
                              std::unique_ptr<VlDatastoreObject>& object) override;
    // One-shot run: every readable match that passes the incremental change-id test reaches the
    // query (deleted ones as removals), and with mask bit 0x10 every revocation at or above
    // chid_min; then updates-complete. 2 for a query outside any bucket by a non-superuser.
    // The paging arguments are ignored.
    int32_t executeQuery(const VlAuthToken& token, VlQuery& query, int32_t first,
                         int32_t count) override;
    // Registers the live query (its token becomes the query's) and, with mask bit 0x01, first
    // runs it once as executeQuery does; otherwise only updates-complete. 2, and nothing
    // registered, for a query outside any bucket by a non-superuser. Once registered it never
    // takes queryListLock again, and it ends its opening (the entry's mutex, taken only briefly)
    // after letting go of dbLock and volumeLock: a notifier that waits for the opening holds
    // nothing the first run needs. A first run that throws gives the query up and the exception
    // reaches the caller.
    int32_t openQuery(const VlAuthToken& token, VlQuery& query) override;
    // Forgets the live query: 0, or 1 when it was not registered here.
    int32_t closeQuery(const VlAuthToken& token, VlQuery& query) override;

    // ---- Shared routines of the record and query operations ----

    // Stores a record the store does not hold yet, within `txn`, merged (`mode`) into a new
    // record that becomes `stored`: "cr" filled when unset (on a server store, for a requester
    // without the superuser role, always the requester: who saved a record is what the
    // connection says, never a field the peer sent), "fs" and "tc" set; a sync download
    // needs a path and a change id (else 3, "Attempted to sync object with uninitialized dsid
    // or chid: <path>"); other modes need a valid DsId (else 3) and give a bucket-only one a
    // unique part no record holds; 2 when the write rule refuses it (mayWrite, Write::kCreate).
    // Answers the write's status. Takes no lock of its own: the record operations call it under
    // theirs, and a new client store's record bootstrap within its open.
    int32_t saveNewRecord(const VlAuthToken& token, VlRecord& record,
                          std::unique_ptr<VlRecord>& stored, Transaction& txn, int mode);

    // A new started transaction, or null after the error line "createTxn failed" or "start txn
    // failed".
    std::unique_ptr<Transaction> beginTransaction();
    // The next change id, within the caller's transaction. Every hundredth id raises the
    // stored mark by 100 in that transaction; when the transaction that carried the latest mark
    // write did not commit, the next id writes the mark again, so the stored mark never falls
    // behind the ids handed out by more than one block. Throws "Could not save info object"
    // when the write fails. Takes chidLock; the caller holds volumeLock.
    int64_t nextChangeId(Transaction& txn);
    // Throws VlVolumeException "invalid path" (after "Bad path <path>") unless the path is
    // absolute.
    void checkPath(const VlPath& path) const;
    // The database's record at the path: 0 with the record, 1 absent, 3 any other outcome
    // (logged "getRecord at <path> failed with DB status <n>"; a database exception is logged
    // too and also gives 3).
    int32_t readRecord(const VlPath& path, VlTxn* txn, std::unique_ptr<VlRecord>& record);
    // readRecord, then the object of the record's registered type; 3 when none can be made.
    int32_t readObject(const VlPath& path, VlTxn* txn, std::unique_ptr<VlDatastoreObject>& object);
    // Stores the record at the path: the database's status ("Db Error <n> saving record at path
    // <path>" when not 0).
    int32_t writeRecord(const VlPath& path, VlRecord& record, VlTxn* txn);

    // The access decision for `mode`. A read (kModeRead), first rule that applies: superuser
    // role; the record's flags "f" (read needs 4); the requester owns the path's bucket; the
    // requester's user ACL (the anonymous ACL for requester -1), then the public ACL, grants read
    // on one of the record's unremoved memberships (or, for a collection, on its own "self"
    // entry); otherwise denied. A path outside any bucket is owned by nobody and has no ACLs. A
    // write (kModeWrite) is mayWrite's decision on a change of the record that touches none of
    // its memberships (Write::kFiles). The ACLs read are handed back in `acls` when given. They
    // are read within `txn` when given: inside a save or removal, whose transaction may hold the
    // pages they lie on, every read must be the transaction's own. Throws "could not retrieve
    // ACL" when an ACL exists but cannot be read.
    bool checkAccess(const VlAuthToken& token, const VlRecord& record, uint32_t mode,
                     Acls* acls = nullptr, VlTxn* txn = nullptr);
    // The store's one write rule, asked by every save, update, removal and file push before
    // anything is written; the first rule that applies decides:
    //  1. the superuser role: granted;
    //  2. the flags "f" of the record written (the stored one, or the new one) lack 8: denied;
    //  3. on a server store, for the bucket's owner as for anyone else:
    //     - a new record at an id the store keeps for its own records (<its volume id>_<digits>),
    //       at an id or fixed name of a program another user's (<volume id>_<rest> of a volume id
    //       handed out to another user, but for that user's own record her bucket's owner sends
    //       again, keepsResentCreator; one with no owner recorded is the bucket owner's), or a
    //       guest's at a fixed name of the owner's own records or at any other name that is no
    //       id of her own programs (vl_program_ids; the bucket alone, which the store fills in,
    //       stays open): denied;
    //     - an update of a record another user created that names another type: denied (a new
    //       record of the requester's landing on another's keeps that record's type and creator);
    //     - a record that, as stored, would join a collection of another bucket that its type
    //       may not join from there: denied;
    //  4. the requester owns the bucket: granted;
    //  5. a guest (anyone else): a path outside every bucket, or a record that carries rights
    //     (vl_rights_records), stored or sent: denied. Then by what the write joins and touches,
    //     each collection "writable" when her user ACL or the public ACL grants write on it:
    //     - kCreate: every collection the new record joins (its unremoved memberships; a removed
    //       membership of a record never stored joins and grants nothing) is writable, and there
    //       is one;
    //     - kUpdate: she still writes the stored record through one of its collections, and each
    //       membership the merge adds, removes or re-ranks is writable;
    //     - kFiles: she still writes the stored record through one of its collections;
    //     - kRemove: every collection of the stored record is writable, and there is one;
    //     and, but for kCreate, she created the stored record ("cr"): memberships the owner
    //     added count against none of this but a removal.
    // ACLs and owners are read within `txn` when given. Throws "could not retrieve ACL" as
    // checkAccess does.
    bool mayWrite(const VlAuthToken& token, const Write& write, VlTxn* txn);
    // Whether the requester may change the files of the file group at `path`, decided by
    // mayWrite (Write::kFiles) on the group as stored: 0 yes, 1 absent or deleted, 2 no, 3 the
    // group could not be read. Takes the read locks.
    int32_t checkFileWrite(const VlAuthToken& token, const VlPath& path);
    // The user whose program got `volumeId`, as the server recorded when it handed the id out
    // (vl_program_ids::ownerPath), or derived for an id an earlier server handed out; -1 when
    // none is recorded. Read within `txn` when given.
    int32_t programOwner(uint32_t volumeId, VlTxn* txn);
    // Before a VlAcl record is saved: every entry that is new or whose mask differs from
    // `previous` (none for a new record) gets the record's change id as update_chid.
    void updateAclChids(VlRecord& acl, const VlRecord* previous);
    // Tells every live query whose path contains the record's path of the change (kind
    // kKindUpdate or kKindRemoval; `changes` copied to each update; `syncNeutral` for a change
    // that carries no modified field). Runs the queries' tests and access decisions on the
    // calling thread (each decision under dbLock and volumeLock shared, as a reader's); the
    // deliveries run later on the listeners' task managers. Called after a commit, with no
    // lock of the volume held. 3 when the record has no path ("could not retrieve path from
    // record"), else 0.
    int32_t notifyOpenQueries(const VlRecord& record, uint32_t kind, const VlRecordChanges* changes,
                              bool syncNeutral);

    // The live queries registered now.
    size_t getOpenQueryCount() const;
    // Counts "open_query" and "close_query" under /volume/<id>.
    VlVolumeMetricAggregator& getMetrics() { return m_metrics; }

  private:
    class DbListener;
    class SingleResultListener;

    // One registered live query. Shared with the notifications that picked it, which may
    // still hold it after it left the list.
    struct OpenQuery {
        VlQuery* query;  // not owned
        VlPath path;     // the query's path when it opened
        // Held while the query is notified: one notification at a time per query.
        std::mutex mutex;
        // Told (under the mutex) when the opening ended; a notifier waits on it with the mutex
        // released, since a failed opening takes the mutex to give the query up.
        std::condition_variable settled;
        // Guarded by the mutex: the registration has not ended yet (its first run goes on).
        bool opening = true;
        // Set (with the mutex held, once the opening let go of the volume's locks) when the
        // registration failed half-way: the query is no longer touched and the entry is dropped
        // by the next registration or close. Also read under queryListLock alone.
        std::atomic<bool> abandoned{false};
        // Set (with the mutex held) when the query was closed: it is no longer touched.
        bool closed = false;
        // The turns of the notice batches it hears and was not told yet, in commit order
        // (guarded by turnLock).
        std::deque<uint64_t> turns;
    };

    // A change a committed operation tells the open queries.
    struct Notice {
        VlRecord record;
        uint32_t kind;
        bool withChanges;  // an update told with an empty change list
        bool syncNeutral;
    };
    // What one committed operation tells: its changes in order, the queries that hear them
    // (picked under the operation's locks: a query registered later read the changes in its
    // first run) with the changes each hears, and the batch's turn among the volume's.
    struct NoticeBatch {
        struct Hearer {
            std::shared_ptr<OpenQuery> entry;
            std::vector<size_t> notices;  // places in `notices`
        };
        std::vector<Notice> notices;
        std::vector<Hearer> hearers;
        uint64_t turn = 0;  // 0: nothing to tell
    };
    // Right after the commit, under the operation's locks: picks the hearers and files the
    // batch's turn with each of them, so that every query is told its changes in the order
    // they committed.
    void queueNotices(NoticeBatch& batch);
    // With no lock of the volume held: tells each hearer once it was told the batches of the
    // earlier turns it hears (batches with no query in common run side by side).
    void tellNotices(NoticeBatch& batch);
    // The opening of `entry` ended (`failed`: it threw, and the query is given up); wakes the
    // notifiers waiting for it. Called with no lock of the volume held.
    void settleOpening(OpenQuery& entry, bool failed);
    // Tells one query of one change (its mutex taken here); waits, with the mutex released,
    // while the query is still opening.
    void tellQuery(OpenQuery& entry, const VlRecord& record, const VlPath& path, uint32_t kind,
                   const VlRecordChanges* changes, bool syncNeutral);

    // dbLock, unless the database is thread-safe.
    class DbLock {
      public:
        DbLock(VlLocalVolume& volume, bool exclusive);
        ~DbLock();
        DbLock(const DbLock&) = delete;
        DbLock& operator=(const DbLock&) = delete;

      private:
        std::shared_mutex* m_pLock = nullptr;
        bool m_bExclusive;
    };

    // Opening, in steps (volumeLock held exclusively).
    void openLocked();
    [[noreturn]] void openFailed(const std::u16string& reason);
    bool initVolumeInfo();
    void setVolumeInfo(std::unique_ptr<VlDatastoreObject> object);
    void initNewVolumeInfo();
    void reserveChangeIdBlock(Transaction& txn);
    // The volume id that the bootstrap server hands a new client store (through a new
    // bootstrap channel, which open deletes once the store is open).
    uint32_t requestBootstrapVolumeId();
    // A new client store whose volume id came from the bootstrap server copies the logged-in
    // user's six first records (quota, global preferences, root album, the three share contact
    // groups) from that server in one transaction, with the server's change ids and revisions
    // (vl_local_volume_bootstrap.cpp).
    // Any failure removes the volume information record again, so that the next start is again
    // a first start, and throws VlVolumeException "client bootstrap failed".
    void bootstrapClientRecords();
    // Removes the volume information record (a failed first start).
    void forgetVolumeInfo();
    // A server store whose volume ids were handed out (the counter exists) without owners kept
    // (no derivation mark): each id up to the counter's value whose programs' records in their
    // user's own bucket (<bucket>/<volume id>_<rest>, created by that user) name one user only
    // gets that user as its owner; then the mark is written. One scan of the store, once
    // (vl_local_volume_owners.cpp).
    void deriveProgramOwners();
    // A server store whose usages were not yet counted the way this program counts them (no
    // mark of its version): each record is measured and counted to those who pay for it (each
    // payer of its account what she paid, its creator the rest), each tombstone first cut to
    // what a tombstone keeps (shrinkToTombstone), and every user's record bytes and quota usage are
    // written as counted; then the mark. One scan of the store, once, so that a store from
    // before the counts existed, or from when they were counted otherwise, is counted as it
    // holds (vl_local_volume_usage.cpp).
    void countStoredUsage();
    // A transaction that carried mark write `write` committed.
    void markCommitted(uint64_t write);

    // The record side: one attempt each (vl_local_volume_records.cpp).
    struct Notifications;
    int32_t getRecordOnce(const VlAuthToken& token, const VlPath& path,
                          std::unique_ptr<VlRecord>& record);
    int32_t saveRecordOnce(const VlAuthToken& token, VlRecord& record, uint32_t flags);
    int32_t saveInTransaction(const VlAuthToken& token, VlRecord& incoming, uint32_t flags,
                              Transaction& txn, std::unique_ptr<VlRecord>& stored,
                              Notifications& notifications,
                              const VlQuotaReservations::CheckGuard* checks);
    // Whether a save on a serving store is a peer's change of file members, whose effect on
    // the bucket owner's usage is checked against her quota (vl_local_volume_members.cpp).
    bool movesPeerUsage(const VlAuthToken& token, const VlRecord& incoming, uint32_t flags) const;
    // A peer's record keeps no member state only the service sets: in every member of its
    // "global_map" and "local_map", PresentOnServer becomes the stored member's, false for a
    // member the store does not hold or one the peer gives another size (a file not received
    // yet); a member whose file the service keeps, and the map holding it, stay sub-records,
    // so that no value of the peer's replaces them whole and the merge keeps the fields only
    // the service sets (vl_local_volume_members.cpp).
    static void keepServiceMembers(VlRecord& incoming, const VlRecord* stored);
    // The files a serving store keeps for a file group's members, by key: each member that has
    // its file here (HaveLocalCopy) and the LocalPath naming it. None on a client store, whose
    // files the file cache keeps by its own rules, nor for a record of another kind
    // (vl_local_volume_members.cpp).
    using KeptFiles = std::vector<std::pair<std::u16string, VlPath>>;
    KeptFiles keptFiles(const VlRecord& record) const;
    // Notes, for removal once the attempt committed, the files of `before` that the record at
    // `group` keeps no more (none of `after` names them).
    static void noteUnkeptFiles(Notifications& notifications, const VlPath& group,
                                const KeptFiles& before, const KeptFiles& after);
    // What a record holds of each quota resource for the volume's accounting: on a serving store
    // every byte of its members the service holds (VlQuotaManager::heldUsage); on a client the
    // impact of getRecordImpact for `user`.
    vl_quota::Usage usageOf(const VlRecord& record, int32_t user) const;
    // Moves the bucket's usage from `before` to `after`, resource by resource; with `checks`
    // (a peer's change) a resource that grows must still fit the bucket owner's quota with what
    // her pushes in flight hold, else kOverQuota and nothing moves. kFailure when the metrics
    // cannot be read or written.
    int32_t moveUsage(Transaction& txn, int32_t bucket, const vl_quota::Usage& before,
                      const vl_quota::Usage& after, const VlQuotaReservations::CheckGuard* checks,
                      Notifications& notifications);
    // kSuccess when `delta` more of resource `type` fits the bucket owner's quota, kOverQuota
    // when it does not, kFailure when her metrics cannot be read.
    int32_t fitsQuota(Transaction& txn, int32_t bucket, int32_t type, int64_t delta, int64_t held);
    int32_t updateExistingRecord(const VlAuthToken& token, VlRecord& incoming, VlRecord& stored,
                                 const VlPath& path, Transaction& txn, uint32_t flags, int mode);
    void stampRemovedMemberships(const std::vector<std::u16string>& keys, VlRecord& stored);
    // Whether a record about to be stored loads as its object where the store reads access
    // lists (an access list's place, vl_rights_records::isAclPlace; elsewhere always true): an
    // access list the store cannot read would fail every guest's query of the bucket, so such
    // a save is refused (2) whoever asks.
    bool loadsWhereAclsAreRead(const VlAuthToken& token, const VlRecord& stored);
    // kFlagReplace: `stored` becomes the server's version `incoming` with its own local fields
    // (vl_local_volume_replace.cpp).
    int32_t replaceWithServerVersion(const VlAuthToken& token, VlRecord& incoming, VlRecord& stored,
                                     const VlPath& path, Transaction& txn);
    int32_t removeRecordRetried(const VlAuthToken& token, const VlPath& path, uint32_t flags,
                                std::unique_ptr<VlRecord>& removed);
    int32_t removeRecordOnce(const VlAuthToken& token, const VlPath& path, uint32_t flags,
                             std::unique_ptr<VlRecord>& removed);
    int32_t removeInTransaction(const VlAuthToken& token, const VlPath& path, uint32_t flags,
                                Transaction& txn, std::unique_ptr<VlRecord>& removed,
                                Notifications& notifications);
    int32_t incrCounterOnce(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                            int64_t increment, std::unique_ptr<VlDatastoreCounter>& counter);
    // Moves the usage of a resource in the bucket's metrics record within `txn` (the record is
    // noted for notification after the commit). False when it cannot be read or written; true
    // when the quota manager is disabled (nothing to adjust).
    bool updateResourceMetric(Transaction& txn, int32_t type, int32_t bucket, int64_t delta,
                              Notifications& notifications);
    // On a serving store, the change a save or removal made to the bytes of the record
    // `stored` (`before` as it was charged, empty for a new record; `gone` when it is no longer
    // stored at all), counted within `txn` (vl_local_volume_usage.cpp): what it grew counts to
    // the user who saved it (checked against the bound: kOverBound when it would pass it), or
    // to the record's creator when the service grew it for her; what it gave up goes back to
    // those who paid for it, the largest payer first, its creator last. Without a bound nothing
    // is counted. A record still stored gets its accounts of payers (vl_user_usage::paidBy)
    // written anew when they changed, or when the save brought others under their names.
    // kFailure when a count or the record cannot be read or written.
    //
    // A record is charged in two parts, each with its own payers: what its tombstone would keep
    // (tombstoneSize) and the rest. A save's growth of either part is the saver's, what either
    // gives up goes back to those who paid for that part; a removal gives back the rest whole,
    // and what the tombstone keeps stays paid for by whoever paid for it (its creator only as
    // far as she paid for the record). So no user is left paying for what another put where
    // removals do not reach (memberships). The parts are measured only where more than the
    // creator pays (chargeBeforeSave).
    int32_t chargeRecordBytes(const VlAuthToken& token, VlRecord& stored,
                              const RecordCharge& before, bool gone, Transaction& txn);
    // chargeOf, with the tombstone form measured when users other than the record's creator paid
    // for it or one of them saves it now (on a serving store with a bound).
    RecordCharge chargeBeforeSave(const VlAuthToken& token, const VlRecord& stored) const;
    // The payers' new accounts of a record (`before` as it was, `stored` as it is now) after a
    // save by `saver` (the creator when the service saves for her), a removal or, when `gone`, a
    // purge: `paid` of the whole, `kept` of the tombstone form.
    static void settleAccounts(const RecordCharge& before, const VlRecord& stored, int32_t creator,
                               int32_t saver, bool gone, std::map<int32_t, int64_t>& paid,
                               std::map<int32_t, int64_t>& kept);
    // Moves each user's record bytes from her share of `before` to her share of the record now
    // (`size` bytes, the payers' `paid`, its creator the rest): what goes back first, then what
    // is charged, against `bound` when the saver is a peer: her growth, and on a save that keeps
    // the record (`removal` false) anyone's.
    int32_t moveRecordBytes(const RecordCharge& before, int64_t size,
                            const std::map<int32_t, int64_t>& paid, int32_t creator,
                            int32_t peerSaver, bool removal, int64_t bound, const VlPath& path,
                            Transaction& txn);
    // Adds `delta` to the user's record bytes within `txn`; with a `bound` of 0 or more a growth
    // that would pass it is refused (kOverBound, logged as of `path`).
    int32_t addRecordBytes(int32_t user, int64_t delta, int64_t bound, const VlPath& path,
                           Transaction& txn);
    // Cuts a removed record on a serving store to what a tombstone needs: its path, change id,
    // deleted flag, creator, flags, local bookkeeping and memberships (of each, what says where
    // the record showed: its vector, name, rank and removal) stay, each only while it holds a
    // value of the kind the store gives it (a number, not a text); every other text,
    // path and byte value, at any depth, becomes empty, so that it still loads as its type and
    // reaches the readers it reached. Access lists stay whole (their past grants decide who
    // hears of removals). True when anything was cut.
    static bool shrinkToTombstone(VlRecord& record);
    // The bytes a record's tombstone would be charged.
    static int64_t tombstoneSize(const VlRecord& record);
    // The bytes a stored record is charged (vl_user_usage::chargedSize).
    static int64_t storedSize(const VlRecord& record);
    // The merge mode of the flags.
    int mergeMode(uint32_t flags) const;
    // Whose quota and creator a save is: the requester's on a server store, the logged-in
    // user's on a client.
    int32_t accountingUser(const VlAuthToken& token) const;
    // Whether a save records its requester as the creator: on a server store, for a requester
    // without the superuser role (a peer; the server's own managers keep the "cr" they set).
    bool stampsSaver(const VlAuthToken& token) const;
    // Whether a save keeps the record's flags ("f") the store's: on a server store, for a
    // requester without the superuser role who does not own the bucket of `path`. Her new
    // record there gets the default flags and her update keeps the stored ones, so that the
    // owner's rights over what a guest wrote never depend on flags the guest chose.
    bool keepsGuestFlags(const VlAuthToken& token, const VlPath& path) const;
    // Whether a new record the bucket's owner sends again (a sync upload on a server store,
    // after the service lost what she had synchronised) keeps `creator`, the other user it
    // names as its creator, instead of becoming hers: only a record a guest could have made
    // there (no record that carries rights; at an id of a program, one the store does not know
    // to be another user's) and only for a user the store lets write in one of the collections
    // it joins (writesInACollectionOf). Such a record takes the flags a guest's record gets
    // (keepsGuestFlags), and its bytes are paid for by the owner who sent it
    // (chargeRecordBytes), never by the user it names.
    bool keepsResentCreator(const VlAuthToken& token, const VlRecord& record, uint32_t creator,
                            int mode, VlTxn* txn);
    // Whether the bucket's access lists (the user's own and the public one, read within `txn`)
    // let `user` write in at least one collection `record` joins (its covering keys).
    bool writesInACollectionOf(int32_t user, const VlRecord& record, VlTxn* txn);
    // A share-list element the bucket's owner sends again (a sync upload of hers, after the
    // service lost its store; `stored` as just created) gives its recipient back what the
    // service gave her when the owner shared the collection: the collection's "default_perms"
    // in her access list of the bucket. Only for an element of the owner's own sharing (not a
    // member's reshare) in a collection of the bucket the store holds, and only while her
    // access list holds no entry for that collection (an entry, granted or revoked, is the
    // service's word). The access lists written are told with the change (`notifications`).
    int32_t grantResentShare(const VlAuthToken& token, const VlRecord& stored, int mode,
                             Transaction& txn, Notifications& notifications);
    // mayWrite's rule 3: whether the new record's id (`record` as it would be stored) may be
    // the requester's.
    bool mayTakeId(const VlAuthToken& token, const VlRecord& record, bool owner, VlTxn* txn);
    // mayWrite's rule 5: a guest's write, by the collections it joins and touches.
    bool guestMayWrite(const VlAuthToken& token, const Write& write, const VlPath& path,
                       VlTxn* txn);
    // The ACL entry keys that cover the record: its unremoved memberships', and a collection's
    // own "self" entry.
    static std::vector<std::u16string> coveringKeys(const VlRecord& record);
    // Whether `path` has the form of the ids this server store reserves for its own records
    // (<volume id>_<decimal number> directly below a bucket).
    bool isReservedId(const VlPath& path) const;
    // A unique DsId of the bucket (volume id and the next change id) that no record holds
    // within `txn`; an empty path after a bounded number of held ones (logged).
    VlPath freshUniqueDsId(int32_t bucket, Transaction& txn);

    // The query side.
    int32_t getObjectWithTestOnce(const VlAuthToken& token, VlQuery& query, const VlPath& path,
                                  std::unique_ptr<VlDatastoreObject>& object);
    int32_t executeQueryOnce(const VlAuthToken& token, VlQuery& query);
    // executeQuery's run under the caller's locks.
    int32_t runQuery(const VlAuthToken& token, VlQuery& query);
    // One record of a run.
    void handleResult(const VlAuthToken& token, VlQuery& query, const Acls& acls,
                      std::unique_ptr<VlRecord> record, bool more);
    bool checkResultAccess(const VlAuthToken& token, const VlRecord& record, const Acls& acls);
    bool passesChidMin(const VlAuthToken& token, const VlRecord& record, const VlQuery& query,
                       const Acls& acls);
    // The latest change id at which read access was revoked, over both ACLs; false when neither
    // knows of a revocation.
    bool revocationChid(const VlAuthToken& token, const VlRecord& record, const Acls& acls,
                        int64_t& chid);
    // The ACL at the path (read within `txn` when given); none when absent or of another type.
    // Throws "could not retrieve ACL".
    std::unique_ptr<VlAcl> readAcl(const VlPath& path, VlTxn* txn = nullptr);
    // The requester's ACL path in the bucket (the anonymous one for -1).
    static VlPath requesterAclPath(int32_t bucket, int32_t requester);
    void notifyQuery(VlQuery& query, const VlRecord& record, const VlPath& path, uint32_t kind,
                     const VlRecordChanges* changes, bool syncNeutral);
    // Drops the abandoned entries (queryListLock held exclusively).
    void sweepAbandoned();

    std::atomic<bool> m_bServer{false};
    std::atomic<bool> m_bDbThreadSafe{false};
    std::unique_ptr<VlDatabase> m_database;
    uint32_t m_iVolumeId = 0;
    std::unique_ptr<VlLocalVolumeInfo> m_info;
    std::unique_ptr<VlVolumeBootstrapChannel> m_bootstrapChannel;
    // Guarded by chidLock: the latest mark write (a sequence number) and whether the transaction
    // that carried it has not committed yet.
    uint64_t m_iMarkWrite = 0;
    bool m_bMarkPending = false;
    std::list<std::shared_ptr<OpenQuery>> m_openQueries;
    VlVolumeMetricAggregator m_metrics;
    // turnLock: guards the open queries' turns and the latest turn taken; never held while
    // another lock is taken.
    std::mutex m_turnLock;
    std::condition_variable m_turnTold;
    uint64_t m_iLastTurn = 0;

    std::shared_mutex m_dbLock;
    mutable std::shared_mutex m_volumeLock;
    std::shared_mutex m_chidLock;
    mutable std::shared_mutex m_queryListLock;
};
