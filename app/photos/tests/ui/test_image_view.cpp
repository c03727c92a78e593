// The image view and its strip as windows over albums of sized photos: the strip's geometry,
// hits and scrolling, drags and insertion points; stepping through all shown albums by keys,
// pages and the wheel with the paging buttons following; the loader's hold while an arrow is
// held; and the neighbours prefetched at their fitted size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "status/vl_photos_status_manager.h"
#include "support/recording_views.h"
#include "thumbnail_view_test_support.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/views/c_image_thumbnail_view.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

// A sized photo with a stored record, so that bitmap requests reach the caches.
class StoredPhoto : public thumbnail_view_test::SizedPhoto {
  public:
    StoredPhoto(int width, int height, const std::u16string& path) : SizedPhoto(width, height) {
        // The base class is constructed before m_stored, so the record is attached here in the
        // body. The base is handed its address, so the object must stay in place; the fixture
        // holds it by unique_ptr.
        m_stored.setPath(VlPath(path));
        setStoredPhoto(&m_stored);
    }

  protected:
    // Only the hi-res cache is asked (its loads stay queued); the strip's thumbnails would need
    // a thumbnail database.
    int32_t retrieveFromCache(VlBitmapCache& cache, std::unique_ptr<VlBitmapRequest> request,
                              VlBitmap** bitmap, const VlPhoto* renderPhoto) override {
        // Caches are told apart by address. For any other cache the request dies with its
        // unique_ptr and *bitmap stays as the caller had it.
        if (&cache != &VlHiResBitmapCache::instance()) {
            return 1;
        }
        return SizedPhoto::retrieveFromCache(cache, std::move(request), bitmap, renderPhoto);
    }

  private:
    VlPhoto m_stored;
};

// Bit 30 of a key message's lParam says that the key was already down, which marks an auto-repeat.
constexpr UINT kRepeatBit = 1u << 30;

class ImageViewTest : public photos_ui_test::UiFixture {
  protected:
    // The loader is one instance shared by all tests. Resetting it at both ends keeps one test's
    // queue and hold out of the next.
    ImageViewTest() { VlBitmapBGLoader::resetForTesting(false); }
    ~ImageViewTest() override {
        if (view != nullptr && view->m_hWnd != nullptr) {
            // The window goes first, while the album set, albums and photos it shows are still
            // alive; then the set lets go of its selection and albums.
            view->DestroyWindow();
        }
        albumSet.clearSelection();
        albumSet.setCurrentAlbum(nullptr, false);
        albumSet.setTreeAlbum(nullptr);
        for (auto& node : m_nodes) {
            // Members are destroyed in reverse order, m_photos ahead of m_nodes. The albums hold
            // plain pointers to the photos, so they are emptied before the photos go.
            node->clearPhotos();
        }
        VlBitmapBGLoader::resetForTesting(false);
    }

    // A root with one album per entry of `sizes`, each holding photos of those sizes; the
    // image view (at width x height) shows the root with the first photo selected.
    void openSized(const std::vector<std::vector<std::pair<int, int>>>& sizes, int width = 1000,
                   int height = 700) {
        CImageView::RegisterWindowClass(AfxGetInstanceHandle());
        m_root = node(DsCache::kRootAlbumType, nullptr);
        for (const auto& photos : sizes) {
            CAlbum* album = node(DsCache::kOrdinaryAlbumType, m_root);
            for (const auto& [w, h] : photos) {
                // The two letters are the album's and the photo's index, both read before the
                // append: the third photo of the second album is /vl/3/photos/pbc. Beyond 26
                // photos the characters run on past z, up to ~ for the 30th, and stay distinct.
                const std::u16string path =
                    u"/vl/3/photos/p" +
                    std::u16string(1, static_cast<char16_t>(u'a' + albums.size())) +
                    std::u16string(1, static_cast<char16_t>(u'a' + album->getPhotoCount()));
                // m_photos owns the photo; the album gets a plain pointer.
                m_photos.push_back(std::make_unique<StoredPhoto>(w, h, path));
                album->appendPhoto(m_photos.back().get());
            }
            albums.push_back(album);
        }
        // The tree is complete before the set sees it, and the set has its current album before
        // the view is connected to it.
        albumSet.setTreeAlbum(m_root);
        albumSet.setCurrentAlbum(m_root, false);
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, width, height}));
        view = new CImageView();
        ASSERT_TRUE(view->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, width, height},
                                 &parent, 1025, nullptr));
        view->SetAlbumSet(&albumSet);
        // Size 53 puts the tiles 73 pixels apart, the step behind the positions expected in the
        // tests.
        view->SetThumbnailSize(53);
        view->SetShownAlbum(m_root);
        view->ActivateView();
        desktop.pumpUntilIdle();
    }
    void open(const std::vector<int>& counts, int width = 1000, int height = 700) {
        std::vector<std::vector<std::pair<int, int>>> sizes;
        for (const int count : counts) {
            // Builds a vector of `count` equal sizes: open({2, 3}) makes two albums, with two and
            // three photos of 400x300.
            sizes.emplace_back(count, std::make_pair(400, 300));
        }
        openSized(sizes, width, height);
    }

    // Makes an album node together with its stored record, and a root when parentNode is null. The
    // fixture owns both; m_nodes is declared after m_stored and albumSet, so the nodes are
    // destroyed before what they point to.
    CAlbum* node(int type, CAlbum* parentNode) {
        m_stored.push_back(std::make_unique<VlAlbum>());
        m_stored.back()->setAlbumType(type);
        m_nodes.push_back(std::make_unique<CAlbum>(&albumSet));
        CAlbum* made = m_nodes.back().get();
        made->setStoredAlbum(m_stored.back().get());
        if (parentNode != nullptr) {
            parentNode->addChild(made);
        }
        return made;
    }

    CImageThumbnailView& strip() { return *view->strip(); }
    // One paint pass of strip and preview, as a repaint of the strip asks for it.
    void paint() {
        // Tests call this before they read tile positions or the prefetch queue, which follow from
        // a paint pass.
        strip().Invalidate(FALSE);
        desktop.pumpUntilIdle();
    }
    void select(int a, int i) {
        albumSet.selectPhoto(albums[a]->getPhoto(i), albums[a], false, true);
        // The selection was changed on the album set directly, not through the view's own input
        // handling, so the preview is brought up to date by hand.
        view->UpdatePreview();
    }
    // The first selected photo as "album:index"; "" without a selection.
    std::string shown() {
        CPhoto* photo = view->GetSelectedPhoto();
        return photo == nullptr ? "" : thumbnail_view_test::indexText(albums, photo);
    }
    void keyDown(UINT vk, bool repeat = false) {
        // The low word is the repeat count, 1 for each message; a held key is played as several
        // messages with bit 30 set from the second on.
        view->SendMessage(WM_KEYDOWN, vk, 1 | (repeat ? kRepeatBit : 0));
    }
    // A key-up carries both the previous-state bit 30 and the transition bit 31.
    void keyUp(UINT vk) { view->SendMessage(WM_KEYUP, vk, 1 | kRepeatBit | (1u << 31)); }
    void press(CWnd& wnd, CPoint point, UINT message = WM_LBUTTONDOWN) {
        // Sent straight to the window in its client coordinates; the desktop's pointer is not
        // moved.
        wnd.SendMessage(message, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    }
    // Index 0 is the previous button and 1 the next; state 1 is up and 3 disabled.
    int buttonState(int index) { return view->activePreview()->PagingButtons()[index].m_state; }

    // Declared before albumSet, which is constructed from it, and so destroyed after it.
    photos_test::RecordingMainView mainView;
    CAlbumSet albumSet{mainView};
    CWnd parent;
    CImageView* view = nullptr;
    // Plain pointers in display order, without the root; m_nodes owns the albums.
    std::vector<CAlbum*> albums;

  private:
    CAlbum* m_root = nullptr;
    std::vector<std::unique_ptr<VlAlbum>> m_stored;
    std::vector<std::unique_ptr<CAlbum>> m_nodes;
    std::vector<std::unique_ptr<StoredPhoto>> m_photos;
};

TEST_F(ImageViewTest, TheWindowClassAndTheChildrenAreAsTheProgramRegistersThem) {
    open({2});
    EXPECT_EQ(ClassNameOf(view->m_hWnd), u"CImageView");
    const ULONG_PTR style = GetClassLongPtr(view->m_hWnd, GCL_STYLE);
    EXPECT_EQ(style & (CS_DBLCLKS | CS_OWNDC), CS_DBLCLKS | CS_OWNDC);
    ASSERT_NE(view->strip(), nullptr);
    EXPECT_EQ(strip().GetDlgCtrlID(), 1100);
    EXPECT_EQ(view->activePreview()->GetDlgCtrlID(), 1102);
    CRect rect;
    strip().GetWindowRect(&rect);
    EXPECT_EQ(rect.Height(), 91);
    view->activePreview()->GetClientRect(&rect);
    EXPECT_EQ(rect.Width(), 1000);
    // The preview keeps the view's full size; the strip's 91 pixels are not taken from it.
    EXPECT_EQ(rect.Height(), 700);
}

TEST_F(ImageViewTest, AlbumsFollowEachOtherAndTilesSitWhereTheRowPutsThem) {
    // 500 wide: the content (581) overflows and the bar shows; 1000 wide it does not.
    for (const int width : {500, 1000}) {
        SCOPED_TRACE(width);
        open({3, 4}, width);
        paint();
        CRect client;
        strip().GetClientRect(&client);
        EXPECT_EQ(albums[0]->m_x, 35);
        // The second album starts right after the three tiles of the first: 35 + 3 * 73 = 254.
        EXPECT_EQ(albums[1]->m_x, 254);
        // The content ends 35 pixels after the last tile, 254 + 4 * 73 + 35 = 581, but is never
        // narrower than the client area.
        EXPECT_EQ(strip().GetContentWidth(), std::max(581, static_cast<int>(client.Width())));
        const bool bar = strip().horizontalBar().visible;
        EXPECT_EQ(bar, width == 500);
        for (CAlbum* album : albums) {
            for (int i = album->m_firstVisible; i <= album->m_lastVisible; ++i) {
                // For the third photo of the second album, unscrolled, this gives 254 + 5 + 2 * 73
                // = 405. A visible bar moves the row up by 8 pixels.
                EXPECT_EQ(album->getPhoto(i)->m_tileX,
                          album->m_x - strip().GetScrollX() + 5 + 73 * i);
                EXPECT_EQ(album->getPhoto(i)->m_tileY, bar ? 8 : 16);
            }
        }
        // Even at 500 wide the last tile counts as visible, because it starts at 254 + 5 + 3 * 73
        // = 478.
        EXPECT_EQ(albums[1]->m_lastVisible, 3);
        view->DestroyWindow();
        // Cleared so that neither the next round nor the fixture's destructor touches the
        // destroyed view.
        view = nullptr;
        parent.DestroyWindow();
        // openSized appends to this list, so without clearing it albums[0] would still be the
        // first round's album.
        albums.clear();
    }
}

TEST_F(ImageViewTest, AClickOnATileSelectsItAloneButTheBandAboveFindsNothing) {
    open({3, 4});
    paint();
    const CPhoto* target = albums[1]->getPhoto(2);
    const int x = target->m_tileX + 20;
    // Without a scroll bar m_tileY is 16. A press at y = 5 misses, while y = 11 below already
    // hits, so the sensitive area begins a little above m_tileY.
    press(strip(), CPoint(x, 5));
    strip().SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, 5));
    EXPECT_EQ(shown(), "0:0");
    press(strip(), CPoint(x, 11));
    strip().SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, 11));
    EXPECT_EQ(shown(), "1:2");
    EXPECT_EQ(albumSet.getSelectionCount(), 1);
    EXPECT_TRUE(strip().WasPhotoPressed());
    // Between two tiles (the 10-pixel gap) there is no photo either.
    int index = -1;
    int yInAlbum = 0;
    // PhotoAtPoint needs the album and the y within it, so AlbumAtPoint runs first. The tiles are
    // 73 apart, which leaves x + 66 short of the next one.
    CAlbum* album = strip().AlbumAtPoint(target->m_tileX + 66, 30, &yInAlbum);
    EXPECT_EQ(strip().PhotoAtPoint(target->m_tileX + 66, 30, album, yInAlbum, &index), nullptr);
}

TEST_F(ImageViewTest, TheStripScrollsToTheSelectionAsTheKeySays) {
    // Photo 8 of the second album is the 21st: n = 20.
    open({12, 30});
    CRect client;
    strip().GetClientRect(&client);
    const int width = client.Width();
    select(1, 8);
    strip().ScrollStripToSelection(0);
    // The photo starts at 35 + 5 + 73 * 20 = 1500 and its middle is 1500 + 53 / 2 = 1526, which
    // goes to the middle of the strip: scroll 1026 for a client 1000 wide.
    EXPECT_EQ(strip().GetScrollX(), 1526 - width / 2);
    // Already in view: no key moves it.
    const int before = strip().GetScrollX();
    for (const UINT key : {0u, static_cast<UINT>(VK_LEFT), static_cast<UINT>(VK_RIGHT)}) {
        strip().ScrollStripToSelection(key);
        EXPECT_EQ(strip().GetScrollX(), before);
    }
    // From the start, Right brings it in at the right edge with 40 pixels to spare.
    strip().ScrollTo(0, 0);
    strip().ScrollStripToSelection(VK_RIGHT);
    // 73 * 20 + 98 = 1558 is the tile's right edge. With a client 1000 wide the scroll is 598, so
    // that edge lands at 960, 40 short of the right side.
    EXPECT_EQ(strip().GetScrollX(), 73 * 20 + 98 - width + 40);
    // From the end, Left brings it in at the left edge.
    strip().ScrollTo(strip().GetContentWidth(), 0);
    strip().ScrollStripToSelection(VK_LEFT);
    EXPECT_EQ(strip().GetScrollX(), 73 * 20 - 5);
}

TEST_F(ImageViewTest, AMoveOfMoreThanSevenPixelsEitherWayStartsADrag) {
    open({3, 4});
    paint();
    const CPhoto* photo = albums[0]->getPhoto(1);
    const CPoint start(photo->m_tileX + 20, 30);
    struct Case {
        int dx, dy;
        bool drags;
    };
    // Seven pixels is still a click and eight a drag, tested on each axis alone. Each case ends
    // with a release, and the next needs the strip idle again.
    for (const Case c :
         {Case{7, 0, false}, Case{0, 7, false}, Case{8, 0, true}, Case{0, 8, true}}) {
        press(strip(), start);
        strip().SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(start.x + c.dx, start.y + c.dy));
        EXPECT_EQ(strip().GetMouseMode() == CPhotosView::kDraggingPhotos, c.drags)
            << c.dx << "," << c.dy;
        strip().SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(start.x + c.dx, start.y + c.dy));
        EXPECT_EQ(strip().GetMouseMode(), CPhotosView::kIdle);
    }
}

TEST_F(ImageViewTest, InsertionPointsFollowTheDrawnTiles) {
    open({3, 4});
    paint();
    CAlbum* album = albums[1];
    const CRect last(album->getPhoto(3)->getTileRect(53, 4));
    const CRect first(album->getPhoto(0)->getTileRect(53, 4));
    struct Case {
        int x, y, index;
        bool after;
    };
    // Index and side together name a gap: (3, false) is in front of the last photo and (3, true)
    // behind it. Space to the right of the last tile means the end, and so does y = 92, below the
    // 91-pixel strip, although its x is over the first tile.
    for (const Case c : {Case{static_cast<int>(last.right) - 1, 40, 3, true},
                         Case{static_cast<int>(last.left) + 2, 40, 3, false},
                         Case{static_cast<int>(first.left) + 2, 40, 0, false},
                         Case{static_cast<int>(last.right) + 200, 40, 3, true},
                         Case{static_cast<int>(first.left) + 2, 92, 3, true}}) {
        bool after = false;
        EXPECT_EQ(strip().InsertionPointAt(album, c.x, c.y, &after), c.index) << c.x << "," << c.y;
        EXPECT_EQ(after, c.after) << c.x << "," << c.y;
    }
}

TEST_F(ImageViewTest, ArrowsStepAcrossAlbumsAndStopAtTheEndsWithTheButtonDisabled) {
    open({2, 3});
    // First photo: previous disabled, next up.
    EXPECT_EQ(shown(), "0:0");
    EXPECT_EQ(buttonState(0), 3);
    EXPECT_EQ(buttonState(1), 1);
    keyDown(VK_RIGHT);
    // Releasing the key between steps makes these separate presses and not a held arrow.
    keyUp(VK_RIGHT);
    keyDown(VK_RIGHT);
    keyUp(VK_RIGHT);
    // The second step crosses from the first album, which has two photos, into the next.
    EXPECT_EQ(shown(), "1:0");
    EXPECT_EQ(buttonState(0), 1);
    EXPECT_EQ(buttonState(1), 1);
    keyDown(VK_LEFT);
    keyUp(VK_LEFT);
    EXPECT_EQ(shown(), "0:1");
    // The last photo of the last album: Right changes nothing.
    keyDown(VK_END);
    EXPECT_EQ(shown(), "1:2");
    // Running into the end must leave the scroll position alone as well as the selection.
    const int scroll = strip().GetScrollX();
    keyDown(VK_RIGHT);
    keyUp(VK_RIGHT);
    EXPECT_EQ(shown(), "1:2");
    EXPECT_EQ(strip().GetScrollX(), scroll);
    EXPECT_EQ(buttonState(1), 3);
    EXPECT_EQ(buttonState(0), 1);
    keyDown(VK_HOME);
    EXPECT_EQ(shown(), "0:0");
    // Up and Down do nothing here.
    keyDown(VK_DOWN);
    EXPECT_EQ(shown(), "0:0");
}

TEST_F(ImageViewTest, PageKeysStepAClientWidthOfTilesAndTheWheelOneNotch) {
    open({10, 20});
    // 1000 / 73 = 13 photos a page.
    keyDown(VK_NEXT);
    // Thirteen photos on from 0:0 uses up the ten of the first album and lands on index 3 of the
    // second.
    EXPECT_EQ(shown(), "1:3");
    keyDown(VK_PRIOR);
    EXPECT_EQ(shown(), "0:0");
    CPoint centre(500, 400);
    // WM_MOUSEWHEEL carries screen coordinates, unlike the button messages. Its delta is the
    // signed high word of wParam, and -120, one notch towards the user, steps forward.
    view->ClientToScreen(&centre);
    view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                      MAKELPARAM(centre.x, centre.y));
    EXPECT_EQ(shown(), "0:1");
    view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(centre.x, centre.y));
    EXPECT_EQ(shown(), "0:0");
}

TEST_F(ImageViewTest, EnteringImageModeKeepsOnlyTheFirstSelectedPhoto) {
    open({5});
    albumSet.selectPhoto(albums[0]->getPhoto(2), albums[0], false, false);
    albumSet.appendSelection(albums[0]->getPhoto(3), albums[0]);
    albumSet.appendSelection(albums[0]->getPhoto(4), albums[0]);
    // open() has already activated the view once; activating it again with three photos selected
    // is what cuts the selection down.
    view->ActivateView();
    EXPECT_EQ(albumSet.getSelectionCount(), 1);
    EXPECT_EQ(shown(), "0:2");
}

TEST_F(ImageViewTest, AHeldArrowHoldsTheLoaderFromItsSecondKeyDownUntilItComesUp) {
    open({8});
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    keyDown(VK_RIGHT);
    EXPECT_FALSE(loader.isHeld());
    EXPECT_EQ(view->arrowRepeatCount(), 1);
    keyDown(VK_RIGHT, true);
    EXPECT_TRUE(loader.isHeld());
    keyDown(VK_RIGHT, true);
    // The count is not the number of key-downs: three have moved the view from 0:0 to 0:3 while it
    // stands at 2.
    EXPECT_EQ(view->arrowRepeatCount(), 2);
    EXPECT_EQ(shown(), "0:3");
    keyUp(VK_RIGHT);
    EXPECT_FALSE(loader.isHeld());
    EXPECT_EQ(view->arrowRepeatCount(), 0);
    // Through the desktop's key repeat as well, the strip having the focus.
    strip().SetFocus();
    desktop.keyHeld(VK_LEFT, 2);
    EXPECT_FALSE(loader.isHeld());
    EXPECT_EQ(shown(), "0:1");
}

TEST_F(ImageViewTest, FilesDroppedOnAGroupAlbumClosedToPhotosAreRefusedWithAWarning) {
    open({2, 2});
    CAlbum& club = *albums[1];
    club.getStoredAlbum()->setPath(VlPath(u"/vl/10001/club"));
    club.getStoredAlbum()->setGroupAlbum(true, false, mirror().session);
    // The precondition of the whole test: if the album took photos, no refusal could be expected.
    ASSERT_FALSE(club.canAddPhotos());
    paint();
    vl_test_process::TempDir dir;
    // A real JPEG is dropped, so the refusal cannot come from an unreadable file.
    ASSERT_EQ(
        std::system(("/usr/bin/convert -size 64x48 xc:red '" + dir.file("a.jpg") + "'").c_str()),
        0);
    CPoint over(club.getPhoto(1)->m_tileX + 20, 30);
    strip().ClientToScreen(&over);
    // The answer is arranged before the drop, because a modal box returns only once something
    // closes it.
    desktop.answerMessageBox(ui::test::AnyWindow(), IDOK);
    desktop.dropFiles(over, {osUtf8ToWide(dir.file("a.jpg"))});
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You cannot add photos to this group album because the owner has disabled new "
              u"contributions.");
    // Refusal must leave no trace: nothing queued for storing, no import counted and the album
    // still at two photos.
    EXPECT_EQ(mirror().cache->pendingStoreTasks(), 0);
    EXPECT_EQ(VlPhotosStatusManager::instance().getImports(), 0);
    EXPECT_EQ(club.getPhotoCount(), 2);
}

// The prefetched requests of the hi-res cache as "path WxH" lines, in queue order.
std::string prefetched() {
    std::string lines;
    for (const VlBitmapLoadTask* task : VlBitmapBGLoader::instance().queuedTasks()) {
        // The null check stands before the read of m_kind, since a queued task may carry no
        // request.
        if (task->m_cache != &VlHiResBitmapCache::instance() || task->m_request == nullptr ||
            task->m_request->m_kind != 2) {
            continue;
        }
        std::string path;
        for (const char16_t c : task->m_request->m_path.getText()) {
            // Narrowing each character loses nothing here, as the test paths are plain ASCII.
            path += static_cast<char>(c);
        }
        // Must match the oracle's print format to the character, newline included, because the two
        // texts are compared whole.
        lines += path + " " + std::to_string(task->m_request->wantedWidth()) + "x" +
                 std::to_string(task->m_request->wantedHeight()) + "\n";
    }
    return lines;
}

TEST_F(ImageViewTest, NeighboursArePrefetchedAtTheirFittedSizeOnlyWhileFittedAndNotHeld) {
    // Five forward across the album boundary, one back to the start.
    const std::vector<std::vector<std::pair<int, int>>> sizes = {
        {{4000, 3000}, {600, 400}, {3000, 4000}},
        {{1200, 900}, {5000, 100}, {90, 6000}, {800, 799}, {2000, 2000}}};
    openSized(sizes);
    select(0, 1);
    paint();
    CImagePreviewView& preview = *view->activePreview();
    CRect client;
    preview.GetClientRect(&client);
    // The height limit is the preview's own photo budget, not the client height; it becomes B in
    // the script.
    const int budget = preview.GetPhotoBudget();
    // The stated request size: f = min(1, the fit of w x h into (W - 56) x (B - 56)), each side
    // min(trunc(side * f + 1), side).
    static const char* const kOracle = R"PY(
import math, sys
W, B = int(sys.argv[1]), int(sys.argv[2])
for arg in sys.argv[3:]:
    name, w, h = arg.split(':'); w = int(w); h = int(h)
    bw, bh = max(W - 56, 1), max(B - 56, 1)
    sw, sh = bw / w, bh / h
    f = min(sw if sh > sw else sh, 1.0)
    print('%s %dx%d' % (name, min(math.trunc(w * f + 1), w), min(math.trunc(h * f + 1), h)))
)PY";
    // With -c, Python places the arguments after the script at sys.argv[1] onwards: width, budget,
    // then one name:w:h per photo. For 5000x100 in a width of 1000, f = 944 / 5000 = 0.1888 and
    // the height is trunc(18.88 + 1) = 19. A photo that fits has f = 1, and the outer min takes
    // the added pixel off again.
    std::vector<std::string> args = {"-c", kOracle, std::to_string(client.Width()),
                                     std::to_string(budget)};
    // Listed in the expected queue order, the five ahead of 0:1 and then the one behind. Photo 1:4
    // would be the sixth ahead and must not appear.
    for (const auto& [a, i] :
         std::vector<std::pair<int, int>>{{0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 0}}) {
        const auto& size = sizes[a][i];
        args.push_back(std::string("/vl/3/photos/p") + static_cast<char>('a' + a) +
                       static_cast<char>('a' + i) + ":" + std::to_string(size.first) + ":" +
                       std::to_string(size.second));
    }
    const auto oracle = vl_test_process::run(VL_PYTHON, args);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(prefetched(), oracle.out);

    // Zoomed in: nothing is prefetched.
    VlBitmapBGLoader::resetForTesting(false);
    view->ZoomAroundAnchor(150);
    paint();
    EXPECT_EQ(prefetched(), "");
    // Back to the fitted size, so that zoom cannot be the reason for the empty queue in the next
    // part.
    view->ResetPreviewZoom();
    // Held: nothing either, until the key comes up and the next pass asks again.
    VlBitmapBGLoader::resetForTesting(false);
    keyDown(VK_LEFT);
    // The repeated key-down is what begins the hold; both are sent before the paint pass that
    // would otherwise prefetch.
    keyDown(VK_LEFT, true);
    paint();
    EXPECT_EQ(prefetched(), "");
    keyUp(VK_LEFT);
    paint();
    EXPECT_NE(prefetched(), "");
}

}  // namespace
