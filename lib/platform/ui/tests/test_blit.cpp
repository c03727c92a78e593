/*
 * Checks pixel copies, raster operations, keyed copies, blends and solid fills. Several tests save
 * the input and output pictures in a temporary directory and ask the oracle to compare them, which
 * must answer "ok". Two small tests state their expected pixels directly. The last two tests draw
 * random cases: a drawing call changes a canvas, plain loops change a byte vector that began with
 * the same contents, and the two buffers must end up equal. Both sides share one Clip and one byte
 * order, blue, green, red, alpha, so a change to either has to be made on both sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "ui_test_support.h"

using namespace ui;
using ui_test::Canvas;
using ui_test::oracle;
using ui_test::SourceDc;
using ui_test::TempDir;

namespace {

// A bitmap of random bytes; a 32-bit one gets premultiplied colours (no channel above alpha).
HBITMAP randomBitmap(int width, int height, unsigned seed, bool premultiplied = false) {
    std::vector<std::uint8_t> bytes = ui_test::randomBytes(std::size_t(width) * height * 4, seed);
    if (premultiplied) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            for (int k = 0; k < 3; ++k) {
                // The remainder by alpha + 1 brings a colour byte into 0..alpha: 250 with alpha
                // 119 becomes 250 % 120 = 10. Alpha 0 divides by 1 and gives 0, so there is no
                // division by zero.
                bytes[i + k] = static_cast<std::uint8_t>(bytes[i + k] % (bytes[i + 3] + 1));
            }
        }
    }
    // The vector ends with this function, so the bitmap has to hold its own copy of the pixels.
    // The caller owns the handle and deletes it.
    return CreateBitmap(width, height, 1, 32, bytes.data());
}

TEST(UiBlit, StretchBltTakesThePixelUnderEachTargetCentreAsImageMagickSample) {
    TempDir dir;
    // Has to run before the loop, which loads noise.png and gradient.png from this directory.
    oracle("sources " + dir.path().string());
    struct Source {
        const char* maker;
        int width, height;
    } sources[] = {{"noise", 7, 5}, {"gradient", 1, 25}};
    // For the 7 x 5 source these sizes enlarge, shrink and stretch unevenly. For the 1 x 25
    // source, 300 x 25 keeps the height and spreads a single column over the whole width.
    const SIZE targets[] = {{17, 11}, {3, 2}, {300, 25}};
    for (const Source& source : sources) {
        const std::string in = dir.file(std::string(source.maker) + ".png");
        HBITMAP bitmap = gdi::LoadPngBitmapFile(in);
        ASSERT_NE(bitmap, nullptr) << in;
        SourceDc src(bitmap);
        std::string targetArguments;
        for (const SIZE& size : targets) {
            Canvas out(size.cx, size.cy);
            ASSERT_TRUE(StretchBlt(out.dc, 0, 0, size.cx, size.cy, src.dc, 0, 0, source.width,
                                   source.height, SRCCOPY));
            const std::string w = std::to_string(size.cx);
            const std::string h = std::to_string(size.cy);
            // The second source writes to the same names again. That works because the oracle has
            // already read the first source's results at the end of its pass through the outer
            // loop.
            const std::string ours = dir.file("ours" + w + "x" + h + ".png");
            ASSERT_TRUE(gdi::SaveBitmapPng(out.bitmap, ours));
            targetArguments += " " + ours + " " + w + " " + h;
        }
        // One oracle call judges the three sizes of a source: the arguments repeat as file, width,
        // height after the input's name.
        EXPECT_EQ(oracle("sample " + in + targetArguments), "ok") << source.maker;
        DeleteObject(bitmap);
    }
}

TEST(UiBlit, MaskThenImageCombineBytewise) {
    TempDir dir;
    Canvas background(40, 30);
    background.setBytes(ui_test::randomBytes(40 * 30 * 4, 1));
    HBITMAP mask = randomBitmap(16, 12, 2);
    HBITMAP image = randomBitmap(16, 12, 3);
    // The blits below change the background in place, so its first state must be written out now
    // for the oracle to start from.
    ui_test::writeRaw(dir.file("bg.raw"), background.bitmap);
    {
        SourceDc maskDc(mask);
        SourceDc imageDc(image);
        // The pair computes (background & mask) | image for a byte. With 0xF0, 0x3C and 0x01 it
        // gives 0x30, then 0x31. In the other order the mask would also cut the image: (0xF0 |
        // 0x01) & 0x3C is 0x30.
        ASSERT_TRUE(BitBlt(background.dc, 5, 7, 16, 12, maskDc.dc, 0, 0, SRCAND));
        ASSERT_TRUE(BitBlt(background.dc, 5, 7, 16, 12, imageDc.dc, 0, 0, SRCPAINT));
    }
    ui_test::writeRaw(dir.file("mask.raw"), mask);
    ui_test::writeRaw(dir.file("image.raw"), image);
    ui_test::writeRaw(dir.file("out.raw"), background.bitmap);
    EXPECT_EQ(oracle("mask " + dir.file("bg.raw") + " " + dir.file("mask.raw") + " " +
                     dir.file("image.raw") + " " + dir.file("out.raw") + " 5 7"),
              "ok");
    DeleteObject(mask);
    DeleteObject(image);
}

TEST(UiBlit, TransparentBltLeavesTheKeyColourOut) {
    TempDir dir;
    // A 10 x 16 picture on white: a diagonal band of colours, the rest white.
    Canvas tile(10, 16);
    tile.fill(RGB(255, 255, 255));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Pixels whose x + y is a multiple of 4 stay white and are the ones the key must leave
            // out. The painted ones have blue 254, so none can equal the white key by chance; red
            // and green reach at most 180 and 225.
            if ((x + y) % 4 != 0) {
                SetPixel(tile.dc, x, y, RGB(20 * x, 15 * y, 254));
            }
        }
    }
    ASSERT_TRUE(gdi::SaveBitmapPng(tile.bitmap, dir.file("tile.png")));
    Canvas target(30, 30);
    // Blue 255 differs from the painted pixels' 254, so a skipped pixel can be told from a copied
    // one.
    target.fill(RGB(0, 0, 255));
    ASSERT_TRUE(TransparentBlt(target.dc, 8, 6, 10, 16, tile.dc, 0, 0, 10, 16, RGB(255, 255, 255)));
    ui_test::writeRaw(dir.file("out.raw"), target.bitmap);
    EXPECT_EQ(oracle("transparent " + dir.file("tile.png") + " " + dir.file("out.raw") + " 8 6"),
              "ok");
}

TEST(UiBlit, ConstantAlphaBlendsAStretchedColour) {
    TempDir dir;
    Canvas background(40, 30);
    background.setBytes(ui_test::randomBytes(40 * 30 * 4, 4));
    ui_test::writeRaw(dir.file("bg.raw"), background.bitmap);
    // A translucent fill: a 1 x 1 bitmap stretched over the rectangle at constant alpha 125.
    Canvas dot(1, 1);
    dot.fill(RGB(227, 227, 227));
    // The last field is 0, so the source's own alpha is not used and 125 alone weighs the two
    // sides. By the formula in referenceBlit, 227 over 0 gives 28375 / 255, rounded to 111, and
    // 227 over 255 gives 61525 / 255, rounded to 241.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 125, 0};
    ASSERT_TRUE(AlphaBlend(background.dc, 6, 4, 25, 17, dot.dc, 0, 0, 1, 1, blend));
    ui_test::writeRaw(dir.file("out.raw"), background.bitmap);
    EXPECT_EQ(oracle("alpha-const " + dir.file("bg.raw") + " " + dir.file("out.raw") +
                     " 6 4 25 17 227 227 227 125"),
              "ok");
}

TEST(UiBlit, PerPixelAlphaTakesThePremultipliedSourceAndBitBltIgnoresAlpha) {
    TempDir dir;
    Canvas background(40, 30);
    background.setBytes(ui_test::randomBytes(40 * 30 * 4, 5));
    ui_test::writeRaw(dir.file("bg.raw"), background.bitmap);
    // AC_SRC_ALPHA takes colours that are already multiplied by their alpha, hence the last
    // argument.
    HBITMAP source = randomBitmap(12, 9, 6, true);
    ui_test::writeRaw(dir.file("src.raw"), source);
    SourceDc src(source);
    // A constant alpha of 255 leaves the source's weight to its own alpha byte alone.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(background.dc, 3, 5, 12, 9, src.dc, 0, 0, 12, 9, blend));
    ui_test::writeRaw(dir.file("out.raw"), background.bitmap);
    EXPECT_EQ(oracle("alpha-pixel " + dir.file("bg.raw") + " " + dir.file("src.raw") + " " +
                     dir.file("out.raw") + " 3 5"),
              "ok");

    // A plain copy of the same bitmap puts its colour bytes down as they are.
    Canvas copy(12, 9);
    // A known colour beforehand makes a pixel that the copy failed to reach show up in the
    // comparison.
    copy.fill(RGB(9, 9, 9));
    ASSERT_TRUE(BitBlt(copy.dc, 0, 0, 12, 9, src.dc, 0, 0, SRCCOPY));
    const gdi::BitmapPixels from = gdi::GetBitmapPixels(source);
    const std::vector<std::uint8_t> to = copy.bytes();
    // One index walks both buffers, which works because both are 12 pixels wide with 4 bytes a
    // pixel. Three bytes are compared and the alpha byte is left out; a failure prints the pixel's
    // number.
    for (std::size_t i = 0; i < to.size(); i += 4) {
        ASSERT_TRUE(std::equal(to.begin() + i, to.begin() + i + 3, from.data + i)) << i / 4;
    }
    DeleteObject(source);
}

TEST(UiBlit, AlphaBlendRefusesASourceOutsideItsBitmap) {
    Canvas target(8, 8);
    target.fill(RGB(1, 2, 3));
    const std::vector<std::uint8_t> before = target.bytes();
    Canvas source(4, 4);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 200, 0};
    // Columns 1 to 4 are asked for, but the source has columns 0 to 3, so one column too many is
    // enough for a refusal.
    EXPECT_FALSE(AlphaBlend(target.dc, 0, 0, 8, 8, source.dc, 1, 0, 4, 4, blend));
    // Here the source fits and the negative target width is the reason for the refusal.
    EXPECT_FALSE(AlphaBlend(target.dc, 0, 0, -8, 8, source.dc, 0, 0, 4, 4, blend));
    // A refused call must not have drawn part of its result before giving up.
    EXPECT_EQ(target.bytes(), before);
}

TEST(UiBlit, OverlappingCopyWithinOneBitmapReadsTheOriginalPixels) {
    Canvas canvas(6, 1);
    for (int x = 0; x < 6; ++x) {
        SetPixel(canvas.dc, x, 0, RGB(x, 0, 0));
    }
    // Source columns 0..4 land on columns 1..5 of the same row. A plain copy from left to right
    // would read pixels it had just overwritten and spread the 0 across the row; the right result
    // is 0, 0, 1, 2, 3, 4.
    ASSERT_TRUE(BitBlt(canvas.dc, 1, 0, 5, 1, canvas.dc, 0, 0, SRCCOPY));
    for (int x = 1; x < 6; ++x) {
        EXPECT_EQ(canvas.at(x, 0), RGB(x - 1, 0, 0));
    }
}

// ---- The row paths against the contract, pixel by pixel ---------------------------------------

// A target pixel's clip: inside `keep` and outside `hole` (device coordinates).
struct Clip {
    RECT keep;
    RECT hole;
    bool has(int x, int y) const {
        const POINT p{x, y};
        // PtInRect leaves out the right and bottom edges, so a hole of zero width or height
        // contains no pixel and removes nothing.
        return PtInRect(&keep, p) && !PtInRect(&hole, p);
    }
    // Cuts `dc`'s clip down to the pixels has() keeps.
    void applyTo(HDC dc) const {
        // Both calls narrow the clip the DC already has, so has() describes the result just for a
        // DC that was not clipped before.
        IntersectClipRect(dc, keep.left, keep.top, keep.right, keep.bottom);
        ExcludeClipRect(dc, hole.left, hole.top, hole.right, hole.bottom);
    }
};

// Ties a random case to its two readings: runBlit chooses the drawing call from it and
// referenceBlit the formula. A new value needs a case in both, and an entry in the test's list of
// operations to be tried.
enum class RefOp { Copy, And, Paint, Key, ConstantAlpha, PixelAlpha };

// One transfer as the drawing calls take it. A negative size reaches left or up from its origin
// and mirrors the picture. The blends read alpha and the keyed copy reads key; the defaults serve
// the operations that need neither.
struct BlitCase {
    RefOp op;
    int x, y, width, height;
    int srcX, srcY, srcWidth, srcHeight;
    int alpha = 255;
    COLORREF key = 0;
};

// Divides by 255 to the nearest whole number, for values that are not negative: 127 gives 254 /
// 255 = 0 and 128 gives 255 / 255 = 1. There are no ties, as 255 is odd.
int rounded255(int v) {
    return (v + 127) / 255;
}

// What blit.h promises, written out pixel by pixel without the layer's own code: each target
// pixel of the rectangle that the clip and the target keep takes the source pixel under its
// centre (mirrored when one side's size is negative), combined by the operation.
void referenceBlit(std::vector<std::uint8_t>& target, int targetWidth, int targetHeight,
                   const Clip& clip, const std::vector<std::uint8_t>& source, int sourceWidth,
                   int sourceHeight, const BlitCase& c) {
    struct Axis {
        int dst, length, src, srcLength;
        bool mirrored;
    };
    // Turns a negative size into a positive one that covers the same pixels: start 10 with length
    // -4 becomes start 6 with length 4, mirrored. When both sides are negative the flag flips
    // twice and the picture is not mirrored.
    auto axis = [](int dst, int length, int src, int srcLength) {
        Axis a{dst, length, src, srcLength, false};
        if (a.length < 0) {
            a.dst += a.length;
            a.length = -a.length;
            a.mirrored = !a.mirrored;
        }
        if (a.srcLength < 0) {
            a.src += a.srcLength;
            a.srcLength = -a.srcLength;
            a.mirrored = !a.mirrored;
        }
        return a;
    };
    auto sampled = [](const Axis& a, int i) {
        // The centre of target pixel i lies at (i + 1/2) / length of the way along the source;
        // doubling both parts keeps it in integers. From 7 source pixels to 3 target pixels this
        // takes 7/6, 21/6 and 35/6, so pixels 1, 3 and 5, and mirrored 5, 3 and 1. A zero length
        // never gets here, because the loops below do not run.
        long long s = (2LL * i + 1) * a.srcLength / (2LL * a.length);
        return a.src + static_cast<int>(a.mirrored ? a.srcLength - 1 - s : s);
    };
    const Axis ax = axis(c.x, c.width, c.srcX, c.srcWidth);
    const Axis ay = axis(c.y, c.height, c.srcY, c.srcHeight);
    for (int j = 0; j < ay.length; ++j) {
        for (int i = 0; i < ax.length; ++i) {
            const int tx = ax.dst + i;
            const int ty = ay.dst + j;
            const int sx = sampled(ax, i);
            const int sy = sampled(ay, j);
            // A pixel whose sample falls outside the source keeps its old value. It is neither
            // cleared nor filled from the nearest edge.
            if (tx < 0 || ty < 0 || tx >= targetWidth || ty >= targetHeight || !clip.has(tx, ty) ||
                sx < 0 || sy < 0 || sx >= sourceWidth || sy >= sourceHeight) {
                continue;
            }
            std::uint8_t* d = &target[(std::size_t(ty) * targetWidth + tx) * 4];
            const std::uint8_t* s = &source[(std::size_t(sy) * sourceWidth + sx) * 4];
            // The source's alpha reduced by the constant alpha, used by PixelAlpha for its own
            // alpha byte and for the background's weight.
            const int a = rounded255(s[3] * c.alpha);
            for (int k = 0; k < 4; ++k) {
                switch (c.op) {
                    case RefOp::Copy:
                        d[k] = s[k];
                        break;
                    case RefOp::And:
                        d[k] &= s[k];
                        break;
                    case RefOp::Paint:
                        d[k] |= s[k];
                        break;
                    case RefOp::Key:
                        // The colour bytes are stored blue first, so they are turned round for
                        // RGB. Alpha plays no part in the match, and a match leaves all four
                        // target bytes alone.
                        if (RGB(s[2], s[1], s[0]) != c.key) {
                            d[k] = s[k];
                        }
                        break;
                    case RefOp::ConstantAlpha:
                        // The two products are added before the single rounding. At alpha 100, 200
                        // over 50 gives 20000 + 7750 = 27750, which rounds to 109. The alpha byte
                        // is mixed like a colour.
                        d[k] = static_cast<std::uint8_t>(
                            rounded255(s[k] * c.alpha + d[k] * (255 - c.alpha)));
                        break;
                    case RefOp::PixelAlpha: {
                        const int over = k == 3 ? a : rounded255(s[k] * c.alpha);
                        // Rounds the two parts separately, unlike ConstantAlpha. The limit of 255
                        // is needed because the random sources may have colours above their alpha:
                        // 255 with alpha 0, over 255, would add up to 510.
                        d[k] = static_cast<std::uint8_t>(
                            std::min(255, over + rounded255(d[k] * (255 - a))));
                        break;
                    }
                }
            }
        }
    }
}

BOOL runBlit(HDC target, HDC source, const BlitCase& c) {
    switch (c.op) {
        case RefOp::Copy:
            // Signed sizes are compared, so a source width of -8 drawn at width 8 goes to
            // StretchBlt, which mirrors it, although nothing is scaled.
            return c.width == c.srcWidth && c.height == c.srcHeight
                       ? BitBlt(target, c.x, c.y, c.width, c.height, source, c.srcX, c.srcY,
                                SRCCOPY)
                       : StretchBlt(target, c.x, c.y, c.width, c.height, source, c.srcX, c.srcY,
                                    c.srcWidth, c.srcHeight, SRCCOPY);
        case RefOp::And:
        case RefOp::Paint:
            return StretchBlt(target, c.x, c.y, c.width, c.height, source, c.srcX, c.srcY,
                              c.srcWidth, c.srcHeight, c.op == RefOp::And ? SRCAND : SRCPAINT);
        case RefOp::Key:
            return TransparentBlt(target, c.x, c.y, c.width, c.height, source, c.srcX, c.srcY,
                                  c.srcWidth, c.srcHeight, c.key);
        case RefOp::ConstantAlpha:
        case RefOp::PixelAlpha: {
            const BLENDFUNCTION blend{
                AC_SRC_OVER, 0, static_cast<BYTE>(c.alpha),
                static_cast<BYTE>(c.op == RefOp::PixelAlpha ? AC_SRC_ALPHA : 0)};
            return AlphaBlend(target, c.x, c.y, c.width, c.height, source, c.srcX, c.srcY,
                              c.srcWidth, c.srcHeight, blend);
        }
    }
    // Reached just for a value outside RefOp, and then makes the caller's assertion fail.
    return FALSE;
}

TEST(UiBlit, EveryOperationMatchesAPixelByPixelReadingOfItsContract) {
    constexpr int kTargetWidth = 53;
    constexpr int kTargetHeight = 37;
    constexpr int kSourceWidth = 29;
    constexpr int kSourceHeight = 23;
    // The fixed seed repeats the same cases in the same build, so the round number in a failure is
    // enough to find the case again. An added or removed draw changes the cases that follow it.
    std::mt19937 random(104);
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // The odd count matters. Even rounds are unscaled, and an entry returns after seven rounds, so
    // it alternates between unscaled and scaled: index 2 comes up in rounds 2, 9 and 16. With an
    // even count an entry would stay with one kind.
    const RefOp ops[] = {RefOp::Copy,          RefOp::Copy,       RefOp::And, RefOp::Paint,
                         RefOp::ConstantAlpha, RefOp::PixelAlpha, RefOp::Key};
    for (int round = 0; round < 400; ++round) {
        const RefOp op = ops[round % std::size(ops)];
        // Few source colours, so that the key colour of TransparentBlt is met often.
        std::vector<std::uint8_t> sourceBytes =
            ui_test::randomBytes(std::size_t(kSourceWidth) * kSourceHeight * 4, 1000 + round);
        if (op == RefOp::Key) {
            for (std::uint8_t& b : sourceBytes) {
                // Leaves each byte at 0 or 0x80, which makes eight possible colours. The key below
                // is drawn from the same eight.
                b &= 0x80;
            }
        }
        Canvas source(kSourceWidth, kSourceHeight);
        source.setBytes(sourceBytes);
        Canvas target(kTargetWidth, kTargetHeight);
        // Holds the target's first contents now and becomes the expected result when referenceBlit
        // works on it in place.
        std::vector<std::uint8_t> expected =
            ui_test::randomBytes(std::size_t(kTargetWidth) * kTargetHeight * 4, 5000 + round);
        target.setBytes(expected);

        BlitCase c{op, between(-12, 40), between(-12, 30), 0, 0, 0, 0, 0, 0};
        const bool alpha = op == RefOp::ConstantAlpha || op == RefOp::PixelAlpha;
        if (alpha) {
            // A blend's source lies inside its bitmap and its sizes are not negative.
            c.srcX = between(0, kSourceWidth - 1);
            c.srcY = between(0, kSourceHeight - 1);
            // The range shrinks with the start so that the rectangle stays inside: a start at
            // column 28 of 29 leaves a width of 1.
            c.srcWidth = between(1, kSourceWidth - c.srcX);
            c.srcHeight = between(1, kSourceHeight - c.srcY);
            c.alpha = between(0, 255);
        } else {
            // Starts before the first column or just past the last are allowed here, so part or
            // all of the source may be missing and those target pixels must stay as they were.
            c.srcX = between(-10, kSourceWidth);
            c.srcY = between(-10, kSourceHeight);
            // About one size in six is negative and asks for a mirrored picture.
            c.srcWidth = between(1, 40) * (between(0, 5) == 0 ? -1 : 1);
            c.srcHeight = between(1, 30) * (between(0, 5) == 0 ? -1 : 1);
            c.key = RGB(between(0, 1) * 0x80, between(0, 1) * 0x80, between(0, 1) * 0x80);
        }
        // Half of the cases unscaled, the row copy's own path for SRCCOPY.
        const bool same = round % 2 == 0;
        c.width = same ? std::abs(c.srcWidth) : between(1, 60);
        c.height = same ? std::abs(c.srcHeight) : between(1, 40);
        // Blends are left out because AlphaBlend refuses a negative target size.
        if (!alpha && !same && between(0, 5) == 0) {
            c.width = -c.width;
        }

        // A clip of the caller's own with a hole, so the target's clip has several rectangles.
        Clip clip{{between(-5, 20), between(-5, 15), between(25, 60), between(20, 45)},
                  {between(0, 40), between(0, 30), 0, 0}};
        // Set after the aggregate because the far edges depend on the random near ones. A draw of
        // 0 gives an empty hole.
        clip.hole.right = clip.hole.left + between(0, 15);
        clip.hole.bottom = clip.hole.top + between(0, 12);
        clip.applyTo(target.dc);

        ASSERT_TRUE(runBlit(target.dc, source.dc, c)) << round;
        referenceBlit(expected, kTargetWidth, kTargetHeight, clip, sourceBytes, kSourceWidth,
                      kSourceHeight, c);
        // Comparing the whole buffer also catches writes outside the rectangle, outside the clip
        // or inside the hole.
        ASSERT_EQ(target.bytes(), expected)
            << "round " << round << ": op " << static_cast<int>(op) << ", " << c.width << "x"
            << c.height << " at " << c.x << "," << c.y << " from " << c.srcWidth << "x"
            << c.srcHeight << " at " << c.srcX << "," << c.srcY;
    }
}

TEST(UiBlit, SolidFillsMatchAPixelByPixelFillWithinTheClip) {
    constexpr int kWidth = 61;
    constexpr int kHeight = 43;
    std::mt19937 random(7);
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 200; ++round) {
        Canvas target(kWidth, kHeight);
        std::vector<std::uint8_t> expected =
            ui_test::randomBytes(std::size_t(kWidth) * kHeight * 4, 9000 + round);
        target.setBytes(expected);
        Clip shaped{{between(-5, 25), between(-5, 20), between(30, 70), between(25, 50)},
                    {between(0, 50), between(0, 35), 0, 0}};
        shaped.hole.right = shaped.hole.left + between(0, 20);
        shaped.hole.bottom = shaped.hole.top + between(0, 15);
        shaped.applyTo(target.dc);
        // The edges are drawn independently, so right may lie left of left, or bottom above top.
        // The loops below then do nothing, and the fill is expected to change nothing either.
        const RECT rect{between(-10, 60), between(-10, 40), between(-10, 75), between(-10, 55)};
        const COLORREF colour = RGB(between(0, 255), between(0, 255), between(0, 255));
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(target.dc, &rect, brush);
        DeleteObject(brush);
        // The reference limits the rectangle to the canvas before it forms an index, as the edges
        // reach from -10 to beyond the far sides.
        for (int y = std::max(0, rect.top); y < std::min(kHeight, rect.bottom); ++y) {
            for (int x = std::max(0, rect.left); x < std::min(kWidth, rect.right); ++x) {
                if (shaped.has(x, y)) {
                    std::uint8_t* p = &expected[(std::size_t(y) * kWidth + x) * 4];
                    p[0] = GetBValue(colour);
                    p[1] = GetGValue(colour);
                    p[2] = GetRValue(colour);
                    // A COLORREF carries no alpha, yet a filled pixel is expected to become fully
                    // opaque whatever random alpha it had.
                    p[3] = 0xFF;
                }
            }
        }
        ASSERT_EQ(target.bytes(), expected) << "round " << round;
    }
}

}  // namespace
