#include <gtest/gtest.h>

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
                bytes[i + k] = static_cast<std::uint8_t>(bytes[i + k] % (bytes[i + 3] + 1));
            }
        }
    }
    return CreateBitmap(width, height, 1, 32, bytes.data());
}

TEST(UiBlit, StretchBltTakesThePixelUnderEachTargetCentreAsImageMagickSample) {
    TempDir dir;
    oracle("sources " + dir.path().string());
    struct Source {
        const char* maker;
        int width, height;
    } sources[] = {{"noise", 7, 5}, {"gradient", 1, 25}};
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
            const std::string ours = dir.file("ours" + w + "x" + h + ".png");
            ASSERT_TRUE(gdi::SaveBitmapPng(out.bitmap, ours));
            targetArguments += " " + ours + " " + w + " " + h;
        }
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
    ui_test::writeRaw(dir.file("bg.raw"), background.bitmap);
    {
        SourceDc maskDc(mask);
        SourceDc imageDc(image);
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
            if ((x + y) % 4 != 0) {
                SetPixel(tile.dc, x, y, RGB(20 * x, 15 * y, 254));
            }
        }
    }
    ASSERT_TRUE(gdi::SaveBitmapPng(tile.bitmap, dir.file("tile.png")));
    Canvas target(30, 30);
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
    HBITMAP source = randomBitmap(12, 9, 6, true);
    ui_test::writeRaw(dir.file("src.raw"), source);
    SourceDc src(source);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(background.dc, 3, 5, 12, 9, src.dc, 0, 0, 12, 9, blend));
    ui_test::writeRaw(dir.file("out.raw"), background.bitmap);
    EXPECT_EQ(oracle("alpha-pixel " + dir.file("bg.raw") + " " + dir.file("src.raw") + " " +
                     dir.file("out.raw") + " 3 5"),
              "ok");

    // A plain copy of the same bitmap puts its colour bytes down as they are.
    Canvas copy(12, 9);
    copy.fill(RGB(9, 9, 9));
    ASSERT_TRUE(BitBlt(copy.dc, 0, 0, 12, 9, src.dc, 0, 0, SRCCOPY));
    const gdi::BitmapPixels from = gdi::GetBitmapPixels(source);
    const std::vector<std::uint8_t> to = copy.bytes();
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
    EXPECT_FALSE(AlphaBlend(target.dc, 0, 0, 8, 8, source.dc, 1, 0, 4, 4, blend));
    EXPECT_FALSE(AlphaBlend(target.dc, 0, 0, -8, 8, source.dc, 0, 0, 4, 4, blend));
    EXPECT_EQ(target.bytes(), before);
}

TEST(UiBlit, OverlappingCopyWithinOneBitmapReadsTheOriginalPixels) {
    Canvas canvas(6, 1);
    for (int x = 0; x < 6; ++x) {
        SetPixel(canvas.dc, x, 0, RGB(x, 0, 0));
    }
    ASSERT_TRUE(BitBlt(canvas.dc, 1, 0, 5, 1, canvas.dc, 0, 0, SRCCOPY));
    for (int x = 1; x < 6; ++x) {
        EXPECT_EQ(canvas.at(x, 0), RGB(x - 1, 0, 0));
    }
}

}  // namespace
