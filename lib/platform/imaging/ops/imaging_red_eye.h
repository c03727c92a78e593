// Red-eye removal inside a rectangle.
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// How red eyes are treated. Every value is accepted: unknown ones act as the defaults.
struct ImagingRedEye {
    // 1, the only method; any value acts as 1.
    int32_t method = 1;
    // 0 corrects every red pixel; 1 keeps bright specular pixels (luma 150 and more) and 2 keeps
    // a wider glare with its rim (luma 110 and more); any other value acts as 0.
    int32_t glare = 0;
    // 0 a lighter pupil (only the red is replaced), 1 a normal one (the corrected pixel darkens
    // to 80 %), 2 a darker one (60 %); any other value acts as 1.
    int32_t darkness = 1;
};

// How strongly a pixel counts as red eye, 0 ... 1: 0 unless red reaches 48 and clearly
// dominates green and blue. With m = max(green, blue) and q = red / (m + 10) the weight is
// (q - 1.6) / 0.6, clamped to 0 ... 1: skin (q about 1.3) is not touched, a saturated red
// (q of 2.2 and more) fully.
double imagingRedEyeWeight(uint8_t red, uint8_t green, uint8_t blue);

// Copies the picture into `destination` and, inside `rect` (top-down coordinates, clamped to
// the picture; nothing is changed when the clamped rectangle is empty or inverted), moves the
// red of every red-eye pixel toward the mean of its green and blue by its weight: with w the
// weight, k the darkness factor and m the mean of green and blue, red becomes
// red + w (k m - red) and green and blue g + w (k g - g), rounded. A grey picture is copied;
// a fourth byte is copied. `destination` has the source's size and channel count; nothing is
// written for an invalid view.
ImagingStatus imagingRemoveRedEye(const ImagingConstView& source, const ImagingRect& rect,
                                  const ImagingRedEye& treatment, const ImagingView& destination);
