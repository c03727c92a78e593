// Plain views of 8-bit pixels, the only picture type of the imaging operations.
//
// A view does not own its pixels. Rows are `stride` bytes apart and row 0 is the bottom row of
// the picture as displayed (the order of a device-independent bitmap). A pixel is `channels`
// bytes: 1 (grey), 3 (blue, green, red) or 4 (blue, green, red and a fourth byte that the
// operations carry along unchanged).
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_status.h"

// The picture an operation reads.
struct ImagingConstView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t channels = 0;
};

// The picture an operation writes. Only the pixel bytes of each row are written; the bytes
// between a row's last pixel and the next row are left as they are.
struct ImagingView {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t channels = 0;

    operator ImagingConstView() const { return {pixels, width, height, stride, channels}; }
};

// A rectangle of whole pixels in the picture's top-down coordinates (row 0 at the top, as the
// user sees and edits it), all four bounds inclusive.
struct ImagingRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Succeeds when `view` has pixels, is at least 1 x 1, has 1, 3 or 4 channels and rows at least
// width x channels bytes long; otherwise the reason names the view by `role` ("source",
// "destination").
ImagingStatus imagingCheckView(const ImagingConstView& view, const char* role);

// Succeeds when `destination` is a valid view of `width` x `height` pixels of `channels` bytes
// whose bytes do not overlap those of `source`, a view that imagingCheckView accepted.
ImagingStatus imagingCheckDestination(const ImagingConstView& source,
                                      const ImagingView& destination, int32_t width, int32_t height,
                                      int32_t channels);
