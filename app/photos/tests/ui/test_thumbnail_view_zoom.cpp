// The grid inside the main window: the zoom buttons stepping through the nine levels (against
// a transcription of the level rule in the layout oracle), the zoom slider's drag holding the
// bitmap loader, and the main view's photo notifications reaching the grid.
#include <gtest/gtest.h>

#include <string>

#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "main_window_fixture.h"
#include "platform/ui/core/paint.h"
#include "thumbnail_view_test_support.h"
#include "ui/content/c_view_wnd.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;

namespace {

class ThumbnailZoomTest : public photos_ui_test::MainWindowFixture {
  protected:
    CThumbnailView& grid() {
        auto* view = dynamic_cast<CThumbnailView*>(contentView().viewWnd()->thumbnailView());
        EXPECT_NE(view, nullptr);
        return *view;
    }
    // The oracle's "zoom <in> <out>" for the slider at `position`.
    std::string oracleZoom(int position) {
        const std::string lines = thumbnail_view_test::runLayoutOracle(
            "{\"size\": 158, \"clientWidth\": 500, \"clientHeight\": 300, \"albums\": [], "
            "\"zoom\": [400, " +
            std::to_string(position) + "]}");
        const size_t at = lines.find("zoom ");
        return at == std::string::npos ? lines : lines.substr(at, lines.find('\n', at) - at);
    }
};

TEST_F(ThumbnailZoomTest, TheZoomButtonsStepThroughTheNineLevels) {
    CBitmapSlider& slider = contentView().zoomSlider();
    EXPECT_EQ(slider.GetPos(), 158);  // the grid's size when it was activated
    for (const int start : {158, 75, 400, 99, 300}) {
        slider.SetPos(start);
        contentView().ZoomStep(1);
        const int in = slider.GetPos();
        EXPECT_EQ(grid().GetThumbnailSize(), in);
        slider.SetPos(start);
        contentView().ZoomStep(-1);
        const int out = slider.GetPos();
        EXPECT_EQ(grid().GetThumbnailSize(), out);
        EXPECT_EQ("zoom " + std::to_string(in) + " " + std::to_string(out), oracleZoom(start))
            << "from " << start;
    }
    // The buttons are the same steps.
    slider.SetPos(158);
    contentView().SendMessage(WM_COMMAND, CVelmorantDlg::kZoomInId, 0);
    EXPECT_EQ(slider.GetPos(), 199);
}

TEST_F(ThumbnailZoomTest, DraggingTheSliderHoldsTheLoaderUntilRelease) {
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    loader.setHold(false);
    contentView().SendMessage(CVelmorantDlg::kSliderMovingMessage, CVelmorantDlg::kZoomSliderId,
                              200);
    EXPECT_TRUE(loader.isHeld());
    EXPECT_EQ(grid().GetThumbnailSize(), 200);
    contentView().SendMessage(CVelmorantDlg::kSliderMovingMessage, CVelmorantDlg::kZoomSliderId,
                              240);
    EXPECT_EQ(grid().GetThumbnailSize(), 240);
    contentView().SendMessage(CVelmorantDlg::kSliderReleasedMessage, CVelmorantDlg::kZoomSliderId,
                              240);
    EXPECT_FALSE(loader.isHeld());
    EXPECT_EQ(grid().GetThumbnailSize(), 240);
    EXPECT_EQ(grid().GetSizeClass(), 5);
}

TEST_F(ThumbnailZoomTest, ALoadedBitmapRepaintsTheGridThroughTheMainView) {
    finishStartup();
    EXPECT_EQ(grid().GetAlbumSet(), &contentView().albumSet());
    CPhoto tile;
    ASSERT_NE(tile.getBitmapCallback(), nullptr);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(GetUpdateRect(grid().m_hWnd, nullptr, FALSE));
    tile.getBitmapCallback()->bitmapReady();
    EXPECT_TRUE(GetUpdateRect(grid().m_hWnd, nullptr, FALSE));
}

}  // namespace
