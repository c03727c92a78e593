// VlTaskManager: the queue of tasks that a set of threads (a pool, or the UI thread) runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/task/vl_recursive_mutex.h"
#include "framework/task/vl_task_container.h"

class VlTask;

// The manager's recursive lock guards its queue, the states of its tasks and every group that
// uses it. Its threads hold the lock except while a task executes.
class VlTaskManager : public VlTaskContainer, public VlLifecycleListener {
  public:
    explicit VlTaskManager(std::u16string name);
    ~VlTaskManager() override;

    // Logs the count at every multiple of 10 (0 included) and tells the observers.
    void taskCountChanged() override;
    // Whether the calling thread is one of the manager's own threads.
    virtual bool isOwnThread();
    // Whether a wait on the calling thread for a task of this manager could never end, because
    // that thread is the only one that could run it.
    virtual bool isOnlyRunnerThread();
    // Queues `task` by priority (called by VlTask::schedule, lock held).
    virtual void schedule(VlTask* task) = 0;

    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}

    // Takes effect at the next start.
    void setNumThreads(int32_t count);
    int32_t getNumThreads() const;
    // remote_volume_threads when set (not 0), else the thread count.
    int32_t getRemoteVolumeThreads() const;
    void setRemoteVolumeThreads(int32_t count);
    // Throttle settings copied by groups constructed afterwards (0: throttling off).
    void setThrottle(int32_t maxTasks, int32_t resumeTasks);
    int32_t getMaxTasks() const;
    int32_t getResumeTasks() const;

    const std::u16string& getName() const { return m_strName; }

    // The task the calling thread is executing for any manager, or nullptr.
    static VlTask* currentTask();
    VlRecursiveMutex& getLock() const { return m_lock; }

  protected:
    // Inserts a queued task by priority and tells the count (lock held).
    void enqueue(VlTask* task);
    // Takes the first task of the queue and runs it; `lock` holds the manager's lock once and
    // is released while the task executes.
    void runNextTask(std::unique_lock<VlRecursiveMutex>& lock);

    mutable VlRecursiveMutex m_lock;
    int32_t m_iNumThreads = 1;
    int32_t m_iRemoteVolumeThreads = 0;
    int32_t m_iMaxTasks = 0;
    int32_t m_iResumeTasks = 0;

  private:
    friend class VlTask;

    // Takes a task out of the queue (lock held); tells the count when it was there.
    void removeCancelledTask(VlTask* task);
    // Wakes the cancellers waiting for a task that has returned from execute.
    VlRecursiveCondition m_cancelDone;

    const std::u16string m_strName;
};
