// The crop, red-eye and straighten panes with their previews in the main window of the light
// fixture: the image view switching to each tool's preview, the records each tool writes into
// the edit session, Undo, Done and Cancel, and the straighten grid.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "datastore/tests/volume_test_support.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "photo/image/vl_photo_edits.h"
#include "photo/tests/photo_test_support.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/res/resource_module.h"
#include "test_preview_edit_fixture.h"
#include "ui/content/c_right_wnd.h"
#include "ui/panes/c_crop_view.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/panes/c_red_eye_view.h"
#include "ui/panes/c_straighten_view.h"
#include "ui/preview/c_crop_image_preview_view.h"
#include "ui/preview/c_red_eye_image_preview_view.h"
#include "ui/preview/c_straighten_image_preview_view.h"

using namespace ui;
using namespace preview_test;
using namespace preview_edit_test;

namespace {

// Tests here call openTool first, which leaves a photo in the image view with a tool pane open,
// then act through clicks, drags and messages and read the outcome from record(). The accessors
// look their object up at every call and dereference it directly, so they need the window, the
// edit mode and the photo to be in place already.
class PreviewEditToolsTest : public PreviewFixture {
  protected:
    CRightWnd& right() { return *contentView().rightWnd(); }
    CPhotoEditMode& mode() {
        return *dynamic_cast<CPhotoEditMode*>(right().GetMode(CRightWnd::kPhotoEdit));
    }
    CImageView& imageView() { return *contentView().currentImageView(); }
    // A 4000 x 3000 photo in the image view, the edit mode showing the tool pane `subView`.
    void openTool(int subView, void (*withEdits)(VlPhoto&) = nullptr, int w = 4000, int h = 3000) {
        placeAlbum(kAlbum, u"Trip");
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(u"/vl/3/p1"));
        photo->setSourceSize(w, h);
        photo->addMembership(VlPath(kAlbum), VlAlbum::kFiles, 1);
        // The edits go on before the record is placed, so that the edit mode finds them as
        // existing edits when it opens. The hash is refreshed after the callback because it has to
        // cover what the callback set.
        if (withEdits != nullptr) {
            withEdits(*photo);
            photo->updateMasterEditHash();
        }
        // Ownership leaves with the move; from here on the photo is reached through tile(0) and
        // record().
        place(std::move(photo));
        // A fatal assertion returns from this helper alone, which is also why the helper has to
        // return void.
        ASSERT_NE(tile(0), nullptr);
        serveColour(*tile(0), 200, 40, 90);
        albums().selectPhoto(tile(0), album(), false, true);
        // Selection, tab change and edit toggle are pumped to idle one by one, so that messages
        // posted by one step are handled before the next step relies on them.
        desktop.pumpUntilIdle();
        contentView().SetContentTab(1);
        desktop.pumpUntilIdle();
        desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kEditToggleId));
        desktop.pumpUntilIdle();
        // The edit mode opens on its main pane, and a tool pane is asked for from there. With
        // kMainEditView as `subView` the next call names the pane that is already showing.
        ASSERT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
        mode().ShowSubView(subView);
        desktop.pumpUntilIdle();
        ASSERT_TRUE(mode().IsShowing(subView));
    }
    // The record the session edits.
    VlPhoto& record() { return *tile(0)->getStoredPhoto(); }
    // A point of the active preview in screen coordinates.
    POINT screenPoint(int x, int y) {
        // The conversion goes through whichever preview is active at the time of the call. The
        // tool has to be open before a point is computed, and a point kept across a switch of
        // previews would belong to the earlier one.
        CPoint p(x, y);
        imageView().activePreview()->ClientToScreen(&p);
        return POINT{p.x, p.y};
    }
    // Takes screen coordinates, as screenPoint returns them. The clock then moves on by one
    // second, the same wait the red-eye tests put after their clicks, so the next gesture does not
    // follow immediately.
    void drag(POINT from, POINT to) {
        desktop.drag(from, to);
        desktop.advance(std::chrono::seconds(1));
    }
    template <class T>
    T& toolPane(int subView) {
        // T has to be the class of the pane registered under `subView`, since the cast result is
        // dereferenced at once. Tests keep the returned reference after the pane has closed and
        // use it again on reopening, so they depend on the pane object outliving its display.
        return *dynamic_cast<T*>(mode().GetSubView(subView));
    }
};

// ---- Crop ------------------------------------------------------------------------------------

TEST_F(PreviewEditToolsTest, TheCropPaneOffersElevenPresetsAndItsPreviewReplacesThePlainOne) {
    openTool(CPhotoEditMode::kCropView);
    auto& pane = toolPane<CCropView>(CPhotoEditMode::kCropView);
    CCropImagePreviewView* preview = imageView().cropPreview();
    ASSERT_NE(preview, nullptr);
    // The active pointer and the visibility of both windows are checked separately: moving the
    // pointer without showing one window and hiding the other would leave the wrong picture on
    // screen.
    EXPECT_EQ(imageView().activePreview(), preview);
    EXPECT_TRUE(preview->IsWindowVisible());
    EXPECT_FALSE(imageView().plainPreview()->IsWindowVisible());

    // Five upright ratios, the square, then the same five with their sides swapped. The order
    // matters because the selection is an index into it: index 2, expected below, is the entry 4 x
    // 6.
    const char16_t* texts[] = {u"3 x 4", u"3 x 5", u"4 x 6", u"5 x 7", u"8 x 10", u"Square",
                               u"4 x 3", u"5 x 3", u"6 x 4", u"7 x 5", u"10 x 8"};
    ASSERT_EQ(pane.presetList().GetCount(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(pane.presetList().GetLBText(i), texts[i]) << i;
    }
    EXPECT_EQ(pane.presetList().GetCurSel(), 2);
    // Constrain is on: the preview holds 6 : 4, and nothing framed keeps Rotate Crop off.
    EXPECT_EQ(pane.constrainBox().GetCheck(), static_cast<int>(BST_CHECKED));
    // The selected entry reads 4 x 6, while the ratio held for this 4000 x 3000 photo is 6 wide to
    // 4 high. The text of the entry therefore does not tell which side is the width.
    EXPECT_EQ(preview->GetAspectWidth(), 6);
    EXPECT_EQ(preview->GetAspectHeight(), 4);
    EXPECT_FALSE(pane.rotateCropButton().IsWindowEnabled());

    // Cancel goes back to the main pane and the plain preview; nothing is cropped.
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kCancelId);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_EQ(imageView().activePreview(), imageView().plainPreview());
    EXPECT_EQ(record().getEdit<VlPhotoEditCrop>(), nullptr);
}

// The main edit pane comes first here, so that the zoom is set on the plain preview and the crop
// preview has to take it over when it is shown.
TEST_F(PreviewEditToolsTest, AToolPreviewKeepsThePlainPreviewsZoomAndTheZoomSlider) {
    openTool(CPhotoEditMode::kMainEditView);
    CImagePreviewView* plain = imageView().plainPreview();
    ASSERT_EQ(imageView().activePreview(), plain);
    // The argument is in percent and Zoom() is a factor, so 250 becomes 2.5. The zoom is well away
    // from 1.0, where a crop preview that simply started afresh could pass unnoticed.
    imageView().ZoomAroundAnchor(250);
    desktop.pumpUntilIdle();
    const int slider = contentView().zoomSlider().GetPos();
    ASSERT_DOUBLE_EQ(plain->Zoom(), 2.5);
    mode().ShowSubView(CPhotoEditMode::kCropView);
    desktop.pumpUntilIdle();
    CImagePreviewView* crop = imageView().activePreview();
    ASSERT_EQ(crop, imageView().cropPreview());
    EXPECT_DOUBLE_EQ(crop->Zoom(), 2.5);
    // The plain preview is hidden by now but keeps its pan, so it can still serve as the reference
    // for the crop preview.
    EXPECT_DOUBLE_EQ(crop->GetPanX(), plain->GetPanX());
    EXPECT_DOUBLE_EQ(crop->GetPanY(), plain->GetPanY());
    EXPECT_EQ(contentView().zoomSlider().GetPos(), slider);
}

TEST_F(PreviewEditToolsTest, DoneStoresTheFramedCropInSourcePixels) {
    openTool(CPhotoEditMode::kCropView);
    auto& pane = toolPane<CCropView>(CPhotoEditMode::kCropView);
    CCropImagePreviewView* preview = imageView().cropPreview();
    // Free framing.
    desktop.clickControl(pane.m_hWnd, CCropView::kConstrainId);
    desktop.pumpUntilIdle();
    // An aspect width of 0 stands for no fixed ratio. Without this the drag below would be bent to
    // 6 : 4 and the framed rectangle would not equal the dragged one.
    ASSERT_EQ(preview->GetAspectWidth(), 0);
    const CRect p = preview->GetPhotoRect();
    ASSERT_GT(p.Width(), 200);
    // The frame is in the preview's own coordinates and lies inside the photo, with a different
    // inset on each side so that swapped edges would show. The width check keeps it from turning
    // over: at a width of 201 the right edge is at left + 134, still beyond left + 31.
    const CRect screen(p.left + 31, p.top + 17, p.left + 2 * p.Width() / 3, p.bottom - 9);
    drag(screenPoint(screen.left, screen.top), screenPoint(screen.right, screen.bottom));
    ASSERT_EQ(rectText(preview->GetCropRect()), rectText(screen));
    EXPECT_TRUE(pane.rotateCropButton().IsWindowEnabled());

    // Enter in the crop preview (which took the focus with the press) applies it.
    desktop.key(VK_RETURN);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    const auto* crop = record().getEdit<VlPhotoEditCrop>();
    ASSERT_NE(crop, nullptr);
    // The oracle gets the same photo rectangle and frame and works out the source pixels
    // independently. Scale 10000 divides each side of the photo into 10000 units, so one unit is
    // 0.4 source pixels across a width of 4000.
    const std::vector<std::string> expected = runRectOracle(
        "[{\"photo\": " + rectJson(p) + ", \"screen\": " + rectJson(screen) +
        ", \"scale\": 10000, \"rotation\": 0, \"source\": [4000, 3000], \"crop\": null}]");
    ASSERT_EQ(expected.size(), 1u);
    // The part of the reply from "source " onwards is compared, in the order left, top, right,
    // bottom. The word has to be in the reply, as substr throws when find returns npos.
    EXPECT_EQ("source " + std::to_string(crop->m_left) + " " + std::to_string(crop->m_top) + " " +
                  std::to_string(crop->m_right) + " " + std::to_string(crop->m_bottom),
              expected[0].substr(expected[0].find("source ")));
    // The stored photo itself is untouched until the session ends.
    EXPECT_TRUE(contentView().IsEditingPhoto());
}

// A press and release at one point frames no area. Done must still close the pane, but without
// leaving an empty crop in the record.
TEST_F(PreviewEditToolsTest, DoneWithoutAFramedAreaCropsNothing) {
    openTool(CPhotoEditMode::kCropView);
    auto& pane = toolPane<CCropView>(CPhotoEditMode::kCropView);
    const CRect p = imageView().cropPreview()->GetPhotoRect();
    desktop.click(screenPoint(p.left + 50, p.top + 50));
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_EQ(record().getEdit<VlPhotoEditCrop>(), nullptr);
}

TEST_F(PreviewEditToolsTest, RenderingTheStoredCropKeepsWhatWasFramed) {
    // A small photo is shown at its own size, so the frame maps onto whole source pixels.
    openTool(CPhotoEditMode::kCropView, nullptr, 400, 300);
    auto& pane = toolPane<CCropView>(CPhotoEditMode::kCropView);
    desktop.clickControl(pane.m_hWnd, CCropView::kConstrainId);
    desktop.pumpUntilIdle();
    CCropImagePreviewView* preview = imageView().cropPreview();
    const CRect p = preview->GetPhotoRect();
    // These two checks establish the 1 : 1 scale that the rest of the test rests on: one screen
    // pixel of the frame is one pixel of the 400 x 300 source.
    ASSERT_EQ(p.Width(), 400);
    ASSERT_EQ(p.Height(), 300);
    // Across the centre, more of the right and the bottom.
    drag(screenPoint(p.left + 150, p.top + 100), screenPoint(p.left + 330, p.top + 270));
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    const auto* crop = record().getEdit<VlPhotoEditCrop>();
    ASSERT_NE(crop, nullptr);

    // Four quadrants of distinct colours.
    const VlPixel colours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    VlBitmap original;
    original.allocate(-1, kBitmapFormat24Swapped, 400, 300);
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            // The index is built from the two halves: at x = 250, y = 200 it is 2 + 1 = 3, the
            // last colour. The frame covers x from 150 to 330 and y from 100 to 270, so with
            // borders at 200 and 150 the crop holds a part of all four quadrants, the upper left
            // one being about 50 x 50.
            original.setPixel(colours[(y < 150 ? 0 : 2) + (x < 200 ? 0 : 1)], x, y);
        }
    }
    // The renderer reads the record exactly as Done left it, so this ties the rectangle the pane
    // writes to the way the renderer understands it.
    const std::unique_ptr<VlBitmap> cropped = applyPhotoEdits(original, record(), 3);
    ASSERT_NE(cropped, nullptr);
    // The renderer keeps both edges of a crop.
    EXPECT_EQ(cropped->width(), static_cast<int32_t>(crop->m_right - crop->m_left + 1));
    // With both edges kept, a crop from 100 to 270 yields 171 rows, not 170. The expected size
    // comes from the stored crop rather than from the drag, so rounding in the pane does not
    // matter here.
    EXPECT_EQ(cropped->height(), static_cast<int32_t>(crop->m_bottom - crop->m_top + 1));
    const int32_t w = cropped->width();
    const int32_t h = cropped->height();
    // One probe near each corner, two pixels in from the edges: index 2 from the left and w - 3
    // from the right are mirror positions. The inset leaves room for a pixel of rounding, and a
    // crop shifted far to one side would show the wrong colour in some corner.
    const struct {
        int32_t x, y, quadrant;
    } probes[] = {{2, 2, 0}, {w - 3, 2, 1}, {2, h - 3, 2}, {w - 3, h - 3, 3}};
    for (const auto& probe : probes) {
        VlPixel got{};
        cropped->getPixel(probe.x, probe.y, got);
        const VlPixel& want = colours[probe.quadrant];
        // The fourth component is left out of the comparison. Vectors are used so that a failure
        // prints the three compared values together.
        EXPECT_EQ(std::vector<int>({got[0], got[1], got[2]}),
                  std::vector<int>({want[0], want[1], want[2]}))
            << probe.x << "," << probe.y;
    }
}

// ---- Red eye ---------------------------------------------------------------------------------

TEST_F(PreviewEditToolsTest, ClicksOnThePhotoAddRegionsAndUndoTakesBackTheLastOnly) {
    openTool(CPhotoEditMode::kRedEyeView);
    auto& pane = toolPane<CRedEyeView>(CPhotoEditMode::kRedEyeView);
    CRedEyeImagePreviewView* preview = imageView().redEyePreview();
    ASSERT_EQ(imageView().activePreview(), preview);
    // The photo's bitmaps leave out straightening while the pane is open.
    EXPECT_TRUE(tile(0)->isEditChanged());
    const CRect p = preview->GetPhotoRect();
    EXPECT_FALSE(pane.undoButton().IsWindowEnabled());

    const CPoint first(p.left + 100, p.top + 80);
    desktop.click(screenPoint(first.x, first.y));
    desktop.advance(std::chrono::seconds(1));
    const auto* edit = record().getEdit<VlPhotoEditRedEye>();
    ASSERT_NE(edit, nullptr);
    // A first click creates the edit with method 1, glare 0 and darkness 1, the same values
    // withRedEye passes to the constructor.
    EXPECT_EQ(edit->m_method, 1u);
    EXPECT_EQ(edit->m_glare, 0u);
    EXPECT_EQ(edit->m_darkness, 1u);
    ASSERT_EQ(edit->getRegions().size(), 1u);
    // A click becomes a square reaching 9 pixels each way from the pointer. For the point at left
    // + 100, top + 80 it runs from left + 91 to left + 109 and from top + 71 to top + 89.
    const CRect square(first.x - 9, first.y - 9, first.x + 9, first.y + 9);
    const std::vector<std::string> expected = runRectOracle(
        "[{\"photo\": " + rectJson(p) + ", \"screen\": " + rectJson(square) +
        ", \"scale\": 1000000, \"rotation\": 0, \"source\": [4000, 3000], \"crop\": null}]");
    ASSERT_EQ(expected.size(), 1u);
    // Copied rather than referenced, because the set of regions changes below and the key is
    // needed again after Undo.
    const std::u16string key = *edit->getRegions().begin();
    std::string ours = "source";
    // Puts the four numbers held in the key into the oracle's wording, each preceded by a space,
    // so that the two texts can be compared directly.
    for (int i = 0; i < 4; ++i) {
        ours += " " + std::to_string(VlPhotoEditRedEye::getRegionValue(key, i));
    }
    EXPECT_EQ(ours, expected[0].substr(expected[0].find("source ")));
    EXPECT_TRUE(pane.undoButton().IsWindowEnabled());

    // The mat and a Ctrl press add nothing.
    desktop.click(screenPoint(p.left - 10, p.top + 80));
    desktop.advance(std::chrono::seconds(1));
    // This point lies well inside the photo, where a plain click would add a region, so the
    // modifier alone accounts for the unchanged count.
    desktop.click(screenPoint(p.left + 300, p.top + 200), {ui::test::Mod::Ctrl});
    desktop.advance(std::chrono::seconds(1));
    EXPECT_EQ(record().getEdit<VlPhotoEditRedEye>()->getRegions().size(), 1u);

    desktop.click(screenPoint(p.left + 400, p.top + 300));
    desktop.advance(std::chrono::seconds(1));
    ASSERT_EQ(record().getEdit<VlPhotoEditRedEye>()->getRegions().size(), 2u);
    desktop.clickControl(pane.m_hWnd, CRedEyeView::kUndoId);
    desktop.pumpUntilIdle();
    const auto& left = record().getEdit<VlPhotoEditRedEye>()->getRegions();
    ASSERT_EQ(left.size(), 1u);
    // The count of one would also be right if Undo had removed the first region. Comparing the key
    // shows that the later click was the one taken back.
    EXPECT_EQ(*left.begin(), key);
    // Undo reaches back a single click: the first region is still there, yet the button is off
    // again.
    EXPECT_FALSE(pane.undoButton().IsWindowEnabled());

    // Cancel: a photo that had no red-eye edit is left without one.
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kCancelId);
    desktop.pumpUntilIdle();
    EXPECT_EQ(record().getEdit<VlPhotoEditRedEye>(), nullptr);
    // The flag raised when the pane opened has to be lowered when it closes; otherwise the photo's
    // bitmaps would go on leaving out straightening.
    EXPECT_FALSE(tile(0)->isEditChanged());
    EXPECT_EQ(imageView().activePreview(), imageView().plainPreview());
}

// Passed to openTool to give the photo a red-eye edit with one known region before the session
// starts. The photo takes ownership of the edit, and the numbers 10, 20, 30, 40 let a test rebuild
// the region's key.
void withRedEye(VlPhoto& photo) {
    auto edit = std::make_unique<VlPhotoEditRedEye>(1, 0, 1);
    edit->addRegion(10, 20, 30, 40);
    photo.setEdit(std::move(edit));
}

TEST_F(PreviewEditToolsTest, CancelPutsBackTheRedEyeEditFoundOnOpeningAndReopeningIsSafe) {
    openTool(CPhotoEditMode::kRedEyeView, withRedEye);
    auto& pane = toolPane<CRedEyeView>(CPhotoEditMode::kRedEyeView);
    const CRect p = imageView().redEyePreview()->GetPhotoRect();
    // Clicks at 50, 110 and 170 pixels from the left edge: 60 apart, so the 18 pixel squares do
    // not overlap. With the region from withRedEye that makes four.
    for (int i = 0; i < 3; ++i) {
        desktop.click(screenPoint(p.left + 50 + 60 * i, p.top + 100));
        desktop.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(record().getEdit<VlPhotoEditRedEye>()->getRegions().size(), 4u);
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kCancelId);
    desktop.pumpUntilIdle();
    // The snapshot is released once Cancel has put it back, so the next opening cannot find an old
    // one.
    EXPECT_EQ(pane.GetSnapshot(), nullptr);
    const auto* restored = record().getEdit<VlPhotoEditRedEye>();
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->getRegions().size(), 1u);
    EXPECT_EQ(*restored->getRegions().begin(), VlPhotoEditRedEye::makeRegionKey(10, 20, 30, 40));
    // Opened again, the pane takes a fresh snapshot; the photo's edit stays intact.
    mode().ShowSubView(CPhotoEditMode::kRedEyeView);
    desktop.pumpUntilIdle();
    ASSERT_NE(pane.GetSnapshot(), nullptr);
    // The snapshot has to be an object of its own. If it were the record's edit itself, clicks
    // would change both and Cancel would have nothing to go back to.
    EXPECT_NE(pane.GetSnapshot(), record().getEdit<VlPhotoEditRedEye>());
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    // Done without a click keeps the edit as found: the region from withRedEye is still there,
    // neither lost nor doubled.
    EXPECT_EQ(record().getEdit<VlPhotoEditRedEye>()->getRegions().size(), 1u);
}

// The photo's edit fields as the record decoder reads them.
std::map<std::string, std::string> editFields(VlPhoto& photo) {
    std::map<std::string, std::string> edits;
    for (const auto& [name, value] : vl_photo_test::decodeRecord(photo.getRecord())) {
        // A prefix test: rfind with position 0 can match at the very start and nowhere else, so
        // "editRedEye/method" is kept while a name with "edit" further in is not.
        if (name.rfind("edit", 0) == 0) {
            edits.emplace(name, value);
        }
    }
    return edits;
}

// A refresh while the pane is open (the pane asked to show again, a forced refresh on a store
// change) keeps the snapshot taken when it opened: Cancel takes back every click.
TEST_F(PreviewEditToolsTest, CancelAfterARefreshStillTakesBackTheClicks) {
    openTool(CPhotoEditMode::kRedEyeView, withRedEye);
    auto& pane = toolPane<CRedEyeView>(CPhotoEditMode::kRedEyeView);
    const auto before = editFields(record());
    // Guards the final comparison, which would also succeed for two empty maps.
    ASSERT_FALSE(before.empty());
    const CRect p = imageView().redEyePreview()->GetPhotoRect();
    for (int i = 0; i < 2; ++i) {
        desktop.click(screenPoint(p.left + 50 + 60 * i, p.top + 100));
        desktop.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(record().getEdit<VlPhotoEditRedEye>()->getRegions().size(), 3u);
    // The two ways of refreshing, one after the other. Had either taken a new snapshot, it would
    // hold three regions, and Cancel would bring back three instead of the one found on opening.
    mode().ShowSubView(CPhotoEditMode::kRedEyeView);
    pane.RefreshPane(true);
    desktop.pumpUntilIdle();
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kCancelId);
    desktop.pumpUntilIdle();
    // Comparing all the edit fields also catches a change in method, glare or darkness, which a
    // count of regions would miss.
    EXPECT_EQ(editFields(record()), before);
}

TEST_F(PreviewEditToolsTest, OverThePhotoThePointerIsTheTargetAndCtrlPans) {
    openTool(CPhotoEditMode::kRedEyeView);
    CRedEyeImagePreviewView* preview = imageView().redEyePreview();
    const CRect p = preview->GetPhotoRect();
    // The cursor is recognised by its handle, which relies on a repeated load of a shared resource
    // returning the same handle. The check for null keeps two missing cursors from comparing
    // equal.
    const HCURSOR target =
        ui::LoadCursor(AfxGetResourceHandle(), CRedEyeImagePreviewView::kTargetCursorId);
    ASSERT_NE(target, nullptr);
    // The pointer is chosen before each move is handled: the second move shows the target.
    desktop.moveTo(screenPoint(p.left + 200, p.top + 150));
    desktop.moveTo(screenPoint(p.left + 201, p.top + 150));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(preview->IsTargetShown());
    EXPECT_EQ(desktop.backend().cursor(), target);
    // The mat left of the photo has to be wide enough for the next two points: at 13 pixels the
    // farther one, left - 11, is still at x = 2 inside the preview.
    ASSERT_GT(p.left, 12);
    desktop.moveTo(screenPoint(p.left - 10, p.top + 150));
    desktop.moveTo(screenPoint(p.left - 11, p.top + 150));
    desktop.pumpUntilIdle();
    EXPECT_FALSE(preview->IsTargetShown());
    EXPECT_NE(desktop.backend().cursor(), target);
}

// ---- Stored after the session ----------------------------------------------------------------

class PreviewEditStoredTest : public PreviewEditToolsTest {
  protected:
    void SetUp() override {
        // The store serves the user's bucket, so that the session's save reaches it.
        store().startFileCache();
        // The base set-up runs after the file cache has started, so the window it builds finds the
        // store already serving.
        PreviewEditToolsTest::SetUp();
    }
    // The stored record's fields as tests/oracles/record_format.py decodes them, once `key`
    // is among them (the save is asynchronous).
    std::map<std::string, std::string> storedWith(const std::string& key) {
        std::map<std::string, std::string> fields;
        desktop.pumpUntil(
            [&] {
                // Reads straight from the volume instead of through the tile, so that what comes
                // back has really been saved. The path has to match the one openTool gives the
                // photo.
                std::unique_ptr<VlRecord> r;
                if (store().volume.getRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/3/p1"),
                                             r) != 0 ||
                    !r) {
                    // A failed read or an empty result means not yet; the desktop is pumped on and
                    // the read is repeated.
                    return false;
                }
                fields = vl_photo_test::decodeRecord(*r);
                return fields.count(key) != 0;
            },
            std::chrono::seconds(20));
        // If the key does not turn up within 20 seconds, the fields of the last successful read
        // are returned, or an empty map, and the caller's comparisons then fail.
        return fields;
    }
    // Returns what follows the last space of a decoded field, so a text ending in " 7" gives "7".
    // Without a space, npos + 1 wraps to 0 and the whole text is returned; a missing field gives
    // an empty string.
    static std::string payload(const std::map<std::string, std::string>& fields,
                               const std::string& key) {
        const auto found = fields.find(key);
        return found == fields.end() ? "" : found->second.substr(found->second.rfind(' ') + 1);
    }
};

// Runs the three tools one after another in a single session. Done in a tool pane keeps its edit
// in the session's record, and the save follows when the session is committed at the end.
TEST_F(PreviewEditStoredTest, TheToolsRecordsReachTheStoreWhenTheSessionEnds) {
    openTool(CPhotoEditMode::kRedEyeView);
    auto& redEye = toolPane<CRedEyeView>(CPhotoEditMode::kRedEyeView);
    const CRect p = imageView().redEyePreview()->GetPhotoRect();
    desktop.click(screenPoint(p.left + 100, p.top + 80));
    desktop.advance(std::chrono::seconds(1));
    desktop.clickControl(redEye.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    const std::u16string key = *record().getEdit<VlPhotoEditRedEye>()->getRegions().begin();

    mode().ShowSubView(CPhotoEditMode::kStraightenView);
    desktop.pumpUntilIdle();
    auto& straighten = toolPane<CStraightenView>(CPhotoEditMode::kStraightenView);
    // The position is set and the slider's moving message is then sent to the pane, as a drag of
    // the thumb would do. SendMessage returns after the pane has handled it, so the angle is
    // applied before Done is clicked.
    straighten.slider().SetPos(21);
    straighten.SendMessage(CBitmapSlider::kMovingMessage, CStraightenView::kSliderId, 21);
    desktop.clickControl(straighten.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();

    mode().ShowSubView(CPhotoEditMode::kCropView);
    desktop.pumpUntilIdle();
    auto& crop = toolPane<CCropView>(CPhotoEditMode::kCropView);
    const CRect c = imageView().cropPreview()->GetPhotoRect();
    // Constrain is still on, so the framed area need not equal the dragged corners. The expected
    // crop is therefore taken from the record afterwards.
    drag(screenPoint(c.left + 40, c.top + 30), screenPoint(c.left + 340, c.top + 400));
    desktop.clickControl(crop.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    // A copy, because the edit it comes from belongs to the session that is about to end.
    const VlPhotoEditCrop made = *record().getEdit<VlPhotoEditCrop>();

    mode().ReturnToMainEditView();  // commits the session
    const auto fields = storedWith("editCrop/left");
    EXPECT_EQ(payload(fields, "editCrop/left"), std::to_string(made.m_left));
    EXPECT_EQ(payload(fields, "editCrop/top"), std::to_string(made.m_top));
    EXPECT_EQ(payload(fields, "editCrop/right"), std::to_string(made.m_right));
    EXPECT_EQ(payload(fields, "editCrop/bottom"), std::to_string(made.m_bottom));
    EXPECT_EQ(payload(fields, "editRedEye/method"), "1");
    EXPECT_EQ(payload(fields, "editRedEye/glare"), "0");
    EXPECT_EQ(payload(fields, "editRedEye/darkness"), "1");
    // A region is stored as a field name, not as a value, so its presence is what counts. The key
    // is converted character by character, which suits keys made of ASCII characters.
    EXPECT_EQ(fields.count("editRedEye/redEyeRegions/" + std::string(key.begin(), key.end())), 1u);
    // Slider position 21 stands for 21 x 7.5 - 150 = 7.5, stored as the whole number 7.
    EXPECT_EQ(payload(fields, "editDeskew/angle"), "7");
}

// ---- Keys and leaving -------------------------------------------------------------------------

TEST_F(PreviewEditToolsTest, DuringASessionEnterInTheImageViewGoesToTheToolPane) {
    openTool(CPhotoEditMode::kStraightenView);
    auto& pane = toolPane<CStraightenView>(CPhotoEditMode::kStraightenView);
    pane.slider().SetPos(21);
    pane.SendMessage(CBitmapSlider::kMovingMessage, CStraightenView::kSliderId, 21);
    desktop.pumpUntilIdle();
    ASSERT_TRUE(contentView().IsEditingPhoto());
    // The key is handed to the image view directly, so the outcome does not depend on which window
    // has the focus.
    imageView().HandleKeyDown(VK_RETURN, 1, 0);
    desktop.pumpUntilIdle();
    // Done, not the caption edit.
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_FALSE(imageView().activePreview()->IsCaptionEditing());
    EXPECT_EQ(record().getEdit<VlPhotoEditDeskew>()->m_value, 7);

    // Leaving the edit mode from a tool pane brings back the plain preview.
    mode().ShowSubView(CPhotoEditMode::kCropView);
    desktop.pumpUntilIdle();
    ASSERT_EQ(imageView().activePreview(), imageView().cropPreview());
    // The right pane changes mode without Done or Cancel, so the tool has to be taken down on this
    // path as well, and the session ends with it.
    right().SetMode(CRightWnd::kProperties);
    desktop.pumpUntilIdle();
    EXPECT_EQ(imageView().activePreview(), imageView().plainPreview());
    EXPECT_TRUE(imageView().plainPreview()->IsWindowVisible());
    EXPECT_FALSE(imageView().cropPreview()->IsWindowVisible());
    EXPECT_FALSE(contentView().IsEditingPhoto());
}

// ---- Straighten ------------------------------------------------------------------------------

TEST_F(PreviewEditToolsTest, SliderPositionsStoreAnglesAndCancelRestoresNone) {
    openTool(CPhotoEditMode::kStraightenView);
    auto& pane = toolPane<CStraightenView>(CPhotoEditMode::kStraightenView);
    EXPECT_EQ(imageView().activePreview(), imageView().straightenPreview());
    EXPECT_EQ(pane.slider().GetPos(), 20);
    // Pairs follow angle = position x 7.5 - 150 with the fraction dropped: position 33 gives 247.5
    // - 150 = 97.5, stored as 97, and the ends 0 and 40 give -150 and 150.
    struct Case {
        int position;
        int angle;  // 0: no deskew edit
    };
    // The order is part of the test. Position 20 comes after others have created an edit, so it
    // has to remove one, and 33 comes last because the key steps below start from it.
    for (const Case c : {Case{21, 7}, Case{0, -150}, Case{40, 150}, Case{20, 0}, Case{33, 97}}) {
        SCOPED_TRACE(c.position);
        pane.slider().SetPos(c.position);
        pane.SendMessage(CBitmapSlider::kMovingMessage, CStraightenView::kSliderId, c.position);
        desktop.pumpUntilIdle();
        const auto* deskew = record().getEdit<VlPhotoEditDeskew>();
        if (c.angle == 0) {
            EXPECT_EQ(deskew, nullptr);
        } else {
            ASSERT_NE(deskew, nullptr);
            EXPECT_EQ(deskew->m_value, c.angle);
        }
    }
    // Left and Right step the slider by one and apply.
    pane.OnViewKeyDown(VK_LEFT, 1, 0);
    // One step down from 33 is 32, and 32 x 7.5 - 150 = 90.
    EXPECT_EQ(pane.slider().GetPos(), 32);
    EXPECT_EQ(record().getEdit<VlPhotoEditDeskew>()->m_value, 90);
    pane.OnViewKeyDown(VK_RIGHT, 1, 0);
    pane.OnViewKeyDown(VK_RIGHT, 1, 0);
    EXPECT_EQ(pane.slider().GetPos(), 34);
    // Cancel: the photo had none, and has none again.
    pane.OnViewKeyDown(VK_ESCAPE, 1, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(record().getEdit<VlPhotoEditDeskew>(), nullptr);
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
}

// The angle 7 lies between slider positions 20, which is 0, and 21, which is 7.5, so the slider
// cannot represent it exactly.
void withDeskew7(VlPhoto& photo) {
    photo.setEdit(std::make_unique<VlPhotoEditDeskew>(7));
}

TEST_F(PreviewEditToolsTest, AnAngleBetweenPositionsShowsBelowAndStaysStoredWithoutAMove) {
    openTool(CPhotoEditMode::kStraightenView, withDeskew7);
    auto& pane = toolPane<CStraightenView>(CPhotoEditMode::kStraightenView);
    // trunc((7 + 150) x 2/15) = 20.
    EXPECT_EQ(pane.slider().GetPos(), 20);
    EXPECT_EQ(pane.GetSavedAngle(), 7);
    // Done without a move must not write the angle of the slider back: position 20 stands for 0
    // and would delete the edit.
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kDoneId);
    desktop.pumpUntilIdle();
    ASSERT_NE(record().getEdit<VlPhotoEditDeskew>(), nullptr);
    EXPECT_EQ(record().getEdit<VlPhotoEditDeskew>()->m_value, 7);

    // Moved, then cancelled: 7 again.
    mode().ShowSubView(CPhotoEditMode::kStraightenView);
    desktop.pumpUntilIdle();
    pane.slider().SetPos(0);
    pane.SendMessage(CBitmapSlider::kMovingMessage, CStraightenView::kSliderId, 0);
    desktop.pumpUntilIdle();
    ASSERT_EQ(record().getEdit<VlPhotoEditDeskew>()->m_value, -150);
    // Cancel has to restore the saved angle. Working it out again from a slider put back to 20
    // would give 0 instead of 7.
    desktop.clickControl(pane.m_hWnd, CSecondaryEditView::kCancelId);
    desktop.pumpUntilIdle();
    ASSERT_NE(record().getEdit<VlPhotoEditDeskew>(), nullptr);
    EXPECT_EQ(record().getEdit<VlPhotoEditDeskew>()->m_value, 7);
}

TEST_F(PreviewEditToolsTest, TheStraightenPreviewDrawsFiveDottedLinesEachWay) {
    showOnePhoto(3000, 4000);
    serveColour(*tile(0), 200, 40, 90);
    auto& pane = standaloneToolPane<CStraightenImagePreviewView>(*this, m_host);
    pane.DrawPreview(nullptr);
    const ui::test::Image shot = desktop.snapshot(pane.m_hWnd);
    const CRect p = pane.GetPhotoRect();
    const COLORREF grid = CStraightenImagePreviewView::kGridColour;
    // Counts pixels by exact colour, which works because the photo is served in one flat colour.
    // The photo rectangle and the snapshot share the pane's origin, and the bottom edge is
    // exclusive.
    const auto countColumn = [&](int x) {
        int n = 0;
        for (int y = p.top; y < p.bottom; ++y) {
            n += shot.pixel(x, y) == grid ? 1 : 0;
        }
        return n;
    };
    const auto countRow = [&](int y) {
        int n = 0;
        for (int x = p.left; x < p.right; ++x) {
            n += shot.pixel(x, y) == grid ? 1 : 0;
        }
        return n;
    };
    // Five lines divide a side into six parts, and the whole-number division has to match the way
    // the lines are placed: a width of 601 gives a step of 100 and lines at 100 to 500.
    const int stepX = p.Width() / 6;
    const int stepY = p.Height() / 6;
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        // Dotted: about half of each line, never all of it.
        const int column = countColumn(p.left + k * stepX);
        EXPECT_GT(column, p.Height() / 3);
        EXPECT_LT(column, p.Height());
        const int row = countRow(p.top + k * stepY);
        EXPECT_GT(row, p.Width() / 3);
        EXPECT_LT(row, p.Width());
        // Between the lines the grid colour shows only where the five lines of the other
        // direction cross.
        EXPECT_LE(countColumn(p.left + k * stepX - stepX / 2), 5);
        EXPECT_LE(countRow(p.top + k * stepY - stepY / 2), 5);
    }
    // The photo's own edges carry no line, as k runs from 1 to 5.
    EXPECT_LE(countColumn(p.left), 5);
    EXPECT_LE(countRow(p.top), 5);
}

}  // namespace
