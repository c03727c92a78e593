/*
 * Computes the tone curve once for each of the 256 byte values and lets the shared table code map
 * the pixels, so the cost of the power functions does not grow with the picture. Gamma comes
 * first, then the chosen curve, then clamping and rounding.
 */
#include "platform/imaging/ops/imaging_brightness.h"

#include <algorithm>
#include <cmath>

namespace {

double smoothTone(double t, double brightness, double contrast) {
    t = std::pow(t, std::exp2(-brightness / 50));
    const double p = std::exp2(contrast / 50);
    // The halves mirror each other about 0.5: with contrast 50, p is 2, so 0.25 becomes 0.125 and
    // 0.75 becomes 0.875.
    return t <= 0.5 ? 0.5 * std::pow(2 * t, p) : 1 - 0.5 * std::pow(2 * (1 - t), p);
}

double linearTone(double t, double brightness, double contrast) {
    return (t - 0.5) * std::exp2(contrast / 50) + 0.5 + brightness / 200;
}

}  // namespace

ImagingTable imagingBrightnessContrastTable(int32_t brightness, int32_t contrast, int32_t curve,
                                            double gamma) {
    const double b =
        std::clamp(brightness, -kImagingBrightnessContrastMax, kImagingBrightnessContrastMax);
    const double c =
        std::clamp(contrast, -kImagingBrightnessContrastMax, kImagingBrightnessContrastMax);
    // Comparisons with NaN are false, so std::clamp would hand it on; hence the separate test.
    const double g = std::isnan(gamma) ? 1.0 : std::clamp(gamma, 0.1, 10.0);
    ImagingTable table;
    for (int32_t v = 0; v < 256; ++v) {
        double t = std::pow(v / 255.0, 1 / g);
        t = curve == imagingCurveSmooth ? smoothTone(t, b, c) : linearTone(t, b, c);
        table[v] = static_cast<uint8_t>(std::lround(std::clamp(t, 0.0, 1.0) * 255));
    }
    return table;
}

ImagingStatus imagingBrightnessContrast(const ImagingConstView& source, int32_t brightness,
                                        int32_t contrast, int32_t curve, double gamma,
                                        const ImagingView& destination) {
    return imagingApplyTables(
        source,
        imagingSameTables(imagingBrightnessContrastTable(brightness, contrast, curve, gamma)),
        destination);
}
