#include "datastore/bdb/vl_bdb_database.h"

#include <db_cxx.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "datastore/bdb/vl_bdb_clean_stop.h"
#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_index.h"
#include "datastore/bdb/vl_bdb_keys.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "datastore/bdb/vl_bdb_record_iterator.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/bdb/vl_bdb_verifier.h"
#include "datastore/query/vl_query.h"
#include "framework/buffer/vl_buf.h"
#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// The lock of a write or a transaction step: shared while the environment's page locks order
// writers, else exclusive (see VlBdbDatabase::Shared).
template <class Shared>
class WriteSideLock {
  public:
    explicit WriteSideLock(Shared& shared)
        : m_shared(shared), m_exclusive(!shared.pageLocks.load()) {
        if (m_exclusive) {
            m_shared.lock.lock();
        } else {
            m_shared.lock.lock_shared();
        }
    }
    ~WriteSideLock() {
        if (m_exclusive) {
            m_shared.lock.unlock();
        } else {
            m_shared.lock.unlock_shared();
        }
    }
    WriteSideLock(const WriteSideLock&) = delete;
    WriteSideLock& operator=(const WriteSideLock&) = delete;

  private:
    Shared& m_shared;
    const bool m_exclusive;
};

constexpr uint32_t kOpenFlags = DB_AUTO_COMMIT | DB_THREAD | DB_CREATE;

[[noreturn]] void throwFixed(std::u16string_view text) {
    VL_THROW(bdbLog(), VlBdbException(text));
}

// Logs the failed call, tells the storage failure handler and throws its code; a lock conflict
// that its caller runs again is no failure, and is only noted.
[[noreturn]] void throwFailed(const VlBdbDatabase* database, const char* what, int rc) {
    if (vl_bdb_retry::willRetry(rc)) {
        VL_LOG(bdbLog(), kLogDebug1,
               printed(database) << what << VlBdbErrorSuffix{rc} << " (to be run again)");
        throw VlBdbException(rc);
    }
    VL_LOG(bdbLog(), kLogWarning, printed(database) << what << VlBdbErrorSuffix{rc});
    VlBdbDatabase::reportStorageFailure(database->location(), rc);
    VL_THROW(bdbLog(), VlBdbException(rc));
}

void logFailed(const VlBdbDatabase* database, const char* what, int rc) {
    if (rc != 0) {
        VL_LOG(bdbLog(), kLogWarning, printed(database) << what << VlBdbErrorSuffix{rc});
    }
}

// The primary key of a path, and a Dbt that reads it (input only).
struct PrimaryKey {
    explicit PrimaryKey(const VlPath& path) {
        vl_bdb_keys::appendPrimaryKey(bytes, path);
        dbt.set_data(bytes.data());
        dbt.set_size(static_cast<uint32_t>(bytes.size()));
    }
    VlContigBuf bytes;
    Dbt dbt;
};

}  // namespace

// ---- VlBdbDatabase -----------------------------------------------------------------------------

VlBdbDatabase::VlBdbDatabase(const VlPath& envPath, const std::u16string& name) {
    const VlPath absolute =
        envPath.isAbsolute() ? envPath : envPath.makeAbsoluteToCurrentDirectory();
    m_envPath = wideToOsUtf8(absolute.getText());
    m_name = wideToOsUtf8(name);
    VL_LOG(bdbLog(), kLogDebug2,
           printed(this) << ".ctor: envPath=" << m_envPath << " strName=" << m_name);
}

VlBdbDatabase::~VlBdbDatabase() {
    try {
        closeImpl();
        if (isOpen()) {
            VlDatabase::close();
        }
    } catch (...) {
    }
}

VlBdbEnv* VlBdbDatabase::getEnv() const {
    const ReadLock lock(m_shared->lock);
    return m_env;
}

void VlBdbDatabase::requireOpen() const {
    if (!m_primary) {
        throwFixed(VlBdbException::kMustBeOpen);
    }
}

int32_t VlBdbDatabase::open() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::open");
    VL_LOG(bdbPerfLog(), kLogDebug1, "open");
    {
        WriteLock lock(m_shared->lock);
        if (m_primary) {
            throwFixed(VlBdbException::kMustBeClosed);
        }
        VlBdbEnvCloser envRef(openEnv(false));
        // A file made before the store had page checksums trusts every page it reads, and a
        // page gone bad while the program was closed can have Berkeley DB read past its
        // buffers: such files are checked at every start until one that found them whole gave
        // them checksums.
        const bool unchecked = settings().verify && !filesHaveChecksums();
        if (!settings().verify) {
            VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "Not verifying Db");
        } else if (!envRef.get()->needsFullCheck() && !unchecked) {
            // Its pages are checked as they are read; a walk of every file finds nothing more.
            VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "Db stopped cleanly: not verifying");
        } else {
            if (unchecked) {
                VL_LOG(bdbLog(), kLogInfo,
                       printed(this) << ' ' << "Db files without page checksums: verifying");
            }
            // A store whose records' file is still to be made has nothing checked to copy.
            if (verifyBeforeOpen(envRef) && unchecked) {
                addChecksums(envRef);
            }
        }
        // On a throw the handle is destroyed and the environment released, recording no clean
        // stop: a file that failed to open is checked at the next start.
        auto primary = std::make_unique<Db>(envRef.get()->getDbEnv(), DB_CXX_NO_EXCEPTIONS);
        try {
            openPrimary(*primary);
        } catch (...) {
            envRef.get()->noteOpenFailed();
            throw;
        }
        m_env = envRef.get();
        m_shared->pageLocks = settings().enableLocks;
        m_envRef = std::move(envRef);
        m_primary = std::move(primary);
        try {
            openIndex();
        } catch (...) {
            // Nothing stays open: the indexes opened so far, the btree and the environment go.
            m_env->noteOpenFailed();
            lock.unlock();
            closeImpl();
            throw;
        }
        VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".open: opened.");
    }
    VlDatabase::open();
    VL_LOG(bdbPerfLog(), kLogDebug1, "opened");
    return 0;
}

VlBdbEnv* VlBdbDatabase::openEnv(bool catastrophic) {
    try {
        return VlBdbEnvManager::instance().open(m_envPath, settings(), catastrophic);
    } catch (const VlBdbException& e) {
        // Recovery reads the pages the log names; one that fails its check panics it, normal
        // and catastrophic alike. Files that fail the full check then are a damaged store, told
        // as one, not a recovery to try again.
        if (!settings().verify || e.getCode() != DB_RUNRECOVERY) {
            throw;
        }
        std::string failed;
        const int rc = verifyFiles(storeFiles(), failed);
        if (rc == 0) {
            throw;
        }
        VL_LOG_AT(bdbLog(), kLogError,
                  printed(this) << ' ' << "Db verify failed after recovery (" << failed << ")"
                                << VlBdbErrorSuffix{rc});
        VL_THROW(bdbLog(), VlBdbException(DB_VERIFY_BAD));
    }
}

std::vector<std::string> VlBdbDatabase::storeFiles() const {
    std::vector<std::string> files = {m_name};
    for (const auto& [type, name] : settings().indexes) {
        if (VlBdbIndex::create(type, std::string())) {
            files.push_back(wideToOsUtf8(name));
        }
    }
    return files;
}

int VlBdbDatabase::verifyFiles(const std::vector<std::string>& files, std::string& failed) {
    for (const std::string& file : files) {
        const std::string path = m_envPath + "/" + file;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            continue;  // made by this open
        }
        // In a child process: the library's check of a damaged file may crash, and that is
        // damage found, not the end of this process.
        const int rc = vl_bdb_verifier::verifyFile(path);
        if (rc != 0) {
            failed = file;
            return rc;
        }
    }
    return 0;
}

bool VlBdbDatabase::verifyBeforeOpen(VlBdbEnvCloser& envRef) {
    VL_LOG(bdbPerfLog(), kLogDebug1, "verify");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(m_envPath) / m_name, error)) {
        VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "New Db: nothing to verify");
        return false;
    }
    const std::vector<std::string> files = storeFiles();
    // The files are checked as the disk holds them: what recovery changed goes there first.
    logFailed(this, ".verifyBeforeOpen: memp_sync failed.",
              envRef.get()->getDbEnv()->memp_sync(nullptr));
    std::string failed;
    int rc = verifyFiles(files, failed);
    if (rc != 0) {
        VL_LOG(bdbPerfLog(), kLogDebug1, "recover");
        VL_LOG(
            bdbLog(), kLogWarning,
            printed(this) << ' ' << "Db verify failed (" << failed << ")" << VlBdbErrorSuffix{rc});
        // Whatever recovery mends, this folder did not stop as a whole one: no clean stop is
        // recorded until a start finds every file whole again.
        envRef.get()->noteDamage();
        envRef.freeHandle();
        envRef = VlBdbEnvCloser(openEnv(true));
        VL_LOG(bdbPerfLog(), kLogDebug1, "done recover");
        // Recovery replays the log; a page damaged on the disk stays damaged, and reading it
        // would panic the environment or worse: such a database is not opened.
        logFailed(this, ".verifyBeforeOpen: memp_sync failed.",
                  envRef.get()->getDbEnv()->memp_sync(nullptr));
        rc = verifyFiles(files, failed);
        if (rc != 0) {
            envRef.get()->noteDamage();
            VL_LOG_AT(bdbLog(), kLogError,
                      printed(this) << ' ' << "Db verify failed after recovery (" << failed << ")"
                                    << VlBdbErrorSuffix{rc});
            VL_THROW(bdbLog(), VlBdbException(DB_VERIFY_BAD));
        }
    }
    VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "Db verified ok");
    VL_LOG(bdbPerfLog(), kLogDebug1, "verify done");
    return true;
}

bool VlBdbDatabase::filesHaveChecksums() const {
    for (const std::string& file : storeFiles()) {
        const std::string path = m_envPath + "/" + file;
        std::error_code error;
        // A file still to be made gets them.
        if (std::filesystem::exists(path, error) && !vl_bdb_verifier::hasPageChecksums(path)) {
            return false;
        }
    }
    return true;
}

namespace {

// The copy of a file being given page checksums, beside it until it takes its place.
constexpr const char* kChecksumCopySuffix = ".chk";
// Room left free on the disk beyond a copy's size and an eighth of it (a copy's pages fill
// as the file's did, give or take).
constexpr std::uintmax_t kChecksumCopyMargin = std::uintmax_t{64} << 20;

VlBdbDatabase::ChecksumSeam& checksumSeam() {
    static VlBdbDatabase::ChecksumSeam* const s_seam = new VlBdbDatabase::ChecksumSeam;
    return *s_seam;
}

void checksumStep(const char* step) {
    if (const VlBdbDatabase::ChecksumSeam& seam = checksumSeam()) {
        seam(step);
    }
}

}  // namespace

void VlBdbDatabase::setChecksumSeamForTest(ChecksumSeam seam) {
    checksumSeam() = std::move(seam);
}

void VlBdbDatabase::addChecksums(VlBdbEnvCloser& envRef) {
    DbEnv* env = envRef.get()->getDbEnv();
    // Recovery never needs to reach back past the copy: what the log holds of the files is in
    // them, and a log record of a file replaced (named by its old file id) is passed over.
    logFailed(this, ".addChecksums: txn_checkpoint failed.", env->txn_checkpoint(0, 0, DB_FORCE));
    for (const std::string& file : storeFiles()) {
        const std::string path = m_envPath + "/" + file;
        std::error_code error;
        if (!std::filesystem::exists(path, error) || vl_bdb_verifier::hasPageChecksums(path)) {
            continue;
        }
        // A copy that a killed start left is of no use: it is made again, whole.
        const std::string copy = path + kChecksumCopySuffix;
        ::unlink(copy.c_str());
        // The copy never fills the disk: what else writes there (this store's log among them)
        // keeps its room, and the file keeps trusting its pages until there is room for it.
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        const std::filesystem::space_info space =
            error ? std::filesystem::space_info{} : std::filesystem::space(m_envPath, error);
        if (error || space.available < size + size / 8 + kChecksumCopyMargin) {
            VL_LOG_AT(bdbLog(), kLogWarning,
                      printed(this) << ' ' << "Not giving " << file << " page checksums: "
                                    << (error ? error.message() : "too little room for a copy"));
            return;
        }
        VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "Giving " << file << " page checksums");
        const int rc =
            vl_bdb_verifier::copyWithChecksums(path, copy, [] { checksumStep("copying"); });
        if (rc != 0) {
            ::unlink(copy.c_str());
            if (isDamage(rc) || rc == DB_RUNRECOVERY) {
                // The check found the file whole, yet reading it record by record failed (the
                // copy's own environment panics on a page it cannot read).
                envRef.get()->noteDamage();
                VL_LOG_AT(bdbLog(), kLogError,
                          printed(this)
                              << ' ' << "Db copy failed (" << file << ")" << VlBdbErrorSuffix{rc});
                VL_THROW(bdbLog(), VlBdbException(DB_VERIFY_BAD));
            }
            // The file stays as it was, whole: the next start checks it and tries again.
            VL_LOG_AT(bdbLog(), kLogWarning,
                      printed(this) << ' ' << "Could not give " << file << " page checksums"
                                    << VlBdbErrorSuffix{rc});
            return;
        }
        checksumStep("copied");
        // The copy is on the disk before it replaces the file, in one rename: a start killed at
        // any point leaves either file whole under the name.
        if (::rename(copy.c_str(), path.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(copy.c_str());
            VL_LOG_AT(bdbLog(), kLogWarning,
                      printed(this)
                          << ' ' << "Could not give " << file
                          << " page checksums: rename failed: " << std::strerror(renameError));
            return;
        }
        checksumStep("renamed");
        // Until the rename is durable the log must not name the new file: a power cut could
        // bring the old one back, and recovery would pass over what was written to the new.
        if (!vl_bdb::syncFolder(m_envPath)) {
            const int syncError = errno;
            VL_LOG_AT(bdbLog(), kLogError,
                      printed(this) << ' ' << "Could not sync the folder after giving " << file
                                    << " page checksums: " << std::strerror(syncError));
            VL_THROW(bdbLog(), VlBdbException(syncError != 0 ? syncError : EIO));
        }
        VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << file << " has page checksums");
    }
}

void VlBdbDatabase::openPrimary(Db& primary) {
    const auto pageSize = static_cast<uint32_t>(
        settings().pageSize != 0 ? settings().pageSize : uint64_t{kDefaultPageSize});
    VL_LOG(bdbLog(), kLogInfo, printed(this) << ' ' << "Setting db page size to " << pageSize);
    int rc = primary.set_pagesize(pageSize);
    if (rc != 0) {
        throwFailed(this, ".open: set_pagesize failed.", rc);
    }
    // A new file of a store whose damage is looked for checks every page as it is read; an
    // existing one keeps what it was made with. A store that is no more than a cache (the
    // thumbnails') does without the cost of hashing each page it reads.
    if (settings().verify) {
        rc = primary.set_flags(DB_CHKSUM);
        if (rc != 0) {
            throwFailed(this, ".open: set_flags failed.", rc);
        }
    }
    rc = primary.open(nullptr, m_name.c_str(), m_name.c_str(), DB_BTREE, kOpenFlags, kBdbFileMode);
    if (rc != 0) {
        throwFailed(this, ".open: open failed.", rc);
    }
}

void VlBdbDatabase::openIndex() {
    requireOpen();
    for (const auto& [type, name] : settings().indexes) {  // in index-type order
        std::unique_ptr<VlBdbIndex> index = VlBdbIndex::create(type, wideToOsUtf8(name));
        if (!index) {
            continue;
        }
        index->open(*m_env->getDbEnv(), *m_primary, settings().verify);
        m_indexes.push_back(std::move(index));
        VL_LOG(bdbIndexLog(), kLogInfo, printed(this) << ".openIndex: opened.");
    }
}

int32_t VlBdbDatabase::close() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::close");
    closeImpl();
    VlDatabase::close();
    VL_LOG(bdbLog(), kLogInfo, printed(this) << ".closeImpl: closed.");
    return 0;
}

void VlBdbDatabase::closeImpl() {
    const WriteLock lock(m_shared->lock);
    if (m_primary) {
        for (VlBdbTxn* txn : m_txns) {
            VL_LOG(bdbLog(), kLogDebug2,
                   printed(this) << ".closeImpl: txn is open, aborting. pTxn=" << printed(txn));
            abortTxn(*txn, false);
            txn->m_pDatabase = nullptr;
        }
        m_txns.clear();
        logFailed(this, ".closeImpl: sync failed.", m_primary->sync(0));
        logFailed(this, ".closeImpl: txn_checkpoint failed.",
                  m_env->getDbEnv()->txn_checkpoint(0, 0, 0));
        // Secondaries close before their primary, as Berkeley DB requires.
        std::vector<std::string> files = {m_name};
        for (auto& index : m_indexes) {
            index->close();
            files.push_back(index->getName());
        }
        logFailed(this, ".closeImpl: close failed.", m_primary->close(0));
        m_primary.reset();
        if (m_env->isLogInMemory()) {
            // The pages carry positions in a log that ends with the environment; without
            // clearing them the next environment refuses the files.
            for (const std::string& file : files) {
                logFailed(this, ".closeImpl: lsn_reset failed.",
                          m_env->getDbEnv()->lsn_reset(file.c_str(), 0));
            }
        }
    }
    m_indexes.clear();
    m_env = nullptr;
    m_envRef.freeHandle();
}

int32_t VlBdbDatabase::sync() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::sync");
    const WriteLock lock(m_shared->lock);
    requireOpen();
    const int rc = m_primary->sync(0);
    if (rc != 0) {
        throwFailed(this, ".sync: sync failed.", rc);
    }
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".sync: synced.");
    return 0;
}

int32_t VlBdbDatabase::drop() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::drop");
    const WriteLock lock(m_shared->lock);
    if (m_primary) {
        throwFixed(VlBdbException::kMustBeClosed);
    }
    VlBdbEnvCloser envRef(VlBdbEnvManager::instance().open(m_envPath, settings(), false));
    const int rc =
        envRef.get()->getDbEnv()->dbremove(nullptr, m_name.c_str(), m_name.c_str(), DB_AUTO_COMMIT);
    if (rc != 0) {
        throwFailed(this, ".drop: dbremove failed.", rc);
    }
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".drop: dropped.");
    return 0;
}

int32_t VlBdbDatabase::truncate() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::truncate");
    const WriteLock lock(m_shared->lock);
    requireOpen();
    uint32_t discarded = 0;
    const int rc = m_primary->truncate(nullptr, &discarded, 0);
    if (rc != 0) {
        throwFailed(this, ".truncate: truncate failed.", rc);
    }
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".truncate: truncated.");
    return 0;
}

int32_t VlBdbDatabase::getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* txn) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::getRecord");
    const ReadLock lock(m_shared->lock);
    VL_LOG(bdbLog(), kLogDebug2,
           printed(this) << ".getRecord: path=" << path.getText()
                         << " pBlock=" << static_cast<const void*>(&chunk)
                         << " txn=" << static_cast<const void*>(txn));
    requireOpen();
    DbTxn* dbTxn = getDbTxn(txn);
    VL_LOG(bdbLog(), kLogDebug2,
           printed(this) << ".getRecord: pDbTxn=" << static_cast<const void*>(dbTxn));
    PrimaryKey key(path);
    VlBdbItem data;
    const int rc = m_primary->get(dbTxn, &key.dbt, data.dbt(), 0);
    if (rc == DB_NOTFOUND || rc == DB_KEYEMPTY) {
        return 1;
    }
    if (rc != 0) {
        throwFailed(this, ".getRecord: get failed.", rc);
    }
    const size_t size = data.size();
    chunk.assign(data.take(), size, size, true);  // adopted, not copied
    return 0;
}

int32_t VlBdbDatabase::saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::saveRecord");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    VL_LOG(bdbLog(), kLogDebug3,
           printed(this) << ".saveRecord: path=" << path.getText()
                         << " pBlock=" << static_cast<const void*>(&chunk)
                         << "txn=" << static_cast<const void*>(txn));
    requireOpen();
    DbTxn* dbTxn = getDbTxn(txn);
    VL_LOG(bdbLog(), kLogDebug3,
           printed(this) << ".saveRecord: pDbTxn=" << static_cast<const void*>(dbTxn));
    PrimaryKey key(path);
    Dbt data(chunk.begin(), static_cast<uint32_t>(chunk.used()));
    const int rc = m_primary->put(dbTxn, &key.dbt, &data, 0);
    if (rc != 0) {
        throwFailed(this, ".saveRecord: put failed.", rc);
    }
    m_env->noteWritten(uint64_t{key.dbt.get_size()} + data.get_size());
    return 0;
}

int32_t VlBdbDatabase::remove(const VlPath& path, VlTxn* txn) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::remove");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".remove: path=" << path.getText());
    requireOpen();
    DbTxn* dbTxn = getDbTxn(txn);
    VL_LOG(bdbLog(), kLogDebug2,
           printed(this) << ".remove: pDbTxn=" << static_cast<const void*>(dbTxn));
    PrimaryKey key(path);
    const int rc = m_primary->del(dbTxn, &key.dbt, 0);
    if (rc == DB_NOTFOUND || rc == DB_KEYEMPTY) {
        return 1;
    }
    if (rc != 0) {
        throwFailed(this, ".remove: del failed.", rc);
    }
    return 0;
}

namespace {

std::mutex s_unreadableHandlerLock;
VlBdbDatabase::UnreadableRecordsHandler s_unreadableHandler;  // guarded by the lock above

std::mutex s_failureHandlerLock;
VlBdbDatabase::StorageFailureHandler s_failureHandler;  // guarded by the lock above

}  // namespace

void VlBdbDatabase::setStorageFailureHandler(StorageFailureHandler handler) {
    std::lock_guard<std::mutex> lock(s_failureHandlerLock);
    s_failureHandler = std::move(handler);
}

bool VlBdbDatabase::isDamage(int code) {
    return code == DB_PAGE_NOTFOUND || code == DB_VERIFY_BAD || code == DB_SECONDARY_BAD;
}

void VlBdbDatabase::reportStorageFailure(const std::string& location, int code) {
    if (code == DB_LOCK_DEADLOCK || code == DB_LOCK_NOTGRANTED || code == DB_NOTFOUND ||
        code == DB_KEYEMPTY) {
        return;
    }
    if (isDamage(code)) {
        VlBdbEnvManager::instance().noteDamage(location);
    }
    StorageFailureHandler handler;
    {
        std::lock_guard<std::mutex> lock(s_failureHandlerLock);
        handler = s_failureHandler;
    }
    if (handler) {
        handler(location, code);
    }
}

void VlBdbDatabase::setUnreadableRecordsHandler(UnreadableRecordsHandler handler) {
    std::lock_guard<std::mutex> lock(s_unreadableHandlerLock);
    s_unreadableHandler = std::move(handler);
}

void VlBdbDatabase::noteUnreadableRecord(const std::string& key) {
    // Bytes that are no record where one was stored: the next start checks every file.
    m_env->noteDamage();
    if (m_unreadableRecords.fetch_add(1) != 0) {
        return;  // told once; the rest are only counted
    }
    // The key is the record's path in the store's own byte form: shown as its printable part.
    std::string shown;
    for (const char c : key) {
        if (c >= 0x20 && c < 0x7F) {
            shown += c;
        }
    }
    VL_LOG_AT(bdbLog(), kLogError,
              printed(this) << ": records of the store in " << osUtf8ToWide(location())
                            << u" cannot be read and are left out"
                            << (shown.empty() ? std::u16string()
                                              : u" (the first: " + osUtf8ToWide(shown) + u")"));
    UnreadableRecordsHandler handler;
    {
        std::lock_guard<std::mutex> lock(s_unreadableHandlerLock);
        handler = s_unreadableHandler;
    }
    if (handler) {
        handler(location());
    }
}

int32_t VlBdbDatabase::executeQuery(VlQuery& query, VlDatabaseListener& listener) {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::executeQuery");
    const auto started = std::chrono::steady_clock::now();
    const ReadLock lock(m_shared->lock);
    VL_LOG(bdbLog(), kLogDebug2,
           printed(this) << ".executeQuery: pquery=" << static_cast<const VlObject*>(&query)
                         << " plistener=" << static_cast<const void*>(&listener));
    requireOpen();
    VlBdbCursor primaryCursor = VlBdbCursor::open(*m_primary);

    VlBdbIndex* index = nullptr;
    for (const auto& candidate : m_indexes) {
        if (candidate->isUsable(query)) {
            index = candidate.get();
            break;
        }
    }
    const bool usePrimary = index == nullptr || index->preferPrimary(query);
    VL_LOG(bdbLog(), kLogDebug2,
           "usePrimary = " << usePrimary << ", useIndex = " << (index != nullptr));
    std::unique_ptr<VlRecordIterator> iterator;
    if (usePrimary) {
        iterator =
            std::make_unique<VlBdbPrimaryRecordIterator>(std::move(primaryCursor), query.getPath());
        VL_LOG(bdbLog(), kLogDebug2, "Primary cursor opened");
    } else {
        iterator = index->createIterator(query);
    }

    iterator->setUnreadableHandler([this](const std::string& key) { noteUnreadableRecord(key); });

    VlQuery::PagingCounters counters;
    query.initPagingCounters(counters);
    if (const auto* resumed = dynamic_cast<const VlBdbRunPosition*>(query.getRunPosition())) {
        iterator->resumeAfter(*resumed);
        counters = resumed->counters;
    }
    // A run in pages stops once a page of records went out and another record follows, which
    // the next run starts from.
    const uint64_t pageBytes = query.getPageBytes();
    uint64_t handed = 0;
    VlQuery::PagingCounters uncounted;
    std::unique_ptr<VlRecord> held;
    uint64_t iterations = 0;
    while (!query.pagingComplete(counters)) {
        std::unique_ptr<VlRecord> record;
        bool more = false;
        try {
            more = iterator->nextRecord(record);
        } catch (const VlBdbException& e) {
            reportStorageFailure(location(), e.getCode());
            throw;
        }
        if (!more) {
            VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".executeQuery: no more matches.");
            break;
        }
        ++iterations;
        if (pageBytes != 0) {
            uncounted = counters;
        }
        if (!query.testRecord(*record, &counters, false)) {
            VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".executeQuery: no test match");
            continue;
        }
        VL_LOG(bdbLog(), kLogDebug2,
               printed(this) << ".executeQuery: matches, record=" << record.get());
        // Delivery lags one record behind, so that the last one can say there is no more.
        if (held) {
            VL_LOG(bdbLog(), kLogDebug2,
                   printed(this) << ".executeQuery: exec callback for record=" << held.get());
            listener.onRecord(query, std::move(held), true);
            if (pageBytes != 0 && handed >= pageBytes) {
                // The walk stands on `record`: the next run starts there, counting it anew.
                auto position = std::make_unique<VlBdbRunPosition>();
                iterator->savePosition(*position);
                position->counters = uncounted;
                query.setRunPosition(std::move(position));
                return 0;
            }
        }
        handed += record->getBuffer()->size();
        held = std::move(record);
    }
    query.setRunPosition(nullptr);
    if (held) {
        VL_LOG(bdbLog(), kLogDebug2,
               printed(this) << ".executeQuery: exec last callback for record=" << held.get());
        listener.onRecord(query, std::move(held), false);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    VL_LOG(bdbPerfLog(), kLogDebug1,
           "executeQuery " << iterations << " iterations "
                           << " in " << seconds << " sec");
    VL_LOG(bdbLog(), kLogDebug1,
           printed(this) << ".executeQuery: path " << query.getPath().getText() << " completed in "
                         << seconds << " seconds.");
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".executeQuery: done.");
    return 0;
}

std::unique_ptr<VlTxn> VlBdbDatabase::createTxn() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbDatabase::createTxn");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    requireOpen();
    std::unique_ptr<VlBdbTxn> txn(new VlBdbTxn(m_shared, this));
    notifyAfterTxnCreated(txn.get());
    return txn;
}

// ---- Transactions (every call below runs under the write side's lock) -------------------------

DbTxn* VlBdbDatabase::getDbTxn(VlTxn* txn) const {
    if (txn == nullptr) {
        return nullptr;
    }
    // Only this database's own transactions are guarded by this database's lock.
    auto* bdbTxn = dynamic_cast<VlBdbTxn*>(txn);
    if (bdbTxn == nullptr || bdbTxn->m_shared != m_shared) {
        VL_THROW(bdbLog(), VlBdbException(EINVAL));
    }
    return bdbTxn->m_pDbTxn;
}

void VlBdbDatabase::startTxn(VlBdbTxn& txn) {
    if (txn.m_pDbTxn != nullptr) {
        throwFixed(VlBdbException::kTxnAlreadyStarted);
    }
    requireOpen();
    DbTxn* dbTxn = nullptr;
    const int rc = m_env->getDbEnv()->txn_begin(nullptr, &dbTxn, 0);
    if (rc != 0) {
        throwFailed(this, ".startTxn: txn_begin failed.", rc);
    }
    txn.m_pDbTxn = dbTxn;
    VL_LOG(bdbLog(), kLogDebug3,
           printed(this) << ".startTxn: started pDbTxn=" << static_cast<const void*>(dbTxn));
}

void VlBdbDatabase::commitTxn(VlBdbTxn& txn) {
    if (txn.m_pDbTxn == nullptr) {
        throwFixed(VlBdbException::kTxnMustBeStarted);
    }
    requireOpen();
    // Berkeley DB frees the handle whatever commit answers, so it is never used again.
    DbTxn* dbTxn = txn.m_pDbTxn;
    txn.m_pDbTxn = nullptr;
    const int rc = dbTxn->commit(0);
    if (rc != 0) {
        throwFailed(this, ".commitTxn: commit failed.", rc);
    }
    VL_LOG(bdbLog(), kLogDebug3, printed(this) << ".commitTxn: committed.");
}

void VlBdbDatabase::abortTxn(VlBdbTxn& txn, bool throwing) {
    if (txn.m_pDbTxn == nullptr || !m_primary) {
        if (throwing) {
            throwFixed(txn.m_pDbTxn == nullptr ? VlBdbException::kTxnMustBeStarted
                                               : VlBdbException::kMustBeOpen);
        }
        return;
    }
    DbTxn* dbTxn = txn.m_pDbTxn;
    txn.m_pDbTxn = nullptr;
    const int rc = dbTxn->abort();
    if (rc != 0) {
        VL_LOG(bdbLog(), kLogWarning,
               printed(this) << ".abortTxn: abort failed." << VlBdbErrorSuffix{rc});
        if (throwing) {
            VL_THROW(bdbLog(), VlBdbException(rc));
        }
    }
    VL_LOG(bdbLog(), kLogDebug2, printed(this) << ".abortTxn: aborted.");
}

void VlBdbDatabase::notifyAfterTxnCreated(VlBdbTxn* txn) {
    const std::lock_guard<std::mutex> hold(m_shared->txnsLock);
    m_txns.insert(txn);
    VL_LOG(bdbLog(), kLogDebug3, printed(this) << ".notifyAfterTxnCreated: txn=" << printed(txn));
}

void VlBdbDatabase::notifyBeforeTxnDestroyed(VlBdbTxn* txn) {
    abortTxn(*txn, false);
    const std::lock_guard<std::mutex> hold(m_shared->txnsLock);
    if (m_txns.erase(txn) == 0) {
        VL_LOG(bdbLog(), kLogDebug2,
               printed(this) << ".notifyBeforeTxnDestroyed: couldn't find txn");
    }
}

// ---- VlBdbTxn ----------------------------------------------------------------------------------

VlBdbTxn::VlBdbTxn(std::shared_ptr<VlBdbDatabase::Shared> shared, VlBdbDatabase* database)
    : m_shared(std::move(shared)), m_pDatabase(database) {}

VlBdbTxn::~VlBdbTxn() {
    try {
        const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
        if (m_pDatabase != nullptr) {
            m_pDatabase->notifyBeforeTxnDestroyed(this);
        }
    } catch (...) {
    }
}

int32_t VlBdbTxn::start() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbTxn::start");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    // A transaction of a closed database has nothing to start in.
    if (m_pDatabase == nullptr) {
        return 3;
    }
    m_pDatabase->startTxn(*this);
    return 0;
}

int32_t VlBdbTxn::commit() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbTxn::commit");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    if (m_pDatabase == nullptr) {
        return 3;
    }
    m_pDatabase->commitTxn(*this);
    return 0;
}

int32_t VlBdbTxn::abort() {
    VlFunctionTracer tracer(bdbLog(), u"VlBdbTxn::abort");
    const WriteSideLock<VlBdbDatabase::Shared> lock(*m_shared);
    if (m_pDatabase == nullptr) {
        return 3;
    }
    m_pDatabase->abortTxn(*this, true);
    return 0;
}
