/*
 * Moves a task between idle, queued and running under its manager's lock. schedule hands an idle
 * task to the manager; cancelImpl, shared by cancel and the destructor, takes it off the queue or
 * waits for its run to end. The side that ends the task then calls finishInGroup, whose answer
 * decides deletion.
 */
#include "framework/task/vl_task.h"

#include <mutex>

#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_manager.h"
#include "framework/task/vl_thread_task_manager.h"

VlTask::VlTask(VlTaskManager* manager, int32_t priority)
    : m_pManager(manager != nullptr ? manager : &VlThreadTaskManager::instance()),
      m_iPriority(priority) {}

VlTask::~VlTask() {
    cancelImpl(false);
}

void VlTask::cancel() {
    cancelImpl(true);
}

void VlTask::schedule() {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    if (m_iState == kIdle) {
        m_iState = kQueued;
        m_pManager->schedule(this);
    }
}

bool VlTask::cancelIfNotRunning() {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    if (m_iState == kRunning) {
        return false;
    }
    // The lock is recursive, so cancel can take it again; holding it here keeps the task from
    // starting in between.
    cancel();
    return true;
}

VlTask::State VlTask::getState() const {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    return m_iState;
}

VlTaskGroup* VlTask::getGroup() const {
    std::lock_guard<VlRecursiveMutex> lock(m_pManager->getLock());
    return m_pGroup;
}

void VlTask::cancelImpl(bool mayDelete) {
    VlTaskManager* manager = m_pManager;
    std::unique_lock<VlRecursiveMutex> lock(manager->getLock());
    if (m_iState != kIdle) {
        manager->removeCancelledTask(this);
        if (m_iState == kRunning) {
            if (m_runner == std::this_thread::get_id()) {
                // Cancelled from its own execute: the run finishes it when execute returns.
                return;
            }
            // Counted before the wait: runNextTask sees a count above 0 and leaves telling the
            // group to the cancellers.
            ++m_cCancelWaiters;
            if (m_pendingCall) {
                m_pendingCall->release();
            }
            manager->m_cancelDone.wait(manager->getLock(), [this] { return m_iState != kRunning; });
            if (--m_cCancelWaiters > 0) {
                // Another canceller is still waking up; the last one tells the group.
                return;
            }
        }
    }
    m_iState = kIdle;
    if (finishInGroup() && mayDelete) {
        // The lock guard refers to the manager's mutex, not to the task, so it can still unlock
        // afterwards.
        delete this;
    }
}

bool VlTask::finishInGroup() {
    return m_pGroup != nullptr && m_pGroup->taskFinished(this);
}
