#include "framework/task/vl_retry_ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

using namespace std::chrono_literals;

// Held work is tried on the beat until a tick says it is done; arming again starts the beat
// again, and so does an arm that comes while the tick that finishes runs (work held meanwhile is
// not left waiting).
TEST(VlRetryTicker, TicksWhileWorkIsHeldAndStopsWhenItIsDone) {
    std::atomic<int> ticks{0};
    std::atomic<int> doneAfter{3};
    VlRetryTicker* self = nullptr;
    std::atomic<bool> armWhileTicking{false};
    VlRetryTicker ticker(5ms, [&] {
        const int tick = ++ticks;
        if (armWhileTicking.exchange(false))
            self->arm();
        return tick < doneAfter.load();
    });
    self = &ticker;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 0);  // never armed: no beat

    ticker.arm();
    ticker.arm();
    ASSERT_TRUE(vl_test::waitUntil([&] { return ticks.load() == 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks.load(), 3);  // done: the beat stopped

    doneAfter = 4;
    armWhileTicking = true;
    ticker.arm();
    ASSERT_TRUE(vl_test::waitUntil([&] { return ticks.load() == 5; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks.load(), 5);
}

TEST(VlRetryTicker, TheDestructorStopsAWaitingBeatAtOnce) {
    std::atomic<int> ticks{0};
    const auto started = std::chrono::steady_clock::now();
    {
        VlRetryTicker ticker(std::chrono::hours(1), [&] {
            ++ticks;
            return true;
        });
        ticker.arm();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(ticks.load(), 0);
}
