// Pictures of the photo panes and the device bitmaps they are drawn from, without a model
// object: DIB sections of bitmaps, the device bitmap a cache's answer turns into (resource 409
// for the cache's placeholder), and the filled, plain and zoomed pictures. The interface photo
// (CPhoto) fetches bitmaps from its caches and hands them here.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "draw/tile_drawing.h"
#include "platform/ui/base/win_types.h"

class VlBitmap;
class VlBitmapCache;
struct VlRect;

namespace ui {
class CDC;
}

// The program's "loading" picture, shown while a cache holds only its placeholder.
inline constexpr ui::UINT kLoadingBitmapId = 409;

// The bytes in front of a bottom-up DIB section's rows for `bitmap`: the 40-byte header
// (width and height of the bitmap's rectangle, 1 plane, its bits per pixel, no compression,
// image size height x stride) and, for 8-bit grey bitmaps, a 256-entry grey colour table.
std::vector<std::uint8_t> dibSectionHeader(const VlBitmap& bitmap);

// A DIB section of the bitmap's rows, copied as they are (bottom-up). False (and `*out` null)
// when the bitmap has no pixels or the section cannot be made.
bool makeDibSection(const VlBitmap& bitmap, ui::HBITMAP* out);

// The device bitmap for a picture a cache handed out: resource 409 when it is the cache's
// placeholder, else a DIB section of it. `bitmap` is deleted unless `cacheOwnsIt`. Answers 1
// when no device bitmap came out, else 0; `*out` then belongs to the caller.
int32_t handOutDeviceBitmap(VlBitmap* bitmap, bool cacheOwnsIt, TilePicture* out);

// The device bitmap of `bitmap` when it is the bitmap of the entry the cache's last retrieve
// handed out (VlBitmapCache::lastEntry): made once, then kept with that entry and counted in
// the cache's usage, so that a picture drawn on every paint is converted once. Null when
// `bitmap` is no such entry's or no section can be made. The bitmap stays the entry's: valid
// while the entry is in the cache, and never deleted by the caller.
ui::HBITMAP keptDeviceBitmap(VlBitmapCache& cache, const VlBitmap* bitmap);

// A box (left, top)-(right, bottom) filled from the picture: the middle of a landscape picture
// across, the top third of the overhang cut from a portrait one. Answers 1 without a device
// bitmap, else 0.
int32_t drawFilled(ui::CDC* target, const TilePicture& picture, int left, int top, int right,
                   int bottom);

// The device bitmap copied to the inclusive rectangle's top-left corner at its width and height.
void drawBitmap(ui::CDC* target, ui::HBITMAP bitmap, const VlRect& rect);

// The size drawRegion's bitmap is asked for: the picture rectangle's, or the photo's full
// displayed size when the rectangle is larger on either axis.
ui::CSize regionRequestSize(const VlRect& picture, ui::CSize photoSize);

// The resize drawRegion uses (resizeBitmap's shape); a stand-in may replace it in tests.
using RegionResize = std::function<int32_t(int32_t width, const VlBitmap& source, int32_t height,
                                           VlBitmap& destination, int32_t quality)>;

// The part of a zoomed picture that is visible: `bitmap` is the cache's answer for the picture
// rectangle P (inclusive, like V); only V is drawn when it is narrower than P. With zoom > 1
// the region V covers is cut from the bitmap and resized (quality 3 after a large request,
// else 2). The placeholder is drawn as resource 409 at P. Answers 0 when something was drawn,
// else 1.
int32_t drawRegion(ui::CDC* target, double zoom, const VlRect& picture, const VlRect& visible,
                   const VlBitmap& bitmap, bool placeholder, bool largeRequest,
                   const RegionResize& resize);
int32_t drawRegion(ui::CDC* target, double zoom, const VlRect& picture, const VlRect& visible,
                   const VlBitmap& bitmap, bool placeholder, bool largeRequest);
