// Shadows and highlights: lifting dark tones and lowering bright ones.
#pragma once

#include <array>
#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// The most either amount can be; larger values are taken as this and negative ones as 0.
constexpr int32_t kImagingLightnessMax = 100;

// What is added to each colour byte of a pixel of luma Y (0 ... 255), for `shadows` and
// `highlights` clamped to 0 ... kImagingLightnessMax. With s and h the clamped amounts over 100
// and t = Y / 255 the tone curve is
//   t + 1.5 s t (1 - t)^2 - 1.5 h t^2 (1 - t),
// whose first term lifts the shadows most at t = 1/3 and whose second lowers the highlights
// most at t = 2/3; black and white stay, and the curve rises for every s and h. The entry is
// 255 x (curve - t), rounded. All zeros for 0, 0.
std::array<int16_t, 256> imagingLightnessOffsets(int32_t shadows, int32_t highlights);

// Adds imagingLightnessOffsets[luma of the pixel] to its blue, green and red bytes alike
// (clamping to 0 ... 255), so that hues stay while the tones move; a grey picture's byte is its
// own luma. A fourth byte is copied. Shadows 0 and highlights 0 copy the picture. `destination`
// has the source's size and channel count; nothing is written for an invalid view.
ImagingStatus imagingLightness(const ImagingConstView& source, int32_t shadows, int32_t highlights,
                               const ImagingView& destination);
