/*
 * Checks that image lists cut a strip into tiles and draw the right one in the right place, in
 * three ways: opaque, blended by alpha and with a colour masked out. The tests fill bitmaps with
 * known or seeded random bytes, add them to a list, draw onto a Canvas and compare pixels. The
 * opaque and masked results are worked out here, while the alpha result is judged by an outside
 * oracle from files.
 */
#include <gtest/gtest.h>

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/image_list.h"
#include "platform/ui/gdi/object_table.h"
#include "ui_test_support.h"

using namespace ui;
using ui_test::Canvas;

namespace {

TEST(UiImageList, TilesCutFromOneBitmapDrawExactlyWhereAsked) {
    const std::vector<std::uint8_t> strip = ui_test::randomBytes(32 * 8 * 4, 11);
    // The bytes hold four per pixel, in the order blue, green, red and one that the opaque drawing
    // ignores.
    HBITMAP bitmap = CreateBitmap(32, 8, 1, 24, strip.data());
    HIMAGELIST list = ImageList_Create(8, 8, ILC_COLOR24, 4, 0);
    // The result is the index of the first tile added, hence 0; a width of 32 cut into tiles of 8
    // gives the count of 4.
    ASSERT_EQ(ImageList_Add(list, bitmap, nullptr), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 4);

    Canvas canvas(20, 16);
    canvas.fill(RGB(128, 128, 128));
    ASSERT_TRUE(ImageList_Draw(list, 2, canvas.dc, 5, 3, ILD_NORMAL));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
            COLORREF expected = RGB(128, 128, 128);
            if (x >= 5 && x < 13 && y >= 3 && y < 11) {
                // Tile 2 starts at strip column 2 * 8 = 16. The target pixel (5, 3) therefore
                // reads byte (0 * 32 + 16 + 0) * 4 = 64.
                const std::uint8_t* p = &strip[(std::size_t(y - 3) * 32 + 16 + (x - 5)) * 4];
                expected = RGB(p[2], p[1], p[0]);
            }
            ASSERT_EQ(canvas.at(x, y), expected) << x << "," << y;
        }
    }
    // Valid indices are 0 to 3, so 4 is refused.
    EXPECT_FALSE(ImageList_Draw(list, 4, canvas.dc, 0, 0, ILD_NORMAL));
    EXPECT_TRUE(ImageList_Destroy(list));
    // A handle already destroyed must be refused as well.
    EXPECT_FALSE(ImageList_Draw(list, 0, canvas.dc, 0, 0, ILD_NORMAL));
    DeleteObject(bitmap);
}

TEST(UiImageList, TilesWithAlphaBlendOverTheBackground) {
    ui_test::TempDir dir;
    // A 32-bit strip of two 6 x 5 tiles with every level of alpha, as a PNG.
    const std::vector<std::uint8_t> bytes = ui_test::randomBytes(12 * 5 * 4, 12);
    HBITMAP made = CreateBitmap(12, 5, 1, 32, bytes.data());
    ASSERT_TRUE(gdi::SaveBitmapPng(made, dir.file("strip.png"), true));
    DeleteObject(made);
    HBITMAP strip = gdi::LoadPngBitmapFile(dir.file("strip.png"));
    HIMAGELIST list = ImageList_Create(6, 5, ILC_COLOR32, 2, 0);
    ASSERT_EQ(ImageList_Add(list, strip, nullptr), 0);

    Canvas canvas(20, 12);
    canvas.setBytes(ui_test::randomBytes(20 * 12 * 4, 13));
    // Saved before the tile is drawn, because drawing changes the same canvas and the oracle needs
    // the untouched background.
    ui_test::writeRaw(dir.file("bg.raw"), canvas.bitmap);
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc, 7, 4, ILD_NORMAL));
    ui_test::writeRaw(dir.file("out.raw"), canvas.bitmap);
    // The oracle blends the strip over the background itself and answers ok when the saved result
    // agrees.
    EXPECT_EQ(ui_test::oracle("composite " + dir.file("bg.raw") + " " + dir.file("strip.png") +
                              " 6 6 7 4 " + dir.file("out.raw")),
              "ok");
    ImageList_Destroy(list);
    DeleteObject(strip);
}

TEST(UiImageList, MaskedColourLeavesTheTargetUnchanged) {
    Canvas source(4, 1);
    const COLORREF colours[] = {RGB(255, 0, 255), RGB(1, 2, 3), RGB(255, 0, 255), RGB(4, 5, 6)};
    // Writes one pixel per round, reading the bytes back first so that the pixels set earlier are
    // kept.
    for (int x = 0; x < 4; ++x) {
        std::vector<std::uint8_t> b = source.bytes();
        b[x * 4] = GetBValue(colours[x]);
        b[x * 4 + 1] = GetGValue(colours[x]);
        b[x * 4 + 2] = GetRValue(colours[x]);
        source.setBytes(b);
    }
    HIMAGELIST list = ImageList_Create(4, 1, ILC_COLOR24 | ILC_MASK, 1, 0);
    // Pixels of this exact colour become transparent when added: columns 0 and 2 keep the target's
    // grey, 1 and 3 get the source colours.
    ASSERT_EQ(ImageList_AddMasked(list, source.bitmap, RGB(255, 0, 255)), 0);
    Canvas target(4, 1);
    target.fill(RGB(9, 9, 9));
    ImageList_Draw(list, 0, target.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(target.at(0, 0), RGB(9, 9, 9));
    EXPECT_EQ(target.at(1, 0), RGB(1, 2, 3));
    EXPECT_EQ(target.at(2, 0), RGB(9, 9, 9));
    EXPECT_EQ(target.at(3, 0), RGB(4, 5, 6));
    ImageList_Destroy(list);
}

}  // namespace
