// Timers on the fake clock: deadlines, killing, the 16-ms floor and overdue timers.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ui/core/timers.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace std::chrono_literals;
using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

// Each test creates a window on a simulated desktop and steps time by hand, so an expiry can be
// pinned to one millisecond. Most tests count WM_TIMER through a spy on the window, while the last
// counts calls to a timer procedure. Advancing the desktop both moves time and delivers what falls
// due, whereas advancing its clock alone delivers nothing until the queue is pumped.
TEST(Timers, ATwoMinuteTimerFiresExactlyAtItsDeadline) {
    test::Desktop d;
    const HWND w = MakeWindow(WindowSpec{});
    auto timers = d.spy(w, {WM_TIMER});
    ASSERT_EQ(SetTimer(w, 32880, 120000, nullptr), 32880u);
    d.advance(119'999ms);
    EXPECT_EQ(timers->count(WM_TIMER), 0);
    d.advance(1ms);
    ASSERT_EQ(timers->count(WM_TIMER), 1);
    EXPECT_EQ(timers->records()[0].wParam, 32880u);
}

TEST(Timers, AKilledTimerNeverFires) {
    test::Desktop d;
    const HWND w = MakeWindow(WindowSpec{});
    auto timers = d.spy(w, {WM_TIMER});
    SetTimer(w, 7, 1000, nullptr);
    d.advance(999ms);
    EXPECT_TRUE(KillTimer(w, 7));
    d.advance(10'000ms);
    EXPECT_EQ(timers->count(WM_TIMER), 0);
    EXPECT_FALSE(KillTimer(w, 7));
}

TEST(Timers, PeriodsBelowTheTickAreRaisedToSixteenMilliseconds) {
    test::Desktop d;
    const HWND w = MakeWindow(WindowSpec{});
    auto timers = d.spy(w, {WM_TIMER});
    SetTimer(w, 5000, 1, nullptr);
    d.advance(1000ms);
    // 1000 / 16 is 62.5, and a 63rd tick would fall at 1008 ms.
    EXPECT_EQ(timers->count(WM_TIMER), 62);  // at 16, 32, ..., 992 ms
}

TEST(Timers, AnOverdueTimerFiresOnceAndIsNextDueAPeriodLater) {
    test::Desktop d;
    const HWND w = MakeWindow(WindowSpec{});
    auto timers = d.spy(w, {WM_TIMER});
    SetTimer(w, 100, 200, nullptr);
    // Deadlines from 200 to 1200 ms pass undelivered, yet the pump yields one message; the next is
    // due at 1400 ms, not before.
    d.clock().advance(1200ms);  // the loop was busy for a second past the deadline
    d.pumpUntilIdle();
    EXPECT_EQ(timers->count(WM_TIMER), 1);
    d.advance(199ms);
    EXPECT_EQ(timers->count(WM_TIMER), 1);
    d.advance(1ms);
    EXPECT_EQ(timers->count(WM_TIMER), 2);
}

namespace {
// Global because a timer procedure is a plain function pointer and cannot capture a test's local
// counter.
int s_procCalls = 0;
void countingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
    s_procCalls += message == WM_TIMER ? 1 : 0;
}
}  // namespace

TEST(Timers, ATimerProcedureIsCalledInsteadOfTheWindowAndTimersDieWithTheirWindow) {
    test::Desktop d;
    std::vector<UINT> log;
    WindowSpec ws;
    ws.handler = ui_test::Logging(log, {WM_TIMER});
    const HWND w = MakeWindow(ws);
    s_procCalls = 0;
    SetTimer(w, 1, 50, countingTimerProc);
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 50, countingTimerProc);
    EXPECT_NE(threadTimer, 0u);
    d.advance(50ms);
    EXPECT_EQ(s_procCalls, 2);
    EXPECT_TRUE(log.empty());
    SetTimer(w, 2, 20, nullptr);
    DestroyWindow(w);
    // This timer belongs to no window, so destroying `w` does not end it; left running, it would
    // raise the count checked below.
    KillTimer(nullptr, threadTimer);
    d.advance(1000ms);
    EXPECT_EQ(s_procCalls, 2);
    EXPECT_EQ(SetTimer(w, 3, 20, nullptr), 0u) << "a dead window gets no timer";
}
