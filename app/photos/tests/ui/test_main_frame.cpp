// The main frame's own non-client area: geometry, hit testing, the caption buttons by caption
// height, sizing and maximising, and its picture against the outside oracle. Headless, with
// SM_CYCAPTION 21, SM_CXSIZEFRAME 4 and SM_CYMENU 19 (caption band 23, menu band 20, buttons
// of 15 pixels) and the frame at (0, 0)-(1000, 700).
#include <gtest/gtest.h>

#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;
using main_frame_test::checkChrome;

namespace {

class MainFrameTest : public photos_ui_test::MainWindowFixture {
  protected:
    MainFrameTest() { finishStartup(); }

    LRESULT hitAt(int x, int y) { return frame().SendMessage(WM_NCHITTEST, 0, MAKELPARAM(x, y)); }
    CRect windowRect() {
        CRect rect;
        frame().GetWindowRect(&rect);
        return rect;
    }
    CRect clientOnScreen() {
        CRect client;
        frame().GetClientRect(&client);
        frame().ClientToScreen(&client);
        return client;
    }
};

TEST_F(MainFrameTest, ClientAreaAndCaptionButtonsSitWhereTheChromeLeavesRoom) {
    EXPECT_EQ(frame().captionHeight(), 23);
    EXPECT_EQ(frame().menuBarHeight(), 20);
    EXPECT_EQ(frame().captionButtonSize(), 15);
    EXPECT_EQ(clientOnScreen(), CRect(6, 45, 994, 671));
    const struct {
        int button;
        CRect rect;
    } buttons[] = {{CMainFrame::kClose, CRect(981, 6, 996, 21)},
                   {CMainFrame::kMaximise, CRect(963, 6, 978, 21)},
                   {CMainFrame::kRestore, CRect(963, 6, 978, 21)},
                   {CMainFrame::kMinimise, CRect(945, 6, 960, 21)}};
    for (const auto& b : buttons) {
        EXPECT_EQ(frame().button(b.button).m_rect, b.rect) << "button " << b.button;
    }
}

TEST_F(MainFrameTest, HitTestingGivesTheFramesOwnAreas) {
    const struct {
        int x, y;
        LRESULT hit;
    } cases[] = {
        {997, 697, HTBOTTOMRIGHT},  // the size grip
        {988, 13, HTBORDER},        // over the close button: the system's never acts
        {970, 13, HTBORDER},        // maximise
        {952, 13, HTBORDER},        // minimise
        {500, 690, HTBORDER},       // the status strip
        {500, 10, HTCAPTION},      {5, 300, HTLEFT}, {995, 300, HTRIGHT}, {500, 300, HTCLIENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hitAt(c.x, c.y), c.hit) << "(" << c.x << ", " << c.y << ")";
    }
}

TEST_F(MainFrameTest, CaptionHeightChoosesTheButtonsAfterWindowMetrics) {
    const struct {
        int caption;
        int side;
    } cases[] = {{25, 15}, {26, 20}, {30, 20}, {31, 25}};
    for (const auto& c : cases) {
        desktop.setMetric(SM_CYCAPTION, c.caption);
        desktop.pumpUntilIdle();
        const int ch = c.caption + 4 - 2;
        EXPECT_EQ(frame().captionHeight(), ch);
        EXPECT_EQ(frame().captionButtonSize(), c.side) << "SM_CYCAPTION " << c.caption;
        EXPECT_EQ(frame().button(CMainFrame::kClose).m_rect,
                  CRect(1000 - 4 - c.side, 6, 996, c.side + 6));
        EXPECT_EQ(frame().button(CMainFrame::kMinimise).m_rect.left, 996 - c.side - 2 * (ch - 5));
        // The close button's normal picture is 385, 214 or 394 by side: the oracle draws it.
        EXPECT_EQ(checkChrome(desktop, frame(), true), "ok") << "SM_CYCAPTION " << c.caption;
    }
}

TEST_F(MainFrameTest, DraggingTheGripStopsAtTheSmallestSize) {
    desktop.drag(POINT{997, 697}, POINT{100, 100});
    desktop.pumpUntilIdle();
    EXPECT_EQ(windowRect(), CRect(0, 0, 845, 500));
    MINMAXINFO info{};
    frame().SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 845);
    EXPECT_EQ(info.ptMinTrackSize.y, 500);
}

TEST_F(MainFrameTest, MaximisedTheRestoreButtonTakesTheMaximisePlaceAndAClickRestores) {
    frame().ShowWindow(SW_MAXIMIZE);
    desktop.pumpUntilIdle();
    ASSERT_TRUE(frame().IsZoomed());
    const CRect window = windowRect();
    const CRect restore = frame().button(CMainFrame::kRestore).m_rect;
    EXPECT_EQ(restore, frame().button(CMainFrame::kMaximise).m_rect);
    EXPECT_EQ(restore.right, window.Width() - 4 - 15 - 18 + 15);
    // Restore image in the maximise place, no grip (the oracle draws neither the maximise
    // image nor the grip then).
    EXPECT_EQ(checkChrome(desktop, frame(), true), "ok");
    desktop.click(
        POINT{window.left + restore.CenterPoint().x, window.top + restore.CenterPoint().y});
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().IsZoomed());
    EXPECT_TRUE(frame().IsWindowVisible());
}

TEST_F(MainFrameTest, MinimiseAndMaximiseButtonsAct) {
    const CRect maximise = frame().button(CMainFrame::kMaximise).m_rect;
    desktop.click(maximise.CenterPoint());
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().IsZoomed());
    frame().ShowWindow(SW_RESTORE);
    desktop.pumpUntilIdle();
    desktop.click(frame().button(CMainFrame::kMinimise).m_rect.CenterPoint());
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().IsIconic());
}

TEST_F(MainFrameTest, ActivationGivesTheFocusBackToTheLastActivePane) {
    EXPECT_EQ(frame().lastActivePane()->m_hWnd, CAlbumTree::instance()->albumTree().m_hWnd)
        << "the album tree first";
    frame().SetActivePane(&contentView());
    HWND other = CreateWindowEx(0, u"STATIC", u"other", WS_POPUP | WS_VISIBLE, 1100, 100, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(other);
    desktop.pumpUntilIdle();
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    const HWND focus = GetFocus();
    EXPECT_TRUE(focus == contentView().m_hWnd || IsChild(contentView().m_hWnd, focus));
    DestroyWindow(other);
}

TEST_F(MainFrameTest, TheChromeIsTheOraclesActiveInactiveAndWhileItsMenuIsOpen) {
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    ASSERT_TRUE(frame().isActive());
    EXPECT_EQ(checkChrome(desktop, frame(), true), "ok");

    // Another top-level window takes the activation.
    HWND other = CreateWindowEx(0, u"STATIC", u"other", WS_POPUP | WS_VISIBLE, 1100, 100, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(other);
    desktop.pumpUntilIdle();
    ASSERT_FALSE(frame().isActive());
    EXPECT_EQ(checkChrome(desktop, frame(), false), "ok");
    // The inactive and active pictures differ where the fills are.
    EXPECT_NE(desktop.snapshot(frameHwnd()).pixel(500, 10), RGB(0, 0, 0));
    DestroyWindow(other);
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();

    // The menu's pop-ups keep the frame drawn active.
    std::string whileOpen;
    desktop.onMenu([&](HMENU) {
        whileOpen = checkChrome(desktop, frame(), true);
        desktop.key(VK_ESCAPE);
        desktop.key(VK_ESCAPE);
    });
    desktop.click(POINT{18, 34});
    desktop.pumpUntilIdle();
    EXPECT_EQ(whileOpen, "ok");
}

}  // namespace

// A window manager may map the frame before start-up has finished and made the chrome's fonts:
// the frame then paints its chrome without texts instead of drawing with no font.
class MainFrameBeforeStartupTest : public photos_ui_test::MainWindowFixture {};

TEST_F(MainFrameBeforeStartupTest, ShownBeforeStartupPaintsWithoutTexts) {
    frame().ShowWindow(SW_SHOW);
    frame().SendMessage(WM_NCPAINT, 1, 0);
    frame().UpdateWindow();
    EXPECT_TRUE(frame().IsWindowVisible());
    finishStartup();
    frame().SendMessage(WM_NCPAINT, 1, 0);
}
