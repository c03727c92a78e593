/*
 * Carries out get, remove, save and increment requests whose volume still has to be looked up. A
 * task's constructor reduces the path to a bucket id and takes over the completion guard; the
 * shared manager's worker later calls execute(), which maps the id through the session and hands
 * the volume to the subclass's runOperation(), or falls back to postFailure() when there is none.
 * Each subclass keeps the request's arguments as members of its own, since the call that made the
 * task may have returned by then.
 */
#include "datastore/session/vl_volume_lookup_task.h"

#include <limits>
#include <mutex>

#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"

namespace {

// Goes out with a null result from each postFailure() below. It matches the status the session
// gives for a volume call that throws, so a listener handles both failures alike.
constexpr uint32_t kLookupFailure = 3;

VlLogger* sessionLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_session");
    return s_log;
}

// Checks the range before narrowing to the 32 bits of m_iBucketId. 2147483647 passes unchanged,
// while 4294967301 gives -1; a bare cast would turn it into 5, the id of another bucket. Negative
// ids become -1 as well.
int32_t bucketOf(const VlPath& path) {
    const int64_t bucket = path.getBucketId();
    return bucket >= 0 && bucket <= std::numeric_limits<int32_t>::max()
               ? static_cast<int32_t>(bucket)
               : -1;
}

}  // namespace

// ---- VlVolumeLookupTaskMgr ---------------------------------------------------------------------

VlVolumeLookupTaskMgr::VlVolumeLookupTaskMgr() : VlThreadTaskManager(u"VlVolumeLookupTaskMgr") {
    // Set ahead of start(), so that the pool begins with its one worker. With a second one,
    // lookups could overtake each other.
    setNumThreads(1);
    start();
}

VlVolumeLookupTaskMgr& VlVolumeLookupTaskMgr::instance() {
    // Never destroyed: lookups may still be queued while the process ends.
    static VlVolumeLookupTaskMgr* const s_manager = new VlVolumeLookupTaskMgr();
    return *s_manager;
}

// ---- VlVolumeLookupTask ------------------------------------------------------------------------

VlVolumeLookupTask::VlVolumeLookupTask(VlDatastoreSession& session, const VlPath& path,
                                       VlDatastoreResponseListener* listener,
                                       std::unique_ptr<VlCompletionGuard> guard)
    : VlTask(&VlVolumeLookupTaskMgr::instance(), kPriority),
      m_session(session),
      m_pListener(listener),
      m_iBucketId(bucketOf(path)),
      m_guard(std::move(guard)) {}

VlVolumeLookupTask::~VlVolumeLookupTask() = default;

void VlVolumeLookupTask::execute() {
    // The test for -1 keeps a path without a usable bucket away from mapBucket(); it ends in the
    // same failure branch as a mapping that found nothing.
    VlVolume* volume = m_iBucketId != -1 ? m_session.mapBucket(m_iBucketId) : nullptr;
    if (volume != nullptr) {
        runOperation(*volume);
    } else {
        // The mapping threw (logged by mapBucket) or found nothing: the listener still hears.
        VL_LOG_AT(sessionLog(), kLogError, u"no volume for bucket " << m_iBucketId);
        // The postFailure() overrides use m_pListener without a test of their own, so this check
        // has to stay in front of them.
        if (m_pListener != nullptr) {
            postFailure();
        }
    }
    // Released here so that completion does not wait for the task object to be deleted. Should
    // runOperation() throw, this line is skipped and the destructor releases the guard instead.
    m_guard.reset();
}

// ---- The four operations -----------------------------------------------------------------------

GetObjectBucketMapTask::GetObjectBucketMapTask(VlDatastoreSession& session, const VlPath& path,
                                               VlDatastoreResponseListener* listener,
                                               std::unique_ptr<VlCompletionGuard> guard)
    : VlVolumeLookupTask(session, path, listener, std::move(guard)), m_path(path) {}

void GetObjectBucketMapTask::runOperation(VlVolume& volume) {
    m_session.getRecordOn(volume, m_path, m_pListener);
}

void GetObjectBucketMapTask::postFailure() {
    m_pListener->postGetResponse(nullptr, kLookupFailure);
}

RemoveObjectBucketMapTask::RemoveObjectBucketMapTask(VlDatastoreSession& session,
                                                     const VlPath& path, uint32_t flags,
                                                     VlDatastoreResponseListener* listener,
                                                     std::unique_ptr<VlCompletionGuard> guard)
    : VlVolumeLookupTask(session, path, listener, std::move(guard)),
      m_path(path),
      m_iFlags(flags) {}

void RemoveObjectBucketMapTask::runOperation(VlVolume& volume) {
    m_session.removeRecordOn(volume, m_path, m_pListener, m_iFlags);
}

void RemoveObjectBucketMapTask::postFailure() {
    m_pListener->postRemoveResponse(nullptr, kLookupFailure);
}

SaveObjectBucketMapTask::SaveObjectBucketMapTask(VlDatastoreSession& session, const VlPath& path,
                                                 const VlRecord& record, uint32_t flags,
                                                 VlDatastoreResponseListener* listener,
                                                 std::unique_ptr<VlCompletionGuard> guard)
    : VlVolumeLookupTask(session, path, listener, std::move(guard)),
      m_record(record),
      m_iFlags(flags) {}

void SaveObjectBucketMapTask::runOperation(VlVolume& volume) {
    // The constructor's path served only to find the bucket and is not kept; the write goes by the
    // copied record.
    m_session.saveRecordOn(volume, m_record, m_pListener, m_iFlags);
}

void SaveObjectBucketMapTask::postFailure() {
    m_pListener->postSaveResponse(nullptr, kLookupFailure);
}

IncrCounterBucketMapTask::IncrCounterBucketMapTask(VlDatastoreSession& session, const VlPath& path,
                                                   int64_t initialValue, int64_t increment,
                                                   VlDatastoreResponseListener* listener,
                                                   std::unique_ptr<VlCompletionGuard> guard)
    : VlVolumeLookupTask(session, path, listener, std::move(guard)),
      m_path(path),
      m_iInitialValue(initialValue),
      m_iIncrement(increment) {}

void IncrCounterBucketMapTask::runOperation(VlVolume& volume) {
    m_session.incrCounterOn(volume, m_path, m_iInitialValue, m_iIncrement, m_pListener);
}

void IncrCounterBucketMapTask::postFailure() {
    m_pListener->postIncrResponse(nullptr, kLookupFailure);
}
