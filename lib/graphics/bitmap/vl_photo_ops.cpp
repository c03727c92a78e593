#include "graphics/bitmap/vl_photo_ops.h"

#include <string>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "platform/imaging/ops/imaging_crop.h"
#include "platform/imaging/ops/imaging_grey.h"
#include "platform/imaging/ops/imaging_turn.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools");

ImagingConstView viewOf(const VlBitmap& bitmap) {
    return {bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.stride(),
            bitmap.bytesPerPixel()};
}

ImagingView viewOf(VlBitmap& bitmap) {
    return {bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.stride(),
            bitmap.bytesPerPixel()};
}

[[noreturn]] void refuse(const char16_t* operation, const std::string& reason) {
    VL_THROW(s_log, VlGraphicsException(std::u16string(operation) + u": " + osUtf8ToWide(reason),
                                        kGraphicsRefused));
}

// A refused request: the destination loses its buffer and the reason becomes the message.
void check(const ImagingStatus& status, const char16_t* operation, VlBitmap& destination) {
    if (!status.ok()) {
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

}  // namespace

// Destinations are allocated with stride -1: bytes per pixel x output width, computed in 64 bits
// and raised to a multiple of 4.

void cropWithPictools(const VlBitmap& source, const VlRect& rect, VlBitmap& destination) {
    constexpr const char16_t* kName = u"cropWithPictools";
    requireDistinct(source, kName, destination);
    const ImagingRect area{rect.left, rect.top, rect.right, rect.bottom};
    check(imagingCheckCrop(source.width(), source.height(), area), kName, destination);
    destination.allocate(-1, source.format(), static_cast<int32_t>(rect.width()),
                         static_cast<int32_t>(rect.height()));
    check(imagingCrop(viewOf(source), area, viewOf(destination)), kName, destination);
}

void rotateWithPictools(const VlBitmap& source, VlBitmap& destination, int32_t increment) {
    constexpr const char16_t* kName = u"rotateWithPictools";
    if (increment < 0 || increment > 2) {
        VL_THROW(s_log,
                 VlGraphicsException(u"Unsupported rotation increment", kGraphicsBadRotation));
    }
    requireDistinct(source, kName, destination);
    const int32_t quarterTurns = increment + 1;
    int32_t width = 0;
    int32_t height = 0;
    imagingTurnedSize(source.width(), source.height(), quarterTurns, width, height);
    destination.allocate(-1, source.format(), width, height);
    check(imagingTurn(viewOf(source), quarterTurns, viewOf(destination)), kName, destination);
}

void toGrayscale(const VlBitmap& source, VlBitmap& destination) {
    constexpr const char16_t* kName = u"toGrayscale";
    requireDistinct(source, kName, destination);
    destination.allocate(-1, kBitmapFormatGrey, source.width(), source.height());
    check(imagingGrey(viewOf(source), viewOf(destination)), kName, destination);
}
