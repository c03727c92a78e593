/*
 * Keeps a queue of tasks ordered by priority and runs them on the threads that call runNextTask.
 * enqueue inserts a task; runNextTask takes the front one, executes it with the lock released,
 * then either wakes the cancellers waiting in VlTask::cancelImpl or finishes the task in its group
 * itself. The settings are read and written under the same lock.
 */
#include "framework/task/vl_task_manager.h"

#include <cassert>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_log.h"

using vl_task_log::log;
using vl_task_log::perf;

VlTaskManager::VlTaskManager(std::u16string name)
    : VlTaskContainer(this), VlLifecycleListener(name), m_strName(std::move(name)) {}

VlTaskManager::~VlTaskManager() = default;

void VlTaskManager::taskCountChanged() {
    const std::size_t count = m_tasks.size();
    if (count % 10 == 0) {
        VL_LOG(perf(), kLogDebug2, m_strName << u" - task count is " << count);
    }
    notifyObservers();
}

// With this default, kRunInline has no effect in VlTaskGroup::runAndWait; a subclass that knows
// its threads overrides it.
bool VlTaskManager::isOwnThread() {
    return false;
}

bool VlTaskManager::isOnlyRunnerThread() {
    return false;
}

void VlTaskManager::setNumThreads(int32_t count) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    m_iNumThreads = count;
}

int32_t VlTaskManager::getNumThreads() const {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_iNumThreads;
}

int32_t VlTaskManager::getRemoteVolumeThreads() const {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    // With 4 threads, a setting of 0 answers 4 and a setting of 2 answers 2.
    return m_iRemoteVolumeThreads != 0 ? m_iRemoteVolumeThreads : m_iNumThreads;
}

void VlTaskManager::setRemoteVolumeThreads(int32_t count) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    m_iRemoteVolumeThreads = count;
}

void VlTaskManager::setThrottle(int32_t maxTasks, int32_t resumeTasks) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    m_iMaxTasks = maxTasks;
    m_iResumeTasks = resumeTasks;
}

int32_t VlTaskManager::getMaxTasks() const {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_iMaxTasks;
}

int32_t VlTaskManager::getResumeTasks() const {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_iResumeTasks;
}

void VlTaskManager::enqueue(VlTask* task) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    task->m_iState = VlTask::kQueued;
    // A multiset iterator stays valid while other tasks come and go, so a cancel can erase exactly
    // this task and not another of equal priority.
    task->m_queuePos = m_tasks.insert(task);
    taskCountChanged();
}

namespace {
// The task the calling thread is executing for a manager, if any.
thread_local VlTask* t_currentTask = nullptr;
}  // namespace

VlTask* VlTaskManager::currentTask() {
    return t_currentTask;
}

void VlTaskManager::runNextTask(std::unique_lock<VlRecursiveMutex>& lock) {
    // Invariant: the lock is held once, so releasing it here really lets other threads in.
    assert(m_lock.depthHeldByCurrentThread() == 1);
    // The queue must not be empty here; the caller checks that under the same lock.
    VlTask* task = *m_tasks.begin();
    m_tasks.erase(m_tasks.begin());
    VL_LOG(perf(), kLogDebug3, m_strName << u" - execute task " << vl_task_log::className(task));
    VL_LOG(log(), kLogDebug2, m_strName << u" - execute task " << static_cast<const void*>(task));

    task->m_iState = VlTask::kRunning;
    task->m_runner = std::this_thread::get_id();
    // Saved and restored so that a run nested inside another task's execute gives currentTask its
    // outer task back.
    VlTask* outerTask = t_currentTask;
    t_currentTask = task;
    lock.unlock();
    runGuarded(log(), kLogCritical, [task] { task->execute(); });
    lock.lock();
    t_currentTask = outerTask;
    // Set under the lock before the wake-up below, because cancellers wait for the state to leave
    // kRunning.
    task->m_iState = VlTask::kIdle;
    task->m_runner = std::thread::id();

    if (task->m_cCancelWaiters > 0) {
        // From here the task belongs to the cancellers: the last one tells the group and may
        // delete it, so this run must not touch it again.
        m_cancelDone.notifyAll();
    } else if (task->m_bDeleteAfterRun || task->finishInGroup()) {
        delete task;
    }
    taskCountChanged();
}

void VlTaskManager::removeCancelledTask(VlTask* task) {
    VL_LOG(log(), kLogDebug2, m_strName << u" - cancel task " << static_cast<const void*>(task));
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    // A running task has already left the queue, so its m_queuePos no longer points at an element
    // and must not be erased.
    if (task->m_iState == VlTask::kQueued) {
        m_tasks.erase(task->m_queuePos);
        taskCountChanged();
    }
}
