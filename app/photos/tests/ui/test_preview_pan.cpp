// Panning the zoomed preview with the mouse, the mini-pan's clicks and close box, double clicks
// and the hand cursors.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/ui/res/resource_module.h"
#include "test_preview_fixture.h"

using namespace ui;
using namespace preview_test;

namespace {

class PreviewPanTest : public PreviewFixture {
  protected:
    // A 4000 x 3000 photo at zoom 3 in the 1000 x 700 pane, captions off.
    ProbePane& zoomedPane() {
        showOnePhoto(4000, 3000);
        ProbePane& pane = standalonePane();
        pane.ToggleCaptions();
        pane.SetZoom(300);
        pane.DrawPreview(nullptr);
        return pane;
    }
    HCURSOR resourceCursor(UINT id) { return ui::LoadCursor(AfxGetResourceHandle(), id); }
};

TEST_F(PreviewPanTest, ALongDragStopsWithThePhotosEdgeOnTheCentreLine) {
    ProbePane& pane = zoomedPane();
    ASSERT_TRUE(pane.IsPannable());
    ASSERT_TRUE(pane.IsMiniPanShown());
    // Down and right, far more than the photo is large, in steps the screen can hold.
    // Time passes between the drags, so that two presses never make a double click.
    for (int i = 0; i < 12; ++i) {
        desktop.drag(POINT{700, 500}, POINT{1270, 790});
        desktop.advance(std::chrono::seconds(1));
    }
    const CRect& r = pane.GetPhotoRect();
    EXPECT_EQ(r.left, kPaneWidth / 2);
    const int dh = r.bottom - r.top;
    EXPECT_NEAR(pane.GetPanY(), dh / 2.0, 1.0);
    EXPECT_EQ(pane.GetMouseMode(), CImagePreviewView::kIdle);
    // Back the other way the edges stop at the centre line too.
    for (int i = 0; i < 12; ++i) {
        desktop.drag(POINT{560, 450}, POINT{10, 100});
        desktop.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(pane.GetPhotoRect().right, kPaneWidth / 2);
}

TEST_F(PreviewPanTest, TheMiniPanCentresWhereItIsClickedAndItsCloseBoxRefits) {
    ProbePane& pane = zoomedPane();
    const CRect thumb = pane.GetMiniPanThumbRect();
    const POINT at{thumb.left + 20, thumb.top + 15};
    desktop.click(at);
    std::ostringstream json;
    json << "[{\"W\": 1000, \"H\": 700, \"w\": 4000, \"h\": 3000, \"caption\": null, "
            "\"percent\": 300, \"click\": ["
         << at.x << ", " << at.y << "]}]";
    const auto oracle = runGeometryOracle(json.str());
    ASSERT_EQ(oracle.size(), 1u);
    auto expected = fieldsOf(oracle[0]);
    EXPECT_EQ(fixed6(pane.GetPanX()) + " " + fixed6(pane.GetPanY()), expected["pan"]);
    EXPECT_EQ(rectText(pane.GetPhotoRect()), expected["rect"]);
    EXPECT_EQ(pane.GetMouseMode(), CImagePreviewView::kIdle);

    const CRect close = pane.GetCloseBoxRect();
    desktop.click(close.CenterPoint());
    EXPECT_EQ(pane.Zoom(), 1.0);
    EXPECT_EQ(pane.GetPanX(), 0.0);
    EXPECT_FALSE(pane.IsMiniPanShown());
}

TEST_F(PreviewPanTest, ADoubleClickRefitsExceptNearTheBottom) {
    ProbePane& pane = zoomedPane();
    desktop.doubleClick(POINT{400, kPaneHeight - 85});
    EXPECT_EQ(pane.Zoom(), 3.0);
    desktop.doubleClick(POINT{400, kPaneHeight - 86});
    EXPECT_EQ(pane.Zoom(), 1.0);
    EXPECT_FALSE(pane.IsPannable());
}

TEST_F(PreviewPanTest, APannablePhotoShowsTheOpenHandAndTheClosedHandWhilePressed) {
    ProbePane& pane = zoomedPane();
    // The cursor is asked for before the move is handled: it follows from the next move on.
    desktop.moveTo(POINT{399, 299});
    desktop.moveTo(POINT{400, 300});
    EXPECT_EQ(desktop.backend().cursor(), resourceCursor(CImagePreviewView::kOpenHandCursorId));
    desktop.press(POINT{400, 300});
    EXPECT_EQ(desktop.backend().cursor(), resourceCursor(CImagePreviewView::kClosedHandCursorId));
    EXPECT_EQ(pane.GetMouseMode(), CImagePreviewView::kPressedOnPhoto);
    desktop.release(POINT{400, 300});
    EXPECT_EQ(desktop.backend().cursor(), resourceCursor(CImagePreviewView::kOpenHandCursorId));

    // Fitted, the photo cannot be panned: no hand.
    pane.ResetZoom();
    pane.DrawPreview(nullptr);
    desktop.moveTo(POINT{401, 301});
    desktop.moveTo(POINT{402, 302});
    EXPECT_NE(desktop.backend().cursor(), resourceCursor(CImagePreviewView::kOpenHandCursorId));
}

}  // namespace
