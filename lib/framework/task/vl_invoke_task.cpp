#include "framework/task/vl_invoke_task.h"

#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_manager.h"

void VlInvokeWait::finish(bool ran) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_bFinished) {
        return;
    }
    m_bFinished = true;
    m_bRan = ran;
    m_changed.notify_all();
}

void VlInvokeWait::release() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_bReleased = true;
    m_changed.notify_all();
}

VlInvokeWait::Outcome VlInvokeWait::wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_bFinished || m_bReleased; });
    if (!m_bFinished) {
        return kReleased;
    }
    return m_bRan ? kRan : kDropped;
}

bool VlInvokeWait::waitFinished() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_bFinished; });
    return m_bRan;
}

VlInvokeTaskBase::VlInvokeTaskBase(VlTaskGroup* group) : VlTask(group->getManager(), 0) {}

VlInvokeTaskBase::~VlInvokeTaskBase() {
    if (m_wait) {
        // Under the manager's lock, so that a waiter withdrawing the call never sees a task
        // that is going away.
        std::lock_guard<VlRecursiveMutex> lock(getManager()->getLock());
        m_wait->forgetTask();
        m_wait->finish(false);
    }
}

void VlInvokeTaskBase::execute() {
    // Finished also when invoke throws, so that runAndWait never waits for ever.
    struct Finish {
        std::shared_ptr<VlInvokeWait> wait;
        ~Finish() {
            if (wait) {
                wait->finish(true);
            }
        }
    } finish{m_wait};
    invoke();
}
