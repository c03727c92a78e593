// The tonal and colour corrections of vl_photo_ops on photograph-like pictures. Their arithmetic
// is the project's own, so the checks are properties measured by numpy, and ImageMagick's
// contrast stretch as a reference for the automatic contrast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/picture_measures.h"

namespace {

using vl_gfx_test::naturalBitmap;
using vl_gfx_test::pictureStats;

using Stats = vl_gfx_test::PictureStats;

// Maps every colour byte of the bitmap through `f`.
template <class F>
void remap(VlBitmap& bitmap, F f) {
    // The callback gets a pointer to the first byte of each pixel and may read or change that
    // pixel in place; some callers only measure with it. Stepping by the pixel size passes over
    // the fourth byte of 32-bit formats.
    const int32_t bytes = bitmap.bytesPerPixel();
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        // Rows are found by the stride, so padding at their ends is skipped, and the offset is
        // computed in 64 bits.
        uint8_t* p = bitmap.bits() + int64_t{y} * bitmap.stride();
        for (int32_t x = 0; x < bitmap.width(); ++x, p += bytes) {
            f(p);
        }
    }
}

uint8_t clampByte(double value) {
    // Clamping comes before the narrowing, which would otherwise wrap: 343.75 rounds to 344 and is
    // held at 255, where a bare cast would give 88.
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

TEST(PhotoTone, BrightnessAndContrastMoveMeanAndSpread) {
    for (int32_t format : {kBitmapFormat24Swapped, kBitmapFormatGrey}) {
        auto source = naturalBitmap(format, 160, 120, 90);
        VlBitmap brighter[2], darker[2], stronger[2];
        // Index i ties each curve to its own three result bitmaps.
        const int32_t curves[] = {2, 0};
        for (int32_t i = 0; i < 2; ++i) {
            manualBCGAdjust(*source, brighter[i], 25, 0, curves[i], 1.0);
            manualBCGAdjust(*source, darker[i], -25, 0, curves[i], 1.0);
            manualBCGAdjust(*source, stronger[i], 0, 25, curves[i], 1.0);
        }
        // The source comes first, then brighter, darker and stronger for each curve. For i = 1 the
        // offsets 1 + 3 * i to 3 + 3 * i therefore pick entries 4, 5 and 6.
        const std::vector<Stats> stats =
            pictureStats({source.get(), &brighter[0], &darker[0], &stronger[0], &brighter[1],
                          &darker[1], &stronger[1]});
        const Stats& before = stats[0];
        for (int32_t i = 0; i < 2; ++i) {
            const std::string what =
                "curve " + std::to_string(curves[i]) + ", format " + std::to_string(format);
            EXPECT_GT(stats[1 + 3 * i].at("mean"), before.at("mean") + 5) << what;
            EXPECT_LT(stats[2 + 3 * i].at("mean"), before.at("mean") - 5) << what;
            EXPECT_GT(stats[3 + 3 * i].at("std"), before.at("std") + 2) << what;
        }
    }
}

TEST(PhotoTone, ShadowsLiftDarkTonesAndHighlightsLowerBrightOnes) {
    auto source = naturalBitmap(kBitmapFormat24Swapped, 160, 120, 91);
    VlBitmap shadows, highlights;
    // Each correction runs with the other at 0, so its effect is measured alone.
    manualLightness(*source, shadows, 40, 0);
    manualLightness(*source, highlights, 0, 40);
    const std::vector<Stats> stats = pictureStats({source.get(), &shadows, &highlights});
    const Stats& before = stats[0];
    const Stats& lifted = stats[1];
    const Stats& lowered = stats[2];
    EXPECT_GT(lifted.at("p10") - before.at("p10"), 5);
    // The dark end must move further than the bright end; a plain brightening, which lifts both
    // alike, would pass the check above but not this one.
    EXPECT_GT(lifted.at("p10") - before.at("p10"), lifted.at("p90") - before.at("p90"));
    EXPECT_GT(before.at("p90") - lowered.at("p90"), 5);
    EXPECT_GT(before.at("p90") - lowered.at("p90"), before.at("p10") - lowered.at("p10"));
}

TEST(PhotoTone, AutomaticContrastStretchesLikeImageMagick) {
    // Grey tones (R = G = B) spanning 60 ... 190.
    auto source = naturalBitmap(kBitmapFormat24Swapped, 200, 150, 92);
    // The starting values are reversed so that the first pixel replaces both.
    int32_t low = 255, high = 0;
    remap(*source, [&](uint8_t* p) {
        low = std::min<int32_t>(low, p[1]);
        high = std::max<int32_t>(high, p[1]);
    });
    remap(*source, [&](uint8_t* p) {
        // Maps the lowest tone to 60 and the highest to 190, with the midpoint at 125. The green
        // byte is read before the three bytes are overwritten, and the source must hold at least
        // two tones or the divisor is 0.
        p[0] = p[1] = p[2] = clampByte(60 + 130.0 * (p[1] - low) / (high - low));
    });
    VlBitmap stretched, levels, lightness;
    // The two 1.0 arguments are the shares cut at the dark and bright ends, matching the 1%x1%
    // given to ImageMagick below.
    manualBCGAdjust(*source, stretched, kAutoContrast, 1.0, 1.0);
    manualBCGAdjust(*source, levels, kAutoLevels, 1.0, 1.0);
    autoColorLightness(*source, lightness, kAutoLightness);
    const std::vector<Stats> stats = pictureStats({source.get(), &stretched, &lightness});
    // Confirms that the source does not already fill the range, so the wide spread checked
    // afterwards must come from the stretch.
    ASSERT_GE(stats[0].at("p0.5"), 60);
    ASSERT_LE(stats[0].at("p99.5"), 190);
    const Stats& after = stats[1];
    EXPECT_LE(after.at("p1"), 3);
    EXPECT_GE(after.at("p99"), 252);

    vl_test_process::TempDir dir;
    VlBitmap reference;
    vl_gfx_test::imageMagick(dir.path(), *source, "-contrast-stretch 1%x1%", reference);
    // The two stretches need not agree to the byte, so closeness is measured as a signal-to-noise
    // ratio in decibels.
    EXPECT_GE(vl_gfx_test::psnr(reference, stretched), 30.0);

    // The per-channel form gives the same on grey tones; the automatic lightness stretches
    // between the 0.5 % points.
    EXPECT_EQ(vl_gfx_test::packedRows(levels), vl_gfx_test::packedRows(stretched));
    const Stats& light = stats[2];
    EXPECT_LE(light.at("p0.5"), 3);
    EXPECT_GE(light.at("p99.5"), 252);
}

TEST(PhotoTone, AutomaticColourRemovesABlueCast) {
    for (int32_t format : {kBitmapFormat24Swapped, kBitmapFormat32Swapped}) {
        auto source = naturalBitmap(format, 160, 120, 93);
        // Byte 0 is blue and byte 2 is red. A grey of 100 turns into blue 150 and red 80.
        remap(*source, [](uint8_t* p) {
            p[0] = clampByte(p[0] * 1.25 + 25);
            p[2] = clampByte(p[2] * 0.8);
        });
        VlBitmap balanced;
        autoColorLightness(*source, balanced, kAutoColor);
        const std::vector<Stats> stats = pictureStats({source.get(), &balanced});
        // The cast must be present before the correction for the balance check to mean anything.
        ASSERT_GT(stats[0].at("mean_b") - stats[0].at("mean_r"), 40);
        const Stats& after = stats[1];
        const double means[] = {after.at("mean_r"), after.at("mean_g"), after.at("mean_b")};
        // The largest gap between the channel means covers all three pairs at once.
        EXPECT_LE(*std::max_element(means, means + 3) - *std::min_element(means, means + 3), 3.0)
            << "format " << format;
    }
}

TEST(PhotoTone, AutomaticLevelsStretchEachChannel) {
    // Each channel squeezed into its own narrow band.
    auto source = naturalBitmap(kBitmapFormat24Swapped, 160, 120, 94);
    // The bands are 40 to 142, 90 to 218 and 20 to 97 at most, so one stretch shared by the
    // channels could not bring each of them to both ends.
    remap(*source, [](uint8_t* p) {
        p[0] = clampByte(40 + p[0] * 0.4);
        p[1] = clampByte(90 + p[1] * 0.5);
        p[2] = clampByte(20 + p[2] * 0.3);
    });
    VlBitmap stretched;
    // With nothing cut at either end, the darkest and brightest value of each channel must land
    // exactly on 0 and 255.
    manualBCGAdjust(*source, stretched, kAutoLevels, 0.0, 0.0);
    for (int32_t c = 0; c < 3; ++c) {
        uint8_t low = 255, high = 0;
        remap(stretched, [&](uint8_t* p) {
            low = std::min(low, p[c]);
            high = std::max(high, p[c]);
        });
        EXPECT_EQ(low, 0) << "byte " << c;
        EXPECT_EQ(high, 255) << "byte " << c;
    }
}

}  // namespace
