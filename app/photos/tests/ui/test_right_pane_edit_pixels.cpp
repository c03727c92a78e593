// What the photo-edit mode draws: the first edit of a session shows at once in the image
// view's tile and preview while the stored photo stays as it was; the main edit pane equals a
// Pillow drawing of its layout made with the program's own button pictures
// (tests/oracles/edit_pane.py) and scrolls when its open manual section is taller than it; a
// session still open when the window closes keeps its edits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datastore/tests/volume_test_support.h"
#include "photo/image/vl_photo_edits.h"
#include "photo/tests/photo_test_support.h"
#include "right_pane_test_support.h"
#include "test_preview_fixture.h"
#include "ui/content/c_right_wnd.h"
#include "ui/panes/c_main_edit_view.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/views/c_image_thumbnail_view.h"

using namespace ui;
using namespace preview_test;

namespace {

constexpr uint8_t kRed = 200;
constexpr uint8_t kGreen = 40;
constexpr uint8_t kBlue = 90;

class EditPixelsTest : public PreviewFixture {
  protected:
    void SetUp() override {
        // The store serves the user's bucket, so that a save would reach it.
        store().startFileCache();
        PreviewFixture::SetUp();
        showOnePhoto(4000, 3000);
        ASSERT_NE(tile(0), nullptr);
        serveEverywhere(*tile(0));
        contentView().SetContentTab(1);
        desktop.pumpUntilIdle();
        desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kEditToggleId));
        desktop.pumpUntilIdle();
        ASSERT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    }

    CPhotoEditMode& mode() {
        return *dynamic_cast<CPhotoEditMode*>(
            contentView().rightWnd()->GetMode(CRightWnd::kPhotoEdit));
    }
    CMainEditView& pane() { return *mode().GetMainEditView(); }
    CImageView& imageView() { return *contentView().currentImageView(); }

    // The flat colour in every cache a view of the photo may ask.
    static void serveEverywhere(const CPhoto& photo) {
        serveColour(photo, kRed, kGreen, kBlue);
        photos_ui_test::serveFlatThumbnails(photo.getStoredPhoto()->getPath(), kRed, kGreen, kBlue);
    }

    std::map<std::string, std::string> storedFields() {
        std::unique_ptr<VlRecord> record;
        if (store().volume.getRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/3/p1"),
                                     record) != 0 ||
            !record) {
            return {};
        }
        return vl_photo_test::decodeRecord(*record);
    }

    void click(CWnd& control) {
        ASSERT_TRUE(control.IsWindowVisible());
        desktop.click(desktop.centerOf(control.m_hWnd));
        desktop.pumpUntilIdle();
    }
};

// The points of a snapshot that show the served colour exactly.
std::vector<POINT> photoPoints(const ui::test::Image& shot) {
    std::vector<POINT> points;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixel(x, y) == RGB(kRed, kGreen, kBlue)) {
                points.push_back(POINT{x, y});
            }
        }
    }
    return points;
}

// Every point of `points` is grey (R, G and B within 2) in `shot`; the first that is not.
std::string firstNotGrey(const ui::test::Image& shot, const std::vector<POINT>& points) {
    for (const POINT& p : points) {
        const COLORREF c = shot.pixel(p.x, p.y);
        const int r = GetRValue(c);
        const int g = GetGValue(c);
        const int b = GetBValue(c);
        if (std::abs(r - g) > 2 || std::abs(g - b) > 2 || std::abs(r - b) > 2) {
            return std::to_string(p.x) + "," + std::to_string(p.y) + " is " + std::to_string(r) +
                   " " + std::to_string(g) + " " + std::to_string(b);
        }
    }
    return "";
}

TEST_F(EditPixelsTest, TheFirstEditShowsAtOnceInTheTileAndThePreviewAndStoresNothing) {
    CWnd& strip = *imageView().strip();
    CWnd& preview = *imageView().activePreview();
    const std::vector<POINT> tilePoints = photoPoints(desktop.snapshot(strip.m_hWnd));
    const std::vector<POINT> previewPoints = photoPoints(desktop.snapshot(preview.m_hWnd));
    // The tile and the photo both show the served colour before the edit.
    ASSERT_GT(tilePoints.size(), 1000u);
    ASSERT_GT(previewPoints.size(), 100000u);
    const auto fieldsBefore = storedFields();
    ASSERT_FALSE(fieldsBefore.empty());

    click(pane().editButton(CMainEditView::kGrayscale));
    ASSERT_TRUE(contentView().IsEditingPhoto());

    // Drawn from the working copy in the same pass, without a load or a save in between.
    const ui::test::Image tileShot = desktop.snapshot(strip.m_hWnd);
    const ui::test::Image previewShot = desktop.snapshot(preview.m_hWnd);
    EXPECT_EQ(firstNotGrey(tileShot, tilePoints), "");
    EXPECT_EQ(firstNotGrey(previewShot, previewPoints), "");
    EXPECT_TRUE(photoPoints(tileShot).empty());
    EXPECT_TRUE(photoPoints(previewShot).empty());

    // The stored photo, in the mirror and in the store, is as it was.
    VlPhoto* own = dynamic_cast<VlPhoto*>(store().resultSet->getObject(VlPath(u"/vl/3/p1")));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(tile(0)->getStoredPhoto(), own);
    EXPECT_EQ(own->getEdit<VlPhotoEditToGrayscale>(), nullptr);
    EXPECT_EQ(storedFields(), fieldsBefore);
}

TEST_F(EditPixelsTest, ClosingTheWindowDuringASessionKeepsItsEditsInThePhoto) {
    VlPhoto* own = dynamic_cast<VlPhoto*>(store().resultSet->getObject(VlPath(u"/vl/3/p1")));
    ASSERT_NE(own, nullptr);
    click(pane().editButton(CMainEditView::kGrayscale));
    ASSERT_TRUE(contentView().IsEditingPhoto());
    // The main view leaves before the right pane closes the session; the tile, which its
    // album set still owns, must get its own object back rather than keep the freed copy.
    frame().DestroyWindow();
    desktop.pumpUntilIdle();
    EXPECT_NE(own->getEdit<VlPhotoEditToGrayscale>(), nullptr);
}

// The pane's snapshot against the oracle's drawing; "0" when they are the same pixels.
std::string differingPixels(const ui::test::Image& shot, const std::vector<std::string>& args) {
    vl_test_process::TempDir dir;
    const std::string snapshot = dir.file("pane.png");
    const std::string expected = dir.file("expected.png");
    shot.savePng(snapshot);
    std::vector<std::string> argv = {std::string(VL_SOURCE_DIR) + "/tests/oracles/edit_pane.py",
                                     snapshot, expected};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto drawn = vl_test_process::run(VL_PYTHON, argv);
    if (drawn.exitCode != 0) {
        return drawn.err;
    }
    const auto compared = vl_test_process::run(
        "/usr/bin/compare", {"-metric", "AE", "-fuzz", "1%", snapshot, expected, "null:"});
    return compared.err;
}

TEST_F(EditPixelsTest, ThePaneIsItsLayoutDrawnWithItsButtonPictures) {
    const std::string top = std::to_string(pane().GetHeaderRect().bottom);
    // Away from every button, so that none shows its hover picture.
    const auto restAndShoot = [this] {
        desktop.moveTo(POINT{0, 0});
        desktop.pumpUntilIdle();
        return desktop.snapshot(pane().m_hWnd);
    };
    EXPECT_EQ(differingPixels(restAndShoot(), {"--top", top}), "0");

    // Black and white applied shows its companion; the open manual section its sliders, one
    // of them moved.
    click(pane().editButton(CMainEditView::kGrayscale));
    click(pane().showManualButton());
    pane().slider(CMainEditView::kBrightness).SetPos(27);
    pane().SendMessage(CMainEditView::kSliderMovedMessage,
                       CMainEditView::kSliderIds[CMainEditView::kBrightness], 27);
    click(pane().editButton(CMainEditView::kAutoContrast));
    // The open section is taller than the pane: the scroll bar shows and the header makes room
    // for it.
    ASSERT_TRUE(pane().verticalBar().visible);
    CRect client;
    pane().GetClientRect(&client);
    EXPECT_EQ(differingPixels(restAndShoot(),
                              {"--top", top, "--open", "--companions", "3,7", "--manual-companion",
                               "--sliders", "27,20,20,0,0", "--header-right", "173", "--close-x",
                               "176", "--bar-left", std::to_string(client.right)}),
              "0");
}

TEST_F(EditPixelsTest, TheOpenManualSectionScrollsSoApplyCanBeReached) {
    CRect client;
    pane().GetClientRect(&client);
    click(pane().showManualButton());
    ASSERT_GT(pane().secondSeparatorY(true) + 29, client.Height()) << "the pane is tall enough";
    ASSERT_TRUE(pane().verticalBar().visible);
    pane().ScrollToEnd();
    desktop.pumpUntilIdle();
    CRect apply;
    pane().applyButton().GetWindowRect(&apply);
    pane().ScreenToClient(&apply);
    EXPECT_GE(apply.top, 0);
    EXPECT_LE(apply.bottom, client.Height());
    // The separator above moved with the content.
    const auto shot = desktop.snapshot(pane().m_hWnd);
    const int y = pane().secondSeparatorY(true) - pane().GetScrollY();
    EXPECT_EQ(apply.top, y + 10);
    EXPECT_EQ(shot.pixel(100, y), RGB(255, 255, 255));
    EXPECT_EQ(shot.pixel(100, y + 1), RGB(220, 227, 231));
}

}  // namespace
