// The Berkeley DB environment of the store: VlBdbEnv (one open environment folder with its
// process lock and its count of users), VlBdbEnvManager (the process-wide registry through which
// every database of one folder shares one open environment) and VlBdbEnvCloser (the reference a
// database holds on its environment).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/db/vl_database.h"

class DbEnv;
class VlBdbCheckpointer;

// The mode of every file the store creates (databases, indexes, environment regions and logs,
// the process lock): the user's alone.
constexpr int kBdbFileMode = 0600;

// An environment folder opened with Berkeley DB's transactions, logging and recovery.
//
// Opening creates the folder (mode 0700, with missing parents), takes the folder's process lock
// (an exclusive flock on the file kLockFileName, mode 0600; the kernel drops it when the process
// dies), configures a DbEnv from the settings and opens it with recovery (DB_RECOVER, or
// DB_RECOVER_FATAL when asked); a failed normal recovery is retried once with catastrophic
// recovery and only the base flags. Closing the last user closes the DbEnv, removes its region
// files (every open recovers from the logs) and releases the lock.
//
// While open, the environment is checkpointed from a thread of its own (VlBdbCheckpointer),
// which with log_autoremove also removes the log files no longer needed: the folder holds what
// the databases store and a bounded log, however long the process runs.
//
// With the setting verify, the folder keeps a marker of its last clean stop (VlBdbCleanStop):
// taken by the open, written by the close of the last user when the DbEnv closed without a
// failure and no read found damage meanwhile. needsFullCheck tells the databases whether their
// files are to be checked before they are opened.
//
// Every operation runs under the manager's recursive lock (but noteWritten). The environment
// keeps its own copies of the folder path and the settings, so it outlives the database that
// opened it.
class VlBdbEnv {
  public:
    // The fixed name of the process lock file inside the environment folder.
    static constexpr const char* kLockFileName = "vl.bdb.lock";

    // `envPath`: the absolute folder (standard UTF-8). Only the environment settings are read:
    // private, enable_locks, txn_write_no_sync, log_autoremove, log_in_memory, cachesize,
    // logsize, locks, and verify (the clean-stop marker).
    VlBdbEnv(std::string envPath, const VlDatabase::Settings& settings);
    VlBdbEnv(const VlBdbEnv&) = delete;
    VlBdbEnv& operator=(const VlBdbEnv&) = delete;
    // Releases whatever an open left (closes nothing that is registered).
    ~VlBdbEnv();

    // Opens the environment (see above). Throws VlBdbException: "Could not create environment
    // folder.", "Requested database is already open in another process " (another process
    // holds the folder), or Berkeley DB's code of a failed configuration step or open. On a
    // throw nothing survives: no DbEnv, no lock, no registration.
    void open(bool catastrophic);
    // One more user.
    void reopen();
    // One user less; the last one closes the environment and the manager destroys it (the
    // object must not be used after a call that may have been the last).
    void close();

    // The open DbEnv, read under the manager lock; the databases make their Db handles on it.
    DbEnv* getDbEnv();
    const std::string& getPath() const { return m_envPath; }
    int32_t getOpenCount() const;
    // Whether the log lives in memory only (it is gone once the environment closes).
    bool isLogInMemory() const { return m_settings.logInMemory; }
    // A database of the environment wrote about `bytes`: the checkpoints follow what is written.
    // Any thread, without the manager lock, while the environment is open.
    void noteWritten(uint64_t bytes);
    // Checkpoints its thread took since the environment opened (for tests).
    int64_t checkpoints() const;
    // Whether a database's files are to be checked before it is opened: the folder did not
    // stop cleanly last time (no marker, files changed since, or the open needed catastrophic
    // recovery), or a read found damage since it opened.
    bool needsFullCheck() const;
    // A read found a page or an entry of a file of the folder damaged: no clean stop is
    // recorded when the environment closes, so the next open checks every file. Any thread,
    // without the manager lock; logged once.
    void noteDamage();
    bool damageSeen() const { return m_damageSeen.load(); }
    // A database of the folder failed to open (its file unreadable as one, say): no clean stop
    // is recorded when the environment closes, so the next open checks every file rather than
    // failing the same way unchecked. Any thread; logged once.
    void noteOpenFailed();

    // "vl.bdb.mutex." followed by the path with every "/", ":" and "\" replaced by "_".
    static std::string getProcessMutexName(const std::string& path);
    // The folder of the last environment this process found open in another process, "" when
    // none; a program that could not start names it to the person.
    static std::string lastFolderInUse();

    // The store's allocator: the C library's malloc, realloc and free. Berkeley DB allocates
    // every item it hands back with them, so the store frees such items with bdbFree or passes
    // them on to owners that free with std::free; keys the store makes for Berkeley DB are freed
    // by it the same way.
    static void* bdbMalloc(size_t size);
    static void* bdbRealloc(void* block, size_t size);
    static void bdbFree(void* block);
    // Berkeley DB's error messages, logged at error level ("Bdb ErrCallBack: ..."); the error
    // call of every handle of the store. Called from inside the library: nothing escapes.
    static void logBdbError(const DbEnv* env, const char* prefix, const char* message);

    // Test seam: when set, called with the flags of every DbEnv::open before the call; a
    // non-zero answer fails that open with the answered code (Berkeley DB is not called).
    using OpenSeam = std::function<int(uint32_t flags)>;
    static void setOpenSeamForTest(OpenSeam seam);

  private:
    void createEnvFolder();
    void acquireProcessMutex();
    void releaseProcessMutex();
    // A new DbEnv in error-code mode, configured by initDbEnvBeforeOpen.
    std::unique_ptr<DbEnv> makeDbEnv();
    void initDbEnvBeforeOpen(DbEnv& env);
    uint32_t openFlags(bool catastrophic);
    // DbEnv::open of the folder; a failure is logged and either thrown or returned.
    int openDbEnv(DbEnv& env, uint32_t flags, bool throwOnFailure);
    // Discards a DbEnv whose open failed or that is done.
    static void discardDbEnv(std::unique_ptr<DbEnv>& env);
    void closeImpl();

    const std::string m_envPath;
    const VlDatabase::Settings m_settings;
    int m_lockFd = -1;  // the process lock, held while open
    std::unique_ptr<DbEnv> m_dbEnv;
    std::unique_ptr<VlBdbCheckpointer> m_checkpointer;  // while open; stopped before m_dbEnv closes
    int32_t m_openCount = 0;
    bool m_stoppedCleanly = false;  // what the open found; set before the environment is shared
    std::atomic<bool> m_damageSeen{false};
    std::atomic<bool> m_openFailed{false};
};

// The process-wide registry of open environments, by folder path.
class VlBdbEnvManager {
  public:
    // Created on first use; never destroyed.
    static VlBdbEnvManager& instance();

    // The open environment of `envPath` with one more user (the catastrophic flag then does
    // not matter), or a new one opened with `settings`. Open errors propagate and leave nothing
    // registered. The caller wraps the result in a VlBdbEnvCloser.
    VlBdbEnv* open(const std::string& envPath, const VlDatabase::Settings& settings,
                   bool catastrophic);
    // The open environment of the path, or nullptr.
    VlBdbEnv* getWithKey(const std::string& envPath);
    // The folders of the open environments (to tell why a write failed, say).
    std::vector<std::string> getOpenPaths();
    // VlBdbEnv::noteDamage of the open environment of the path, if any.
    void noteDamage(const std::string& envPath);

    // Registry changes made by VlBdbEnv: an opened environment is entered (and owned from then
    // on); a closed one is removed and destroyed.
    void notifyEnvOpened(std::unique_ptr<VlBdbEnv> env);
    void notifyEnvClosed(VlBdbEnv* env, const std::string& envPath);

    // Held by every environment operation. A database's lock is taken before it.
    std::recursive_mutex& lock() { return m_lock; }

  private:
    VlBdbEnvManager() = default;

    std::recursive_mutex m_lock;
    std::map<std::string, std::unique_ptr<VlBdbEnv>> m_envs;
};

// The reference a database holds on its environment; releasing it is one VlBdbEnv::close.
class VlBdbEnvCloser {
  public:
    VlBdbEnvCloser() = default;
    explicit VlBdbEnvCloser(VlBdbEnv* env) : m_env(env) {}
    VlBdbEnvCloser(VlBdbEnvCloser&& other) noexcept : m_env(other.m_env) { other.m_env = nullptr; }
    VlBdbEnvCloser& operator=(VlBdbEnvCloser&& other) noexcept;
    VlBdbEnvCloser(const VlBdbEnvCloser&) = delete;
    VlBdbEnvCloser& operator=(const VlBdbEnvCloser&) = delete;
    ~VlBdbEnvCloser() { freeHandle(); }

    VlBdbEnv* get() const { return m_env; }
    // Closes the reference (nothing when there is none).
    void freeHandle();

  private:
    VlBdbEnv* m_env = nullptr;
};
