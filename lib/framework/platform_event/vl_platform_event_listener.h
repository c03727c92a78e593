// VlPlatformEventListener: a receiver of platform events, and the task that delivers one event
// to one listener.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/task/vl_task.h"

class VlPlatformEvent;
class VlTaskGroup;
class VlTaskManager;

// Events reach a listener as tasks on its own group, which runs one task at a time on the task
// manager given at construction: a listener sees its events in dispatch order, one after the
// other, never on the dispatching thread; different listeners run concurrently.
class VlPlatformEventListener {
  public:
    // Registers the listener with VlPlatformEventManager (appended) and starts its group.
    // `manager` (not owned) runs the deliveries; nullptr means the default worker pool.
    // Registration happens before the derived part exists: an event dispatched on another
    // thread in that moment may reach a half-built listener.
    explicit VlPlatformEventListener(VlTaskManager* manager);
    VlPlatformEventListener(const VlPlatformEventListener&) = delete;
    VlPlatformEventListener& operator=(const VlPlatformEventListener&) = delete;
    // Unregisters, then cancels the deliveries not yet run (releasing their events) and waits
    // for a running one. A derived class whose handleEvent uses its own members must call
    // stopDeliveries() in its destructor, before those members go.
    virtual ~VlPlatformEventListener();

    // Whether the listener wants `event`; called during dispatch, on the dispatching thread and
    // under the event manager's lock. True unless overridden.
    virtual bool accepts(const VlPlatformEvent& event);
    // True for a listener whose handleEvent is a few instructions safe on any thread: dispatch
    // then calls it at once, on the dispatching thread and under the manager's lock, instead of
    // queuing a delivery task on the listener's group. False unless overridden.
    virtual bool handlesOnDispatch() const { return false; }
    // Handles one accepted event on the listener's group. Exceptions are logged by the task
    // runner; the event's reference is released either way.
    virtual void handleEvent(VlPlatformEvent& event) = 0;

    // Blocks until every delivery queued so far has been handled. Not on the listener's own
    // group.
    void waitForDeliveries();

  protected:
    // Unregisters the listener and ends its deliveries (idempotent).
    void stopDeliveries();

  private:
    friend class VlPlatformEventManager;

    // Queues the delivery of `event` (whose reference the task takes over) at `priority`.
    void deliver(VlPlatformEvent* event, int32_t priority);

    VlTaskManager* m_pManager;
    std::unique_ptr<VlTaskGroup> m_group;
};

// Runs handleEvent on the listener, then releases the event's reference. A task cancelled
// before it ran releases the reference when it is deleted.
class VlPlatformEventTask : public VlTask {
  public:
    // Takes over one reference of `event`.
    VlPlatformEventTask(VlPlatformEventListener& listener, VlPlatformEvent* event,
                        VlTaskManager* manager, int32_t priority);
    ~VlPlatformEventTask() override;

    void execute() override;

  private:
    void releaseEvent();

    VlPlatformEventListener& m_listener;
    VlPlatformEvent* m_event;  // null once released
};
