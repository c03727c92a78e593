/*
 * Runs task groups on small private pools and pins down their order, limits, cancelling, waiting
 * and lifetime. A task here is a lambda wrapped for the queue. Most tests hold the workers at a
 * gate, wait until an atomic shows that a task is running, queue more work behind it, then open
 * the gate and check counters. The gate makes the order of events certain where a sleep could only
 * make it likely. Locals captured by reference carry the results, so a test waits for its tasks
 * before it reads them.
 */
#include "framework/task/vl_task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_waker.h"
#include "framework/task/vl_thread_task_manager.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

using vl_test::CaptureAppender;
using vl_test::waitUntil;

class FunctionTask : public VlTask {
  public:
    FunctionTask(VlTaskManager* manager, int32_t priority, std::function<void()> body)
        : VlTask(manager, priority), m_body(std::move(body)) {}
    void execute() override { m_body(); }

  private:
    std::function<void()> m_body;
};

// A one-shot barrier the test opens.
class Gate {
  public:
    // Once per gate: a second set_value on the same promise throws std::future_error.
    void open() { m_promise.set_value(); }
    // Blocks without a time limit until open(), and returns at once if the gate is already open,
    // so it does not matter which side comes first.
    void pass() const { m_future.wait(); }

  private:
    std::promise<void> m_promise;
    // Must stay declared after m_promise, since its initializer takes the future from it. It is
    // shared so that several tasks can wait at one gate.
    std::shared_future<void> m_future = m_promise.get_future().share();
};

// A private pool started for the test and stopped at its end.
class Pool {
  public:
    explicit Pool(int32_t threads, int32_t maxTasks = 0, int32_t resumeTasks = 0)
        : m_pool(u"TestPool") {
        // Thread count and throttle are set before start(), so the workers begin with both in
        // place.
        m_pool.setNumThreads(threads);
        m_pool.setThrottle(maxTasks, resumeTasks);
        m_pool.start();
    }
    // Tests declare the pool before their group, so at scope end the group goes first, while its
    // workers still run.
    ~Pool() { m_pool.stop(); }
    VlThreadTaskManager* operator->() { return &m_pool; }
    VlThreadTaskManager* get() { return &m_pool; }

  private:
    VlThreadTaskManager m_pool;
};

}  // namespace

TEST(VlTaskGroup, HigherPriorityRunsFirstAndEqualPrioritiesKeepTheirOrder) {
    Pool pool(1);
    Gate busy;
    std::mutex lock;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        // The name is captured by copy because the parameter is gone once record() returns, long
        // before the task runs.
        return [&, name] {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(name);
        };
    };

    VlTaskGroup group(true, false, pool.get());
    group.start();
    std::atomic<bool> blocking{false};
    // Holds the only worker until the three tasks below are all queued. Without it "first 5" could
    // run before "9" was even added, and the order would say nothing about priorities.
    group.addTask(new FunctionTask(pool.get(), 100, [&] {
        blocking = true;
        busy.pass();
    }));
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    group.addTask(new FunctionTask(pool.get(), 5, record("first 5")));
    group.addTask(new FunctionTask(pool.get(), 9, record("9")));
    group.addTask(new FunctionTask(pool.get(), 5, record("second 5")));
    busy.open();
    group.waitForAllTasks();

    EXPECT_EQ(order, (std::vector<std::string>{"9", "first 5", "second 5"}));
}

TEST(VlTaskGroup, OneAtATimeNeverHasTwoTasksInFlight) {
    // Eight workers for a group that may use one at a time: a second task let through would have a
    // free thread to overlap on.
    Pool pool(8);
    // Not deleting finished tasks: each task is checked for its state after it ran.
    auto* group = new VlTaskGroup(true, true, pool.get());
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> ran{0};
    constexpr int kTasks = 10000;
    for (int i = 0; i < kTasks; ++i) {
        // Priorities cycle through 0, 1 and 2, so the limit is tested while the queue also
        // reorders.
        group->addTask(new FunctionTask(pool.get(), i % 3, [&] {
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once seen has reached now: with now 2 and seen 1 it stores 2, unless another task
            // stored 2 or more first.
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            ++ran;
            --inFlight;
        }));
    }
    // Started only after the 10,000 tasks are queued, so the workers meet a full backlog.
    group->start();
    group->waitForAllTasks();
    EXPECT_EQ(ran.load(), kTasks);
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_EQ(group->getTaskCount(), 0u);
    delete group;
}

TEST(VlTaskGroup, ThrottledProducerBlocksUntilSixTasksFinished) {
    // max_tasks 10, resume_tasks 4 on a pool whose only worker we hold at a gate per task.
    Pool pool(1, 10, 4);
    VlTaskGroup group(true, false, pool.get());
    ASSERT_EQ(group.getMaxTasks(), 10);
    group.start();

    std::vector<std::unique_ptr<Gate>> gates;
    std::atomic<int> finished{0};
    for (int i = 0; i < 11; ++i) {
        gates.push_back(std::make_unique<Gate>());
    }
    auto taskFor = [&](int i) {
        // i is copied because it changes after taskFor() returns. gates is captured by reference,
        // which holds because its 11 entries exist before the first task is made.
        return new FunctionTask(pool.get(), 0, [&, i] {
            gates[i]->pass();
            ++finished;
        });
    };
    for (int i = 0; i < 10; ++i) {
        group.addTask(taskFor(i));  // returns at once
    }
    std::atomic<bool> eleventhAdded{false};
    // The eleventh add goes over the limit of 10 and blocks, so it needs its own thread; this one
    // has to stay free to open the gates.
    std::thread producer([&] {
        group.addTask(taskFor(10));
        eleventhAdded = true;
    });

    // Ten tasks less six finished leaves 4, the resume mark. The producer is checked before each
    // gate opens, so it must still be blocked after 0 to 5 finished tasks and may pass only after
    // the sixth.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(eleventhAdded.load()) << "after " << i << " finished";
        // Gates open in the order the tasks were added; with one worker and equal priorities that
        // is also the order they run in, so gate i frees the task now running.
        gates[i]->open();
        ASSERT_TRUE(waitUntil([&] { return finished.load() == i + 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return eleventhAdded.load(); }));
    producer.join();
    for (int i = 6; i < 11; ++i) {
        gates[i]->open();
    }
    group.waitForAllTasks();
    EXPECT_EQ(finished.load(), 11);
}

TEST(VlTaskGroup, CancelAllWaitsForRunningTasksAndDropsQueuedOnes) {
    Pool pool(2);
    auto group = std::make_unique<VlTaskGroup>(true, false, pool.get());
    group->start();
    Gate release;
    std::atomic<int> started{0}, finished{0}, queuedRan{0};
    // One task per worker: with both held at the gate, the five tasks queued below cannot start.
    for (int i = 0; i < 2; ++i) {
        group->addTask(new FunctionTask(pool.get(), 1, [&] {
            ++started;
            release.pass();
            // Keeps the tasks running a little past the gate, so a cancelAll that came back too
            // early would be caught with finished below 2.
            std::this_thread::sleep_for(10ms);
            ++finished;
        }));
    }
    ASSERT_TRUE(waitUntil([&] { return started.load() == 2; }));
    for (int i = 0; i < 5; ++i) {
        group->addTask(new FunctionTask(pool.get(), 0, [&] { ++queuedRan; }));
    }

    std::atomic<bool> cancelled{false};
    // cancelAll blocks until the running tasks end, and they end only when this test opens the
    // gate, so it has to run on another thread.
    std::thread canceller([&] {
        group->cancelAll();
        cancelled = true;
    });
    // Release the running tasks only once the cancel is under way, or a freed worker could take
    // a queued task first; then give it time to reach the running ones.
    ASSERT_TRUE(waitUntil([&] { return !group->isStarted(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cancelled.load()) << "cancelAll must wait for the running tasks";
    release.open();
    canceller.join();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(group->getTaskCount(), 0u);
    EXPECT_FALSE(group->isStarted());
    group->waitForAllTasks();  // every task counted as finished
}

TEST(VlTaskGroup, CancelPendingLeavesTheRunningTask) {
    Pool pool(1);
    VlTaskGroup group(true, false, pool.get());
    group.start();
    Gate release;
    std::atomic<bool> running{false};
    std::atomic<int> ran{0};
    group.addTask(new FunctionTask(pool.get(), 0, [&] {
        running = true;
        release.pass();
        ++ran;
    }));
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    group.addTask(new FunctionTask(pool.get(), 0, [&] { ++ran; }));
    group.addTask(new FunctionTask(pool.get(), 0, [&] { ++ran; }));
    // Called while the running task is still held at the gate by this same thread: if it waited
    // for that task, the test would hang here.
    group.cancelPending();
    // Three tasks less the two dropped: the running one still counts until it ends.
    EXPECT_EQ(group.getTaskCount(), 1u);
    release.open();
    group.waitForAllTasks();
    EXPECT_EQ(ran.load(), 1);
}

// A channel whose connection goes while its own task sends the last reply is destroyed on that
// task's thread, its group with it: the run must come back neither to the group nor to a task
// the group already gave up.
TEST(VlTaskGroup, AGroupDestroyedFromItsOwnRunningTaskLetsThatTaskEnd) {
    struct CountedTask : FunctionTask {
        CountedTask(VlTaskManager* manager, std::function<void()> body, std::atomic<int>& deleted)
            : FunctionTask(manager, 0, std::move(body)), m_deleted(deleted) {}
        // Counts deletions, so the test can tell whether the finished task was deleted once or
        // left alone.
        ~CountedTask() override { ++m_deleted; }
        std::atomic<int>& m_deleted;
    };
    Pool pool(1);
    // The two modes differ in who owns the finished task: with true it is deleted after its run,
    // with false it stays with the test.
    for (const bool deleteWhenDone : {true, false}) {
        auto group = std::make_unique<VlTaskGroup>(deleteWhenDone, /*oneAtATime=*/true, pool.get());
        group->start();
        std::atomic<int> deleted{0};
        std::atomic<bool> returned{false};
        Gate added;
        auto* task = new CountedTask(
            pool.get(),
            [&] {
                // Holds the task until addTask has returned on the test's thread; otherwise the
                // reset below could destroy the group while addTask still works in it.
                added.pass();
                group->cancelPending();  // the connection's close came first
                // Runs the group's destructor on the worker, inside the group's own task. The flag
                // set next lives in the test's frame, so it outlives the group.
                group.reset();
                returned = true;
            },
            deleted);
        group->addTask(task);
        added.open();
        ASSERT_TRUE(waitUntil([&] { return returned.load(); })) << deleteWhenDone;
        // The worker goes on with other work.
        std::atomic<bool> next{false};
        // The pool has one worker, so once this second task runs, the worker is done with the
        // first one, including what follows execute(). Only then can the deletion count and the
        // task's state be read without a race.
        VlTaskGroup other(true, false, pool.get());
        other.start();
        other.addTask(new FunctionTask(pool.get(), 0, [&] { next = true; }));
        ASSERT_TRUE(waitUntil([&] { return next.load(); })) << deleteWhenDone;
        if (deleteWhenDone) {
            EXPECT_EQ(deleted.load(), 1);
        } else {
            EXPECT_EQ(deleted.load(), 0);
            EXPECT_EQ(task->getGroup(), nullptr);
            EXPECT_EQ(task->getState(), VlTask::kIdle);
            // No group holds the task any more, so the test deletes it.
            delete task;
        }
    }
}

TEST(VlTaskGroup, RunAndWaitFromItsOwnWorkerRunsInline) {
    // Both the inline bit and a bare wait on the only worker run the call at once instead of
    // waiting for a thread that is busy waiting.
    for (int flags : {VlTaskGroup::kRunInline | VlTaskGroup::kWait, VlTaskGroup::kWait}) {
        SCOPED_TRACE(flags);
        Pool pool(1);
        VlTaskGroup group(true, false, pool.get());
        group.start();
        std::promise<std::thread::id> innerThread;
        std::thread::id outerThread;
        group.addTask(new FunctionTask(pool.get(), 0, [&] {
            outerThread = std::this_thread::get_id();
            // Called on the pool's only worker. If the call were queued, this thread would wait
            // for work that only it could do.
            group.runAndWait(
                new VlInvokeFunctionTask(
                    &group, [&] { innerThread.set_value(std::this_thread::get_id()); }),
                flags);
        }));
        auto inner = innerThread.get_future();
        ASSERT_EQ(inner.wait_for(30s), std::future_status::ready);
        group.waitForAllTasks();
        // outerThread is a plain variable: the task writes it before the promise is set, and
        // waiting on the future makes that write visible here.
        EXPECT_EQ(inner.get(), outerThread);
    }
}

TEST(VlTaskGroup, RunAndWaitFromAnotherThreadReturnsAfterTheCall) {
    Pool pool(2);
    VlTaskGroup group(true, false, pool.get());
    group.start();
    std::thread::id ranOn;
    int result = 0;
    group.runAndWait(new VlInvoke2Task<int*, int>(
                         &group,
                         [&ranOn](int* out, int value) {
                             // Gives a runAndWait that returned too early time to show: result
                             // would still be 0 instead of 42.
                             std::this_thread::sleep_for(20ms);
                             ranOn = std::this_thread::get_id();
                             *out = value;
                         },
                         &result, 42),
                     VlTaskGroup::kRunInline | VlTaskGroup::kWait);
    EXPECT_EQ(result, 42);
    // The caller is no worker of the pool, so even with the inline bit the call runs on a pool
    // thread.
    EXPECT_NE(ranOn, std::this_thread::get_id());

    // A throwing call still releases the waiter.
    group.runAndWait(new VlInvokeFunctionTask(&group, [] { throw std::runtime_error("no"); }),
                     VlTaskGroup::kWait);
    group.waitForAllTasks();
}

// The UI thread tears down what a worker works for while that worker waits for a call the UI
// thread was to serve: the teardown ends, the call never runs and the worker is told so.
TEST(VlTaskGroup, TeardownOnTheUiThreadReleasesACallARunningTaskWaitsForThere) {
    // Where the teardown finds the worker: already waiting for its call, about to make it, or
    // waiting while the group that holds the call is cancelled first.
    enum Cancelled { kTaskAfterItsCall, kTaskBeforeItsCall, kTheCallsGroup };
    for (Cancelled cancelled : {kTaskAfterItsCall, kTaskBeforeItsCall, kTheCallsGroup}) {
        SCOPED_TRACE(cancelled);
        struct NoWaker : VlTaskWaker {
            void wake() override {}
        } waker;
        VlMFCEventTaskManager ui;
        ui.init(&waker);  // this thread is the UI thread, and it drains nothing below
        Pool pool(2);
        VlTaskGroup work(true, false, pool.get());
        work.start();
        auto uiCalls = std::make_unique<VlTaskGroup>(true, false, &ui);
        uiCalls->start();

        Gate cancelling;
        std::atomic<bool> running{false};
        std::atomic<bool> callRan{false};
        std::promise<bool> answer;
        work.addTask(new FunctionTask(pool.get(), 0, [&] {
            running = true;
            // Held until just before the teardown starts, so the call is made while the cancel is
            // coming or under way.
            if (cancelled == kTaskBeforeItsCall) {
                cancelling.pass();
            }
            // Hands on what the worker was told: runAndWait returns false when its call was
            // dropped without running.
            answer.set_value(uiCalls->runAndWait(
                new VlInvokeFunctionTask(uiCalls.get(), [&] { callRan = true; }),
                VlTaskGroup::kWait));
        }));
        ASSERT_TRUE(waitUntil([&] { return running.load(); }));
        if (cancelled != kTaskBeforeItsCall) {
            // One task in the UI queue means the call has been placed. Nothing drains that queue,
            // so it stays there until the teardown removes it.
            ASSERT_TRUE(waitUntil([&] { return ui.getTaskCount() == 1; }));
        }

        // Were the teardown to hang, the watchdog serves the UI queue so that the test fails
        // instead of hanging the suite.
        std::promise<void> tornDown;
        std::atomic<bool> hung{false};
        std::thread watchdog([&, done = tornDown.get_future()] {
            if (done.wait_for(120s) == std::future_status::ready) {
                return;
            }
            hung = true;
            while (done.wait_for(10ms) != std::future_status::ready) {
                ui.handleEvent();
            }
        });
        // Frees the worker in the case that waits at this gate; in the other two nobody waits
        // there.
        cancelling.open();
        if (cancelled == kTheCallsGroup) {
            uiCalls->cancelAll();
        }
        work.cancelAll();
        // Must come before the join: the watchdog sleeps on this promise and would otherwise sit
        // out its 120 s and then loop without end.
        tornDown.set_value();
        watchdog.join();

        EXPECT_FALSE(hung.load());
        auto told = answer.get_future();
        // No waiting needed: cancelAll returned only after the running task ended, and that task
        // sets the answer as its last step.
        ASSERT_EQ(told.wait_for(0s), std::future_status::ready);
        EXPECT_FALSE(told.get());
        EXPECT_FALSE(callRan.load());
        EXPECT_EQ(ui.getTaskCount(), 0u);
        uiCalls.reset();
        ui.detach(&waker);
    }
}

TEST(VlTaskGroup, ExceptionsOfTasksAreLoggedAndTheWorkerGoesOn) {
    VlLogger* logger = VlLogManager::instance().getLogger(u"framework.task_manager");
    auto capture = std::make_unique<CaptureAppender>();
    // The logger takes ownership of the appender, so this pointer is good only until
    // removeAppenders() below.
    CaptureAppender* lines = capture.get();
    logger->addAppender(std::move(capture));
    logger->setLevel(kLogError);

    // One worker, so the third task runs on the very thread that met both exceptions.
    Pool pool(1);
    VlTaskGroup group(true, false, pool.get());
    group.start();
    std::atomic<bool> afterwards{false};
    group.addTask(new FunctionTask(pool.get(), 0, [] { throw VlIoException(u"short read"); }));
    group.addTask(new FunctionTask(pool.get(), 0, [] { throw std::runtime_error("bad state"); }));
    group.addTask(new FunctionTask(pool.get(), 0, [&] { afterwards = true; }));
    group.waitForAllTasks();

    EXPECT_TRUE(afterwards.load());
    // A framework exception is logged with its type name before the message, a standard one with
    // its message alone.
    EXPECT_TRUE(lines->contains(u"Unhandled Exception: VlIoException: short read"));
    EXPECT_TRUE(lines->contains(u"Unhandled Exception: bad state"));
    // The logger is shared by the whole process, so appender and level are put back for later
    // tests. The checks above do not abort the test, so this is reached even when one fails.
    logger->removeAppenders();
    logger->setLevel(kLogUnset);
}

TEST(VlTaskGroup, DeleteSelfWhenEmptyDeletesTheGroupAfterItsLastTask) {
    Pool pool(2);
    // An observer sees the group's count drop to 0 just before the group deletes itself.
    struct Observer : VlTaskCountObserver {
        // Atomic because the count can drop on a worker while the test's thread polls it.
        std::atomic<int> zeroes{0};
        void taskCountChanged(VlTaskContainer&, std::size_t count) override {
            if (count == 0) {
                ++zeroes;
            }
        }
    } observer;
    auto* group = new VlTaskGroup(true, false, pool.get());
    group->addObserver(&observer);
    Gate release;
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        group->addTask(new FunctionTask(pool.get(), 0, [&] {
            release.pass();
            ++ran;
        }));
    }
    group->start();
    // The gate is still closed, so three tasks remain and the deletion is put off until the last
    // one ends.
    group->deleteSelfWhenEmpty();
    // From here on the group may be gone at any moment, so the wait below uses the test's own
    // counters and does not touch the pointer.
    release.open();
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 3 && observer.zeroes.load() > 0; }));

    // An empty group is deleted at once.
    (new VlTaskGroup(false, false, pool.get()))->deleteSelfWhenEmpty();
}
