#include "graphics/bitmap/vl_photo_ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/tests/bitmap_test_support.h"

namespace {

using vl_gfx_test::packedRows;
using vl_gfx_test::randomBitmap;

// The Netpbm file name of a picture of the bitmap's depth.
std::string netpbmName(const std::string& stem, const VlBitmap& bitmap) {
    switch (bitmap.bytesPerPixel()) {
        case 1:
            return stem + ".pgm";
        case 3:
            return stem + ".ppm";
        default:
            return stem + ".pam";
    }
}

// Runs ImageMagick's convert with `operation` on the bitmap and reads its result back.
void imageMagick(const VlBitmap& input, const std::string& operation, VlBitmap& output) {
    vl_test_process::TempDir dir;
    const std::string in = dir.file(netpbmName("in", input));
    const std::string out = dir.file(netpbmName("out", input));
    vl_gfx_test::writeNetpbm(in, input);
    ASSERT_EQ(vl_gfx_test::run("convert '" + in + "' " + operation + " '" + out + "'"), 0);
    vl_gfx_test::readNetpbm(out, input.format(), output);
}

template <class Action>
void expectGraphicsError(Action action, const std::string& messageStart, int32_t code) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected " << messageStart;
    } catch (const VlGraphicsException& e) {
        EXPECT_EQ(wideToOsUtf8(e.getMessage()).rfind(messageStart, 0), 0u)
            << wideToOsUtf8(e.getMessage());
        EXPECT_EQ(e.getCode(), code);
    }
}

TEST(PhotoOps, QuarterTurnsMatchImageMagick) {
    const struct {
        int32_t format, width, height;
    } pictures[] = {{kBitmapFormat24Swapped, 300, 200},
                    {kBitmapFormat24, 7, 1},
                    {kBitmapFormat32Swapped, 37, 23},
                    {kBitmapFormatGrey, 31, 17}};
    for (const auto& p : pictures) {
        auto source = randomBitmap(p.format, p.width, p.height, 71);
        for (int32_t increment = 0; increment <= 2; ++increment) {
            VlBitmap turned;
            rotateWithPictools(*source, turned, increment);
            const bool swapped = increment != 1;
            EXPECT_EQ(turned.width(), swapped ? p.height : p.width);
            EXPECT_EQ(turned.height(), swapped ? p.width : p.height);
            EXPECT_EQ(turned.format(), p.format);
            EXPECT_EQ(turned.stride() % 4, 0);
            VlBitmap reference;
            imageMagick(*source, "-rotate " + std::to_string(90 * (increment + 1)), reference);
            EXPECT_EQ(packedRows(turned), packedRows(reference))
                << p.width << " x " << p.height << " format " << p.format << ", increment "
                << increment;
        }
    }
}

TEST(PhotoOps, OtherRotationIncrementsThrowBeforeAllocating) {
    auto source = randomBitmap(kBitmapFormat24Swapped, 30, 20, 72);
    VlBitmap destination;
    destination.allocate(-1, kBitmapFormatGrey, 2, 2);
    const uint8_t* buffer = destination.bits();
    for (int32_t increment : {3, -1}) {
        expectGraphicsError([&] { rotateWithPictools(*source, destination, increment); },
                            "Unsupported rotation increment", kGraphicsBadRotation);
        EXPECT_EQ(destination.bits(), buffer);
        EXPECT_EQ(destination.width(), 2);
    }
}

TEST(PhotoOps, CropMatchesImageMagick) {
    for (int32_t format : {kBitmapFormat24Swapped, kBitmapFormat32, kBitmapFormatGrey}) {
        auto source = randomBitmap(format, 200, 100, 73);
        VlBitmap cropped;
        cropWithPictools(*source, VlRect(10, 20, 109, 69), cropped);
        EXPECT_EQ(cropped.width(), 100);
        EXPECT_EQ(cropped.height(), 50);
        EXPECT_EQ(cropped.format(), format);
        VlBitmap reference;
        imageMagick(*source, "-crop 100x50+10+20 +repage", reference);
        EXPECT_EQ(packedRows(cropped), packedRows(reference)) << "format " << format;
    }
}

// Crop rectangles come from edit records synced from elsewhere: one that is empty or reaches
// outside the picture is refused before anything is read (an ASan build checks the reads).
TEST(PhotoOps, CropRefusesRectanglesOutsideTheSource) {
    auto source = randomBitmap(kBitmapFormat24Swapped, 200, 100, 74);
    const VlRect refused[] = {
        {-1, 0, 9, 9}, {0, -1, 9, 9}, {190, 0, 200, 9},         {0, 90, 9, 100},
        {5, 5, 4, 9},  {5, 5, 9, 4},  {INT_MIN, 0, INT_MAX, 0}, {0, 0, 199, INT_MAX}};
    for (const VlRect& rect : refused) {
        VlBitmap destination;
        destination.allocate(-1, kBitmapFormat24Swapped, 4, 4);
        expectGraphicsError([&] { cropWithPictools(*source, rect, destination); },
                            "cropWithPictools: rectangle (", kGraphicsRefused);
        EXPECT_EQ(destination.bits(), nullptr);
    }
    VlBitmap destination;
    expectGraphicsError([&] { cropWithPictools(*source, VlRect(0, 0, 200, 99), destination); },
                        "cropWithPictools: rectangle (0, 0, 200, 99) is not inside the 200 x 100 "
                        "picture",
                        kGraphicsRefused);
}

TEST(PhotoOps, GreyMatchesPillow) {
    vl_test_process::TempDir dir;
    auto colour = randomBitmap(kBitmapFormat24Swapped, 37, 23, 75);
    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *colour);
    vl_test::runOracle("imaging_pillow.py grey " + dir.file("in.ppm") + " " + dir.file("out.pgm"),
                       "");
    VlBitmap pillow;
    vl_gfx_test::readNetpbm(dir.file("out.pgm"), kBitmapFormatGrey, pillow);

    VlBitmap grey;
    toGrayscale(*colour, grey);
    EXPECT_EQ(grey.format(), kBitmapFormatGrey);
    EXPECT_EQ(grey.width(), 37);
    EXPECT_EQ(grey.height(), 23);
    EXPECT_EQ(packedRows(grey), packedRows(pillow));

    // The same colour bytes in 32-bit pixels, whatever their fourth byte, and the grey picture
    // itself give the same grey.
    auto wide = randomBitmap(kBitmapFormat32Swapped, 37, 23, 76);
    for (int32_t y = 0; y < 23; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                wide->bits()[y * wide->stride() + x * 4 + c] =
                    colour->bits()[y * colour->stride() + x * 3 + c];
            }
        }
    }
    VlBitmap wideGrey;
    toGrayscale(*wide, wideGrey);
    EXPECT_EQ(packedRows(wideGrey), packedRows(pillow));
    VlBitmap greyAgain;
    toGrayscale(grey, greyAgain);
    EXPECT_EQ(packedRows(greyAgain), packedRows(pillow));
}

TEST(PhotoOps, RefusedRequestsLeaveTheDestinationWithoutABuffer) {
    auto source = randomBitmap(kBitmapFormat24Swapped, 8, 8, 77);
    source->detachBits();
    VlBitmap destination;
    expectGraphicsError([&] { toGrayscale(*source, destination); },
                        "toGrayscale: source has no pixels", kGraphicsRefused);
    EXPECT_EQ(destination.bits(), nullptr);
    expectGraphicsError([&] { rotateWithPictools(*source, destination, 0); },
                        "rotateWithPictools: source has no pixels", kGraphicsRefused);
    EXPECT_EQ(destination.bits(), nullptr);
    auto picture = randomBitmap(kBitmapFormat24Swapped, 8, 8, 78);
    expectGraphicsError([&] { toGrayscale(*picture, *picture); },
                        "toGrayscale: the destination is the source", kGraphicsRefused);
    EXPECT_NE(picture->bits(), nullptr);
}

}  // namespace
