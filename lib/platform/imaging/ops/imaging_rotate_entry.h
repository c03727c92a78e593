// The resampling library's rotation entry for a channel count (1, 3 or 4).
#pragma once

#include <cstdint>

#include "resample/rotate/resample_rotate.h"

using ImagingRotateEntry = ResampleStatus (*)(const uint8_t*, int32_t, int32_t, int32_t,
                                              ResampleRect, uint8_t*, int32_t, ResampleRect, double,
                                              double, double, int32_t);

// Picks the rotation function by channel count, so callers can work through one pointer type. Any
// count other than 1 or 3 gets the four-channel function, so an unsupported count is not reported
// here.
inline ImagingRotateEntry imagingRotateEntry(int32_t channels) {
    switch (channels) {
        case 1:
            return resampleRotate1ch;
        case 3:
            return resampleRotate3ch;
        default:
            return resampleRotate4ch;
    }
}
