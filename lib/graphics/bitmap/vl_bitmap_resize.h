// Copies and resizes of bitmaps, done by the resampling library (vl_resample).
//
// Bitmaps of 8, 24 and 32 bits per pixel are handled as 1, 3 and 4 channels. Rectangles count
// rows from the top of the picture; the buffer's row 0 is the picture's bottom row, so a
// rectangle touching the top is read from the last buffer rows. The library is reached only
// through its dispatching entries (resampleCopy*ch, resampleResize*ch), which run at the level
// resampleInit() chose, the generic one until then. A destination is never one of the sources.
// Throws are logged on "graphics.bitmap".
#pragma once

#include <cstdint>

#include "graphics/bitmap/vl_rect.h"

class VlBitmap;

// Quality codes of a resize. Any other value, 1 and 0 included, means nearest neighbour.
enum VlResizeQuality : int32_t {
    kResizeNearest = 1,
    kResizeLinear = 2,
    kResizeCubic = 3,
    kResizeSuperSample = 4,
    kResizeLanczos = 5,
};

// Allocates `destination` for the rectangle's pixels (stride raised to a multiple of 4, the
// source's format) and copies them. A rectangle that is empty or not wholly inside the source,
// or a source without pixels, throws VlGraphicsException code 4 ("copyBitmapRegion: " and the
// reason) before anything is read or allocated; allocation failures throw code 1.
void copyBitmapRegion(const VlRect& rect, const VlBitmap& source, VlBitmap& destination);

// Allocates `destination` with the target rectangle's width and height and the source's format
// and scales the source rectangle into it. Shrinking in both directions averages areas
// (interpolation 8) whatever the quality; otherwise the quality picks the interpolation.
// Returns the library's status (0 success; negative errors and positive warnings leave the
// destination's pixels unwritten). Allocation failures throw code 1 before the library is
// called.
int32_t resizeBitmapRegion(const VlRect& target, const VlRect& sourceRect, const VlBitmap& source,
                           VlBitmap& destination, int32_t quality);

// resizeBitmapRegion of the whole source to width x height.
int32_t resizeBitmap(int32_t width, const VlBitmap& source, int32_t height, VlBitmap& destination,
                     int32_t quality);

// Replace the bitmap by a copy resized with quality 2: `width` wide and trunc(width / aspect
// ratio) high, or trunc(aspect ratio x height) wide and `height` high, computed in single
// precision. Any failure (a size the library refuses, a non-zero status, an allocation failure)
// leaves the bitmap as it was; a refused scaling throws code 4 "Could not scale bitmap".
void scaleToWidth(VlBitmap& bitmap, int32_t width);
void scaleToHeight(VlBitmap& bitmap, int32_t height);
