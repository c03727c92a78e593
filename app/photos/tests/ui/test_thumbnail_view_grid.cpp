// The thumbnail grid as a window over albums of sized tiles: its layout against the oracle at
// its real client width, its pixels against the drawing oracle, the deferred layout of a burst
// of arrivals, clicks with Ctrl and Shift, the rubber band, the arrow keys across albums,
// paging, the wheel, photo drags and edge scrolling, the snapshot's selection frame and the
// notification request; over a store mirror, photo drops and imported file drops; in the main
// window, the top bar's pixels, the header's double click, drags onto the album tree and a real
// import.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/tests/volume_test_support.h"
#include "framework/log/vl_log_appender.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/log/vl_logger.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "status/vl_photos_status_manager.h"
#include "support/recording_views.h"
#include "thumbnail_view_test_support.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;
using thumbnail_view_test::SizedPhoto;

namespace {

// A sized tile with a stored photo whose bitmap requests are only counted (no cache is asked).
class CountedPhoto : public SizedPhoto {
  public:
    CountedPhoto(int width, int height, int* requests)
        : SizedPhoto(width, height), m_requests(requests) {
        m_stored.setPath(VlPath(u"/vl/3/photos/p" + std::u16string(1, u'a' + width % 26)));
        setStoredPhoto(&m_stored);
    }
    int asked = 0;

  protected:
    int32_t retrieveFromCache(VlBitmapCache&, std::unique_ptr<VlBitmapRequest>, VlBitmap**,
                              const VlPhoto*) override {
        ++asked;
        ++*m_requests;
        return 1;
    }

  private:
    VlPhoto m_stored;
    int* m_requests;
};

class TestGrid : public CThumbnailView {
  public:
    void PostNcDestroy() override {}  // a member of the test
    HCURSOR copyCursor() const { return m_hCopyCursor; }
    HCURSOR arrowCursor() const { return m_hArrowCursor; }
    HCURSOR noDropCursor() const { return m_hNoCursor; }
};

class ThumbnailGridTest : public photos_ui_test::UiFixture {
  protected:
    ~ThumbnailGridTest() override {
        if (grid.m_hWnd != nullptr) {
            grid.DestroyWindow();
        }
        // The album set outlives the tiles: it lets go of them first.
        albumSet.clearSelection();
        albumSet.setCurrentAlbum(nullptr, false);
        albumSet.setTreeAlbum(nullptr);
        for (auto& node : m_nodes) {
            node->clearPhotos();
        }
    }

    // A root node with one ordinary album per entry of `counts`, each holding that many
    // landscape, portrait and square tiles in turn; the grid shows the root at `size`.
    void open(const std::vector<int>& counts, int width = 760, int height = 500, int size = 158) {
        m_root = node(DsCache::kRootAlbumType, nullptr);
        for (const int count : counts) {
            CAlbum* album = node(DsCache::kOrdinaryAlbumType, m_root);
            for (int i = 0; i < count; ++i) {
                static const int sizes[3][2] = {{400, 300}, {300, 400}, {300, 300}};
                m_photos.push_back(
                    std::make_unique<CountedPhoto>(sizes[i % 3][0], sizes[i % 3][1], &requests));
                album->appendPhoto(m_photos.back().get());
            }
            albums.push_back(album);
        }
        albumSet.setTreeAlbum(m_root);
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, width, height}));
        ASSERT_TRUE(grid.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, width, height},
                                &parent, CViewWndThumbnailId, nullptr));
        grid.SetAlbumSet(&albumSet);
        grid.SetThumbnailSize(size);
        grid.SetShownAlbum(m_root);
        desktop.pumpUntilIdle();
    }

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

    // The client point at the middle of the photo's tile.
    CPoint centreOf(const CPhoto* photo) {
        const RECT r = photo->getTileRect(grid.GetThumbnailSize(), grid.GetSizeClass());
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2 - grid.GetScrollY());
    }
    void click(CPoint point, UINT keys = 0) {
        grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(point.x, point.y));
        grid.SendMessage(WM_LBUTTONUP, keys, MAKELPARAM(point.x, point.y));
    }
    void key(UINT vk) { grid.SendMessage(WM_KEYDOWN, vk, 0); }
    // Drags the photo past the 8-pixel threshold to `to`, `keys` held after the press (Shift at
    // the press would extend the selection); answers the cursor shown there, after the release
    // (pumped) when `release` is set.
    HCURSOR drag(const CPhoto* photo, CPoint to, UINT keys, bool release = true) {
        const CPoint start = centreOf(photo);
        grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
        grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(start.x + 8, start.y));
        grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(to.x, to.y));
        const HCURSOR shown = ui::GetCursor();
        if (release) {
            grid.SendMessage(WM_LBUTTONUP, keys, MAKELPARAM(to.x, to.y));
            desktop.pumpUntilIdle();
        }
        return shown;
    }
    // A client point over the right half of the photo's tile.
    CPoint rightHalfOf(const CPhoto* photo) {
        const RECT r = photo->getTileRect(grid.GetThumbnailSize(), grid.GetSizeClass());
        return CPoint(r.right - 5, (r.top + r.bottom) / 2 - grid.GetScrollY());
    }
    // The selection as "album:index" texts in order.
    std::string selection() {
        std::string text;
        for (int i = 0; i < albumSet.getSelectionCount(); ++i) {
            CPhoto* photo = albumSet.getSelectedPhoto(i);
            CAlbum* album = albumSet.getSelectedPhotoAlbum(i);
            int a = 0;
            while (a < static_cast<int>(albums.size()) && albums[a] != album) {
                ++a;
            }
            text += (text.empty() ? "" : " ") + std::to_string(a) + ":" +
                    std::to_string(album->indexOfPhoto(photo));
        }
        return text;
    }

    static constexpr UINT CViewWndThumbnailId = 1028;
    photos_test::RecordingMainView mainView;
    CAlbumSet albumSet{mainView};
    CWnd parent;
    TestGrid grid;
    std::vector<CAlbum*> albums;
    int requests = 0;

  private:
    CAlbum* m_root = nullptr;
    std::vector<std::unique_ptr<VlAlbum>> m_stored;
    std::vector<std::unique_ptr<CAlbum>> m_nodes;
    std::vector<std::unique_ptr<CountedPhoto>> m_photos;
};

TEST_F(ThumbnailGridTest, TheWindowLaysOutAsTheOracleAtItsClientWidth) {
    open({2, 5, 0, 17, 9});
    // Five albums overflow 500 pixels: the bar takes 16 pixels off the width.
    CRect client;
    grid.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 760 - 16);
    EXPECT_EQ(grid.GetShownAlbums(), albums);
    for (const int y : {0, 400, 1300}) {
        grid.ScrollTo(0, y);
        const thumbnail_grid::GridView view = grid.gridView();
        const std::string lines = thumbnail_view_test::layoutLines(
            albums, view, view.clientWidth / (158 + 6 + 12), grid.GetContentHeight());
        EXPECT_EQ(lines, thumbnail_view_test::runLayoutOracle(thumbnail_view_test::caseJson(
                             albums, 158, view.clientWidth, view.clientHeight, view.scrollY)))
            << "scrolled to " << y;
    }
}

TEST_F(ThumbnailGridTest, APaintAsksForExactlyTheBandOfTheOracle) {
    open(std::vector<int>(10, 100));
    for (const int y : {0, 2500, 9000}) {
        grid.ScrollTo(0, y);
        desktop.pumpUntilIdle();
        for (CAlbum* album : albums) {
            for (CPhoto* photo : album->getPhotos()) {
                static_cast<CountedPhoto*>(photo)->asked = 0;
            }
        }
        grid.Invalidate(FALSE);
        grid.UpdateWindow();
        const thumbnail_grid::GridView view = grid.gridView();
        // The photos asked for, in the oracle's "a:i" form, drawn and prefetched together.
        std::string asked;
        for (size_t a = 0; a < albums.size(); ++a) {
            for (int i = 0; i < albums[a]->getPhotoCount(); ++i) {
                if (static_cast<CountedPhoto*>(albums[a]->getPhoto(i))->asked > 0) {
                    asked +=
                        (asked.empty() ? "" : " ") + std::to_string(a) + ":" + std::to_string(i);
                }
            }
        }
        const std::string oracle =
            thumbnail_view_test::runLayoutOracle(thumbnail_view_test::caseJson(
                albums, 158, view.clientWidth, view.clientHeight, view.scrollY));
        const auto field = [&](const std::string& name) {
            const size_t at = oracle.find("\n" + name + " ");
            return oracle.substr(at + name.size() + 2,
                                 oracle.find('\n', at + 1) - at - name.size() - 2);
        };
        std::vector<std::string> expected;
        for (const std::string& part : {field("drawn"), field("prefetched")}) {
            size_t start = 0;
            while (start < part.size()) {
                const size_t end = std::min(part.find(' ', start), part.size());
                expected.push_back(part.substr(start, end - start));
                start = end + 1;
            }
        }
        std::sort(expected.begin(), expected.end(), [](const std::string& l, const std::string& r) {
            const auto key = [](const std::string& t) {
                const size_t colon = t.find(':');
                return std::make_pair(std::stoi(t.substr(0, colon)),
                                      std::stoi(t.substr(colon + 1)));
            };
            return key(l) < key(r);
        });
        std::string joined;
        for (const std::string& one : expected) {
            joined += (joined.empty() ? "" : " ") + one;
        }
        EXPECT_EQ(asked, joined) << "scrolled to " << y;
        EXPECT_GT(grid.GetScrollY(), y == 0 ? -1 : 0);
    }
}

// Keeps the lines written to a logger.
class CaptureAppender : public VlLogAppender {
  public:
    explicit CaptureAppender(std::vector<std::string>& lines) : m_lines(lines) {}
    void write(const VlLogger&, int, std::u16string_view line) override {
        m_lines.push_back(wideToOsUtf8(line));
    }

  private:
    std::vector<std::string>& m_lines;
};

TEST_F(ThumbnailGridTest, PaintsAreTimedOnlyAboveLevelSeven) {
    open({3});
    VlLogger* log = VlLogManager::instance().getLogger(u"perf.photos.thumbnailview");
    std::vector<std::string> lines;
    log->addAppender(std::make_unique<CaptureAppender>(lines));
    for (const int level : {7, 8}) {
        log->setLevel(level);
        lines.clear();
        grid.Invalidate(FALSE);
        grid.UpdateWindow();
        const bool start = lines.size() == 2 && lines[0].find("Paint start.") != std::string::npos;
        const bool done = lines.size() == 2 && lines[1].find("Paint done.") != std::string::npos;
        EXPECT_EQ(start && done, level == 8) << level << ": " << lines.size() << " lines";
        if (level == 7) {
            EXPECT_TRUE(lines.empty());
        }
    }
    log->removeAppenders();
    log->setLevel(kLogUnset);
}

TEST_F(ThumbnailGridTest, ABurstOfArrivalsLaysOutOnceBeforeThePaint) {
    open({3});
    const int before = grid.layoutCount();
    std::vector<std::unique_ptr<SizedPhoto>> arrived;
    for (int i = 0; i < 40; ++i) {
        arrived.push_back(std::make_unique<SizedPhoto>(400, 300));
        albums[0]->appendPhoto(arrived.back().get());
        grid.OnPhotoAdded(arrived.back().get(), albums[0], i == 0);
    }
    desktop.pumpUntilIdle();
    EXPECT_EQ(grid.layoutCount(), before + 1);
    EXPECT_EQ(albums[0]->m_rowPositions.size(), (43u + 3) / 4);
    // The first arrival is selected and in view.
    EXPECT_EQ(selection(), "0:3");
    const RECT tile = arrived[0]->getTileRect(158, grid.GetSizeClass());
    EXPECT_GE(tile.top, grid.GetScrollY());
    EXPECT_LE(tile.bottom, grid.GetScrollY() + grid.gridView().clientHeight);
    albumSet.clearSelection();
    for (auto& photo : arrived) {
        albums[0]->removePhoto(photo.get());
    }
}

TEST_F(ThumbnailGridTest, ClicksWithCtrlAndShift) {
    open({8, 3});
    CAlbum& album = *albums[0];
    click(centreOf(album.getPhoto(4)));
    EXPECT_EQ(selection(), "0:4");
    click(centreOf(album.getPhoto(1)), MK_CONTROL);
    EXPECT_EQ(selection(), "0:4 0:1");
    click(centreOf(album.getPhoto(4)), MK_CONTROL);  // toggles only that one
    EXPECT_EQ(selection(), "0:1");

    // Shift from 2 to 6 and from 6 to 2 select both ends and what lies between.
    click(centreOf(album.getPhoto(2)));
    click(centreOf(album.getPhoto(6)), MK_SHIFT);
    EXPECT_EQ(selection(), "0:2 0:3 0:4 0:5 0:6");
    click(centreOf(album.getPhoto(6)));
    click(centreOf(album.getPhoto(2)), MK_SHIFT);
    EXPECT_EQ(selection(), "0:6 0:5 0:4 0:3 0:2");

    // A press on a photo of a multiple selection keeps it; the release reduces it.
    const CPoint three = centreOf(album.getPhoto(3));
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(three.x, three.y));
    EXPECT_EQ(albumSet.getSelectionCount(), 5);
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(three.x, three.y));
    EXPECT_EQ(selection(), "0:3");

    // Right of the last column: no photo, the album becomes current and the selection goes.
    click(CPoint(grid.gridView().clientWidth - 3, three.y));
    EXPECT_EQ(selection(), "");
}

TEST_F(ThumbnailGridTest, TheRubberBandSelectsWhatItCrossesAndStartsBelowTheHeader) {
    open({8, 3});
    CAlbum& album = *albums[0];
    const RECT first = album.getPhoto(0)->getTileRect(158, grid.GetSizeClass());
    const RECT sixth = album.getPhoto(5)->getTileRect(158, grid.GetSizeClass());
    // From the gap left of the first tile, 25 below the album's top, to inside the sixth.
    const CPoint from(3, album.m_y + 25);
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kRubberBand);
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(sixth.right - 4, sixth.top + 4));
    EXPECT_EQ(selection(), "0:0 0:1 0:4 0:5");
    // Dragged far below the album: clamped 2 above its bottom, so the second album stays out.
    const int middle = (first.left + first.right) / 2;
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(middle, 490));
    EXPECT_EQ(selection(), "0:0 0:4");
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(middle, 490));

    // On the header band no band starts.
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, album.m_y + 10));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kIdle);
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(300, album.m_y + 10));
}

TEST_F(ThumbnailGridTest, ArrowKeysCrossAlbumsAndKeepTheSelectionInView) {
    open({6, 2, 9, 4}, 760, 400);
    const int columns = albums[0]->m_columns;
    ASSERT_EQ(columns, 4);
    click(centreOf(albums[0]->getPhoto(5)));
    key(VK_RIGHT);  // the last photo: on to the next album's first
    EXPECT_EQ(selection(), "1:0");
    key(VK_LEFT);  // the first: back to the previous album's last
    EXPECT_EQ(selection(), "0:5");
    // Up from the first row of album 2: the same column of album 1's last row, or its last
    // photo when that row is shorter.
    for (int i = 0; i < 4; ++i) {
        key(VK_RIGHT);
    }
    EXPECT_EQ(selection(), "2:1");
    key(VK_UP);
    EXPECT_EQ(selection(), "1:1");
    key(VK_DOWN);
    EXPECT_EQ(selection(), "2:1");
    key(VK_DOWN);
    key(VK_DOWN);
    EXPECT_EQ(selection(), "2:8");  // the last row is shorter: clamped to the last photo
    key(VK_DOWN);
    EXPECT_EQ(selection(), "3:0");
    key(VK_UP);
    EXPECT_EQ(selection(), "2:8");
    key(VK_UP);
    key(VK_UP);
    EXPECT_EQ(selection(), "2:0");
    key(VK_UP);
    EXPECT_EQ(selection(), "1:0");
    key(VK_UP);
    EXPECT_EQ(selection(), "0:4");
    albumSet.selectPhoto(albums[2]->getPhoto(3), albums[2], false, true);
    key(VK_UP);
    EXPECT_EQ(selection(), "1:1");
    // Shift extends within the album.
    key(VK_LEFT);
    grid.SetFocus();
    desktop.key(VK_RIGHT, {ui::test::Mod::Shift});
    EXPECT_EQ(selection(), "1:0 1:1");

    // After each key the selection is in view.
    key(VK_END);
    EXPECT_EQ(selection(), "3:3");
    EXPECT_EQ(grid.GetScrollY(), grid.GetContentHeight() - grid.gridView().clientHeight);
    key(VK_HOME);
    EXPECT_EQ(selection(), "0:0");
    EXPECT_EQ(grid.GetScrollY(), 0);
}

TEST_F(ThumbnailGridTest, PageDownSelectsTheRowAClientHeightFurther) {
    open({12, 12, 12, 12}, 760, 400);
    click(centreOf(albums[0]->getPhoto(0)));
    key(VK_NEXT);
    const thumbnail_grid::GridView view = grid.gridView();
    const std::string oracle = thumbnail_view_test::runLayoutOracle(thumbnail_view_test::caseJson(
        albums, 158, view.clientWidth, view.clientHeight, 0,
        ", \"pageFrom\": [0, 0], \"pageStep\": " + std::to_string(view.clientHeight)));
    const size_t at = oracle.find("page ");
    ASSERT_NE(at, std::string::npos) << oracle;
    EXPECT_EQ(selection(), oracle.substr(at + 5, oracle.find('\n', at) - at - 5));
    const RECT tile = albumSet.getSelectedPhoto(0)->getTileRect(158, grid.GetSizeClass());
    EXPECT_GE(tile.top, grid.GetScrollY());
    EXPECT_LE(tile.bottom, grid.GetScrollY() + view.clientHeight);
}

TEST_F(ThumbnailGridTest, ZoomingKeepsThePositionAndBringsTheAnchorBackOnlyWhenItLeft) {
    open({60}, 760, 500);
    grid.ScrollTo(0, 600);
    CPhoto* anchor = nullptr;
    for (CPhoto* photo : albums[0]->getPhotos()) {
        if (photo->m_tileY >= 700 && anchor == nullptr) {
            anchor = photo;
        }
    }
    ASSERT_NE(anchor, nullptr);
    albumSet.selectPhoto(anchor, albums[0], false, true);
    grid.FindZoomAnchor();
    EXPECT_EQ(grid.GetZoomAnchor(), anchor);
    const auto inView = [&] {
        const RECT r = anchor->getTileRect(grid.GetThumbnailSize(), grid.GetSizeClass());
        return r.top >= grid.GetScrollY() &&
               r.bottom <= grid.GetScrollY() + grid.gridView().clientHeight;
    };
    grid.ZoomAroundAnchor(160);  // still in the window: the position stays
    EXPECT_EQ(grid.GetScrollY(), 600);
    EXPECT_TRUE(inView());
    grid.ZoomAroundAnchor(400);  // pushed out: scrolled back to it
    EXPECT_NE(grid.GetScrollY(), 600);
    EXPECT_TRUE(inView());
    EXPECT_EQ(grid.GetThumbnailSize(), 400);
}

TEST_F(ThumbnailGridTest, AWheelNotchScrollsTwoFifthsOfTheSize) {
    open({30});
    CPoint inside(100, 100);
    grid.ClientToScreen(&inside);
    grid.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                     MAKELPARAM(inside.x, inside.y));
    EXPECT_EQ(grid.GetScrollY(), 2 * (158 / 5));
}

TEST_F(ThumbnailGridTest, PhotoDragsStartAfterEightPixelsAndReorder) {
    open({6, 3});
    CAlbum& album = *albums[0];
    CPhoto* dragged = album.getPhoto(0);
    const CPoint start = centreOf(dragged);
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(start.x + 7, start.y));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kPressedOnPhoto);
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(start.x + 8, start.y));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kDraggingPhotos);
    // Over the right half of the third photo: insert after index 2.
    const RECT third = album.getPhoto(2)->getTileRect(158, grid.GetSizeClass());
    const CPoint over(third.right - 5, (third.top + third.bottom) / 2);
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
    EXPECT_EQ(grid.GetDropTarget(), &album);
    EXPECT_EQ(grid.GetInsertionIndex(), 2);
    EXPECT_TRUE(grid.GetInsertAfter());

    // The marker: dotted grey columns halfway between the third and fourth tiles, over their
    // mean height (probed below the drag image, which follows the pointer).
    grid.UpdateWindow();
    const RECT fourth = album.getPhoto(3)->getTileRect(158, grid.GetSizeClass());
    const int x = (third.right + fourth.left) / 2;
    const int top = (third.top + fourth.top) / 2;
    const int bottom = top + ((third.bottom - third.top) + (fourth.bottom - fourth.top)) / 2;
    const ui::test::Image shot = desktop.snapshot(parent.m_hWnd);
    int marked = 0;
    int beside = 0;
    int rows = 0;
    for (int y = over.y + 40; y < bottom; ++y, ++rows) {
        marked +=
            shot.pixel(x, y) == RGB(182, 182, 182) || shot.pixel(x + 1, y) == RGB(182, 182, 182);
        beside += shot.pixel(x - 3, y) == RGB(182, 182, 182) ||
                  shot.pixel(x + 4, y) == RGB(182, 182, 182);
    }
    ASSERT_GT(rows, 10);
    EXPECT_GE(marked * 3, rows) << marked << " of " << rows;
    EXPECT_EQ(beside, 0);
    EXPECT_NE(shot.pixel(x, bottom + 3), RGB(182, 182, 182));

    // Out of the window there is no target: the release changes nothing.
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, -40));
    EXPECT_EQ(grid.GetDropTarget(), nullptr);
    EXPECT_EQ(grid.GetInsertionIndex(), -1);
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(over.x, -40));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kIdle);
    EXPECT_EQ(album.getPhoto(0), dragged);

    // A drop the store cannot take (these albums were never stored) still ends the gesture.
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x + 1, over.y));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kDraggingPhotos);
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(over.x + 1, over.y));
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kIdle);
    EXPECT_EQ(grid.GetDropTarget(), nullptr);
}

TEST_F(ThumbnailGridTest, AnOwnRootWithoutAlbumsShowsTheDropPicture) {
    open({}, 760, 500);
    EXPECT_TRUE(grid.GetShownAlbums().empty());
    grid.Invalidate(FALSE);
    grid.UpdateWindow();
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("grid.png");
    ASSERT_TRUE(desktop.snapshot(parent.m_hWnd).savePng(shot));
    // Pillow: the picture's pixels at ((client width - 600) / 2, (500 - 66) / 2 - 45) against
    // the program's PNG; everything else white.
    CRect client;
    grid.GetClientRect(&client);
    const int x = (client.Width() - 600) / 2;
    const int y = (500 - 66) / 2 - 45;
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageChops\n"
        "shot = Image.open(sys.argv[1]).convert('RGB')\n"
        "pic = Image.open(sys.argv[2]).convert('RGB')\n"
        "x, y = int(sys.argv[3]), int(sys.argv[4])\n"
        "crop = shot.crop((x, y, x + pic.width, y + pic.height))\n"
        "diff = ImageChops.difference(crop, pic).getbbox()\n"
        "shot.paste((255, 255, 255), (x, y, x + pic.width, y + pic.height))\n"
        "rest = shot.crop((0, 0, int(sys.argv[5]), shot.height)).getcolors(1)\n"
        "print('ok' if diff is None and rest else 'picture %s rest %s' % (diff, rest))\n";
    const auto result = vl_test_process::run(
        VL_PYTHON, {"-c", script, shot, photos_ui_test::resourceFile("thumb_empty_album.png"),
                    std::to_string(x), std::to_string(y), std::to_string(client.Width())});
    EXPECT_EQ(result.out, "ok\n") << result.err;
}

TEST_F(ThumbnailGridTest, FileDragsTellFoldersFromOtherFiles) {
    open({3});
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("trip/day1"));
    std::ofstream(dir.file("notes.txt")) << "text";
    const auto toWide = [](const std::string& path) {
        return std::u16string(path.begin(), path.end());
    };
    COleDataObject folder({toWide(dir.file("trip")), toWide(dir.file("notes.txt"))});
    EXPECT_EQ(grid.OnDragEnter(&folder, 0, CPoint(10, 10)), DROPEFFECT_COPY);
    EXPECT_TRUE(grid.DragHasFolders());
    EXPECT_FALSE(grid.DragHasImages());
    EXPECT_EQ(grid.OnDragOver(&folder, 0, CPoint(10, 60)), DROPEFFECT_COPY);
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kDraggingFiles);
    EXPECT_EQ(grid.GetDropTarget(), albums[0]);
    grid.OnDragLeave();

    // Only a text file: a name, so the enter answers copy, but nothing to import: no effect.
    COleDataObject text({toWide(dir.file("notes.txt"))});
    EXPECT_EQ(grid.OnDragEnter(&text, 0, CPoint(10, 10)), DROPEFFECT_COPY);
    EXPECT_FALSE(grid.DragHasFolders());
    EXPECT_FALSE(grid.DragHasImages());
    EXPECT_EQ(grid.OnDragOver(&text, 0, CPoint(10, 60)), DROPEFFECT_NONE);
    EXPECT_EQ(grid.GetMouseMode(), CPhotosView::kIdle);
    COleDataObject none;
    EXPECT_EQ(grid.OnDragEnter(&none, 0, CPoint(10, 10)), DROPEFFECT_NONE);
}

TEST_F(ThumbnailGridTest, OutsideTheMainFrameTheSelectionFrameIsGrey) {
    open({3});
    grid.SetFocus();
    click(centreOf(albums[0]->getPhoto(0)));
    desktop.pumpUntilIdle();
    grid.UpdateWindow();
    const RECT tile = albums[0]->getPhoto(0)->getTileRect(158, grid.GetSizeClass());
    CClientDC dc(&grid);
    // The frame hugs the picture from outside: one pixel inside the tile's margin.
    const COLORREF frame =
        dc.GetPixel(tile.left + grid.GetSizeClass(), (tile.top + tile.bottom) / 2);
    // Not the main frame's last active pane (there is no main frame): the unfocused colour.
    EXPECT_EQ(frame, RGB(200, 200, 200));
}

// The number of pixels `compare -metric AE -fuzz 3%` finds differing, or -1.
long differingPixels(const std::string& shot, const std::string& expected) {
    const auto compared = vl_test_process::run(
        "/usr/bin/compare", {"-metric", "AE", "-fuzz", "3%", shot, expected, "null:"});
    try {
        return std::stol(compared.err);
    } catch (const std::exception&) {
        return -1;
    }
}

// Three albums of 2, 5 and 0 photos at size 158, the second photo of the first selected while
// the view has no focus: headers and tiles as the drawing oracle draws them from the layout
// oracle, texts left out (no picture is loaded in any tile).
TEST_F(ThumbnailGridTest, TheGridPaintsHeadersAndTilesAsTheDrawingOracle) {
    open({2, 5, 0});
    albumSet.selectPhoto(albums[0]->getPhoto(1), albums[0], false, true);
    ASSERT_EQ(albumSet.getCurrentAlbum(), albums[0]);
    grid.Invalidate(FALSE);
    grid.UpdateWindow();
    const thumbnail_grid::GridView view = grid.gridView();
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("grid.png");
    const std::string expected = dir.file("expected.png");
    desktop.snapshot(grid.m_hWnd).savePng(shot);
    const std::string json = thumbnail_view_test::caseJson(
        albums, 158, view.clientWidth, view.clientHeight, view.scrollY,
        ", \"states\": [0, 3, 4], \"selected\": [[0, 1]]");
    const std::string file = dir.file("case.json");
    std::ofstream(file) << json;
    const auto drawn = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/thumbnail_grid_paint.py", "grid",
                    shot, file, expected});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    // Headers, shadows, frames and fills are drawn without blending: every compared pixel
    // matches, so that a frame or shadow one pixel off is seen.
    EXPECT_EQ(differingPixels(shot, expected), 0) << shot;
}

// Photo drags whose drops reach the store: the grid shows the user's root in the mirror.
class ThumbnailGridStoreTest : public ThumbnailGridTest {
  protected:
    CAlbumSet& stored() { return mirror().albumSet; }
    void openStore() {
        CAlbum* root = stored().getRootAlbum();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, 760, 500}));
        ASSERT_TRUE(grid.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 760, 500}, &parent,
                                CViewWndThumbnailId, nullptr));
        grid.SetAlbumSet(&stored());
        grid.SetThumbnailSize(158);
        grid.SetShownAlbum(root);
        desktop.pumpUntilIdle();
    }
    CAlbum* makeAlbum(const std::u16string& name) {
        const VlPath path = mirror().cache->createAlbum(name, false, false, VlPath(u"/vl/3/root"));
        desktop.pumpUntilIdle();
        return stored().findAlbumByPath(path);
    }
    // A 400 x 300 photo filed in the album, its record marked as replicated on this machine.
    void storePhoto(const char16_t* path, const CAlbum* album) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->setSourceSize(400, 300);
        photo->addMembership(album->getPath(), VlAlbum::kFiles, 1);
        auto record = std::make_unique<VlRecord>(photo->getRecord());
        record->getOrCreateField("local_replica").setBool(true);
        photo->takeRecord(std::move(record));
        VlResultSet::saveObject(&mirror().resultSet, *photo);
        VlResultSet::addObject(&mirror().resultSet, std::move(photo));
        desktop.pumpUntilIdle();
    }
    // The stored photos of the album's "files", in order.
    std::vector<std::u16string> files(const CAlbum* album) {
        auto vector = VlRefVector::create(album->getPath(), VlAlbum::kFiles, &mirror().resultSet);
        vector->open();
        std::vector<std::u16string> paths;
        for (auto it = vector->begin(); !it.isEnd(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    }
    // The tile showing the stored photo.
    CPhoto* tile(const CAlbum* album, const char16_t* path) {
        for (CPhoto* photo : album->getPhotos()) {
            if (photo->getReference().path == VlPath(path)) {
                return photo;
            }
        }
        return nullptr;
    }
    // A client point on the album's header, left of its buttons.
    CPoint headerOf(const CAlbum* album) {
        grid.UpdateWindow();
        return CPoint(30, album->m_y + 11 - grid.GetScrollY());
    }
};

TEST_F(ThumbnailGridStoreTest, DropsReorderWithinAnAlbumAndCopyOrMoveToAnother) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* zoo = makeAlbum(u"Zoo");
    ASSERT_NE(trip, nullptr);
    ASSERT_NE(zoo, nullptr);
    for (const char16_t* path : {u"/vl/3/p1", u"/vl/3/p2", u"/vl/3/p3"}) {
        storePhoto(path, trip);
    }
    storePhoto(u"/vl/3/z1", zoo);
    openStore();
    using Files = std::vector<std::u16string>;
    ASSERT_EQ(files(trip), (Files{u"/vl/3/p1", u"/vl/3/p2", u"/vl/3/p3"}));
    ASSERT_EQ(trip->getPhotoCount(), 3);

    // Within the own album: after the third photo, then over the header (appended).
    EXPECT_EQ(drag(tile(trip, u"/vl/3/p1"), rightHalfOf(tile(trip, u"/vl/3/p3")), 0),
              grid.arrowCursor());
    EXPECT_EQ(files(trip), (Files{u"/vl/3/p2", u"/vl/3/p3", u"/vl/3/p1"}));
    drag(tile(trip, u"/vl/3/p2"), headerOf(trip), 0);
    EXPECT_EQ(files(trip), (Files{u"/vl/3/p3", u"/vl/3/p1", u"/vl/3/p2"}));

    // Onto another album: the copy cursor, with Shift the arrow.
    ASSERT_NE(grid.copyCursor(), nullptr);
    EXPECT_EQ(grid.copyCursor(),
              ui::LoadCursor(AfxGetResourceHandle(), CPhotosView::kCopyCursorId));
    EXPECT_EQ(drag(tile(trip, u"/vl/3/p3"), rightHalfOf(tile(zoo, u"/vl/3/z1")), 0),
              grid.copyCursor());
    EXPECT_EQ(files(zoo), (Files{u"/vl/3/z1", u"/vl/3/p3"}));
    EXPECT_EQ(files(trip), (Files{u"/vl/3/p3", u"/vl/3/p1", u"/vl/3/p2"}));
    // Moved with Shift, before the photo under the pointer's left half.
    const RECT first = tile(zoo, u"/vl/3/z1")->getTileRect(158, grid.GetSizeClass());
    const CPoint leftHalf(first.left + 5, (first.top + first.bottom) / 2 - grid.GetScrollY());
    EXPECT_EQ(drag(tile(trip, u"/vl/3/p1"), leftHalf, MK_SHIFT), grid.arrowCursor());
    EXPECT_EQ(files(zoo), (Files{u"/vl/3/p1", u"/vl/3/z1", u"/vl/3/p3"}));
    EXPECT_EQ(files(trip), (Files{u"/vl/3/p3", u"/vl/3/p2"}));
}

TEST_F(ThumbnailGridTest, PhotosOfAnotherUsersAlbumCannotBeReorderedThere) {
    open({4});
    mirror();  // the mirror tells whose an album is by its path
    albums[0]->getStoredAlbum()->setPath(VlPath(u"/vl/5/albums/theirs"));
    ASSERT_FALSE(albums[0]->isMine());
    const std::vector<CPhoto*> before = albums[0]->getPhotos();
    EXPECT_EQ(drag(before[0], rightHalfOf(before[2]), 0, false), grid.noDropCursor());
    EXPECT_EQ(grid.GetDropTarget(), nullptr);
    EXPECT_EQ(grid.GetInsertionIndex(), -1);
    const CPoint over = rightHalfOf(before[2]);
    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(over.x, over.y));
    desktop.pumpUntilIdle();
    EXPECT_EQ(albums[0]->getPhotos(), before);
}

// Photos of an album the user does not own cannot move out of it: onto another album the
// copy cursor shows even with Shift, and the drop copies them.
TEST_F(ThumbnailGridStoreTest, PhotosOfAnotherUsersAlbumAreCopiedOntoAnotherEvenWithShift) {
    CAlbum* hike = makeAlbum(u"Hike");
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(hike, nullptr);
    ASSERT_NE(trip, nullptr);
    storePhoto(u"/vl/3/h1", hike);
    storePhoto(u"/vl/3/t1", trip);
    openStore();
    // The mirror tells whose an album is by its path.
    const VlPath own = hike->getStoredAlbum()->getPath();
    hike->getStoredAlbum()->setPath(VlPath(u"/vl/10001/hike"));
    ASSERT_FALSE(hike->isMine());
    const HCURSOR shown =
        drag(tile(hike, u"/vl/3/h1"), rightHalfOf(tile(trip, u"/vl/3/t1")), MK_SHIFT);
    hike->getStoredAlbum()->setPath(own);
    EXPECT_EQ(shown, grid.copyCursor());
    // The copy is stored by the mirror's pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (files(trip).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        desktop.pumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    desktop.pumpUntilIdle();
    const std::vector<std::u16string> filed = files(trip);
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[0], u"/vl/3/t1");
    EXPECT_NE(filed[1], u"/vl/3/h1");  // a copy of its own
    EXPECT_EQ(files(hike), std::vector<std::u16string>{u"/vl/3/h1"});
}

// A JPEG of ImageMagick's under `path` (its folders made).
void makeJpeg(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(std::system(("convert -size 64x48 xc:red '" + path + "'").c_str()), 0);
}

TEST_F(ThumbnailGridStoreTest, DroppedFoldersAndFilesAreImportedAtTheInsertionPoint) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    storePhoto(u"/vl/3/p1", trip);
    storePhoto(u"/vl/3/p2", trip);
    openStore();
    vl_test_process::TempDir dir;
    for (const char* name :
         {"Outing/Day1/a.jpg", "Outing/Day1/b.jpg", "Outing/Day2/c.jpg", "single.jpg"}) {
        makeJpeg(dir.file(name));
    }
    std::ofstream(dir.file("notes.txt")) << "text";

    // Text files only: no effect, nothing stored.
    const CPoint over = rightHalfOf(tile(trip, u"/vl/3/p1"));
    desktop.dropFiles(over, {osUtf8ToWide(dir.file("notes.txt"))});
    desktop.pumpUntilIdle();
    EXPECT_EQ(mirror().cache->pendingStoreTasks(), 0);
    EXPECT_EQ(trip->getChildCount(), 0);
    EXPECT_EQ(files(trip), (std::vector<std::u16string>{u"/vl/3/p1", u"/vl/3/p2"}));

    // The folder and the file over the first photo's right half: the file goes before the second.
    desktop.dropFiles(over,
                      {osUtf8ToWide(dir.file("Outing")), osUtf8ToWide(dir.file("single.jpg"))});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto imported = [&] {
        return files(trip).size() == 3 && VlPhotosStatusManager::instance().getImports() == 0 &&
               mirror().cache->pendingStoreTasks() == 0;
    };
    while (!imported() && std::chrono::steady_clock::now() < deadline) {
        desktop.pumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    desktop.pumpUntilIdle();
    const std::vector<std::u16string> filed = files(trip);
    ASSERT_EQ(filed.size(), 3u);
    EXPECT_EQ(filed[0], u"/vl/3/p1");
    EXPECT_EQ(filed[2], u"/vl/3/p2");
    // The folder's album, and under it one per sub-folder holding its pictures (parent/name).
    std::map<std::u16string, int> made;
    CAlbum* root = stored().getRootAlbum();
    std::vector<CAlbum*> pending = {root};
    while (!pending.empty()) {
        CAlbum* album = pending.back();
        pending.pop_back();
        for (int i = 0; i < album->getChildCount(); ++i) {
            auto* child = static_cast<CAlbum*>(album->getChild(i));
            pending.push_back(child);
            if (child != trip) {
                made[(album == root ? u"" : album->getDisplayName() + u"/") +
                     child->getDisplayName()] = static_cast<int>(files(child).size());
            }
        }
    }
    EXPECT_EQ(made, (std::map<std::u16string, int>{
                        {u"Trip/Outing", 0}, {u"Outing/Day1", 2}, {u"Outing/Day2", 1}}));
}

// Where no album lies under the pointer (an own root without albums) the drop target is the
// user's album root: files dropped there go into a new album named after their folder.
TEST_F(ThumbnailGridStoreTest, FilesDroppedBelowEveryAlbumGoIntoAnAlbumNamedAfterTheirFolder) {
    openStore();
    CAlbum* root = stored().getRootAlbum();
    ASSERT_EQ(root->getChildCount(), 0);
    vl_test_process::TempDir dir;
    makeJpeg(dir.file("Beach/a.jpg"));
    makeJpeg(dir.file("Beach/b.jpg"));
    std::ofstream(dir.file("Beach/notes.txt")) << "text";
    desktop.dropFiles(CPoint(100, 100), {osUtf8ToWide(dir.file("Beach/a.jpg")),
                                         osUtf8ToWide(dir.file("Beach/notes.txt")),
                                         osUtf8ToWide(dir.file("Beach/b.jpg"))});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto imported = [&] {
        return root->getChildCount() == 1 &&
               files(static_cast<CAlbum*>(root->getChild(0))).size() == 2 &&
               VlPhotosStatusManager::instance().getImports() == 0 &&
               mirror().cache->pendingStoreTasks() == 0;
    };
    while (!imported() && std::chrono::steady_clock::now() < deadline) {
        desktop.pumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    desktop.pumpUntilIdle();
    ASSERT_EQ(root->getChildCount(), 1);
    auto* made = static_cast<CAlbum*>(root->getChild(0));
    EXPECT_EQ(made->getDisplayName(), u"Beach");
    EXPECT_EQ(files(made).size(), 2u);
}

// Dragging a photo below the grid scrolls it by a fifth of the overshoot on each tick of the
// drag-edge timer, until the release.
TEST_F(ThumbnailGridTest, DraggingBelowTheGridScrollsItOnTheEdgeTimer) {
    open({60});
    ASSERT_GT(grid.GetContentHeight(), 1500);
    auto spy = desktop.spy(grid.m_hWnd, {WM_TIMER});
    const CPoint start = centreOf(albums[0]->getPhoto(0));
    grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(start.x + 8, start.y));
    grid.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(start.x, 540));  // 40 below
    ASSERT_EQ(grid.GetScrollY(), 0);
    // Each tick scrolls by (500 - 540) / 5 towards the pointer.
    for (int i = 0; i < 100 && spy->count(WM_TIMER) < 3; ++i) {
        desktop.advance(std::chrono::milliseconds(10));
    }
    ASSERT_GE(spy->count(WM_TIMER), 3);
    for (const auto& record : spy->records()) {
        EXPECT_EQ(record.wParam, 5000u);
    }
    EXPECT_EQ(grid.GetScrollY(), 8 * spy->count(WM_TIMER));

    grid.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(start.x, 540));
    desktop.pumpUntilIdle();
    const int released = grid.GetScrollY();
    spy->clear();
    desktop.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(spy->count(WM_TIMER), 0);
    EXPECT_EQ(grid.GetScrollY(), released);
}

TEST_F(ThumbnailGridTest, FilesDroppedOnAGroupAlbumClosedToPhotosAreRefusedWithAWarning) {
    open({2});
    CAlbum& club = *albums[0];
    club.getStoredAlbum()->setPath(VlPath(u"/vl/10001/club"));
    club.getStoredAlbum()->setGroupAlbum(true, false, mirror().session);
    ASSERT_TRUE(club.isGroupAlbum());
    ASSERT_FALSE(club.canAddPhotos());
    vl_test_process::TempDir dir;
    makeJpeg(dir.file("a.jpg"));
    desktop.answerMessageBox(ui::test::AnyWindow(), IDOK);
    desktop.dropFiles(centreOf(club.getPhoto(0)), {osUtf8ToWide(dir.file("a.jpg"))});
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You cannot add photos to this group album because the owner has disabled new "
              u"contributions.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    EXPECT_EQ(mirror().cache->pendingStoreTasks(), 0);
    EXPECT_EQ(VlPhotosStatusManager::instance().getImports(), 0);
    EXPECT_EQ(club.getPhotoCount(), 2);
}

TEST_F(ThumbnailGridTest, TheNotificationButtonShowsTheHandAndAsksBeforeSending) {
    open({2});
    // A received album whose share changed since it was last seen shows the button.
    CAlbum& album = *albums[0];
    mirror();  // the mirror tells whose an album is by its path
    album.getStoredAlbum()->setPath(VlPath(u"/vl/10001/hike"));
    VlReceivedShareInfo share;
    share.setModified(true);
    album.setSharedWithMe(true);
    album.setReceivedShare(&share);
    grid.Invalidate(TRUE);
    grid.UpdateWindow();
    ASSERT_FALSE(album.m_notifyHidden);
    const CRect button = album.m_notifyButton.m_rect;
    const CPoint on = button.CenterPoint();
    const CPoint beside(button.left - 20, on.y);
    // The pointer moved there, then the window asked for its cursor.
    const auto hover = [&](CPoint point) {
        grid.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
        grid.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(grid.m_hWnd),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return ui::GetCursor();
    };
    EXPECT_EQ(hover(on), ui::LoadCursor(nullptr, IDC_HAND));
    EXPECT_NE(hover(beside), ui::LoadCursor(nullptr, IDC_HAND));

    const std::u16string question =
        u"Would you like to send your friends an email to let them\nknow that you've added new "
        u"photos to this album?";
    // No: the question only; Yes: the request, and no word until the service has answered.
    desktop.answerMessageBox(ui::test::AnyWindow(), IDNO);
    grid.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(on.x, on.y));
    click(on);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, question);
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Send a Notification");
    desktop.answerMessageBox(ui::test::AnyWindow(), IDYES);
    grid.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(on.x, on.y));
    click(on);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    EXPECT_EQ(desktop.messageBoxes()[1].text, question);
    album.setReceivedShare(nullptr);

    // Only the Yes stored a notification request, and it names the album.
    VlQuery once(&mirror().session);
    once.setPath(VlPath(u"/vl/3"));
    once.setTests(VlObjectType(u"VlShareUpdateNotificationRequest"), nullptr,
                  VlQuery::TestSpec::kNoLimit, 0);
    vl_volume_test::RecordingListener listener(mirror().session);
    ASSERT_EQ(once.executeQuery(&listener, VlQuery::kNotifyLive), 0);
    desktop.pumpUntilIdle();
    std::vector<std::u16string> requests;
    for (const std::u16string& event : listener.events()) {
        if (event.rfind(u"update ", 0) == 0) {
            requests.push_back(event.substr(7));
        }
    }
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = main_frame_test::storedFields(mirror().session, VlPath(requests[0]));
    // "col_paths" lists the album's path (UTF-8 with its terminating zero, in hex), then ends.
    std::string hike;
    for (const char c : std::string("/vl/10001/hike")) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        hike += hex;
    }
    EXPECT_EQ(main_frame_test::payloadOf(fields, "0000000000"), hike + "00");
    EXPECT_EQ(main_frame_test::payloadOf(fields, "0000000001"), "null");
    EXPECT_EQ(main_frame_test::payloadOf(fields, "status_code"), "1");  // pending
}

// The grid inside the main window, beside the album tree.
class ThumbnailGridInWindowTest : public photos_ui_test::MainWindowFixture {};

TEST_F(ThumbnailGridInWindowTest, ADoubleClickOnAHeaderSelectsThatAlbumsTreeRow) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    CAlbum* root = set.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const VlPath zooPath = storeMirror().createAlbum(u"Zoo", false, false, root->getPath());
    storeMirror().createAlbum(u"Trip", false, false, root->getPath());
    desktop.pumpUntilIdle();
    CAlbum* zoo = set.findAlbumByPath(zooPath);
    ASSERT_NE(zoo, nullptr);
    CTreeCtrlEx& tree = CAlbumTree::instance()->albumTree();
    CAlbumTree::SelectAlbumItem(root, tree);
    desktop.pumpUntilIdle();
    auto* grid = dynamic_cast<CThumbnailView*>(contentView().currentPhotoView());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetShownAlbum(), root);
    grid->UpdateWindow();
    const CPoint header(30, zoo->m_y + 11 - grid->GetScrollY());
    grid->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(header.x, header.y));
    grid->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(header.x, header.y));
    grid->SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(header.x, header.y));
    grid->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(header.x, header.y));
    desktop.pumpUntilIdle();
    EXPECT_EQ(tree.GetSelectedItem(), reinterpret_cast<HTREEITEM>(zoo->getTreeItem()));
}

// A photo removed while the grid shows its album leaves no gap: after the removal the grid's
// tiles are the layout oracle's for the album without it.
TEST_F(ThumbnailGridInWindowTest, APhotoRemovedFromAShownAlbumLeavesNoBlankTile) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    CAlbum* root = set.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const VlPath tripPath = storeMirror().createAlbum(u"Trip", false, false, root->getPath());
    desktop.pumpUntilIdle();
    const int sizes[5][2] = {{400, 300}, {300, 400}, {300, 300}, {400, 300}, {300, 400}};
    for (int i = 0; i < 5; ++i) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(u"/vl/3/p" + std::u16string(1, static_cast<char16_t>(u'1' + i))));
        photo->setSourceSize(sizes[i][0], sizes[i][1]);
        photo->addMembership(tripPath, VlAlbum::kFiles, static_cast<uint32_t>(i + 1));
        addToStore(std::move(photo));
    }
    desktop.pumpUntilIdle();
    CAlbum* trip = set.findAlbumByPath(tripPath);
    ASSERT_NE(trip, nullptr);
    ASSERT_EQ(trip->getPhotoCount(), 5);
    CAlbumTree::SelectAlbumItem(trip, CAlbumTree::instance()->albumTree());
    desktop.pumpUntilIdle();
    auto* grid = dynamic_cast<CThumbnailView*>(contentView().currentPhotoView());
    ASSERT_NE(grid, nullptr);
    grid->UpdateWindow();

    // The photo leaves the store as the mirror hears it (a removal synced from another
    // computer of the user): its tiles go, then the object with its user data.
    VlDatastoreObject* removed = store().resultSet->getObject(VlPath(u"/vl/3/p2"));
    ASSERT_NE(removed, nullptr);
    storeMirror().handleRemove(removed, false);
    removed->setUserData(nullptr);
    desktop.pumpUntilIdle();
    ASSERT_EQ(trip->getPhotoCount(), 4);
    grid->UpdateWindow();
    const thumbnail_grid::GridView view = grid->gridView();
    std::vector<std::pair<int, int>> left;
    for (int i : {0, 2, 3, 4})
        left.emplace_back(sizes[i][0], sizes[i][1]);
    const std::string json = thumbnail_view_test::caseJson({left}, view.size, view.clientWidth,
                                                           view.clientHeight, view.scrollY);
    const int columns = view.clientWidth / (view.size + 2 * view.margin + 12);
    EXPECT_EQ(thumbnail_view_test::layoutLines(grid->GetShownAlbums(), view, columns,
                                               grid->GetContentHeight()),
              thumbnail_view_test::runLayoutOracle(json));
}

// The content view's own painting of its top bar, around its controls, is the drawing
// oracle's: the white band, the blue strip, the separators and the two grey lines.
TEST_F(ThumbnailGridInWindowTest, TheTopBarPaintsAsTheDrawingOracleAroundItsControls) {
    finishStartup();
    becomeReady();
    CVelmorantDlg& view = contentView();
    view.RedrawWindow(nullptr, nullptr,
                      RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    desktop.pumpUntilIdle();
    const auto inClient = [&](HWND hwnd) {
        CRect rect;
        ::GetWindowRect(hwnd, &rect);
        view.ScreenToClient(&rect);
        return rect;
    };
    std::vector<std::string> args = {
        std::string(VL_SOURCE_DIR) + "/tests/oracles/thumbnail_grid_paint.py", "topbar"};
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("bar.png");
    const std::string expected = dir.file("expected.png");
    desktop.snapshot(view.m_hWnd).savePng(shot);
    args.push_back(shot);
    args.push_back(std::string(VL_SOURCE_DIR) + "/app/photos/res");
    const CRect toggle = inClient(view.button(CVelmorantDlg::kCommentsToggleId)->m_hWnd);
    args.push_back(std::to_string(toggle.left));
    args.push_back(expected);
    for (HWND child = GetWindow(view.m_hWnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        const CRect rect = inClient(child);
        args.push_back("--skip");
        for (const long value : {rect.left, rect.top, rect.right, rect.bottom}) {
            args.push_back(std::to_string(value));
        }
    }
    const auto drawn = vl_test_process::run(VL_PYTHON, args);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const long differing = differingPixels(shot, expected);
    // Nothing in the bar is blended: every compared pixel matches.
    EXPECT_EQ(differing, 0) << shot;
}

// A photo dragged out of the grid over the album tree: the row under the pointer is the drop
// highlight while the pointer stays there, and the release copies the photo into its album.
TEST_F(ThumbnailGridInWindowTest, PhotosDraggedOverTheTreeHighlightTheRowAndDropIntoItsAlbum) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    CAlbum* root = set.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const VlPath zooPath = storeMirror().createAlbum(u"Zoo", false, false, root->getPath());
    const VlPath tripPath = storeMirror().createAlbum(u"Trip", false, false, root->getPath());
    desktop.pumpUntilIdle();
    auto photo = std::make_unique<VlPhoto>();
    photo->setPath(VlPath(u"/vl/3/p1"));
    photo->setSourceSize(400, 300);
    photo->addMembership(tripPath, VlAlbum::kFiles, 1);
    VlResultSet::saveObject(&store().resultSet, *photo);
    VlResultSet::addObject(&store().resultSet, std::move(photo));
    desktop.pumpUntilIdle();
    CAlbum* zoo = set.findAlbumByPath(zooPath);
    CAlbum* trip = set.findAlbumByPath(tripPath);
    ASSERT_NE(zoo, nullptr);
    ASSERT_NE(trip, nullptr);
    ASSERT_EQ(trip->getPhotoCount(), 1);
    CTreeCtrlEx& tree = CAlbumTree::instance()->albumTree();
    CAlbumTree::SelectAlbumItem(trip, tree);
    desktop.pumpUntilIdle();
    auto* grid = dynamic_cast<CThumbnailView*>(contentView().currentPhotoView());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetShownAlbum(), trip);
    grid->UpdateWindow();

    const auto zooItem = reinterpret_cast<HTREEITEM>(zoo->getTreeItem());
    CRect row;
    ASSERT_TRUE(tree.GetItemRect(zooItem, &row, FALSE));
    CPoint overZoo = row.CenterPoint();
    tree.ClientToScreen(&overZoo);
    grid->ScreenToClient(&overZoo);
    const RECT tileRect =
        trip->getPhoto(0)->getTileRect(grid->GetThumbnailSize(), grid->GetSizeClass());
    const CPoint start((tileRect.left + tileRect.right) / 2,
                       (tileRect.top + tileRect.bottom) / 2 - grid->GetScrollY());
    const auto move = [&](CPoint point) {
        grid->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(point.x & 0xFFFF, point.y & 0xFFFF));
    };
    grid->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(start.x, start.y));
    move(CPoint(start.x + 8, start.y));
    move(overZoo);
    EXPECT_EQ(tree.dropTarget(), zooItem);
    // Back over the grid the highlight goes; over the tree again it returns.
    move(start);
    EXPECT_EQ(tree.dropTarget(), nullptr);
    move(overZoo);
    EXPECT_EQ(tree.dropTarget(), zooItem);

    grid->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(overZoo.x & 0xFFFF, overZoo.y & 0xFFFF));
    desktop.pumpUntilIdle();
    EXPECT_EQ(tree.dropTarget(), nullptr);
    const auto filesOf = [&](const VlPath& album) {
        auto vector = VlRefVector::create(album, VlAlbum::kFiles, &store().resultSet);
        vector->open();
        std::vector<std::u16string> paths;
        for (auto it = vector->begin(); !it.isEnd(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    };
    EXPECT_EQ(filesOf(zooPath), std::vector<std::u16string>{u"/vl/3/p1"});
    EXPECT_EQ(filesOf(tripPath), std::vector<std::u16string>{u"/vl/3/p1"});
}

// Forty pictures imported through the store into the shown album: the grid lays out at most
// once per paint instead of once per arrival, ends with the oracle's layout, and the first
// stored photo is selected and in view.
TEST_F(ThumbnailGridInWindowTest, AnImportLaysOutOncePerLoopTurnAndShowsTheFirstStoredPhoto) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    CAlbum* root = set.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const VlPath tripPath = storeMirror().createAlbum(u"Trip", false, false, root->getPath());
    desktop.pumpUntilIdle();
    CAlbum* trip = set.findAlbumByPath(tripPath);
    ASSERT_NE(trip, nullptr);
    CTreeCtrlEx& tree = CAlbumTree::instance()->albumTree();
    CAlbumTree::SelectAlbumItem(trip, tree);
    desktop.pumpUntilIdle();
    auto* grid = dynamic_cast<CThumbnailView*>(contentView().currentPhotoView());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetShownAlbum(), trip);

    // Landscapes, portraits and squares of distinct colours.
    vl_test_process::TempDir dir;
    std::string script;
    std::vector<std::string> pictures;
    for (int i = 0; i < 40; ++i) {
        static const char* sizes[3] = {"400x300", "300x400", "300x300"};
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        pictures.push_back(dir.file(name));
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%02x%02x40", 40 + i * 5, 200 - i * 4);
        script += std::string("convert -size ") + sizes[i % 3] + " 'xc:" + colour + "' '" +
                  pictures.back() + "' && ";
    }
    ASSERT_EQ(std::system((script + "true").c_str()), 0);

    // The live query has brought its first results, as in the program: from here every arrival
    // reaches the view unthrottled.
    storeMirror().setQueryOpen();
    storeMirror().onInitialResults();
    desktop.pumpUntilIdle();
    auto paints = desktop.spy(grid->m_hWnd, {WM_PAINT});
    const int layoutsBefore = grid->layoutCount();
    storeMirror().beginImport(false, true);
    for (const std::string& picture : pictures) {
        storeMirror().queueStoreNewPhoto(VlPath(osUtf8ToWide(picture)), tripPath, VlPath());
    }
    const bool done = desktop.pumpUntil(
        [&] {
            return trip->getPhotoCount() == 40 &&
                   VlPhotosStatusManager::instance().getImports() == 0 &&
                   storeMirror().pendingStoreTasks() == 0;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(done) << trip->getPhotoCount() << " photos";
    desktop.pumpUntilIdle();
    grid->UpdateWindow();
    const int layouts = grid->layoutCount() - layoutsBefore;
    // Arrivals only mark the layout; it runs before the next paint (or step that needs it).
    EXPECT_GE(layouts, 1);
    EXPECT_LE(layouts, paints->count(WM_PAINT) + 1);

    const thumbnail_grid::GridView view = grid->gridView();
    const std::vector<CAlbum*> shown{trip};
    const int columns = view.clientWidth / (158 + 6 + 12);
    EXPECT_EQ(thumbnail_view_test::layoutLines(shown, view, columns, grid->GetContentHeight()),
              thumbnail_view_test::runLayoutOracle(thumbnail_view_test::caseJson(
                  shown, 158, view.clientWidth, view.clientHeight, view.scrollY)));

    // The first picture stored is the one selected, and it lies in the window.
    ASSERT_EQ(set.getSelectionCount(), 1);
    CPhoto* selected = set.getSelectedPhoto(0);
    ASSERT_NE(selected->getStoredPhoto(), nullptr);
    // The pool stores the pictures side by side: the import names the first one it stored.
    EXPECT_EQ(selected->getStoredPhoto()->getPath(), storeMirror().photoToSelect());
    EXPECT_NE(std::find(pictures.begin(), pictures.end(),
                        wideToOsUtf8(selected->getStoredPhoto()->getImportPath().getText())),
              pictures.end());
    const RECT tile = selected->getTileRect(158, grid->GetSizeClass());
    EXPECT_GE(tile.top, view.scrollY);
    EXPECT_LE(tile.bottom, view.scrollY + view.clientHeight);

    // Scrolled to the end, the paint leaves only loads of the new band queued: the oracle's
    // drawn and prefetched tiles.
    grid->ScrollTo(0, grid->GetContentHeight());
    grid->Invalidate(FALSE);
    grid->UpdateWindow();
    const thumbnail_grid::GridView far = grid->gridView();
    ASSERT_GT(far.scrollY, 600);
    const std::string oracle = thumbnail_view_test::runLayoutOracle(
        thumbnail_view_test::caseJson(shown, 158, far.clientWidth, far.clientHeight, far.scrollY));
    std::set<std::u16string> band;
    for (const std::string name : {"drawn", "prefetched"}) {
        const size_t at = oracle.find("\n" + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        std::istringstream items(
            oracle.substr(at + name.size() + 2, oracle.find('\n', at + 1) - at - name.size() - 2));
        std::string item;
        while (items >> item) {
            const int index = std::stoi(item.substr(item.find(':') + 1));
            band.insert(trip->getPhoto(index)->getStoredPhoto()->getPath().getText());
        }
    }
    ASSERT_FALSE(band.count(trip->getPhoto(0)->getStoredPhoto()->getPath().getText()));
    for (const VlBitmapLoadTask* task : VlBitmapBGLoader::instance().queuedTasks()) {
        ASSERT_NE(task->m_request, nullptr);
        EXPECT_EQ(band.count(task->m_request->m_path.getText()), 1u)
            << wideToOsUtf8(task->m_request->m_path.getText());
    }
}

TEST_F(ThumbnailGridInWindowTest, TheRotateButtonsTurnEverySelectedPhotoOfAnOwnAlbum) {
    finishStartup();
    becomeReady();
    CAlbumSet& set = contentView().albumSet();
    CAlbum* root = set.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const VlPath tripPath = storeMirror().createAlbum(u"Trip", false, false, root->getPath());
    desktop.pumpUntilIdle();
    CAlbum* trip = set.findAlbumByPath(tripPath);
    ASSERT_NE(trip, nullptr);
    vl_test_process::TempDir dir;
    const std::string a = dir.file("a.jpg");
    const std::string b = dir.file("b.jpg");
    ASSERT_EQ(std::system(("convert -size 40x30 xc:red '" + a + "' && convert -size 40x30 " +
                           "xc:blue '" + b + "'")
                              .c_str()),
              0);
    storeMirror().setQueryOpen();
    storeMirror().onInitialResults();
    storeMirror().beginImport(false, true);
    for (const std::string& picture : {a, b}) {
        storeMirror().queueStoreNewPhoto(VlPath(osUtf8ToWide(picture)), tripPath, VlPath());
    }
    ASSERT_TRUE(desktop.pumpUntil(
        [&] {
            return trip->getPhotoCount() == 2 && storeMirror().pendingStoreTasks() == 0 &&
                   VlPhotosStatusManager::instance().getImports() == 0;
        },
        std::chrono::seconds(60)));
    desktop.pumpUntilIdle();
    set.clearSelection();
    for (CPhoto* photo : trip->getPhotos()) {
        set.addToSelection(trip, photo);
    }
    ASSERT_EQ(set.getSelectionCount(), 2);

    const auto rotations = [&] {
        std::vector<int32_t> turns;
        for (CPhoto* photo : trip->getPhotos()) {
            turns.push_back(photo->getStoredPhoto()->getRotation());
        }
        return turns;
    };
    contentView().SendMessage(WM_COMMAND, CVelmorantDlg::kRotateRightId, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(rotations(), (std::vector<int32_t>{1, 1}));
    contentView().SendMessage(WM_COMMAND, CVelmorantDlg::kRotateLeftId, 0);
    contentView().SendMessage(WM_COMMAND, CVelmorantDlg::kRotateLeftId, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(rotations(), (std::vector<int32_t>{3, 3}));
}

}  // namespace
