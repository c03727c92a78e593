#include "datastore/sync/vl_vol_syncer.h"

#include <algorithm>
#include <exception>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_path_syncer.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_type.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_retry_ticker.h"
#include "framework/task/vl_task_group.h"
#include "framework/value/vl_value.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"datastore.sync");

// What names a record to the person when the service refuses it (its type, display name, a
// share request's recipient, a photo's imported file and the collections it joins): the rest of
// a record sent is not held until its answer.
std::shared_ptr<const VlRecord> namingPart(const VlRecord& record) {
    auto part = std::make_shared<VlRecord>();
    part->setObjectType(record.getObjectType(), true);
    for (const char* name : {"dn", "recip_name"}) {
        VlValue value;
        std::u16string text;
        if (record.getField(name).getValue(value) && value.getString(text)) {
            part->getOrCreateField(name).setString(text);
        }
    }
    VlPath imported;
    if (record.getField("import_path").getPath(imported)) {
        part->getOrCreateField("import_path").setPath(imported);
    }
    const VlRecordField joined = record.getField("vm");
    VlRecord memberships(VlRecord::kUnbound);
    if (joined.isValid() && joined.openSubrecord(memberships)) {
        part->getOrCreateField("vm").setSubrecord(memberships, joined.getFlags());
    }
    return part;
}

// The live query of both directions: live records, removals, no echoes of sync-neutral saves.
constexpr uint32_t kBaseMask = 0x23;
// ... plus deleted records in the initial run.
constexpr uint32_t kResumeMask = 0x27;
// A path other than the user's own: revocations and ACL updates too.
constexpr uint32_t kSharedPathBits = 0x48;
constexpr uint32_t kRevokedFromChidBit = 0x10;
constexpr uint32_t kNoNotify = 0x02;
constexpr uint32_t kPurge = 0x40;
constexpr uint32_t kSkipUploadFlags = VlDatastoreObject::kSkipUploadFlags;

// Statuses after which the change did not arrive and must be fetched again: failures (3), a
// lost connection (4) and any raw error a store passes through. Not found (1) counts as done,
// and so does access denied (2), which no retry cures.
bool isRetryableFailure(uint32_t status) {
    return status > 2;
}

void reportPass(const std::shared_ptr<VlSyncerHandle>& handle, bool report) {
    if (report) {
        handle->getOwner()->notifyInitialSyncComplete(*handle);
    }
}

}  // namespace

// ---- VlSyncQueryListener -------------------------------------------------------------------

VlSyncQueryListener::VlSyncQueryListener(VlDatastoreSession& session,
                                         std::shared_ptr<VlSyncerHandle> handle,
                                         std::u16string name, uint64_t generation)
    : VlQueryListener(session),
      m_handle(std::move(handle)),
      m_strName(std::move(name)),
      m_iGeneration(generation) {}

template <class Call>
bool VlSyncQueryListener::enter(Call call) {
    bool entered = false;
    m_handle->with([&](VlVolSyncer& s) {
        if (!s.isCurrentQuery(m_iGeneration)) {
            VL_LOG(s_log, kLogDebug3,
                   u"sync " << m_strName << u" dropping a retired query's delivery");
            return;
        }
        call(s);
        entered = true;
    });
    return entered;
}

VlSyncQueryListener::~VlSyncQueryListener() {
    stop();
}

void VlSyncQueryListener::handleUpdate(std::unique_ptr<VlRecord> record,
                                       std::unique_ptr<VlRecordChanges>, uint8_t) {
    VL_LOG(s_log, kLogDebug3,
           u"sync " << m_strName << u" handleUpdate "
                    << VlDatastoreObject::getPath(*record).getText());
    enter([&](VlVolSyncer& s) { s.handleSyncRecord(std::move(record), true); });
}

void VlSyncQueryListener::handleRemove(std::unique_ptr<VlRecord> record, uint8_t) {
    enter([&](VlVolSyncer& s) { s.handleSyncRecord(std::move(record), false); });
}

void VlSyncQueryListener::handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t) {
    enter([&](VlVolSyncer& s) { s.purgeRecord(path, chid); });
}

void VlSyncQueryListener::handleAclUpdate() {
    enter([](VlVolSyncer& s) { s.handleAclUpdate(); });
}

void VlSyncQueryListener::updatesComplete() {
    VL_LOG(s_log, kLogDebug2, u"sync " << m_strName << u" updatesComplete");
    bool report = false;
    bool lost = false;
    enter([&](VlVolSyncer& s) {
        report = s.handleUpdatesComplete();
        lost = s.hasLostHistory();
    });
    // Outside the syncer's lock, as a pass's report.
    if (lost) {
        m_handle->getOwner()->notifyServerStoreReplaced(*m_handle);
    }
    reportPass(m_handle, report);
}

// ---- VlSyncResultListener ------------------------------------------------------------------

VlSyncResultListener::VlSyncResultListener(VlTaskGroup& group,
                                           std::shared_ptr<VlSyncerHandle> handle, VlPath path,
                                           int64_t changeId, Purpose purpose,
                                           std::shared_ptr<const VlRecord> sent)
    : VlDatastoreResponseListener(group),
      m_handle(std::move(handle)),
      m_path(std::move(path)),
      m_iChangeId(changeId),
      m_purpose(purpose),
      m_sent(std::move(sent)) {}

VlSyncResultListener::~VlSyncResultListener() {
    stop();
}

void VlSyncResultListener::handleGetObjectResponse(std::unique_ptr<VlRecord> record,
                                                   uint32_t status) {
    report(status, std::move(record));
}

void VlSyncResultListener::handleSaveObjectResponse(std::unique_ptr<VlRecord>, uint32_t status) {
    report(status, nullptr);
}

void VlSyncResultListener::handleRemoveObjectResponse(std::unique_ptr<VlRecord>, uint32_t status) {
    report(status, nullptr);
}

void VlSyncResultListener::handleError(int32_t statusCode) {
    report(static_cast<uint32_t>(statusCode), nullptr);
}

void VlSyncResultListener::report(uint32_t status, std::unique_ptr<VlRecord> record) {
    if (m_bDone.load()) {
        return;  // one answer per request
    }
    if (m_purpose == Purpose::kTakeBack) {
        std::vector<VlSyncRefusal> refusals;
        VlSyncRefusalListener* listener = nullptr;
        m_handle->with([&](VlVolSyncer& s) {
            refusals = s.handleTakenBack(m_path, std::move(record), status);
            listener = s.getRefusalListener();
        });
        // Outside the syncer's lock: the listener takes the sync manager's.
        if (listener != nullptr && !refusals.empty()) {
            listener->syncRefused(std::move(refusals));
        }
        m_bDone.store(true);
        return;
    }
    bool reportNow = false;
    VlSyncRefusalListener* overBound = nullptr;
    m_handle->with([&](VlVolSyncer& s) {
        reportNow = s.handleSyncResult(m_path, status, m_iChangeId);
        if (status == VlVolSyncer::kRefused) {
            s.takeBack(m_path, m_purpose == Purpose::kRemove, m_sent);
        } else if (VlVolSyncer::isOverBound(status) && s.isUploader()) {
            overBound = s.getRefusalListener();
        }
    });
    // Outside the syncer's lock: the listener takes the sync manager's.
    if (overBound != nullptr) {
        VlSyncRefusal refusal;
        refusal.kind = status == VlVolSyncer::kOverQuota ? VlSyncRefusal::Kind::kOverQuota
                                                         : VlSyncRefusal::Kind::kOverBound;
        refusal.path = m_path;
        refusal.record = m_sent;
        overBound->syncRefusedOne(std::move(refusal));
    }
    reportPass(m_handle, reportNow);
    // Answered: the record sent is not kept while the listener waits to be deleted.
    m_sent.reset();
    m_bDone.store(true);
}

// ---- VlVolSyncerQueryRestartTask -----------------------------------------------------------

VlVolSyncerQueryRestartTask::VlVolSyncerQueryRestartTask(std::shared_ptr<VlSyncerHandle> handle,
                                                         bool closeOnly)
    : VlTask(nullptr, 1), m_handle(std::move(handle)), m_bCloseOnly(closeOnly) {}

void VlVolSyncerQueryRestartTask::execute() {
    if (m_bCloseOnly) {
        m_handle->with([](VlVolSyncer& s) { s.closeHeldQuery(); });
    } else {
        m_handle->with([](VlVolSyncer& s) { s.restartQuery(); });
    }
}

// ---- VlVolSyncer ---------------------------------------------------------------------------

VlVolSyncer::VlVolSyncer(VlPathSyncer* owner, std::u16string name, const VlPath& path,
                         std::unique_ptr<VlRecord> chidRecord, VlDatastoreSession& source,
                         VlDatastoreSession& destination, uint32_t flags)
    : m_pOwner(owner),
      m_strName(std::move(name)),
      m_path(path),
      m_chidRecord(std::move(chidRecord)),
      m_source(source),
      m_destination(destination),
      m_iFlags(flags),
      m_handle(std::make_shared<VlSyncerHandle>(
          this, owner, (flags & kUploadFlags) != 0 && (flags & kDownloadFlags) == 0)),
      m_restartGroup(std::make_unique<VlTaskGroup>(true, true, source.getCallbackTaskManager())),
      m_resultGroup(
          std::make_unique<VlTaskGroup>(true, true, destination.getCallbackTaskManager())) {
    m_restartGroup->start();
    m_resultGroup->start();
    m_lastRecordWrite = std::chrono::steady_clock::now();
    if (m_chidRecord) {
        VlRecordExchangeT::read(*m_chidRecord, "chid_rec", m_iRecorded);
    }
}

VlVolSyncer::~VlVolSyncer() {
    stop();
    m_retry.reset();
    // Each listener waits for its own queued answer; through the invalid handle it does nothing.
    m_listener.reset();
    m_query.reset();
    m_results.clear();
    m_restartGroup.reset();
    m_resultGroup.reset();
}

uint32_t VlVolSyncer::getNotifyMask() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_iNotifyMask;
}

int64_t VlVolSyncer::getChidMin() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_iChidMin;
}

void VlVolSyncer::openSyncQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_bRunning = true;
    if (m_query) {
        m_query->close();
    }
    m_query = std::make_unique<VlQuery>(&m_source);
    m_listener =
        std::make_unique<VlSyncQueryListener>(m_source, m_handle, m_strName, m_iQueryGeneration);
    m_query->setName(m_strName);
    m_query->setPath(m_path);

    uint32_t mask = kBaseMask;
    VlPath workingPath;
    VlLoginManager::instance().getWorkingPath(workingPath);  // none: the empty path
    const bool sameAsWorking = workingPath.getText() == m_path.getText();
    int64_t chidMin = 0;
    m_bChecksHistory = false;
    m_bHistorySeen = false;
    if (!isUploader()) {
        int64_t recorded = 0;
        if (m_chidRecord && VlRecordExchangeT::read(*m_chidRecord, "chid_rec", recorded) !=
                                VlRecordExchangeT::kRead) {
            recorded = 0;
        }
        if (m_iOutstanding == 0) {
            // Everything up to the change recorded is here, and this query delivers what lies
            // past it again: progress counts from there, and no failure holds it back. An
            // answer still outstanding (an access update's reopening) belongs to the old
            // query, whose failures keep holding the record back until the retry beat reopens
            // the query once it is answered.
            m_iHighestHandedOn = recorded;
            m_iHighestCompleted = recorded;
            m_iLowestFailed = 0;
            // A fetch again from where the last one began brings what that one stored first.
            m_iStoredBefore = recorded == m_iFetchBase ? m_iStored : 0;
            m_iFetchBase = recorded;
            m_iBrought = 0;
            m_iStored = 0;
        }
        m_bFetchHeld = false;
        m_bHeldInPass = false;
        if (recorded != 0) {
            // The user's own path is asked from the recorded change itself: whatever the store
            // that made it holds of the path now lies there or later (a record changed or
            // removed since comes with a later change id), so a pass that brings nothing from
            // there tells that the server's store is not the one this path was synced with.
            m_bChecksHistory = sameAsWorking;
            chidMin = sameAsWorking ? recorded : recorded + 1;
        }
        m_query->setChidMin(chidMin, !sameAsWorking);
    }
    if (isUploader() || chidMin != 0) {
        mask = kResumeMask;
    }
    if (!isUploader()) {
        if (!sameAsWorking) {
            mask |= kSharedPathBits;
            if (chidMin != 0) {
                mask |= kRevokedFromChidBit;
            }
        }
    } else {
        // Only records the server has not confirmed: a record without "fs" counts as unsent.
        m_query->setTests(VlObjectType(u"VlDatastoreObject"),
                          std::make_unique<VlEqualOp>("fs", VlValue(false), true), -1, 0);
    }
    m_iNotifyMask = mask;
    m_iChidMin = chidMin;
    VL_LOG(s_log, kLogDebug2,
           m_strName << u" - opening sync query for path " << m_path.getText() << u" with chidMin "
                     << chidMin);
    m_query->open(m_listener.get(), mask, false);
}

void VlVolSyncer::stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bRunning) {
            m_handle->invalidate();
            return;
        }
        m_bRunning = false;
        VL_LOG(s_log, kLogDebug2, m_strName << u" - stopping volume syncer");
    }
    m_handle->invalidate();
    std::unique_ptr<VlRetryTicker> retry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        retry = std::move(m_retry);
    }
    // Outside the lock: a retry under way takes it (and, seeing the syncer stopped, does
    // nothing).
    retry.reset();
    if (m_query) {
        m_query->close();
    }
    if (m_listener) {
        m_listener->stop();
    }
    m_restartGroup->cancelAll();
    // No result enters any more: what is completed is final for this run.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bUpdatesComplete || m_bFetchHeld) {
        recordChangeId();
    }
}

void VlVolSyncer::restartQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning) {
        return;
    }
    openSyncQuery();  // closes the current query first
}

void VlVolSyncer::closeHeldQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning || !m_bFetchHeld || !m_query) {
        return;
    }
    VL_LOG(s_log, kLogInfo, m_strName << u" - closing the fetch held at a refused download");
    m_query->close();
}

bool VlVolSyncer::isNonSynced(const VlPath& path, uint32_t recordFlags) const {
    if (recordFlags == VlDatastoreObject::kLocalOnlyFlags) {
        return true;
    }
    if (path.getBucketId() == VlDsIdManager::instance().getRootBucket()) {
        return true;
    }
    return isUploader() && recordFlags == kSkipUploadFlags;
}

bool VlVolSyncer::inSyncPath(const VlPath& path) const {
    return path.isAbsolute() && path.getBucketId() > 0 && m_path.contains(path);
}

void VlVolSyncer::raiseHandedOn(int64_t chid) {
    m_iHighestHandedOn = std::max(m_iHighestHandedOn, chid);
}

void VlVolSyncer::handleSyncRecord(std::unique_ptr<VlRecord> record, bool isUpdate) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    reapResultListeners();
    VlPath path;
    try {
        path = VlDatastoreObject::getPath(*record);
    } catch (const std::exception&) {
        VL_LOG(s_log, kLogError, m_strName << u" - dropping a record without path");
        return;
    }
    bool found = false;
    const int64_t chid = VlDatastoreObject::getChangeId(*record, &found);
    const uint32_t flags = VlDatastoreObject::getFlags(*record);
    if (m_bChecksHistory && chid >= m_iChidMin) {
        m_bHistorySeen = true;
        if (chid == m_iChidMin) {
            return;  // the change recorded: applied by the run that recorded it
        }
    }
    const char16_t* verb = isUpdate ? u" updating" : u" removing";
    const std::u16string& type = record->getObjectType().getText();
    if (isNonSynced(path, flags)) {
        VL_LOG(s_log, kLogDebug3,
               m_strName << u" not " << verb << u" non-synced record with type " << type
                         << u" at path " << path.getText() << u" with chid " << chid);
        return;
    }
    if (!isUploader() && !inSyncPath(path)) {
        // A server's record outside this path (another bucket, or a local-only record of the
        // root) must never land in the local store. It counts as done.
        VL_LOG(s_log, kLogError,
               m_strName << u" - dropping record outside the sync path at " << path.getText()
                         << u" with chid " << chid);
        raiseHandedOn(chid);
        m_iHighestCompleted = std::max(m_iHighestCompleted, chid);
        return;
    }
    VL_LOG(s_log, kLogDebug2,
           m_strName << verb << u" rec with type " << type << u" at path " << path.getText()
                     << u" with chid " << chid);
    raiseHandedOn(chid);
    ++m_iBrought;
    m_outstandingChids.insert(chid);
    // The uploader keeps what names the record until the answer: a refusal tells it to the
    // person.
    m_results.push_back(std::make_unique<VlSyncResultListener>(
        *m_resultGroup, m_handle, path, chid,
        isUpdate ? VlSyncResultListener::Purpose::kSave : VlSyncResultListener::Purpose::kRemove,
        isUploader() ? namingPart(*record) : nullptr));
    VlSyncResultListener* listener = m_results.back().get();
    ++m_iOutstanding;
    if (isUpdate) {
        m_destination.saveRecordAsync(*record, listener, m_iFlags);
    } else {
        m_destination.removeRecordAsync(path, listener, m_iFlags);
    }
}

void VlVolSyncer::purgeRecord(const VlPath& path, int64_t chid) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bChecksHistory && chid >= m_iChidMin) {
        m_bHistorySeen = true;
    }
    if (!isUploader() && !inSyncPath(path)) {
        VL_LOG(s_log, kLogError,
               m_strName << u" - ignoring access revocation outside the sync path at "
                         << path.getText() << u" with chid " << chid);
        return;
    }
    VL_LOG(
        s_log, kLogDebug2,
        m_strName << u" purging rec at path " << path.getText() << u" with chid revoked " << chid);
    raiseHandedOn(chid);
    ++m_iBrought;
    m_outstandingChids.insert(chid);
    m_results.push_back(
        std::make_unique<VlSyncResultListener>(*m_resultGroup, m_handle, path, chid));
    ++m_iOutstanding;
    m_destination.removeRecordAsync(path, m_results.back().get(), m_iFlags | kPurge);
}

bool VlVolSyncer::handleSyncResult(const VlPath& path, uint32_t status, int64_t chid) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (status == 0) {
        VL_LOG(s_log, kLogDebug3, m_strName << u" - synced object " << path.getText());
    } else if (status == kRefused && isUploader()) {
        // An answer, not a failure: takeBack follows.
        VL_LOG(s_log, kLogInfo, m_strName << u" - the server refused " << path.getText());
    } else if (isOverBound(status) && isUploader()) {
        // Told, not undone: the change stays here and goes again in a later run, when room may
        // have been made.
        VL_LOG(s_log, kLogInfo,
               m_strName << (status == kOverQuota
                                 ? u" - the quota of the files' owner is full: "
                                 : u" - the server keeps no more of the user's records: ")
                         << path.getText() << u" stays unsent");
        if (chid > 0 && (m_iLowestFailed == 0 || chid < m_iLowestFailed)) {
            m_iLowestFailed = chid;
        }
    } else if (status != 1) {
        VL_LOG(s_log, kLogError, m_strName << u" - sync failed with status " << status);
        if (isRetryableFailure(status) && chid > 0) {
            if (m_iLowestFailed == 0 || chid < m_iLowestFailed) {
                m_iLowestFailed = chid;
            }
            if (!isUploader()) {
                armRetry();
                holdFetch();
            }
        }
    }
    if (!isRetryableFailure(status)) {
        ++m_iStored;
    }
    m_iHighestCompleted = std::max(m_iHighestCompleted, chid);
    m_iOutstanding = std::max<int64_t>(m_iOutstanding - 1, 0);
    const auto answered = m_outstandingChids.find(chid);
    if (answered != m_outstandingChids.end()) {
        m_outstandingChids.erase(answered);
    }
    if (m_bFetchHeld && !m_bUpdatesComplete) {
        // The held fetch's pass ends with the last answer to what it handed on, as a pass
        // with failures ends.
        if (m_iOutstanding > 0) {
            return false;
        }
        m_bChecksHistory = false;
        recordChangeId();
        return claimReport();
    }
    if (!m_bUpdatesComplete) {
        return false;
    }
    recordChangeIdCoalesced();
    return claimReport();
}

void VlVolSyncer::setRefusalListener(VlSyncRefusalListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_pRefusals = listener;
}

VlSyncRefusalListener* VlVolSyncer::getRefusalListener() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pRefusals;
}

void VlVolSyncer::takeBack(const VlPath& path, bool removal, std::shared_ptr<const VlRecord> sent) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!isUploader() || !m_bRunning) {
        return;
    }
    VlSyncRefusal refusal;
    refusal.kind = removal ? VlSyncRefusal::Kind::kRemove : VlSyncRefusal::Kind::kSave;
    refusal.path = path;
    refusal.record = std::move(sent);
    if (!m_takingBack.emplace(path.getText(), std::move(refusal)).second) {
        return;  // a second refused change of the record joins the first
    }
    VL_LOG(s_log, kLogInfo,
           m_strName << u" - reading the server's version of refused " << path.getText());
    m_results.push_back(std::make_unique<VlSyncResultListener>(
        *m_resultGroup, m_handle, path, 0, VlSyncResultListener::Purpose::kTakeBack));
    m_destination.getRecordAsync(path, m_results.back().get());
}

std::vector<VlSyncRefusal> VlVolSyncer::handleTakenBack(const VlPath& path,
                                                        std::unique_ptr<VlRecord> server,
                                                        uint32_t status) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto found = m_takingBack.find(path.getText());
    if (found == m_takingBack.end()) {
        return {};
    }
    VlSyncRefusal refusal = std::move(found->second);
    m_takingBack.erase(found);
    refusal.takenBack = takeServerVersion(path, server.get(), status);
    m_refused.push_back(std::move(refusal));
    if (!m_takingBack.empty()) {
        return {};  // the rest of the burst joins this batch
    }
    std::vector<VlSyncRefusal> batch;
    batch.swap(m_refused);
    return batch;
}

bool VlVolSyncer::takeServerVersion(const VlPath& path, const VlRecord* server, uint32_t status) {
    VlVolume* volume = m_source.getVolume(path);
    int32_t result = 0;
    if (volume == nullptr) {
        result = VlLocalVolume::kFailure;
    } else if (status == 0 && server != nullptr) {
        VL_LOG(s_log, kLogInfo,
               m_strName << u" - taking back the server's version of " << path.getText());
        VlRecord copy(*server);
        result = volume->saveRecord(m_source.getAuthToken(), copy,
                                    kDownloadFlags | VlLocalVolume::kFlagReplace);
    } else if (status == 1 || status == kRefused) {
        VL_LOG(s_log, kLogInfo,
               m_strName << u" - dropping " << path.getText()
                         << u", which the server does not hold for the user");
        result = volume->removeRecord(m_source.getAuthToken(), path, kDownloadFlags | kPurge);
        if (result == 1) {
            result = 0;  // gone already
        }
    } else {
        VL_LOG(s_log, kLogError,
               m_strName << u" - the server's version of " << path.getText()
                         << u" could not be read (status " << status
                         << u"); the change stays unsent");
        return false;
    }
    if (result != 0) {
        VL_LOG(s_log, kLogError,
               m_strName << u" - could not take back " << path.getText() << u": status " << result);
    }
    return result == 0;
}

void VlVolSyncer::recordChangeIdCoalesced() {
    // One store transaction per downloaded record was a third of a record's cost on the
    // receiving side; a burst now writes once when it ends (or every kRecordInterval).
    if (m_iOutstanding == 0 ||
        std::chrono::steady_clock::now() - m_lastRecordWrite >= kRecordInterval) {
        recordChangeId();
    }
}

bool VlVolSyncer::handleUpdatesComplete() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bChecksHistory && !m_bUpdatesComplete && !m_bHistorySeen) {
        // Not even the change recorded came back: the path starts over (startOver), and this
        // pass is not reported.
        VL_LOG(s_log, kLogNotice,
               m_strName << u" - the server holds nothing of " << m_path.getText()
                         << u" from change " << m_iChidMin
                         << u" on, which this computer synced: its store is not the one synced "
                            u"with");
        m_bHistoryLost = true;
        m_bUpdatesComplete = true;
        return false;
    }
    m_bChecksHistory = false;
    bool report = false;
    if (m_iHighestCompleted == m_iHighestHandedOn) {
        recordChangeId();
        report = claimReport();
    }
    m_bUpdatesComplete = true;
    return report;
}

bool VlVolSyncer::claimReport() {
    if (m_bReported) {
        return false;
    }
    m_bReported = true;
    return true;
}

void VlVolSyncer::recordChangeId() {
    if (isUploader() || !m_chidRecord || m_iHighestCompleted == 0) {
        return;
    }
    int64_t chid = safelyCompleted();
    if (chid <= m_iRecorded) {
        return;  // never moves back, and an unchanged value needs no write
    }
    m_lastRecordWrite = std::chrono::steady_clock::now();
    VlRecordExchangeT::write(*m_chidRecord, "chid_rec", chid);
    VL_LOG(s_log, kLogDebug3, m_strName << u" - recording change id " << chid);
    const int32_t status = m_destination.saveRecord(*m_chidRecord, kNoNotify);
    if (status == 0) {
        m_iRecorded = chid;
    } else {
        VL_LOG(s_log, kLogError,
               m_strName << u" - could not record change id " << chid << u": status " << status);
    }
}

int64_t VlVolSyncer::safelyCompleted() const {
    int64_t chid = m_iHighestCompleted;
    if (m_iLowestFailed != 0) {
        // A change whose local save failed is fetched again by the next run.
        chid = std::min(chid, m_iLowestFailed - 1);
    }
    if (!m_outstandingChids.empty()) {
        // A first pass comes in the order of paths: a save still unanswered may have a lower
        // change than one answered already, and may yet fail.
        chid = std::min(chid, *m_outstandingChids.begin() - 1);
    }
    if (m_bHeldInPass) {
        // What the pass did not deliver may lie below any change it did.
        chid = std::min(chid, m_iFetchBase);
    }
    return chid;
}

bool VlVolSyncer::hasLostHistory() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bHistoryLost;
}

bool VlVolSyncer::startOver() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning || !m_chidRecord) {
        return false;
    }
    VlRecordExchangeT::write(*m_chidRecord, "chid_rec", int64_t{0});
    const int32_t status = m_destination.saveRecord(*m_chidRecord, kNoNotify);
    if (status != 0) {
        // The next run finds the server's store as this one did, and starts over then.
        VL_LOG(s_log, kLogError,
               m_strName << u" - could not forget the change id recorded: status " << status);
        return false;
    }
    VL_LOG(s_log, kLogInfo, m_strName << u" - starting over from the server's first change");
    m_iRecorded = 0;
    m_iHighestHandedOn = 0;
    m_iHighestCompleted = 0;
    m_iLowestFailed = 0;
    m_bHistoryLost = false;
    // As after an access update: the old query's deliveries are kept out, and a task opens the
    // new one (this runs inside the old query's delivery).
    queueRestart();
    return true;
}

void VlVolSyncer::holdFetch() {
    if (!m_bRunning || m_bFetchHeld) {
        return;
    }
    VL_LOG(s_log, kLogInfo,
           m_strName << u" - the local store refused change " << m_iLowestFailed
                     << u"; nothing more is fetched until it is fetched again");
    m_bFetchHeld = true;
    // A first pass comes in the order of the records' paths, not of their changes: cut short,
    // it leaves changes of any number undelivered.
    m_bHeldInPass = !m_bUpdatesComplete;
    ++m_iQueryGeneration;
    m_bUpdatesComplete = false;
    m_restartGroup->addTask(new VlVolSyncerQueryRestartTask(m_handle, /*closeOnly=*/true));
    if (m_listener) {
        m_listener->getTaskGroup()->cancelPending();
    }
}

void VlVolSyncer::queueRestart() {
    ++m_iQueryGeneration;
    // The restarted query has delivered nothing yet: until its own end arrives, the syncer is
    // not up to date, and completed results must not record progress as if it were.
    m_bUpdatesComplete = false;
    m_restartGroup->addTask(new VlVolSyncerQueryRestartTask(m_handle));
    if (m_listener) {
        m_listener->getTaskGroup()->cancelPending();
    }
}

std::atomic<int64_t> VlVolSyncer::s_retryBeatMs{kRetryBeat.count()};

void VlVolSyncer::setRetryBeatForTesting(std::chrono::milliseconds beat) {
    s_retryBeatMs = beat.count();
}

std::chrono::milliseconds VlVolSyncer::retryBeat() {
    return std::chrono::milliseconds(s_retryBeatMs.load());
}

void VlVolSyncer::armRetry() {
    if (!m_bRunning) {
        return;
    }
    if (!m_retry) {
        m_retry = std::make_unique<VlRetryTicker>(retryBeat(), [this] { return retryFailed(); });
    }
    m_retry->arm();
}

bool VlVolSyncer::retryFailed() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning || m_iLowestFailed == 0) {
        m_retryDue = {};
        m_retryPause = std::chrono::milliseconds(0);
        m_iRetriedFrom = 0;
        m_bStoreRefuses = false;
        return false;
    }
    if ((!m_bUpdatesComplete && !m_bFetchHeld) || m_iOutstanding > 0) {
        // The fetch under way first: reopened before it ends, a long pass would never end, and
        // an answer outstanding could still fail.
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_retryDue == std::chrono::steady_clock::time_point{}) {
        // Each fetch costs what it brings: one that got no further than where it asked from,
        // or whose records the store mostly refused (a disk that gets a little room back now
        // and then), makes the next wait twice as long as the last, beyond the beat that found
        // it answered; one that got further and stored most of what it brought goes again as
        // soon as the store takes a write.
        // A fetch held in its pass asks again from where it began, and brings again first what
        // the last one stored: only what it stored beyond that counts.
        const int64_t before = m_bHeldInPass ? std::min(m_iStoredBefore, m_iStored) : 0;
        const int64_t fresh = m_iStored - before;
        const bool further =
            m_bHeldInPass ? fresh > 0 : m_iRetriedFrom == 0 || m_iLowestFailed > m_iRetriedFrom;
        const bool progressed = further && fresh * 2 > m_iBrought - before;
        const auto most = retryBeat() * (kRetryPauseMost / kRetryBeat);
        if (progressed) {
            m_retryPause = std::chrono::milliseconds(0);
        } else {
            m_retryPause =
                m_retryPause.count() == 0 ? retryBeat() : std::min(m_retryPause * 2, most);
        }
        VL_LOG(s_log, kLogDebug1,
               m_strName << u" - the fetch stored " << m_iStored << u" of " << m_iBrought
                         << u" records; the next waits " << m_retryPause.count() << u" ms");
        m_retryDue = now + m_retryPause;
    }
    if (now < m_retryDue) {
        return true;
    }
    // What completed below the failure is kept, and the write tells whether there is room: a
    // full disk gets nothing fetched for it until it takes one.
    if (!writeChangeIdAgain()) {
        if (!m_bStoreRefuses) {
            VL_LOG(s_log, kLogInfo,
                   m_strName << u" - the local store takes no writes; change " << m_iLowestFailed
                             << u" and what follows are fetched again once it does");
        }
        m_bStoreRefuses = true;
        return true;
    }
    // Room was made, or the pause is over: the reopened query delivers the rest again
    // (openSyncQuery counts from the change recorded).
    m_bStoreRefuses = false;
    VL_LOG(s_log, kLogInfo,
           m_strName << u" - fetching again from change " << m_iLowestFailed
                     << u" what the local store could not take");
    m_iRetriedFrom = m_iLowestFailed;
    m_retryDue = {};
    m_bFetchHeld = false;
    queueRestart();
    return false;
}

bool VlVolSyncer::writeChangeIdAgain() {
    if (!m_chidRecord) {
        return true;
    }
    const int64_t chid = std::max(safelyCompleted(), m_iRecorded);
    VlRecordExchangeT::write(*m_chidRecord, "chid_rec", chid);
    const int32_t status = m_destination.saveRecord(*m_chidRecord, kNoNotify);
    if (status != 0) {
        VL_LOG(s_log, kLogDebug1,
               m_strName << u" - could not record change id " << chid << u": status " << status);
        return false;
    }
    m_lastRecordWrite = std::chrono::steady_clock::now();
    m_iRecorded = chid;
    return true;
}

void VlVolSyncer::handleAclUpdate() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bRunning) {
        return;
    }
    VL_LOG(s_log, kLogDebug2, m_strName << u" - ACL update.  Restarting query");
    // What the old query finds was chosen under the old access list; the restarted query
    // delivers afresh what the user may still see. Cancelling the listener's queue saves the
    // work of what is queued now, but the query's pool may still be posting (and the closing
    // listener drains its queue), so the generation is what keeps every old delivery out.
    queueRestart();
}

bool VlVolSyncer::isUpdatesComplete() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bUpdatesComplete;
}

VlQueryListener* VlVolSyncer::getQueryListener() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_listener.get();
}

bool VlVolSyncer::isCurrentQuery(uint64_t generation) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return generation == m_iQueryGeneration;
}

void VlVolSyncer::reapResultListeners() {
    // Answers are handled one at a time in the order the requests went out, so the handled
    // listeners gather at the front. A sweep of the whole list on every record made a long
    // initial pass, whose answers queue behind it, quadratic.
    while (!m_results.empty() && m_results.front()->isDone()) {
        m_results.pop_front();
    }
}
