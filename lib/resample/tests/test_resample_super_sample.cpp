/*
 * Checks reduction by averaging, from the public resize entries through the per-level drivers down
 * to single kernels and column sums. A factor is destination size over source size, so a
 * destination sample averages 1 / factor source samples along each axis, with edge samples
 * weighted by the part covered. Whole ratios must give identical 8-bit results on all levels,
 * while fractional ones may differ where an average sits on a rounding tie, and the tests pin
 * those differences down. Destinations are prefilled with a marker, so samples that must stay
 * untouched can be checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "resample/resample.h"
#include "resample/super_sample.h"
#include "resample_test_support.h"

namespace {

using resample_test::ForcedLevel;
using resample_test::kAllLevels;
using resample_test::keepsFloatControl;
using resample_test::levelName;

using Image = std::vector<uint8_t>;

// Reduces a packed 8-bit image (rows `width * channels` bytes) through the
// entry of its channel count; the destination is dstW x dstH, initially 0xEE.
struct Reduced {
    ResampleStatus status;
    Image pixels;
};

// Steps are packed and the rectangle covers the whole image. The 0xEE fill lets callers tell
// samples that were not written from real results.
Reduced reduce(const Image& src, int32_t width, int32_t height, int32_t channels, int32_t dstW,
               int32_t dstH, double xFactor, double yFactor, int32_t interpolation = 8) {
    Reduced out{resampleOk, Image(size_t(dstW) * dstH * channels, 0xEE)};
    auto entry = channels == 1   ? resampleResize1ch
                 : channels == 3 ? resampleResize3ch
                                 : resampleResize4ch;
    out.status = keepsFloatControl([&] {
        return entry(src.data(), width, height, width * channels, {0, 0, width, height},
                     out.pixels.data(), dstW * channels, dstW, dstH, xFactor, yFactor,
                     interpolation);
    });
    return out;
}

Image randomImage(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Image image(n);
    for (auto& b : image)
        b = uint8_t(random());
    return image;
}

TEST(ResampleSuperSample, StatedAveragesOnEveryLevel) {
    const Image ramp = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const Image rows = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        SCOPED_TRACE(levelName(level));
        // Each destination sample covers 2.5 source samples. The first is (10 + 20 + 0.5 * 30) /
        // 2.5 = 18, the second (0.5 * 30 + 40 + 50) / 2.5 = 42. The rows case below does the same
        // down a column.
        Reduced across = reduce(ramp, 10, 1, 1, 4, 1, 0.4, 1.0);
        EXPECT_EQ(across.status, resampleOk);
        EXPECT_EQ(across.pixels, (Image{18, 42, 68, 92}));
        Reduced down = reduce(rows, 1, 10, 1, 1, 4, 1.0, 0.4);
        EXPECT_EQ(down.pixels, (Image{8, 32, 58, 82}));
        // The average of 2.5 is expected to round up to 3.
        EXPECT_EQ(reduce({1, 2, 3, 4}, 2, 2, 1, 1, 1, 0.5, 0.5).pixels, Image{3});
        for (int32_t channels : {1, 3, 4}) {
            Image uniform(size_t(37) * 23 * channels, 200);
            // 37 * 0.4 is 14.8 and 23 * 0.7 is 16.1, so both axes use partly covered samples.
            // Their weights must still add up to 1, or a uniform image would drift from 200.
            Reduced r = reduce(uniform, 37, 23, channels, 14, 16, 0.4, 0.7);
            EXPECT_EQ(r.status, resampleOk);
            EXPECT_EQ(r.pixels, Image(r.pixels.size(), 200)) << channels;
        }
    }
}

// Where the levels' arithmetic parts: single-precision products on the vector
// levels, and the lane join of long one-channel runs on the SSE3 level.
TEST(ResampleSuperSample, LevelsDifferOnlyWhereTheirArithmeticDoes) {
    // A sample covers 4/3 columns: (1 + 11 / 3) * 0.75 is 3.5, exactly between two bytes, so the
    // last bit of the arithmetic decides between 3 and 4.
    const Image row = {1, 11, 0, 0};
    Image tall(size_t(22) * 4, 0);
    // The first result covers row 0 and a third of row 1 over 11 columns: 110 / 3 * 0.75 / 11 =
    // 2.5, again a tie. Here the SSE3 level alone reaches 3.
    const uint8_t second[] = {0, 5, 100, 5};
    std::copy(std::begin(second), std::end(second), tall.begin() + 22);
    // Both tables are indexed by the level's value, in the order generic, SSE, SSE2, SSE3.
    const int expectedFirst[4] = {3, 4, 4, 4};
    const int expectedSecond[4] = {2, 2, 2, 3};
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        Reduced a = reduce(row, 4, 1, 1, 3, 1, 0.75, 1.0);
        EXPECT_EQ(a.pixels[0], expectedFirst[level]) << levelName(level);
        Reduced b = reduce(tall, 22, 4, 1, 2, 3, 1.0 / 11, 0.75);
        ASSERT_EQ(b.status, resampleOk);
        EXPECT_EQ(b.pixels[0], expectedSecond[level]) << levelName(level);
    }
}

// With whole reciprocals in both directions no sample is split between groups, so there are no
// fractional weights for the levels to round differently. The 61 x 41 case also leaves source
// columns and rows over: 61 / 3 fills 20 groups and one column remains.
TEST(ResampleSuperSample, WholeRatiosGiveTheSameBytesOnEveryLevel) {
    struct Case {
        int32_t width, height, channels, dstW, dstH;
        double xf, yf;
    } const cases[] = {{64, 40, 1, 32, 20, 0.5, 0.5},
                       {61, 41, 3, 20, 20, 1.0 / 3, 0.5},
                       {48, 36, 4, 12, 9, 0.25, 0.25},
                       {100, 7, 1, 4, 1, 1.0 / 25, 1.0 / 7}};
    for (const Case& c : cases) {
        const Image src = randomImage(size_t(c.width) * c.height * c.channels, 3);
        Image generic;
        for (ResampleLevel level : kAllLevels) {
            ForcedLevel forced(level);
            Reduced r = reduce(src, c.width, c.height, c.channels, c.dstW, c.dstH, c.xf, c.yf);
            ASSERT_EQ(r.status, resampleOk);
            // The reference is taken when the generic level comes up, so kAllLevels has to list it
            // before the others.
            if (level == levelGeneric) {
                generic = r.pixels;
            } else {
                EXPECT_EQ(r.pixels, generic) << levelName(level) << " " << c.channels;
            }
        }
    }
}

// The scaled width is rounded to the nearest whole number and then cut to the destination width.
// 100 * 0.29 falls just short of 29 in double and still gives 29, 2.5 gives 2, and 10 * 0.4 = 4 is
// cut to 3. A width of 0.4 rounds to nothing and is reported as an error.
TEST(ResampleSuperSample, DestinationSizeFollowsTheScaledRectangle) {
    struct Case {
        int32_t width, dstW;
        double factor;
        int32_t expected;  // columns written, or a status when negative
    } const cases[] = {{5, 3, 0.5, 2},    {100, 40, 0.29, 29}, {1, 4, 0.6, 1},
                       {1, 4, 0.4, -201}, {100, 200, 0.5, 50}, {10, 3, 0.4, 3}};
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << levelName(level) << " width " << c.width);
            // Exactly sized, so ASan sees any read beyond the rectangle.
            const Image src(c.width, 77);
            Reduced r = reduce(src, c.width, 1, 1, c.dstW, 1, c.factor, 1.0);
            if (c.expected < 0) {
                EXPECT_EQ(r.status, c.expected);
                EXPECT_EQ(r.pixels, Image(c.dstW, 0xEE));
                continue;
            }
            ASSERT_EQ(r.status, resampleOk);
            for (int32_t i = 0; i < c.dstW; ++i) {
                // Columns past the scaled width keep the marker, as with 100 * 0.5 = 50 in a
                // destination of 200.
                EXPECT_EQ(r.pixels[i], i < c.expected ? 77 : 0xEE) << i;
            }
        }
    }
}

// Every ratio's reciprocal is tested for being whole in double precision.
TEST(ResampleSuperSample, ModeComesFromTheRatiosInDoublePrecision) {
    // Static because the lambda must convert to a plain function pointer, which rules out
    // captures.
    static SuperSampleJob seen;
    auto capture = [](const SuperSampleJob& job) {
        seen = job;
        return resampleOk;
    };
    SuperSampleKernelSet set{};
    // Each slot gets the capturing kernel, so whichever one the driver picks, its job is recorded
    // and no pixel is read. That is why a one-byte array can stand for the images.
    for (auto& type : set.kernels) {
        for (auto& kernel : type)
            kernel = capture;
    }
    uint8_t pixels[1] = {};
    struct Case {
        int32_t width;
        double xf, yf;
        // Mode 2 means that only the x reciprocal is not whole, mode 1 that only the y reciprocal
        // is not, and 0 that both are. 1 / (1.0 / 49) misses 49 in double, so it counts as
        // fractional, while 1 / (1.0 / 3) is exactly 3.
        int32_t mode, srcColumns;
    } const cases[] = {{196, 4.0 / 196, 1.0 / 3, 2, 196},
                       {5, 0.5, 1.0 / 49, 1, 5},
                       {300, 0.3, 1.0, 2, 71},
                       {90, 1.0 / 3, 0.25, 0, 64}};
    for (const Case& c : cases) {
        ASSERT_EQ(resizeSuperSampleWith(set, pixels, c.width, 1000, c.width, {0, 0, c.width, 1000},
                                        pixels, 100, 20, 100, c.xf, c.yf, 1, 1, sample8u, 0),
                  resampleOk);
        // The expected counts fit the columns needed plus four, capped at the source width. The
        // destination is cut to 20 columns, so a factor of 1/3 needs 60 and gives 64, and 0.3
        // needs 67 and gives 71. Widths 196 and 5 meet the cap.
        EXPECT_EQ(seen.mode, c.mode) << c.width;
        EXPECT_EQ(seen.srcColumns, c.srcColumns) << c.width;
    }
}

// Several rows hold more than one fault, and the expected status names the one checked first. The
// first row has a null source, a negative origin and a zero width, and reports the pointer. The
// fourth reports the missing overlap ahead of its zero destination width. Factors of 0 and NaN are
// both refused, and interpolation 8 is refused when a factor exceeds 1.
TEST(ResampleSuperSample, ArgumentsAreCheckedInOrderAndNothingIsWritten) {
    const Image src(16 * 16 * 3, 9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        bool nullSrc;
        ResampleRect rect;
        int32_t dstW;
        double xf, yf;
        int32_t interpolation;
        ResampleStatus status;
    } const cases[] = {
        {true, {-1, 0, 4, 4}, 0, 0.5, 0.5, 8, resampleNullPointer},
        {false, {-1, 0, 4, 4}, 4, 0.5, 0.5, 8, resampleBadSize},
        {false, {0, 0, 0, 4}, 4, 0.5, 0.5, 8, resampleBadSize},
        {false, {16, 0, 4, 4}, 0, 0.5, 0.5, 8, resampleNoOverlap},
        {false, {0, 0, 4, 4}, 0, 0.5, 0.5, 8, resampleBadSize},
        {false, {0, 0, 4, 4}, 4, 0.0, 0.5, 8, resampleBadFactor},
        {false, {0, 0, 4, 4}, 4, 0.5, nan, 8, resampleBadFactor},
        {false, {0, 0, 1, 4}, 4, 0.4, 0.5, 8, resampleEmptyResult},
        {false, {0, 0, 16, 16}, 4, 1.0, 1.5, 8, resampleBadInterpolation},
        {false, {0, 0, 16, 16}, 4, nan, 0.5, 8, resampleBadFactor},
    };
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        for (const Case& c : cases) {
            Image dst(4 * 4 * 3, 0xEE);
            ResampleStatus status = keepsFloatControl([&] {
                return resampleResize3ch(c.nullSrc ? nullptr : src.data(), 16, 16, 48, c.rect,
                                         dst.data(), 12, c.dstW, 4, c.xf, c.yf, c.interpolation);
            });
            EXPECT_EQ(status, c.status) << levelName(level) << " expecting " << c.status;
            EXPECT_EQ(dst, Image(dst.size(), 0xEE));
        }
    }
}

// At factor 1 each group is a single sample, so averaging must return the input bytes exactly,
// also through the vector arithmetic.
TEST(ResampleSuperSample, UnitFactorsAreACopyThroughSuperSampling) {
    const Image src = randomImage(13 * 9 * 4, 11);
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        Reduced r = reduce(src, 13, 9, 4, 13, 9, 1.0, 1.0);
        EXPECT_EQ(r.status, resampleOk);
        EXPECT_EQ(r.pixels, src) << levelName(level);
    }
}

// Three of four samples averaged: the fourth destination sample is untouched,
// whole and fractional, on every level.
TEST(ResampleSuperSample, ThreeOfFourSamplesLeaveTheFourthAlone) {
    const Image src = randomImage(40 * 30 * 4, 5);
    // The drivers are called directly, since the stride of 4 with a layout of 3 has no counterpart
    // among the three resize entries used above. The index is the level's value.
    const SuperSampleVariant drivers[4] = {resizeSuperSample, resizeSuperSampleSse,
                                           resizeSuperSampleSse2, resizeSuperSampleSse3};
    for (double factor : {0.5, 0.3}) {
        Image reference;
        for (int level = 0; level < 4; ++level) {
            Image dst(20 * 15 * 4, 0x77);
            ASSERT_EQ(drivers[level](src.data(), 40, 30, 160, {0, 0, 40, 30}, dst.data(), 80, 20,
                                     15, factor, factor, 4, 3, sample8u, 0),
                      resampleOk);
            // The same reduction with all four samples averaged by the generic driver. Its first
            // three samples are what the three-sample form must reproduce.
            Image four(20 * 15 * 4, 0x77);
            ASSERT_EQ(resizeSuperSample(src.data(), 40, 30, 160, {0, 0, 40, 30}, four.data(), 80,
                                        20, 15, factor, factor, 4, 4, sample8u, 0),
                      resampleOk);
            for (size_t i = 0; i < dst.size(); ++i) {
                if (i % 4 == 3) {
                    ASSERT_EQ(dst[i], 0x77) << level << " " << i;
                } else if (level == 0 || factor == 0.5) {
                    ASSERT_EQ(dst[i], four[i]) << level << " " << i;
                }
            }
        }
    }
}

TEST(ResampleSuperSample, WideSamplesAndPlanes) {
    // 16-bit and float uniform images keep their value.
    std::vector<uint16_t> wide(64 * 64, 65535), wideOut(4, 0);
    ASSERT_EQ(resizeSuperSample(wide.data(), 64, 64, 128, {0, 0, 64, 64}, wideOut.data(), 4, 2, 2,
                                0.5 / 16, 0.5 / 16, 1, 1, sample16u, 0),
              resampleOk);
    EXPECT_EQ(wideOut, std::vector<uint16_t>(4, 65535));
    // 257 * 255 is 65535 samples of 65535 each. Their sum, 4294836225, is just below 2^32 and so
    // tests the upper end of a 32-bit sum.
    std::vector<uint16_t> big(257 * 255, 65535), bigOut(1, 0);
    ASSERT_EQ(resizeSuperSample(big.data(), 257, 255, 514, {0, 0, 257, 255}, bigOut.data(), 2, 1, 1,
                                1.0 / 257, 1.0 / 255, 1, 1, sample16u, 0),
              resampleOk);
    EXPECT_EQ(bigOut[0], 65535);
    std::vector<float> floats(30 * 20 * 4, 0.25f), floatOut(12 * 8 * 4, 0);
    ASSERT_EQ(resizeSuperSample(floats.data(), 30, 20, 480, {0, 0, 30, 20}, floatOut.data(), 192,
                                12, 8, 0.4, 0.4, 4, 4, sample32f, 0),
              resampleOk);
    EXPECT_EQ(floatOut, std::vector<float>(floatOut.size(), 0.25f));

    // Planar 8-bit: three planes for layout 3, each reduced like one channel.
    const Image p0(8 * 8, 10), p1(8 * 8, 20), p2(8 * 8, 30);
    Image d0(16, 0), d1(16, 0), d2(16, 0);
    // In planar form the source and destination arguments are arrays of plane pointers, and the
    // final argument of 1 selects it. The stride is then 1 because each plane holds a single
    // channel.
    const void* srcPlanes[3] = {p0.data(), p1.data(), p2.data()};
    void* dstPlanes[3] = {d0.data(), d1.data(), d2.data()};
    ASSERT_EQ(resizeSuperSample(srcPlanes, 8, 8, 8, {0, 0, 8, 8}, dstPlanes, 4, 4, 4, 0.5, 0.5, 1,
                                3, sample8u, 1),
              resampleOk);
    EXPECT_EQ(d0, Image(16, 10));
    EXPECT_EQ(d2, Image(16, 30));
    dstPlanes[1] = nullptr;  // a missing plane is refused before anything is written
    Image untouched(16, 0);
    // Plane 0 gets a fresh buffer: if planes were checked one at a time while working, it would
    // already be filled when the missing plane 1 was found.
    dstPlanes[0] = untouched.data();
    EXPECT_EQ(resizeSuperSample(srcPlanes, 8, 8, 8, {0, 0, 8, 8}, dstPlanes, 4, 4, 4, 0.5, 0.5, 1,
                                3, sample8u, 1),
              resampleNullPointer);
    EXPECT_EQ(untouched, Image(16, 0));

    // An unknown sample type is an error, not a silent success.
    EXPECT_EQ(resizeSuperSample(p0.data(), 8, 8, 8, {0, 0, 8, 8}, d0.data(), 4, 4, 4, 0.5, 0.5, 1,
                                1, 7, 0),
              resampleBadSize);
}

TEST(ResampleSuperSample, PlanesStopAtTheFirstFailure) {
    // Static for use in a lambda without captures, and set to 0 here so that a repeated run of the
    // test starts over.
    static int calls;
    calls = 0;
    SuperSampleKernelSet set{};
    // Fails on the second call. The driver must pass that status on and leave planes three and
    // four alone, which keeps the count at 2.
    set.kernels[sample8u][0] = [](const SuperSampleJob&) {
        return ++calls == 2 ? resampleNoMemory : resampleOk;
    };
    uint8_t plane[16] = {};
    const void* srcPlanes[4] = {plane, plane, plane, plane};
    void* dstPlanes[4] = {plane, plane, plane, plane};
    EXPECT_EQ(resizeSuperSampleWith(set, srcPlanes, 4, 4, 4, {0, 0, 4, 4}, dstPlanes, 4, 2, 2, 0.5,
                                    0.5, 1, 4, sample8u, 1),
              resampleNoMemory);
    EXPECT_EQ(calls, 2);
}

// One destination pixel covering 17.6 M source pixels: the group sum passes
// 32 bits and must still average to the source value.
TEST(ResampleSuperSample, HugeWholeGroupsDoNotWrap) {
    // 4200 * 4200 * 255 is 4498200000, more than the 4294967295 that 32 bits can hold. A wrapped
    // sum would give an average far below 255.
    const int32_t side = 4200;
    const Image src(size_t(side) * side, 255);
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        Reduced r = reduce(src, side, side, 1, 1, 1, 1.0 / side, 1.0 / side);
        EXPECT_EQ(r.status, resampleOk);
        EXPECT_EQ(r.pixels, Image{255}) << levelName(level);
    }
}

TEST(ResampleSuperSample, ColumnSumsAgreeAcrossLevels) {
    using Sums = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
    const Sums oneChannel[] = {superSampleColumnSums1ch8u, superSampleColumnSums1ch8uSse,
                               superSampleColumnSums1ch8uSse2};
    const Image rows(3 * 24, 255);
    for (Sums sums : oneChannel) {
        std::vector<uint32_t> buffer(24, 0);
        // Three rows of 255 add up to 765. Twenty of the 24 columns are asked for, which leaves
        // columns after a block of 16, and element 20 must stay 0.
        sums(rows.data(), 24, 20, 3, buffer.data());
        EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + 20),
                  std::vector<uint32_t>(20, 765));
        EXPECT_EQ(buffer[20], 0u);
        sums(rows.data(), 24, 0, 3, buffer.data());  // no columns: nothing changes
        EXPECT_EQ(buffer[0], 765u);
    }
    using StrideSums = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t);
    const Image pixels = randomImage(2 * 7 * 4, 2);
    for (StrideSums sums :
         {StrideSums(superSampleColumnSumsNch8u), StrideSums(superSampleColumnSumsNch8uSse2)}) {
        alignas(32) uint32_t buffer[28];
        std::fill(std::begin(buffer), std::end(buffer), 0u);
        // Marks the fourth element of each pixel. With three of four samples summed, those marks
        // must survive on both forms.
        for (int c = 0; c < 7; ++c)
            buffer[c * 4 + 3] = 99;
        sums(pixels.data(), 28, 7, 2, buffer, 4);
        for (int i = 0; i < 28; ++i) {
            // A row is 7 pixels of 4 bytes, so pixels[28 + i] is the sample directly below
            // pixels[i].
            EXPECT_EQ(buffer[i], i % 4 == 3 ? 99u : uint32_t(pixels[i]) + pixels[28 + i]) << i;
        }
    }
}

// --- 16-bit and float samples ---------------------------------------------

const SuperSampleVariant kDrivers[4] = {resizeSuperSample, resizeSuperSampleSse,
                                        resizeSuperSampleSse2, resizeSuperSampleSse3};

// Reduces a packed image of `stride` samples per pixel (layout 1, 3 or 4)
// through the driver of `level` into `dst`, whose rows are dstStep bytes apart.
template <typename T>
ResampleStatus reduceWide(int level, const std::vector<T>& src, int32_t width, int32_t height,
                          int32_t stride, int32_t layout, T* dst, int32_t dstStep, int32_t dstW,
                          int32_t dstH, double xf, double yf) {
    // Any T other than float is treated as 16-bit samples, so the template is meant for float and
    // uint16_t only.
    const int32_t type = std::is_same_v<T, float> ? sample32f : sample16u;
    const int32_t step = width * stride * int32_t(sizeof(T));
    return keepsFloatControl([&] {
        return kDrivers[level](src.data(), width, height, step, {0, 0, width, height}, dst, dstStep,
                               dstW, dstH, xf, yf, stride, layout, type, 0);
    });
}

// The first destination sample of each stated case, level by level: single-
// precision products round 1134.5 up on the vector levels, the SSE3 lane join
// rounds 2586.5 up, and single-precision column runs drop the 1s next to 2^24
// that double precision keeps.
TEST(ResampleSuperSample, WideSamplesFollowEachLevelsArithmetic) {
    // (1000 + 1538 / 3) * 0.75 is exactly 1134.5, so the outcome depends on the precision of the
    // products.
    std::vector<uint16_t> pair = {1000, 1538, 0, 0};
    std::vector<uint16_t> tall(2 * 22, 0);
    // The values add up to 113806 in the second row, of which a third is covered: 113806 / 3 *
    // 0.75 / 11 = 2586.5.
    const uint16_t second[] = {65535, 0, 0, 18271, 0, 0, 30000};
    std::copy(std::begin(second), std::end(second), tall.begin() + 22);
    const int expectedPair[4] = {1134, 1135, 1135, 1135};
    const int expectedTall[4] = {2586, 2586, 2586, 2587};

    const float big = 16777216.0f;  // 2^24
    // The exact sum is 16777218, and a sixteenth of it is 1048576.125. A float cannot hold 2^24 +
    // 1, so adding the 1s one by one to the big value in single precision loses both and leaves
    // 1048576.
    std::vector<float> sixteen(16, 0.0f);
    sixteen[0] = big;
    sixteen[1] = sixteen[3] = 1.0f;
    const float expectedSixteen[4] = {1048576.125f, 1048576.125f, 1048576.125f, 1048576.0f};
    const float quarterColumn[4] = {big, 1, 1, 0};

    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(levelName(ResampleLevel(level)));
        uint16_t out[3] = {};
        ASSERT_EQ(reduceWide(level, pair, 4, 1, 1, 1, out, 6, 3, 1, 0.75, 1.0), resampleOk);
        EXPECT_EQ(out[0], expectedPair[level]);
        ASSERT_EQ(reduceWide(level, tall, 22, 2, 1, 1, out, 4, 2, 1, 1.0 / 11, 0.75), resampleOk);
        EXPECT_EQ(out[0], expectedTall[level]);

        float one = 0;
        ASSERT_EQ(reduceWide(level, sixteen, 16, 1, 1, 1, &one, 4, 1, 1, 1.0 / 16, 1.0),
                  resampleOk);
        EXPECT_EQ(one, expectedSixteen[level]);

        // Four channels, and three of three or of four: the same column of
        // values in every averaged sample.
        for (auto [stride, layout] : {std::pair{4, 4}, std::pair{3, 3}, std::pair{4, 3}}) {
            // The 5s remain only in the fourth sample of the stride 4, layout 3 case. That sample
            // is not averaged, so its destination must keep the -1 set below.
            std::vector<float> src(4 * stride, 5.0f);
            for (int c = 0; c < 4; ++c) {
                for (int s = 0; s < 3 + (layout == 4); ++s)
                    src[c * stride + s] = quarterColumn[c];
            }
            std::vector<float> pixel(stride, -1.0f);
            ASSERT_EQ(
                reduceWide(level, src, 4, 1, stride, layout, pixel.data(), 64, 1, 1, 0.25, 1.0),
                resampleOk);
            // A quarter of 16777218 is 4194304.5, which a float can still hold. The vector levels
            // lose the two 1s here and end at 4194304.
            const float expected = level == 0 ? 4194304.5f : 4194304.0f;
            for (int s = 0; s < stride; ++s) {
                EXPECT_EQ(pixel[s], s < 3 || layout == 4 ? expected : -1.0f)
                    << "stride " << stride << " layout " << layout << " sample " << s;
            }
        }
    }
}

// Four-channel float outputs of 9 x 0.1: the scalar form gives the float
// nearest 0.9, the block form 9 x fl(0.1), the next float above it. Which
// values take the block form follows the destination row's address.
TEST(ResampleSuperSample, FloatOutputsTakeTheBlockFormWhereTheRowIsAligned) {
    const float scalar = 0.9f, block = std::nextafter(0.9f, 1.0f);
    // The block form starts at the first 16-byte boundary of the row and handles 16 values at a
    // time. At offset 8 two floats come before the boundary, so values 2 to 17 use it. Two pixels
    // are only 8 values, too few, and from offset 2 steps of 4 bytes never reach a boundary.
    struct Case {
        int32_t dstW, offsetBytes;
        int32_t blockBegin, blockEnd;  // values in the block form
    } const cases[] = {{2, 0, 0, 0},  {4, 0, 0, 16},  {5, 8, 2, 18},
                       {5, 4, 3, 19}, {5, 12, 1, 17}, {5, 2, 0, 0}};
    for (const Case& c : cases) {
        const int32_t width = 10 * c.dstW;
        // Every destination sample averages nine 1s and one 0.
        std::vector<float> src(size_t(width) * 4, 1.0f);
        // The zero moves along with k and s, but each group of ten keeps exactly one for every
        // sample, so all sums are 9.
        for (int32_t k = 0; k < c.dstW; ++k) {
            for (int s = 0; s < 4; ++s)
                src[(size_t(k) * 10 + (k + s) % 10) * 4 + s] = 0.0f;
        }
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(testing::Message() << levelName(ResampleLevel(level)) << " width "
                                            << c.dstW << " offset " << c.offsetBytes);
            alignas(16) uint8_t storage[128] = {};
            float* dst = reinterpret_cast<float*>(storage + c.offsetBytes);
            ASSERT_EQ(
                reduceWide(level, src, width, 1, 4, 4, dst, 4 * c.dstW * 4, c.dstW, 1, 0.1, 1.0),
                resampleOk);
            for (int32_t i = 0; i < 4 * c.dstW; ++i) {
                float value;
                // Copied out by bytes because at offset 2 the value is not aligned for a float
                // read.
                std::memcpy(&value, storage + c.offsetBytes + 4 * i, 4);
                const bool inBlock = level > 0 && i >= c.blockBegin && i < c.blockEnd;
                EXPECT_EQ(value, inBlock ? block : scalar) << i;
            }
        }
    }
}

// Runs floats through whole ratios and 16-bit samples through fractional ones. The scaled width
// 14.8 is cut to the 14 columns of the destination, and full-scale 65535 must come back without
// loss or overflow.
TEST(ResampleSuperSample, UniformWideImagesKeepTheirValue) {
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(levelName(ResampleLevel(level)));
        for (auto [stride, layout] : {std::pair{1, 1}, std::pair{4, 4}, std::pair{3, 3}}) {
            const std::vector<float> ones(size_t(48) * 30 * stride, 1.0f);
            std::vector<float> out(size_t(24) * 15 * stride, 0.0f);
            ASSERT_EQ(reduceWide(level, ones, 48, 30, stride, layout, out.data(), 24 * stride * 4,
                                 24, 15, 0.5, 0.5),
                      resampleOk);
            EXPECT_EQ(out, std::vector<float>(out.size(), 1.0f)) << layout;

            const std::vector<uint16_t> white(size_t(37) * 23 * stride, 65535);
            std::vector<uint16_t> whiteOut(size_t(14) * 16 * stride, 0);
            ASSERT_EQ(reduceWide(level, white, 37, 23, stride, layout, whiteOut.data(),
                                 14 * stride * 2, 14, 16, 0.4, 0.7),
                      resampleOk);
            EXPECT_EQ(whiteOut, std::vector<uint16_t>(whiteOut.size(), 65535)) << layout;
        }
    }
}

// A mode outside 0..3 does nothing; no source columns is a failed allocation.
TEST(ResampleSuperSample, WideKernelsRefuseUnknownModesAndEmptyRows) {
    const SuperSampleKernel kernels[] = {
        superSampleKernel1ch16uSse,  superSampleKernel4ch16uSse,  superSampleKernelNch16uSse,
        superSampleKernel1ch16uSse2, superSampleKernel4ch16uSse2, superSampleKernelNch16uSse2,
        superSampleKernel1ch16uSse3, superSampleKernel4ch16uSse3, superSampleKernelNch16uSse3,
        superSampleKernel1ch32fSse,  superSampleKernel4ch32fSse,  superSampleKernelNch32fSse,
        superSampleKernel1ch32fSse2, superSampleKernel4ch32fSse2, superSampleKernelNch32fSse2,
        superSampleKernel1ch32fSse3, superSampleKernel4ch32fSse3, superSampleKernelNch32fSse3};
    alignas(16) float src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (SuperSampleKernel kernel : kernels) {
        alignas(16) float dst[16];
        std::fill(std::begin(dst), std::end(dst), -1.0f);
        // Starts with a mode outside the known range, for which a kernel reports success without
        // touching dst.
        SuperSampleJob job{src, dst, 64, 64, 4, 1, 2, 1, 2.0, 1.0, 0.5, 3, 4};
        EXPECT_EQ(kernel(job), resampleOk);
        job.mode = 0;
        // With a valid mode the kernel goes on to its working buffer, and zero columns leave it
        // without one. The status must say so and dst must still hold all 16 marks.
        job.srcColumns = 0;
        EXPECT_EQ(kernel(job), resampleNoMemory);
        EXPECT_EQ(std::count(std::begin(dst), std::end(dst), -1.0f), 16);
    }
}

// Column sums of 16-bit and float samples: the same on every level, except
// the one-channel float columns after the SSE2 form's last block of 16, which
// are summed in double (2^24 + 1 + 1 stays 2^24 in float, not in double).
TEST(ResampleSuperSample, WideColumnSumsAgreeAcrossLevels) {
    using Sums16 = void (*)(const uint16_t*, int32_t, int32_t, int32_t, uint32_t*);
    const std::vector<uint16_t> white(3 * 24, 65535);
    for (Sums16 sums : {superSampleColumnSums1ch16u, superSampleColumnSums1ch16uSse,
                        superSampleColumnSums1ch16uSse2}) {
        alignas(16) uint32_t buffer[24] = {};
        sums(white.data(), 48, 20, 3, buffer);
        // 3 * 65535 = 196605, which needs the 32-bit sums. The 20 columns again run past a block
        // of 16.
        EXPECT_EQ(std::count(buffer, buffer + 20, 196605u), 20);
        EXPECT_EQ(buffer[20], 0u);
    }

    using SumsFloat = void (*)(const float*, int32_t, int32_t, int32_t, float*);
    std::vector<float> rows(3 * 20, 1.0f);
    // The large value is in the first row, so the 1s of the two later rows are added to it one at
    // a time. In the other order they would combine to 2 and survive in float.
    std::fill(rows.begin(), rows.begin() + 20, 16777216.0f);
    const SumsFloat oneChannel[] = {superSampleColumnSums1ch32f, superSampleColumnSums1ch32fSse,
                                    superSampleColumnSums1ch32fSse2};
    for (int form = 0; form < 3; ++form) {
        alignas(16) float buffer[20] = {};
        oneChannel[form](rows.data(), 80, 20, 3, buffer);
        for (int c = 0; c < 20; ++c) {
            EXPECT_EQ(buffer[c], form == 2 && c >= 16 ? 16777218.0f : 16777216.0f)
                << form << " " << c;
        }
    }

    // Three of four samples summed: the fourth element keeps its value.
    using StrideSums = void (*)(const float*, int32_t, int32_t, int32_t, float*, int32_t);
    std::vector<float> pixels(2 * 7 * 4);
    // Multiples of 0.5 this small add without rounding, which allows the exact comparison below on
    // all three forms.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float(i) * 0.5f;
    for (StrideSums sums : {superSampleColumnSumsNch32f, superSampleColumnSumsNch32fSse,
                            superSampleColumnSumsNch32fSse2}) {
        alignas(16) float buffer[28] = {};
        for (int c = 0; c < 7; ++c)
            buffer[c * 4 + 3] = 99;
        // The step is in bytes: 7 pixels of 4 floats are 112. The closing 4 is the stride, of
        // which three samples are summed.
        sums(pixels.data(), 112, 7, 2, buffer, 4);
        for (int i = 0; i < 28; ++i)
            EXPECT_EQ(buffer[i], i % 4 == 3 ? 99.0f : pixels[i] + pixels[28 + i]) << i;
    }
}

}  // namespace
