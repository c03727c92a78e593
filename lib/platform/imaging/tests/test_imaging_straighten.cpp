/*
 * Straightens random pictures by small angles and checks that the result is filled completely,
 * then pins the size rule and the refusal of a wrong size. Angles are in tenths of a degree. A
 * caller first asks imagingStraightenedSize for the result's size, allocates a destination of just
 * that size, and then calls imagingStraighten with the same angle.
 */
#include "platform/imaging/ops/imaging_straighten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Every destination pixel must be written: with the destination filled with 0 beforehand and
// every source sample in 20 ... 235, no sample of the result may lie outside that range.
TEST(ImagingStraighten, WritesEveryPixelOfItsSize) {
    const struct {
        int32_t width, height;
    } sizes[] = {{157, 93}, {93, 157}, {2, 2}, {3, 400}, {400, 2}, {1000, 9}, {64, 64}};
    // The fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& size : sizes) {
        for (int32_t channels : {1, 3, 4}) {
            // Source rows are 5 bytes longer than their pixels (157 * 3 + 5 = 476), so the code
            // must step by stride and not by width.
            const int32_t stride = size.width * channels + 5;
            std::vector<uint8_t> source(static_cast<size_t>(stride) * size.height);
            for (uint8_t& sample : source) {
                sample = static_cast<uint8_t>(20 + random() % 216);
            }
            const ImagingConstView from{source.data(), size.width, size.height, stride, channels};
            for (int32_t tenths : {1, -1, 7, 50, -50, 149, -150}) {
                int32_t width = 0;
                int32_t height = 0;
                imagingStraightenedSize(size.width, size.height, tenths, width, height);
                const std::string what = std::to_string(size.width) + " x " +
                                         std::to_string(size.height) + " x " +
                                         std::to_string(channels) + " at " + std::to_string(tenths);
                ASSERT_GE(width, 1) << what;
                ASSERT_GE(height, 1) << what;
                // Even a tenth of a degree must cost width: a picture 2 pixels wide comes out 1
                // wide.
                ASSERT_LT(width, size.width) << what;
                std::vector<uint8_t> destination(static_cast<size_t>(width) * height * channels, 0);
                const ImagingView to{destination.data(), width, height, width * channels, channels};
                const ImagingStatus status = imagingStraighten(from, tenths, to);
                ASSERT_TRUE(status.ok()) << what << ": " << status.reason();
                // The braces turn the sample into an int, so a failure prints a number and not a
                // character.
                EXPECT_GE(int{*std::min_element(destination.begin(), destination.end())}, 20)
                    << what;
                EXPECT_LE(int{*std::max_element(destination.begin(), destination.end())}, 235)
                    << what;
            }
        }
    }
}

TEST(ImagingStraighten, AnglesAreClampedAndZeroCopies) {
    int32_t width = 0;
    int32_t height = 0;
    // At 5 degrees the figures match a shrink by 500 / (1000 sin 5 + 500 cos 5) = 0.854, which
    // keeps the 2:1 shape.
    imagingStraightenedSize(1000, 500, 50, width, height);
    EXPECT_EQ(width, 854);
    EXPECT_EQ(height, 427);
    int32_t clampedWidth = 0;
    int32_t clampedHeight = 0;
    // 500 degrees must give the same size as -15, so the angle is limited and its sign does not
    // affect the size.
    imagingStraightenedSize(1000, 500, 5000, width, height);
    imagingStraightenedSize(1000, 500, -150, clampedWidth, clampedHeight);
    EXPECT_EQ(width, clampedWidth);
    EXPECT_EQ(height, clampedHeight);
    // The size stays as it is at angle 0, and also at 10 degrees when a side is a single pixel.
    for (const auto& [w, h, tenths] : {std::tuple{1000, 500, 0}, std::tuple{1, 1, 100},
                                       std::tuple{1, 30, 100}, std::tuple{30, 1, -100}}) {
        imagingStraightenedSize(w, h, tenths, width, height);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
    }

    std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> copy(9, 0);
    ASSERT_TRUE(imagingStraighten({source.data(), 3, 3, 3, 1}, 0, {copy.data(), 3, 3, 3, 1}).ok());
    EXPECT_EQ(copy, source);
    const ImagingStatus wrongSize =
        imagingStraighten({source.data(), 3, 3, 3, 1}, 100, {copy.data(), 3, 3, 3, 1});
    // At 10 degrees 3 pixels shrink to about 2.59, cut to 2, so the 3 x 3 destination is refused.
    EXPECT_EQ(wrongSize.reason(), "destination is 3 x 3 pixels instead of 2 x 2");
}

}  // namespace
