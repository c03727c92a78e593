// VlMFCEventTaskManager: the task manager whose thread is the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "framework/task/vl_task_manager.h"

class VlTaskWaker;

// Tasks scheduled from any thread are queued by priority; the UI loop is woken once when the
// queue goes from empty to one task and drains it in its idle time, in slices of at most
// 100 ms (handleEvent), so the interface stays responsive. Tasks execute on the UI thread
// without the manager's lock and may touch windows directly. Its lifecycle operations do
// nothing and it is not entered in the lifecycle manager.
class VlMFCEventTaskManager : public VlTaskManager {
  public:
    // Milliseconds on a clock that only moves forward.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kSliceMillis = 100;

    // The process-wide manager, created on first use and never destroyed.
    static VlMFCEventTaskManager& instance();

    // A private manager (tests and tools); the program uses instance().
    VlMFCEventTaskManager();

    // Called on the UI thread once its loop can be woken: records the calling thread as the
    // UI thread, keeps `waker` (not owned; it must outlive the manager's use) and drains the
    // queue once.
    void init(VlTaskWaker* waker);
    // Forgets `waker` (when it is the one kept) and the UI thread, as before init: tasks then
    // wait for the next init. Called by a loop that ends.
    void detach(VlTaskWaker* waker);

    void schedule(VlTask* task) override;
    // Whether the calling thread is the recorded UI thread (false before init).
    bool isOwnThread() override;
    // A wait for a task of this manager could never end on the UI thread itself, nor before
    // init (the thread that will drain has not started its loop).
    bool isOnlyRunnerThread() override;

    // The drain, on the UI thread: runs queued tasks in priority order until the queue is
    // empty or kSliceMillis have passed since it began (a running task is not interrupted);
    // answers the number of tasks still queued.
    int handleEvent();

    // Test hook: replaces the clock of the slices.
    void setClock(Clock clock);

  private:
    std::thread::id m_uiThread;  // guarded by the lock
    VlTaskWaker* m_pWaker = nullptr;
    Clock m_clock;
};
