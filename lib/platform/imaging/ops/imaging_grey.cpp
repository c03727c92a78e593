/*
 * Checks the source, then a one-channel destination of the same size, and converts row by row in
 * unchanged buffer order. Nothing is written before both checks pass.
 */
#include "platform/imaging/ops/imaging_grey.h"

#include <cstring>

ImagingStatus imagingGrey(const ImagingConstView& source, const ImagingView& destination) {
    ImagingStatus status = imagingCheckView(source, "source");
    if (status.ok()) {
        status = imagingCheckDestination(source, destination, source.width, source.height, 1);
    }
    if (!status.ok()) {
        return status;
    }
    const int32_t channels = source.channels;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* from = source.pixels + int64_t{y} * source.stride;
        uint8_t* to = destination.pixels + int64_t{y} * destination.stride;
        if (channels == 1) {
            std::memcpy(to, from, static_cast<size_t>(source.width));
            continue;
        }
        // `from` advances by whole source pixels while `to` is indexed by single bytes, which is
        // how a fourth byte gets skipped.
        for (int32_t x = 0; x < source.width; ++x, from += channels) {
            to[x] = imagingGreyOf(from[2], from[1], from[0]);
        }
    }
    return ImagingStatus::success();
}
