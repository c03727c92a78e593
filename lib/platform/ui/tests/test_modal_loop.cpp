// Modal loops on the test desktop: owners disabled, nesting, the quit message, and the
// driver's failure when a loop is left idle.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/base/payload.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// Runs dialogs' modal loops on a simulated desktop and checks what they return, in what order they
// end and which windows stay reachable meanwhile. A test makes an owner and the pop-ups it owns,
// then registers a script under each dialog's caption before the loop starts. RunModalLoop blocks
// until the loop goes idle and the driver runs the matching script, whose EndModalLoop call
// supplies the return value. A script or message handler can start another loop, so nested loops
// sit on one call stack and unwind from the inside.
HWND makeOwned(HWND owner, const char16_t* caption, ui_test::Handler handler = {}) {
    WindowSpec ws;
    ws.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    ws.rect = {300, 200, 500, 300};
    ws.parent = owner;
    ws.text = caption;
    ws.handler = std::move(handler);
    return MakeWindow(ws);
}

// With a log, the handler records the messages listed in `only`. The window spans (0,0) to
// (800,600) and makeOwned's pop-ups start at (300,200), so a click at (100,100) lands on the owner
// and not on its dialog.
HWND makeOwner(std::vector<UINT>* log = nullptr, std::vector<UINT> only = {}) {
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ws.rect = {0, 0, 800, 600};
    if (log != nullptr) {
        ws.handler = ui_test::Logging(*log, std::move(only));
    }
    return MakeWindow(ws);
}

}  // namespace

TEST(ModalLoop, TheOwnerIsDisabledWhileTheLoopRunsAndIdlesAreReported) {
    test::Desktop d;
    std::vector<UINT> ownerLog;
    const HWND owner = makeOwner(&ownerLog, {WM_LBUTTONDOWN, WM_NCLBUTTONDOWN, WM_ENTERIDLE});
    std::vector<UINT> dialogLog;
    const HWND dialog = makeOwned(owner, u"Modal", ui_test::Logging(dialogLog, {WM_KICKIDLE}));
    // Starts as true so that the test also fails if the script never runs.
    bool ownerEnabledInside = true;
    d.onModal(test::Caption(u"Modal"), [&](HWND w) {
        ownerEnabledInside = IsWindowEnabled(owner) != FALSE;
        // The two points hit the owner's client area and its caption. An enabled owner would log
        // WM_LBUTTONDOWN and WM_NCLBUTTONDOWN, which is why both are in the log's filter.
        d.click(POINT{100, 100});
        d.click(POINT{100, 10});
        EndModalLoop(w, 7);
    });
    EXPECT_EQ(RunModalLoop(dialog), 7);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(ownerLog, std::vector<UINT>{WM_ENTERIDLE}) << "the clicks were not delivered";
    EXPECT_FALSE(dialogLog.empty()) << "WM_KICKIDLE";
}

TEST(ModalLoop, NestedLoopsEndInnermostFirst) {
    test::Desktop d;
    const HWND owner = makeOwner();
    const HWND outer = makeOwned(owner, u"Outer");
    const HWND inner = makeOwned(outer, u"Inner");
    std::vector<std::string> order;
    int innerResult = 0;
    d.onModal(test::Caption(u"Outer"), [&](HWND) {
        // This loop runs inside the outer dialog's script, so the outer loop cannot continue until
        // the inner one has returned here.
        innerResult = RunModalLoop(inner);
        order.push_back("inner returned");
    });
    d.onModal(test::Caption(u"Inner"), [&](HWND w) {
        EndModalLoop(outer, 1);  // the outer loop can only return once the inner one has
        order.push_back("outer ended");
        EndModalLoop(w, 2);
    });
    const int outerResult = RunModalLoop(outer);
    order.push_back("outer returned");
    // Each loop keeps its own result: the outer one was given 1 before the inner one was given 2,
    // and neither may overwrite the other.
    EXPECT_EQ(innerResult, 2);
    EXPECT_EQ(outerResult, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"outer ended", "inner returned", "outer returned"}));
}

TEST(ModalLoop, AQuitInAnInnerLoopEndsEveryLoopAndRunReturnsItsCode) {
    test::Desktop d;
    CWinApp app;
    std::vector<int> results;
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ws.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Opening the dialog from a handler puts both modal loops inside app.Run(). A result is
        // recorded as each loop returns, the inner one first.
        if (message == WM_USER) {
            results.push_back(RunModalLoop(makeOwned(hwnd, u"Outer")));
        }
        return std::nullopt;
    };
    const HWND frame = MakeWindow(ws);
    d.whenIdle([&] { PostMessage(frame, WM_USER, 0, 0); });
    d.onModal(test::Caption(u"Outer"),
              [&](HWND outer) { results.push_back(RunModalLoop(makeOwned(outer, u"Inner"))); });
    d.onModal(test::Caption(u"Inner"), [&](HWND) { PostQuitMessage(3); });
    EXPECT_EQ(app.Run(), 3);
    // A loop ended by the quit message returns -1, not the quit code. Each loop has to pass the
    // quit outwards: inner returns -1, outer returns -1, and then Run returns 3.
    EXPECT_EQ(results, (std::vector<int>{-1, -1}));
}

TEST(ModalLoop, ALoopLeftIdleWithoutAScriptFailsTheTestWithTheWindowDump) {
    test::Desktop d;
    const HWND dialog = makeOwned(makeOwner(), u"Forgotten");
    int result = 0;
    // The macro passes only if the statement raises exactly one non-fatal failure containing this
    // text. Unlike EXPECT_FATAL_FAILURE, it lets the statement use local variables such as
    // `result`.
    EXPECT_NONFATAL_FAILURE(result = RunModalLoop(dialog),
                            "\"Forgotten\" became idle with no script");
    EXPECT_EQ(result, -1);
}

TEST(ModalLoop, APumpThatNeverSettlesFailsAtItsStepCap) {
    test::Desktop d;
    WindowSpec ws;
    // Answering WM_PAINT without BeginPaint or ValidateRect leaves the update region in place, so
    // the message is generated again and the queue never runs dry.
    ws.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return message == WM_PAINT ? std::optional<LRESULT>(0) : std::nullopt;  // never validates
    };
    MakeWindow(ws);
    EXPECT_NONFATAL_FAILURE(d.pumpUntilIdle(), "step cap");
}

// Work other threads post to the UI thread as thread messages, with a payload, reaches the
// application's hook also while a dialog's loop, which screens messages with a function of its
// own, runs inside another message's handler; that handler keeps its own payload.
TEST(ModalLoop, AThreadMessageAndItsPayloadReachTheApplicationsHookInsideADialogsLoop) {
    test::Desktop d;
    const UINT work = RegisterWindowMessage(u"ModalLoopTestWork");
    const UINT open = RegisterWindowMessage(u"ModalLoopTestOpen");
    std::vector<int> seen;
    SetPreTranslateHook([&](MSG* msg) {
        // A thread message has no window, so no window procedure would ever receive it; the hook
        // must consume it by returning TRUE.
        if (msg->hwnd == nullptr && msg->message == work) {
            // Taking the payload moves its ownership here. A missing payload or value is recorded
            // as -1, so it shows up as a mismatch with the expected 7.
            std::unique_ptr<MsgPayload> payload = TakeMessagePayload<MsgPayload>();
            const int* value = payload ? PayloadValue<int>(payload.get()) : nullptr;
            seen.push_back(value != nullptr ? *value : -1);
            return TRUE;
        }
        return FALSE;
    });
    std::vector<UINT> screened;
    int result = 0;
    int ownPayload = 0;
    // The owner's handler captures this by reference because the dialog can only be made once its
    // owner exists. It must be set before `open` is dispatched.
    HWND dialog = nullptr;
    const HWND owner = MakeWindow([&] {
        WindowSpec ws;
        ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
        ws.rect = {0, 0, 800, 600};
        ws.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message != open) {
                return std::nullopt;
            }
            // Posted from within the handler just before the loop starts, so it is the dialog's
            // loop that retrieves it. Its value 7 differs from the 3 carried by `open`, which
            // shows whose payload each reader got.
            PostThreadMessage(UiThreadId(), work, 0, 0, MakePayload(7));
            // The function only observes: returning FALSE lets the message go on to the
            // application's hook.
            result = RunModalLoop(dialog, [&](MSG* msg) {
                screened.push_back(msg->message);
                return FALSE;
            });
            // Taken only after the loop has returned. By then the loop has delivered another
            // message with a payload, which must not have replaced or dropped this one.
            std::unique_ptr<MsgPayload> own = TakeMessagePayload<MsgPayload>();
            const int* value = own ? PayloadValue<int>(own.get()) : nullptr;
            ownPayload = value != nullptr ? *value : -1;
            return 0;
        };
        return ws;
    }());
    dialog = makeOwned(owner, u"Screened");
    d.onModal(test::Caption(u"Screened"), [&](HWND w) { EndModalLoop(w, 1); });
    PostMessage(owner, open, 0, 0, MakePayload(3));
    d.pumpUntilIdle();
    // The hook refers to this test's local variables, so it has to be removed before they go out
    // of scope.
    SetPreTranslateHook(nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen, std::vector<int>{7});
    EXPECT_NE(std::find(screened.begin(), screened.end(), work), screened.end())
        << "the dialog's own function sees it first";
    EXPECT_EQ(ownPayload, 3) << "the handler around the loop keeps its own payload";
}

// An owner disabled under its dialog (or under a box of its dialog) is never brought forward
// alone: activating it, showing it, focusing it or clicking it brings the front-most enabled
// window it owns in front of it with the keyboard. A topmost pop-up it owns (a tooltip, a
// notice shown without activation) is passed over.
TEST(ModalLoop, BringingTheDisabledOwnerForwardBringsItsDialogWithIt) {
    test::Desktop d;
    const HWND owner = makeOwner();
    const HWND outer = makeOwned(owner, u"Outer");
    HWND inner = nullptr;
    WindowSpec other;
    other.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    other.rect = {700, 500, 1000, 700};
    const HWND elsewhere = MakeWindow(other);
    WindowSpec tip;
    tip.style = WS_POPUP | WS_VISIBLE;
    tip.exStyle = WS_EX_TOPMOST;
    tip.rect = {50, 50, 90, 70};
    tip.parent = owner;

    // Walks the z-order from front to back; whichever of the two windows is met first is the one
    // in front.
    const auto frontOf = [](HWND a, HWND b) {
        for (HWND w = GetWindow(a, GW_HWNDFIRST); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
            if (w == a || w == b) {
                return w == a;
            }
        }
        return false;
    };
    struct Way {
        const char* name;
        std::function<void()> bring;
    };
    // SetFocus on the disabled owner must return null. The click at (100,100) is inside the owner
    // but clear of the dialogs, the tip and `elsewhere`.
    const Way ways[] = {
        {"SetForegroundWindow", [&] { SetForegroundWindow(owner); }},
        {"ShowWindow", [&] { ShowWindow(owner, SW_SHOW); }},
        {"SetFocus", [&] { EXPECT_EQ(SetFocus(owner), nullptr); }},
        {"a click",
         [&] {
             d.click(POINT{100, 100});
         }},
    };
    const auto check = [&](HWND expected) {
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            // Each way starts with an unrelated window active, so a dialog left active by the
            // previous way cannot satisfy the checks.
            SetActiveWindow(elsewhere);
            way.bring();
            d.pumpUntilIdle();
            EXPECT_EQ(GetActiveWindow(), expected);
            EXPECT_TRUE(frontOf(expected, owner));
            EXPECT_NE(GetFocus(), owner);
        }
    };
    d.onModal(test::Caption(u"Outer"), [&](HWND) {
        // The tip belongs to the owner and is topmost, so it lies in front of the dialog. Choosing
        // simply the front-most owned window would pick it.
        MakeWindow(tip);
        check(outer);
        // While this loop runs, `outer` is disabled too, so the search has to go on from the owner
        // through `outer` to `inner`.
        inner = makeOwned(outer, u"Inner");
        RunModalLoop(inner);
    });
    d.onModal(test::Caption(u"Inner"), [&](HWND w) {
        check(inner);
        EndModalLoop(w, 1);
        EndModalLoop(outer, 1);
    });
    RunModalLoop(outer);
    SetForegroundWindow(owner);
    EXPECT_EQ(GetActiveWindow(), owner) << "enabled again, the owner comes forward itself";
}
