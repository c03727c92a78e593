// Painting: WM_PAINT and the update region, clip styles, frames, regions and opacity on the
// screen, scrolling and WM_SETREDRAW. Pixel facts of saved snapshots are read by Pillow.
#include <gtest/gtest.h>

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"
#include "window_test_support.h"

using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// A handler whose WM_PAINT fills the client area with `colour` and counts the paints.
ui_test::Handler filling(COLORREF colour, int* paints = nullptr) {
    // `paints` is captured as a pointer, so the counter must outlive the window's last paint.
    return [colour, paints](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_PAINT) {
            return std::nullopt;
        }
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint clear the update region; without them WM_PAINT would keep coming
        // back and the pump would not settle.
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(hdc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        if (paints != nullptr) {
            ++*paints;
        }
        return 0;
    };
}

}  // namespace

TEST(Paint, AWindowFilledInItsPaintHandlerSnapshotsToThatOneColour) {
    test::Desktop d;
    ui_test::TempDir dir;
    WindowSpec ws;
    ws.rect = {30, 40, 230, 140};
    ws.handler = filling(RGB(234, 239, 242));
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(w);
    EXPECT_EQ(image.width(), 200);
    EXPECT_EQ(image.height(), 100);
    // An assertion rather than an expectation, because the next line reads the file back.
    ASSERT_TRUE(image.savePng(dir.file("window.png")));
    EXPECT_EQ(ui_test::oracle("colours " + dir.file("window.png")), "234,239,242");
}

TEST(Paint, AClipChildrenParentLeavesItsChildAlone) {
    // Each pass gets its own desktop, so the counts and windows of one style do not carry over to
    // the other.
    for (const bool clipChildren : {true, false}) {
        test::Desktop d;
        ui_test::TempDir dir;
        int parentPaints = 0;
        int childPaints = 0;
        WindowSpec parentSpec;
        parentSpec.style = WS_POPUP | WS_VISIBLE | (clipChildren ? WS_CLIPCHILDREN : 0);
        parentSpec.rect = {0, 0, 200, 100};
        parentSpec.handler = filling(RGB(255, 0, 0), &parentPaints);
        const HWND parent = MakeWindow(parentSpec);
        WindowSpec childSpec;
        childSpec.style = WS_CHILD | WS_VISIBLE;
        childSpec.parent = parent;
        childSpec.rect = {50, 20, 100, 60};
        childSpec.handler = filling(RGB(0, 255, 0), &childPaints);
        MakeWindow(childSpec);
        d.pumpUntilIdle();
        // Both windows have painted once by now. Without WS_CLIPCHILDREN the parent paints over
        // its child's area, so this call must make the child paint again as well.
        InvalidateRect(parent, nullptr, TRUE);
        d.pumpUntilIdle();
        EXPECT_EQ(parentPaints, 2);
        EXPECT_EQ(childPaints, clipChildren ? 1 : 2) << "without the style the child is repainted";
        ASSERT_TRUE(d.snapshot(parent).savePng(dir.file("parent.png")));
        // The child covers x 50 to 99 and y 20 to 59. (75,40) is inside it and must be green; the
        // other four points lie one pixel beyond its left, right, top and bottom edges and must be
        // red.
        EXPECT_EQ(
            ui_test::oracle("pixels " + dir.file("parent.png") + " 75 40 49 40 100 40 75 19 75 60"),
            "0,255,0\n255,0,0\n255,0,0\n255,0,0\n255,0,0");
    }
}

TEST(Paint, ManyInvalidationsBeforeAPumpGiveOnePaint) {
    test::Desktop d;
    int paints = 0;
    WindowSpec ws;
    ws.rect = {0, 0, 300, 300};
    ws.handler = filling(RGB(1, 2, 3), &paints);
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    paints = 0;
    for (int i = 0; i < 200; ++i) {
        const RECT r{i, i, i + 10, i + 10};
        InvalidateRect(w, &r, FALSE);
    }
    RECT pending;
    ASSERT_TRUE(GetUpdateRect(w, &pending, FALSE));
    // The reported rectangle bounds all the invalid pieces: the first starts at (0,0) and the
    // last, for i = 199, ends at (209,209).
    EXPECT_EQ(CRect(pending), CRect(0, 0, 209, 209));
    d.pumpUntilIdle();
    EXPECT_EQ(paints, 1);
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST(Paint, ValidatingAfterTheClientShrankLeavesNothingToPaint) {
    test::Desktop d;
    int paints = 0;
    WindowSpec ws;
    ws.rect = {0, 0, 300, 200};
    // A window that validates instead of painting, as views drawn by their parent do.
    ws.handler = [&paints](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_PAINT) {
            return std::nullopt;
        }
        ++paints;
        ValidateRect(hwnd, nullptr);
        return 0;
    };
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    paints = 0;
    // Covers the full 300-pixel width, so once the scroll bar appears part of the update region
    // lies outside the smaller client area.
    InvalidateRect(w, nullptr, FALSE);
    // The bar takes the right edge of the client the update region still covers.
    ShowScrollBar(w, SB_VERT, TRUE);
    d.pumpUntilIdle();
    // Validating with a null rectangle has to clear that outside part too. If it stayed, WM_PAINT
    // would be sent again and again, and the count would exceed one.
    EXPECT_EQ(paints, 1);
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST(Paint, AFrameChangeRecalculatesAndRepaintsTheFrame) {
    test::Desktop d;
    std::vector<UINT> log;
    WindowSpec ws;
    ws.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    ws.rect = {0, 0, 300, 200};
    ws.handler = ui_test::Logging(log, {WM_NCCALCSIZE, WM_NCPAINT});
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    EXPECT_EQ(d.snapshot(w).pixel(150, 10), GetSysColor(COLOR_ACTIVECAPTION)) << "default caption";
    log.clear();
    // The other flags rule out any change of position, size, order or activation, so the logged
    // messages come from SWP_FRAMECHANGED alone.
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The frame is recalculated inside the call, but its painting waits until the next pump.
    EXPECT_EQ(log, std::vector<UINT>{WM_NCCALCSIZE});
    d.pumpUntilIdle();
    EXPECT_EQ(log, (std::vector<UINT>{WM_NCCALCSIZE, WM_NCPAINT}));
}

TEST(Paint, BeginPaintInsideTheFramePaintErasesTheClientFirst) {
    test::Desktop d;
    std::vector<std::string> steps;
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    ui_test::EnsureClass(u"TestBlue", 0, blue);
    WindowSpec ws;
    ws.className = u"TestBlue";
    ws.style = WS_POPUP | WS_BORDER | WS_VISIBLE;
    ws.rect = {0, 0, 120, 80};
    ws.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_ERASEBKGND) {
            steps.push_back("erase");
        } else if (message == WM_NCPAINT) {
            steps.push_back("frame");
            PAINTSTRUCT ps;
            // BeginPaint sends WM_ERASEBKGND before it returns. The handler leaves that to the
            // default, which fills with the class brush, so fErase comes back false and "begin" is
            // logged.
            BeginPaint(hwnd, &ps);  // a skinned about box paints everything here
            steps.push_back(ps.fErase ? "begin, erase left to us" : "begin");
            EndPaint(hwnd, &ps);
            return 0;
        } else if (message == WM_PAINT) {
            steps.push_back("paint");
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    // There is no "paint" step: the BeginPaint and EndPaint pair inside the frame paint has
    // already validated the client area.
    EXPECT_EQ(steps, (std::vector<std::string>{"frame", "erase", "begin"}));
    EXPECT_EQ(d.snapshot(w).pixel(60, 40), RGB(0, 0, 255));
    DestroyWindow(w);
    DeleteObject(blue);
}

TEST(Paint, ARegionAndAnOpacityShapeWhatTheScreenShows) {
    test::Desktop d;
    WindowSpec ws;
    ws.rect = {100, 100, 300, 200};
    ws.handler = filling(RGB(255, 255, 255));
    const HWND clipped = MakeWindow(ws);
    ws.rect = {400, 100, 600, 200};
    ws.exStyle = WS_EX_LAYERED;
    const HWND layered = MakeWindow(ws);
    // The region is in window coordinates, so only (100,100) to (150,150) of the screen still
    // shows this window. On success the system owns the region, so it is not deleted here.
    SetWindowRgn(clipped, CreateRectRgn(0, 0, 50, 50), TRUE);
    // Works only on a window with WS_EX_LAYERED. White at opacity 227 of 255 over the black
    // desktop gives 227 in each channel.
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, 0, 227, LWA_ALPHA));
    d.pumpUntilIdle();
    const test::Image screen = d.snapshotScreen();
    EXPECT_EQ(screen.pixel(120, 120), RGB(255, 255, 255));
    EXPECT_EQ(screen.pixel(170, 120), RGB(0, 0, 0));
    EXPECT_EQ(screen.pixel(120, 170), RGB(0, 0, 0));
    EXPECT_EQ(screen.pixel(450, 150), RGB(227, 227, 227));
    // The region governs hit testing as well as drawing, so a point that is cut away finds no
    // window even though it is inside the window's rectangle.
    EXPECT_EQ(WindowFromPoint(POINT{170, 120}), nullptr) << "outside the region is not the window";
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), clipped);
}

TEST(Paint, ScrollingMovesChildrenAndInvalidatesInsteadOfCopying) {
    test::Desktop d;
    WindowSpec parentSpec;
    parentSpec.rect = {0, 0, 200, 200};
    parentSpec.handler = filling(RGB(9, 9, 9));
    const HWND parent = MakeWindow(parentSpec);
    WindowSpec childSpec;
    childSpec.style = WS_CHILD | WS_VISIBLE;
    childSpec.parent = parent;
    childSpec.rect = {10, 30, 60, 80};
    const HWND child = MakeWindow(childSpec);
    d.pumpUntilIdle();
    RECT updated;
    EXPECT_EQ(ScrollWindowEx(parent, 0, -20, nullptr, nullptr, nullptr, &updated,
                             SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE),
              SIMPLEREGION);
    // The whole client area is reported, not just the 20-pixel strip that scrolling uncovers,
    // because nothing is copied and everything must be repainted.
    EXPECT_EQ(CRect(updated), CRect(0, 0, 200, 200));
    RECT r;
    GetWindowRect(child, &r);
    // SW_SCROLLCHILDREN moves the child with the content, from y = 30 to y = 10.
    EXPECT_EQ(CRect(r), CRect(10, 10, 60, 60));
    EXPECT_TRUE(GetUpdateRect(parent, nullptr, FALSE));
}

TEST(Paint, NoPaintsWhileRedrawIsOff) {
    test::Desktop d;
    int paints = 0;
    WindowSpec ws;
    ws.handler = filling(RGB(5, 5, 5), &paints);
    const HWND w = MakeWindow(ws);
    d.pumpUntilIdle();
    SendMessage(w, WM_SETREDRAW, FALSE, 0);
    InvalidateRect(w, nullptr, TRUE);
    d.pumpUntilIdle();
    // Still the single paint from the first pump: the invalidation made while redraw was off
    // produced none.
    EXPECT_EQ(paints, 1);
    SendMessage(w, WM_SETREDRAW, TRUE, 0);
    // With this fresh invalidation the count would be 2 whether or not the earlier one was
    // remembered, so the test does not settle that.
    InvalidateRect(w, nullptr, TRUE);
    d.pumpUntilIdle();
    EXPECT_EQ(paints, 2);
}

TEST(Paint, TheDefaultFramePaintsOnlyTheRegionItIsGiven) {
    test::Desktop d;
    WindowSpec ws;
    // Without WS_VISIBLE the window starts hidden, so it can be shown below without being
    // activated.
    ws.style = WS_POPUP | WS_CAPTION;
    ws.rect = {100, 100, 400, 300};
    ws.handler = [](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_NCPAINT) {
            return std::nullopt;
        }
        // As the main frame leaves the menu band to the default: a region in screen coordinates.
        HRGN band = CreateRectRgn(150, 105, 250, 115);
        // WM_NCPAINT carries the region in wParam. With the window at (100,100), the band covers x
        // 50 to 149 and y 5 to 14 in window coordinates, so of the sampled points only (100,10) is
        // inside it.
        DefWindowProc(hwnd, WM_NCPAINT, reinterpret_cast<WPARAM>(band), 0);
        DeleteObject(band);
        return 0;
    };
    const HWND w = MakeWindow(ws);
    ShowWindow(w, SW_SHOWNA);  // no activation, whose default paints the whole caption
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(w);
    EXPECT_EQ(image.pixel(100, 10), GetSysColor(COLOR_INACTIVECAPTION));
    EXPECT_EQ(image.pixel(10, 10), RGB(0, 0, 0)) << "left of the region: never painted";
    EXPECT_EQ(image.pixel(100, 18), RGB(0, 0, 0)) << "below it";
}
