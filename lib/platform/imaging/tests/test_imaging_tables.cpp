// The value tables of the tonal operations: exact points of the stretches, and the promises of
// the brightness, contrast and lightness curves (identity at neutral values, no clipping, no
// reversal of tones).
#include "platform/imaging/ops/imaging_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/imaging/ops/imaging_brightness.h"
#include "platform/imaging/ops/imaging_lightness.h"

namespace {

// A point is the first level, counted from its end, that is not wholly clipped away. One percent
// of 200 is 2 values, which uses up level 10 and gives 11. Half a percent is 1 value, which leaves
// one of the two at level 10, so the point stays there.
TEST(ImagingTables, ClippingPointsCountFromEachEnd) {
    // 200 values: 10 ... 109 twice each.
    std::array<uint64_t, 256> counts{};
    for (int32_t v = 10; v < 110; ++v) {
        counts[v] = 2;
    }
    const struct {
        double percent;
        int32_t low, high;
    } cases[] = {{0, 10, 109}, {1, 11, 108}, {0.5, 10, 109}, {10, 20, 99}, {50, 60, 59}};
    // At 50 percent the points cross: 100 values reach up to 59 from below and down to 60 from
    // above, giving low 60 and high 59.
    for (const auto& c : cases) {
        EXPECT_EQ(imagingLowPoint(counts, 200, c.percent), c.low) << c.percent;
        EXPECT_EQ(imagingHighPoint(counts, 200, c.percent), c.high) << c.percent;
    }
    // The percentage is held to 0 ... 50. NaN compares false with both bounds, so it needs its own
    // way to 0.
    EXPECT_EQ(imagingClipPercent(200), 50);
    EXPECT_EQ(imagingClipPercent(-1), 0);
    EXPECT_EQ(imagingClipPercent(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ImagingTables, StretchMapsItsPointsToTheEnds) {
    const ImagingTable table = imagingStretchTable(60, 190);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[60], 0);
    EXPECT_EQ(table[61], 2);     // 255 / 130 = 1.96
    EXPECT_EQ(table[125], 128);  // 127.5 rounds up
    EXPECT_EQ(table[190], 255);
    EXPECT_EQ(table[255], 255);
    // Equal or crossed points leave no positive span to divide by, so the table changes nothing.
    // Crossed points do occur, as with 50 percent clipping at both ends.
    EXPECT_EQ(imagingStretchTable(100, 100), imagingIdentityTable());
    EXPECT_EQ(imagingStretchTable(150, 100), imagingIdentityTable());
}

TEST(ImagingTables, BrightnessAndContrastCurves) {
    // 7 and -3 are no known curves; they too must leave the picture unchanged at neutral settings.
    for (int32_t curve : {0, 1, 2, 7, -3}) {
        EXPECT_EQ(imagingBrightnessContrastTable(0, 0, curve, 1.0), imagingIdentityTable())
            << "curve " << curve;
    }
    // The smooth curve keeps black and white and never reverses tones.
    for (int32_t brightness = -50; brightness <= 50; brightness += 5) {
        // Both settings run through their range in steps of 5, which makes 121 tables. Equal
        // neighbours pass is_sorted: tones may merge but not swap.
        for (int32_t contrast = -50; contrast <= 50; contrast += 5) {
            const ImagingTable table =
                imagingBrightnessContrastTable(brightness, contrast, imagingCurveSmooth, 1.0);
            const std::string what = std::to_string(brightness) + ", " + std::to_string(contrast);
            EXPECT_EQ(table[0], 0) << what;
            EXPECT_EQ(table[255], 255) << what;
            EXPECT_TRUE(std::is_sorted(table.begin(), table.end())) << what;
        }
    }
    // The straight lines clip.
    const ImagingTable brighter = imagingBrightnessContrastTable(50, 0, imagingCurveLinear, 1.0);
    // Black is lifted to 64; the same lift would take 200 to 264, which is held at 255.
    EXPECT_EQ(brighter[0], 64);
    EXPECT_EQ(brighter[200], 255);
    // Curve 1 is the same line as curve 0, and so is any unknown curve.
    EXPECT_EQ(imagingBrightnessContrastTable(20, -30, 1, 1.0),
              imagingBrightnessContrastTable(20, -30, 0, 1.0));
    EXPECT_EQ(imagingBrightnessContrastTable(20, -30, 9, 1.0),
              imagingBrightnessContrastTable(20, -30, 0, 1.0));
    // Gamma above 1 lightens the mid-tones.
    EXPECT_GT(imagingBrightnessContrastTable(0, 0, imagingCurveSmooth, 2.0)[128], 170);
}

TEST(ImagingTables, LightnessCurveKeepsEndsAndOrder) {
    // The table holds offsets to add to a lightness and not new values, so neutral settings mean 0
    // throughout.
    for (int32_t v : imagingLightnessOffsets(0, 0)) {
        EXPECT_EQ(v, 0);
    }
    for (int32_t shadows = 0; shadows <= 100; shadows += 10) {
        for (int32_t highlights = 0; highlights <= 100; highlights += 10) {
            const auto offsets = imagingLightnessOffsets(shadows, highlights);
            const std::string what = std::to_string(shadows) + ", " + std::to_string(highlights);
            EXPECT_EQ(offsets[0], 0) << what;
            EXPECT_EQ(offsets[255], 0) << what;
            for (int32_t y = 1; y < 256; ++y) {
                // Compares the resulting tones y + offset of two neighbours. An offset may
                // therefore fall by at most 1 per step: 10 at one level needs at least 9 at the
                // next.
                ASSERT_GE(y + offsets[y], y - 1 + offsets[y - 1]) << what << " at " << y;
            }
        }
    }
    // Shadows lighten a dark tone and highlights darken a bright one, hence the opposite signs.
    EXPECT_GT(imagingLightnessOffsets(40, 0)[60], 0);
    EXPECT_LT(imagingLightnessOffsets(0, 40)[190], 0);
}

}  // namespace
