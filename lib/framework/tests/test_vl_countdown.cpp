/*
 * Checks a counter that blocks waiters while it is above zero and lets them through at zero or
 * below. Waits are tried without a limit and with deadlines on the system and steady clocks, while
 * other threads or the test itself change the count. A guard that shares ownership of the counter
 * gives back one count, either on request or when it is destroyed.
 */
#include "framework/task/vl_countdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(VlCountdown, WaitReturnsAtOnceWhenNothingIsPending) {
    VlCountdown zero(0);
    zero.wait();

    // Decrementing below zero keeps counting and still lets waiters through.
    VlCountdown countdown(1);
    countdown.decrement();
    countdown.decrement();
    EXPECT_EQ(countdown.getCount(), -1);
    countdown.wait();
}

TEST(VlCountdown, TimedWaitWithAPastDeadlineReportsTheCount) {
    const auto past = std::chrono::system_clock::now() - 1s;
    const auto steadyPast = std::chrono::steady_clock::now() - 1s;
    struct Case {
        int32_t count;
        bool expected;
    };
    // The count decides even when the deadline has already passed: false means still pending, not
    // merely late.
    for (const Case& c : {Case{1, false}, Case{0, true}, Case{-2, true}}) {
        VlCountdown countdown(c.count);
        EXPECT_EQ(countdown.timedWait(past), c.expected) << "count " << c.count;
        EXPECT_EQ(countdown.timedWait(steadyPast), c.expected) << "count " << c.count;
    }
}

TEST(VlCountdown, TimedWaitReturnsTrueWhenReleasedBeforeTheDeadline) {
    VlCountdown countdown(1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        countdown.decrement();
    });
    // The 30 seconds are only an upper bound for a slow machine; the wait normally ends after
    // about 20 ms.
    EXPECT_TRUE(countdown.timedWait(std::chrono::system_clock::now() + 30s));
    releaser.join();
}

TEST(VlCountdown, OnlyTheDecrementReachingZeroReleasesEveryWaiter) {
    VlCountdown countdown(2);
    std::atomic<int> released{0};
    std::thread a([&] {
        countdown.wait();
        ++released;
    });
    std::thread b([&] {
        countdown.wait();
        ++released;
    });

    countdown.decrement();
    // Gives a wrongly released waiter time to show itself. A slow thread start cannot make the
    // check fail, since the count is still 1.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(released.load(), 0);

    countdown.decrement();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(VlCountdown, SetCountReleasesWaitersAtZeroAndIncrementHoldsThemAgain) {
    VlCountdown countdown(5);
    std::thread waiter([&] { countdown.wait(); });
    // Either order passes: a waiter that starts after this call finds zero and returns at once.
    countdown.setCount(0);
    waiter.join();

    countdown.increment();
    EXPECT_FALSE(countdown.timedWait(std::chrono::system_clock::now() + 10ms));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(countdown.timedWait(asked + 10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 10ms);
}

TEST(VlCountdownGuard, DecrementsAtMostOnce) {
    auto countdown = std::make_shared<VlCountdown>(3);
    {
        VlCountdownGuard guard(countdown);
        guard.release();
        guard.release();
    }  // the destructor after a release does nothing
    EXPECT_EQ(countdown->getCount(), 2);
    { VlCountdownGuard guard(countdown); }
    EXPECT_EQ(countdown->getCount(), 1);
    // A guard without a counter accepts release and does nothing.
    VlCountdownGuard none;
    none.release();
}
