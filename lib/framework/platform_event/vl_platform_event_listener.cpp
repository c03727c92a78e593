/*
 * Turns every event the manager hands to a listener into a task on that listener's own group. A
 * task carries one event reference and gives it back exactly once, whether it runs, throws or is
 * cancelled. Shutdown goes in the opposite direction to delivery: the listener leaves the
 * manager's list first, and only then is its group destroyed.
 */
#include "framework/platform_event/vl_platform_event_listener.h"

#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/task/vl_task_group.h"

VlPlatformEventListener::VlPlatformEventListener(VlTaskManager* manager)
    : m_pManager(manager),
      m_group(
          std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true, manager)) {
    VlPlatformEventManager::instance().addListener(this);
    m_group->start();
}

VlPlatformEventListener::~VlPlatformEventListener() {
    stopDeliveries();
}

bool VlPlatformEventListener::accepts(const VlPlatformEvent&) {
    return true;
}

void VlPlatformEventListener::waitForDeliveries() {
    if (m_group) {
        m_group->waitForAllTasks();
    }
}

void VlPlatformEventListener::stopDeliveries() {
    if (!m_group) {
        return;
    }
    // This takes the manager's lock, so it waits for a dispatch running on another thread. It must
    // come before the reset, since deliver uses m_group without a null check.
    VlPlatformEventManager::instance().removeListener(this);
    // The group's destructor cancels what is queued (each task then releases its event) and
    // waits for a running delivery.
    m_group.reset();
}

void VlPlatformEventListener::deliver(VlPlatformEvent* event, int32_t priority) {
    m_group->addTask(new VlPlatformEventTask(*this, event, m_pManager, priority));
}

VlPlatformEventTask::VlPlatformEventTask(VlPlatformEventListener& listener, VlPlatformEvent* event,
                                         VlTaskManager* manager, int32_t priority)
    : VlTask(manager, priority), m_listener(listener), m_event(event) {}

VlPlatformEventTask::~VlPlatformEventTask() {
    releaseEvent();
}

void VlPlatformEventTask::execute() {
    // The reference goes whether or not the listener throws.
    struct ReleaseGuard {
        VlPlatformEventTask* task;
        ~ReleaseGuard() { task->releaseEvent(); }
    } guard{this};
    m_listener.handleEvent(*m_event);
}

void VlPlatformEventTask::releaseEvent() {
    if (m_event != nullptr) {
        VlPlatformEvent* event = m_event;
        // Cleared before the release, because the destructor calls this method again after execute
        // and must then find null instead of dropping a second reference.
        m_event = nullptr;
        event->release();
    }
}
