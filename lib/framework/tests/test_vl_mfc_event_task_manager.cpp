/*
 * Checks the queue behind the UI-thread task manager without any window, using a counting waker, a
 * settable clock and the headless loop. Tasks are scheduled from workers or the test thread, the
 * first one into an empty queue wakes the loop, and handleEvent drains a time slice and returns
 * how many tasks remain. The thread that calls init becomes the manager's own thread, which
 * decides whether a call made through a task group is queued or run inline. Before init there is
 * no such thread, so a waiting call runs where it is made.
 */
#include "framework/task/vl_mfc_event_task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "framework/task/vl_headless_task_loop.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_waker.h"

using namespace std::chrono_literals;

namespace {

// Takes the manager as an argument, so each test can use a local one with an empty queue. The task
// must outlive its execution, since the tests keep ownership.
class FunctionTask : public VlTask {
  public:
    FunctionTask(VlTaskManager* manager, std::function<void()> body, int32_t priority = 0)
        : VlTask(manager, priority), m_body(std::move(body)) {}
    void execute() override { m_body(); }

  private:
    std::function<void()> m_body;
};

struct CountingWaker : VlTaskWaker {
    // Atomic because wake is called on the scheduling thread while the test thread reads the
    // count.
    std::atomic<int> wakes{0};
    void wake() override { ++wakes; }
};

}  // namespace

TEST(VlMFCEventTaskManager, OnlyTheFirstQueuedTaskWakesTheLoop) {
    VlMFCEventTaskManager manager;
    CountingWaker waker;
    manager.init(&waker);

    std::vector<std::unique_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>(&manager, [] {}));
    }
    std::thread worker([&] {
        for (auto& task : tasks) {
            task->schedule();
        }
    });
    worker.join();
    EXPECT_EQ(waker.wakes.load(), 1);

    // Draining to 0 is what arms the next wake; a task added to a non-empty queue relies on the
    // wake already sent.
    EXPECT_EQ(manager.handleEvent(), 0);
    tasks[0]->schedule();
    EXPECT_EQ(waker.wakes.load(), 2) << "an emptied queue wakes again";
    manager.handleEvent();
}

TEST(VlMFCEventTaskManager, ADrainStopsStartingTasksAfterTheSlice) {
    VlMFCEventTaskManager manager;
    int64_t now = 1000;
    manager.setClock([&now] { return now; });

    int ran = 0;
    std::vector<std::unique_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>(&manager, [&] {
            now += 60;  // each task takes 60 ms
            ++ran;
        }));
        tasks.back()->schedule();
    }
    // The clock goes from 1000 to 1060 and then 1120, past the 100 ms slice, so two tasks run and
    // three remain. The second call starts a new slice at 1120, runs two more and leaves one.
    EXPECT_EQ(manager.handleEvent(), 3);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(manager.handleEvent(), 1);
    EXPECT_EQ(manager.handleEvent(), 0);
    EXPECT_EQ(ran, 5);
}

TEST(VlMFCEventTaskManager, OwnThreadIsTheThreadThatCalledInit) {
    VlMFCEventTaskManager manager;
    EXPECT_FALSE(manager.isOwnThread()) << "before init";
    CountingWaker waker;
    manager.init(&waker);
    EXPECT_TRUE(manager.isOwnThread());

    // From a worker, the inline bit alone queues the call for the UI thread.
    VlTaskGroup group(true, false, &manager);
    group.start();
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        EXPECT_FALSE(manager.isOwnThread());
        // runAndWait returns without waiting here, since kWait is not given. That is why the
        // worker can be joined while the call is still queued and ran is still false.
        group.runAndWait(new VlInvokeFunctionTask(&group, [&] { ran = true; }),
                         VlTaskGroup::kRunInline);
    });
    worker.join();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(manager.getTaskCount(), 1u);
    manager.handleEvent();
    EXPECT_TRUE(ran.load());
}

TEST(VlMFCEventTaskManager, WaitingBeforeTheLoopRunsRunsTheCallInline) {
    VlMFCEventTaskManager manager;
    VlTaskGroup group(true, false, &manager);
    group.start();
    bool ran = false;
    // init has not been called, so no thread is known to drain the queue, and waiting for a queued
    // call would block for good.
    group.runAndWait(new VlInvokeFunctionTask(&group, [&] { ran = true; }), VlTaskGroup::kWait);
    EXPECT_TRUE(ran);
}

TEST(VlHeadlessTaskLoop, RunsTasksFromOtherThreadsOnTheLoopThread) {
    VlMFCEventTaskManager manager;
    VlHeadlessTaskLoop loop(manager);
    std::promise<std::thread::id> loopThread;
    std::thread ui([&] {
        loopThread.set_value(std::this_thread::get_id());
        loop.run();
    });
    // Blocks until the loop thread has published its id, which the calls below compare with their
    // own.
    const std::thread::id uiId = loopThread.get_future().get();
    // Until the loop has initialised the manager, waits run inline on the waiting thread, so
    // let one queued task prove the loop is draining before the workers start.
    std::promise<void> draining;
    FunctionTask ready(&manager, [&] { draining.set_value(); });
    ready.schedule();
    draining.get_future().wait();

    // Waiting from workers: each call returns only after it ran on the loop thread.
    VlTaskGroup group(true, false, &manager);
    group.start();
    std::atomic<int> onLoop{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                group.runAndWait(
                    new VlInvokeFunctionTask(&group,
                                             [&] {
                                                 // The id is tested inside the call, so one run
                                                 // inline on a worker would not be counted. Four
                                                 // workers making 50 calls each must give exactly
                                                 // 200.
                                                 if (std::this_thread::get_id() == uiId) {
                                                     ++onLoop;
                                                 }
                                             }),
                    VlTaskGroup::kWait);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(onLoop.load(), 200);

    // quit is issued from a task, on the loop thread itself. The join then ensures that the loop
    // no longer uses the manager or this task when they are destroyed.
    FunctionTask stop(&manager, [&] { loop.quit(); });
    stop.schedule();
    ui.join();
}
