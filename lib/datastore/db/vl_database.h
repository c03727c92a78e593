// VlDatabase: a store of serialised records keyed by datastore path; its transactions (VlTxn)
// and the receiver of query results (VlDatabaseListener).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class VlBufChunk;
class VlPath;
class VlQuery;
class VlRecord;

// A group of writes made together. A transaction belongs to the database that created it and
// is passed to its getRecord, saveRecord and remove. Each operation answers 0 on success.
// Destroying a started transaction that was neither committed nor aborted aborts it.
class VlTxn {
  public:
    virtual ~VlTxn() = default;
    virtual int32_t start() = 0;
    virtual int32_t commit() = 0;
    virtual int32_t abort() = 0;
};

// Receives the records a database's executeQuery finds.
class VlDatabaseListener {
  public:
    virtual ~VlDatabaseListener() = default;
    // One record that passed the query (the listener takes it); `more` is true when further
    // records may follow. Called on the executing thread, possibly with the database's lock
    // held: the listener must not write to the same database from this call.
    virtual void onRecord(VlQuery& query, std::unique_ptr<VlRecord> record, bool more) = 0;
};

// Results: 0 success; getRecord and remove answer 1 for a path that is not stored. Failures
// other than "not found" are thrown (each store names its exceptions). A "chunk" holds the
// serialised bytes of one record; a transaction argument may be null.
//
// Every implementation calls the base open after its own open has succeeded and the base close
// at the end of its close: the base keeps the open flag and the process-wide list of open
// databases, in the order of opening, which the fast exit closes. A database is destroyed only
// after it is closed; the base destructor still drops any entry left in the list.
//
// Settings are filled by the database manager before the database is used and are not guarded.
class VlDatabase {
  public:
    // Index types of the settings' index map.
    static constexpr int32_t kChangeIdIndex = 1;
    static constexpr int32_t kUserTypeIndex = 2;

    // Database modes (kept; no store acts on them).
    static constexpr int32_t kModeDefault = 0;
    static constexpr int32_t kModeServer = 1;
    static constexpr int32_t kModeClient = 2;
    static constexpr int32_t kModeMobile = 3;
    static constexpr int32_t kModeTest = 4;

    struct Settings {
        int32_t mode = kModeDefault;
        bool verify = false;  // verify the store's file when opening
        // Index type -> index name; one name per type.
        std::map<int32_t, std::u16string> indexes;
        bool join = false;          // kept; no store acts on it
        bool enableIndices = true;  // kept; no store acts on it
        bool logAutoremove = false;
        bool txnWriteNoSync = false;
        bool isPrivate = false;
        bool enableLocks = true;
        bool logInMemory = false;
        uint64_t cacheSize = 0;  // bytes; 0 leaves the store's default
        uint64_t pageSize = 0;   // bytes; 0 means 1024
        uint32_t logSize = 0;    // bytes; 0 leaves the store's default
        uint32_t locks = 0;      // 0 leaves the store's defaults
    };

    VlDatabase() = default;
    VlDatabase(const VlDatabase&) = delete;
    VlDatabase& operator=(const VlDatabase&) = delete;
    virtual ~VlDatabase();

    // Base: sets the open flag and appends this database to the open list. Answers 0.
    virtual int32_t open();
    // Base: clears the open flag and removes this database's first entry from the open list.
    virtual int32_t close();
    // Base: does nothing, answers 0.
    virtual int32_t sync();
    // Where the records lie on disk, for messages to a person (a folder or file, standard
    // UTF-8); empty for a store that has no place on disk.
    virtual std::string location() const { return {}; }
    // Removes every record. 0.
    virtual int32_t drop() = 0;
    virtual int32_t truncate() = 0;
    // Fills `chunk` with the stored bytes of the path: 0, or 1 (chunk untouched) when absent.
    virtual int32_t getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* txn) = 0;
    // As above into `record` (VlRecord::deserialize over the bytes; its format errors
    // propagate); 1 leaves the record untouched.
    virtual int32_t getRecord(const VlPath& path, VlRecord& record, VlTxn* txn);
    // Stores a copy of the chunk's used bytes under the path (replacing what was there). 0.
    virtual int32_t saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) = 0;
    // Serialises the record (which is rebound to its serialised form) and stores its bytes.
    virtual int32_t saveRecord(const VlPath& path, VlRecord& record, VlTxn* txn);
    // 0 removed, 1 absent.
    virtual int32_t remove(const VlPath& path, VlTxn* txn) = 0;
    // Hands every stored record at or below the query's path that passes
    // VlQuery::testRecord (with paging counters, live false) to the listener. 0.
    virtual int32_t executeQuery(VlQuery& query, VlDatabaseListener& listener) = 0;
    virtual std::unique_ptr<VlTxn> createTxn() = 0;
    // False: callers (the volume layer) serialise calls with a lock of their own.
    virtual bool isThreadSafe();

    bool isOpen() const { return m_bOpen.load(); }
    Settings& settings() { return m_settings; }
    const Settings& settings() const { return m_settings; }

    // The fast exit, for the application's quit path: takes the open-list lock for good, caps
    // every logger's level at 1 (critical), so that the failures the closing stores cause on
    // threads that still run are not logged as faults, closes every open database from the last
    // opened to the first (one listed twice is closed twice), logs "LOGGING ENDS" at level 1 when
    // the root allows it and flushes every appender, then ends the process with `exitCode` at once
    // (no destructor or static clean-up runs). A close that throws propagates out of this call
    // (the process goes on, the list lock is released).
    // Before all that, it runs every exit drain (see addExitDrain).
    [[noreturn]] static void closeAllAndExit(int exitCode = 0);

    // An exit drain returns once the writes its owner has queued for the stores on a thread of
    // its own (a result set's asynchronous saves) have landed, or at the deadline it is given
    // (kExitDrainTime after the fast exit began, for all drains together): a quit right after a
    // change keeps the change, and a store that never answers does not keep the process. Drains
    // run one at a time under a lock that removeExitDrain also takes, so a drain must not add or
    // remove one. Answers the id to remove it with.
    using ExitDrain = std::function<void(std::chrono::steady_clock::time_point deadline)>;
    static constexpr std::chrono::seconds kExitDrainTime{10};
    static uint64_t addExitDrain(ExitDrain drain);
    static void removeExitDrain(uint64_t id);

    // A copy of the open list, in the order of opening.
    static std::vector<VlDatabase*> getOpenDatabases();

  private:
    std::atomic<bool> m_bOpen{false};
    Settings m_settings;
};
