/*
 * Routes record, counter and query requests to the volume that serves their path, and turns a
 * missing volume or a thrown exception into a status or a listener response. Synchronous calls
 * find the volume through getVolume, which may map a bucket, and return the volume's status.
 * Asynchronous calls ask only findMappedVolume and, on a miss, queue a task in the lookup group
 * that open creates. The open flag, that group and the list of open queries share m_lock; the base
 * path also has m_pathLock, taken second when both are needed. Call open and setPath before
 * sharing the session, because requests other than openQuery and closeQuery read the token
 * unlocked.
 */
#include "datastore/session/vl_datastore_session.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_completion_guard.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_volume_lookup_task.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager_interface.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_task_group.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int32_t kSuccess = 0;
// Covers every failure the session finds itself: no volume, a caught exception, a record that does
// not load. The status does not tell them apart; the log does.
constexpr int32_t kFailure = 3;

VlLogger* sessionLog() {
    // Initialised on the first call, and only once even when threads race for it.
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_session");
    return s_log;
}

// Runs one volume call; an exception from the volume is logged (at the call's source line, with
// `what` as the text) and answered by `onFailure`, which gives the status. Exceptions of no
// standard type are not the volume's to raise and pass on.
template <class Call, class OnFailure>
auto callVolume(const char* file, int line, const char16_t* what, Call call, OnFailure onFailure) {
    try {
        // The return type is deduced, so call and onFailure must yield the same type. That is why
        // the asynchronous callers, which have no status to pass on, end both lambdas with return
        // 0.
        return call();
    } catch (const VlException& e) {
        VL_LOG(sessionLog(), kLogError,
               ::stripSourcePath(file) << ':' << line << ' ' << what << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG(sessionLog(), kLogError,
               ::stripSourcePath(file) << ':' << line << ' ' << what << u": " << e.what());
    }
    // Reached only after a caught exception. It runs outside the try block, so anything thrown by
    // onFailure leaves this helper.
    return onFailure();
}

// A macro, because __FILE__ and __LINE__ must expand where the volume is called; written inside
// callVolume they would name the same line for every failure.
#define VL_CALL_VOLUME(what, call, onFailure) callVolume(__FILE__, __LINE__, what, call, onFailure)

constexpr const char16_t* kVolumeException = u"Volume Exception caught in session";
constexpr const char16_t* kIncrException = u"exception caught executing incrCounter";

// Passed as onFailure by the synchronous operations; the asynchronous ones pass a lambda that
// posts a response instead.
int32_t failure() {
    return kFailure;
}

}  // namespace

// ---- Construction and state --------------------------------------------------------------------

VlDatastoreSession::VlDatastoreSession(VlTaskManager* callbackTaskManager)
    : VlDatastoreSession(nullptr, callbackTaskManager) {}

// The installed manager is read once, here, so one installed later is not seen by this session.
// When a volume is given, findMappedVolume returns it before looking at the manager.
VlDatastoreSession::VlDatastoreSession(VlVolume* volume, VlTaskManager* callbackTaskManager)
    : m_pVolumeManager(VlVolumeManagerInterface::installed()),
      m_pCallbackTaskManager(callbackTaskManager),
      m_pFixedVolume(volume) {}

VlDatastoreSession::~VlDatastoreSession() {
    // Closing queries comes back into closeQuery, which uses the lock, the token and the query
    // list, so it has to happen while the members still exist. For a session that is not open this
    // does nothing.
    close();
    // Cancels (and so deletes) whatever lookup is left, releasing its listener's arming.
    m_lookupGroup.reset();
}

void VlDatastoreSession::open(const VlAuthToken& token) {
    // Built and started before the lock is taken: queueLookup can then only ever see a running
    // group, and an exception here leaves the session as it was.
    auto group = std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/false,
                                               &VlVolumeLookupTaskMgr::instance());
    group->start();
    std::unique_ptr<VlTaskGroup> previous;
    {
        const Guard guard(m_lock);
        m_token = token;
        m_bOpen = true;
        // Moved out first, since assigning over the old group would delete it right here, under
        // the lock.
        previous = std::move(m_lookupGroup);
        m_lookupGroup = std::move(group);
    }
    // Outside the lock: deleting a group waits for a lookup that is running.
}

// Clearing the flag under the lock comes first. queueLookup tests it under the same lock, so no
// lookup can be added behind cancelAll. A second caller sees the flag down and returns at once,
// possibly while the first is still closing.
void VlDatastoreSession::close() {
    VlTaskGroup* group = nullptr;
    {
        const Guard guard(m_lock);
        if (!m_bOpen) {
            return;
        }
        m_bOpen = false;
        // Borrowed only: the group is cancelled but stays in m_lookupGroup until the next open or
        // the destructor deletes it.
        group = m_lookupGroup.get();
    }
    // Without the lock: a running lookup may be calling into this session.
    if (group != nullptr) {
        group->cancelAll();
    }
    // Works after the flag is down because closeQuery does not test it, and close leaves the token
    // in place for the volume calls.
    closeOpenQueries();
}

// Each pass looks at the front query and either drops it from the list or leaves it for another
// try. With A claimable and B busy, the first pass removes A and finishes its close; later passes
// yield on B until its other closer has erased it through closeQuery or a claim succeeds. The loop
// ends only when the list is empty.
void VlDatastoreSession::closeOpenQueries() {
    for (;;) {
        // Carries the claimed query out of the locked block; still null afterwards means the front
        // query was busy.
        VlQuery* claimed = nullptr;
        {
            // A listed query stays alive while the lock is held: its own close has to come
            // through closeQuery to end.
            const Guard guard(m_lock);
            if (m_openQueries.empty()) {
                return;
            }
            VlQuery* query = m_openQueries.front();
            switch (query->claimClose()) {
                case VlQuery::CloseClaim::kClaimed:
                    // Closing now: it stays alive until it is closed.
                    claimed = query;
                    // Taken off before finishClose, so the next pass moves on to another query.
                    // The erase in closeQuery then finds no match and changes nothing.
                    m_openQueries.erase(m_openQueries.begin());
                    break;
                case VlQuery::CloseClaim::kIdle:
                    // There is nothing to close, so the query is just dropped. The continue
                    // belongs to the for loop and releases the guard on its way.
                    m_openQueries.erase(m_openQueries.begin());
                    continue;
                case VlQuery::CloseClaim::kBusy:
                    break;  // another thread is opening or closing it, or a volume notifies it
            }
        }
        if (claimed == nullptr) {
            // Never wait under the lock: the query's other closer needs it for closeQuery.
            std::this_thread::yield();
            continue;
        }
        // Tells the volume through closeQuery and detaches the listener, without the lock.
        claimed->finishClose();
    }
}

bool VlDatastoreSession::isOpen() const {
    const Guard guard(m_lock);
    // Only a snapshot: another thread may open or close the session right after. queueLookup
    // therefore tests the flag again under the lock.
    return m_bOpen;
}

void VlDatastoreSession::setPath(const VlPath& path) {
    // The session lock goes first, the same order as in openQuery, which calls getPath while
    // holding it; the reverse order could deadlock. Holding it also keeps the base path from
    // changing in the middle of an openQuery.
    const Guard guard(m_lock);
    const std::lock_guard<std::mutex> pathGuard(m_pathLock);
    m_basePath = path;
}

VlPath VlDatastoreSession::getPath() const {
    // Apart from the session's lock, as every operation reads it: openQuery holds that lock for
    // the whole of a query's first run, and a thread that only asks for the base path (the UI
    // thread taking in that query's results) must not wait for it.
    const std::lock_guard<std::mutex> pathGuard(m_pathLock);
    // The copy is made before the guard is released, so a later setPath does not affect it.
    return m_basePath;
}

VlPath VlDatastoreSession::resolvePath(const VlPath& path) const {
    if (path.isAbsolute()) {
        return path;
    }
    // Appends to a copy, leaving m_basePath alone. The result is absolute only if the base path
    // is.
    VlPath resolved = getPath();
    resolved.append(path);
    return resolved;
}

// ---- Volume lookup -----------------------------------------------------------------------------

VlVolume* VlDatastoreSession::findMappedVolume(const VlPath& absolutePath) {
    // A fixed volume answers for any path, so with one set getVolume never goes on to map a
    // bucket.
    if (m_pFixedVolume != nullptr) {
        return m_pFixedVolume;
    }
    if (m_pVolumeManager == nullptr) {
        return nullptr;
    }
    try {
        // An exception here counts as "not mapped": getVolume goes on to try the path's bucket,
        // and an asynchronous operation queues a lookup.
        return m_pVolumeManager->getVolume(absolutePath);
    } catch (const VlException& e) {
        VL_LOG_AT(sessionLog(), kLogError,
                  u"exception getting volume for path " << absolutePath.getText() << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG_AT(
            sessionLog(), kLogError,
            u"exception getting volume for path " << absolutePath.getText() << u": " << e.what());
    }
    return nullptr;
}

VlVolume* VlDatastoreSession::mapBucket(int32_t bucket) {
    if (m_pVolumeManager == nullptr) {
        VL_LOG_AT(sessionLog(), kLogError, u"no volume manager to map bucket " << bucket);
        return nullptr;
    }
    try {
        // A null answer from the manager is passed on without a log entry here; synchronous
        // operations log it through noVolume.
        return m_pVolumeManager->mapBucket(bucket);
    } catch (const VlException& e) {
        VL_LOG_AT(sessionLog(), kLogError, u"exception mapping bucket " << bucket << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG_AT(sessionLog(), kLogError,
                  u"exception mapping bucket " << bucket << u": " << e.what());
    }
    return nullptr;
}

VlVolume* VlDatastoreSession::getVolume(const VlPath& absolutePath) {
    // The mapped volume is tried first because mapping a bucket may block.
    if (VlVolume* volume = findMappedVolume(absolutePath)) {
        return volume;
    }
    const int64_t bucket = absolutePath.getBucketId();
    // The id is held in 64 bits but mapBucket takes 32, so the range is checked before the cast: 0
    // to 2147483647 go through, while -1 or 2147483648 give no volume instead of a wrapped bucket
    // number.
    if (bucket < 0 || bucket > std::numeric_limits<int32_t>::max()) {
        return nullptr;  // no bucket, and no mount covers the path
    }
    return mapBucket(static_cast<int32_t>(bucket));
}

int32_t VlDatastoreSession::noVolume(const VlPath& path) const {
    VL_LOG_AT(sessionLog(), kLogError, u"no volume serves path " << path.getText());
    return kFailure;
}

VlPath VlDatastoreSession::preparePath(VlRecord& record) const {
    VlPath path;
    // An unreadable "p" and an empty one are treated alike. A non-empty one is returned as it
    // stands, even when relative, so callers resolve the result before looking for a volume.
    if (VlRecordExchangeT::readPath(record, "p", path) != 0 || path.empty()) {
        const VlPath base = getPath();
        // The volume is handed the record and not a path, so the base path has to be written into
        // it. Using one copy for both keeps the record and the returned path equal even if setPath
        // runs in between.
        VlDatastoreObject::putPath(record, base);
        return base;
    }
    return path;
}

VlPath VlDatastoreSession::resolveQueryPath(VlQuery& query) const {
    const VlPath resolved = resolvePath(query.getPath());
    // Written back because the volume reads the path from the query, and because closeQuery later
    // finds the volume by query.getPath() without resolving it again.
    query.setPathUnchecked(resolved);
    return resolved;
}

// ---- Synchronous operations --------------------------------------------------------------------

int32_t VlDatastoreSession::reserveDsId(int32_t bucket, VlPath& dsid) {
    // A bucket number is not a path, so the bucket's working DsId stands in as the path by which
    // the volume is found. The base path plays no part.
    const VlPath working = VlDsIdManager::instance().getWorkingDsId(bucket);
    VlVolume* volume = getVolume(working);
    if (volume == nullptr) {
        return noVolume(working);
    }
    return VL_CALL_VOLUME(
        kVolumeException,
        [&] { return volume->reserveDsId(m_token, static_cast<uint32_t>(bucket), dsid); }, failure);
}

int32_t VlDatastoreSession::getObject(const VlPath& path,
                                      std::unique_ptr<VlDatastoreObject>& object) {
    const VlPath resolved = resolvePath(path);
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    // The caller's object is assigned only after both the read and the conversion succeed; on any
    // other outcome it keeps its earlier value.
    std::unique_ptr<VlRecord> record;
    const int32_t status = VL_CALL_VOLUME(
        kVolumeException, [&] { return volume->getRecord(m_token, resolved, record); }, failure);
    if (status != kSuccess) {
        return status;
    }
    try {
        // Conversion happens after the volume call and has its own handlers, so the log shows
        // whether the read or the loading failed.
        object = VlDatastoreObject::createFromRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(sessionLog(), kLogError, u"exception loading record: " << e);
        return kFailure;
    } catch (const std::exception& e) {
        VL_LOG_AT(sessionLog(), kLogError, u"exception loading record: " << e.what());
        return kFailure;
    }
    return kSuccess;
}

int32_t VlDatastoreSession::getObjectWithTest(const VlPath& path, const VlObjectType& type,
                                              std::unique_ptr<VlTestOp> test,
                                              std::unique_ptr<VlDatastoreObject>& object) {
    const VlPath resolved = resolvePath(path);
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    // The test is moved on only once a volume is found; without one it is destroyed unused when
    // this method returns. The volume fills in the object itself, so no record conversion follows.
    return VL_CALL_VOLUME(
        kVolumeException,
        [&] { return volume->getObjectWithTest(m_token, type, std::move(test), resolved, object); },
        failure);
}

int32_t VlDatastoreSession::removeObject(const VlPath& path) {
    const VlPath resolved = resolvePath(path);
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    return VL_CALL_VOLUME(
        kVolumeException, [&] { return volume->removeRecord(m_token, resolved, 0); }, failure);
}

int32_t VlDatastoreSession::saveRecord(VlRecord& record, uint32_t flags) {
    // May write the base path into the record before the volume is known, so the caller's record
    // can change even when the save fails.
    const VlPath resolved = resolvePath(preparePath(record));
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    return VL_CALL_VOLUME(
        kVolumeException, [&] { return volume->saveRecord(m_token, record, flags); }, failure);
}

int32_t VlDatastoreSession::saveObject(VlDatastoreObject& object) {
    // The object's own cached record is what the volume saves and updates.
    VlRecord& record = object.getRecord();
    const int32_t status = saveRecord(record, 0);
    if (status != kSuccess) {
        return status;
    }
    try {
        // The volume has already saved by now, and nothing here undoes that. A 3 from this step
        // means the record was stored but the object was not refreshed from it.
        object.load(record);
    } catch (const VlException& e) {
        VL_LOG_AT(sessionLog(), kLogError, u"record load failed: " << e);
        return kFailure;
    } catch (const std::exception& e) {
        VL_LOG_AT(sessionLog(), kLogError, u"record load failed: " << e.what());
        return kFailure;
    }
    return kSuccess;
}

int32_t VlDatastoreSession::incrCounter(const VlPath& path, int64_t initialValue,
                                        std::unique_ptr<VlDatastoreCounter>& counter) {
    const VlPath resolved = resolvePath(path);
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    // The 1 is the increment; incrCounterAsync leaves it to the caller.
    return VL_CALL_VOLUME(
        kVolumeException,
        [&] { return volume->incrCounter(m_token, resolved, initialValue, 1, counter); }, failure);
}

int32_t VlDatastoreSession::executeQuery(VlQuery& query) {
    const VlPath resolved = resolveQueryPath(query);
    VlVolume* volume = getVolume(resolved);
    if (volume == nullptr) {
        return noVolume(resolved);
    }
    // The query is not added to m_openQueries, so close does not touch it. Its path stays absolute
    // after the run.
    return VL_CALL_VOLUME(
        kVolumeException, [&] { return volume->executeQuery(m_token, query, -1, 0); }, failure);
}

int32_t VlDatastoreSession::openQuery(VlQuery& query) {
    // Held from the volume call to the push_back. Otherwise a closeQuery on another thread could
    // run in between, find nothing to erase, and leave a pointer to a closed query in the list.
    const Guard guard(m_lock);
    const VlPath resolved = resolveQueryPath(query);
    VlVolume* volume = getVolume(resolved);
    const int32_t status =
        volume == nullptr
            ? noVolume(resolved)
            : VL_CALL_VOLUME(
                  kVolumeException, [&] { return volume->openQuery(m_token, query); }, failure);
    // A missing volume and a caught exception both arrive here as 3, having logged their own
    // cause, so such a failure leaves two log entries.
    if (status != kSuccess) {
        VL_LOG_AT(sessionLog(), kLogError, u"Open query failed with status " << status);
        return status;
    }
    // The list does not own the query. It has to go through closeQuery before it is destroyed, or
    // closeOpenQueries would use a dangling pointer.
    m_openQueries.push_back(&query);
    return kSuccess;
}

void VlDatastoreSession::closeQuery(VlQuery& query) {
    const Guard guard(m_lock);
    // Asks only for a mapped volume: mapping a bucket just to close a query could block while the
    // lock is held.
    if (VlVolume* volume = findMappedVolume(query.getPath())) {
        VL_CALL_VOLUME(
            kVolumeException, [&] { return volume->closeQuery(m_token, query); }, failure);
    } else {
        VL_LOG(sessionLog(), kLogDebug2, u"Volume closed before session.");
    }
    // Runs whether or not a volume was found or threw, and compares addresses, so a query that is
    // no longer listed is simply not matched.
    std::erase(m_openQueries, &query);
}

// ---- Asynchronous operations -------------------------------------------------------------------

void VlDatastoreSession::getRecordOn(VlVolume& volume, const VlPath& path,
                                     VlDatastoreResponseListener* listener) {
    // Set before the call, so that it is in place whenever the response comes.
    if (listener != nullptr) {
        listener->setServingVolume(&volume);
    }
    VL_CALL_VOLUME(
        kVolumeException,
        [&] {
            volume.getRecord(m_token, path, listener);
            return 0;
        },
        [listener] {
            if (listener != nullptr) {
                // When the volume throws, the session answers in its place; without this the
                // listener would hear nothing about the failure.
                listener->postGetResponse(nullptr, kFailure);
            }
            return 0;
        });
}

void VlDatastoreSession::removeRecordOn(VlVolume& volume, const VlPath& path,
                                        VlDatastoreResponseListener* listener, uint32_t flags) {
    if (listener != nullptr) {
        listener->setServingVolume(&volume);
    }
    VL_CALL_VOLUME(
        kVolumeException,
        [&] {
            volume.removeRecord(m_token, path, listener, flags);
            return 0;
        },
        [listener] {
            // The response kind has to match the request, which is why each of these helpers
            // carries its own failure lambda.
            if (listener != nullptr) {
                listener->postRemoveResponse(nullptr, kFailure);
            }
            return 0;
        });
}

void VlDatastoreSession::saveRecordOn(VlVolume& volume, const VlRecord& record,
                                      VlDatastoreResponseListener* listener, uint32_t flags) {
    if (listener != nullptr) {
        listener->setServingVolume(&volume);
    }
    VL_CALL_VOLUME(
        kVolumeException,
        [&] {
            // The record goes in as const, whereas saveRecord hands the volume one it can update.
            volume.saveRecord(m_token, record, listener, flags);
            return 0;
        },
        [listener] {
            if (listener != nullptr) {
                listener->postSaveResponse(nullptr, kFailure);
            }
            return 0;
        });
}

void VlDatastoreSession::incrCounterOn(VlVolume& volume, const VlPath& path, int64_t initialValue,
                                       int64_t increment, VlDatastoreResponseListener* listener) {
    if (listener != nullptr) {
        listener->setServingVolume(&volume);
    }
    VL_CALL_VOLUME(
        kIncrException,
        [&] {
            volume.incrCounter(m_token, path, initialValue, increment, listener);
            return 0;
        },
        [listener] {
            if (listener != nullptr) {
                listener->postIncrResponse(nullptr, kFailure);
            }
            return 0;
        });
}

template <class MakeTask, class Failure>
void VlDatastoreSession::queueLookup(const VlPath& path, std::unique_ptr<VlCompletionGuard> guard,
                                     MakeTask makeTask, Failure failure) {
    {
        // Named lock because guard is the completion guard here: this one protects the session,
        // the other holds back the listener's responses.
        const Guard lock(m_lock);
        // The flag is needed besides the pointer, because after close the cancelled group is still
        // there. The group was created with deleteWhenDone set, so the task's ownership is
        // released to it.
        if (m_bOpen && m_lookupGroup) {
            VL_LOG(
                sessionLog(), kLogDebug2,
                u"volume not mapped for path " << path.getText() << u" - scheduling async lookup");
            // Under the lock, so that close either finds the task in the group or the session
            // already closed (the lookup pool is never throttled: this does not block).
            m_lookupGroup->addTask(makeTask(std::move(guard)).release());
            return;
        }
    }
    // A session that is not open has no running lookup group: the task would never run.
    VL_LOG_AT(sessionLog(), kLogError,
              u"session not open: no volume lookup for path " << path.getText());
    // Called after the session lock is released but while guard is still held, so the failure
    // response is posted before the listener's arming is released.
    failure();
}

void VlDatastoreSession::getRecordAsync(const VlPath& path, VlDatastoreResponseListener* listener) {
    // Made before anything can answer. On the direct route it lives until this method returns,
    // after the volume call; on the queued route it moves into the task.
    auto guard = std::make_unique<VlCompletionGuard>(listener);
    const VlPath resolved = resolvePath(path);
    if (VlVolume* volume = findMappedVolume(resolved)) {
        getRecordOn(*volume, resolved, listener);
        return;
    }
    // The first lambda may capture by reference because queueLookup runs it, if at all, before
    // returning.
    queueLookup(
        resolved, std::move(guard),
        [&](std::unique_ptr<VlCompletionGuard> held) {
            return std::make_unique<GetObjectBucketMapTask>(*this, resolved, listener,
                                                            std::move(held));
        },
        [listener] {
            if (listener != nullptr) {
                listener->postGetResponse(nullptr, kFailure);
            }
        });
}

void VlDatastoreSession::removeRecordAsync(const VlPath& path,
                                           VlDatastoreResponseListener* listener, uint32_t flags) {
    auto guard = std::make_unique<VlCompletionGuard>(listener);
    const VlPath resolved = resolvePath(path);
    if (VlVolume* volume = findMappedVolume(resolved)) {
        removeRecordOn(*volume, resolved, listener, flags);
        return;
    }
    // Neither lambda runs unless the volume was unmapped: the first when the session is open, the
    // second when it is not.
    queueLookup(
        resolved, std::move(guard),
        [&](std::unique_ptr<VlCompletionGuard> held) {
            return std::make_unique<RemoveObjectBucketMapTask>(*this, resolved, flags, listener,
                                                               std::move(held));
        },
        [listener] {
            if (listener != nullptr) {
                listener->postRemoveResponse(nullptr, kFailure);
            }
        });
}

void VlDatastoreSession::saveRecordAsync(VlRecord& record, VlDatastoreResponseListener* listener,
                                         uint32_t flags) {
    auto guard = std::make_unique<VlCompletionGuard>(listener);
    // The path is filled in on the caller's thread, so the lookup task is built from a record that
    // already has one.
    const VlPath resolved = resolvePath(preparePath(record));
    if (VlVolume* volume = findMappedVolume(resolved)) {
        saveRecordOn(*volume, record, listener, flags);
        return;
    }
    queueLookup(
        resolved, std::move(guard),
        [&](std::unique_ptr<VlCompletionGuard> held) {
            return std::make_unique<SaveObjectBucketMapTask>(*this, resolved, record, flags,
                                                             listener, std::move(held));
        },
        [listener] {
            if (listener != nullptr) {
                listener->postSaveResponse(nullptr, kFailure);
            }
        });
}

void VlDatastoreSession::saveObjectAsync(VlDatastoreObject& object) {
    // The record belongs to the object, so a missing path is filled in there too. Unlike
    // saveObject, nothing reloads the object afterwards.
    saveRecordAsync(object.getRecord(), nullptr, 0);
}

void VlDatastoreSession::incrCounterAsync(const VlPath& path, int64_t initialValue,
                                          int64_t increment,
                                          VlDatastoreResponseListener* listener) {
    auto guard = std::make_unique<VlCompletionGuard>(listener);
    const VlPath resolved = resolvePath(path);
    if (VlVolume* volume = findMappedVolume(resolved)) {
        incrCounterOn(*volume, resolved, initialValue, increment, listener);
        return;
    }
    queueLookup(
        resolved, std::move(guard),
        [&](std::unique_ptr<VlCompletionGuard> held) {
            // Both numbers travel with the task, so the later call on the lookup thread asks for
            // the same change as the direct one.
            return std::make_unique<IncrCounterBucketMapTask>(*this, resolved, initialValue,
                                                              increment, listener, std::move(held));
        },
        [listener] {
            // On a session that is not open the listener gets a response without a counter and
            // with status 3, the same answer as when the volume throws.
            if (listener != nullptr) {
                listener->postIncrResponse(nullptr, kFailure);
            }
        });
}
