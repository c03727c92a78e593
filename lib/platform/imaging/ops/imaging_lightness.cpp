/*
 * Works out a signed offset for each of the 256 luma values, then looks up one offset per pixel
 * and adds it to the colour bytes. Each pixel's result depends on that pixel alone, and the curve
 * is not evaluated again inside the pixel loop.
 */
#include "platform/imaging/ops/imaging_lightness.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/ops/imaging_grey.h"
#include "platform/imaging/ops/imaging_tables.h"

std::array<int16_t, 256> imagingLightnessOffsets(int32_t shadows, int32_t highlights) {
    const double s = std::clamp(shadows, 0, kImagingLightnessMax) / 100.0;
    const double h = std::clamp(highlights, 0, kImagingLightnessMax) / 100.0;
    std::array<int16_t, 256> offsets;
    for (int32_t y = 0; y < 256; ++y) {
        const double t = y / 255.0;
        const double lift = 1.5 * s * t * (1 - t) * (1 - t);
        const double lower = 1.5 * h * t * t * (1 - t);
        // Offsets can be negative, hence the signed type. With only shadows at 100, luma 85 gets
        // 255 x 0.2222, rounded to 57; with only highlights at 100, luma 170 gets -57.
        offsets[y] = static_cast<int16_t>(std::lround(255.0 * (lift - lower)));
    }
    return offsets;
}

ImagingStatus imagingLightness(const ImagingConstView& source, int32_t shadows, int32_t highlights,
                               const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok()) {
        return status;
    }
    const std::array<int16_t, 256> offsets = imagingLightnessOffsets(shadows, highlights);
    // A byte may lie far from its pixel's luma, so the sum can leave the range: pure blue has luma
    // 29, and any lift chosen for that would push its 255 higher.
    auto shifted = [](uint8_t value, int32_t offset) {
        return static_cast<uint8_t>(std::clamp(value + offset, 0, 255));
    };
    const int32_t channels = source.channels;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* from = source.pixels + int64_t{y} * source.stride;
        uint8_t* to = destination.pixels + int64_t{y} * destination.stride;
        for (int32_t x = 0; x < source.width; ++x, from += channels, to += channels) {
            if (channels == 1) {
                to[0] = shifted(from[0], offsets[from[0]]);
                continue;
            }
            // Sharing one offset preserves the differences between the three bytes, except where
            // clamping cuts in.
            const int32_t offset = offsets[imagingGreyOf(from[2], from[1], from[0])];
            to[0] = shifted(from[0], offset);
            to[1] = shifted(from[1], offset);
            to[2] = shifted(from[2], offset);
            if (channels == 4) {
                to[3] = from[3];
            }
        }
    }
    return ImagingStatus::success();
}
