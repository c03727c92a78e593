// The image view in the main window over a store: a double click on a grid tile opens it on that
// photo, Enter opens the caption edit, Ctrl with the wheel zooms, a strip drag reorders the
// album's "files", and Escape after a strip click returns to the thumbnails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/result_set/vl_ref_vector.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "main_window_fixture.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "ui/content/c_view_wnd.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_image_thumbnail_view.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;

namespace {

class ImageViewInWindowTest : public photos_ui_test::MainWindowFixture {
  protected:
    // A 400 x 300 photo filed in the album, its record marked as replicated on this machine.
    void storePhoto(const char16_t* path, const CAlbum* album) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->setSourceSize(400, 300);
        photo->addMembership(album->getPath(), VlAlbum::kFiles, 1);
        auto record = std::make_unique<VlRecord>(photo->getRecord());
        record->getOrCreateField("local_replica").setBool(true);
        photo->takeRecord(std::move(record));
        VlResultSet::saveObject(&store().resultSet, *photo);
        VlResultSet::addObject(&store().resultSet, std::move(photo));
        desktop.pumpUntilIdle();
    }
    // The stored photos of the album's "files", in order.
    std::vector<std::u16string> files(const CAlbum* album) {
        auto vector = VlRefVector::create(album->getPath(), VlAlbum::kFiles, &store().resultSet);
        vector->open();
        std::vector<std::u16string> paths;
        for (auto it = vector->begin(); !it.isEnd(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    }
    CPhoto* tile(const CAlbum* album, const char16_t* path) {
        for (CPhoto* photo : album->getPhotos()) {
            if (photo->getReference().path == VlPath(path)) {
                return photo;
            }
        }
        return nullptr;
    }
    static void sendClick(CWnd& wnd, CPoint point) {
        wnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
        wnd.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
    }
};

TEST_F(ImageViewInWindowTest, TheImageViewOpensStepsEditsReordersAndGoesBack) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    const VlPath tripPath =
        storeMirror().createAlbum(u"Trip", false, false, set.getRootAlbum()->getPath());
    desktop.pumpUntilIdle();
    CAlbum* trip = set.findAlbumByPath(tripPath);
    ASSERT_NE(trip, nullptr);
    for (const char16_t* path : {u"/vl/3/p1", u"/vl/3/p2", u"/vl/3/p3"}) {
        storePhoto(path, trip);
    }
    CAlbumTree::SelectAlbumItem(trip, CAlbumTree::instance()->albumTree());
    desktop.pumpUntilIdle();
    auto* grid = dynamic_cast<CThumbnailView*>(contentView().currentPhotoView());
    ASSERT_NE(grid, nullptr);
    grid->UpdateWindow();
    ASSERT_EQ(trip->getPhotoCount(), 3);

    // A double click on the second tile shows that photo in the image view.
    const RECT r =
        tile(trip, u"/vl/3/p2")->getTileRect(grid->GetThumbnailSize(), grid->GetSizeClass());
    const CPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2 - grid->GetScrollY());
    sendClick(*grid, centre);
    grid->SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
    grid->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
    desktop.pumpUntilIdle();
    ASSERT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImage);
    auto* view = dynamic_cast<CImageView*>(CViewWnd::currentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetSelectedPhoto(), tile(trip, u"/vl/3/p2"));
    CImagePreviewView& preview = *view->activePreview();
    EXPECT_TRUE(preview.IsWindowVisible());
    // The frame's caption names the album shown.
    const std::u16string title = frame().GetWindowText();
    EXPECT_EQ(title.substr(title.size() - 7), u" - Trip");

    // Ctrl with the wheel steps the zoom slider instead of the photo.
    CPoint screen(500, 400);
    view->ClientToScreen(&screen);
    const int before = contentView().zoomSlider().GetPos();
    view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)),
                      MAKELPARAM(screen.x, screen.y));
    desktop.pumpUntilIdle();
    EXPECT_EQ(view->GetSelectedPhoto(), tile(trip, u"/vl/3/p2"));
    EXPECT_NE(contentView().zoomSlider().GetPos(), before);
    view->ResetPreviewZoom();

    // Enter opens the caption edit of the user's own photo; both paging buttons go grey.
    view->SendMessage(WM_KEYDOWN, VK_RETURN, 1);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(preview.IsCaptionEditing());
    view->UpdatePagingButtons();
    EXPECT_EQ(preview.PagingButtons()[0].m_state, 3);
    EXPECT_EQ(preview.PagingButtons()[1].m_state, 3);

    // A strip drag of the first photo to the far right of the last tile files it last; the
    // press also closes the caption edit.
    CImageThumbnailView& strip = *view->strip();
    view->SetStripDirty();
    view->Invalidate(FALSE);
    desktop.pumpUntilIdle();
    const CPhoto* first = tile(trip, u"/vl/3/p1");
    const CRect last(tile(trip, u"/vl/3/p3")->getTileRect(53, 4));
    const CPoint from(first->m_tileX + 20, 30);
    strip.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    EXPECT_FALSE(preview.IsCaptionEditing());
    strip.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(from.x + 20, from.y));
    strip.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(last.right - 1, from.y));
    EXPECT_EQ(strip.GetInsertionIndex(), 2);
    EXPECT_TRUE(strip.GetInsertAfter());
    strip.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(last.right - 1, from.y));
    desktop.pumpUntilIdle();
    using Files = std::vector<std::u16string>;
    EXPECT_EQ(files(trip), (Files{u"/vl/3/p2", u"/vl/3/p3", u"/vl/3/p1"}));

    // A picture dropped at the far right of the album's last tile lands after it.
    VlBitmapBGLoader::resetForTesting(true);
    vl_test_process::TempDir dir;
    ASSERT_EQ(
        std::system(("/usr/bin/convert -size 64x48 xc:red '" + dir.file("b.jpg") + "'").c_str()),
        0);
    CPoint over(static_cast<int>(last.right) - 2, 40);
    strip.ClientToScreen(&over);
    desktop.dropFiles(over, {osUtf8ToWide(dir.file("b.jpg"))});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (files(trip).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        desktop.pumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    desktop.pumpUntilIdle();
    const Files filed = files(trip);
    ASSERT_EQ(filed.size(), 4u);
    EXPECT_EQ(Files(filed.begin(), filed.begin() + 3),
              (Files{u"/vl/3/p2", u"/vl/3/p3", u"/vl/3/p1"}));

    // Escape returns to the thumbnails only after a press on a strip photo.
    view->SetStripDirty();
    view->Invalidate(FALSE);
    desktop.pumpUntilIdle();
    strip.SendMessage(WM_NCLBUTTONUP, 0, 0);
    view->SendMessage(WM_KEYDOWN, VK_ESCAPE, 1);
    desktop.pumpUntilIdle();
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImage);
    const CPhoto* target = trip->getPhoto(1);
    sendClick(strip, CPoint(target->m_tileX + 20, 30));
    EXPECT_EQ(view->GetSelectedPhoto(), target);
    view->SendMessage(WM_KEYDOWN, VK_ESCAPE, 1);
    desktop.pumpUntilIdle();
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);
    EXPECT_EQ(frame().GetWindowText().find(u" - Trip"), std::u16string::npos);
}

}  // namespace
