#include "framework/task/vl_task_group.h"

#include <cassert>
#include <mutex>
#include <vector>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_log.h"
#include "framework/task/vl_task_manager.h"
#include "framework/task/vl_thread_task_manager.h"

using vl_task_log::log;
using vl_task_log::perf;

namespace {
VlTaskManager* orDefault(VlTaskManager* manager) {
    return manager != nullptr ? manager : &VlThreadTaskManager::instance();
}
}  // namespace

VlTaskGroup::VlTaskGroup(bool deleteWhenDone, bool oneAtATime, VlTaskManager* manager)
    : VlTaskContainer(orDefault(manager)),
      m_bDeleteWhenDone(deleteWhenDone),
      m_bOneAtATime(oneAtATime),
      m_iMaxTasks(m_pManager->getMaxTasks()),
      m_iResumeTasks(m_pManager->getResumeTasks()) {
    if (m_iMaxTasks != 0) {
        VL_LOG(log(), kLogDebug1,
               u"Throttle control set to : " << m_iMaxTasks << u" " << m_iResumeTasks);
    } else {
        VL_LOG(log(), kLogDebug1, u"Throttle control disabled");
    }
    VL_LOG(log(), kLogDebug1, u"New Task Group created");
}

VlTaskGroup::~VlTaskGroup() {
    cancelAllTasks();
    // What is left runs this very destruction (the group's owner went from within one of its
    // tasks): its run must not come back to a group that is gone.
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    for (VlTask* task : m_tasks) {
        task->m_pGroup = nullptr;
        task->m_bGroupActive = false;
        task->m_bDeleteAfterRun = m_bDeleteWhenDone;
    }
}

bool VlTaskGroup::isStarted() const {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    return m_bStarted;
}

bool VlTaskGroup::runsSingleThreaded() const {
    return m_pManager->getNumThreads() == 1;
}

void VlTaskGroup::addTask(VlTask* task) {
    std::unique_lock<VlRecursiveMutex> lock(m_pManager->getLock());
    assert(task->m_pGroup == nullptr && task->m_iState == VlTask::kIdle);
    if (m_iMaxTasks != 0 && m_throttle.getCount() >= m_iMaxTasks - m_iResumeTasks) {
        VL_LOG(log(), kLogInfo,
               u"Reached max pending tasks: " << m_tasks.size() << u" Waiting... "
                                              << static_cast<const void*>(this));
        // The producer waits without the lock so that the workers can finish tasks meanwhile.
        assert(m_pManager->getLock().depthHeldByCurrentThread() == 1);
        lock.unlock();
        m_throttle.wait();
        lock.lock();
        VL_LOG(log(), kLogDebug1, u"Resuming... Pending tasks reduced to " << m_tasks.size());
    }

    m_pending.increment();
    task->m_pManager = m_pManager;
    task->m_groupPos = m_tasks.insert(task);
    if (m_iMaxTasks != 0 && m_tasks.size() > static_cast<std::size_t>(m_iResumeTasks)) {
        m_throttle.increment();
        VL_LOG(log(), kLogDebug3, u"Throttle count incremented to " << m_throttle.getCount());
    }
    task->m_pGroup = this;
    if (m_tasks.size() % 1000 == 0) {
        VL_LOG(log(), kLogDebug1, u"Number of tasks pending=" << m_tasks.size());
    }

    if (m_bStarted && (!m_bOneAtATime || runsSingleThreaded() || m_cActive == 0)) {
        queueTask(task);
    }
    taskCountChanged();
}

void VlTaskGroup::queueTask(VlTask* task) {
    if (task->m_iState != VlTask::kIdle) {
        return;
    }
    if (!task->m_bGroupActive) {
        task->m_bGroupActive = true;
        ++m_cActive;
    }
    task->schedule();
}

void VlTaskGroup::start() {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    if (m_bStarted) {
        return;
    }
    m_bStarted = true;
    taskCountChanged();
    if (m_bOneAtATime) {
        // A task left running by cancelPending still counts as the one in flight.
        if (m_cActive == 0 && !m_tasks.empty()) {
            queueTask(*m_tasks.begin());
        }
        return;
    }
    // Copied first: queueing may run (and finish) tasks on other threads at once.
    const std::vector<VlTask*> tasks(m_tasks.begin(), m_tasks.end());
    for (VlTask* task : tasks) {
        queueTask(task);
    }
}

bool VlTaskGroup::taskFinished(VlTask* task) {
    if (m_throttle.getCount() > 0) {
        m_throttle.decrement();
        VL_LOG(log(), kLogDebug3, u"Throttle count decremented to " << m_throttle.getCount());
    }
    task->m_pGroup = nullptr;
    if (task->m_bGroupActive) {
        task->m_bGroupActive = false;
        --m_cActive;
    }
    bool deleteTask = false;
    bool deleteGroup = false;
    // While cancelling, cancelAll deletes or releases what is left once every task is cancelled.
    if (!m_bCancelling) {
        m_tasks.erase(task->m_groupPos);
        // Invariant: in one-at-a-time mode at most one task of the group is in flight (all of
        // them on a single-threaded manager, which runs them one at a time anyway).
        if (m_bOneAtATime && m_bStarted && m_cActive == 0 && !m_tasks.empty()) {
            queueTask(*m_tasks.begin());
        }
        taskCountChanged();
        deleteTask = m_bDeleteWhenDone;
        deleteGroup = m_bDeleteSelfWhenEmpty && m_tasks.empty();
    }
    // Last use of the group: once the pending count reaches 0 a waiter may delete it.
    m_pending.decrement();
    if (deleteGroup) {
        delete this;
    }
    return deleteTask;
}

void VlTaskGroup::cancelAll() {
    {
        std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
        if (!m_bStarted) {
            return;
        }
    }
    cancelAllTasks();
}

void VlTaskGroup::cancelAllTasks() {
    std::unique_lock<VlRecursiveMutex> lock(m_pManager->getLock());
    m_bStarted = false;
    m_bCancelling = true;
    const std::vector<VlTask*> tasks(m_tasks.begin(), m_tasks.end());
    lock.unlock();
    // Lowest priority and newest first, so that nothing left waits to be queued next.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        (*it)->cancel();
    }
    lock.lock();

    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        VlTask* task = *it;
        if (task->m_iState == VlTask::kRunning) {
            // A task that cancelled its own group: its run finishes it as usual.
            ++it;
            continue;
        }
        it = m_tasks.erase(it);
        if (task->m_pGroup == this) {
            // Added while the cancels ran.
            taskFinished(task);
        }
        if (m_bDeleteWhenDone) {
            delete task;
        }
    }
    m_bCancelling = false;
    taskCountChanged();
}

void VlTaskGroup::cancelPending() {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    // Stopped first, so that cancelling one task does not queue the next.
    m_bStarted = false;
    const std::vector<VlTask*> tasks(m_tasks.begin(), m_tasks.end());
    for (VlTask* task : tasks) {
        task->cancelIfNotRunning();
    }
    taskCountChanged();
}

void VlTaskGroup::waitForAllTasks() {
    VL_LOG(perf(), kLogDebug3, u"waitForAllTasks");
    assert(!m_pManager->getLock().heldByCurrentThread());
    m_pending.wait();
}

bool VlTaskGroup::waitWouldNeverEnd() {
    if (m_pManager->isOnlyRunnerThread()) {
        return true;
    }
    // A one-at-a-time group queues the next task only once the running one has returned.
    VlTask* current = VlTaskManager::currentTask();
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    return m_bOneAtATime && current != nullptr && current->m_pGroup == this;
}

bool VlTaskGroup::runAndWait(VlInvokeTaskBase* task, int flags) {
    bool runHere = (flags & kRunInline) != 0 && m_pManager->isOwnThread();
    if (!runHere && (flags & kWait) != 0 && waitWouldNeverEnd()) {
        VL_LOG(log(), kLogWarning,
               u"runAndWait: the calling thread would wait for itself; running the task inline");
        runHere = true;
    }
    if (runHere) {
        runGuarded(log(), kLogCritical, [task] { task->execute(); });
        delete task;
        return true;
    }
    if ((flags & kWait) == 0) {
        addTask(task);
        return true;
    }
    return waitForCall(task, VlTaskManager::currentTask());
}

bool VlTaskGroup::waitForCall(VlInvokeTaskBase* task, VlTask* caller) {
    auto wait = std::make_shared<VlInvokeWait>(task);
    task->setWait(wait);
    bool refused = false;
    if (caller != nullptr) {
        // Registered before the call is added, so that a canceller arriving at any point
        // afterwards finds it.
        std::lock_guard<VlRecursiveMutex> lock(caller->m_pManager->getLock());
        if (caller->m_cCancelWaiters > 0) {
            refused = true;
        } else {
            caller->m_pendingCall = wait;
        }
    }
    if (refused) {
        VL_LOG(log(), kLogInfo, u"runAndWait: the calling task is being cancelled; call dropped");
        delete task;
        return false;
    }
    addTask(task);
    const VlInvokeWait::Outcome outcome = wait->wait();
    if (caller != nullptr) {
        std::lock_guard<VlRecursiveMutex> lock(caller->m_pManager->getLock());
        caller->m_pendingCall.reset();
    }
    if (outcome != VlInvokeWait::kReleased) {
        return outcome == VlInvokeWait::kRan;
    }
    return withdrawCall(wait);
}

bool VlTaskGroup::withdrawCall(const std::shared_ptr<VlInvokeWait>& wait) {
    {
        std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
        VlTask* task = wait->task();
        // A call already running on another thread is let finish: it may not be cut short.
        if (task != nullptr && task->m_iState != VlTask::kRunning) {
            VL_LOG(log(), kLogInfo,
                   u"runAndWait: the calling task is being cancelled; call dropped");
            task->cancel();
            if (wait->task() != nullptr) {
                // Kept by a group that does not delete finished tasks; runAndWait took it.
                delete task;
            }
            return false;
        }
    }
    return wait->waitFinished();
}

void VlTaskGroup::deleteSelfWhenEmpty() {
    {
        std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
        if (!m_tasks.empty()) {
            m_bDeleteSelfWhenEmpty = true;
            return;
        }
    }
    delete this;
}
