#include "framework/task/vl_response_listener.h"

#include <cassert>
#include <mutex>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_log.h"
#include "framework/task/vl_task_manager.h"

using vl_task_log::log;

VlListenerTask::VlListenerTask(VlResponseListener& listener, int32_t priority)
    : VlTask(listener.getTaskGroup()->getManager(), priority), m_listener(listener) {}

VlListenerTask::~VlListenerTask() {
    // The manager of the listener's group: its lock guards what the listener knows.
    std::lock_guard<VlRecursiveMutex> lock(getManager()->getLock());
    if (m_bKnown) {
        m_listener.forget(this);
    }
}

VlAsyncErrorTask::VlAsyncErrorTask(VlResponseListener& listener, int32_t statusCode)
    : VlListenerTask(listener, kPriority), m_iStatusCode(statusCode) {}

void VlAsyncErrorTask::execute() {
    getListener().handleError(m_iStatusCode);
}

std::unique_ptr<VlListenerTask> VlAsyncErrorTask::takeDelivery() {
    return std::make_unique<VlAsyncErrorTask>(getListener(), m_iStatusCode);
}

VlResponseListener::VlResponseListener(VlTaskManager* manager, bool start)
    : m_ownedGroup(
          std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true, manager)),
      m_pGroup(m_ownedGroup.get()),
      m_bOwnsGroup(true) {
    if (start) {
        m_pGroup->start();
    }
}

VlResponseListener::VlResponseListener(VlTaskGroup& group)
    : m_pGroup(&group), m_bOwnsGroup(false) {}

VlResponseListener::~VlResponseListener() {
    runGuarded(log(), kLogError, [this] { VlResponseListener::stop(); });
    m_ownedGroup.reset();
}

void VlResponseListener::stop() {
    closeDeliveries();
    if (m_bOwnsGroup) {
        m_pGroup->cancelAll();
    }
}

void VlResponseListener::handleError(int32_t) {}

void VlResponseListener::postError() {
    postTask(std::make_unique<VlAsyncErrorTask>(*this, kConnectionLost));
}

void VlResponseListener::postTask(std::unique_ptr<VlListenerTask> task) {
    VlRecursiveMutex& managerLock = m_pGroup->getManager()->getLock();
    VlListenerTask* known = task.get();
    {
        std::lock_guard<VlRecursiveMutex> lock(managerLock);
        if (m_bClosed) {
            VL_LOG(log(), kLogDebug1, u"Response listener closed: delivery dropped");
            return;  // the task goes, and its result with it
        }
        known->m_bKnown = true;
        known->m_knownPos = m_known.insert(m_known.end(), known);
        ++m_iAdding;
    }
    // Outside the lock: a throttled group blocks here until its tasks drain.
    m_pGroup->addTask(task.release());
    std::lock_guard<VlRecursiveMutex> lock(managerLock);
    --m_iAdding;
    m_knownChanged.notifyAll();
}

void VlResponseListener::forget(VlListenerTask* task) {
    m_known.erase(task->m_knownPos);
    task->m_bKnown = false;
    m_knownChanged.notifyAll();
}

bool VlResponseListener::groupWillRun() const {
    return m_pGroup->isStarted();
}

void VlResponseListener::closeDeliveries() {
    {
        std::lock_guard<VlRecursiveMutex> lock(m_pGroup->getManager()->getLock());
        m_bClosed = true;
    }
    drainDeliveries();
}

void VlResponseListener::drainDeliveries() {
    VlTaskManager* manager = m_pGroup->getManager();
    const bool waitWouldNeverEnd = manager->isOnlyRunnerThread();
    std::unique_lock<VlRecursiveMutex> lock(manager->getLock());
    // Invariant: held once, so the waits below really release it.
    assert(manager->getLock().depthHeldByCurrentThread() == 1);
    if (waitWouldNeverEnd) {
        runQueuedHere(lock);
    } else {
        waitForQueued(lock);
    }
}

void VlResponseListener::runQueuedHere(std::unique_lock<VlRecursiveMutex>& lock) {
    VlRecursiveMutex& managerLock = *lock.mutex();
    for (;;) {
        VlListenerTask* next = nullptr;
        bool adding = false;
        for (VlListenerTask* task : m_known) {
            if (task->getGroup() == nullptr) {
                adding = true;  // postTask has yet to hand it to the group
            } else if (task->getState() != VlTask::kRunning) {
                next = task;
                break;
            }
            // A running one is the caller's own callback: it ends after this returns.
        }
        if (next == nullptr) {
            if (!adding && m_iAdding == 0) {
                return;
            }
            m_knownChanged.wait(managerLock);
            continue;
        }
        std::unique_ptr<VlListenerTask> delivery;
        if (groupWillRun()) {
            delivery = next->takeDelivery();
        }
        // Not running, so this returns at once; the group deletes the emptied task (and queues
        // its next one, which the next round takes).
        next->cancel();
        if (delivery) {
            lock.unlock();
            runGuarded(log(), kLogCritical, [&delivery] { delivery->execute(); });
            delivery.reset();
            lock.lock();
        }
    }
}

void VlResponseListener::waitForQueued(std::unique_lock<VlRecursiveMutex>& lock) {
    while (!m_known.empty() || m_iAdding > 0) {
        if (!groupWillRun()) {
            // A stopped group would keep them forever.
            dropQueued();
            if (m_known.empty() && m_iAdding == 0) {
                return;
            }
        }
        m_knownChanged.wait(*lock.mutex());
    }
}

void VlResponseListener::dropQueued() {
    for (auto it = m_known.begin(); it != m_known.end();) {
        VlListenerTask* task = *it++;  // cancelling deletes the task and its entry
        if (task->getGroup() != nullptr && task->getState() != VlTask::kRunning) {
            task->cancel();
        }
    }
}
