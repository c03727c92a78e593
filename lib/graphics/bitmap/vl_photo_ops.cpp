/*
 * Runs photo corrections by handing views of caller-owned bitmaps to the imaging library and
 * turning its refusals into exceptions. The tonal and colour operations share one path: the source
 * is checked, the destination is allocated in the source's shape, and a lambda fills it. Crop,
 * quarter turns and grey allocate for themselves, because their output can differ in size or
 * format. Straightening chains a turn, a crop and an optional resize through temporary bitmaps.
 * Source and destination must be distinct objects, which is checked before the destination is
 * touched.
 */
#include "graphics/bitmap/vl_photo_ops.h"

#include <algorithm>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_filters.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "platform/imaging/ops/imaging_brightness.h"
#include "platform/imaging/ops/imaging_colour.h"
#include "platform/imaging/ops/imaging_crop.h"
#include "platform/imaging/ops/imaging_grey.h"
#include "platform/imaging/ops/imaging_levels.h"
#include "platform/imaging/ops/imaging_lightness.h"
#include "platform/imaging/ops/imaging_red_eye.h"
#include "platform/imaging/ops/imaging_straighten.h"
#include "platform/imaging/ops/imaging_turn.h"

namespace {

VlLogger* s_photoOpsLog = VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools");

// A view borrows the pixel pointer and shape as they are at the call, so take a new one after
// allocate() or detachBits(). A const bitmap selects this read-only form.
ImagingConstView viewOf(const VlBitmap& bitmap) {
    return {bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.stride(),
            bitmap.bytesPerPixel()};
}

ImagingView viewOf(VlBitmap& bitmap) {
    return {bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.stride(),
            bitmap.bytesPerPixel()};
}

// Joins operation and reason, as in "autoColorLightness: mode 7 is neither 2 nor 3", and throws
// with code 4. It does not touch the destination; a caller that must drop its buffer does so
// first.
[[noreturn]] void refuse(const char16_t* operation, const std::string& reason) {
    VL_THROW(s_photoOpsLog,
             VlGraphicsException(std::u16string(operation) + u": " + osUtf8ToWide(reason),
                                 kGraphicsRefused));
}

// A refused request: the destination loses its buffer and the reason becomes the message.
void check(const ImagingStatus& status, const char16_t* operation, VlBitmap& destination) {
    if (!status.ok()) {
        // Detached before the throw, so that a caller who catches it finds no half-written pixels.
        destination.detachBits();
        refuse(operation, status.reason());
    }
}

// Allocating the destination would free the source's pixels.
void requireDistinct(const VlBitmap& source, const char16_t* operation,
                     const VlBitmap& destination) {
    if (&source == &destination) {
        refuse(operation, "the destination is the source");
    }
}

// Runs an operation that keeps the source's size and format: the destination is allocated like
// the source (stride -1) and `apply` (source view, destination view) fills it.
template <class Apply>
void keepingShape(const VlBitmap& source, const char16_t* operation, VlBitmap& destination,
                  Apply apply) {
    // This has to precede the first check(): a refusal there detaches the destination, which would
    // strip the source of its pixels if both were one object.
    requireDistinct(source, operation, destination);
    // An invalid source is refused before its size and format are used for the allocation.
    check(imagingCheckView(viewOf(source), "source"), operation, destination);
    destination.allocate(-1, source.format(), source.width(), source.height());
    // The destination's view is taken only now, because allocate() has just set its buffer and
    // stride.
    check(apply(viewOf(source), viewOf(destination)), operation, destination);
}

// The proportions step of straightening: the centred rectangle of the turned picture
// (width x height) that has the proportions of the source (sourceWidth x sourceHeight), compared
// in single precision. Never empty, so that a very long, thin source still gives a pixel.
VlRect proportionalCrop(int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight) {
    // The shapes are compared through the height the source's width would have at the turned
    // picture's aspect. Turned 300 x 300 and source 400 x 200 give 200 < 400, so the full width
    // stays and the height becomes 200 x 300 / 400 = 150; top is 75 and the rectangle is 0, 75,
    // 299, 224.
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    int64_t cropWidth = width;
    int64_t cropHeight = height;
    if (sourceHeight < sourceWidth / aspect) {
        // Multiplied in 64 bits, since the product of two sides can pass 32 bits, and before the
        // division, which would otherwise drop the fraction of the ratio.
        cropHeight = std::max<int64_t>(1, int64_t{sourceHeight} * width / sourceWidth);
    } else {
        // Here the width is cut: turned 300 x 200 and source 400 x 400 keep 400 x 200 / 400 = 200
        // columns, starting at column 50.
        cropWidth = std::max<int64_t>(1, int64_t{sourceWidth} * height / sourceHeight);
    }
    const auto left = static_cast<int32_t>((width - cropWidth) / 2);
    const auto top = static_cast<int32_t>((height - cropHeight) / 2);
    // The edges of a VlRect are inclusive, hence the -1.
    return VlRect(left, top, static_cast<int32_t>(left + cropWidth - 1),
                  static_cast<int32_t>(top + cropHeight - 1));
}

}  // namespace

// Destinations are allocated with stride -1: bytes per pixel x output width, computed in 64 bits
// and raised to a multiple of 4.

void cropWithPictools(const VlBitmap& source, const VlRect& rect, VlBitmap& destination) {
    constexpr const char16_t* kName = u"cropWithPictools";
    requireDistinct(source, kName, destination);
    const ImagingRect area{rect.left, rect.top, rect.right, rect.bottom};
    // Must pass before the casts below: the rectangle's width() and height() are 64-bit, and a
    // rectangle inside the source is sure to fit int32_t.
    check(imagingCheckCrop(source.width(), source.height(), area), kName, destination);
    destination.allocate(-1, source.format(), static_cast<int32_t>(rect.width()),
                         static_cast<int32_t>(rect.height()));
    check(imagingCrop(viewOf(source), area, viewOf(destination)), kName, destination);
}

void rotateWithPictools(const VlBitmap& source, VlBitmap& destination, int32_t increment) {
    constexpr const char16_t* kName = u"rotateWithPictools";
    // Thrown directly rather than through refuse(), because this error has its own code and a
    // fixed message.
    if (increment < 0 || increment > 2) {
        VL_THROW(s_photoOpsLog,
                 VlGraphicsException(u"Unsupported rotation increment", kGraphicsBadRotation));
    }
    requireDistinct(source, kName, destination);
    const int32_t quarterTurns = increment + 1;
    int32_t width = 0;
    int32_t height = 0;
    // One or three quarter turns exchange the sides, so a 400 x 300 source needs a 300 x 400
    // destination; two turns keep the size.
    imagingTurnedSize(source.width(), source.height(), quarterTurns, width, height);
    destination.allocate(-1, source.format(), width, height);
    check(imagingTurn(viewOf(source), quarterTurns, viewOf(destination)), kName, destination);
}

void toGrayscale(const VlBitmap& source, VlBitmap& destination) {
    constexpr const char16_t* kName = u"toGrayscale";
    requireDistinct(source, kName, destination);
    // keepingShape() would allocate in the source's format, while this result is grey for every
    // source.
    destination.allocate(-1, kBitmapFormatGrey, source.width(), source.height());
    check(imagingGrey(viewOf(source), viewOf(destination)), kName, destination);
}

void manualLightness(const VlBitmap& source, VlBitmap& destination, int32_t shadows,
                     int32_t highlights) {
    keepingShape(source, u"manualLightness", destination,
                 [&](const ImagingConstView& from, const ImagingView& to) {
                     return imagingLightness(from, shadows, highlights, to);
                 });
}

void manualColor(const VlBitmap& source, VlBitmap& destination, int32_t /*color*/, int32_t red,
                 int32_t green, int32_t blue) {
    keepingShape(source, u"manualColor", destination,
                 [&](const ImagingConstView& from, const ImagingView& to) {
                     return imagingShiftColours(from, red, green, blue, to);
                 });
}

void autoColorLightness(const VlBitmap& source, VlBitmap& destination, int32_t mode) {
    constexpr const char16_t* kName = u"autoColorLightness";
    // Tested before keepingShape(), so a bad mode leaves the destination's present pixels in
    // place.
    if (mode != kAutoColor && mode != kAutoLightness) {
        refuse(kName, "mode " + std::to_string(mode) + " is neither 2 nor 3");
    }
    keepingShape(source, kName, destination,
                 [&](const ImagingConstView& from, const ImagingView& to) {
                     return mode == kAutoColor ? imagingBalanceColours(from, to)
                                               : imagingStretchLuma(from, kImagingAutoLightnessClip,
                                                                    kImagingAutoLightnessClip, to);
                 });
}

void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t mode, double clipLow,
                     double clipHigh) {
    constexpr const char16_t* kName = u"manualBCGAdjust";
    if (mode != kAutoLevels && mode != kAutoContrast) {
        refuse(kName, "mode " + std::to_string(mode) + " is neither 1 nor 2");
    }
    keepingShape(
        source, kName, destination, [&](const ImagingConstView& from, const ImagingView& to) {
            return mode == kAutoLevels ? imagingStretchChannels(from, clipLow, clipHigh, to)
                                       : imagingStretchLuma(from, clipLow, clipHigh, to);
        });
}

void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t brightness,
                     int32_t contrast, int32_t curve, double gamma) {
    keepingShape(source, u"manualBCGAdjust", destination,
                 [&](const ImagingConstView& from, const ImagingView& to) {
                     return imagingBrightnessContrast(from, brightness, contrast, curve, gamma, to);
                 });
}

void redEyeRemovalWithPictools(const VlBitmap& source, VlBitmap& destination, int32_t method,
                               int32_t glare, int32_t darkness, const VlRect& rect) {
    constexpr const char16_t* kName = u"redEyeRemovalWithPictools";
    // Red eyes are too small to find in pictures under 100 pixels either way.
    constexpr int32_t kSmallest = 100;
    requireDistinct(source, kName, destination);
    // Needed although keepingShape() repeats it: the early return below copies the source without
    // going that way.
    check(imagingCheckView(viewOf(source), "source"), kName, destination);
    if (source.bitsPerPixel() == 8 || source.width() < kSmallest || source.height() < kSmallest) {
        source.copyTo(destination);
        return;
    }
    keepingShape(
        source, kName, destination, [&](const ImagingConstView& from, const ImagingView& to) {
            return imagingRemoveRedEye(from,
                                       ImagingRect{rect.left, rect.top, rect.right, rect.bottom},
                                       ImagingRedEye{method, glare, darkness}, to);
        });
}

void deskew(const VlBitmap& source, VlBitmap& destination, int32_t angle, bool scaleBack) {
    constexpr const char16_t* kName = u"deskew";
    requireDistinct(source, kName, destination);
    check(imagingCheckView(viewOf(source), "source"), kName, destination);
    const int32_t width = source.width();
    const int32_t height = source.height();
    if (!imagingStraightenTurns(width, height, angle)) {
        source.copyTo(destination);
        return;
    }
    // 1. Grey pictures are turned as 24-bit ones.
    const bool grey = source.bitsPerPixel() == 8;
    VlBitmap widened;
    if (grey) {
        widened.allocate(-1, kBitmapFormat24Swapped, width, height);
        greyToColour(source, widened);
    }
    const VlBitmap& working = grey ? widened : source;
    // 2-4. The turn, at the size of the largest rectangle it covers.
    int32_t turnedWidth = 0;
    int32_t turnedHeight = 0;
    imagingStraightenedSize(width, height, angle, turnedWidth, turnedHeight);
    VlBitmap turned;
    turned.allocate(-1, working.format(), turnedWidth, turnedHeight);
    check(imagingStraighten(viewOf(working), angle, viewOf(turned)), kName, destination);
    // 5-6. The source's proportions.
    VlBitmap cropped;
    copyBitmapRegion(proportionalCrop(turnedWidth, turnedHeight, width, height), turned, cropped);
    // Given up before the resize allocates, so that fewer large buffers exist at once.
    turned.detachBits();
    // 7. Back to the source's size, or as it is.
    if (scaleBack) {
        // resizeBitmap() allocates the destination in the cropped picture's format, which for a
        // grey source is still 24-bit until the last step.
        const int32_t status = resizeBitmap(width, cropped, height, destination, kResizeLinear);
        // Positive statuses are warnings, yet they too leave the destination's pixels unwritten,
        // so anything but 0 is a failure.
        if (status != 0) {
            destination.detachBits();
            refuse(kName, "the scaling failed with status " + std::to_string(status));
        }
    } else {
        // The result keeps the crop's own size here, so callers must read the size from the
        // destination.
        cropped.copyTo(destination);
    }
    // 8. Grey again.
    if (grey) {
        // The destination is the conversion's input, so the grey pixels need a bitmap of their own
        // before they replace it.
        VlBitmap narrowed;
        narrowed.allocate(-1, kBitmapFormatGrey, destination.width(), destination.height());
        colourToGrey(destination, narrowed);
        narrowed.copyTo(destination);
    }
}
