/*
 * Validates the views and the rectangle, then copies the covered part of each row. The checks run
 * in sequence and the first failure is the one reported; no pixel is touched until all have
 * passed. The rectangle counts rows from the top with inclusive edges, while buffer rows run
 * upward, so its rows are flipped once before the copy.
 */
#include "platform/imaging/ops/imaging_crop.h"

#include <cstring>
#include <string>

namespace {

std::string describe(const ImagingRect& rect) {
    return "rectangle (" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " +
           std::to_string(rect.right) + ", " + std::to_string(rect.bottom) + ")";
}

}  // namespace

ImagingStatus imagingCheckCrop(int32_t width, int32_t height, const ImagingRect& rect) {
    // Equal edges pass because right and bottom are inclusive: left 3 and right 3 make one column.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        return ImagingStatus::failure(describe(rect) + " is empty");
    }
    if (rect.left < 0 || rect.top < 0 || rect.right >= width || rect.bottom >= height) {
        return ImagingStatus::failure(describe(rect) + " is not inside the " +
                                      std::to_string(width) + " x " + std::to_string(height) +
                                      " picture");
    }
    return ImagingStatus::success();
}

ImagingStatus imagingCrop(const ImagingConstView& source, const ImagingRect& rect,
                          const ImagingView& destination) {
    ImagingStatus status = imagingCheckView(source, "source");
    if (status.ok()) {
        status = imagingCheckCrop(source.width, source.height, rect);
    }
    const int32_t width = rect.right - rect.left + 1;
    const int32_t height = rect.bottom - rect.top + 1;
    if (status.ok()) {
        status = imagingCheckDestination(source, destination, width, height, source.channels);
    }
    if (!status.ok()) {
        return status;
    }
    // The rectangle's bottom row is the lowest buffer row it covers.
    const int32_t firstRow = source.height - 1 - rect.bottom;
    const size_t rowBytes = static_cast<size_t>(width) * source.channels;
    // In a picture 10 high, a rectangle with bottom 7 starts at buffer row 2, and that row becomes
    // destination row 0, so the result runs upward too.
    for (int32_t y = 0; y < height; ++y) {
        // Widening to 64 bits before the multiplication keeps large row offsets from overflowing.
        const uint8_t* from = source.pixels + int64_t{firstRow + y} * source.stride +
                              int64_t{rect.left} * source.channels;
        std::memcpy(destination.pixels + int64_t{y} * destination.stride, from, rowBytes);
    }
    return ImagingStatus::success();
}
