// The input router: capture, disabled windows, mouse-leave tracking, double clicks, the three
// buttons, keys and their translation, activation, cursors and the wheel.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace std::chrono_literals;
using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// One logged message, with its lParam already unpacked into a signed point. Tests compare either
// the sequence of message numbers or the point of a single entry.
struct Received {
    UINT message;
    // For WM_NCHITTEST, the non-client messages and the wheel the point is in screen coordinates.
    // For WM_SETCURSOR the lParam carries a hit-test code and a message number, so this is no
    // position at all.
    POINT at;  // client coordinates for client messages
};

// A handler recording the pointer messages (and WM_SETCURSOR/WM_NCHITTEST arrivals).
ui_test::Handler recordPointer(std::vector<Received>& log) {
    // The log is captured by reference, so the vector has to outlive the window that owns the
    // handler. Returning nullopt answers nothing: the message is noted and left to its normal
    // handling.
    return [&log](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        // Two contiguous ranges cover the client and the non-client mouse messages. The two query
        // messages lie outside both and are named singly.
        const bool pointer = (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
                             (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK) ||
                             message == WM_SETCURSOR || message == WM_NCHITTEST;
        if (pointer) {
            log.push_back(Received{message, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}});
        }
        return std::nullopt;
    };
}

// Keeps the order and the duplicates of the log and drops the kinds not asked for, so that a test
// can compare exact sequences without listing the hit-test and cursor traffic in between.
std::vector<UINT> messagesOf(const std::vector<Received>& log, std::vector<UINT> only) {
    std::vector<UINT> out;
    for (const Received& r : log) {
        if (std::find(only.begin(), only.end(), r.message) != only.end()) {
            out.push_back(r.message);
        }
    }
    return out;
}

}  // namespace

TEST(Input, TheCaptureHolderGetsTheReleaseOutsideEverythingAndLosesTheNextMove) {
    test::Desktop d;
    WindowSpec topSpec;
    topSpec.rect = {100, 100, 500, 400};
    const HWND top = MakeWindow(topSpec);
    std::vector<Received> a;
    std::vector<Received> b;
    WindowSpec aSpec;
    aSpec.style = WS_CHILD | WS_VISIBLE;
    aSpec.parent = top;
    aSpec.rect = {10, 10, 110, 110};
    // Child A takes the capture on the press and then logs the message through the wrapped
    // recorder, so the press itself is in the log too.
    aSpec.handler = [&a, inner = recordPointer(a)](HWND hwnd, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_LBUTTONDOWN) {
            SetCapture(hwnd);
        }
        return inner(hwnd, m, w, l);
    };
    const HWND childA = MakeWindow(aSpec);
    // The copy keeps A's style and parent. The handler must be replaced as well, or B would take
    // the capture and write to A's log.
    WindowSpec bSpec = aSpec;
    bSpec.rect = {200, 10, 300, 110};
    bSpec.handler = recordPointer(b);
    const HWND childB = MakeWindow(bSpec);

    d.press(d.centerOf(childA));
    EXPECT_EQ(GetCapture(), childA);
    // The top-level window starts at (100, 100), so (50, 40) lies to the left of it and above it.
    d.moveTo(POINT{50, 40});  // outside A and outside the top-level window
    d.release(POINT{50, 40});
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().message, static_cast<UINT>(WM_LBUTTONUP));
    // A's client origin is at 100 + 10 = 110 on both axes, so the release arrives at (-60, -70).
    // Negative values survive because GET_X_LPARAM and GET_Y_LPARAM read signed words.
    EXPECT_EQ(a.back().at.x, 50 - 110);
    EXPECT_EQ(a.back().at.y, 40 - 110);
    EXPECT_TRUE(messagesOf(b, {WM_MOUSEMOVE, WM_LBUTTONUP}).empty());

    // With the capture gone, hit testing decides again. Clearing the log makes the last check
    // speak of the coming move alone.
    ReleaseCapture();
    a.clear();
    d.moveTo(d.centerOf(childB));
    EXPECT_EQ(messagesOf(b, {WM_MOUSEMOVE}), std::vector<UINT>{WM_MOUSEMOVE});
    EXPECT_TRUE(messagesOf(a, {WM_MOUSEMOVE}).empty());
}

TEST(Input, DisabledWindowsReceiveNothing) {
    test::Desktop d;
    std::vector<Received> parentLog;
    std::vector<Received> childLog;
    std::vector<Received> otherLog;
    WindowSpec parentSpec;
    parentSpec.rect = {0, 0, 300, 300};
    parentSpec.handler = recordPointer(parentLog);
    const HWND parent = MakeWindow(parentSpec);
    WindowSpec childSpec;
    // This child is disabled from creation by its style, while the third window is disabled later
    // through EnableWindow, so both ways are covered.
    childSpec.style = WS_CHILD | WS_VISIBLE | WS_DISABLED;
    childSpec.parent = parent;
    childSpec.rect = {10, 10, 110, 110};
    childSpec.handler = recordPointer(childLog);
    const HWND child = MakeWindow(childSpec);
    WindowSpec otherSpec;
    otherSpec.rect = {400, 0, 600, 200};
    otherSpec.handler = recordPointer(otherLog);
    const HWND other = MakeWindow(otherSpec);

    // The child's centre is (60, 60), which also lies inside the parent's 300 by 300 area.
    d.click(d.centerOf(child));
    EXPECT_TRUE(childLog.empty());
    EXPECT_EQ(messagesOf(parentLog, {WM_LBUTTONDOWN}), std::vector<UINT>{WM_LBUTTONDOWN})
        << "the point falls through to the enabled parent";

    // This window has no parent to fall through to and does not overlap the first one, which ends
    // at x = 300. Neither the click nor the wheel may reach its log.
    EnableWindow(other, FALSE);
    d.click(d.centerOf(other));
    d.wheel(d.centerOf(other), 120);
    EXPECT_TRUE(otherLog.empty());
}

TEST(Input, NonClientLeaveTrackingGivesOneLeaveWhenThePointerEntersTheClientArea) {
    test::Desktop d;
    int leaves = 0;
    bool requested = false;
    WindowSpec ws;
    ws.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    ws.rect = {0, 0, 400, 300};
    // Asks for tracking at the first non-client move and counts the leave messages. The flag is
    // not reset, so later moves over the caption make no new request.
    ws.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_NCMOUSEMOVE && !requested) {
            requested = true;  // on the first move only, as the skinned caption does
            // TME_NONCLIENT turns the request into one for WM_NCMOUSELEAVE. Without it the leave
            // of the client area would be tracked.
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, hwnd, 0};
            TrackMouseEvent(&track);
        }
        leaves += message == WM_NCMOUSELEAVE ? 1 : 0;
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    // At y = 10 and y = 12 the pointer is on the caption, and moving along it is not a leave.
    d.moveTo(POINT{100, 10});
    d.moveTo(POINT{120, 12});
    EXPECT_EQ(leaves, 0);
    // At y = 100 the pointer is in the client area of the same window, which counts as leaving the
    // non-client area. This uses up the request.
    d.moveTo(POINT{100, 100});
    EXPECT_EQ(leaves, 1);
    d.moveTo(POINT{120, 100});
    d.moveTo(POINT{100, 10});
    d.moveTo(POINT{600, 600});
    EXPECT_EQ(leaves, 1) << "not requested again";

    // The pointer goes back to the caption before the new request, so that the leave counted below
    // comes from the move out of the window.
    d.moveTo(POINT{100, 10});
    TRACKMOUSEEVENT again{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, w, 0};
    TrackMouseEvent(&again);
    d.moveTo(POINT{600, 600});
    EXPECT_EQ(leaves, 2);
}

TEST(Input, DoubleClicksNeedTheClassStyleAndTheDoubleClickTime) {
    // One row of the table: the class style, the pause between two clicks at the same point, and
    // the button messages expected from both clicks together.
    struct Case {
        UINT classStyle;
        std::chrono::milliseconds gap;
        std::vector<UINT> expected;
    };
    const Case cases[] = {
        {CS_DBLCLKS, 300ms, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {CS_DBLCLKS, 600ms, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {0, 300ms, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
    };
    // Each case has its own desktop, so the last click of one case cannot pair up with the first
    // click of the next.
    for (const Case& c : cases) {
        test::Desktop d;
        std::vector<Received> log;
        WindowSpec ws;
        // A window class keeps the style it was registered with, so the class with CS_DBLCLKS
        // needs a name of its own.
        ws.className = c.classStyle != 0 ? u"TestDoubleClicks" : u"TestWindow";
        ws.classStyle = c.classStyle;
        ws.handler = recordPointer(log);
        const HWND w = MakeWindow(ws);
        d.click(d.centerOf(w));
        // Time passes by advancing the desktop's clock. 300 ms falls within the double-click time
        // and 600 ms beyond it.
        d.advance(c.gap);
        d.click(d.centerOf(w));
        // The double-click message replaces the second press and is not sent in addition to it:
        // down, up, double click, up. In the other two cases the second press is an ordinary one.
        EXPECT_EQ(messagesOf(log, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}), c.expected)
            << c.gap.count() << " ms, class style " << c.classStyle;
    }
}

TEST(Input, RightAndMiddleButtonsReachWindowsInTheClientAndNonClientArea) {
    test::Desktop d;
    std::vector<Received> log;
    WindowSpec ws;
    ws.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    ws.rect = {0, 0, 300, 200};
    ws.handler = recordPointer(log);
    MakeWindow(ws);
    // The point at y = 100 is in the client area and the one at y = 10 on the caption. The same
    // four button events should therefore come once as client messages and once as their WM_NC
    // counterparts, in the order of the calls.
    d.rightClick(POINT{100, 100});
    d.middleClick(POINT{100, 100});
    d.rightClick(POINT{100, 10});
    d.middleClick(POINT{100, 10});
    EXPECT_EQ(
        messagesOf(log, {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP,
                         WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, WM_NCMBUTTONDOWN, WM_NCMBUTTONUP}),
        (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP,
                           WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, WM_NCMBUTTONDOWN, WM_NCMBUTTONUP}));
}

TEST(Input, KeysAreTranslatedWithControlCodesRepeatFlagsAndAltAsSystemKeys) {
    test::Desktop d;
    std::vector<MSG> keys;
    bool controlHeldAtChar = false;
    WindowSpec ws;
    ws.handler = [&](HWND hwnd, UINT message, WPARAM wParam,
                     LPARAM lParam) -> std::optional<LRESULT> {
        // The range takes in key downs, key ups and characters together with their system
        // variants, so all parts of the test read from this one log.
        if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
            keys.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
            if (message == WM_CHAR && wParam == 1) {
                // A negative GetKeyState means that the key is down. It is read inside the handler
                // because the question is the state that goes with the character, not the state
                // after the whole key stroke is over.
                controlHeldAtChar = GetKeyState(VK_CONTROL) < 0;
            }
        }
        if (message == WM_CLOSE) {
            // WM_CLOSE is outside the keyboard range and is added by hand. Its wParam is zero, so
            // the search for VK_F4 below cannot stop at it.
            keys.push_back(MSG{hwnd, message, 0, 0, 0, {}});
            return 0;  // stays open
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    SetFocus(w);

    // Joins the wParam of the WM_CHAR messages and skips the key downs and ups around them.
    auto characters = [&] {
        std::u16string typed;
        for (const MSG& m : keys) {
            if (m.message == WM_CHAR) {
                typed += static_cast<char16_t>(m.wParam);
            }
        }
        return typed;
    };
    d.key('A', {test::Mod::Ctrl});
    // Ctrl with a letter gives the letter's place in the alphabet, so A becomes code 1. The length
    // of one also rules out a plain "a" beside it.
    EXPECT_EQ(characters(), std::u16string(1, u'\x01'));
    EXPECT_TRUE(controlHeldAtChar);

    keys.clear();
    // Covers lower and upper case, a digit, a shifted sign, a space and a letter outside ASCII.
    d.type(u"aB1! \u00e9");
    EXPECT_EQ(characters(), u"aB1! \u00e9");

    keys.clear();
    d.keyHeld(VK_RIGHT, 5);
    std::vector<bool> repeats;
    int ups = 0;
    for (const MSG& m : keys) {
        if (m.message == WM_KEYDOWN) {
            // Bit 30 of the lParam tells whether the key was already down before this message.
            repeats.push_back((m.lParam & (LPARAM{1} << 30)) != 0);
        }
        ups += m.message == WM_KEYUP ? 1 : 0;
    }
    // Five key downs arrive: the first is a fresh press, and the other four are repeats. Holding a
    // key yields a single release at the end.
    EXPECT_EQ(repeats, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(ups, 1);

    keys.clear();
    d.key(VK_F4, {test::Mod::Alt});
    // The Alt key's own messages carry another virtual key, so the first match is the press of F4
    // itself.
    auto sys =
        std::find_if(keys.begin(), keys.end(), [](const MSG& m) { return m.wParam == VK_F4; });
    ASSERT_NE(sys, keys.end());
    EXPECT_EQ(sys->message, static_cast<UINT>(WM_SYSKEYDOWN));
    // Bit 29 is the context code, which is set while Alt is held.
    EXPECT_NE(sys->lParam & (LPARAM{1} << 29), 0);
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const MSG& m) {
        return m.message == WM_CLOSE;
    })) << "Alt+F4 closes through the default procedure";
}

TEST(Input, AClickActivatesAnInactiveWindowAndGivesItTheKeys) {
    test::Desktop d;
    std::vector<UINT> first;
    std::vector<UINT> second;
    WindowSpec a;
    a.rect = {0, 0, 200, 200};
    a.handler = ui_test::Logging(first, {WM_ACTIVATE, WM_KEYDOWN});
    const HWND wa = MakeWindow(a);
    WindowSpec b;
    b.rect = {300, 0, 500, 200};
    b.handler = ui_test::Logging(second, {WM_MOUSEACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KEYDOWN});
    const HWND wb = MakeWindow(b);
    // Makes the starting point definite whichever window was activated during creation. The logs
    // are then cleared of the messages from the setup.
    SetActiveWindow(wa);
    first.clear();
    second.clear();
    d.click(d.centerOf(wb));
    EXPECT_EQ(GetActiveWindow(), wb);
    EXPECT_EQ(GetFocus(), wb);
    // The first window hears once that it is losing the activation.
    EXPECT_EQ(first, std::vector<UINT>{WM_ACTIVATE});
    // The order matters: the window is asked whether the click may activate it, is then activated,
    // and gets the focus as a result.
    EXPECT_EQ(second, (std::vector<UINT>{WM_MOUSEACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
    d.key(VK_SPACE);
    EXPECT_EQ(second.back(), static_cast<UINT>(WM_KEYDOWN));
    // The last entry is still the deactivation, so the space key did not reach the first window.
    EXPECT_EQ(first.back(), static_cast<UINT>(WM_ACTIVATE));
    EXPECT_EQ(GetWindow(wb, GW_HWNDFIRST), wb) << "the active window is on top";
}

TEST(Input, CursorsComeFromTheClassAndTheFrameAndTheWheelGoesUpToTheParent) {
    test::Desktop d;
    const HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
    // Loading the same standard cursor twice must give the same handle, since the checks below
    // compare handles.
    EXPECT_EQ(LoadCursor(nullptr, IDC_HAND), hand);
    StandardCursorId id{};
    EXPECT_TRUE(IsStandardCursor(hand, &id));
    EXPECT_EQ(id, IDC_HAND);
    // The cursor is set on the class, through one window of that class, and not on the window
    // itself.
    SetClassLongPtr(MakeWindow(WindowSpec{}), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(hand));

    std::vector<SHORT> wheel;
    WindowSpec frameSpec;
    frameSpec.style = WS_POPUP | WS_THICKFRAME | WS_VISIBLE;
    frameSpec.rect = {300, 300, 600, 600};
    frameSpec.handler = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_MOUSEWHEEL) {
            // HIWORD is unsigned, so -120 would read as 65416 without the cast to SHORT.
            wheel.push_back(static_cast<SHORT>(HIWORD(wParam)));
        }
        return std::nullopt;
    };
    const HWND frame = MakeWindow(frameSpec);
    WindowSpec childSpec;
    childSpec.style = WS_CHILD | WS_VISIBLE;
    childSpec.parent = frame;
    childSpec.rect = {10, 10, 100, 100};
    const HWND child = MakeWindow(childSpec);

    // The point lies outside the frame, which starts at (300, 300), so the class cursor is
    // expected here.
    d.moveTo(POINT{50, 50});
    EXPECT_EQ(GetCursor(), hand);
    // One pixel in from the left edge and halfway down is the sizing border, whose horizontal
    // sizing cursor takes precedence over the class cursor.
    d.moveTo(POINT{301, 450});
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_SIZEWE));
    // The child has both the focus and the pointer but no handler. Its default handling passes the
    // wheel on to the parent, where it is logged.
    SetFocus(child);
    d.wheel(d.centerOf(child), -120);
    EXPECT_EQ(wheel, std::vector<SHORT>{-120});
}
