/*
 * Checks the bitmap filters byte for byte against separate implementations: a numpy script for the
 * kernel, blur, blends and sharpening, and Pillow for saturation. Most tests make random pictures
 * from fixed seeds, send their rows without padding to the script and compare the hex text it
 * prints with the filter's result. The remaining tests need no script: they pin down what happens
 * at the border, in grey conversion and on unusable input.
 */
#include "graphics/bitmap/vl_bitmap_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/tests/bitmap_test_support.h"

namespace {

using vl_gfx_test::packedRows;
using vl_gfx_test::randomBitmap;

std::string hexOf(const std::string& bytes) {
    return vl_test::hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Row padding is left out, so two bitmaps with different strides but the same pixels give the same
// text.
std::string hexRows(const VlBitmap& bitmap) {
    return hexOf(packedRows(bitmap));
}

// "W H C" of a bitmap for the numpy oracle.
std::string shape(const VlBitmap& bitmap) {
    // The stride is not passed on, because the script gets packed rows, whose length follows from
    // the width and the bytes per pixel.
    return std::to_string(bitmap.width()) + " " + std::to_string(bitmap.height()) + " " +
           std::to_string(bitmap.bytesPerPixel());
}

// What the numpy transcription prints for `args` and the packed rows of `input`.
std::string filterOracle(const std::string& args, const std::string& input) {
    std::string output = vl_test::runOracle("imaging_filters.py " + args, input);
    // Drops the line end after the script's last line, which hexRows does not produce. Line ends
    // between several results stay, since the blend test reads them line by line.
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// With a stride wider than needed, a filter that takes the stride for the row length gives wrong
// pixels. The 7 x 5 picture needs 21 bytes a row and has 32, so 11 of them are padding.
struct Picture {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t stride;  // -1, or wider than needed so that the rows carry random padding
};

// Grey, 24- and 32-bit pictures; every byte random, row padding included.
const Picture kPictures[] = {
    {kBitmapFormatGrey, 13, 9, -1},      {kBitmapFormatGrey, 6, 11, 12},
    {kBitmapFormat24Swapped, 13, 9, -1}, {kBitmapFormat24, 7, 5, 32},
    {kBitmapFormat32Swapped, 10, 6, 48},
};

TEST(BitmapFilters, GaussianKernelMatchesItsDefinition) {
    // The outer weight relates to the middle one as exp(-1 / 8), about 0.8825, to 1. Divided by
    // the sum 2.765 this gives 0.3192 and 0.3617, so the weights add up to 1.
    const std::vector<double> kernel = gaussianKernel(3, 2.0);
    ASSERT_EQ(kernel.size(), 3u);
    EXPECT_NEAR(kernel[0], 0.3192, 1e-4);
    EXPECT_NEAR(kernel[1], 0.3617, 1e-4);
    EXPECT_NEAR(kernel[2], 0.3192, 1e-4);
    for (const auto& [n, sigma] : {std::pair{3, 2.0}, {5, 1.0}, {7, 3.5}}) {
        std::istringstream oracle(
            filterOracle("kernel " + std::to_string(n) + " " + std::to_string(sigma), ""));
        std::vector<double> weights;
        for (std::string line; std::getline(oracle, line);) {
            weights.push_back(std::stod(line));
        }
        // Compared exactly and not within a tolerance, so the order of the floating-point
        // operations in gaussianKernel matters as well.
        EXPECT_EQ(gaussianKernel(n, sigma), weights) << n << " taps, sigma " << sigma;
    }
    EXPECT_TRUE(gaussianKernel(0, 2.0).empty());
}

TEST(BitmapFilters, BlurMatchesTheTranscription) {
    for (const Picture& p : kPictures) {
        auto source = randomBitmap(p.format, p.width, p.height, 11, p.stride);
        for (const auto& [n, sigma] : {std::pair{3, 2.0}, {5, 1.0}}) {
            VlBitmap blurred;
            blurBitmap(*source, blurred, gaussianKernel(n, sigma));
            // The destination starts out unallocated, and blurBitmap gives it the stride and
            // format of the source.
            EXPECT_EQ(blurred.stride(), source->stride());
            EXPECT_EQ(blurred.format(), p.format);
            const std::string args =
                std::to_string(n) + " " + std::to_string(sigma) + " " + shape(*source);
            EXPECT_EQ(hexRows(blurred), filterOracle("blur " + args, packedRows(*source)))
                << "format " << p.format << ", " << n << " taps";
        }
    }
}

TEST(BitmapFilters, BlendsMatchTheTranscription) {
    // Only 0.3 lies between the two pictures. 2.0 and -0.7 go beyond them, so results can leave 0
    // to 255 and the limiting of values is tested too. The text below must list the same factors
    // in the same order.
    const std::vector<double> factors{0.3, 2.0, -0.7};
    const std::string factorList = "0.3,2.0,-0.7";
    for (const Picture& p : kPictures) {
        auto a = randomBitmap(p.format, p.width, p.height, 21, p.stride);
        auto grey = randomBitmap(kBitmapFormatGrey, p.width, p.height, 22);
        auto b = randomBitmap(p.format, p.width, p.height, 23);
        const bool colour = p.format != kBitmapFormatGrey;
        // One run prints a line for each factor, and the loop reads the lines in step with
        // `factors`. Row blending is asked for only with colour pictures, so for grey the second
        // stream stays empty and is never read.
        std::istringstream general(filterOracle("blend " + factorList + " " + shape(*a),
                                                packedRows(*a) + packedRows(*grey)));
        std::istringstream rows(colour ? filterOracle("blendrows " + factorList + " " + shape(*a),
                                                      packedRows(*a) + packedRows(*b))
                                       : "");
        for (double x : factors) {
            VlBitmap blended;
            // Unlike the blur, the blends do not allocate their destination. It must already have
            // the layout of the first source.
            blended.allocate(a->stride(), a->format(), a->width(), a->height());
            blendBitmaps(*a, *grey, blended, x);
            std::string expected;
            std::getline(general, expected);
            EXPECT_EQ(hexRows(blended), expected) << "format " << p.format << ", x " << x;
            if (colour) {
                // Writes over the result of the first blend, so each pixel has to be set anew for
                // the comparison to hold.
                blendBitmapRows(*a, *b, blended, x);
                std::getline(rows, expected);
                EXPECT_EQ(hexRows(blended), expected) << "format " << p.format << ", x " << x;
            }
        }
    }
}

TEST(BitmapFilters, SharpenMatchesTheTranscription) {
    for (const Picture& p : kPictures) {
        auto source = randomBitmap(p.format, p.width, p.height, 31, p.stride);
        VlBitmap sharpened;
        sharpenBitmap(*source, sharpened);
        EXPECT_EQ(sharpened.format(), p.format);
        EXPECT_EQ(hexRows(sharpened),
                  filterOracle("sharpen " + shape(*source), packedRows(*source)))
            << "format " << p.format;
    }
}

// Taps outside the picture are dropped without renormalising: the border of a uniform picture
// loses brightness in a blur and gains it (up to the clamp) in sharpening.
TEST(BitmapFilters, UniformPictureGetsADarkerBlurredAndABrighterSharpenedBorder) {
    VlBitmap uniform;
    uniform.allocate(-1, kBitmapFormat24Swapped, 6, 5);
    // Fills the padding as well as the pixels, which does no harm since only pixels are read.
    std::memset(uniform.bits(), 200, static_cast<size_t>(uniform.byteSize()));
    VlBitmap blurred;
    // The weights are about 0.32, 0.36 and 0.32. A pixel on a side loses one outer weight, so 200
    // falls to about 136, well below the 40 levels asked for. Inside, all weights count and the
    // value stays at 200 apart from rounding.
    blurBitmap(uniform, blurred, gaussianKernel(3, 2.0));
    VlBitmap sharpened;
    sharpenBitmap(uniform, sharpened);
    VlPixel inside{};
    blurred.getPixel(2, 2, inside);
    VlPixel sharpInside{};
    sharpened.getPixel(2, 2, sharpInside);
    EXPECT_GE(inside[0], 199);
    EXPECT_LE(sharpInside[0], 201);
    // Two opposite corners and one pixel on each of the four sides of the 6 x 5 picture.
    for (const auto& [x, y] : {std::pair{0, 0}, {5, 4}, {0, 2}, {3, 0}, {5, 2}, {3, 4}}) {
        VlPixel border{};
        blurred.getPixel(x, y, border);
        EXPECT_LT(border[0], inside[0] - 40) << x << ", " << y;
        sharpened.getPixel(x, y, border);
        EXPECT_EQ(border, (VlPixel{255, 255, 255, 255})) << x << ", " << y;
    }

    VlBitmap zero;
    // Without taps every sum is zero, so the result is a black picture of the full size, 90 bytes,
    // and not an error.
    blurBitmap(uniform, zero, {});
    EXPECT_EQ(packedRows(zero), std::string(6 * 5 * 3, '\0'));
}

// Pillow's ImageEnhance.Color blends the picture with its grey form ("L") as the saturation
// filter does, in single precision: equal for factors that are exact in both, within 1 else.
TEST(BitmapFilters, SaturationMatchesPillowsColourEnhancement) {
    vl_test_process::TempDir dir;
    auto source = randomBitmap(kBitmapFormat24Swapped, 37, 23, 41);
    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *source);
    for (const int32_t s : {-50, -25, 0, 50, -49, -17, 13, 49}) {
        // Turns a setting from -50 to 50 into a factor from 0 to 2: -50 gives 0, 0 gives 1 and 13
        // gives 1.26.
        const double x = (s + 50) / 50.0;
        VlBitmap saturated;
        saturateBitmap(*source, saturated, x);
        vl_test::runOracle("imaging_pillow.py color " + std::to_string(x) + " " +
                               dir.file("in.ppm") + " " + dir.file("out.ppm"),
                           "");
        VlBitmap pillow;
        vl_gfx_test::readNetpbm(dir.file("out.ppm"), kBitmapFormat24Swapped, pillow);
        const std::string ours = packedRows(saturated);
        const std::string theirs = packedRows(pillow);
        ASSERT_EQ(ours.size(), theirs.size());
        // Multiples of 25 give 0, 0.5, 1 and 2, which binary fractions hold exactly. The other
        // factors are rounded differently in single and double precision, and that can move a
        // result by one level.
        const bool exact = s % 25 == 0;
        int largest = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The casts matter where char is signed: 127 and 128 would otherwise seem 255 apart
            // instead of 1.
            largest = std::max(largest, std::abs(uint8_t(ours[i]) - uint8_t(theirs[i])));
        }
        EXPECT_LE(largest, exact ? 0 : 1) << "saturation " << s;
    }

    VlBitmap unchanged;
    // The two ends of the scale: factor 1 must return the picture unchanged, and factor 0 must
    // give the value of toGrayscale in all three channels.
    saturateBitmap(*source, unchanged, 1.0);
    EXPECT_EQ(packedRows(unchanged), packedRows(*source));
    VlBitmap grey;
    toGrayscale(*source, grey);
    VlBitmap desaturated;
    saturateBitmap(*source, desaturated, 0.0);
    for (int32_t y = 0; y < source->height(); ++y) {
        for (int32_t x = 0; x < source->width(); ++x) {
            VlPixel g{}, c{};
            grey.getPixel(x, y, g);
            desaturated.getPixel(x, y, c);
            ASSERT_EQ(c, (VlPixel{g[0], g[0], g[0], 255}));
        }
    }
}

// Widening copies the grey value into three equal channels, so narrowing must give back exactly
// the original. Both destinations are allocated beforehand with the format that the conversion
// expects.
TEST(BitmapFilters, GreyWidensAndNarrowsThroughPixelAccess) {
    auto grey = randomBitmap(kBitmapFormatGrey, 9, 4, 51);
    VlBitmap colour;
    colour.allocate(-1, kBitmapFormat24Swapped, 9, 4);
    greyToColour(*grey, colour);
    VlBitmap back;
    back.allocate(-1, kBitmapFormatGrey, 9, 4);
    colourToGrey(colour, back);
    EXPECT_EQ(packedRows(back), packedRows(*grey));
    const std::string rows = packedRows(colour);
    for (size_t i = 0; i < rows.size(); i += 3) {
        ASSERT_EQ(rows[i], rows[i + 1]);
        ASSERT_EQ(rows[i], rows[i + 2]);
    }
}

// Each refusal is a VlGraphicsException with the code kGraphicsRefused and a message that names
// the function, so the texts are part of what is tested. In-place sharpening is refused because
// the filter reads neighbouring pixels, which it would already have overwritten.
TEST(BitmapFilters, UnusableInputIsRefused) {
    auto picture = randomBitmap(kBitmapFormat24, 4, 4, 61);
    auto smaller = randomBitmap(kBitmapFormatGrey, 3, 4, 62);
    VlBitmap empty;
    VlBitmap unallocated;
    const struct {
        std::function<void()> action;
        std::u16string message;
    } cases[] = {
        {[&] { blurBitmap(empty, unallocated, gaussianKernel(3, 2.0)); },
         u"blurBitmap: the source holds no pixels"},
        {[&] { sharpenBitmap(*picture, *picture); },
         u"sharpenBitmap: the destination is the source"},
        {[&] { blendBitmaps(*picture, *smaller, unallocated, 0.5); },
         u"blendBitmaps: the destination is not allocated like the source"},
        {[&] { greyToColour(*picture, unallocated); },
         u"greyToColour: the source holds no grey pixels"},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << "no exception";
        } catch (const VlGraphicsException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
            EXPECT_EQ(e.getCode(), kGraphicsRefused);
        }
    }
    // The same two sources as in the table, but with a fitting destination. The destination is
    // checked first, so only now does the narrower second picture, 3 against 4 pixels, come to
    // light.
    VlBitmap destination;
    destination.allocate(-1, kBitmapFormat24, 4, 4);
    try {
        blendBitmaps(*picture, *smaller, destination, 0.5);
        ADD_FAILURE() << "no exception";
    } catch (const VlGraphicsException& e) {
        EXPECT_EQ(e.getMessage(), u"blendBitmaps: the second source is smaller than the first");
    }
}

}  // namespace
