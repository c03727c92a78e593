/*
 * Checks the six-tap Lanczos filter in stages: the sampled window table, the routines that turn a
 * fraction into six weights, and the kernels that apply such weights along and down rows. The
 * weight routines are reached through one signature, so the tests can walk a list of
 * instruction-set levels, of which all but the generic one exist on x86 alone. Tap t belongs to
 * the sample t - 2 away from the base sample, and the expected weights and columns follow from
 * that. The kernel tests take their weights from the generic routine or set a single tap by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "resample/lanczos_kernels.h"
#include "resample/lanczos_weights.h"

namespace {

using WeightsRoutine = void (*)(const float*, int32_t, float*);

struct Level {
    const char* name;
    WeightsRoutine weights;
};

// The SSE2 and SSE3 routines take the table as a fourth argument, so these wrappers bind it to
// give them the signature stored in kLevels.
void sse2WithTable(const float* f, int32_t n, float* w) {
    lanczosWeightsSse2(f, n, w, lanczosTable);
}
void sse3WithTable(const float* f, int32_t n, float* w) {
    lanczosWeightsSse3(f, n, w, lanczosTable);
}

const Level kLevels[] = {
    {"generic", lanczosWeightsGeneric},
#if defined(__x86_64__) || defined(__i386__)
    {"sse", lanczosWeightsSse},
    {"sse2", sse2WithTable},
    {"sse3", sse3WithTable},
#endif
};

std::vector<float> weightsOf(WeightsRoutine routine, const std::vector<float>& fractions) {
    // Six weights per fraction, filled with 123 first so that a tap the routine leaves unwritten
    // shows up as a wrong weight.
    std::vector<float> w(6 * fractions.size(), 123.0f);
    routine(fractions.data(), int32_t(fractions.size()), w.data());
    return w;
}

TEST(LanczosTable, HoldsTheWindowWithExactZeros) {
    const struct {
        int index;
        double value;
    } kRows[] = {{0, 1.0},          {1, 0.9998172},   {50, 0.6079271},
                 {150, -0.1350949}, {250, 0.0243171}, {299, 1.118e-5}};
    for (const auto& row : kRows)
        EXPECT_NEAR(lanczosTable[row.index], row.value, 1e-7) << "entry " << row.index;
    EXPECT_EQ(lanczosTable[100], 0.0f);
    // -0.0f compares equal to 0.0f, so the sign of entry 100 needs its own check. The weights of
    // fraction 0 are later expected to carry it in taps 1 and 3.
    EXPECT_TRUE(std::signbit(lanczosTable[100]));
    for (int zero : {200, 300, 301}) {
        EXPECT_EQ(lanczosTable[zero], 0.0f) << zero;
        EXPECT_FALSE(std::signbit(lanczosTable[zero])) << zero;
    }
    // Every entry is sinc(x) sinc(x / 3) at x = i / 100.
    const double pi = std::acos(-1.0);
    for (int i = 1; i < 300; ++i) {
        const double x = i / 100.0;
        const double l = std::sin(pi * x) / (pi * x) * (std::sin(pi * x / 3) / (pi * x / 3));
        EXPECT_NEAR(lanczosTable[i], l, 1e-7) << "entry " << i;
    }
}

// Weights are window values divided by their sum. For 0.5 the distances are 2.5, 1.5, 0.5, 0.5,
// 1.5 and 2.5; the table values there add up to 0.9942986, and 0.6079271 / 0.9942986 gives
// 0.611413. The 0.75 row is the 0.25 row reversed.
TEST(LanczosWeights, StatedFractionsOnEveryLevel) {
    const struct {
        float fraction;
        double w[6];
    } kCases[] = {
        {0.5f, {0.0244565, -0.135870, 0.611413, 0.611413, -0.135870, 0.0244565}},
        {0.25f, {0.0301123, -0.133275, 0.892771, 0.271011, -0.0679973, 0.0073783}},
        {0.75f, {0.0073783, -0.0679973, 0.271011, 0.892771, -0.133275, 0.0301123}},
    };
    for (const Level& level : kLevels) {
        for (const auto& c : kCases) {
            const std::vector<float> w = weightsOf(level.weights, {c.fraction});
            for (int t = 0; t < 6; ++t) {
                // Six significant digits.
                EXPECT_NEAR(w[t], c.w[t], 6e-6 * std::fabs(c.w[t]))
                    << level.name << " fraction " << c.fraction << " tap " << t;
            }
        }
        // A fraction of 0 takes the base sample alone, signs included.
        const std::vector<float> w = weightsOf(level.weights, {0.0f});
        // Taps 1 and 3 lie at distance 1, where the window is -0.0. Taps 0 and 4 lie at distance 2
        // and tap 5 at distance 3, where it is +0.0.
        const float expected[6] = {0.0f, -0.0f, 1.0f, -0.0f, 0.0f, 0.0f};
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(w[t], expected[t]) << level.name << " tap " << t;
            EXPECT_EQ(std::signbit(w[t]), std::signbit(expected[t])) << level.name << " tap " << t;
        }
        // The driver's tolerance may leave a fraction just below 0.
        const std::vector<float> nearZero = weightsOf(level.weights, {-1e-7f});
        EXPECT_EQ(nearZero[2], 1.0f) << level.name;
        // Tap 5 is now slightly more than 3 away, outside the window, so its weight must be
        // exactly 0 and not merely small.
        EXPECT_EQ(nearZero[5], 0.0f) << level.name;
        // In double precision the other taps stay below 1e-7; single precision
        // rounds the distances and lands a little above.
        const float bound = level.weights == lanczosWeightsGeneric ? 1e-7f : 2e-7f;
        for (int t : {0, 1, 3, 4})
            EXPECT_LT(std::fabs(nearZero[t]), bound) << level.name << " tap " << t;
    }
}

TEST(LanczosWeights, LevelsAgreeWithinStatedBounds) {
#if defined(__x86_64__) || defined(__i386__)
    constexpr int kCount = 100000;
    std::vector<float> fractions(kCount);
    for (int i = 0; i < kCount; ++i)
        fractions[i] = float(i) / kCount;
    const std::vector<float> generic = weightsOf(lanczosWeightsGeneric, fractions);
    const std::vector<float> sse = weightsOf(lanczosWeightsSse, fractions);
    const std::vector<float> sse2 = weightsOf(sse2WithTable, fractions);
    const std::vector<float> sse3 = weightsOf(sse3WithTable, fractions);
    double worstVector = 0, worstSse = 0;
    int orderDiffers = 0;
    for (size_t n = 0; n < generic.size(); ++n) {
        worstVector = std::max({worstVector, std::fabs(double(generic[n]) - sse[n]),
                                std::fabs(double(generic[n]) - sse2[n])});
        worstSse = std::max(worstSse, std::fabs(double(sse[n]) - sse2[n]));
        orderDiffers += sse[n] != sse2[n];
        // Compared as bits, so even a differing sign of zero fails. That lets the checks below
        // leave out the SSE3 weights.
        ASSERT_EQ(std::memcmp(&sse2[n], &sse3[n], 4), 0) << "SSE2 and SSE3 differ at " << n;
    }
    EXPECT_LE(worstVector, 4e-7);
    EXPECT_LE(worstSse, 2e-7);
    EXPECT_GT(orderDiffers, 0) << "the SSE and SSE2 summation orders should differ somewhere";
    for (const std::vector<float>* w : {&generic, &sse, &sse2}) {
        for (int i = 0; i < kCount; ++i) {
            double sum = 0;
            for (int t = 0; t < 6; ++t)
                sum += (*w)[6 * i + t];
            ASSERT_NEAR(sum, 1.0, 1e-6) << "fraction " << fractions[i];
        }
    }
    // All six taps are non-zero strictly inside (0, 1).
    for (int i = 1000; i <= 99000; i += 1000) {
        for (int t = 0; t < 6; ++t)
            ASSERT_NE(generic[6 * i + t], 0.0f) << fractions[i];
    }
#else
    GTEST_SKIP() << "vector levels are x86 only";
#endif
}

// Filters one six-sample row at base column 2 with the weights of a fraction.
float filterRow(const std::vector<uint8_t>& row, float fraction) {
    float w[6];
    lanczosWeightsGeneric(&fraction, 1, w);
    // With base column 2, taps 0 to 5 read columns 0 to 5, so a six-sample row needs no clamping.
    const int64_t base = 2;
    float out = 0;
    lanczosHorizontal1ch8u(row.data(), &base, w, &out, 1, 0, int32_t(row.size()));
    return out;
}

// At 0.5 the two outer left taps add up to 0.0244565 - 0.135870, about -0.1114. Times 255 that is
// the -28.41 of the falling edge, and the rising edge gets 255 + 28.41 = 283.41.
TEST(LanczosKernel, OvershootIsKeptInBuffersAndClampedOnOutput) {
    const float up = filterRow({0, 0, 255, 255, 255, 255}, 0.5f);
    const float down = filterRow({255, 255, 0, 0, 0, 0}, 0.5f);
    EXPECT_NEAR(up, 283.41034, 1e-4);
    EXPECT_NEAR(down, -28.410324, 1e-4);
    EXPECT_NEAR(filterRow({10, 20, 30, 40, 50, 60}, 0.5f), 35.0, 1e-4);
    EXPECT_NEAR(filterRow({10, 20, 30, 40, 50, 60}, 0.25f), 32.302, 1e-3);

    // Down the rows with the weights of fraction 0, only row r counts.
    float rowWeights[6];
    const float zero = 0.0f;
    lanczosWeightsGeneric(&zero, 1, rowWeights);
    // Values this large would show in the results if a row other than the third had any weight.
    const float junk[2] = {1000.0f, -1000.0f};
    const float values[2] = {up, down};
    const float* rows[6] = {junk, junk, values, junk, junk, junk};
    uint8_t bytes[2];
    lanczosVertical8u(bytes, 2, rowWeights, rows);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    uint16_t words[2];
    lanczosVertical16u(words, 2, rowWeights, rows);
    // 283.41 fits in 16 bits, so only the negative value is clamped here, while the 8-bit output
    // above clamps both.
    EXPECT_EQ(words[0], 283);
    EXPECT_EQ(words[1], 0);
    float floats[2];
    lanczosVertical32f(floats, 2, rowWeights, rows);
    EXPECT_EQ(floats[0], up);
    EXPECT_EQ(floats[1], down);
}

TEST(LanczosKernel, TapsAreClampedAtTheImageEdges) {
    // One-column weights that pick a single tap show which column it read.
    const uint8_t image[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    const struct {
        int64_t base;  // relative to the region's origin
        int32_t regionLeft;
        int32_t columnsToRight;
        int tap;
        float expected;
    } kCases[] = {
        {0, 0, 8, 0, 11},  // two left of column 0 reads column 0
        {0, 1, 7, 0, 11},  // region at column 1: two left reads column 0
        {0, 2, 6, 1, 12},  // region at column 2: the taps left of it read the image
        {0, 2, 6, 0, 11}, {6, 1, 7, 5, 18},  // past the last column reads the last
        {3, 1, 7, 5, 18},                    // three right of region column 3 is image column 7
    };
    // The column read is regionLeft + base + tap - 2, held to 0..7. For {6, 1, 7, 5} that is 1 + 6
    // + 3 = 10, which becomes column 7 with value 18.
    for (const auto& c : kCases) {
        float w[6] = {};
        w[c.tap] = 1.0f;
        float out = -1;
        // The source pointer starts at the region, not at the image, so taps to its left are read
        // at negative offsets. regionLeft tells the kernel how far back it may go.
        lanczosHorizontal1ch8u(image + c.regionLeft, &c.base, w, &out, 1, c.regionLeft,
                               c.columnsToRight);
        EXPECT_EQ(out, c.expected) << "base " << c.base << " tap " << c.tap;
    }
}

}  // namespace
