// VlResponseListener: stop waits for (or runs) what is queued, and nothing outlives it.
#include "framework/task/vl_response_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Counts its errors; stops itself before its members go.
class ErrorCounter : public VlResponseListener {
  public:
    explicit ErrorCounter(VlTaskManager* manager, bool start = true)
        : VlResponseListener(manager, start) {}
    explicit ErrorCounter(VlTaskGroup& group) : VlResponseListener(group) {}
    ~ErrorCounter() override { stop(); }

    void handleError(int32_t statusCode) override {
        lastStatus = statusCode;
        onOwnThread = getTaskGroup()->getManager()->isOwnThread();
        ++errors;
    }

    std::atomic<int> errors{0};
    std::atomic<int32_t> lastStatus{0};
    std::atomic<bool> onOwnThread{false};
};

class Pool {
  public:
    Pool() : m_pool(u"ListenerPool") {
        m_pool.setNumThreads(1);
        m_pool.start();
    }
    ~Pool() { m_pool.stop(); }
    VlThreadTaskManager* get() { return &m_pool; }

  private:
    VlThreadTaskManager m_pool;
};

}  // namespace

TEST(VlResponseListener, StopWaitsForTheQueuedDeliveriesThenDropsLaterOnes) {
    Pool pool;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> busy;
    VlTaskGroup other(/*deleteWhenDone=*/true, /*oneAtATime=*/true, pool.get());
    other.start();
    other.addTask(new VlInvokeFunctionTask(&other, [opened, &busy] {
        busy.set_value();
        opened.wait();
    }));
    busy.get_future().wait();  // the only worker is taken

    ErrorCounter listener(pool.get());
    for (int i = 0; i < 3; ++i) {
        listener.postError();
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        listener.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load());  // the worker is still busy
    gate.set_value();
    stopper.join();
    EXPECT_EQ(listener.errors.load(), 3);
    EXPECT_EQ(listener.lastStatus.load(), VlResponseListener::kConnectionLost);
    EXPECT_TRUE(listener.onOwnThread.load());

    listener.postError();
    EXPECT_EQ(listener.getTaskGroup()->getTaskCount(), 0u);  // dropped at once
    other.waitForAllTasks();
}

TEST(VlResponseListener, WhereWaitingCouldNeverEndTheDeliveriesRunHere) {
    // Before its UI thread exists, nothing else could ever run the manager's tasks.
    VlMFCEventTaskManager manager;
    ErrorCounter listener(&manager);
    listener.postError();
    listener.postError();
    EXPECT_EQ(listener.errors.load(), 0);
    listener.stop();
    EXPECT_EQ(listener.errors.load(), 2);
    EXPECT_EQ(manager.getTaskCount(), 0u);
}

TEST(VlResponseListener, BorrowedGroupThatNeverRunsLosesItsDeliveriesWithoutHanging) {
    Pool pool;
    VlTaskGroup never(/*deleteWhenDone=*/true, /*oneAtATime=*/true, pool.get());
    {
        ErrorCounter listener(never);
        listener.postError();
        EXPECT_EQ(never.getTaskCount(), 1u);
    }
    EXPECT_EQ(never.getTaskCount(), 0u);

    // An owned group never started goes the same way.
    ErrorCounter unstarted(pool.get(), /*start=*/false);
    unstarted.postError();
    unstarted.stop();
    EXPECT_EQ(unstarted.errors.load(), 0);
}

TEST(VlResponseListener, BorrowedGroupKeepsRunningForOthersAfterOneListenerStops) {
    Pool pool;
    VlTaskGroup shared(/*deleteWhenDone=*/true, /*oneAtATime=*/true, pool.get());
    shared.start();
    ErrorCounter first(shared);
    ErrorCounter second(shared);
    first.postError();
    first.stop();
    EXPECT_EQ(first.errors.load(), 1);
    first.postError();
    second.postError();
    second.stop();
    EXPECT_EQ(second.errors.load(), 1);
    EXPECT_EQ(first.errors.load(), 1);
    EXPECT_TRUE(shared.isStarted());
}
