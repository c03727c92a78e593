/*
 * Checks the bitmap operations (quarter turns, crop, grey conversion, tone and colour corrections,
 * deskew, red-eye removal) in three ways. Turns and crops are compared with ImageMagick and grey
 * conversion with a Pillow script. Other tests compare an operation with its own source picture,
 * or with a second call whose arguments are in range. Requests that must be refused go through
 * expectGraphicsError, which checks both message and code. The red-eye tests share a painted
 * picture whose pupil, glint and skin regions are known exactly, so the result can be judged pixel
 * by pixel.
 */
#include "graphics/bitmap/vl_photo_ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/tests/bitmap_test_support.h"

namespace {

using vl_gfx_test::naturalBitmap;
using vl_gfx_test::packedRows;
using vl_gfx_test::randomBitmap;

using Operation = std::function<void(const VlBitmap&, VlBitmap&)>;

// Pairs an operation with a label, so that a failing assertion inside a table loop can say which
// row it came from.
struct NamedOperation {
    const char* name;
    // Takes the source first and the destination second. Generic lambdas fit because auto& deduces
    // the const source and the writable destination separately.
    Operation run;
};

const int32_t kColourGreyFormats[] = {kBitmapFormat24Swapped, kBitmapFormat32Swapped,
                                      kBitmapFormatGrey};

// Runs ImageMagick's convert with `operation` on the bitmap and reads its result back.
void imageMagick(const VlBitmap& input, const std::string& operation, VlBitmap& output) {
    // Must outlive the helper call below, which is handed its path.
    vl_test_process::TempDir dir;
    vl_gfx_test::imageMagick(dir.path(), input, operation, output);
}

// Runs the action and expects a VlGraphicsException whose message begins with messageStart and
// whose code matches. An exception of another type is not caught here, so it reaches the test
// framework and fails the test.
template <class Action>
void expectGraphicsError(Action action, const std::string& messageStart, int32_t code) {
    try {
        action();
        // Records a failure without throwing, so the test goes on to its later checks.
        ADD_FAILURE() << "no exception, expected " << messageStart;
    } catch (const VlGraphicsException& e) {
        // A search from position 0 backwards can match only at the very start, so the result is 0
        // for a matching prefix and npos otherwise. Comparing just the prefix lets callers omit
        // the numbers that follow it.
        EXPECT_EQ(wideToOsUtf8(e.getMessage()).rfind(messageStart, 0), 0u)
            << wideToOsUtf8(e.getMessage());
        EXPECT_EQ(e.getCode(), code);
    }
}

// Increments 0, 1 and 2 stand for clockwise turns of 90, 180 and 270 degrees. The odd sizes make
// rows whose pixel bytes do not fill a multiple of four, so a mix-up between row length and stride
// shows.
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
            // Only the half turn keeps the dimensions: 300 x 200 becomes 200 x 300 for increments
            // 0 and 2 and stays 300 x 200 for increment 1.
            const bool swapped = increment != 1;
            EXPECT_EQ(turned.width(), swapped ? p.height : p.width);
            EXPECT_EQ(turned.height(), swapped ? p.width : p.height);
            EXPECT_EQ(turned.format(), p.format);
            // Rows are padded to four bytes after the turn as well: the 31 x 17 grey picture
            // turned by 90 degrees has 17 pixel bytes in a row and so needs a stride of at least
            // 20.
            EXPECT_EQ(turned.stride() % 4, 0);
            VlBitmap reference;
            imageMagick(*source, "-rotate " + std::to_string(90 * (increment + 1)), reference);
            EXPECT_EQ(packedRows(turned), packedRows(reference))
                << p.width << " x " << p.height << " format " << p.format << ", increment "
                << increment;
        }
    }
}

// Uses the values just outside the accepted range 0 to 2. The destination already owns a buffer,
// and finding the same pointer and width afterwards shows that the increment is checked before the
// destination is touched.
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

// Compares a crop that lies strictly inside the picture, for two colour layouts and grey.
TEST(PhotoOps, CropMatchesImageMagick) {
    for (int32_t format : {kBitmapFormat24Swapped, kBitmapFormat32, kBitmapFormatGrey}) {
        auto source = randomBitmap(format, 200, 100, 73);
        VlBitmap cropped;
        // Right and bottom are inclusive: columns 10 to 109 make 109 - 10 + 1 = 100, and rows 20
        // to 69 make 50.
        cropWithPictools(*source, VlRect(10, 20, 109, 69), cropped);
        EXPECT_EQ(cropped.width(), 100);
        EXPECT_EQ(cropped.height(), 50);
        EXPECT_EQ(cropped.format(), format);
        VlBitmap reference;
        // ImageMagick takes size and offset instead of two corners, hence 100x50+10+20. The
        // +repage drops the remembered canvas position, leaving a plain 100 x 50 picture.
        imageMagick(*source, "-crop 100x50+10+20 +repage", reference);
        EXPECT_EQ(packedRows(cropped), packedRows(reference)) << "format " << format;
    }
}

// Crop rectangles come from edit records synced from elsewhere: one that is empty or reaches
// outside the picture is refused before anything is read (an ASan build checks the reads).
TEST(PhotoOps, CropRefusesRectanglesOutsideTheSource) {
    auto source = randomBitmap(kBitmapFormat24Swapped, 200, 100, 74);
    // The first four each pass one edge by a single pixel; the last valid column is 199 and the
    // last valid row 99. The next two are empty, since 4 - 5 + 1 = 0. In the last two, right -
    // left + 1 or bottom - top + 1 does not fit in 32 bits, so a check that computes the size in
    // int32_t could wrap and accept them.
    const VlRect refused[] = {
        {-1, 0, 9, 9}, {0, -1, 9, 9}, {190, 0, 200, 9},         {0, 90, 9, 100},
        {5, 5, 4, 9},  {5, 5, 9, 4},  {INT_MIN, 0, INT_MAX, 0}, {0, 0, 199, INT_MAX}};
    for (const VlRect& rect : refused) {
        VlBitmap destination;
        // Gives the destination a buffer first, so the null pointer checked below proves that a
        // refused crop releases it. A refused rotation increment, by contrast, leaves the old
        // buffer in place.
        destination.allocate(-1, kBitmapFormat24Swapped, 4, 4);
        expectGraphicsError([&] { cropWithPictools(*source, rect, destination); },
                            "cropWithPictools: rectangle (", kGraphicsRefused);
        EXPECT_EQ(destination.bits(), nullptr);
    }
    VlBitmap destination;
    // Right is 200, one past the last column. This case checks the whole wording, including the
    // rectangle and picture size, where the loop checks only the beginning.
    expectGraphicsError([&] { cropWithPictools(*source, VlRect(0, 0, 200, 99), destination); },
                        "cropWithPictools: rectangle (0, 0, 200, 99) is not inside the 200 x 100 "
                        "picture",
                        kGraphicsRefused);
}

// Takes one Pillow result as the reference for three conversions: from 24-bit colour, from 32-bit
// colour and from a picture that is already grey.
TEST(PhotoOps, GreyMatchesPillow) {
    vl_test_process::TempDir dir;
    auto colour = randomBitmap(kBitmapFormat24Swapped, 37, 23, 75);
    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *colour);
    // The script reads in.ppm and leaves out.pgm, so it has to run between writing the input and
    // reading the reference.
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
            // Stops at 3 so that the fourth byte keeps whatever randomBitmap put there. Source and
            // target pixels are 3 and 4 bytes apart and each bitmap has its own stride, so whole
            // rows cannot be copied.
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

// Covers a source without pixels and a source that is also the destination. In the second case the
// refusal must come before the destination is released, because that would destroy the caller's
// picture; hence the final check that its buffer is still there.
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

// Every value that a pane or a record holds as "no change" returns the picture byte for byte.
TEST(PhotoOps, NeutralValuesReturnCopies) {
    // The colour row passes 7 as its color argument to show that the value has no effect while the
    // three shifts are 0. Curves 0, 1, 2 and the unknown 7 must likewise leave pixels alone when
    // brightness and contrast are 0.
    const NamedOperation neutral[] = {
        {"shadows 0, highlights 0", [](auto& s, auto& d) { manualLightness(s, d, 0, 0); }},
        {"colour 0, 0, 0 (color unused)", [](auto& s, auto& d) { manualColor(s, d, 7, 0, 0, 0); }},
        {"brightness 0, contrast 0, curve 0",
         [](auto& s, auto& d) { manualBCGAdjust(s, d, 0, 0, 0, 1.0); }},
        {"curve 1", [](auto& s, auto& d) { manualBCGAdjust(s, d, 0, 0, 1, 1.0); }},
        {"curve 2", [](auto& s, auto& d) { manualBCGAdjust(s, d, 0, 0, 2, 1.0); }},
        {"curve 7", [](auto& s, auto& d) { manualBCGAdjust(s, d, 0, 0, 7, 1.0); }},
        {"deskew 0", [](auto& s, auto& d) { deskew(s, d, 0, false); }},
        {"deskew 0, scale back", [](auto& s, auto& d) { deskew(s, d, 0, true); }},
    };
    for (int32_t format : kColourGreyFormats) {
        auto source = naturalBitmap(format, 61, 47, 80);
        for (const auto& op : neutral) {
            VlBitmap result;
            op.run(*source, result);
            EXPECT_EQ(result.format(), format) << op.name;
            EXPECT_EQ(result.width(), 61) << op.name;
            EXPECT_EQ(result.height(), 47) << op.name;
            EXPECT_EQ(packedRows(result), packedRows(*source)) << op.name << ", format " << format;
        }
    }
}

// For colour formats only size, format and row alignment are checked. For grey, the pixels must
// stay identical or must change, depending on the row's flag.
TEST(PhotoOps, CorrectionsKeepSizeAndFormatAndLeaveGreyColoursAlone) {
    // Corners are inclusive, so this covers the full 120 x 100 picture used below.
    const VlRect everything(0, 0, 119, 99);
    const struct {
        NamedOperation op;
        bool colour;  // returns a grey picture unchanged
    } operations[] = {
        {{"lightness", [](auto& s, auto& d) { manualLightness(s, d, 40, 30); }}, false},
        {{"colour", [](auto& s, auto& d) { manualColor(s, d, 0, 30, -40, 50); }}, true},
        {{"auto colour", [](auto& s, auto& d) { autoColorLightness(s, d, kAutoColor); }}, true},
        {{"auto lightness", [](auto& s, auto& d) { autoColorLightness(s, d, kAutoLightness); }},
         false},
        {{"auto levels", [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoLevels, 1.0, 1.0); }},
         false},
        {{"auto contrast",
          [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoContrast, 2.0, 3.0); }},
         false},
        {{"brightness", [](auto& s, auto& d) { manualBCGAdjust(s, d, 25, -10, 2, 1.0); }}, false},
        {{"red eye",
          [&](auto& s, auto& d) { redEyeRemovalWithPictools(s, d, 1, 0, 1, everything); }},
         true},
        {{"deskew, scale back", [](auto& s, auto& d) { deskew(s, d, 50, true); }}, false},
    };
    for (int32_t format : kColourGreyFormats) {
        auto source = naturalBitmap(format, 120, 100, 81);
        for (const auto& [op, colour] : operations) {
            VlBitmap result;
            op.run(*source, result);
            EXPECT_EQ(result.format(), format) << op.name;
            EXPECT_EQ(result.width(), 120) << op.name;
            EXPECT_EQ(result.height(), 100) << op.name;
            EXPECT_EQ(result.stride() % 4, 0) << op.name;
            if (format == kBitmapFormatGrey) {
                // Compares two booleans, so it works in both directions: red eye must return the
                // grey picture unchanged, while lightness fails if it changes nothing.
                EXPECT_EQ(packedRows(result) == packedRows(*source), colour) << op.name;
            }
        }
    }
}

// Only 2 and 3 are accepted by autoColorLightness, so 1 and 4 test both neighbours and -2 a wrong
// sign. The five-argument form of manualBCGAdjust takes a mode too, where 1 and 2 are accepted;
// the six-argument form used elsewhere takes brightness, contrast and curve instead.
TEST(PhotoOps, UnknownAutomaticModesAreRefused) {
    auto source = naturalBitmap(kBitmapFormat24Swapped, 20, 20, 82);
    VlBitmap destination;
    for (int32_t mode : {1, 4, -2}) {
        expectGraphicsError(
            [&] { autoColorLightness(*source, destination, mode); },
            "autoColorLightness: mode " + std::to_string(mode) + " is neither 2 nor 3",
            kGraphicsRefused);
    }
    expectGraphicsError([&] { manualBCGAdjust(*source, destination, 3, 1.0, 1.0); },
                        "manualBCGAdjust: mode 3 is neither 1 nor 2", kGraphicsRefused);
}

// Sets the pixel at column x, row y counted from the top, to red, green and blue.
void paint(VlBitmap& bitmap, int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue) {
    // Rows are stored bottom-up, so in a 200-row picture y = 60 is stored row 139. Widening to 64
    // bits before multiplying keeps the offset from overflowing. Coordinates are not checked;
    // callers must stay inside the bitmap.
    uint8_t* p = bitmap.bits() + int64_t{bitmap.height() - 1 - y} * bitmap.stride() +
                 int64_t{x} * bitmap.bytesPerPixel();
    // Writes blue, green, red and leaves the fourth byte of a 32-bit pixel alone. The bitmap must
    // be a colour one: in a one-byte grey picture this would overwrite the two neighbouring
    // pixels.
    p[0] = blue;
    p[1] = green;
    p[2] = red;
}

// Finds a pixel by the same bottom-up mapping as paint; the bytes there are blue, green, red. The
// pointer refers to the bitmap's own buffer and is valid only as long as that buffer.
const uint8_t* pixelAt(const VlBitmap& bitmap, int32_t x, int32_t y) {
    return bitmap.bits() + int64_t{bitmap.height() - 1 - y} * bitmap.stride() +
           int64_t{x} * bitmap.bytesPerPixel();
}

// A 200 x 200 photograph with a red pupil (200, 30, 30) of radius 12 about (70, 60), a glint
// (255, 110, 110) at its centre, and a skin patch (200, 150, 120) over columns 95-114 and rows
// 50-69, all inside kEyeRect; rows counted from the top.
const VlRect kEyeRect(40, 35, 130, 90);

// The edge belongs to the pupil, as 144 is 12 squared: (82, 60) is inside and (83, 60) is not. The
// centre is left out because the glint there has different expectations.
bool inPupil(int32_t x, int32_t y) {
    return (x - 70) * (x - 70) + (y - 60) * (y - 60) <= 144 && !(x == 70 && y == 60);
}

bool inSkin(int32_t x, int32_t y) {
    return x >= 95 && x <= 114 && y >= 50 && y <= 69;
}

// Paints over a natural picture, so the surroundings hold ordinary detail. Pupil columns end at 82
// and skin columns start at 95, so the two regions never overlap. The caller owns the returned
// bitmap.
std::unique_ptr<VlBitmap> redEyePicture(int32_t format) {
    auto picture = naturalBitmap(format, 200, 200, 83);
    for (int32_t y = 0; y < 200; ++y) {
        for (int32_t x = 0; x < 200; ++x) {
            if (inPupil(x, y)) {
                paint(*picture, x, y, 200, 30, 30);
            } else if (inSkin(x, y)) {
                paint(*picture, x, y, 200, 150, 120);
            }
        }
    }
    // The loop skips the centre because inPupil excludes it, so the glint is set separately.
    paint(*picture, 70, 60, 255, 110, 110);
    return picture;
}

// Includes all four edges, matching the inclusive corners that the crop test relies on.
bool insideRect(const VlRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

// Requires pixels outside the rectangle and in the skin patch to be unchanged, and pupil pixels to
// lose their red cast. Other pixels inside the rectangle are not judged on colour, but the fourth
// byte of every 32-bit pixel must survive.
TEST(PhotoOps, RedEyeTurnsRedPupilsDarkAndLeavesSkinAndTheRestAlone) {
    for (int32_t format : {kBitmapFormat24Swapped, kBitmapFormat32Swapped}) {
        auto source = redEyePicture(format);
        VlBitmap result;
        redEyeRemovalWithPictools(*source, result, 1, 0, 1, kEyeRect);
        const int32_t bytes = source->bytesPerPixel();
        for (int32_t y = 0; y < 200; ++y) {
            for (int32_t x = 0; x < 200; ++x) {
                const uint8_t* before = pixelAt(*source, x, y);
                const uint8_t* after = pixelAt(result, x, y);
                const std::string at = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                if (bytes == 4) {
                    ASSERT_EQ(after[3], before[3]) << at;
                }
                if (!insideRect(kEyeRect, x, y) || inSkin(x, y)) {
                    // Compares the three colour bytes as strings. The ASSERT form leaves the test
                    // at the first wrong pixel, which avoids up to 40,000 reports.
                    ASSERT_EQ(std::string(after, after + 3), std::string(before, before + 3)) << at;
                } else if (inPupil(x, y)) {
                    // Red may exceed the stronger of green and blue by at most 10. The source
                    // pupil (200, 30, 30) exceeds it by 170, so an uncorrected pixel fails.
                    ASSERT_LE(after[2], std::max(after[1], after[0]) + 10) << at;
                }
            }
        }
        // The glint is red enough to be corrected unless glare is kept.
        EXPECT_LT(pixelAt(result, 70, 60)[2], 200);
    }
}

TEST(PhotoOps, RedEyeDarknessAndGlare) {
    auto source = redEyePicture(kBitmapFormat24Swapped);
    // Runs one correction and returns the brightness of a pupil pixel two rows below the centre,
    // as a sum of three bytes, with the glint's colour. The glint is copied into a string because
    // the result bitmap is gone once the lambda returns.
    auto pupil = [&](int32_t glare, int32_t darkness) {
        VlBitmap result;
        redEyeRemovalWithPictools(*source, result, 1, glare, darkness, kEyeRect);
        const uint8_t* p = pixelAt(result, 70, 62);
        const uint8_t* glint = pixelAt(result, 70, 60);
        return std::make_pair(p[0] + p[1] + p[2], std::string(glint, glint + 3));
    };
    const auto lighter = pupil(0, 0);
    const auto normal = pupil(0, 1);
    const auto darker = pupil(0, 2);
    // Darkness 0, 1 and 2 must give strictly falling sums; equal values would mean that a setting
    // has no effect.
    EXPECT_GT(lighter.first, normal.first);
    EXPECT_GT(normal.first, darker.first);
    const uint8_t* glint = pixelAt(*source, 70, 60);
    const std::string kept(glint, glint + 3);
    // Glare 0 corrects the glint, while 1 and 2 must leave its bytes exactly as they were.
    EXPECT_NE(normal.second, kept);
    EXPECT_EQ(pupil(1, 1).second, kept);
    EXPECT_EQ(pupil(2, 1).second, kept);
}

// A picture less than 100 pixels wide or high is copied, so 99 is tried once in each direction.
// The grey picture is large enough and is copied because of its format.
TEST(PhotoOps, RedEyeCopiesGreyAndSmallPictures) {
    auto narrow = naturalBitmap(kBitmapFormat24Swapped, 99, 200, 84);
    auto low = naturalBitmap(kBitmapFormat32Swapped, 200, 99, 85);
    auto grey = naturalBitmap(kBitmapFormatGrey, 200, 200, 86);
    // Puts a red pixel within the requested rectangle of both small pictures, so that an attempted
    // correction has something to change.
    paint(*narrow, 50, 50, 200, 30, 30);
    paint(*low, 50, 50, 200, 30, 30);
    for (const VlBitmap* source : {narrow.get(), low.get(), grey.get()}) {
        VlBitmap result;
        redEyeRemovalWithPictools(*source, result, 1, 0, 1, VlRect(0, 0, 198, 98));
        EXPECT_EQ(result.format(), source->format());
        EXPECT_EQ(result.width(), source->width());
        EXPECT_EQ(packedRows(result), packedRows(*source)) << source->width();
    }
}

// Numbers from synced edit records are untrusted: each out-of-range value must give what its
// clamped or mapped value gives, read nothing outside the bitmap (an ASan build checks) and
// crash nothing.
TEST(PhotoOps, UntrustedArgumentsAreClampedOrSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Builds an operation from red-eye arguments. The inner lambda captures by value because it
    // runs later, when these parameters no longer exist.
    auto redEye = [](int32_t method, int32_t glare, int32_t darkness, VlRect rect) {
        return [=](const VlBitmap& s, VlBitmap& d) {
            redEyeRemovalWithPictools(s, d, method, glare, darkness, rect);
        };
    };
    auto copy = [](const VlBitmap& s, VlBitmap& d) { s.copyTo(d); };
    // Each row runs two operations on the same picture and expects equal results. Red-eye
    // rectangles are clipped to 0-199 and one that ends up empty gives a copy; inverted corners
    // are not swapped, although kEyeRect reversed would contain the pupil. Clipping percentages
    // are held to 0-50, deskew to -150 to 150, and brightness, contrast and colour shifts to -100
    // to 100. Unknown choices fall back to a fixed one, such as curve 7 to curve 0, and a NaN
    // gamma acts as 1.0.
    const struct {
        const char* name;
        // std::function gives the differing lambda types one common type, so they can share a
        // table.
        Operation untrusted;
        Operation expected;
    } cases[] = {
        {"red-eye rectangle beyond the bitmap", redEye(1, 0, 1, {150, 150, 5000, 5000}),
         redEye(1, 0, 1, {150, 150, 199, 199})},
        {"red-eye rectangle from -1", redEye(1, 0, 1, {-1, -1, 80, 80}),
         redEye(1, 0, 1, {0, 0, 80, 80})},
        {"red-eye rectangle of -1s", redEye(1, 0, 1, {-1, -1, -1, -1}), copy},
        {"red-eye rectangle inverted", redEye(1, 0, 1, {130, 90, 40, 35}), copy},
        {"red-eye rectangle beyond the bitmap on all sides",
         redEye(1, 0, 1, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}), redEye(1, 0, 1, {0, 0, 199, 199})},
        {"red-eye rectangle wholly outside", redEye(1, 0, 1, {200, 0, 300, 199}), copy},
        {"red-eye method 9", redEye(9, 0, 1, kEyeRect), redEye(1, 0, 1, kEyeRect)},
        {"red-eye glare 9", redEye(1, 9, 1, kEyeRect), redEye(1, 0, 1, kEyeRect)},
        {"red-eye darkness 9", redEye(1, 0, 9, kEyeRect), redEye(1, 0, 1, kEyeRect)},
        {"auto levels clipping 200 %",
         [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoLevels, 200.0, 200.0); },
         [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoLevels, 50.0, 50.0); }},
        {"auto contrast clipping 200 %",
         [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoContrast, 200.0, 200.0); },
         [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoContrast, 50.0, 50.0); }},
        {"auto contrast clipping -5 % and NaN",
         [=](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoContrast, -5.0, nan); },
         [](auto& s, auto& d) { manualBCGAdjust(s, d, kAutoContrast, 0.0, 0.0); }},
        {"deskew 5000", [](auto& s, auto& d) { deskew(s, d, 5000, true); },
         [](auto& s, auto& d) { deskew(s, d, 150, true); }},
        {"deskew -5000", [](auto& s, auto& d) { deskew(s, d, -5000, false); },
         [](auto& s, auto& d) { deskew(s, d, -150, false); }},
        {"curve 7", [](auto& s, auto& d) { manualBCGAdjust(s, d, 20, 10, 7, 1.0); },
         [](auto& s, auto& d) { manualBCGAdjust(s, d, 20, 10, 0, 1.0); }},
        {"brightness 1000, contrast -1000, gamma NaN",
         [=](auto& s, auto& d) { manualBCGAdjust(s, d, 1000, -1000, 2, nan); },
         [](auto& s, auto& d) { manualBCGAdjust(s, d, 100, -100, 2, 1.0); }},
        {"shadows 1000, highlights -5", [](auto& s, auto& d) { manualLightness(s, d, 1000, -5); },
         [](auto& s, auto& d) { manualLightness(s, d, 100, 0); }},
        {"colour shifts beyond 100", [](auto& s, auto& d) { manualColor(s, d, -1, 500, -500, 0); },
         [](auto& s, auto& d) { manualColor(s, d, 0, 100, -100, 0); }},
    };
    auto source = redEyePicture(kBitmapFormat24Swapped);
    for (const auto& c : cases) {
        VlBitmap untrusted;
        VlBitmap expected;
        c.untrusted(*source, untrusted);
        c.expected(*source, expected);
        // Size is compared with the expected run instead of a fixed 200, since one row deskews
        // without scaling back.
        EXPECT_EQ(untrusted.width(), expected.width()) << c.name;
        EXPECT_EQ(untrusted.height(), expected.height()) << c.name;
        EXPECT_EQ(packedRows(untrusted), packedRows(expected)) << c.name;
    }
}

}  // namespace
