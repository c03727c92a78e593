// The volume lookups of asynchronous session operations: the process-wide lookup thread
// (VlVolumeLookupTaskMgr) and the tasks that map a bucket there and then make the operation's
// volume call.
#pragma once

#include <cstdint>
#include <memory>

#include "datastore/session/vl_completion_guard.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_thread_task_manager.h"

class VlDatastoreResponseListener;
class VlDatastoreSession;
class VlVolume;

// A private pool "VlVolumeLookupTaskMgr" with one worker: every lookup of every session runs
// on it, one after another, first in first out. Not configured by the document.
class VlVolumeLookupTaskMgr : public VlThreadTaskManager {
  public:
    // Created and started on the first call (thread-safe); never destroyed.
    static VlVolumeLookupTaskMgr& instance();

  private:
    VlVolumeLookupTaskMgr();
};

// One asynchronous operation waiting for its bucket's volume. Runs on the lookup thread with
// priority 0: maps the bucket (VlVolumeManagerInterface::mapBucket, which may block), then makes
// the same volume call that the session makes for a mapped volume. A mapping that throws or
// answers no volume is logged and answered with the operation's response carrying no result
// and status 3. The completion guard is released once the call has been made, or when a task
// cancelled before it ran is deleted (its listener then hears nothing).
//
// The session and listener are borrowed: the session deletes its lookup group (and so every
// task of it) before it goes, and the listener must outlive the request.
class VlVolumeLookupTask : public VlTask {
  public:
    static constexpr int32_t kPriority = 0;

    // Releases the guard when it is still held.
    ~VlVolumeLookupTask() override;

    void execute() override;

    int32_t getBucketId() const { return m_iBucketId; }

  protected:
    // `path` gives the bucket id (VlPath::getBucketId; -1 when it has none or it does not fit).
    VlVolumeLookupTask(VlDatastoreSession& session, const VlPath& path,
                       VlDatastoreResponseListener* listener,
                       std::unique_ptr<VlCompletionGuard> guard);

    // The operation's volume call (through the session, which turns exceptions into status 3).
    virtual void runOperation(VlVolume& volume) = 0;
    // The operation's failure response: no result, status 3.
    virtual void postFailure() = 0;

    VlDatastoreSession& m_session;
    VlDatastoreResponseListener* const m_pListener;

  private:
    const int32_t m_iBucketId;
    std::unique_ptr<VlCompletionGuard> m_guard;
};

class GetObjectBucketMapTask : public VlVolumeLookupTask {
  public:
    GetObjectBucketMapTask(VlDatastoreSession& session, const VlPath& path,
                           VlDatastoreResponseListener* listener,
                           std::unique_ptr<VlCompletionGuard> guard);

  protected:
    void runOperation(VlVolume& volume) override;
    void postFailure() override;

  private:
    const VlPath m_path;
};

class RemoveObjectBucketMapTask : public VlVolumeLookupTask {
  public:
    RemoveObjectBucketMapTask(VlDatastoreSession& session, const VlPath& path, uint32_t flags,
                              VlDatastoreResponseListener* listener,
                              std::unique_ptr<VlCompletionGuard> guard);

  protected:
    void runOperation(VlVolume& volume) override;
    void postFailure() override;

  private:
    const VlPath m_path;
    const uint32_t m_iFlags;
};

// Keeps its own copy of the record, deleted with the task. The bucket is that of `path`, the
// resolved form of the record's path.
class SaveObjectBucketMapTask : public VlVolumeLookupTask {
  public:
    SaveObjectBucketMapTask(VlDatastoreSession& session, const VlPath& path, const VlRecord& record,
                            uint32_t flags, VlDatastoreResponseListener* listener,
                            std::unique_ptr<VlCompletionGuard> guard);

  protected:
    void runOperation(VlVolume& volume) override;
    void postFailure() override;

  private:
    const VlRecord m_record;
    const uint32_t m_iFlags;
};

class IncrCounterBucketMapTask : public VlVolumeLookupTask {
  public:
    IncrCounterBucketMapTask(VlDatastoreSession& session, const VlPath& path, int64_t initialValue,
                             int64_t increment, VlDatastoreResponseListener* listener,
                             std::unique_ptr<VlCompletionGuard> guard);

  protected:
    void runOperation(VlVolume& volume) override;
    void postFailure() override;

  private:
    const VlPath m_path;
    const int64_t m_iInitialValue;
    const int64_t m_iIncrement;
};
