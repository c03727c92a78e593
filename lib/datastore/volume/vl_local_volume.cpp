// VlLocalVolume: opening, the volume information record, change ids, the shared routines and
// the access decision.
#include "datastore/volume/vl_local_volume.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/relay/vl_volume_bootstrap_channel.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

using vl_local_volume::perfLog;
using vl_local_volume::requester;
using vl_local_volume::volumeLog;

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using UniqueLock = std::unique_lock<std::shared_mutex>;

// Ends an operation that cannot go on with a VlVolumeException. Being noreturn, it lets callers
// use the value they have just checked without an else branch.
[[noreturn]] void fail(const std::u16string& message) {
    VL_THROW(volumeLog(), VlVolumeException(message));
}

}  // namespace

// ---- Transaction -------------------------------------------------------------------------------

VlLocalVolume::Transaction::Transaction(VlLocalVolume& volume, std::unique_ptr<VlTxn> txn)
    : m_volume(volume), m_txn(std::move(txn)) {}

VlLocalVolume::Transaction::~Transaction() = default;

// Reports the transaction's newest mark write only after the store has accepted the commit; 0
// means it carried none. Reporting it earlier would drop the pending state for a mark that may
// never reach the store.
int32_t VlLocalVolume::Transaction::commit() {
    const int32_t result = m_txn->commit();
    if (result == 0 && m_iMarkWrite != 0) {
        m_volume.markCommitted(m_iMarkWrite);
    }
    return result;
}

// Tells the volume nothing about the mark: m_bMarkPending stays set, and the next id handed out
// writes the mark again.
int32_t VlLocalVolume::Transaction::abort() {
    return m_txn->abort();
}

// ---- DbLock ------------------------------------------------------------------------------------

VlLocalVolume::DbLock::DbLock(VlLocalVolume& volume, bool exclusive) : m_bExclusive(exclusive) {
    // A thread-safe database needs no lock of ours. Returning before m_pLock is set tells the
    // destructor that there is nothing to release.
    if (volume.m_bDbThreadSafe.load()) {
        return;
    }
    m_pLock = &volume.m_dbLock;
    if (m_bExclusive) {
        m_pLock->lock();
    } else {
        m_pLock->lock_shared();
    }
}

VlLocalVolume::DbLock::~DbLock() {
    // Goes by m_pLock and not by the volume's flag, which setDatabase may have changed since the
    // constructor read it.
    if (m_pLock == nullptr) {
        return;
    }
    // A shared_mutex must be released in the mode in which it was taken, so the mode is kept for
    // the life of the lock.
    if (m_bExclusive) {
        m_pLock->unlock();
    } else {
        m_pLock->unlock_shared();
    }
}

// The database lock is named before the volume lock, the order reserveDsId also follows; taking
// them the other way round could deadlock. Members are initialised in the order the class declares
// them, not the order written here, so the declarations must agree.
VlLocalVolume::MutationLock::MutationLock(VlLocalVolume& volume)
    : m_db(std::make_unique<DbLock>(volume, true)), m_volume(volume.m_volumeLock) {}

VlLocalVolume::MutationLock::~MutationLock() = default;

// ---- Construction and configuration ------------------------------------------------------------

VlLocalVolume::VlLocalVolume() = default;

VlLocalVolume::~VlLocalVolume() {
    // An exception that leaves a destructor ends the process, so closing goes through the guard.
    runGuarded(volumeLog(), kLogError, [this] { close(); });
}

void VlLocalVolume::setDatabase(std::unique_ptr<VlDatabase> database) {
    const UniqueLock volume(m_volumeLock);
    // Worked out before the move, which leaves `database` null. With no database the flag is
    // false, so DbLock does lock. The flag is atomic because DbLock reads it without m_volumeLock.
    m_bDbThreadSafe.store(database != nullptr && database->isThreadSafe());
    m_database = std::move(database);
}

void VlLocalVolume::setVolumeId(uint32_t id) {
    const UniqueLock volume(m_volumeLock);
    m_iVolumeId = id;
}

void VlLocalVolume::setServer(bool server) {
    m_bServer.store(server);
}

bool VlLocalVolume::isPersistent() {
    const SharedLock volume(m_volumeLock);
    // Whatever is not a VlMemDatabase counts as persistent. So does a volume with no database,
    // since the cast of a null pointer gives null.
    return dynamic_cast<VlMemDatabase*>(m_database.get()) == nullptr;
}

uint32_t VlLocalVolume::getVolumeId() {
    const SharedLock volume(m_volumeLock);
    return m_iVolumeId;
}

size_t VlLocalVolume::getOpenQueryCount() const {
    const SharedLock list(m_queryListLock);
    size_t count = 0;
    for (const auto& entry : m_openQueries) {
        // Abandoned queries may still be in the list but are not counted: three entries, one of
        // them abandoned, give 2.
        count += entry->abandoned ? 0 : 1;
    }
    return count;
}

// ---- Opening -----------------------------------------------------------------------------------

void VlLocalVolume::open() {
    VL_LOG(perfLog(), kLogDebug1, u"open");
    const VlFunctionTracer tracer(volumeLog(), u"open ");
    try {
        // The lock lives inside the try block, so it is released before a handler runs. openFailed
        // takes the same lock, which is not recursive, and would hang if it were still held here.
        const UniqueLock volume(m_volumeLock);
        openLocked();
    } catch (const VlException& e) {
        VL_LOG_AT(volumeLog(), kLogError, u"opening the volume failed: " << e);
        // Must be called from within the handler: on a server openFailed ends by rethrowing the
        // exception being handled.
        openFailed(e.text());
    } catch (const std::exception& e) {
        VL_LOG_AT(volumeLog(), kLogError, u"opening the volume failed: " << e.what());
        openFailed(osUtf8ToWide(e.what()));
    }
    VL_LOG(perfLog(), kLogDebug1, u"~open");
}

void VlLocalVolume::openLocked() {
    if (!m_database) {
        fail(u"no database configured");
    }
    VlPlatformMonitorAgent& monitor = VlPlatformMonitorAgent::instance();
    // The dependency is reported as down until the database has opened, so a failed opening leaves
    // it reported that way.
    monitor.notifyDependency(false);
    if (m_database->open() != 0) {
        fail(u"database open failed");
    }
    monitor.notifyDependency(true);
    // Comes before the steps below because it sets m_info and the volume id and reserves the
    // change ids; nextChangeId refuses to work without m_info.
    const bool isNew = initVolumeInfo();
    if (m_bServer.load()) {
        deriveProgramOwners();
        countStoredUsage();
    }
    // The first records come from the server that handed out the volume id: a client store
    // whose id was configured is tied to no bootstrap server.
    if (isNew && !m_bServer.load() && m_bootstrapChannel) {
        bootstrapClientRecords();
    }
    // The channel exists only if the volume id was asked for during this opening, and nothing
    // after this point in the opening needs it.
    m_bootstrapChannel.reset();
    // Set last, so a volume that fails part way never counts as open. close does nothing for such
    // a volume, which is why openFailed closes the database itself.
    m_bOpen = true;
}

namespace {
// Kept in a function so that the handler is constructed on first use, whatever the order of static
// initialisation. It is one handler for the whole process, shared by the volumes.
VlLocalVolume::OpenFailureHandler& clientOpenFailureHandler() {
    static VlLocalVolume::OpenFailureHandler handler;
    return handler;
}
}  // namespace

// The handler is stored and read without a lock, so set it before a volume is opened on another
// thread.
void VlLocalVolume::setClientOpenFailureHandler(OpenFailureHandler handler) {
    clientOpenFailureHandler() = std::move(handler);
}

void VlLocalVolume::openFailed(const std::u16string& reason) {
    VL_LOG_AT(volumeLog(), kLogError, u"error opening volume");
    if (!m_bServer.load()) {
        if (clientOpenFailureHandler()) {
            // The location is passed as an empty string when no database was set, one of the ways
            // in which opening can fail.
            clientOpenFailureHandler()(m_database ? m_database->location() : std::string(), reason);
        }
        // A client cannot run without its store: nothing it would do afterwards is safe.
        VL_EXIT_FATALLY(volumeLog(), u"error opening volume");
    }
    VlPlatformMonitorAgent::instance().notifyFatalEvent(u"volume", u"volume open failed");
    // Leave nothing half open, so that the store may be opened again.
    runGuarded(volumeLog(), kLogError, [this] {
        const UniqueLock volume(m_volumeLock);
        if (m_database && m_database->isOpen()) {
            m_database->close();
        }
        // Without the information object nextChangeId refuses to hand out ids, and the next
        // opening reads the record afresh.
        m_info.reset();
    });
    // Rethrows the exception that open is handling, so its caller sees the original type. With no
    // exception being handled, this statement would end the process.
    throw;
}

// Reads or makes the information record and reserves the change ids in a single transaction. For a
// new store, the record is first written by reserveChangeIdBlock, so it is never committed without
// its reserved block. Answers whether the store is new.
bool VlLocalVolume::initVolumeInfo() {
    const VlFunctionTracer tracer(volumeLog(), u"initVolumeInfo ");
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        fail(u"start txn failed");
    }
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status =
        readObject(VlDsIdManager::instance().getVolInfoDsId(), txn->get(), object);
    bool isNew = false;
    if (status == kSuccess) {
        // Only kNotFound means a new store. Another failure must not lead to initNewVolumeInfo,
        // which would start the change ids over and replace a record that may well exist.
        setVolumeInfo(std::move(object));
    } else if (status == kNotFound) {
        initNewVolumeInfo();
        isNew = true;
    } else {
        VlLogMsg message;
        message << u"vol info lookup failed with status " << status;
        fail(message.str());
    }
    reserveChangeIdBlock(*txn);
    if (txn->commit() != 0) {
        fail(u"commit txn failed");
    }
    return isNew;
}

void VlLocalVolume::setVolumeInfo(std::unique_ptr<VlDatastoreObject> object) {
    auto* info = dynamic_cast<VlLocalVolumeInfo*>(object.get());
    if (info == nullptr) {
        fail(u"invalid or corrupt vol info");
    }
    // m_info takes over the same object `info` points to. The cast is checked first, so an object
    // of another type is still freed by `object`.
    object.release();
    m_info.reset(info);
    const auto storedId = static_cast<uint32_t>(info->getVid());
    // initNewVolumeInfo gives a new record a nonzero id and so a nonzero mark; a zero in either is
    // refused as corrupt.
    if (info->getChidSaved() == 0 || storedId == 0) {
        fail(u"invalid or corrupt vol info");
    }
    // An id of 0 means none was configured, and the stored one is adopted. With 7 configured, a
    // store that holds 9 is refused.
    if (m_iVolumeId != 0 && m_iVolumeId != storedId) {
        VlLogMsg message;
        message << u"configured volume id " << m_iVolumeId << u" does not match retrieved id "
                << storedId;
        fail(message.str());
    }
    m_iVolumeId = storedId;
    if (info->getSchema() != kStoreSchemaVersion) {
        // Nothing of a store of another layout may be read or written.
        VL_EXIT_FATALLY(volumeLog(), u"Database schema " << info->getSchema()
                                                         << u" not compatible with app schema "
                                                         << kStoreSchemaVersion
                                                         << u" - delete databases and re-start");
    }
}

void VlLocalVolume::initNewVolumeInfo() {
    VL_LOG(volumeLog(), kLogInfo, u"initializing new volume info");
    m_info = std::make_unique<VlLocalVolumeInfo>();
    if (m_iVolumeId == 0) {
        if (m_bServer.load()) {
            fail(u"volume id not set");
        }
        VL_LOG(volumeLog(), kLogInfo, u"bootstrapping client volume ID from server");
        const uint32_t id = requestBootstrapVolumeId();
        if (id == 0) {
            fail(u"Bootstrap failed");
        }
        m_iVolumeId = id;
        VL_LOG(volumeLog(), kLogDebug2, u"bootstrapped volume with ID " << id);
    }
    m_info->setVid(m_iVolumeId);
    // The volume id fills the upper 32 bits, so volumes count in separate ranges: volume 3 starts
    // from 12884901888. It is widened to 64 bits first, because shifting a 32-bit value by 32 is
    // undefined.
    m_info->setChidSaved(static_cast<int64_t>(uint64_t{m_iVolumeId} << 32));
    m_info->setSchema(kStoreSchemaVersion);
    // reserveChangeIdBlock saves the record at the path held in the object, so the path has to be
    // set before it runs.
    m_info->setPath(VlDsIdManager::instance().getVolInfoDsId());
}

uint32_t VlLocalVolume::requestBootstrapVolumeId() {
    // The channel is kept as a member because openLocked goes by it afterwards to decide whether
    // to fetch the first client records.
    m_bootstrapChannel = std::make_unique<VlVolumeBootstrapChannel>();
    return m_bootstrapChannel->requestVolumeId();
}

void VlLocalVolume::reserveChangeIdBlock(Transaction& txn) {
    const UniqueLock chid(m_chidLock);
    const int64_t saved = m_info->getChidSaved();
    // The next multiple of the block above the mark; a multiple itself still moves up.
    const int64_t next = saved - saved % kChangeIdBlock + kChangeIdBlock;
    // If the block were 100 and the stored mark 250, the last id becomes 300, the new mark 400 and
    // the first id handed out 301. Ids left unused by the earlier run are skipped, since the store
    // cannot tell which of them were given out.
    m_info->setLastChangeId(next);
    m_info->setChidSaved(next + kChangeIdBlock);
    if (writeRecord(m_info->getPath(), m_info->getRecord(), txn.get()) != 0) {
        fail(u"could not save info");
    }
    // The write gets a number that both the transaction and the volume remember. It counts as
    // pending until a commit reports that same number to markCommitted.
    txn.m_iMarkWrite = ++m_iMarkWrite;
    m_bMarkPending = true;
}

// ---- Change ids and DsIds ----------------------------------------------------------------------

int64_t VlLocalVolume::nextChangeId(Transaction& txn) {
    const UniqueLock chid(m_chidLock);
    if (!m_info) {
        fail(u"volume not open");
    }
    const int64_t id = m_info->getLastChangeId() + 1;
    m_info->setLastChangeId(id);
    const bool blockEnd = id % kChangeIdBlock == 0;
    if (blockEnd) {
        // If the block were 100 and the mark 400, reaching id 400 raises the mark to 500, before
        // the id is returned. The raise stays in memory even if the transaction is aborted, and so
        // does the used id.
        m_info->setChidSaved(m_info->getChidSaved() + kChangeIdBlock);
    }
    // Invariant: once every transaction that carried a mark write has ended, the stored mark is
    // above every id handed out. A mark write that did not commit is therefore written again
    // with the next id; without that, two aborted block ends in a row would let a restart hand
    // out ids again.
    if (blockEnd || m_bMarkPending) {
        m_bMarkPending = true;
        // A later mark write in the same transaction replaces the earlier number, as the record
        // then holds the newer mark.
        txn.m_iMarkWrite = ++m_iMarkWrite;
        if (m_database->saveRecord(m_info->getPath(), m_info->getRecord(), txn.get()) != 0) {
            fail(u"Could not save info object");
        }
    }
    return id;
}

bool VlLocalVolume::isReservedId(const VlPath& path) const {
    const int64_t bucket = path.getBucketId();
    if (bucket == -1) {
        return false;
    }
    // The trailing underscore keeps volume 7 from matching ids of volume 71: "7_12" is in its
    // range, "71_2" is not.
    const std::u16string reserved =
        VlDsIdManager::instance().getWorkingDsId(static_cast<int32_t>(bucket)).getText() + u"/" +
        osUtf8ToWide(std::to_string(m_iVolumeId)) + u"_";
    const std::u16string& text = path.getText();
    // The text must be longer than the prefix, because all_of answers true for an empty range and
    // a bare "7_" would pass. With the digit check, "7_12" is accepted and "7_12a" is not.
    return text.size() > reserved.size() && text.compare(0, reserved.size(), reserved) == 0 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(reserved.size()), text.end(),
                       [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

VlPath VlLocalVolume::freshUniqueDsId(int32_t bucket, Transaction& txn) {
    for (int i = 0; i < kMaxHeldIds; ++i) {
        // Each try uses up a change id, including those passed over, and may write the mark in
        // this transaction. The caller must therefore commit even though no record is saved here.
        const VlPath path = VlDsIdManager::instance().getUniqueDsId(
            bucket, m_iVolumeId, static_cast<uint64_t>(nextChangeId(txn)));
        std::unique_ptr<VlRecord> held;
        const int32_t read = readRecord(path, txn.get(), held);
        if (read == kNotFound) {
            if (i > 0) {
                VL_LOG(volumeLog(), kLogInfo,
                       u"passed over " << i << u" ids records hold in bucket " << bucket
                                       << u"; the next is " << path.getText());
            }
            return path;
        }
        // A failed read does not tell whether the id is free, so the search ends with an empty
        // path instead of trying the next one.
        if (read != kSuccess) {
            return VlPath();
        }
        VL_LOG(volumeLog(), kLogDebug2,
               u"a record already lies at " << path.getText() << u"; taking the next id");
    }
    VL_LOG_AT(volumeLog(), kLogError,
              u"no free id in bucket " << bucket << u" after " << kMaxHeldIds << u" held ones");
    return VlPath();
}

void VlLocalVolume::markCommitted(uint64_t write) {
    const UniqueLock chid(m_chidLock);
    // Suppose one transaction carries mark write 4 and another write 5. A commit of 4 leaves the
    // mark pending, because the newer mark may still be aborted; only the commit of 5 clears it.
    if (write == m_iMarkWrite) {
        m_bMarkPending = false;
    }
}

int32_t VlLocalVolume::reserveDsId(const VlAuthToken& token, uint32_t bucket, VlPath& dsid) {
    const DbLock db(*this, true);
    VL_LOG(volumeLog(), kLogDebug2, requester(token) << u"reserveDsId bucket =" << bucket);
    // A shared lock is enough although the id counter changes, since m_chidLock guards the
    // counter.
    const SharedLock volume(m_volumeLock);
    if ((token.getRoles() & kSuperuserRole) == 0) {
        fail(u"reserveDsId: permission denied");
    }
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        fail(u"start txn failed");
    }
    // An id a record already holds (one another user planted where this store writes next,
    // and that a sync brought here) is passed over: a new record saved there would be merged
    // into it.
    const VlPath fresh = freshUniqueDsId(static_cast<int32_t>(bucket), *txn);
    if (fresh.empty()) {
        return kFailure;
    }
    // The id is handed over only after the commit, which stores any mark written for it. On
    // kFailure or an exception `dsid` keeps its earlier value.
    if (txn->commit() != 0) {
        fail(u"commit txn failed");
    }
    dsid = fresh;
    return kSuccess;
}

void VlLocalVolume::close() {
    const VlFunctionTracer tracer(volumeLog(), u"close ");
    const UniqueLock volume(m_volumeLock);
    if (!m_bOpen) {
        return;
    }
    m_database->close();
    VlVolume::close();
}

// ---- Shared routines ---------------------------------------------------------------------------

std::unique_ptr<VlLocalVolume::Transaction> VlLocalVolume::beginTransaction() {
    std::unique_ptr<VlTxn> txn = m_database->createTxn();
    if (!txn) {
        VL_LOG_AT(volumeLog(), kLogError, u"createTxn failed");
        return nullptr;
    }
    if (txn->start() != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"start txn failed");
        return nullptr;
    }
    return std::unique_ptr<Transaction>(new Transaction(*this, std::move(txn)));
}

void VlLocalVolume::checkPath(const VlPath& path) const {
    if (path.empty() || !path.isAbsolute()) {
        // The path goes only to the log; the exception text does not include it.
        VL_LOG_AT(volumeLog(), kLogError, u"Bad path " << path.getText());
        fail(u"invalid path");
    }
}

int32_t VlLocalVolume::readRecord(const VlPath& path, VlTxn* txn,
                                  std::unique_ptr<VlRecord>& record) {
    // Read into a record of its own, so the caller's `record` is replaced only on success and
    // never holds a half-read one.
    auto read = std::make_unique<VlRecord>();
    int32_t status = kFailure;
    try {
        status = m_database->getRecord(path, *read, txn);
    } catch (const VlBdbException& e) {
        // A lock conflict of an attempt that is run again is no failure.
        VL_LOG_AT(volumeLog(), vl_bdb_retry::willRetry(e) ? kLogDebug1 : kLogError,
                  u"getRecord at " << path.getText() << u" failed: " << e);
        return kFailure;
    } catch (const VlException& e) {
        VL_LOG_AT(volumeLog(), kLogError, u"getRecord at " << path.getText() << u" failed: " << e);
        return kFailure;
    }
    if (status == kSuccess) {
        record = std::move(read);
        return kSuccess;
    }
    if (status == kNotFound) {
        return kNotFound;
    }
    VL_LOG_AT(volumeLog(), kLogError,
              u"getRecord at " << path.getText() << u" failed with DB status " << status);
    return kFailure;
}

int32_t VlLocalVolume::readObject(const VlPath& path, VlTxn* txn,
                                  std::unique_ptr<VlDatastoreObject>& object) {
    std::unique_ptr<VlRecord> record;
    const int32_t status = readRecord(path, txn, record);
    // kNotFound is passed on unchanged; initVolumeInfo relies on it to tell a new store from a
    // failing one.
    if (status != kSuccess) {
        return status;
    }
    try {
        object = VlDatastoreObject::createFromRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"object at " << path.getText() << u" does not load: " << e);
        return kFailure;
    }
    // A null object counts as a failure, so kSuccess promises the caller an object it can use.
    return object ? kSuccess : kFailure;
}

int32_t VlLocalVolume::writeRecord(const VlPath& path, VlRecord& record, VlTxn* txn) {
    VL_LOG(volumeLog(), kLogDebug3, u"Saving object to db at " << path.getText());
    // Unlike readRecord, this catches nothing: exceptions of the database reach the caller, while
    // a nonzero status is logged and returned as it is, so callers must check it.
    const int32_t status = m_database->saveRecord(path, record, txn);
    if (status != 0) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"Db Error " << status << u" saving record at path " << path.getText());
    }
    return status;
}
