/*
 * Checks bitmap resizing, region copying and in-place scaling against results obtained another
 * way: a direct call of the resample library, bytes worked out by hand, or a reduction done by
 * Pillow. Pictures are seeded random data or numbered rows, and packedRows compares them without
 * their row padding, so a different stride alone is no difference. Rectangles include their right
 * column and bottom row and count rows from the top, while buffer row 0 is the bottom of the
 * picture. Refused copies and scalings must throw with kGraphicsRefused and leave the bitmap
 * untouched.
 */
#include "graphics/bitmap/vl_bitmap_resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/tests/bitmap_test_support.h"
#include "resample/resample.h"

namespace {

using vl_gfx_test::packedRows;
using vl_gfx_test::randomBitmap;

// The quality picks the interpolation unless both directions shrink; each case is compared
// with the library's resize called directly with the interpolation expected.
TEST(BitmapResize, QualityChoosesTheInterpolation) {
    // Only the first case shrinks both sides, so its cubic request gives way to
    // interpolationSuper. The third narrows 400 to 300 but grows 300 to 400, and one growing side
    // is enough to keep the linear filter asked for.
    const struct {
        int32_t width, height, targetWidth, targetHeight, quality, interpolation;
    } cases[] = {
        {1600, 1200, 400, 300, kResizeCubic, interpolationSuper},
        {400, 300, 1600, 1200, kResizeCubic, interpolationCubic},
        {400, 300, 300, 400, kResizeLinear, interpolationLinear},
        {400, 300, 600, 450, 1, interpolationNearest},
        {400, 300, 600, 450, 0, interpolationNearest},
        {400, 300, 600, 450, kResizeLanczos, interpolationLanczos},
    };
    for (const auto& c : cases) {
        auto source = randomBitmap(kBitmapFormat24Swapped, c.width, c.height, 81);
        VlBitmap resized;
        ASSERT_EQ(resizeBitmap(c.targetWidth, *source, c.targetHeight, resized, c.quality), 0);
        EXPECT_EQ(resized.width(), c.targetWidth);
        EXPECT_EQ(resized.height(), c.targetHeight);
        EXPECT_EQ(resized.format(), kBitmapFormat24Swapped);

        VlBitmap direct;
        direct.allocate(-1, kBitmapFormat24Swapped, c.targetWidth, c.targetHeight);
        ASSERT_EQ(resampleResize3ch(source->bits(), c.width, c.height, source->stride(),
                                    {0, 0, c.width, c.height}, direct.bits(), direct.stride(),
                                    c.targetWidth, c.targetHeight, double(c.targetWidth) / c.width,
                                    double(c.targetHeight) / c.height, c.interpolation),
                  0);
        EXPECT_TRUE(packedRows(resized) == packedRows(direct))
            << c.width << " x " << c.height << " to " << c.targetWidth << " x " << c.targetHeight
            << ", quality " << c.quality;
    }
}

// The adopted buffer holds 3 pixels of 3 bytes in a stride of 10: 9 pixel bytes and one of
// padding. The copy's stride must be divisible by 4 and at least 9, hence 12 or more, so its rows
// cannot be taken over as one block.
TEST(BitmapResize, CopyOfTheWholeRectangleRaisesTheStride) {
    auto bits = std::make_unique<uint8_t[]>(40);
    for (int i = 0; i < 40; ++i) {
        bits[i] = static_cast<uint8_t>(3 * i + 1);
    }
    VlBitmap adopted;
    adopted.adoptBits(std::move(bits), 3, 4, kBitmapFormat24, 10);
    auto allocated = randomBitmap(kBitmapFormat32Swapped, 7, 5, 82);
    for (const VlBitmap* source : {&adopted, allocated.get()}) {
        VlBitmap copy;
        copyBitmapRegion(VlRect(0, 0, source->width() - 1, source->height() - 1), *source, copy);
        EXPECT_EQ(copy.stride() % 4, 0);
        EXPECT_GE(copy.stride(), source->width() * source->bytesPerPixel());
        EXPECT_EQ(copy.format(), source->format());
        EXPECT_EQ(packedRows(copy), packedRows(*source));
    }
}

// Buffer row y of this grey picture holds bytes 10 * y + x.
std::unique_ptr<VlBitmap> numberedRows(int32_t width, int32_t height) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormatGrey, width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A byte names its place only while the width is at most 10 and the last value fits in
            // a byte; 5 x 6 ends at 54.
            bitmap->bits()[y * bitmap->stride() + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    return bitmap;
}

TEST(BitmapResize, RectangleAtTheTopIsReadFromTheLastBufferRows) {
    auto source = numberedRows(5, 6);
    VlBitmap copy;
    // Columns 1 to 3 of picture rows 0 and 1 are wanted. With 6 rows these are buffer rows 5 and
    // 4, and the copy keeps buffer order: 41, 42, 43 from row 4 come first, then 51, 52, 53 from
    // row 5.
    copyBitmapRegion(VlRect(1, 0, 3, 1), *source, copy);
    EXPECT_EQ(packedRows(copy), std::string("\x29\x2a\x2b\x33\x34\x35", 6));

    // A resize without scaling reads the same rows.
    VlBitmap resized;
    ASSERT_EQ(resizeBitmapRegion(VlRect(0, 0, 2, 1), VlRect(1, 0, 3, 1), *source, resized,
                                 kResizeNearest),
              0);
    EXPECT_EQ(packedRows(resized), packedRows(copy));
}

TEST(BitmapResize, CopyRefusesRectanglesOutsideTheSource) {
    auto source = numberedRows(5, 6);
    // The last column is 4 and the last row 5, so the first and third rectangles reach one past an
    // edge, and the second and fifth start at -1. The fourth is inverted, ending at column 1 after
    // starting at 2, although its coordinates all lie inside.
    for (const VlRect& rect : {VlRect(0, 0, 5, 5), VlRect(-1, 0, 4, 5), VlRect(0, 0, 4, 6),
                               VlRect(2, 3, 1, 3), VlRect(0, -1, 0, 0)}) {
        VlBitmap copy;
        try {
            copyBitmapRegion(rect, *source, copy);
            ADD_FAILURE() << "no exception";
        } catch (const VlGraphicsException& e) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test that leaves the coordinates in the message open.
            EXPECT_EQ(wideToOsUtf8(e.getMessage()).rfind("copyBitmapRegion: rectangle (", 0), 0u)
                << wideToOsUtf8(e.getMessage());
            EXPECT_EQ(e.getCode(), kGraphicsRefused);
        }
        EXPECT_EQ(copy.bits(), nullptr);
    }
}

TEST(BitmapResize, ExactReductionMatchesPillow) {
    vl_test_process::TempDir dir;
    auto source = randomBitmap(kBitmapFormat24Swapped, 64, 48, 83);
    VlBitmap reduced;
    // 64 x 48 to 16 x 12 divides both sides by exactly 4, so each result pixel covers a whole 4 x
    // 4 block, the same reduction Pillow is asked for.
    ASSERT_EQ(resizeBitmap(16, *source, 12, reduced, kResizeCubic), 0);
    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *source);
    vl_test::runOracle(
        "imaging_pillow.py reduce 4 " + dir.file("in.ppm") + " " + dir.file("out.ppm"), "");
    VlBitmap pillow;
    vl_gfx_test::readNetpbm(dir.file("out.ppm"), kBitmapFormat24Swapped, pillow);
    EXPECT_EQ(packedRows(reduced), packedRows(pillow));
}

// The library is told the picture's real width, so what lies in the row padding never reaches
// the result.
TEST(BitmapResize, RowPaddingNeverReachesTheResult) {
    for (int32_t quality : {kResizeLinear, kResizeCubic, kResizeLanczos}) {
        std::string results[2];
        for (int padding = 0; padding < 2; ++padding) {
            auto source = randomBitmap(kBitmapFormat24, 3, 4, 84);
            for (int32_t y = 0; y < 4; ++y) {
                // The pixels fill 9 bytes of a 12-byte row. Both passes use the same seed, so
                // these 3 bytes are the only difference, and a filter reading past the third pixel
                // would make the results differ.
                std::memset(source->bits() + y * source->stride() + 9, padding ? 0xFF : 0, 3);
            }
            VlBitmap enlarged;
            ASSERT_EQ(resizeBitmap(8, *source, 10, enlarged, quality), 0);
            results[padding] = packedRows(enlarged);
        }
        EXPECT_EQ(results[0], results[1]) << "quality " << quality;
    }
}

TEST(BitmapResize, ScalingKeepsTheAspectRatioInSinglePrecision) {
    auto bitmap = randomBitmap(kBitmapFormat24Swapped, 1600, 1200, 85);
    scaleToWidth(*bitmap, 800);
    EXPECT_EQ(bitmap->width(), 800);
    EXPECT_EQ(bitmap->height(), 600);
    EXPECT_EQ(bitmap->format(), kBitmapFormat24Swapped);

    auto other = randomBitmap(kBitmapFormat24Swapped, 1600, 1200, 86);
    scaleToHeight(*other, 300);
    EXPECT_EQ(other->width(), 400);
    EXPECT_EQ(other->height(), 300);

    // The same as resizing with quality 2.
    auto source = randomBitmap(kBitmapFormatGrey, 90, 60, 87);
    VlBitmap expected;
    // The expected picture must be made first, because scaleToWidth replaces the contents of
    // source.
    ASSERT_EQ(resizeBitmap(45, *source, 30, expected, kResizeLinear), 0);
    scaleToWidth(*source, 45);
    EXPECT_EQ(packedRows(*source), packedRows(expected));
}

TEST(BitmapResize, RefusedScalingLeavesTheBitmapAsItWas) {
    auto bitmap = randomBitmap(kBitmapFormat24Swapped, 40, 30, 88);
    const uint8_t* buffer = bitmap->bits();
    const std::string before(reinterpret_cast<const char*>(buffer), bitmap->byteSize());
    // The plus turns each lambda into a plain function pointer; without it the three would have
    // different types and could not share one list.
    for (auto scale :
         {+[](VlBitmap& b) { scaleToWidth(b, 0); }, +[](VlBitmap& b) { scaleToHeight(b, 0); },
          +[](VlBitmap& b) { scaleToWidth(b, -5); }}) {
        try {
            scale(*bitmap);
            ADD_FAILURE() << "no exception";
        } catch (const VlGraphicsException& e) {
            EXPECT_EQ(e.getMessage(), u"Could not scale bitmap");
            EXPECT_EQ(e.getCode(), kGraphicsRefused);
        }
        // This has to stop the test on failure: the last comparison reads through the old pointer,
        // which would dangle if the bitmap had changed its buffer.
        ASSERT_EQ(bitmap->bits(), buffer);
        EXPECT_EQ(bitmap->width(), 40);
        EXPECT_EQ(bitmap->height(), 30);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), bitmap->byteSize()), before);
    }
}

}  // namespace
