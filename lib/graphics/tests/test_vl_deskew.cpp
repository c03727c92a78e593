// Straightening (deskew) of vl_photo_ops: against ImageMagick's rotation, numpy's measure of a
// bar's angle and the size formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/picture_measures.h"

namespace {

using vl_gfx_test::naturalBitmap;
using vl_gfx_test::packedRows;
using vl_gfx_test::randomBitmap;

// A light 400 x 300 picture crossed by a dark horizontal bar 20 rows high.
std::unique_ptr<VlBitmap> barPicture() {
    auto picture = std::make_unique<VlBitmap>();
    picture->allocate(-1, kBitmapFormat24Swapped, 400, 300);
    for (int32_t y = 0; y < 300; ++y) {
        // The bar covers rows 140 to 159, with 140 light rows on either side of it.
        const uint8_t value = y >= 140 && y < 160 ? 30 : 190;
        // Rows are reached by the stride, as they may be wider than 400 * 3 bytes; int64_t keeps
        // the offset from being worked out in 32 bits.
        std::fill_n(picture->bits() + int64_t{y} * picture->stride(), 400 * 3, value);
    }
    return picture;
}

TEST(Deskew, StraightensWhatImageMagickTurned) {
    auto bar = barPicture();
    // ImageMagick turns clockwise for positive degrees; a positive deskew angle turns back.
    const struct { int32_t degrees, tenths; } turns[] = {{5, 50}, {-5, -50}};
    // The first index of straight picks the turn, the second is 0 without and 1 with scaling back.
    VlBitmap tilted[2], straight[2][2];
    for (int32_t i = 0; i < 2; ++i) {
        vl_test_process::TempDir dir;
        vl_gfx_test::imageMagick(dir.path(), *bar, "-rotate " + std::to_string(turns[i].degrees),
                                 tilted[i]);
        // The angle is in tenths of a degree, so 50 undoes the turn of 5 degrees.
        deskew(tilted[i], straight[i][0], turns[i].tenths, false);
        deskew(tilted[i], straight[i][1], turns[i].tenths, true);
    }
    // One call measures all seven pictures, and their order fixes the indexes below: 0 is the
    // untouched bar, 1 and 2 are the tilted ones, 3 to 6 the straightened ones, two for each turn.
    const std::vector<double> angles =
        vl_gfx_test::barAngles({bar.get(), &tilted[0], &tilted[1], &straight[0][0], &straight[0][1],
                                &straight[1][0], &straight[1][1]});
    ASSERT_NEAR(angles[0], 0.0, 0.01);
    for (int32_t i = 0; i < 2; ++i) {
        // The measure counts the other way round from ImageMagick, so a turn of 5 reads as about
        // -5. Checking the tilt first matters: a turn that did nothing would pass the checks for 0
        // below.
        ASSERT_NEAR(angles[1 + i], -turns[i].degrees, 0.5);
        for (int32_t scaleBack = 0; scaleBack < 2; ++scaleBack) {
            // For the turn of -5 with scaling back the index is 3 + 2 + 1 = 6, the last picture.
            EXPECT_NEAR(angles[3 + 2 * i + scaleBack], 0.0, 0.5)
                << turns[i].degrees << " degrees, scale back " << scaleBack;
        }
    }
}

TEST(Deskew, KeepsTheLargestRectangleOfTheSourceProportions) {
    const struct {
        int32_t width, height, angle;
    } cases[] = {{1000, 500, 50}, {500, 1000, -50}, {640, 480, 150}, {101, 77, 3}, {2, 2, 1}};
    // The formula, computed by the oracle.
    std::string args = "imaging_measure.py size";
    // All cases go into one run of the oracle, whose answers are read back in the same order, a
    // width and a height per case.
    for (const auto& c : cases) {
        args += " " + std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                std::to_string(c.angle);
    }
    std::istringstream expected(vl_test::runOracle(args, ""));
    for (const auto& c : cases) {
        int32_t width = 0, height = 0;
        ASSERT_TRUE(expected >> width >> height);
        auto source = randomBitmap(kBitmapFormat24Swapped, c.width, c.height, 95);
        VlBitmap straight;
        deskew(*source, straight, c.angle, false);
        // The crop to the source's proportions cuts at most a pixel.
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        // Together the four checks allow a side equal to the formula's or one pixel less, but
        // never a larger one, which would reach into the blank corners.
        EXPECT_LE(width - straight.width(), 1) << what;
        EXPECT_LE(height - straight.height(), 1) << what;
        EXPECT_LE(straight.width(), width) << what;
        EXPECT_LE(straight.height(), height) << what;
    }
    // The size written out, independent of the oracle. A w x h rectangle turned by 5 degrees is w
    // sin 5 + h cos 5 high; with w = 2h that is about 1.1705 h, and filling 500 rows gives h = 427
    // and w = 854.
    auto wide = randomBitmap(kBitmapFormat24Swapped, 1000, 500, 96);
    VlBitmap straight;
    deskew(*wide, straight, 50, false);
    EXPECT_EQ(straight.width(), 854);
    EXPECT_EQ(straight.height(), 427);
}

// Every sample of a source in 20 ... 235 stays there: no blank (or unwritten) corner remains.
TEST(Deskew, LeavesNoBlankCorners) {
    const struct {
        int32_t format, width, height;
    } pictures[] = {{kBitmapFormat24Swapped, 157, 93},
                    {kBitmapFormat32Swapped, 157, 93},
                    {kBitmapFormatGrey, 157, 93},
                    // So thin that a side of the formula is under a pixel.
                    {kBitmapFormat24Swapped, 3, 400},
                    {kBitmapFormat24Swapped, 400, 2}};
    for (const auto& [format, width, height] : pictures) {
        auto source = randomBitmap(format, width, height, 97);
        for (int32_t y = 0; y < source->height(); ++y) {
            uint8_t* row = source->bits() + int64_t{y} * source->stride();
            for (int32_t i = 0; i < source->width() * source->bytesPerPixel(); ++i) {
                // Maps each byte into 20 ... 235, so 255 becomes 20 + 39 = 59. Black 0 and white
                // 255 then cannot come from the source, and a blank corner of either colour is
                // seen.
                row[i] = static_cast<uint8_t>(20 + row[i] % 216);
            }
        }
        // Both directions, from a tenth of a degree up to 15 degrees.
        for (int32_t angle : {50, -150, 150, 7, -1}) {
            for (bool scaleBack : {false, true}) {
                VlBitmap straight;
                deskew(*source, straight, angle, scaleBack);
                EXPECT_EQ(straight.format(), format);
                // Starting from the opposite ends lets the first sample set both bounds.
                uint8_t low = 255, high = 0;
                for (const char sample : packedRows(straight)) {
                    // char may be signed, so a sample such as 200 is cast back before it is
                    // compared.
                    low = std::min(low, static_cast<uint8_t>(sample));
                    high = std::max(high, static_cast<uint8_t>(sample));
                }
                const std::string what = std::to_string(width) + " x " + std::to_string(height) +
                                         " at " + std::to_string(angle) + ", format " +
                                         std::to_string(format);
                EXPECT_GE(low, 20) << what;
                EXPECT_LE(high, 235) << what;
            }
        }
    }
}

TEST(Deskew, GreyAndTinyPictures) {
    auto grey = naturalBitmap(kBitmapFormatGrey, 300, 200, 98);
    VlBitmap scaled, unscaled;
    deskew(*grey, scaled, 80, true);
    EXPECT_EQ(scaled.format(), kBitmapFormatGrey);
    EXPECT_EQ(scaled.width(), 300);
    EXPECT_EQ(scaled.height(), 200);
    deskew(*grey, unscaled, 80, false);
    EXPECT_EQ(unscaled.format(), kBitmapFormatGrey);
    // Without scaling back, the picture keeps the smaller size left by the crop.
    EXPECT_LT(unscaled.width(), 300);

    // With a side of one pixel the result is the source byte for byte, even at an angle of 10
    // degrees.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 50}, std::pair{50, 1}}) {
        auto tiny = randomBitmap(kBitmapFormat24Swapped, width, height, 99);
        VlBitmap copy;
        deskew(*tiny, copy, 100, true);
        EXPECT_EQ(copy.width(), width);
        EXPECT_EQ(copy.height(), height);
        EXPECT_EQ(packedRows(copy), packedRows(*tiny));
    }
}

}  // namespace
