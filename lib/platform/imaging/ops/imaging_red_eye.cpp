/*
 * Copies the whole picture first and then corrects pixels in place in the destination, so
 * everything outside the rectangle is already finished. Each pixel inside gets a weight from how
 * far red dominates; a zero weight, or enough luma to count as glare, leaves it alone. The rest
 * are blended by that weight toward darker, less red values.
 */
#include "platform/imaging/ops/imaging_red_eye.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/ops/imaging_grey.h"
#include "platform/imaging/ops/imaging_tables.h"

namespace {

double darknessFactor(int32_t darkness) {
    switch (darkness) {
        case 0:
            return 1.0;
        case 2:
            return 0.6;
        default:
            return 0.8;
    }
}

// The lowest luma of the bright pixels kept as glare; above 255 keeps none.
int32_t glareLuma(int32_t glare) {
    switch (glare) {
        case 1:
            return 150;
        case 2:
            return 110;
        default:
            return 256;
    }
}

uint8_t toward(uint8_t value, double target, double weight) {
    return static_cast<uint8_t>(
        std::clamp<long>(std::lround(value + weight * (target - value)), 0, 255));
}

}  // namespace

double imagingRedEyeWeight(uint8_t red, uint8_t green, uint8_t blue) {
    // Without this floor a nearly black pixel of red 30, green 0 and blue 0 would reach q = 3 and
    // count fully.
    if (red < 48) {
        return 0;
    }
    // The added 10 also keeps the divisor above zero. Red 200, green 90 and blue 80 give q = 2 and
    // a weight of about 0.67.
    const double q = red / (std::max(green, blue) + 10.0);
    return std::clamp((q - 1.6) / 0.6, 0.0, 1.0);
}

ImagingStatus imagingRemoveRedEye(const ImagingConstView& source, const ImagingRect& rect,
                                  const ImagingRedEye& treatment, const ImagingView& destination) {
    ImagingStatus status = imagingCopy(source, destination);
    if (!status.ok() || source.channels == 1) {
        return status;
    }
    // Clamp in 64 bits, then turn the top-down rows into buffer rows, which run upward.
    const int64_t left = std::max<int64_t>(rect.left, 0);
    const int64_t right = std::min<int64_t>(rect.right, source.width - 1);
    const int64_t top = std::max<int64_t>(rect.top, 0);
    const int64_t bottom = std::min<int64_t>(rect.bottom, source.height - 1);
    // The copy has already succeeded, so a rectangle outside the picture still reports success.
    if (right < left || bottom < top) {
        return status;
    }
    // In a picture 100 high, top 10 and bottom 19 become buffer rows 80 to 89.
    const int64_t firstRow = source.height - 1 - bottom;
    const int64_t lastRow = source.height - 1 - top;
    const double k = darknessFactor(treatment.darkness);
    const int32_t keptLuma = glareLuma(treatment.glare);
    const int32_t channels = source.channels;
    for (int64_t y = firstRow; y <= lastRow; ++y) {
        uint8_t* p = destination.pixels + y * destination.stride + left * channels;
        for (int64_t x = left; x <= right; ++x, p += channels) {
            const uint8_t blue = p[0];
            const uint8_t green = p[1];
            const uint8_t red = p[2];
            const double weight = imagingRedEyeWeight(red, green, blue);
            if (weight == 0 || imagingGreyOf(red, green, blue) >= keptLuma) {
                continue;
            }
            // All three targets use the values read before any write. For 200, 90, 80 with weight
            // 0.67 and k = 0.8, red moves toward 68 and ends at 112, green at 78 and blue at 69.
            p[2] = toward(red, k * (green + blue) / 2.0, weight);
            p[1] = toward(green, k * green, weight);
            p[0] = toward(blue, k * blue, weight);
        }
    }
    return status;
}
