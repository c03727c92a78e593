// VlResponseListener: the base of every receiver of asynchronous results, and the tasks that
// deliver results to it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "framework/task/vl_recursive_mutex.h"
#include "framework/task/vl_task.h"

class VlResponseListener;
class VlTaskGroup;
class VlTaskManager;

// A task that delivers one result to one listener, queued through the listener (postTask) on
// the manager of the listener's group. From then until the task is deleted the listener knows
// it, so that it can deliver or drop it before the listener goes away.
class VlListenerTask : public VlTask {
  public:
    VlListenerTask(VlResponseListener& listener, int32_t priority);
    // Forgets the task in its listener.
    ~VlListenerTask() override;

    // The same delivery as a new task in no group: whatever the task owns (its result) moves to
    // the copy, and this task is left to deliver nothing. Used to run a queued delivery on the
    // calling thread.
    virtual std::unique_ptr<VlListenerTask> takeDelivery() = 0;

  protected:
    VlResponseListener& getListener() const { return m_listener; }

  private:
    friend class VlResponseListener;

    VlResponseListener& m_listener;
    // Position in the listener's list while the listener knows the task.
    bool m_bKnown = false;
    std::list<VlListenerTask*>::iterator m_knownPos;
};

// Tells a listener that an asynchronous request failed (status 4: its remote volume's channel
// failed).
class VlAsyncErrorTask : public VlListenerTask {
  public:
    static constexpr int32_t kPriority = 1;

    VlAsyncErrorTask(VlResponseListener& listener, int32_t statusCode);

    // The listener's handleError(statusCode).
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

    int32_t getStatusCode() const { return m_iStatusCode; }

  private:
    int32_t m_iStatusCode;
};

// Results reach the listener as tasks on its task group, so they arrive on the thread of the
// listener's choosing (the group's manager) and, with the listener's own group, one at a time
// in the order they were posted. Posting is allowed from any thread.
//
// Teardown: every delivery queued for the listener runs (or is dropped) before the part of the
// listener it calls is destroyed. A subclass that overrides callbacks therefore calls stop() in
// its own destructor, so that queued results still reach its overrides while it is whole;
// nothing reaches a stopped listener.
//
// A listener must not be stopped or destroyed from inside its own callbacks on a manager with
// several threads: the wait would wait for itself.
class VlResponseListener {
  public:
    // The status of handleError when a remote volume's channel failed.
    static constexpr int32_t kConnectionLost = 4;

    // An owned group on `manager` (nullptr: the default worker pool) that runs one task at a time
    // and deletes finished tasks; started now when `start` is set, otherwise left to the owner
    // (getTaskGroup()->start()).
    explicit VlResponseListener(VlTaskManager* manager, bool start = true);
    VlResponseListener(const VlResponseListener&) = delete;
    VlResponseListener& operator=(const VlResponseListener&) = delete;

    // Waits until every delivery queued for the listener has run, and drops later posts
    // (closeDeliveries); then cancels an owned group. A borrowed group is left as it is: only
    // this listener's deliveries end. On a thread where waiting could never end (the group's
    // manager answers isOnlyRunnerThread(): the UI thread for a UI-bound listener), the queued
    // deliveries run here instead. Call without the manager's lock.
    virtual void stop();
    // stop(), then deletes an owned group. Exceptions are logged and swallowed.
    virtual ~VlResponseListener();
    // Default: nothing.
    virtual void handleError(int32_t statusCode);

    // Queues a VlAsyncErrorTask with status kConnectionLost.
    void postError();

    VlTaskGroup* getTaskGroup() const { return m_pGroup; }
    bool ownsGroup() const { return m_bOwnsGroup; }

  protected:
    // Borrows `group`: the listener neither starts, stops nor deletes it. The group must delete
    // finished tasks and outlive the listener.
    explicit VlResponseListener(VlTaskGroup& group);

    // Takes `task` (made for this listener) and adds it to the group; once the listener's
    // deliveries are closed the task is deleted instead. Any thread; without the manager's lock.
    void postTask(std::unique_ptr<VlListenerTask> task);
    // Returns once no delivery queued for this listener is left: each has run on the group's
    // manager, or here where waiting could never end (see stop); deliveries that a stopped group
    // would never run are dropped. Call without the manager's lock.
    void drainDeliveries();
    // From now on posts are dropped; then drainDeliveries(). Idempotent.
    void closeDeliveries();

  private:
    friend class VlListenerTask;

    // Under the manager's lock.
    void forget(VlListenerTask* task);
    // Whether the group would run the queued tasks (manager's lock held).
    bool groupWillRun() const;
    // The two halves of drainDeliveries; `lock` holds the manager's lock once.
    void runQueuedHere(std::unique_lock<VlRecursiveMutex>& lock);
    void waitForQueued(std::unique_lock<VlRecursiveMutex>& lock);
    // Cancels (and so deletes) every known task that is in the group and not running.
    void dropQueued();

    std::unique_ptr<VlTaskGroup> m_ownedGroup;
    VlTaskGroup* m_pGroup;
    bool m_bOwnsGroup;

    // Guarded by the lock of the group's manager (which also guards the tasks' states).
    // Invariant: the tasks posted for this listener and not yet deleted, in posting order; a
    // known task outside any group is still being added by postTask.
    std::list<VlListenerTask*> m_known;
    bool m_bClosed = false;
    // postTask calls between their hand-over to the group and their last touch of this
    // listener: a delivery can run (and be forgotten) before postTask has returned, and the
    // listener must not go before it has.
    int m_iAdding = 0;
    // Signalled whenever a known task is forgotten or an addition completes.
    VlRecursiveCondition m_knownChanged;
};
