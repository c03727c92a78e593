/*
 * Opens, shares and closes Berkeley DB environments, with one registry entry per folder path.
 * VlBdbEnvManager::open either adds a user to a registered environment or has a new VlBdbEnv take
 * the process lock, open its DbEnv and start a checkpointer, and registers it only after that
 * succeeded. The way back starts in VlBdbEnvCloser::freeHandle: close lowers the count, and at
 * zero closeImpl undoes the steps and the manager erases the entry, which destroys the object. The
 * manager's recursive mutex guards the count and the registry, as these calls nest; the damage
 * flags are atomics, set without it.
 */
#include "datastore/bdb/vl_bdb_env.h"

#include <db_cxx.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "datastore/bdb/vl_bdb_checkpointer.h"
#include "datastore/bdb/vl_bdb_clean_stop.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Every open asks for these; the catastrophic retry asks for nothing else.
constexpr uint32_t kBaseOpenFlags =
    DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN;

VlBdbEnv::OpenSeam& openSeam() {
    // Allocated once and not destroyed, so an open during static destruction still finds a valid
    // object.
    static VlBdbEnv::OpenSeam* const s_seam = new VlBdbEnv::OpenSeam;
    return *s_seam;
}

// Logs a flag chosen for the environment, by name, on both loggers.
void logFlag(const char* name) {
    VL_LOG(bdbLog(), kLogDebug1, name);
    VL_LOG(bdbPerfLog(), kLogDebug1, name);
}

}  // namespace

// ---- VlBdbEnv ----------------------------------------------------------------------------------

VlBdbEnv::VlBdbEnv(std::string envPath, const VlDatabase::Settings& settings)
    : m_envPath(std::move(envPath)), m_settings(settings) {}

// The checkpointer works on *m_dbEnv, so it goes first; the lock goes last, when this process no
// longer has the environment open. After closeImpl all three steps find nothing left to do.
VlBdbEnv::~VlBdbEnv() {
    m_checkpointer.reset();
    m_dbEnv.reset();
    releaseProcessMutex();
}

// Tries the requested recovery and, if a normal one fails, starts again with a second handle. The
// members change in an order that leaves m_dbEnv empty and the count at 0 when a step throws.
void VlBdbEnv::open(bool catastrophic) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbEnv::open");
    const Guard guard(VlBdbEnvManager::instance().lock());
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".open: fullPath=" << m_envPath);
    createEnvFolder();
    acquireProcessMutex();
    try {
        // Taken before recovery writes anything; a catastrophic open is no clean one.
        m_stoppedCleanly = m_settings.verify && VlBdbCleanStop::take(m_envPath) && !catastrophic;
        std::unique_ptr<DbEnv> env = makeDbEnv();
        // Passing `catastrophic` as throwOnFailure decides who handles a failure: a normal open
        // returns the code and falls into the retry below, while a catastrophic one throws, as
        // there is nothing stronger to try.
        if (openDbEnv(*env, openFlags(catastrophic), catastrophic) != 0) {
            // The marker may have matched, but a folder that needed the retry must still make
            // needsFullCheck answer true.
            m_stoppedCleanly = false;
            // A handle whose open failed cannot be opened again.
            env.reset();
            VL_LOG_AT(bdbLog(), kLogError, printed(this) << ".open: trying DB_RECOVER_FATAL.");
            VL_LOG_AT(bdbPerfLog(), kLogError, "DB_RECOVER_FATAL.");
            env = makeDbEnv();
            openDbEnv(*env, kBaseOpenFlags | DB_RECOVER_FATAL, true);
        } else {
            VL_LOG(bdbLog(), kLogInfo,
                   printed(this) << ".open with flag "
                                 << (catastrophic ? "DB_RECOVER_FATAL" : "DB_RECOVER")
                                 << " : Succeeded");
        }
        m_dbEnv = std::move(env);
    } catch (...) {
        // Unwinding has already destroyed the local DbEnv here, so the lock is given up only after
        // the handle is gone.
        releaseProcessMutex();
        throw;
    }
    // Made after m_dbEnv is set, because it keeps working on that handle. Should this throw, the
    // destructor cleans up, since the manager's local unique_ptr still owns the object.
    m_checkpointer = std::make_unique<VlBdbCheckpointer>(*m_dbEnv, m_envPath);
    ++m_openCount;
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".open: opened.");
}

void VlBdbEnv::reopen() {
    const Guard guard(VlBdbEnvManager::instance().lock());
    ++m_openCount;
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".reopen: m_openCount=" << m_openCount);
}

void VlBdbEnv::close() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbEnv::close");
    const Guard guard(VlBdbEnvManager::instance().lock());
    --m_openCount;
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".close: m_openCount=" << m_openCount);
    // With two users the first close leaves 1 and the environment stays open; the second reaches 0
    // and closes it. The guard outlives this object without harm because the mutex belongs to the
    // manager.
    if (m_openCount <= 0) {
        closeImpl();  // destroys this object
    }
}

// The lock covers only the read: the pointer stays valid as long as the caller's own reference
// keeps the count above zero.
DbEnv* VlBdbEnv::getDbEnv() {
    const Guard guard(VlBdbEnvManager::instance().lock());
    return m_dbEnv.get();
}

int32_t VlBdbEnv::getOpenCount() const {
    const Guard guard(VlBdbEnvManager::instance().lock());
    return m_openCount;
}

std::string VlBdbEnv::getProcessMutexName(const std::string& path) {
    std::string name = "vl.bdb.mutex." + path;
    // 13 is the length of "vl.bdb.mutex.", so only the path part is rewritten: "/a/b" gives
    // "vl.bdb.mutex._a_b".
    for (size_t i = 13; i < name.size(); ++i) {
        if (name[i] == '/' || name[i] == ':' || name[i] == '\\') {
            name[i] = '_';
        }
    }
    VL_LOG(bdbLog(), kLogDebug2, "VlBdbEnv::getProcessMutexName: os.str ()=" << name);
    return name;
}

void* VlBdbEnv::bdbMalloc(size_t size) {
    return std::malloc(size);
}

void* VlBdbEnv::bdbRealloc(void* block, size_t size) {
    return std::realloc(block, size);
}

void VlBdbEnv::bdbFree(void* block) {
    std::free(block);
}

// Either string may be null, and the comma appears only when both are there: "Bdb ErrCallBack:
// prefix, message". The catch-all is needed because the caller is C code, through which an
// exception must not pass.
void VlBdbEnv::logBdbError(const DbEnv* /*env*/, const char* prefix, const char* message) {
    try {
        VlLogMsg text;
        text << "Bdb ErrCallBack: ";
        if (prefix != nullptr) {
            text << prefix;
        }
        if (message != nullptr) {
            if (prefix != nullptr) {
                text << ", ";
            }
            text << message;
        }
        VL_LOG_AT(bdbLog(), kLogError, text.view());
    } catch (...) {
    }
}

void VlBdbEnv::setOpenSeamForTest(OpenSeam seam) {
    // openDbEnv reads the seam under this same lock during an open, so it cannot be replaced in
    // the middle of a call.
    const Guard guard(VlBdbEnvManager::instance().lock());
    openSeam() = std::move(seam);
}

void VlBdbEnv::createEnvFolder() {
    const std::u16string folder = osUtf8ToWide(m_envPath);
    if (VlFileName::exists(folder)) {
        return;
    }
    int status = 0;
    VlFileName::makeDirectory(folder, true, status);
    // Another process may have made it meanwhile.
    if (status != 0 && !(status == EEXIST && VlFileName::exists(folder))) {
        VL_THROW(bdbLog(), VlBdbException(VlBdbException::kCouldNotCreateFolder));
    }
}

namespace {
// A mutex of its own, held just for a string copy, so asking for the folder does not wait behind a
// long open or recovery that holds the manager's lock.
std::mutex s_folderInUseLock;
std::string s_folderInUse;
}  // namespace

std::string VlBdbEnv::lastFolderInUse() {
    const std::lock_guard<std::mutex> guard(s_folderInUseLock);
    return s_folderInUse;
}

// Locks through a descriptor that stays open in m_lockFd; the file itself remains in the folder
// afterwards, and its mere existence means nothing.
void VlBdbEnv::acquireProcessMutex() {
    // Called for its log line only; the lock rests on the file below, not on this name.
    getProcessMutexName(m_envPath);
    const std::string lockPath = m_envPath + "/" + kLockFileName;
    // O_CLOEXEC matters here: a flock belongs to the open file description, so a program started
    // by this process would otherwise inherit it and keep the folder locked.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kBdbFileMode);
    if (fd < 0) {
        VL_THROW(bdbLog(), VlBdbException(errno));
    }
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once instead of blocking with the manager's mutex
        // taken; a call interrupted by a signal is simply repeated.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            VL_THROW(bdbLog(), VlBdbException(error));
        }
        VL_LOG_AT(bdbLog(), kLogError,
                  " Requested database is already open in another process " << m_envPath);
        {
            // Recorded before the throw because the exception carries a fixed text without the
            // path.
            const std::lock_guard<std::mutex> guard(s_folderInUseLock);
            s_folderInUse = m_envPath;
        }
        VL_THROW(bdbLog(), VlBdbException(VlBdbException::kOpenInAnotherProcess));
    }
    // Set only once the lock is held, so on the failures above releaseProcessMutex has nothing to
    // close.
    m_lockFd = fd;
}

void VlBdbEnv::releaseProcessMutex() {
    // The -1 makes a repeated call harmless: closeImpl releases the lock and the destructor then
    // calls this again.
    if (m_lockFd >= 0) {
        ::close(m_lockFd);  // releases the flock
        m_lockFd = -1;
    }
}

std::unique_ptr<DbEnv> VlBdbEnv::makeDbEnv() {
    // With this flag the DbEnv methods report failures as return codes, which `step` and openDbEnv
    // rely on.
    auto env = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    initDbEnvBeforeOpen(*env);
    return env;
}

// Runs on each new handle before its open, since settings such as the cache size and the allocator
// cannot be changed afterwards. The first failing step throws; a size or lock count of 0 leaves
// the library's default.
void VlBdbEnv::initDbEnvBeforeOpen(DbEnv& env) {
    const auto step = [this](int rc, const char* name) {
        if (rc != 0) {
            VL_LOG(bdbLog(), kLogWarning,
                   printed(this) << ".initDbEnvBeforeOpen: " << name << " failed."
                                 << VlBdbErrorSuffix{rc});
            VL_THROW(bdbLog(), VlBdbException(rc));
        }
    };
    // Installed first so that messages about the following steps already reach the log.
    env.set_errcall(&VlBdbEnv::logBdbError);

    uint32_t flags = 0;
    if (m_settings.txnWriteNoSync) {
        flags |= DB_TXN_WRITE_NOSYNC;
        logFlag("DB_TXN_WRITE_NOSYNC");
    }
    step(env.set_flags(flags, 1), "set_flags");
    // The log options are log configuration, no longer environment flags.
    if (m_settings.logAutoremove) {
        logFlag("DB_LOG_AUTOREMOVE");
        step(env.log_set_config(DB_LOG_AUTO_REMOVE, 1), "log_set_config");
    }
    if (m_settings.logInMemory) {
        logFlag("DB_LOG_INMEMORY");
        step(env.log_set_config(DB_LOG_IN_MEMORY, 1), "log_set_config");
    }

    step(env.set_alloc(&VlBdbEnv::bdbMalloc, &VlBdbEnv::bdbRealloc, &VlBdbEnv::bdbFree),
         "set_alloc");

    if (m_settings.cacheSize != 0) {
        constexpr uint64_t kGigabyte = uint64_t{1} << 30;
        // The library takes whole gigabytes and the remaining bytes separately: 1610612736 (1.5
        // GiB) becomes 1 and 536870912. The last argument asks for a single cache region.
        step(env.set_cachesize(static_cast<uint32_t>(m_settings.cacheSize / kGigabyte),
                               static_cast<uint32_t>(m_settings.cacheSize % kGigabyte), 1),
             "set_cachesize");
        uint32_t gigabytes = 0;
        uint32_t bytes = 0;
        int caches = 0;
        // Read back because Berkeley DB may enlarge a small cache, so the log shows the size in
        // effect.
        step(env.get_cachesize(&gigabytes, &bytes, &caches), "get_cachesize");
        VL_LOG(bdbLog(), kLogInfo,
               printed(this) << ".initDbEnvBeforeOpen: cache size set to "
                             << gigabytes * kGigabyte + bytes);
    }
    if (m_settings.logSize != 0) {
        step(env.set_lg_max(m_settings.logSize), "set_lg_max");
        uint32_t size = 0;
        step(env.get_lg_max(&size), "get_lg_max");
        VL_LOG(bdbLog(), kLogInfo,
               printed(this) << ".initDbEnvBeforeOpen: log size set to " << size);
    }
    // Two transactions that wait for each other's page locks: one of them fails (and is
    // retried through vl_bdb_retry) instead of both waiting for ever.
    if (m_settings.enableLocks) {
        step(env.set_lk_detect(DB_LOCK_DEFAULT), "set_lk_detect");
    }
    if (m_settings.locks != 0) {
        // One setting sizes three tables: 5000 allows 5000 locks, 5000 lockers and 5000 locked
        // objects. Only the first is read back for the log.
        step(env.set_lk_max_locks(m_settings.locks), "set_lk_max_locks");
        step(env.set_lk_max_lockers(m_settings.locks), "set_lk_max_lockers");
        step(env.set_lk_max_objects(m_settings.locks), "set_lk_max_objects");
        uint32_t locks = 0;
        step(env.get_lk_max_locks(&locks), "get_lk_max_locks");
        VL_LOG(bdbLog(), kLogInfo,
               printed(this) << ".initDbEnvBeforeOpen: number of locks set to " << locks);
    }
}

uint32_t VlBdbEnv::openFlags(bool catastrophic) {
    uint32_t flags = kBaseOpenFlags;
    if (m_settings.isPrivate) {
        flags |= DB_PRIVATE;
        logFlag("DB_PRIVATE");
    }
    if (m_settings.enableLocks) {
        flags |= DB_INIT_LOCK;
        logFlag("DB_INIT_LOCK");
    }
    // One of the two recovery flags is always present, so each open replays the logs. With
    // enableLocks alone, a normal open gets the base flags, DB_INIT_LOCK and DB_RECOVER.
    return flags | (catastrophic ? DB_RECOVER_FATAL : DB_RECOVER);
}

int VlBdbEnv::openDbEnv(DbEnv& env, uint32_t flags, bool throwOnFailure) {
    int rc = 0;
    // An unset seam, or one that answers 0, lets the real open run; another answer is treated just
    // like a code from the library.
    if (const OpenSeam& seam = openSeam()) {
        rc = seam(flags);
    }
    if (rc == 0) {
        rc = env.open(m_envPath.c_str(), flags, kBdbFileMode);
    }
    if (rc != 0) {
        VL_LOG(bdbLog(), kLogWarning,
               printed(this) << ".openDbEnv: open failed." << VlBdbErrorSuffix{rc});
        if (throwOnFailure) {
            VL_THROW(bdbLog(), VlBdbException(rc));
        }
    }
    return rc;
}

void VlBdbEnv::noteWritten(uint64_t bytes) {
    // The pointer is read without a lock, which works because it is set before the environment is
    // registered and reset only by the last close; callers must hold a reference.
    if (m_checkpointer) {
        m_checkpointer->noteWritten(bytes);
    }
}

int64_t VlBdbEnv::checkpoints() const {
    const Guard guard(VlBdbEnvManager::instance().lock());
    return m_checkpointer ? m_checkpointer->checkpoints() : 0;
}

bool VlBdbEnv::needsFullCheck() const {
    // One reason is enough. With the verify setting off, open leaves m_stoppedCleanly false, so
    // the answer is then true as well.
    return !m_stoppedCleanly || m_damageSeen.load() || m_openFailed.load();
}

void VlBdbEnv::noteOpenFailed() {
    // exchange returns the previous value, so of several threads arriving together just one logs.
    // The flag is not cleared again while this object lives.
    if (!m_openFailed.exchange(true)) {
        VL_LOG_AT(bdbLog(), kLogError,
                  printed(this) << ": a database of the store in " << m_envPath
                                << " failed to open; its next open checks every file");
    }
}

void VlBdbEnv::noteDamage() {
    if (!m_damageSeen.exchange(true)) {
        VL_LOG_AT(bdbLog(), kLogError,
                  printed(this) << ": damage was found in the store in " << m_envPath
                                << "; its next open checks every file");
    }
}

// The order carries the meaning: stop the checkpointer, close the handle, remove the region files,
// write the marker, release the lock, leave the registry. Failures of the library calls are logged
// and the sequence goes on, so the folder is not left locked.
void VlBdbEnv::closeImpl() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbEnv::closeImpl");
    m_checkpointer.reset();
    bool closed = false;
    if (m_dbEnv) {
        const int rc = m_dbEnv->close(0);
        if (rc != 0) {
            VL_LOG(bdbLog(), kLogWarning,
                   printed(this) << ".closeImpl: Db Env close failed." << VlBdbErrorSuffix{rc});
        }
        closed = rc == 0;
        // The handle cannot be used after close, whatever close returned; `closed` keeps the
        // result for the marker decision.
        m_dbEnv.reset();
    }
    {
        // The region files go; every open recovers from the logs, so nothing is lost.
        DbEnv remover(DB_CXX_NO_EXCEPTIONS);
        // Needs a handle of its own, as Berkeley DB does not accept one that was already opened.
        // Without the force flag it refuses while the environment is in use; a failure here does
        // not hold back the marker.
        const int rc = remover.remove(m_envPath.c_str(), 0);
        if (rc != 0) {
            VL_LOG(bdbLog(), kLogWarning,
                   printed(this) << ".closeImpl: Db Env remove failed." << VlBdbErrorSuffix{rc});
        }
    }
    // Under the process lock, once nothing holds the files: a panicked environment (a page
    // that failed its check, a write that failed half way) does not close cleanly, nor one a
    // database failed to open in.
    if (m_settings.verify && closed && !m_damageSeen.load() && !m_openFailed.load()) {
        VlBdbCleanStop::write(m_envPath);
    }
    // Only now may another process open the folder; earlier, it could look for the marker before
    // it was written.
    releaseProcessMutex();
    VL_LOG(bdbLog(), kLogInfo, printed(this) << ".closeImpl: closed.");
    // notifyEnvClosed takes the path by reference and destroys m_envPath along with this object,
    // so it gets a copy that outlives both. Nothing after that call may touch a member.
    const std::string path = m_envPath;
    VlBdbEnvManager::instance().notifyEnvClosed(this, path);  // destroys this object
}

// ---- VlBdbEnvManager ---------------------------------------------------------------------------

VlBdbEnvManager& VlBdbEnvManager::instance() {
    // Kept on the heap for good, so references released during static destruction still find the
    // mutex and the map.
    static VlBdbEnvManager* const s_manager = new VlBdbEnvManager;
    return *s_manager;
}

// Holding the lock from lookup to registration keeps two threads from opening the same folder
// twice. When the path is found, `settings` is ignored and the environment keeps those of its
// first open.
VlBdbEnv* VlBdbEnvManager::open(const std::string& envPath, const VlDatabase::Settings& settings,
                                bool catastrophic) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbEnvManager::open");
    const Guard guard(m_lock);
    const VlBdbPrinted self{"VlBdbEnvManager", this};
    VL_LOG(bdbLog(), kLogDebug2, self << ".open: envPath = " << envPath);
    if (VlBdbEnv* env = getWithKey(envPath)) {
        VL_LOG(bdbLog(), kLogDebug2, self << ".open: reopening");
        env->reopen();
        return env;
    }
    // Owned locally until open has returned, so a throw destroys it before it is ever visible in
    // the map.
    auto env = std::make_unique<VlBdbEnv>(envPath, settings);
    env->open(catastrophic);
    VlBdbEnv* opened = env.get();
    notifyEnvOpened(std::move(env));
    return opened;
}

// The exact text of the path is the key, so the databases of one folder must spell it alike to
// share an environment.
VlBdbEnv* VlBdbEnvManager::getWithKey(const std::string& envPath) {
    const Guard guard(m_lock);
    const auto found = m_envs.find(envPath);
    return found != m_envs.end() ? found->second.get() : nullptr;
}

std::vector<std::string> VlBdbEnvManager::getOpenPaths() {
    const Guard guard(m_lock);
    std::vector<std::string> paths;
    for (const auto& entry : m_envs) {
        paths.push_back(entry.first);
    }
    return paths;
}

void VlBdbEnvManager::noteDamage(const std::string& envPath) {
    const Guard guard(m_lock);
    if (VlBdbEnv* env = getWithKey(envPath)) {
        env->noteDamage();
    }
}

void VlBdbEnvManager::notifyEnvOpened(std::unique_ptr<VlBdbEnv> env) {
    const Guard guard(m_lock);
    // A copy, taken before the pointer is moved into the map.
    std::string path = env->getPath();
    m_envs[std::move(path)] = std::move(env);
}

void VlBdbEnvManager::notifyEnvClosed(VlBdbEnv* env, const std::string& envPath) {
    const Guard guard(m_lock);
    const auto found = m_envs.find(envPath);
    // Comparing the pointer as well as the path keeps an environment from erasing another one
    // registered under the same folder.
    if (found == m_envs.end() || found->second.get() != env) {
        VL_LOG(bdbLog(), kLogDebug2,
               VlBdbPrinted{"VlBdbEnvManager", this}
                   << ".notifyEnvClosed: couldn't find fullPath in map.");
        return;
    }
    // The map holds the owning unique_ptr, so this runs the destructor of `env` while its
    // closeImpl is still on the stack.
    m_envs.erase(found);
}

// ---- VlBdbEnvCloser ----------------------------------------------------------------------------

VlBdbEnvCloser& VlBdbEnvCloser::operator=(VlBdbEnvCloser&& other) noexcept {
    // Without this test a self-assignment would release the reference and end up empty. Otherwise
    // the old reference is closed before the new one is taken over.
    if (this != &other) {
        freeHandle();
        m_env = other.m_env;
        other.m_env = nullptr;
    }
    return *this;
}

void VlBdbEnvCloser::freeHandle() {
    VlBdbEnv* env = m_env;
    // Cleared before the call, so the object is not reachable from here once close may have
    // destroyed it, and a second freeHandle does nothing.
    m_env = nullptr;
    if (env != nullptr) {
        env->close();
    }
}
