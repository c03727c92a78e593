// The default non-client model: hit codes, the close box, moving and sizing.
#include <gtest/gtest.h>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// Checks the default behaviour of window frames: which part a point hits, how the close box reacts
// to the mouse, and how dragging moves or sizes a window. Tests either send WM_NCHITTEST directly
// or feed mouse and key input through the simulated desktop, then compare hit codes, rectangles,
// pixels and logged messages. Many expected positions are relative to the window, and two helpers
// add this origin to turn them into screen positions. Because the origin is not zero, mixing up
// the two kinds of coordinates changes the result.
constexpr POINT kOrigin{50, 60};

// WM_NCHITTEST takes screen coordinates packed as x in the low word and y in the high word, so
// (100,10) in the window is sent as (150,70).
LPARAM screenPoint(int x, int y) {
    return MAKELPARAM(static_cast<unsigned>(kOrigin.x + x), static_cast<unsigned>(kOrigin.y + y));
}

POINT onScreen(int x, int y) {
    return POINT{kOrigin.x + x, kOrigin.y + y};
}

HWND captionWindow(ui_test::Handler handler = {}) {
    WindowSpec ws;
    ws.style = WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    ws.rect = {kOrigin.x, kOrigin.y, kOrigin.x + 400, kOrigin.y + 300};
    ws.handler = std::move(handler);
    return MakeWindow(ws);
}

}  // namespace

TEST(NonClient, ACaptionedWindowAnswersHitCodesWithTheCloseBoxWhereTheSkinPaintsIt) {
    test::Desktop d;
    const HWND w = captionWindow();
    EXPECT_EQ(CRect(CaptionButtonRect(HTCLOSE, 400, WS_CAPTION | WS_SYSMENU, 0)),
              CRect(381, 6, 396, 21));
    struct Case {
        int x, y;
        LRESULT hit;
    };
    // The box's right and bottom edges are exclusive: x 381 to 395 hits it, while 380 and 396 are
    // caption. x = 400 is one past the last column of the window, hence HTNOWHERE.
    const Case cases[] = {
        {100, 10, HTCAPTION}, {384, 13, HTCLOSE},   {381, 6, HTCLOSE},    {395, 20, HTCLOSE},
        {380, 13, HTCAPTION}, {396, 13, HTCAPTION}, {200, 150, HTCLIENT}, {1, 150, HTBORDER},
        {200, 1, HTBORDER},   {400, 10, HTNOWHERE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, screenPoint(c.x, c.y)), c.hit)
            << "at (" << c.x << ", " << c.y << ")";
    }
    // A taller caption takes the next button size, as the skin's bitmaps do.
    d.setMetric(SM_CYCAPTION, 27);
    EXPECT_EQ(CRect(CaptionButtonRect(HTCLOSE, 400, WS_CAPTION | WS_SYSMENU, 0)),
              CRect(376, 6, 396, 26));
    // The box grows left and down from a fixed top-right corner, from side 15 to side 20. This
    // point is inside the new box but was outside the old one, which ended at y = 21 and began at
    // x = 381.
    EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, screenPoint(378, 24)), HTCLOSE);
}

TEST(NonClient, CaptionBoxesAreSizedFromTheSizingFrameWhateverTheWindowsOwnFrame) {
    test::Desktop d;
    const HWND w = captionWindow();  // a dialog frame of SM_CXDLGFRAME
    // The pairs sit on both sides of each step: the side goes from 15 to 20 between captions of 23
    // and 24, and from 20 to 25 between 28 and 29.
    const struct {
        int cyCaption;
        int side;
    } cases[] = {{23, 15}, {24, 20}, {28, 20}, {29, 25}};
    for (const auto& c : cases) {
        d.setMetric(SM_CYCAPTION, c.cyCaption);
        EXPECT_EQ(CaptionButtonSize(WS_CAPTION | WS_SYSMENU, 0), c.side) << c.cyCaption;
        EXPECT_EQ(CaptionButtonSize(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0), c.side);
        // The bottom-left pixel of a skin's painted button of that caption.
        EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, screenPoint(400 - 4 - c.side, 5 + c.side)),
                  HTCLOSE)
            << c.cyCaption;
    }
}

TEST(NonClient, AClickCompletedInTheCloseBoxSendsCloseOnce) {
    test::Desktop d;
    int closes = 0;
    const HWND w = captionWindow([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_CLOSE) {
            ++closes;
            // Handling WM_CLOSE here keeps the default from destroying the window, so it is still
            // there for the later clicks.
            return 0;
        }
        return std::nullopt;
    });
    d.click(onScreen(384, 13));
    EXPECT_EQ(closes, 1);
    // Pressed in the box but released outside it: no close.
    d.press(onScreen(384, 13));
    d.release(onScreen(200, 150));
    EXPECT_EQ(closes, 1);
    // A press abandoned outside the box must still give up the mouse capture, and the click that
    // follows shows that no pressed state is left behind.
    EXPECT_EQ(GetCapture(), nullptr);
    d.click(onScreen(384, 13));
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(IsWindow(w));
}

TEST(NonClient, AHeldCaptionBoxShowsPressedOnlyWhileThePointerIsOnIt) {
    test::Desktop d;
    const HWND w = captionWindow();
    // Inside the close box's outline, away from its glyph.
    const auto face = [&] { return d.snapshot(w).pixel(382, 7); };
    // The sampled pixel (382,7) is one in from the box's corner at (381,6).
    const COLORREF up = face();
    EXPECT_EQ(up, GetSysColor(COLOR_BTNFACE));
    d.press(onScreen(384, 13));
    EXPECT_EQ(face(), GetSysColor(COLOR_BTNSHADOW));
    d.moveTo(onScreen(200, 150));
    EXPECT_EQ(face(), up);
    d.moveTo(onScreen(384, 13));
    EXPECT_EQ(face(), GetSysColor(COLOR_BTNSHADOW));
    // The pointer leaves the box before the release, so no close is sent. This window has no
    // handler for WM_CLOSE, so a close would destroy it and fail the IsWindow check.
    d.moveTo(onScreen(200, 150));
    d.release(onScreen(200, 150));
    EXPECT_EQ(face(), up);
    EXPECT_TRUE(IsWindow(w));
}

TEST(NonClient, AMaximisedSizingFrameHasNoBorderUntilItIsRestored) {
    test::Desktop d;
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ws.rect = {kOrigin.x, kOrigin.y, kOrigin.x + 400, kOrigin.y + 300};
    const HWND w = MakeWindow(ws);
    ShowWindow(w, SW_MAXIMIZE);
    RECT window;
    GetWindowRect(w, &window);
    EXPECT_EQ(CRect(window), CRect(0, 0, 1280, 760));
    POINT client{0, 0};
    ClientToScreen(w, &client);
    EXPECT_EQ(client.x, 0);
    EXPECT_EQ(client.y, GetSystemMetrics(SM_CYCAPTION));
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_MAXIMIZE;
    // The box now lies 2 pixels from the top and right edges: 1280 - 2 = 1278, and 1278 - 15 =
    // 1263.
    EXPECT_EQ(CRect(CaptionButtonRect(HTCLOSE, 1280, style, 0)), CRect(1263, 2, 1278, 17));
    struct Case {
        int x, y;
        LRESULT hit;
    };
    // The maximised window starts at (0,0), so window and screen positions agree and no origin is
    // added. The outermost pixels answer as caption or client, never as a border.
    const Case cases[] = {{0, 0, HTCAPTION},     {0, 400, HTCLIENT}, {1279, 400, HTCLIENT},
                          {640, 759, HTCLIENT},  {1270, 9, HTCLOSE}, {1253, 9, HTMAXBUTTON},
                          {1236, 9, HTMINBUTTON}};
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.hit)
            << "at (" << c.x << ", " << c.y << ")";
    }
    ShowWindow(w, SW_RESTORE);
    client = POINT{0, 0};
    ClientToScreen(w, &client);
    EXPECT_EQ(client.x, kOrigin.x + GetSystemMetrics(SM_CXFRAME));
    // The leftmost column is a sizing border again; while maximised, the same column answered
    // HTCLIENT.
    EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, screenPoint(0, 150)), HTLEFT);
}

TEST(NonClient, ACaptionDragMovesTheWindowByExactlyThePointersWay) {
    test::Desktop d;
    std::vector<UINT> log;
    const HWND w = captionWindow(ui_test::Logging(log, {WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}));
    d.drag(onScreen(100, 10), onScreen(220, 50));
    RECT r;
    GetWindowRect(w, &r);
    // The pointer travels (120,40), so all four edges shift by that much and the size stays 400 by
    // 300.
    EXPECT_EQ(CRect(r), CRect(kOrigin.x + 120, kOrigin.y + 40, kOrigin.x + 520, kOrigin.y + 340));
    EXPECT_EQ(log, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}));
    EXPECT_EQ(GetCapture(), nullptr);

    // Escape during a move puts the window back.
    d.press(POINT{r.left + 100, r.top + 10});
    d.moveTo(POINT{r.left + 300, r.top + 200});
    // Escape comes while the button is still down. The release that follows must not apply the
    // abandoned move again.
    d.key(VK_ESCAPE);
    d.release(POINT{r.left + 300, r.top + 200});
    RECT after;
    GetWindowRect(w, &after);
    EXPECT_EQ(CRect(after), CRect(r));
}

TEST(NonClient, ASizeDragThroughTheWindowsOwnHitCodeStopsAtItsMinimumTrackingSize) {
    test::Desktop d;
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ws.rect = {20, 20, 1020, 720};
    ws.handler = [](HWND hwnd, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_NCHITTEST) {
            RECT r;
            GetWindowRect(hwnd, &r);
            const POINT at{GET_X_LPARAM(lParam) - r.left, GET_Y_LPARAM(lParam) - r.top};
            // Claims a square at the bottom-right corner of the window as the grip; the default
            // handling then sizes from that hit code as if it were a frame corner.
            if (at.x > r.right - r.left - 16 && at.y > r.bottom - r.top - 16) {
                return HTBOTTOMRIGHT;  // the size grip
            }
        }
        if (message == WM_GETMINMAXINFO) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // The limit applies to the whole window, frame included, which is also what size()
            // measures.
            info->ptMinTrackSize = POINT{845, 500};
            return 0;
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    // Three pixels in from the corner is well inside the grip: 997 of 1000 across, where the grip
    // begins after 984. It is read afresh before each drag because the corner moves.
    auto corner = [&] {
        RECT r;
        GetWindowRect(w, &r);
        return POINT{r.right - 3, r.bottom - 3};
    };
    auto size = [&] {
        RECT r;
        GetWindowRect(w, &r);
        return CSize(r.right - r.left, r.bottom - r.top);
    };
    POINT from = corner();
    d.drag(from, POINT{from.x + 50, from.y + 30});
    EXPECT_EQ(size(), CSize(1050, 730));
    from = corner();
    // Unchecked, the drag would give 650 by 330, below the minimum both ways, so both dimensions
    // stop at the limit.
    d.drag(from, POINT{from.x - 400, from.y - 400});
    EXPECT_EQ(size(), CSize(845, 500));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 20) << "the opposite corner stays";
    EXPECT_EQ(r.top, 20);
}
