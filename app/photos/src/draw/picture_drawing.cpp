/*
 * Turns in-memory bitmaps into GDI device bitmaps and copies the right part of them onto a device
 * context. The conversions all run through makeDibSection, which puts the header from
 * dibSectionHeader in front of the rows; the result goes to a caller, stays with a cache entry, or
 * lives only for one copy. The drawing functions then choose a source offset and leave the pixels
 * to copyPicture, which does not scale. Only drawRegion enlarges, and only above zoom 1. Who
 * deletes a handle differs by path, so check that first when changing one.
 */
#include "draw/picture_drawing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/object_table.h"

using namespace ui;

namespace {

constexpr std::size_t kHeaderSize = sizeof(BITMAPINFOHEADER);

// Writes the low 16 bits, low byte first, whatever the alignment of `at`; higher bits are dropped,
// which put32 relies on when it passes its whole value.
void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

// Detach takes the handle away from the local CBitmap, whose destructor would otherwise delete it.
// The caller owns the result and must delete it; null means the resource did not load.
HBITMAP loadingBitmap() {
    CBitmap bitmap;
    return loadResBitmap(kLoadingBitmapId, bitmap) ? static_cast<HBITMAP>(bitmap.Detach())
                                                   : nullptr;
}

CSize bitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (GetObject(bitmap, sizeof info, &info) == 0) {
        return CSize(0, 0);
    }
    return CSize(info.bmWidth, info.bmHeight);
}

// Draws `bitmap` as a DIB section at (x, y), width x height pixels from (srcX, srcY).
bool drawSection(CDC* target, const VlBitmap& bitmap, int x, int y, int width, int height, int srcX,
                 int srcY) {
    // The section lives for this one copy. copyPicture has deselected it again by the time it
    // returns, which DeleteObject needs in order to succeed.
    HBITMAP section = nullptr;
    if (!makeDibSection(bitmap, &section)) {
        return false;
    }
    copyPicture(target, section, x, y, width, height, srcX, srcY);
    DeleteObject(section);
    return true;
}

// A cache entry's device bitmap, deleted with the entry.
class KeptDeviceBitmap : public VlBitmapDeviceCopy {
  public:
    // Takes over the handle: the destructor deletes it, so nobody else may. Copying is ruled out
    // because two objects would delete the same handle.
    KeptDeviceBitmap(HBITMAP bitmap, int32_t bytes) : m_bitmap(bitmap), m_bytes(bytes) {}
    ~KeptDeviceBitmap() override { DeleteObject(m_bitmap); }
    KeptDeviceBitmap(const KeptDeviceBitmap&) = delete;
    KeptDeviceBitmap& operator=(const KeptDeviceBitmap&) = delete;

    int32_t byteSize() const override { return m_bytes; }
    HBITMAP bitmap() const { return m_bitmap; }

  private:
    HBITMAP m_bitmap;
    int32_t m_bytes;
};

}  // namespace

// Comparing pointers ties the answer to the cache's last entry; without it, a section could be
// stored with an entry that holds a different picture.
HBITMAP keptDeviceBitmap(VlBitmapCache& cache, const VlBitmap* bitmap) {
    VlBitmapCacheEntry* entry = cache.lastEntry();
    if (bitmap == nullptr || !cache.ownsLastBitmap() || entry == nullptr ||
        entry->m_bitmap.get() != bitmap) {
        return nullptr;
    }
    // A copy whose handle died with a reset of the drawing layer is made again.
    if (const auto* kept = dynamic_cast<const KeptDeviceBitmap*>(entry->m_deviceCopy.get());
        kept != nullptr && gdi::GetBitmapPixels(kept->bitmap()).data != nullptr) {
        return kept->bitmap();
    }
    HBITMAP made = nullptr;
    if (!makeDibSection(*bitmap, &made)) {
        return nullptr;
    }
    const gdi::BitmapPixels pixels = gdi::GetBitmapPixels(made);
    // The entry takes over `made` here, so the handle returned below is only borrowed. The size
    // counts 4 bytes a pixel: 200 x 100 pixels add 80,000 bytes.
    cache.keepDeviceCopy(
        *entry, std::make_unique<KeptDeviceBitmap>(made, pixels.width * pixels.height * 4));
    return made;
}

std::vector<std::uint8_t> dibSectionHeader(const VlBitmap& bitmap) {
    const bool grey = bitmap.format() == kBitmapFormatGrey;
    // 40 bytes, or 40 + 1024 = 1064 for grey. Starting from zeros matters: fields not written
    // below stay 0, and a colour count of 0 means the full 256 entries at 8 bits per pixel.
    std::vector<std::uint8_t> header(kHeaderSize + (grey ? 256 * 4 : 0), 0);
    std::uint8_t* h = header.data();
    put32(h, kHeaderSize);
    put32(h + 4, static_cast<std::uint32_t>(bitmap.width()));
    put32(h + 8, static_cast<std::uint32_t>(bitmap.height()));  // positive: bottom-up
    put16(h + 12, 1);
    put16(h + 14, static_cast<std::uint32_t>(bitmap.bitsPerPixel()));
    put32(h + 16, BI_RGB);
    // Multiplied in 64 bits, then narrowed to the 32-bit field, so the product itself cannot
    // overflow a signed int.
    put32(h + 20, static_cast<std::uint32_t>(std::int64_t{bitmap.height()} * bitmap.stride()));
    for (int i = 0; grey && i < 256; ++i) {
        // Entry i is blue, green, red and a reserved zero byte, all three colours being i, so a
        // pixel's value is its own grey level.
        std::uint8_t* entry = h + kHeaderSize + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
    }
    return header;
}

bool makeDibSection(const VlBitmap& bitmap, HBITMAP* out) {
    *out = nullptr;
    if (bitmap.bits() == nullptr || bitmap.width() <= 0 || bitmap.height() <= 0) {
        return false;
    }
    const std::vector<std::uint8_t> header = dibSectionHeader(bitmap);
    // A section's rows are packed to 4 bytes; a bitmap whose rows lie further apart is repacked
    // so that no row is read from the wrong place.
    const std::size_t rowBytes = std::size_t(bitmap.width()) * bitmap.bytesPerPixel();
    // Rounds up to the next multiple of 4: 5 pixels of 3 bytes give 15 bytes, hence a stride of
    // 16.
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const std::uint8_t* rows = bitmap.bits();
    std::vector<std::uint8_t> packed;
    if (stride != static_cast<std::size_t>(bitmap.stride())) {
        // Zeros fill the padding, as only `rowBytes` of each row are copied. `packed` must stay
        // alive until CreateDIBSection has read the rows.
        packed.assign(stride * bitmap.height(), 0);
        for (int y = 0; y < bitmap.height(); ++y) {
            std::memcpy(packed.data() + y * stride, rows + std::size_t(y) * bitmap.stride(),
                        rowBytes);
        }
        rows = packed.data();
    }
    *out = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(header.data()),
                            DIB_RGB_COLORS, rows);
    return *out != nullptr;
}

// The conversion comes before the delete because it reads the bitmap's rows. The placeholder is
// shared, so it is never deleted here, even when `cacheOwnsIt` is false. A failed conversion shows
// only as a null `out->bitmap`, which the return value reports.
int32_t handOutDeviceBitmap(VlBitmap* bitmap, bool cacheOwnsIt, TilePicture* out) {
    *out = TilePicture{};
    if (bitmap == VlBitmapCache::placeholder()) {
        out->bitmap = loadingBitmap();
        out->placeholder = true;
    } else if (bitmap != nullptr) {
        makeDibSection(*bitmap, &out->bitmap);
    }
    if (!cacheOwnsIt && bitmap != VlBitmapCache::placeholder()) {
        delete bitmap;
    }
    return out->bitmap == nullptr ? 1 : 0;
}

int32_t drawFilled(CDC* target, const TilePicture& picture, int left, int top, int right,
                   int bottom) {
    if (picture.bitmap == nullptr) {
        return 1;
    }
    const CSize size = bitmapSize(picture.bitmap);
    const int width = right - left;
    const int height = bottom - top;
    // Nothing is scaled; only the source corner moves. A 300 x 200 picture in a 100-wide box
    // starts at x = (300 - 100) / 2 = 100; a 200 x 300 one in a 150-high box starts at y = (300 -
    // 150) / 3 = 50. Square pictures take the portrait branch.
    const CPoint source =
        size.cy < size.cx ? CPoint((size.cx - width) / 2, 0) : CPoint(0, (size.cy - height) / 3);
    copyPicture(target, picture.bitmap, left, top, width, height, source.x, source.y);
    return 0;
}

void drawBitmap(CDC* target, HBITMAP bitmap, const VlRect& rect) {
    if (bitmap != nullptr) {
        copyPicture(target, bitmap, rect.left, rect.top, static_cast<int>(rect.width()),
                    static_cast<int>(rect.height()), 0, 0);
    }
}

CSize regionRequestSize(const VlRect& picture, CSize photoSize) {
    const int width = static_cast<int>(picture.width());
    const int height = static_cast<int>(picture.height());
    // One axis too large is enough to ask for the whole photo: a 5000 x 2000 rectangle over a 4000
    // x 3000 photo gives 4000 x 3000.
    if (width > photoSize.cx || height > photoSize.cy) {
        return photoSize;
    }
    return CSize(width, height);
}

int32_t drawRegion(CDC* target, double zoom, const VlRect& picture, const VlRect& visible,
                   const VlBitmap& bitmap, bool placeholder, bool largeRequest) {
    return drawRegion(target, zoom, picture, visible, bitmap, placeholder, largeRequest,
                      resizeBitmap);
}

int32_t drawRegion(CDC* target, double zoom, const VlRect& picture, const VlRect& visible,
                   const VlBitmap& bitmap, bool placeholder, bool largeRequest,
                   const RegionResize& resize) {
    if (placeholder) {
        HBITMAP loading = loadingBitmap();
        if (loading == nullptr) {
            return 1;
        }
        const CSize size = bitmapSize(loading);
        // Drawn in its own size at the picture's corner, neither stretched nor centred. The handle
        // is owned here, so it is deleted after the copy.
        copyPicture(target, loading, picture.left, picture.top, size.cx, size.cy, 0, 0);
        DeleteObject(loading);
        return 0;
    }
    // Only widths are compared. When just the height is cut off, the whole picture is drawn.
    const bool partial = visible.width() < picture.width();
    VlRect drawn = partial ? visible : picture;
    if (zoom <= 1) {
        // Up to zoom 1 bitmap and screen pixels match one to one, so the offset of the visible
        // part is the source offset: picture left -200 and visible left 0 give srcX 200.
        const int srcX = partial ? visible.left - picture.left : 0;
        const int srcY = partial ? visible.top - picture.top : 0;
        return drawSection(target, bitmap, drawn.left, drawn.top, static_cast<int>(drawn.width()),
                           static_cast<int>(drawn.height()), srcX, srcY)
                   ? 0
                   : 1;
    }

    // The bitmap is smaller than the picture rectangle: cut what is drawn and enlarge it.
    const VlBitmap* source = &bitmap;
    VlBitmap cut;
    try {
        if (partial) {
            // Maps the visible part back to bitmap pixels. At zoom 2, with picture left -200 and
            // visible 0 to 799, the wanted columns are 100 to 499.
            const VlRect wanted(static_cast<int32_t>((visible.left - picture.left) / zoom),
                                static_cast<int32_t>((visible.top - picture.top) / zoom),
                                static_cast<int32_t>((visible.right - picture.left) / zoom),
                                static_cast<int32_t>((visible.bottom - picture.top) / zoom));
            // Rounding or a smaller bitmap can put the wanted part beyond the edges, so it is
            // clamped to real pixels; the last valid index is width - 1 because the rectangle is
            // inclusive.
            const VlRect region(std::max(wanted.left, 0), std::max(wanted.top, 0),
                                std::min(wanted.right, bitmap.width() - 1),
                                std::min(wanted.bottom, bitmap.height() - 1));
            if (region.width() <= 0 || region.height() <= 0) {
                return 1;
            }
            // Each edge that was clamped moves the drawn edge by the same amount times zoom, which
            // keeps the scale. With a bitmap 450 wide, the right edge goes from 499 to 449 and the
            // drawn one from 799 to 699: 350 columns fill 700 pixels.
            drawn.left += static_cast<int32_t>((region.left - wanted.left) * zoom);
            drawn.top += static_cast<int32_t>((region.top - wanted.top) * zoom);
            drawn.right -= static_cast<int32_t>((wanted.right - region.right) * zoom);
            drawn.bottom -= static_cast<int32_t>((wanted.bottom - region.bottom) * zoom);
            copyBitmapRegion(region, bitmap, cut);
            source = &cut;
        }
        if (drawn.width() <= 0 || drawn.height() <= 0) {
            return 1;
        }
        VlBitmap resized;
        // The resize takes width, source, then height. Any non-zero status counts as failure, and
        // the catch below turns a graphics exception from cutting or resizing into the same
        // answer.
        const int32_t status =
            resize(static_cast<int32_t>(drawn.width()), *source,
                   static_cast<int32_t>(drawn.height()), resized, largeRequest ? 3 : 2);
        if (status != 0) {
            return 1;
        }
        return drawSection(target, resized, drawn.left, drawn.top, static_cast<int>(drawn.width()),
                           static_cast<int>(drawn.height()), 0, 0)
                   ? 0
                   : 1;
    } catch (const VlGraphicsException&) {
        return 1;
    }
}
