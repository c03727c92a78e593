// The interface photo's drawing: which cache each tile and pane asks, at which size and kind,
// where the answer lands, the empty-photo rule, cut tiles, and when the comment icon shows.
#include <gtest/gtest.h>

#include "datastore/collection/vl_collection_object.h"
#include "draw/picture_drawing.h"
#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "model_drawing_fixture.h"
#include "photo/comment/vl_comment.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/object_table.h"

using namespace ui;
using namespace model_draw_test;
using ui_test::Canvas;
using vl_gfx_test::randomBitmap;

namespace {

COLORREF grey(int level) {
    return RGB(level, level, level);
}

COLORREF bitmapAt(HBITMAP bitmap, int x, int y) {
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
    return RGB(q[2], q[1], q[0]);
}

// True when the canvas shows the "loading" picture at (x, y).
bool showsLoading(const Canvas& canvas, int x, int y) {
    CBitmap loading;
    if (!loadResBitmap(kLoadingBitmapId, loading))
        return false;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 37; ++i)
            if (canvas.at(x + i, y + j) != bitmapAt(loading, i, j))
                return false;
    return true;
}

class PhotoDrawing : public ModelDrawing {
  protected:
    void allowComments(bool allowed) {
        stored.getPermissionSet(VlCollectionObject::kDefaultPermsKey)
            .setPermission(u"comments", allowed ? 3 : 0);
    }
    // One comment by another user, read or not.
    void comment(SpyPhoto* photo, bool unread) {
        m_comment = std::make_unique<VlComment>(10001, u"Bob", VlPath(u"/vl/5/a"),
                                                photo->getStoredPhoto()->getPath(), u"nice",
                                                VlAlbum::kComments, 1);
        m_comment->setChangeId(5);
        photo->setCommentInfo(std::make_unique<CCommentInfo>());
        CCommentInfo* info = photo->getCommentInfo();
        info->insertComment(VlRankedRef(), m_comment.get());
        info->setLastRead(unread ? 0 : 5);
        info->refreshUnread(*photo);
    }
    std::unique_ptr<VlComment> m_comment;
};

// A 4000 x 3000 photo at size 160 with margin 7: a 176 x 136 tile whose 160 x 120 picture comes
// from the cache given (the thumbnail cache without one) and lies 8 pixels in, or the loading
// picture 5 pixels further while the cache holds only its placeholder.
TEST_F(PhotoDrawing, LargeTileAsksItsCacheAndPlacesTheAnswer) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    photo->m_tileX = 12;
    photo->m_tileY = 6;
    const int x = 12, y = 10;  // the y offset is 4
    std::unique_ptr<VlBitmap> picture = randomBitmap(kBitmapFormat24, 160, 120, 31);
    struct Case {
        VlBitmapCache* cache;
        bool placeholder;
    };
    for (const Case& c : {Case{nullptr, false}, Case{&VlHiResBitmapCache::instance(), false},
                          Case{nullptr, true}}) {
        requests.clear();
        photo->answer = c.placeholder ? nullptr : picture.get();
        Canvas canvas(220, 180);
        canvas.fill(RGB(255, 255, 255));
        photo->drawTile(dcOf(canvas), c.cache, 160, 7, false, kRequestVisible, 4);

        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cache, c.cache ? c.cache : &VlThumbnailBitmapCache::instance());
        EXPECT_EQ(requests[0].width, 160);
        EXPECT_EQ(requests[0].height, 120);
        EXPECT_EQ(requests[0].kind, kRequestVisible);
        EXPECT_TRUE(requests[0].wantsBitmap);

        EXPECT_EQ(canvas.at(x, y), grey(204));
        EXPECT_EQ(canvas.at(x + 175, y + 135), grey(204));
        EXPECT_EQ(canvas.at(x + 3, y + 3), RGB(255, 254, 251));
        EXPECT_EQ(canvas.at(x + 176, y + 70), grey(182));
        EXPECT_EQ(canvas.at(x + 177, y + 70), grey(208));
        EXPECT_EQ(canvas.at(x + 178, y + 70), grey(229));
        if (c.placeholder) {
            EXPECT_TRUE(showsLoading(canvas, x + 13, y + 13));
            EXPECT_EQ(canvas.at(x + 10, y + 10), RGB(255, 254, 251));
        } else {
            EXPECT_TRUE(showsBitmap(canvas, x + 8, y + 8, 160, 120, *picture, 0, 0));
        }
    }
}

// The frame hugs the picture area in the focus colour and leaves the picture alone.
TEST_F(PhotoDrawing, SelectedTileFramesItsPictureInTheFocusColour) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    photo->m_tileX = 10;
    photo->m_tileY = 10;
    photo->setSelected(true);
    std::unique_ptr<VlBitmap> picture = randomBitmap(kBitmapFormat24, 160, 120, 32);
    photo->answer = picture.get();
    for (const bool focused : {true, false}) {
        Canvas canvas(220, 180);
        photo->drawTileDefault(dcOf(canvas), 160, 7, focused, kRequestVisible, 0);
        const COLORREF colour = focused ? RGB(84, 184, 234) : RGB(200, 200, 200);
        // Five pixels thick at size 160, just outside the picture area at (18, 18).
        EXPECT_EQ(canvas.at(18 - 5, 18 + 40), colour);
        EXPECT_EQ(canvas.at(18 - 1, 18 + 40), colour);
        EXPECT_EQ(canvas.at(18 + 80, 18 + 120 + 4), colour);
        EXPECT_NE(canvas.at(18 - 6, 18 + 40), colour);
        EXPECT_TRUE(showsBitmap(canvas, 18, 18, 160, 120, *picture, 0, 0));
    }
}

// A photo without a size draws its background and frame (a 16 x 16 tile at margin 7) and asks
// no cache for a picture anywhere.
TEST_F(PhotoDrawing, PhotoWithoutSizeDrawsItsFrameAndAsksForNothing) {
    SpyPhoto* photo = addPhoto(0, 0);
    photo->m_tileX = 10;
    photo->m_tileY = 10;
    Canvas canvas(120, 120);
    canvas.fill(RGB(255, 255, 255));
    photo->drawTileDefault(dcOf(canvas), 160, 7, false, kRequestVisible, 0);
    EXPECT_EQ(canvas.at(10, 10), grey(204));
    EXPECT_EQ(canvas.at(25, 25), grey(204));
    EXPECT_EQ(canvas.at(17, 17), RGB(255, 254, 251));
    EXPECT_EQ(canvas.at(26, 17), grey(182));

    photo->m_tileY = 40;
    photo->drawMiniTile(dcOf(canvas), false);
    EXPECT_EQ(canvas.at(10, 40), grey(204));
    EXPECT_EQ(photo->drawFilled(dcOf(canvas), VlHiResBitmapCache::instance(), 0, 0, 53, 53), 1);
    EXPECT_EQ(photo->drawRegion(dcOf(canvas), 2.0, VlRect(0, 0, 99, 49), VlRect(0, 0, 99, 49)), 1);
    EXPECT_TRUE(requests.empty());
}

// A cut photo's tile is its opaque tile blended at alpha 150 without shadow; once the cut is
// over it draws opaque with its shadow again.
TEST_F(PhotoDrawing, CutPhotoIsBlendedUntilTheCutIsOver) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    photo->m_tileX = 14;
    photo->m_tileY = 11;
    std::unique_ptr<VlBitmap> picture = randomBitmap(kBitmapFormat24, 160, 120, 33);
    photo->answer = picture.get();
    const std::vector<std::uint8_t> background = ui_test::randomBytes(220 * 170 * 4, 34);
    set.addToSelection(&node, photo);
    photo->setSelected(true);
    set.copySelectionToClipboard();

    Canvas opaque(220, 170);
    opaque.setBytes(background);
    photo->drawTileDefault(dcOf(opaque), 160, 7, true, kRequestVisible, 0);
    EXPECT_EQ(opaque.at(14 + 176, 11 + 70), grey(182));

    set.setCut(true);
    Canvas cut(220, 170);
    cut.setBytes(background);
    photo->drawTileDefault(dcOf(cut), 160, 7, true, kRequestVisible, 0);
    Canvas before(220, 170);
    before.setBytes(background);
    EXPECT_EQ(cut.at(14 + 176, 11 + 70), before.at(14 + 176, 11 + 70));  // no shadow

    ui_test::TempDir dir;
    Canvas source(176, 136);
    BitBlt(source.dc, 0, 0, 176, 136, opaque.dc, 14, 11, SRCCOPY);
    ui_test::writeRaw(dir.file("bg.raw"), before.bitmap);
    ui_test::writeRaw(dir.file("src.raw"), source.bitmap);
    ui_test::writeRaw(dir.file("out.raw"), cut.bitmap);
    EXPECT_EQ(vl_test::runOracle("tile_blend.py blend " + dir.file("bg.raw") + " " +
                                     dir.file("src.raw") + " " + dir.file("out.raw") + " 14 11 150",
                                 ""),
              "ok\n");

    set.setCut(false);
    Canvas after(220, 170);
    after.setBytes(background);
    photo->drawTileDefault(dcOf(after), 160, 7, true, kRequestVisible, 0);
    EXPECT_EQ(after.bytes(), opaque.bytes());
}

// The icon shows only for a commented photo in an album that allows comments: the new-comments
// icon while unread, at the tile's lower right, white left out; its rectangle is kept.
TEST_F(PhotoDrawing, CommentIconNeedsACommentAndAnOpenAlbum) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    photo->m_tileX = 10;
    photo->m_tileY = 10;
    struct Case {
        bool commented;
        bool allowed;
        bool unread;
        COLORREF icon;  // white: none
    };
    const COLORREF none = RGB(255, 255, 255);
    for (const Case& c :
         {Case{false, true, false, none}, Case{true, false, true, none},
          Case{true, true, false, RGB(10, 40, 200)}, Case{true, true, true, RGB(220, 30, 20)}}) {
        allowComments(c.allowed);
        photo->setCommentInfo(nullptr);
        if (c.commented)
            comment(photo, c.unread);
        Canvas canvas(220, 180);
        photo->drawTileDefault(dcOf(canvas), 160, 7, false, kRequestVisible, 0);
        const CRect at(10 + 176 - 22, 10 + 136 - 20, 10 + 176 - 22 + 16, 10 + 136 - 20 + 14);
        if (c.icon == none) {
            EXPECT_TRUE(photo->m_commentIconRect.IsRectEmpty());
            EXPECT_EQ(photo->commentIcon(), nullptr);
        } else {
            EXPECT_EQ(photo->m_commentIconRect, at);
            EXPECT_EQ(canvas.at(at.left + 5, at.top + 5), c.icon);
            EXPECT_NE(canvas.at(at.left + 1, at.top + 1), RGB(255, 255, 255));
        }

        // The strip's tile puts the same icon at (x + 43, y + 44).
        photo->m_tileY = 100;
        Canvas strip(220, 180);
        photo->drawMiniTile(dcOf(strip), false);
        if (c.icon != none)
            EXPECT_EQ(photo->m_commentIconRect, CRect(53, 144, 69, 158));
        else
            EXPECT_TRUE(photo->m_commentIconRect.IsRectEmpty());
        photo->m_tileY = 10;
    }
}

// The strip's tile asks the image view's cache for the mini size and shows the middle of a
// landscape picture and the top third of a portrait one.
TEST_F(PhotoDrawing, MiniTileCutsItsSquareFromTheMiniSizedPicture) {
    struct Case {
        int32_t width, height;  // the photo
        int32_t miniWidth, miniHeight;
        int srcX, srcY;
    };
    for (const Case& c : {Case{4000, 3000, 70, 53, 8, 0}, Case{3000, 4000, 53, 70, 0, 5}}) {
        requests.clear();
        SpyPhoto* photo = addPhoto(c.width, c.height);
        photo->m_tileX = 20;
        photo->m_tileY = 15;
        std::unique_ptr<VlBitmap> picture =
            randomBitmap(kBitmapFormat24, c.miniWidth, c.miniHeight, 35);
        photo->answer = picture.get();
        Canvas canvas(100, 100);
        photo->drawMiniTile(dcOf(canvas), true);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cache, &VlImageViewThumbnailBitmapCache::instance());
        EXPECT_EQ(requests[0].width, c.miniWidth);
        EXPECT_EQ(requests[0].height, c.miniHeight);
        EXPECT_EQ(requests[0].kind, kRequestVisible);
        EXPECT_TRUE(showsBitmap(canvas, 25, 20, 53, 53, *picture, c.srcX, c.srcY));
        EXPECT_EQ(canvas.at(20, 15), grey(204));
    }
}

// Filled boxes ask the cache given for the mini size of the box's width; plain pictures the mini
// or the hi-res cache at the rectangle's size; both with the answer at the box's corner.
TEST_F(PhotoDrawing, PanesAskTheirCachesAtTheirSizes) {
    SpyPhoto* landscape = addPhoto(4000, 3000);
    SpyPhoto* portrait = addPhoto(3000, 4000);
    std::unique_ptr<VlBitmap> wide = randomBitmap(kBitmapFormat24, 70, 53, 36);
    std::unique_ptr<VlBitmap> tall = randomBitmap(kBitmapFormat24, 53, 70, 37);
    landscape->answer = wide.get();
    portrait->answer = tall.get();
    VlBitmapCache& given = VlHiResBitmapCache::instance();
    {
        Canvas canvas(80, 80);
        EXPECT_EQ(landscape->drawFilled(dcOf(canvas), given, 10, 12, 63, 65), 0);
        EXPECT_TRUE(showsBitmap(canvas, 10, 12, 53, 53, *wide, 8, 0));
        EXPECT_EQ(portrait->drawFilled(dcOf(canvas), given, 10, 12, 63, 65), 0);
        EXPECT_TRUE(showsBitmap(canvas, 10, 12, 53, 53, *tall, 0, 5));
        ASSERT_EQ(requests.size(), 2u);
        for (const Request& r : requests) {
            EXPECT_EQ(r.cache, &given);
            EXPECT_EQ(r.kind, kRequestVisible);
        }
        EXPECT_EQ(requests[0].width, 70);
        EXPECT_EQ(requests[1].height, 70);
    }

    for (const bool mini : {true, false}) {
        requests.clear();
        std::unique_ptr<VlBitmap> picture = randomBitmap(kBitmapFormat24, 10, 6, 38);
        landscape->answer = picture.get();
        Canvas canvas(30, 30);
        canvas.fill(RGB(1, 2, 3));
        landscape->drawBitmap(dcOf(canvas), mini, VlRect(2, 3, 11, 8));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cache,
                  mini ? &VlMiniBitmapCache::instance() : &VlHiResBitmapCache::instance());
        EXPECT_EQ(requests[0].width, 10);
        EXPECT_EQ(requests[0].height, 6);
        EXPECT_EQ(requests[0].kind, kRequestUrgent);
        EXPECT_TRUE(showsBitmap(canvas, 2, 3, 10, 6, *picture, 0, 0));
        EXPECT_EQ(canvas.at(12, 5), RGB(1, 2, 3));
    }
}

// The cache's error comes back unchanged; an answer without pixels gives no picture (1).
TEST_F(PhotoDrawing, FailedAnswersReachTheCaller) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    Canvas canvas(80, 80);
    photo->error = 4;
    EXPECT_EQ(photo->drawFilled(dcOf(canvas), VlHiResBitmapCache::instance(), 0, 0, 53, 53), 4);
    TilePicture out;
    EXPECT_EQ(photo->getHBitmap(VlHiResBitmapCache::instance(), 16, 12, &out, kRequestUrgent), 4);
    EXPECT_EQ(out.bitmap, nullptr);
    photo->error = 0;
    VlBitmap empty;
    photo->answer = &empty;
    EXPECT_EQ(photo->getHBitmap(VlHiResBitmapCache::instance(), 16, 12, &out, kRequestUrgent), 1);
    EXPECT_EQ(photo->drawFilled(dcOf(canvas), VlHiResBitmapCache::instance(), 0, 0, 53, 53), 1);
    photo->answer = nullptr;
    EXPECT_EQ(photo->getHBitmap(VlHiResBitmapCache::instance(), 16, 12, &out, kRequestUrgent), 0);
    EXPECT_TRUE(out.placeholder);
    DeleteObject(out.bitmap);
}

// The zoomed region asks the hi-res cache at the picture rectangle's size (kind 4) and resizes
// the visible half at quality 2, or 3 after a large request; the placeholder shows the loading
// picture at the picture rectangle's corner.
TEST_F(PhotoDrawing, ZoomedRegionResizesAtTheRequestsQuality) {
    SpyPhoto* photo = addPhoto(4000, 3000);
    struct Call {
        int32_t width, height, quality, sourceWidth;
    };
    std::vector<Call> calls;
    CPhoto::setRegionResizeForTesting([&](int32_t width, const VlBitmap& source, int32_t height,
                                          VlBitmap& destination, int32_t quality) {
        calls.push_back({width, height, quality, source.width()});
        destination.allocate(-1, kBitmapFormat24, width, height);
        return 0;
    });
    struct Case {
        VlRect picture, visible;
        int32_t requestWidth, requestHeight, quality;
    };
    for (const Case& c : {Case{VlRect(10, 5, 209, 104), VlRect(110, 5, 209, 104), 200, 100, 2},
                          Case{VlRect(0, 0, 999, 499), VlRect(500, 0, 999, 499), 1000, 500, 3}}) {
        requests.clear();
        calls.clear();
        std::unique_ptr<VlBitmap> half =
            randomBitmap(kBitmapFormat24, c.requestWidth / 2, c.requestHeight / 2, 39);
        photo->answer = half.get();
        Canvas canvas(1010, 510);
        EXPECT_EQ(photo->drawRegion(dcOf(canvas), 2.0, c.picture, c.visible), 0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cache, &VlHiResBitmapCache::instance());
        EXPECT_EQ(requests[0].width, c.requestWidth);
        EXPECT_EQ(requests[0].height, c.requestHeight);
        EXPECT_EQ(requests[0].kind, kRequestUrgent);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].quality, c.quality);
        EXPECT_EQ(calls[0].width, c.requestWidth / 2);
        EXPECT_EQ(calls[0].sourceWidth, c.requestWidth / 4);
    }

    // In edit mode the edit cache serves the picture.
    requests.clear();
    photo->setEditMode(true);
    {
        std::unique_ptr<VlBitmap> full = randomBitmap(kBitmapFormat24, 200, 100, 40);
        photo->answer = full.get();
        Canvas canvas(220, 110);
        EXPECT_EQ(
            photo->drawRegion(dcOf(canvas), 1.0, VlRect(10, 5, 209, 104), VlRect(10, 5, 209, 104)),
            0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cache, &VlEditBitmapCache::instance());
        EXPECT_TRUE(showsBitmap(canvas, 10, 5, 200, 100, *full, 0, 0));
    }
    photo->setEditMode(false);

    photo->answer = nullptr;
    Canvas canvas(120, 80);
    EXPECT_EQ(
        photo->drawRegion(dcOf(canvas), 2.0, VlRect(20, 10, 119, 79), VlRect(20, 10, 119, 79)), 0);
    EXPECT_TRUE(showsLoading(canvas, 20, 10));
    CPhoto::setRegionResizeForTesting(nullptr);
}

// A tile whose picture is a thumbnail cache entry: the entry's device bitmap is made on the
// first paint, counted in the cache's usage and drawn again on later paints without another
// conversion, pixel for pixel the entry's bitmap; it goes with the entry.
TEST_F(PhotoDrawing, ACachedThumbnailKeepsItsDeviceBitmap) {
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kThumbnail);
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    cache.setLimit(1 << 20);
    VlPhoto stored;
    stored.setPath(VlPath(u"/vl/5/kept"));
    stored.setSourceSize(4000, 3000);
    CPhoto photo;  // asks the real caches
    photo.setStoredPhoto(&stored);
    auto entry = std::make_unique<VlBitmapCacheEntry>();
    entry->m_bitmap = randomBitmap(kBitmapFormat24, 160, 120, 77);
    entry->m_loaded = true;
    entry->m_stamp = cache.nextStamp();
    const VlBitmap& picture = *entry->m_bitmap;
    ASSERT_TRUE(cache.insert(stored.getPath(), std::move(entry)));
    const uint32_t bitmapBytes = cache.getUsage();

    photo.m_tileX = 0;
    photo.m_tileY = 0;
    Canvas canvas(200, 160);
    const int liveBefore = gdi::CountLiveObjects().bitmaps;
    for (int paint = 0; paint < 3; ++paint) {
        canvas.fill(RGB(1, 2, 3));
        photo.drawTileDefault(dcOf(canvas), 160, 7, false, kRequestVisible, 0);
        EXPECT_TRUE(showsBitmap(canvas, 8, 8, 160, 120, picture, 0, 0)) << paint;
        EXPECT_EQ(gdi::CountLiveObjects().bitmaps, liveBefore + 1) << paint;
        EXPECT_EQ(cache.getUsage(), bitmapBytes + 160 * 120 * 4) << paint;
    }
    cache.remove(stored.getPath());
    EXPECT_EQ(cache.getUsage(), 0u);
    EXPECT_EQ(gdi::CountLiveObjects().bitmaps, liveBefore) << "deleted with its entry";
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kThumbnail);
}

}  // namespace
