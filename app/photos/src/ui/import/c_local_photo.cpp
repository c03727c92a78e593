/*
 * Builds and draws the tiles of an import source and the album section that owns them. A tile is
 * filled with file details or a device bitmap, then appended to its album under the album's lock.
 * Drawing a tile marks it as drawn, which lets getSize read the file's head; the measured size and
 * the number of quarter turns then decide what is asked of a bitmap cache. The caches' pictures
 * stand as the file does, so each request swaps the sides for odd turns and handOutTurned turns
 * the result. Checking a tile reports to the import pane when one exists.
 */
#include "ui/import/c_local_photo.h"

#include <algorithm>
#include <utility>

#include "draw/picture_drawing.h"
#include "draw/tile_drawing.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "photo/exif/vl_exif_data.h"
#include "platform/c_dir_processor.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/object_table.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kBandHeight = 15;
constexpr int kBandAlpha = 125;
constexpr int kCheckSize = 13;
constexpr int kCaptionLeft = 15;
// Tiles are drawn with a visible request, as the thumbnail grid draws its tiles.
constexpr int32_t kTileKind = kRequestVisible;

// Header band colours as COLORREF values: [0] without the focus, [1] with it.
constexpr COLORREF kHeaderFill[2] = {0xD4C0AD, 0xD6A971};
constexpr COLORREF kHeaderTop[2] = {0xF0F0F0, 0xF7CC98};
constexpr COLORREF kHeaderInner[2] = {0xC3B1A0, 0xC09968};
constexpr COLORREF kHeaderBottom[2] = {0x978E84, 0xA5845C};
constexpr int kHeaderBand = 22;
constexpr int kHeaderTextLeft = 19;
constexpr int kHeaderTextTop = 5;
// Pixels kept free at the right end of the header when its text is fitted.
constexpr int kHeaderRightRoom = 96;

// Null while the main dialog does not exist; callers then measure and draw with the font already
// in the DC.
CFont* captionFont() {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    return view != nullptr ? &view->smallFont() : nullptr;
}

// Copies pixels one to one, so a picture larger than width by height is cropped, not scaled. A
// bitmap that was never loaded draws nothing.
void drawResource(CDC* dc, CBitmap& bitmap, int x, int y, int width, int height) {
    if (bitmap.m_hObject == nullptr) {
        return;
    }
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&bitmap);
    dc->BitBlt(x, y, width, height, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
}

}  // namespace

// ---- CLocalAlbum --------------------------------------------------------------------------------

CLocalAlbum::CLocalAlbum(const std::u16string& path, std::uint64_t generation)
    : CAlbum(nullptr), m_path(path), m_nGeneration(generation) {
    setName(path);
    // A source is not shared and gets no new-photo notices: neither header button shows.
    setBadgeHidden(true);
    m_notifyHidden = true;
}

// The album owns its photos: they are deleted with it, so no tile pointer may be used afterwards.
CLocalAlbum::~CLocalAlbum() {
    DeletePhotos();
}

void CLocalAlbum::Lock() {
    m_photoLock.wait();
    m_photoLock.increment();
}

void CLocalAlbum::Unlock() {
    m_photoLock.decrement();
}

// Empties the list under the lock but deletes outside it, so the lock is held briefly and no
// photo's destructor runs while it is held. Whoever takes the lock afterwards finds an empty list,
// not dangling pointers.
void CLocalAlbum::DeletePhotos() {
    Lock();
    std::vector<CPhoto*> photos = m_photos;
    m_photos.clear();
    Unlock();
    for (CPhoto* photo : photos) {
        delete photo;
    }
}

// Takes the lock itself. The album owns the photo from here on and frees it with delete, so it
// must have been made with new.
void CLocalAlbum::AppendLocked(CPhoto* photo) {
    Lock();
    m_photos.push_back(photo);
    photo->setAlbum(this);
    Unlock();
}

// Drops characters from the end until the rest is narrower than maxWidth, measured in the font now
// selected in the DC. The dots are added after measuring, so the result can pass maxWidth by their
// width. With a maxWidth of 0 or less only the dots are left.
std::u16string CLocalAlbum::FitHeaderText(CDC* dc, const std::u16string& text, int maxWidth) {
    if (dc->GetTextExtent(text).cx < maxWidth) {
        return text;
    }
    std::u16string cut = text;
    while (!cut.empty() && dc->GetTextExtent(cut).cx >= maxWidth) {
        cut.pop_back();
    }
    return cut + u"...";
}

// The band spans the clip box rather than a width of the album's own, and the text limit is taken
// from the clip's right edge too.
void CLocalAlbum::drawHeader(CDC* dc, int yOffset, bool, bool focused) {
    CRect clip;
    dc->GetClipBox(&clip);
    const int top = m_y + yOffset;
    const int f = focused ? 1 : 0;
    dc->FillSolidRect(clip.left, top, clip.Width(), kHeaderBand, kHeaderFill[f]);
    // Each line's pen is selected out again before it goes out of scope, since GDI cannot delete a
    // pen that is still selected.
    auto line = [&](int y, COLORREF colour) {
        CPen pen(PS_SOLID, 1, colour);
        CPen* old = dc->SelectObject(&pen);
        dc->MoveTo(clip.left, y);
        dc->LineTo(clip.right, y);
        dc->SelectObject(old);
    };
    // With top at 100 the 22-pixel band covers rows 100 to 121: the light line is on 100, the two
    // lower ones on 120 and 121.
    line(top, kHeaderTop[f]);
    line(top + kHeaderBand - 2, kHeaderInner[f]);
    line(top + kHeaderBand - 1, kHeaderBottom[f]);

    CVelmorantDlg* view = CVelmorantDlg::instance();
    // The bold font goes in before FitHeaderText, which must measure with the font the text is
    // drawn in.
    CFont* old = view != nullptr ? dc->SelectObject(&view->boldFont()) : nullptr;
    const std::u16string text = FitHeaderText(dc, GetPathText(), clip.right - kHeaderRightRoom);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(kWhite);
    CRect rect(kHeaderTextLeft, top + kHeaderTextTop, clip.right, top + kHeaderBand);
    dc->DrawText(text, &rect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    if (old != nullptr) {
        dc->SelectObject(old);
    }
}

// ---- CLocalPhoto --------------------------------------------------------------------------------

CLocalPhoto::CLocalPhoto(bool folder)
    : m_nTilePicture(folder ? kFolderPicture : kFilePicture),
      m_bFolder(folder),
      m_pTotals(std::make_shared<Totals>()) {}

// The checked mark is copied straight into the field, not through SetChecked, so making a copy
// sends the pane no notice.
CLocalPhoto::CLocalPhoto(const CLocalPhoto& other)
    : CPhoto(other),
      m_nTilePicture(other.m_nTilePicture),
      m_strPath(other.m_strPath),
      m_nWidth(other.m_nWidth),
      m_nHeight(other.m_nHeight),
      m_strFolderPath(other.m_strFolderPath),
      m_strName(other.m_strName),
      m_nFileSize(other.m_nFileSize),
      m_lastWrite(other.m_lastWrite),
      m_nState(other.m_nState),
      m_bFolder(other.m_bFolder),
      m_bOverlay(other.m_bOverlay),
      m_nSourceKind(other.m_nSourceKind),
      m_nRotation(other.m_nRotation),
      m_bDrawnOnce(other.m_bDrawnOnce),
      // A copy keeps totals of its own: the pane's scan writes to the copy, not the tile.
      m_pTotals(std::make_shared<Totals>()),
      m_bChecked(other.m_bChecked) {
    // The pixels are copied too, so tile and copy each own a bitmap and either may be deleted
    // first.
    if (other.m_pBitmap != nullptr) {
        m_pBitmap = std::make_unique<VlBitmap>();
        other.m_pBitmap->copyTo(*m_pBitmap);
    }
}

CLocalPhoto::~CLocalPhoto() = default;

// Changes the selection alone: the check mark stays as it is and the pane is not told.
void CLocalPhoto::SetSelected(bool selected) {
    setSelected(selected);
    m_nState = selected ? kStateSelected : 0;
}

// The selection is brought into line before the early return, so a repeated call still resets it,
// while the pane hears of real changes only. Unchecking clears the state; checking leaves it as it
// was.
void CLocalPhoto::SetChecked(bool checked) {
    setSelected(checked);
    if (!checked) {
        m_nState = 0;
    }
    if (checked == m_bChecked) {
        return;
    }
    // Stored before the pane is called, so the pane sees the new state when it looks at the tile.
    m_bChecked = checked;
    if (CImportPropertiesView* pane = CImportPropertiesView::instance()) {
        pane->OnTileCheckChanged(this);
    }
}

// The folder is the text before the last slash: "/a/b/c.jpg" gives "/a/b", and a path without a
// slash gives an empty folder. A maxWidth of 0 or less leaves the caption alone. m_strPath is not
// set here.
void CLocalPhoto::SetFileInfo(const VlFindData& entry, const VlPath& path, int maxWidth) {
    m_strName = entry.name;
    const std::u16string& full = path.getText();
    const std::size_t slash = full.rfind(u'/');
    m_strFolderPath = slash == std::u16string::npos ? std::u16string() : full.substr(0, slash);
    m_nFileSize = entry.size;
    m_lastWrite = entry.modified;
    if (maxWidth > 0) {
        FitCaption(maxWidth);
    }
}

// Measures in a memory DC with the same font DrawTile writes the caption in, so no window is
// needed. The old font goes back before the DC is destroyed.
void CLocalPhoto::FitCaption(int maxWidth) {
    CFont* font = captionFont();
    CDC screen;
    screen.CreateCompatibleDC(nullptr);
    CFont* old = font != nullptr ? screen.SelectObject(font) : nullptr;
    setCaption(ShortenCaption(m_strName, maxWidth, [&screen](const std::u16string& text) {
        return static_cast<int>(screen.GetTextExtent(text).cx);
    }));
    if (old != nullptr) {
        screen.SelectObject(old);
    }
}

// Takes over the bitmap. The source kind set here makes the size and drawing methods use it
// instead of asking a cache for a file.
void CLocalPhoto::SetDeviceBitmap(std::unique_ptr<VlBitmap> bitmap) {
    m_pBitmap = std::move(bitmap);
    m_nTilePicture = kDevicePicture;
    m_nSourceKind = local_source::kDevice;
}

// Const, yet it stores the measured size and may add to the rotation. The cases run from cheap to
// costly: a stored size, a folder's fixed size, a device bitmap, and last a read of the file.
void CLocalPhoto::getSize(int32_t& width, int32_t& height) const {
    if (m_nWidth > 0 && m_nHeight > 0) {
        width = m_nWidth;
        height = m_nHeight;
        return;
    }
    if (m_nTilePicture == kFolderPicture) {
        m_nWidth = kPlaceholderWidth;
        m_nHeight = kPlaceholderHeight;
    } else if (m_nSourceKind == local_source::kDevice && m_pBitmap != nullptr) {
        // A device picture's size is its bitmap's, not cached: the bitmap may still change.
        width = m_pBitmap->width();
        height = m_pBitmap->height();
        return;
    } else if (!m_bDrawnOnce || m_strPath.empty()) {
        // Not stored, so a later call can still measure the file once the tile has been drawn.
        // Tiles never drawn thus cost no file access.
        width = kPlaceholderWidth;
        height = kPlaceholderHeight;
        return;
    } else {
        // The picture's own size from its file's head; a file that cannot be read keeps the
        // placeholder's.
        const std::unique_ptr<VlImage> info = readImageInfo(VlDataLocator(u"file", m_strPath));
        // The rectangle's right and bottom are inclusive, hence the 1: 0 to 3999 is 4000 pixels
        // wide.
        const int w = info != nullptr ? info->m_rect.right - info->m_rect.left + 1 : 0;
        const int h = info != nullptr ? info->m_rect.bottom - info->m_rect.top + 1 : 0;
        if (w > 0 && h > 0) {
            // Upright as the imported photo will stand: the orientation's turns come before any
            // the person adds (the size is measured once).
            if (info->m_exif != nullptr) {
                m_nRotation =
                    (m_nRotation + quarterTurnsOfOrientation(info->m_exif->values().m_orient)) % 4;
            }
            // The stored size is the turned one: a 4000 by 3000 file with one quarter turn is kept
            // as 3000 by 4000.
            m_nWidth = m_nRotation % 2 == 1 ? h : w;
            m_nHeight = m_nRotation % 2 == 1 ? w : h;
        } else {
            // Stored like a real size, so an unreadable file is not opened again at each call.
            m_nWidth = kPlaceholderWidth;
            m_nHeight = kPlaceholderHeight;
        }
    }
    width = m_nWidth;
    height = m_nHeight;
}

void CLocalPhoto::Rotate(int quarterTurns) {
    // Keeps the count in 0 to 3 for left turns as well: from 0, a turn of -1 gives (-1 + 4) % 4 =
    // 3.
    m_nRotation = ((m_nRotation + quarterTurns) % 4 + 4) % 4;
    if (quarterTurns % 2 != 0) {
        // Keeps a stored size in step with the turn. If nothing is measured yet this swaps two
        // zeros, and getSize takes the rotation in later.
        std::swap(m_nWidth, m_nHeight);
    }
}

void CLocalPhoto::requestBitmap(VlBitmapCache& cache, int size) {
    // Folders and device pictures have no file for the cache to read.
    if (m_strPath.empty() || m_bFolder || m_nSourceKind == local_source::kDevice) {
        return;
    }
    int32_t w = 0;
    int32_t h = 0;
    getThumbnailSize(size, w, h);
    VlImageRegion region;
    // The region is given as the file stands: a tile shown 120 by 160 after one turn asks for 160
    // by 120.
    region.width = m_nRotation % 2 == 1 ? h : w;
    region.height = m_nRotation % 2 == 1 ? w : h;
    cache.request(std::make_unique<VlBitmapRequest>(VlPath(m_strPath), nullptr, false, false, true,
                                                    region, kRequestBackground, nullptr));
}

// Fills a square of side edge from a resource picture, the device bitmap or the cache's picture of
// the file. When the picture cannot be had, nothing is drawn.
void CLocalPhoto::DrawSmallThumbnail(CDC* dc, int x, int y, int edge) {
    if (m_bFolder || m_nTilePicture > 0) {
        CBitmap picture;
        if (picture.LoadBitmap(static_cast<UINT>(m_nTilePicture))) {
            CDC memory;
            memory.CreateCompatibleDC(dc);
            CBitmap* old = memory.SelectObject(&picture);
            BITMAP info{};
            picture.GetBitmap(&info);
            dc->StretchBlt(x, y, edge, edge, &memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            memory.SelectObject(old);
        }
        return;
    }
    TilePicture picture;
    if (m_nSourceKind == local_source::kDevice && m_pBitmap != nullptr) {
        const CSize cover = CoverSize(m_pBitmap->width(), m_pBitmap->height(), edge);
        VlBitmap resized;
        if (resizeBitmap(cover.cx, *m_pBitmap, cover.cy, resized, 2) != 0 ||
            !makeDibSection(resized, &picture.bitmap)) {
            return;
        }
    } else if (!m_strPath.empty()) {
        // Measured now if the tile never was (checked by Select All while out of sight): the
        // measure takes in the file's orientation, which the cache's picture does not.
        m_bDrawnOnce = true;
        // getSize may add the file's orientation to m_nRotation, so it must run before the region
        // below is worked out from that rotation.
        int32_t width = 0;
        int32_t height = 0;
        getSize(width, height);
        // The cache's picture stands as the file does; it is turned upright once handed out.
        const CSize cover = CoverSize(width, height, edge);
        VlBitmapCache& cache = VlImageViewThumbnailBitmapCache::instance();
        VlImageRegion region;
        region.width = m_nRotation % 2 == 1 ? cover.cy : cover.cx;
        region.height = m_nRotation % 2 == 1 ? cover.cx : cover.cy;
        auto request = std::make_unique<VlBitmapRequest>(
            VlPath(m_strPath), nullptr, false, false, true, region, kTileKind, getBitmapCallback());
        VlBitmap* bitmap = nullptr;
        if (cache.retrieve(std::move(request), &bitmap, nullptr) != 0 || bitmap == nullptr) {
            return;
        }
        // The answer concerns the latest retrieve, so it is read before the cache is used again.
        const bool cacheOwnsIt = cache.ownsLastBitmap();
        // The placeholder is handed out as it is; turning applies to real pictures only.
        const int32_t made = bitmap == VlBitmapCache::placeholder()
                                 ? handOutDeviceBitmap(bitmap, cacheOwnsIt, &picture)
                                 : handOutTurned(bitmap, cacheOwnsIt, &picture);
        if (made != 0) {
            return;
        }
    } else {
        return;
    }
    ::drawFilled(dc, picture, x, y, x + edge, y + edge);
    // A bitmap made for this call is deleted here; the placeholder's is shared and must stay.
    if (picture.bitmap != nullptr && !picture.placeholder) {
        DeleteObject(picture.bitmap);
    }
}

// The smallest size with the picture's proportions that covers the square: the shorter side
// becomes edge, the longer is rounded to nearest. 4000 by 3000 at edge 50 gives (4000 * 50 + 1500)
// / 3000 = 67, so 67 by 50. Sides of 0 or less give the plain square.
CSize CLocalPhoto::CoverSize(int width, int height, int edge) {
    if (width <= 0 || height <= 0 || edge <= 0) {
        return CSize(edge, edge);
    }
    // In 64 bits: a picture's sides times the edge may pass 2^31.
    const auto scaled = [edge](int side, int shorter) {
        const int64_t longer = (static_cast<int64_t>(side) * edge + shorter / 2) / shorter;
        // Limits very long pictures to 64 times the edge: 10000 by 10 at edge 50 would need 50000
        // pixels and gets 3200.
        return static_cast<int>(std::clamp<int64_t>(longer, edge, int64_t{edge} * 64));
    };
    if (width <= height) {
        return CSize(edge, scaled(height, width));
    }
    return CSize(scaled(width, height), edge);
}

// Width and height are those of the upright tile. On 0 with fromResource false the caller must
// delete out->bitmap; with fromResource true there is nothing to delete and the caller draws a
// resource picture, whatever the return value.
int CLocalPhoto::GetTileHBitmap(int width, int height, TilePicture* out, bool* fromResource) {
    *out = TilePicture{};
    *fromResource = false;
    if (m_nSourceKind == local_source::kDevice && m_pBitmap != nullptr) {
        VlBitmap resized;
        if (resizeBitmap(width, *m_pBitmap, height, resized, 2) != 0) {
            return 1;
        }
        return makeDibSection(resized, &out->bitmap) ? 0 : 1;
    }
    if (!m_bFolder && !m_strPath.empty()) {
        VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
        VlImageRegion region;
        region.width = m_nRotation % 2 == 1 ? height : width;
        region.height = m_nRotation % 2 == 1 ? width : height;
        auto request = std::make_unique<VlBitmapRequest>(
            VlPath(m_strPath), nullptr, false, false, true, region, kTileKind, getBitmapCallback());
        VlBitmap* bitmap = nullptr;
        const int32_t error = cache.retrieve(std::move(request), &bitmap, nullptr);
        // True when the bitmap is the caller's to free, the reverse of what the cache reports.
        const bool owned = !cache.ownsLastBitmap();
        if (error != 0 || bitmap == nullptr) {
            if (bitmap != nullptr && owned && bitmap != VlBitmapCache::placeholder()) {
                delete bitmap;
            }
            return error != 0 ? error : 1;
        }
        if (bitmap == VlBitmapCache::placeholder()) {
            out->placeholder = true;
            *fromResource = true;
            // Counts as success: the picture is still loading and DrawTile shows the loading
            // picture meanwhile.
            return 0;
        }
        return handOutTurned(bitmap, !owned, out);
    }
    *fromResource = true;
    // Folders and tiles without a path end here. The value is not 0, but DrawTile goes by
    // fromResource and still draws.
    return 4;
}

// Unturned pictures pass straight on together with their ownership flag. Otherwise a turned copy
// is made and the source freed if the cache does not keep it.
int CLocalPhoto::handOutTurned(VlBitmap* bitmap, bool cacheOwnsIt, TilePicture* out) const {
    if (m_nRotation == 0) {
        return handOutDeviceBitmap(bitmap, cacheOwnsIt, out);
    }
    VlBitmap turned;
    // The turn argument starts at 0 for one quarter turn, so rotations 1 to 3 become 0 to 2.
    rotateWithPictools(*bitmap, turned, m_nRotation - 1);
    if (!cacheOwnsIt) {
        delete bitmap;
    }
    *out = TilePicture{};
    return makeDibSection(turned, &out->bitmap) ? 0 : 1;
}

bool CLocalPhoto::DrawTile(CDC* dc, int size, int margin, bool focused, int yOffset,
                           const LocalTilePictures& pictures) {
    const bool first = !m_bDrawnOnce;
    // Set before the thumbnail size is asked for, because getSize reads the file's head only for
    // tiles marked as drawn.
    m_bDrawnOnce = true;
    const bool checkedLook = IsSelected() || m_bChecked;

    ThumbnailTile tile;
    getThumbnailSize(size, tile.thumb.cx, tile.thumb.cy);
    tile.size = size;
    tile.margin = margin;
    tile.x = m_tileX;
    tile.y = m_tileY + yOffset;
    // A checked tile wears the selection frame of the photo tiles.
    tile.selected = checkedLook;
    tile.focused = focused;

    TilePicture picture;
    bool fromResource = false;
    bool ownsPicture = false;
    if (tile.thumb.cx > 0 && tile.thumb.cy > 0) {
        const int error = GetTileHBitmap(tile.thumb.cx, tile.thumb.cy, &picture, &fromResource);
        // Only a bitmap made for this call may be deleted below, not a resource or a failed one.
        ownsPicture = error == 0 && !fromResource && picture.bitmap != nullptr;
    }
    ::FitThumbnail(dc, tile, fromResource ? TilePicture{} : picture, nullptr);
    const int left = tile.x + margin + 1;
    const int top = tile.y + margin + 1;
    if (fromResource) {
        // Folders and pictures still loading show their resource picture, at most the
        // thumbnail's size.
        CBitmap& bitmap = m_bFolder ? *pictures.folder : *pictures.loading;
        drawResource(dc, bitmap, left, top, tile.thumb.cx, tile.thumb.cy);
    }
    // Deleted only now, after FitThumbnail has drawn it.
    if (ownsPicture) {
        DeleteObject(picture.bitmap);
    }

    // The band goes down first, then the check box and caption on top of it. With bottom at 111
    // the band covers rows 96 to 110 and the 13-pixel box rows 98 to 110.
    if (m_bOverlay) {
        const int bottom = top + tile.thumb.cy;
        CPhotosView::FillRectTranslucent(
            CRect(tile.x + 1, bottom - kBandHeight, tile.x + 1 + tile.thumb.cx, bottom), dc, kBlack,
            kBandAlpha);
        CBitmap& check = checkedLook ? *pictures.checked : *pictures.unchecked;
        drawResource(dc, check, tile.x + 2, bottom - kCheckSize, kCheckSize, kCheckSize);
        CFont* font = captionFont();
        CFont* old = font != nullptr ? dc->SelectObject(font) : nullptr;
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(kWhite);
        CRect caption(tile.x + kCaptionLeft, bottom - 14, left + tile.thumb.cx, bottom);
        dc->DrawText(getCaption(), &caption, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (old != nullptr) {
            dc->SelectObject(old);
        }
    }
    // True on the tile's first drawing only, when its size may have changed from the placeholder's
    // to the file's own.
    return first;
}
