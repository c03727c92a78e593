/*
 * Cuts regions out of bitmaps and resamples them, choosing the resample library's entry point by
 * pixel depth. Rectangles count rows from the top of the picture while buffers start at its bottom
 * row, so a region's vertical position is converted before the library sees it. Whole-bitmap
 * resizing and both aspect-keeping scalers end up in resizeBitmapRegion. That function reports a
 * library failure through its return value but throws on a refused argument or a failed
 * allocation; the scalers turn a bad status into an exception too.
 */
#include "graphics/bitmap/vl_bitmap_resize.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "platform/imaging/ops/imaging_crop.h"
#include "resample/resample.h"

namespace {

VlLogger* s_resizeLog = VlLogManager::instance().getLogger(u"graphics.bitmap");

using CopyEntry = ResampleStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
using ResizeEntry = ResampleStatus (*)(const uint8_t*, int32_t, int32_t, int32_t, ResampleRect,
                                       uint8_t*, int32_t, int32_t, int32_t, double, double,
                                       int32_t);

// A null result marks a depth that cannot be copied, such as the 0 of a bitmap that was never
// allocated; copyBitmapRegion uses it as its format test.
CopyEntry copyEntry(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return resampleCopy1ch;
        case 24:
            return resampleCopy3ch;
        case 32:
            return resampleCopy4ch;
        default:
            return nullptr;
    }
}

ResizeEntry resizeEntry(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return resampleResize1ch;
        case 24:
            return resampleResize3ch;
        case 32:
            return resampleResize4ch;
        default:
            return nullptr;
    }
}

int32_t interpolationFor(int32_t quality, double xFactor, double yFactor) {
    // Shrinking on both axes overrides the requested quality. 1600 x 1200 to 800 x 600 has factors
    // of 0.5 and is super-sampled even for kResizeLinear; to 800 x 1200 the second factor is 1, so
    // the quality decides.
    if (xFactor < 1 && yFactor < 1) {
        return interpolationSuper;
    }
    switch (quality) {
        case kResizeLinear:
            return interpolationLinear;
        case kResizeCubic:
            return interpolationCubic;
        case kResizeSuperSample:
            return interpolationSuper;
        case kResizeLanczos:
            return interpolationLanczos;
        // A quality value that is not listed falls back to nearest instead of failing.
        default:
            return interpolationNearest;
    }
}

// A size taken from a rectangle, held where allocate refuses it when it is absurd.
int32_t sizeOf(int64_t extent) {
    // Every negative extent becomes -1, which allocate rejects, instead of wrapping in the cast to
    // a plausible positive size.
    return static_cast<int32_t>(
        std::clamp<int64_t>(extent, -1, std::numeric_limits<int32_t>::max()));
}

// Saturates instead of wrapping: the smallest int32_t minus 1 stays at the smallest int32_t and
// does not turn into a large positive edge.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The buffer row of a rectangle's bottom edge: rows run up from the picture's bottom.
int64_t bufferRowOf(const VlBitmap& source, const VlRect& rect) {
    // In a picture of 100 rows with top 0, a rectangle over rows 10 to 19 starts at buffer row 99
    // - 19 = 80 and covers 80 to 89. The subtraction is done in 64 bits because the rectangle may
    // not have been checked yet.
    return int64_t{source.bottom()} - source.top() - rect.bottom;
}

[[noreturn]] void refuse(const char16_t* operation, const std::u16string& reason) {
    VL_THROW(s_resizeLog,
             VlGraphicsException(std::u16string(operation) + u": " + reason, kGraphicsRefused));
}

[[noreturn]] void throwCouldNotScale() {
    VL_THROW(s_resizeLog, VlGraphicsException(u"Could not scale bitmap", kGraphicsRefused));
}

// A size computed in single precision, truncated toward zero; refused when it is no 32-bit size.
int32_t truncatedSize(float size) {
    // Written as a negated range so that a NaN is refused as well. The upper bound is 2^31, the
    // first float too large for the cast; an infinite size from a zero aspect ratio also stops
    // here.
    if (!(size > -2147483648.0f && size < 2147483648.0f)) {
        throwCouldNotScale();
    }
    return static_cast<int32_t>(size);
}

// Resizes into a temporary and takes its buffer only on success, so that a failure leaves the
// bitmap untouched.
void scaleInPlace(VlBitmap& bitmap, int32_t width, int32_t height) {
    // Tested here so that a negative size is reported as a scaling failure with code 4; allocate
    // would report it as a failed allocation with code 1.
    if (width < 0 || height < 0) {
        throwCouldNotScale();
    }
    VlBitmap scaled;
    if (resizeBitmap(width, bitmap, height, scaled, kResizeLinear) != resampleOk) {
        throwCouldNotScale();
    }
    // The arguments may be evaluated in any order. That is harmless because detachBits changes
    // none of the sizes, format or stride read beside it.
    bitmap.adoptBits(scaled.detachBits(), scaled.width(), scaled.height(), scaled.format(),
                     scaled.stride());
}

}  // namespace

void copyBitmapRegion(const VlRect& rect, const VlBitmap& source, VlBitmap& destination) {
    if (source.bits() == nullptr || copyEntry(source.bitsPerPixel()) == nullptr) {
        refuse(u"copyBitmapRegion", u"the source holds no pixels");
    }
    if (&source == &destination) {
        refuse(u"copyBitmapRegion", u"the destination is the source");
    }
    // Checked before allocate, so a rectangle that is refused leaves the destination as it was.
    const ImagingStatus inside = imagingCheckCrop(source.width(), source.height(),
                                                  {rect.left, rect.top, rect.right, rect.bottom});
    if (!inside.ok()) {
        refuse(u"copyBitmapRegion", osUtf8ToWide(inside.reason()));
    }
    const int32_t width = static_cast<int32_t>(rect.width());
    const int32_t height = static_cast<int32_t>(rect.height());
    // The new stride depends on the region's width alone: 5 pixels of 24 bits take 15 bytes,
    // raised to 16, however wide the source's rows are.
    destination.allocate(-1, source.format(), width, height);
    const uint8_t* first = source.bits() + bufferRowOf(source, rect) * source.stride() +
                           int64_t{source.bytesPerPixel()} * rect.left;
    // The rectangle was checked, so the copy cannot fail.
    [[maybe_unused]] const ResampleStatus status = copyEntry(source.bitsPerPixel())(
        first, source.stride(), destination.bits(), destination.stride(), width, height);
    assert(status == resampleOk);
}

// Only the size of target matters, its position is not used. Callers have to check the returned
// status: when it is not resampleOk, the destination has already been reallocated.
int32_t resizeBitmapRegion(const VlRect& target, const VlRect& sourceRect, const VlBitmap& source,
                           VlBitmap& destination, int32_t quality) {
    if (&source == &destination) {
        refuse(u"resizeBitmapRegion", u"the destination is the source");
    }
    const int32_t targetWidth = sizeOf(target.width());
    const int32_t targetHeight = sizeOf(target.height());
    const int64_t sourceWidth = sourceRect.width();
    const int64_t sourceHeight = sourceRect.height();
    // The factors come from the clamped target size, the same size that is allocated and handed to
    // the library.
    const double xFactor = static_cast<double>(targetWidth) / static_cast<double>(sourceWidth);
    const double yFactor = static_cast<double>(targetHeight) / static_cast<double>(sourceHeight);
    const int32_t interpolation = interpolationFor(quality, xFactor, yFactor);

    // Stride -1: bytes per pixel x width, computed in 64 bits and raised to a multiple of 4.
    destination.allocate(-1, source.format(), targetWidth, targetHeight);
    const ResizeEntry resize = resizeEntry(source.bitsPerPixel());
    if (resize == nullptr) {
        return resampleBadSize;  // not reached: every format that allocates has 1, 3 or 4 bytes
    }
    // The library is told the picture's real width: rows may be padded, and interpolation at
    // the right edge must not read the padding.
    const ResampleRect region{clampToInt32(sourceRect.left),
                              clampToInt32(bufferRowOf(source, sourceRect)),
                              clampToInt32(sourceWidth), clampToInt32(sourceHeight)};
    return resize(source.bits(), source.width(), source.height(), source.stride(), region,
                  destination.bits(), destination.stride(), targetWidth, targetHeight, xFactor,
                  yFactor, interpolation);
}

int32_t resizeBitmap(int32_t width, const VlBitmap& source, int32_t height, VlBitmap& destination,
                     int32_t quality) {
    // Rectangle edges are inclusive, hence the minus 1: a width of 800 becomes the columns 0 to
    // 799.
    return resizeBitmapRegion(
        VlRect(0, 0, clampToInt32(int64_t{width} - 1), clampToInt32(int64_t{height} - 1)),
        VlRect(source.left(), source.top(), source.right(), source.bottom()), source, destination,
        quality);
}

void scaleToWidth(VlBitmap& bitmap, int32_t width) {
    // aspectRatio is single precision, and so is the division: 800 / (1600 / 1200) gives 600.
    const float height = static_cast<float>(width) / bitmap.aspectRatio();
    // The fraction is dropped, not rounded: a 1000 x 333 bitmap scaled to width 100 computes 33.3
    // and gets 33 rows.
    scaleInPlace(bitmap, width, truncatedSize(height));
}

void scaleToHeight(VlBitmap& bitmap, int32_t height) {
    // Multiplies where scaleToWidth divides, since the ratio is width over height: 1600 x 1200
    // scaled to height 600 gives a width of 800.
    const float width = bitmap.aspectRatio() * static_cast<float>(height);
    scaleInPlace(bitmap, truncatedSize(width), height);
}
