// Brightness, contrast and gamma by hand, through one value table.
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_tables.h"
#include "platform/imaging/ops/imaging_view.h"

// The shapes of the table. Any other value is taken as imagingCurveLinear.
enum ImagingCurve : int32_t {
    imagingCurveLinear = 0,
    imagingCurveLinearAlso = 1,  // the same straight lines as imagingCurveLinear
    imagingCurveSmooth = 2,
};

// The most brightness and contrast can be in either direction (the edit pane uses -50 ... 50);
// larger values are taken as this.
constexpr int32_t kImagingBrightnessContrastMax = 100;

// The table for `brightness` and `contrast` (each clamped to -100 ... 100) and `gamma` (clamped
// to 0.1 ... 10; 1.0 for a value that is not a number). With t = value / 255:
//   1. gamma: t = t^(1 / gamma), so a gamma above 1 lightens the mid-tones;
//   2. smooth curve: brightness b bends the tones with t = t^(2^(-b / 50)), and contrast c
//      steepens (c > 0) or flattens (c < 0) an S-curve through 0.5 whose slope there is
//      2^(c / 50): t <= 0.5 gives 0.5 (2t)^p, else 1 - 0.5 (2 (1 - t))^p with p = 2^(c / 50).
//      Black and white stay where they are, so nothing clips;
//      linear curves: t = (t - 0.5) x 2^(c / 50) + 0.5 + b / 200, clipped;
//   3. the entry is 255 t rounded to the nearest value.
// Brightness 0, contrast 0 and gamma 1.0 give the identity for every curve.
ImagingTable imagingBrightnessContrastTable(int32_t brightness, int32_t contrast, int32_t curve,
                                            double gamma);

// Maps blue, green and red (or a grey byte) through imagingBrightnessContrastTable; a fourth
// byte is copied. `destination` has the source's size and channel count; nothing is written for
// an invalid view.
ImagingStatus imagingBrightnessContrast(const ImagingConstView& source, int32_t brightness,
                                        int32_t contrast, int32_t curve, double gamma,
                                        const ImagingView& destination);
