// VlTask: a unit of background work run by a task manager.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "framework/task/vl_task_container.h"

class VlInvokeWait;
class VlTaskGroup;
class VlTaskManager;

// A task runs on its manager: idle, then queued by schedule, then running while a manager
// thread executes it, then idle again; cancel returns it to idle from any state. All state is
// guarded by the manager's lock; execute runs without it.
//
// Ownership: whoever created the task owns it, unless it is in a group that deletes finished
// tasks; that group deletes it when it finishes or is cancelled.
class VlTask {
  public:
    enum State { kIdle = 0, kQueued = 1, kRunning = 2 };

    // `manager` runs the task (not owned); nullptr means the default worker pool.
    explicit VlTask(VlTaskManager* manager = nullptr, int32_t priority = 0);
    VlTask(const VlTask&) = delete;
    VlTask& operator=(const VlTask&) = delete;
    // Cancels the task first (waiting for it when it runs on another thread). Delete a task
    // only when it cannot be running: by then the derived part is already gone.
    virtual ~VlTask();

    // Takes the task out of its manager's queue; when it is running on another thread, waits
    // until execute has returned. Then tells the group that the task finished, which may delete
    // the task. Harmless on an idle task. Must not be called with the manager's lock held more
    // than once (the wait needs to release it).
    //
    // While a canceller waits, the running task gets no call served by another thread: a
    // VlTaskGroup::runAndWait it waits in is released and withdraws its call unless the call
    // already runs, and later ones return at once, both answering false. The canceller may be
    // the only thread that could serve the call (the UI thread tearing down what the task works
    // for), so waiting for it there would never end.
    virtual void cancel();
    // The work; runs on a thread of the manager without the manager's lock. Exceptions are
    // caught and logged by the manager.
    virtual void execute() = 0;

    // When idle, marks the task queued and hands it to its manager.
    void schedule();
    // False when the task is running; otherwise cancels it and answers true.
    bool cancelIfNotRunning();

    VlTaskManager* getManager() const { return m_pManager; }
    int32_t getPriority() const { return m_iPriority; }
    // Read under the manager's lock.
    State getState() const;
    VlTaskGroup* getGroup() const;

  private:
    friend class VlTaskManager;
    friend class VlTaskGroup;
    friend struct VlTaskPriorityOrder;

    // Cancels; from the destructor the group's answer to delete the task is ignored.
    void cancelImpl(bool mayDelete);
    // Tells the group (if any) that the task finished; answers whether to delete the task.
    bool finishInGroup();

    VlTaskManager* m_pManager;
    VlTaskGroup* m_pGroup = nullptr;
    const int32_t m_iPriority;
    State m_iState = kIdle;
    // Threads waiting in cancel for the running task to return.
    int m_cCancelWaiters = 0;
    // The call this task, running, waits for in VlTaskGroup::runAndWait, or none.
    std::shared_ptr<VlInvokeWait> m_pendingCall;
    // The thread that runs execute, while running.
    std::thread::id m_runner;
    // Position in the manager's queue while queued.
    VlTaskSet::iterator m_queuePos;
    // Position in the group's set while the group holds it.
    VlTaskSet::iterator m_groupPos;
    // Counted among the group's tasks in flight (queued or running for the group).
    bool m_bGroupActive = false;
    // Its group, which deleted finished tasks, was destroyed while the task ran it: the run
    // deletes the task when execute returns.
    bool m_bDeleteAfterRun = false;
};
