// VlTaskGroup: tasks that belong together, counted, optionally run one at a time, deleted when
// done, cancelled as a whole, and throttled when too many are pending.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/task/vl_countdown.h"
#include "framework/task/vl_task_container.h"

class VlInvokeTaskBase;
class VlInvokeWait;
class VlTask;

// All state is guarded by the manager's lock. A group is constructed stopped: tasks added
// before start() wait in the group.
class VlTaskGroup : public VlTaskContainer {
  public:
    // runAndWait mode bits.
    static constexpr int kRunInline = 1;  // run at once when called on one of the manager's threads
    static constexpr int kWait = 2;       // return only after the task has run

    // `manager` nullptr means the default worker pool. The throttle (max_tasks, resume_tasks)
    // is copied from the manager now.
    VlTaskGroup(bool deleteWhenDone, bool oneAtATime, VlTaskManager* manager = nullptr);
    // Cancels all tasks of a started group (waiting for running ones). Tasks still held are
    // deleted when the group deletes finished tasks, otherwise released to their owners. A task
    // that runs the destruction itself leaves the group, and is deleted (when the group deletes
    // finished tasks) once its execute returns.
    ~VlTaskGroup() override;

    // Takes `task` (which must be idle and in no group; it is moved to this group's manager).
    // When the group is started the task is queued, in one-at-a-time mode only when no other
    // task of the group is queued or running. While throttled, blocks until enough pending
    // tasks have finished; call without the manager's lock.
    void addTask(VlTask* task);

    // Marks the group started and queues its tasks (only the first in one-at-a-time mode).
    void start();
    // Stops the group and cancels every task, waiting for running ones to return. Call without
    // the manager's lock (or holding it once).
    void cancelAll();
    // Stops the group and cancels every task that is not running.
    void cancelPending();
    // Blocks until every task added has finished or been cancelled. Call without the manager's
    // lock.
    void waitForAllTasks();

    // Runs an invoke task; `flags` is a combination of kRunInline and kWait:
    // - kRunInline on one of the manager's threads: executes it at once here, then deletes it;
    // - kWait: adds it and returns once it has run; when that wait could never end (the caller
    //   is the only thread that could run it) it runs here instead, with a warning;
    // - otherwise it is only added.
    // False only when a waited-for call did not run: it was cancelled before it ran, or the
    // caller is a task that is being cancelled (see VlTask::cancel). Callers must then leave
    // alone whatever the call was to touch. Call without the manager's lock.
    bool runAndWait(VlInvokeTaskBase* task, int flags);

    // Hands the group to itself: deleted at once when it holds no task, otherwise after its last
    // task finishes. The owner must not use the group afterwards.
    void deleteSelfWhenEmpty();

    bool isStarted() const;
    int32_t getMaxTasks() const { return m_iMaxTasks; }
    int32_t getResumeTasks() const { return m_iResumeTasks; }

  private:
    friend class VlTask;

    // The task finished or was cancelled (manager's lock held); answers whether to delete it.
    // May delete the group.
    bool taskFinished(VlTask* task);
    // Queues `task` for the group when it is idle (manager's lock held).
    void queueTask(VlTask* task);
    bool runsSingleThreaded() const;
    // Cancels every task whether or not the group is started.
    void cancelAllTasks();
    // Whether waiting here for a new task of the group could never end.
    bool waitWouldNeverEnd();
    void waitForThrottle();
    // Waits for a call added by runAndWait; false when it did not run.
    bool waitForCall(VlInvokeTaskBase* task, VlTask* caller);
    // Takes back a call whose waiter was released: false when it was dropped unrun, otherwise
    // (it runs or ran) waits for it and answers whether it ran.
    bool withdrawCall(const std::shared_ptr<VlInvokeWait>& wait);

    const bool m_bDeleteWhenDone;
    const bool m_bOneAtATime;
    bool m_bStarted = false;
    bool m_bCancelling = false;
    bool m_bDeleteSelfWhenEmpty = false;
    // Tasks of the group queued or running on its behalf.
    int m_cActive = 0;
    // Tasks added and not yet finished.
    VlCountdown m_pending{0};
    const int32_t m_iMaxTasks;  // 0: throttling off
    const int32_t m_iResumeTasks;
    VlCountdown m_throttle{0};
};
