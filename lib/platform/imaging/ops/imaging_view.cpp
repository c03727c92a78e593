/*
 * Validates picture views before an operation touches their pixels. imagingCheckView tests one
 * view alone; imagingCheckDestination applies it to the destination, then compares that with the
 * expected shape and with the source's memory. Each check stops at the first problem and returns
 * it as a message.
 */
#include "platform/imaging/ops/imaging_view.h"

#include <string>

namespace {

// The bytes from the first pixel to the end of the last row's pixels.
int64_t spanBytes(const ImagingConstView& view) {
    // The last row counts without its padding: 3 rows of 2 three-byte pixels at stride 8 span 8 x
    // 2 + 6 = 22 bytes, not 24.
    return int64_t{view.stride} * (view.height - 1) + int64_t{view.width} * view.channels;
}

std::string size(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

ImagingStatus imagingCheckView(const ImagingConstView& view, const char* role) {
    const std::string name = role;
    if (view.pixels == nullptr) {
        return ImagingStatus::failure(name + " has no pixels");
    }
    if (view.width < 1 || view.height < 1) {
        return ImagingStatus::failure(name + " is " + size(view.width, view.height) + " pixels");
    }
    if (view.channels != 1 && view.channels != 3 && view.channels != 4) {
        return ImagingStatus::failure(name + " has " + std::to_string(view.channels) +
                                      " bytes per pixel");
    }
    // Width and channels are known to be positive here, so this also refuses zero and negative
    // strides. The product is formed in 64 bits so that a huge width cannot wrap.
    if (view.stride < int64_t{view.width} * view.channels) {
        return ImagingStatus::failure(name + " rows of " + std::to_string(view.stride) +
                                      " bytes are shorter than " + std::to_string(view.width) +
                                      " pixels");
    }
    return ImagingStatus::success();
}

ImagingStatus imagingCheckDestination(const ImagingConstView& source,
                                      const ImagingView& destination, int32_t width, int32_t height,
                                      int32_t channels) {
    ImagingStatus status = imagingCheckView(destination, "destination");
    if (!status.ok()) {
        return status;
    }
    if (destination.width != width || destination.height != height) {
        return ImagingStatus::failure("destination is " +
                                      size(destination.width, destination.height) +
                                      " pixels instead of " + size(width, height));
    }
    if (destination.channels != channels) {
        return ImagingStatus::failure("destination has " + std::to_string(destination.channels) +
                                      " bytes per pixel instead of " + std::to_string(channels));
    }
    // Addresses are compared as integers because ordering pointers into unrelated buffers is
    // unspecified in C++.
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(source.pixels);
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(destination.pixels);
    const uintptr_t s1 = s0 + static_cast<uintptr_t>(spanBytes(source));
    const uintptr_t d1 = d0 + static_cast<uintptr_t>(spanBytes(destination));
    // Both ranges exclude their end, so a destination starting exactly where the source ends
    // passes. The test uses whole spans, so two views lying side by side in one buffer, with
    // interleaved rows, are refused as well.
    if (s0 < d1 && d0 < s1) {
        return ImagingStatus::failure("source and destination share pixels");
    }
    return ImagingStatus::success();
}
