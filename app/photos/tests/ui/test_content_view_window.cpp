// The content view and the navigation frame inside the real main window (template 128 over a
// store, no sign-in): their places in the frame's splitter, the tool bar after a resize, the
// album set registered with the store mirror when start-up finishes.
#include <gtest/gtest.h>

#include <vector>

#include "main_window_fixture.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"

using namespace ui;

namespace {

CRect windowRectInParent(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(GetParent(hwnd), &corners[0]);
    ScreenToClient(GetParent(hwnd), &corners[1]);
    return CRect(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
}

CRect clientOf(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return CRect(r);
}

class ContentViewWindowTest : public photos_ui_test::MainWindowFixture {
  protected:
    // The file cache keeps whatever it is given: the store of the fixture has no cache manager.
    ContentViewWindowTest() : MainWindowFixture(false) {
        CVelmorantDlg::setFileCacheLimitForTesting(
            {[this] { return m_storedLimit; }, [this](int64_t limit) { m_storedLimit = limit; }});
        createMainWindow();
    }
    ~ContentViewWindowTest() override { CVelmorantDlg::setFileCacheLimitForTesting({}); }

    int64_t m_storedLimit = -1;
};

TEST_F(ContentViewWindowTest, TheViewsSitInTheFramesPanesAndFollowAResize) {
    CVelmorantDlg& view = contentView();
    CNavFrame& nav = navFrame();
    EXPECT_EQ(view.GetParent(), nav.GetParent());  // both panes of the frame's splitter
    EXPECT_EQ(view.cacheLimitMegabytes(), 500u);
    EXPECT_EQ(m_storedLimit, 500 * 1048576);

    const CRect content = clientOf(view.m_hWnd);
    EXPECT_EQ(windowRectInParent(view.contentSplitter().m_hWnd),
              CRect(0, 32, content.right, content.bottom));
    EXPECT_TRUE(view.IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), -1);
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);

    // Whatever size the view had when its bar was built, the controls keep to its edges.
    EXPECT_EQ(windowRectInParent(GetDlgItem(view.m_hWnd, CVelmorantDlg::kPropertiesToggleId)),
              CRect(content.right - 77, 1, content.right, 31));
    EXPECT_EQ(windowRectInParent(GetDlgItem(view.m_hWnd, CVelmorantDlg::kUpFolderId)),
              CRect(6, 5, 29, 27));

    const CRect navClient = clientOf(nav.m_hWnd);
    EXPECT_EQ(windowRectInParent(nav.toolBar().m_hWnd),
              CRect(0, navClient.bottom - 60, navClient.right, navClient.bottom));

    // Wider and taller: the tool bar stays 60 pixels at the bottom, the right-anchored controls
    // move by the content view's change of width.
    const UINT anchored[] = {CVelmorantDlg::kZoomInId, CVelmorantDlg::kActionsId,
                             CVelmorantDlg::kPropertiesToggleId, CVelmorantDlg::kZoomSliderId};
    std::vector<CRect> before;
    for (UINT id : anchored) {
        before.push_back(windowRectInParent(GetDlgItem(view.m_hWnd, static_cast<int>(id))));
    }
    frame().MoveWindow(0, 0, kFrameWidth + 100, kFrameHeight + 50, TRUE);
    desktop.pumpUntilIdle();
    const CRect wider = clientOf(view.m_hWnd);
    const int change = wider.Width() - content.Width();
    EXPECT_GT(change, 0);
    for (size_t i = 0; i < std::size(anchored); ++i) {
        SCOPED_TRACE(anchored[i]);
        CRect expected = before[i];
        expected.OffsetRect(change, 0);
        EXPECT_EQ(windowRectInParent(GetDlgItem(view.m_hWnd, static_cast<int>(anchored[i]))),
                  expected);
    }
    const CRect navAfter = clientOf(nav.m_hWnd);
    EXPECT_EQ(navAfter.Height(), navClient.Height() + 50);
    EXPECT_EQ(windowRectInParent(nav.toolBar().m_hWnd),
              CRect(0, navAfter.bottom - 60, navAfter.right, navAfter.bottom));
    EXPECT_EQ(windowRectInParent(nav.slideshowButton().m_hWnd), CRect(134, 3, 197, 57));
}

TEST_F(ContentViewWindowTest, FinishingStartUpRegistersTheAlbumSetWithTheStoreMirror) {
    EXPECT_EQ(contentView().GetDesktopPreferences(), nullptr);
    finishStartup();
    EXPECT_EQ(storeMirror().albumSet(), &contentView().albumSet());
    EXPECT_EQ(contentView().GetDesktopPreferences(), storeMirror().getDesktopPreferences());
    // A second registration changes nothing (the mirror takes one album set per process).
    contentView().registerWithMirror(storeMirror());
    EXPECT_EQ(storeMirror().albumSet(), &contentView().albumSet());
}

}  // namespace
