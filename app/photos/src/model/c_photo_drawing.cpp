// The interface photo's drawing: its large and mini tiles, the panes' pictures and its comment
// icon, drawn with the tile and picture primitives from what the photo knows (its sizes, its
// bitmaps from the caches, whether it is cut, selected or commented).
#include <utility>

#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/object_table.h"
#include "ports/main_view_sink.h"

using namespace ui;

namespace {

// The global preference that shows comment icons on tiles.
constexpr int kPrefShowCommentIcons = 8;
// A request larger than this on either side is a large one; it is resized at the higher quality.
constexpr int32_t kSmallRequestSide = 400;
// The strip's tiles hold a square picture of this side.
constexpr int32_t kMiniPicture = 53;

RegionResize& regionResize() {
    static RegionResize s_resize;
    return s_resize;
}

CAlbumSet* albumSetOf(const CPhoto& photo) {
    CAlbum* album = photo.getAlbum();
    return album != nullptr ? dynamic_cast<CAlbumSet*>(album->getAlbumSet()) : nullptr;
}

// Cut to the clipboard and not yet pasted.
bool isCut(const CPhoto& photo) {
    const CAlbumSet* set = albumSetOf(photo);
    return set != nullptr && set->isCutPhoto(photo.getAlbum(), &photo);
}

// Without the user's preference record yet, the record's default holds: icons shown.
bool commentIconsOn() {
    DsCache* mirror = DsCache::instance();
    VlPhotosDesktopGlobalPreferences* prefs =
        mirror != nullptr ? mirror->globalPreferences() : nullptr;
    return prefs == nullptr || prefs->getPref(kPrefShowCommentIcons);
}

// Deletes the device bitmap a picture holds when it goes out of scope, unless a cache entry
// keeps it.
class HeldPicture {
  public:
    HeldPicture() = default;
    ~HeldPicture() {
        if (m_picture.bitmap != nullptr && !m_picture.kept) {
            DeleteObject(m_picture.bitmap);
        }
    }
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;

    TilePicture* out() { return &m_picture; }
    const TilePicture& get() const { return m_picture; }

  private:
    TilePicture m_picture;
};

// Deletes a bitmap the cache handed over (a rendering it does not keep).
class HandedBitmap {
  public:
    explicit HandedBitmap(VlBitmapCache& cache) : m_cache(cache) {}
    ~HandedBitmap() {
        if (m_bitmap != nullptr && !m_cache.ownsLastBitmap() &&
            m_bitmap != VlBitmapCache::placeholder()) {
            delete m_bitmap;
        }
    }
    HandedBitmap(const HandedBitmap&) = delete;
    HandedBitmap& operator=(const HandedBitmap&) = delete;

    VlBitmap** out() { return &m_bitmap; }
    VlBitmap* get() const { return m_bitmap; }

  private:
    VlBitmapCache& m_cache;
    VlBitmap* m_bitmap = nullptr;
};

}  // namespace

int32_t CPhoto::getHBitmap(VlBitmapCache& cache, int32_t width, int32_t height, TilePicture* out,
                           int32_t kind) {
    *out = TilePicture{};
    VlBitmap* bitmap = nullptr;
    const int32_t error = getBitmap(cache, &bitmap, width, height, kind);
    if (error != 0) {
        // A rendering handed over before the failure is still ours to delete.
        if (bitmap != nullptr && !cache.ownsLastBitmap() && bitmap != VlBitmapCache::placeholder())
            delete bitmap;
        return error;
    }
    if (HBITMAP kept = keptDeviceBitmap(cache, bitmap)) {
        out->bitmap = kept;
        out->kept = true;
        return 0;
    }
    return handOutDeviceBitmap(bitmap, cache.ownsLastBitmap(), out);
}

// ---- Large tiles --------------------------------------------------------------------------------

void CPhoto::drawTile(CDC* dc, VlBitmapCache* cache, int size, int margin, bool focused,
                      int32_t kind, int yOffset) {
    VlBitmapCache& source = cache != nullptr ? *cache : VlThumbnailBitmapCache::instance();
    FitThumbnail(dc, source, size, margin, m_tileX, m_tileY + yOffset, isSelected(), focused, kind,
                 isCut(*this) ? kCutTileAlpha : 0, false);
}

void CPhoto::drawTileDefault(CDC* dc, int size, int margin, bool focused, int32_t kind,
                             int yOffset) {
    drawTile(dc, nullptr, size, margin, focused, kind, yOffset);
}

void CPhoto::FitThumbnail(CDC* dc, VlBitmapCache& cache, int size, int margin, int x, int y,
                          bool selected, bool focused, int32_t kind, int alpha, bool bands) {
    ThumbnailTile tile;
    getThumbnailSize(size, tile.thumb.cx, tile.thumb.cy);
    tile.size = size;
    tile.margin = margin;
    tile.x = x;
    tile.y = y;
    tile.selected = selected;
    tile.focused = focused;
    tile.alpha = alpha;
    tile.bands = bands;
    HeldPicture picture;
    // A photo without a size has no picture to ask for.
    if (tile.thumb.cx > 0 && tile.thumb.cy > 0)
        getHBitmap(cache, tile.thumb.cx, tile.thumb.cy, picture.out(), kind);
    m_commentIconRect = ::FitThumbnail(dc, tile, picture.get(), commentIcon());
}

// ---- The strip's mini tiles ---------------------------------------------------------------------

void CPhoto::drawMiniTile(CDC* target, bool highlight) {
    MiniTile tile;
    getMiniSize(kMiniPicture, tile.mini.cx, tile.mini.cy);
    tile.x = m_tileX;
    tile.y = m_tileY;
    tile.selected = isSelected();
    tile.highlight = highlight;
    tile.cut = isCut(*this);
    HeldPicture picture;
    if (tile.mini.cx > 0 && tile.mini.cy > 0)
        getHBitmap(VlImageViewThumbnailBitmapCache::instance(), tile.mini.cx, tile.mini.cy,
                   picture.out(), kRequestVisible);
    m_commentIconRect = ::drawMiniTile(target, tile, picture.get(), commentIcon());
}

// ---- The panes' pictures ------------------------------------------------------------------------

int32_t CPhoto::drawFilled(CDC* target, VlBitmapCache& cache, int left, int top, int right,
                           int bottom) {
    int32_t width = 0;
    int32_t height = 0;
    getMiniSize(right - left, width, height);
    if (width <= 0 || height <= 0)
        return 1;
    HeldPicture picture;
    const int32_t status = getHBitmap(cache, width, height, picture.out(), kRequestVisible);
    if (status != 0)
        return status;
    return ::drawFilled(target, picture.get(), left, top, right, bottom);
}

void CPhoto::drawBitmap(CDC* target, bool fromMiniCache, const VlRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    VlBitmapCache& cache =
        fromMiniCache ? VlMiniBitmapCache::instance() : VlHiResBitmapCache::instance();
    HeldPicture picture;
    getHBitmap(cache, static_cast<int32_t>(rect.width()), static_cast<int32_t>(rect.height()),
               picture.out(), kRequestUrgent);
    ::drawBitmap(target, picture.get().bitmap, rect);
}

int32_t CPhoto::drawRegion(CDC* target, double zoom, const VlRect& picture, const VlRect& visible) {
    VlBitmapCache& cache =
        isEditMode() ? VlEditBitmapCache::instance() : VlHiResBitmapCache::instance();
    CSize photoSize;
    getSize(photoSize.cx, photoSize.cy);
    const CSize wanted = regionRequestSize(picture, photoSize);
    if (wanted.cx <= 0 || wanted.cy <= 0)
        return 1;
    HandedBitmap bitmap(cache);
    const int32_t error = getBitmap(cache, bitmap.out(), wanted.cx, wanted.cy, kRequestUrgent);
    if (error != 0)
        return error;
    if (bitmap.get() == nullptr)
        return 1;
    const bool placeholder = bitmap.get() == VlBitmapCache::placeholder();
    const bool large = wanted.cx > kSmallRequestSide || wanted.cy > kSmallRequestSide;
    const RegionResize& resize = regionResize();
    if (resize)
        return ::drawRegion(target, zoom, picture, visible, *bitmap.get(), placeholder, large,
                            resize);
    return ::drawRegion(target, zoom, picture, visible, *bitmap.get(), placeholder, large);
}

void CPhoto::setRegionResizeForTesting(RegionResize resize) {
    regionResize() = std::move(resize);
}

// ---- Comment icon -------------------------------------------------------------------------------

CBitmap* CPhoto::commentIcon() const {
    CCommentInfo* info = getCommentInfo();
    CAlbum* album = getAlbum();
    if (info == nullptr || info->getComments().empty() || album == nullptr ||
        album->getStoredAlbum() == nullptr || !album->commentsAllowed() || !commentIconsOn())
        return nullptr;
    CAlbumSet* set = albumSetOf(*this);
    if (set == nullptr)
        return nullptr;
    const MainViewSink::CommentBitmaps icons = set->mainView().commentBitmaps();
    return info->isUnread() ? icons.newComments : icons.comments;
}

void CPhoto::drawCommentIcon(CDC* target, int x, int y) {
    m_commentIconRect = ::drawCommentIcon(target, x, y, commentIcon());
}
