// The one-UI-thread rule: window, DC and timer calls from another thread abort in strict mode
// and are refused and logged otherwise; posting is for any thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "framework/tests/test_support.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

// The desktop, window and worker are built inside the death statement, so the abort takes down a
// child process and not the test run. Strict mode is not switched on here: the test counts on it
// being in force already.
TEST(UiThreadDeathTest, ShowWindowFromAWorkerAbortsInStrictModeNamingTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::Desktop d;
            const HWND w = MakeWindow(WindowSpec{});
            std::thread worker([w] { ShowWindow(w, SW_HIDE); });
            worker.join();
        },
        "ShowWindow called off the UI thread");
}

TEST(UiThread, OutsideStrictModeWorkerCallsAreRefusedAndLoggedWhilePostsAreFine) {
    test::Desktop d;
    // Has to come before the worker starts, because in strict mode its first ShowWindow would
    // abort the process instead of returning.
    SetStrictThreadChecks(false);
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    // The logger takes over the appender, so this raw pointer is kept to read the captured lines;
    // it is last used before removeAppenders.
    vl_test::CaptureAppender* lines = capture.get();
    VlLogger* log = VlLogManager::instance().getLogger(u"ui");
    log->addAppender(std::move(capture));

    int posted = 0;
    WindowSpec ws;
    ws.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        posted += message == WM_USER ? 1 : 0;
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    // These four start at the opposite of what is expected, so a result the worker failed to store
    // would show up as a failure.
    BOOL shown = TRUE;
    UINT_PTR timer = 1;
    HDC dc = reinterpret_cast<HDC>(1);
    BOOL post = FALSE;
    std::thread worker([&] {
        shown = ShowWindow(w, SW_HIDE);
        timer = SetTimer(w, 1, 100, nullptr);
        dc = GetDC(w);
        post = PostMessage(w, WM_USER, 0, 0);
    });
    // The join makes the worker's writes visible here without a lock.
    worker.join();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(timer, 0u);
    EXPECT_EQ(dc, nullptr);
    EXPECT_TRUE(post);
    EXPECT_TRUE(lines->contains(u"ShowWindow called off the UI thread"));
    EXPECT_TRUE(lines->contains(u"SetTimer called off the UI thread"));
    EXPECT_TRUE(lines->contains(u"GetDC called off the UI thread"));
    // The handler runs on this thread while it pumps, so the posted message is counted now and not
    // when the worker posted it.
    d.pumpUntilIdle();
    EXPECT_EQ(posted, 1);
    log->removeAppenders();
}
