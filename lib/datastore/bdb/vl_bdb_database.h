// VlBdbDatabase: the persistent database, one Berkeley DB btree in a shared environment folder,
// with optional secondary indexes; VlBdbTxn, its transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/db/vl_database.h"

class Db;
class DbTxn;
class VlBdbIndex;
class VlBdbTxn;

// Stored layout, in the environment folder (see VlBdbEnv):
//   - the database file named by the database's name ("default_db.bdb" by default), holding the
//     btree as the sub-database of the same name; page size from the settings (0 means 1024);
//   - one key/data pair per record: the primary key (vl_bdb_keys.h) and the serialised record
//     exactly as VlRecord::serialize writes it;
//   - one file per configured index, named by the index name (vl_bdb_index.h).
// Files are mode 0600; the db5.3 tools read them once the environment is closed.
//
// Every Berkeley DB handle works in error-code mode. Fixed-text VlBdbExceptions: "Database must
// be open for this operation", "Database must be closed for this operation", "Txn is already
// started", "Txn must be started for this operation"; every other failure of a Berkeley DB call
// on the data path throws VlBdbException with the call's code (close paths only log).
//
// Threading: getRecord and executeQuery take the database's lock shared, everything else
// (transaction start, commit and abort included) exclusively. A database's lock is taken before
// the environment manager's. open and close enter and leave the open-database list after
// releasing the database's lock, as the fast exit holds the list's lock while it closes.
// Berkeley DB's own page locks still apply: a read outside a started transaction waits for that
// transaction's writes, so a caller with a transaction open serialises the database's other users
// (the volume layer's lock does; isThreadSafe answers false).
class VlBdbDatabase : public VlDatabase {
  public:
    static constexpr const char16_t* kDefaultName = u"default_db.bdb";
    static constexpr uint32_t kDefaultPageSize = 1024;

    // A relative environment path is made absolute against the current directory; path and
    // name are kept as standard UTF-8 (file names). Logs ".ctor: envPath=... strName=..." at 8.
    VlBdbDatabase(const VlPath& envPath, const std::u16string& name);
    // Closes, swallowing errors.
    ~VlBdbDatabase() override;

    // Opens the environment (shared with the folder's other open databases), verifies the
    // database's files first when the settings ask and the folder did not stop cleanly, a read
    // found damage since (VlBdbEnv::needsFullCheck) or a file has no page checksums (one an
    // earlier version made; once verified whole it is copied into a new file with checksums that
    // takes its place, so that later starts need no check; a failed verification reopens the
    // environment with catastrophic recovery when no other database shares it), opens the btree
    // and then every configured index (an empty index is filled from the existing records).
    // With the setting verify, files it creates check every page as it is read (DB_CHKSUM): a
    // page that fails its check panics the environment (DB_RUNRECOVERY, told to the storage
    // failure handler). Throws
    // "Database must be closed for this operation" when open; any failure leaves the database
    // closed and releases the environment.
    int32_t open() override;
    // Aborts and detaches every live transaction (their commit and abort then answer 3), syncs,
    // checkpoints, closes the indexes and the btree and releases the environment; the last
    // database of a folder closes the environment. Failures are only logged. 0.
    int32_t close() override;
    int32_t sync() override;
    // Removes the btree; only while closed (else "Database must be closed ..."). Index files
    // stay. 0.
    int32_t drop() override;
    // Empties the btree and its indexes in one call. 0.
    int32_t truncate() override;
    using VlDatabase::getRecord;
    // The chunk adopts the block Berkeley DB returned (std::malloc storage), without a copy.
    int32_t getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* txn) override;
    using VlDatabase::saveRecord;
    // The chunk's used bytes are handed to Berkeley DB as they are. Every index is updated in
    // the same call; a record an index cannot read (no "ch" for the change-id index, no "p" for
    // the object-type index, malformed bytes) fails the save with EINVAL and stores nothing.
    int32_t saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) override;
    int32_t remove(const VlPath& path, VlTxn* txn) override;
    // Walks candidate records in key order and hands each match to the listener one record
    // behind the scan: the last delivery, and only it, carries more = false; no match, no call.
    // Candidates come from the first usable index (vl_bdb_index.h) unless it prefers the
    // primary, else from the btree from the query path on, ending past the keys under the
    // path. Runs under the shared lock, listener calls included. Errors while stepping throw
    // after the records already delivered, a damaged page or entry met by the walk
    // (VlBdbRecordIterator) as VlBdbException(DB_VERIFY_BAD): a walk never ends early without
    // saying so. 0.
    // A stored record that cannot be read as one (damaged on disk) is passed over: the query
    // goes on with the others. The first such record of the database is logged and told to the
    // unreadable-records handler, once per database; the rest are counted
    // (unreadableRecords).
    int32_t executeQuery(VlQuery& query, VlDatabaseListener& listener) override;
    // Who is told, once per database, that records of the store at `location` are passed over
    // because they cannot be read; on the reading thread. Any thread may set it.
    using UnreadableRecordsHandler = std::function<void(const std::string& location)>;
    static void setUnreadableRecordsHandler(UnreadableRecordsHandler handler);
    // Who is told of every call of a database on the data path (a read, a walk, a write, a
    // transaction's start or commit) that Berkeley DB failed with `code` (its return code: a
    // system error such as ENOSPC, or one of its own such as DB_PAGE_NOTFOUND), for the store
    // at `location`; on the failing thread, before the failure is thrown. Lock conflicts that
    // are retried (DB_LOCK_DEADLOCK, DB_LOCK_NOTGRANTED) and absent records are not failures.
    // Any thread may set it. A damage code (isDamage) also has the folder's environment note
    // the damage (VlBdbEnv::noteDamage).
    using StorageFailureHandler = std::function<void(const std::string& location, int code)>;
    static void setStorageFailureHandler(StorageFailureHandler handler);
    // Tells the storage failure handler (see above).
    static void reportStorageFailure(const std::string& location, int code);
    // Whether a code says that a file of the store is damaged: a page missing or not a page
    // (DB_PAGE_NOTFOUND), a file or an entry found malformed (DB_VERIFY_BAD), an index entry
    // without its record (DB_SECONDARY_BAD).
    static bool isDamage(int code);
    // Test seam: when set, called at the steps of giving a file page checksums (in open):
    // "copying" (the copy is under way in its child process), "copied" (the copy is whole on
    // the disk beside the file), "renamed" (it took the file's place).
    using ChecksumSeam = std::function<void(const char* step)>;
    static void setChecksumSeamForTest(ChecksumSeam seam);
    // Records passed over since the database was made.
    int64_t unreadableRecords() const { return m_unreadableRecords.load(); }
    // A new transaction bound to this database, not yet started.
    std::unique_ptr<VlTxn> createTxn() override;

    const std::string& getEnvPath() const { return m_envPath; }
    std::string location() const override { return m_envPath; }
    const std::string& getName() const { return m_name; }
    // The environment while open, else nullptr.
    VlBdbEnv* getEnv() const;

  private:
    friend class VlBdbTxn;

    // What a transaction shares with its database, so that it may outlive the database object.
    // Open, close, sync, drop and truncate take `lock` exclusively; reads take it shared. Writes
    // and transaction steps take it shared too while the environment keeps page locks, which
    // order them: a writer holding it exclusively would wait for a reader that waits for the
    // page locks of the writer's own transaction.
    struct Shared {
        std::shared_mutex lock;
        std::atomic<bool> pageLocks{false};  // set by open, under the exclusive lock
        std::mutex txnsLock;                 // guards the database's list of transactions
    };

    // Steps of open, under the write lock.
    // With the setting verify, when the folder needs a full check: Db::verify (which reads
    // damaged pages safely) of every file of the database before it is opened; a failure
    // recovers the environment catastrophically and verifies again, and a second failure
    // throws VlBdbException(DB_VERIFY_BAD): a damaged page is found before anything reads it.
    // A database whose file does not exist yet is not verified (false).
    bool verifyBeforeOpen(VlBdbEnvCloser& envRef);
    // The folder's environment with one more user (VlBdbEnvManager::open). With the setting
    // verify, a recovery that panics (DB_RUNRECOVERY: a page it read failed its check) over
    // files that fail the full check throws VlBdbException(DB_VERIFY_BAD).
    VlBdbEnv* openEnv(bool catastrophic);
    // The files of the database in its folder: its own, then one per configured index.
    std::vector<std::string> storeFiles() const;
    // Db::verify of each existing file (outside the environment, in a child process:
    // vl_bdb_verifier); 0, or the first failure's code with the file's name in `failed`. A
    // check that crashes on a file is that file's failure (DB_VERIFY_BAD).
    int verifyFiles(const std::vector<std::string>& files, std::string& failed);
    // Whether every existing file of the database checks its pages (vl_bdb_verifier).
    bool filesHaveChecksums() const;
    // Gives each file of the database without page checksums a copy with them that takes its
    // place (vl_bdb_verifier::copyWithChecksums, then a rename), after a full check found it
    // whole. A copy that fails on the file's pages is damage (VlBdbException(DB_VERIFY_BAD));
    // any other failure (a full disk) leaves the file as it was, checked again at the next
    // start.
    void addChecksums(VlBdbEnvCloser& envRef);
    void openPrimary(Db& primary);
    void openIndex();
    // Everything close does except leaving the open list; never throws.
    void closeImpl();
    void requireOpen() const;

    DbTxn* getDbTxn(VlTxn* txn) const;
    void startTxn(VlBdbTxn& txn);
    void commitTxn(VlBdbTxn& txn);
    void abortTxn(VlBdbTxn& txn, bool throwing);
    void notifyAfterTxnCreated(VlBdbTxn* txn);
    void notifyBeforeTxnDestroyed(VlBdbTxn* txn);

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::atomic<int64_t> m_unreadableRecords{0};
    // Counts a record passed over; the first is logged and told.
    void noteUnreadableRecord(const std::string& key);
    std::string m_envPath;
    std::string m_name;
    VlBdbEnv* m_env = nullptr;  // while open
    VlBdbEnvCloser m_envRef;
    std::unique_ptr<Db> m_primary;                       // null while closed
    std::vector<std::unique_ptr<VlBdbIndex>> m_indexes;  // in index-type order
    std::set<VlBdbTxn*> m_txns;                          // live transactions, not owned
};

// A Berkeley DB transaction of one database. start begins it, commit or abort end it, and it
// may be started again afterwards. Destroying a started transaction aborts it silently. Once its
// database has closed (the transaction is then detached), start, commit and abort answer 3; a
// transaction may also outlive the database object.
class VlBdbTxn : public VlTxn {
  public:
    ~VlBdbTxn() override;
    // "Txn is already started" when started; "Database must be open ..." when closed. 0.
    int32_t start() override;
    // "Txn must be started for this operation" when not started; a failed commit throws with
    // Berkeley DB's code and the transaction is over (Berkeley DB frees it either way). 0.
    int32_t commit() override;
    // As commit; an abort always ends the transaction. 0.
    int32_t abort() override;

    bool isStarted() const { return m_pDbTxn != nullptr; }

  private:
    friend class VlBdbDatabase;

    VlBdbTxn(std::shared_ptr<VlBdbDatabase::Shared> shared, VlBdbDatabase* database);

    std::shared_ptr<VlBdbDatabase::Shared> m_shared;
    VlBdbDatabase* m_pDatabase;  // null once detached; guarded by the shared lock
    DbTxn* m_pDbTxn = nullptr;   // null until started and after commit or abort
};
