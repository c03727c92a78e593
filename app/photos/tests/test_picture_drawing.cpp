/*
 * Checks how pictures become device bitmaps and how those are drawn, by comparing single pixels
 * with the source. Most inputs are random pixels with a fixed seed, so a shifted, flipped or
 * wrongly cut picture does not match by chance and a failure can be repeated. Two pixel readers
 * hide the difference between device bitmaps, read from the top row down, and picture buffers,
 * stored from the bottom row up. The drawing tests paint on a canvas in memory and also look just
 * outside the target, where the background must survive. The functions under test return 0 for
 * success and 1 when there is nothing to draw.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "draw/picture_drawing.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/tests/bitmap_test_support.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace ui;
using ui_test::Canvas;
using vl_gfx_test::randomBitmap;

namespace {

// Reads four bytes a pixel, with blue first and the top row first. The row length is simply the
// width times 4, with no padding: in a bitmap 7 wide, pixel (2, 1) starts at byte 36.
COLORREF pictureBitmapAt(HBITMAP bitmap, int x, int y) {
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
    return RGB(q[2], q[1], q[0]);
}

// The colour of a 24-bit VlBitmap at (x, y) counted from its top row.
COLORREF pixelAt(const VlBitmap& bitmap, int x, int y) {
    // The buffer's first row is the bottom of the picture, so y is turned over, and rows are
    // stepped by the stride because they can be longer than their pixels. With height 4 and stride
    // 40, pixel (2, 0) lies at 3 * 40 + 6 = 126.
    const std::uint8_t* q =
        bitmap.bits() + std::size_t(bitmap.height() - 1 - y) * bitmap.stride() + x * 3;
    return RGB(q[2], q[1], q[0]);
}

// True when the canvas rectangle at (x, y) shows `bitmap`'s (srcX, srcY, width, height).
bool showsPixels(const Canvas& canvas, int x, int y, int width, int height,
                 const std::function<COLORREF(int, int)>& source) {
    // The source function is asked with positions relative to the rectangle, so a caller adds its
    // own offset or scaling. It stops at the first wrong pixel, which gives one message instead of
    // thousands.
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            if (canvas.at(x + i, y + j) != source(i, j)) {
                ADD_FAILURE() << "pixel (" << x + i << ", " << y + j << ")";
                return false;
            }
        }
    }
    return true;
}

class PictureDrawingTest : public ::testing::Test {
  protected:
    // CDC::FromHandle keeps temporary wrapper objects in a map; clearing it after each test keeps
    // wrappers for destroyed canvases out of the next one.
    void TearDown() override { CDC::DeleteTempMap(); }
    ui_test::TempDir m_dir;
};

// Written behind a 14-byte file header, the section's header and rows are a BMP file that
// Pillow reads as the section's own pixels.
TEST_F(PictureDrawingTest, DibSectionsReadBackThroughPillow) {
    struct Case {
        const char* name;
        int32_t format;
        int32_t width;
        int32_t height;
    };
    std::string arguments = "bmp";
    // The widths are chosen so that rows need padding: they hold 7, 15 and 18 bytes of pixels, and
    // BMP rows are filled up to a multiple of four. Code that ignored the padding would slant the
    // picture.
    for (const Case& c : {Case{"grey", kBitmapFormatGrey, 7, 5}, Case{"rgb", kBitmapFormat24, 5, 3},
                          Case{"swapped", kBitmapFormat24Swapped, 6, 4}}) {
        std::unique_ptr<VlBitmap> bitmap = randomBitmap(c.format, c.width, c.height, 21);
        ASSERT_NE(bitmap->stride(), c.width * bitmap->bytesPerPixel());  // padded rows
        HBITMAP section = nullptr;
        ASSERT_TRUE(makeDibSection(*bitmap, &section));
        if (c.format == kBitmapFormatGrey) {
            // Grey bytes through the grey table; the bottom buffer row is the top picture row.
            const std::uint8_t v = bitmap->bits()[std::size_t(c.height - 1) * bitmap->stride() + 2];
            EXPECT_EQ(pictureBitmapAt(section, 2, 0), RGB(v, v, v));
        }

        const std::vector<std::uint8_t> header = dibSectionHeader(*bitmap);
        // The rows begin after the 14-byte file header and the section's own header, so a header
        // of 40 bytes would put them at 54.
        const std::uint32_t offset = 14 + header.size();
        const std::uint32_t fileSize = offset + bitmap->byteSize();
        std::vector<std::uint8_t> file = {'B', 'M'};
        // File size, two reserved 16-bit words, the offset of the rows.
        for (const std::uint32_t value : {fileSize, 0u, offset}) {
            // BMP numbers are stored with the low byte first, so 54 is written as 54, 0, 0, 0.
            // Three such numbers after the two letters make up the 14 bytes.
            for (int i = 0; i < 4; ++i) {
                file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        }
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), bitmap->bits(), bitmap->bits() + bitmap->byteSize());
        ASSERT_EQ(file.size(), fileSize);
        const std::string bmp = m_dir.file(std::string(c.name) + ".bmp");
        const std::string raw = m_dir.file(std::string(c.name) + ".raw");
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before the checker reads it.
        std::ofstream(bmp, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        ui_test::writeRaw(raw, section);
        arguments += " " + bmp + " " + raw;
        DeleteObject(section);
    }
    // All three pairs of files go to the checker in one call, after the loop. Each pair is the BMP
    // file and the pixels read from the section.
    EXPECT_EQ(ui_test::oracle(arguments), "ok");
}

TEST_F(PictureDrawingTest, DibSectionOfWideStrideKeepsItsRows) {
    // A row of 5 pixels needs 15 bytes, but here each takes 40. Computing the row length from the
    // width would read the second row from inside the first.
    std::unique_ptr<VlBitmap> wide = randomBitmap(kBitmapFormat24, 5, 4, 22, 40);
    HBITMAP section = nullptr;
    ASSERT_TRUE(makeDibSection(*wide, &section));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(pictureBitmapAt(section, x, y), pixelAt(*wide, x, y)) << x << "," << y;
        }
    }
    DeleteObject(section);
    VlBitmap empty;
    // The variable still holds the handle deleted above, so the null check below proves that a
    // failed call clears it.
    EXPECT_FALSE(makeDibSection(empty, &section));
    EXPECT_EQ(section, nullptr);
}

TEST_F(PictureDrawingTest, DeviceBitmapOfPlaceholderPictureOrNothing) {
    TilePicture picture;
    // The second argument says that the cache owns the bitmap. With true it must survive the call,
    // and with false the call takes it over and deletes it.
    EXPECT_EQ(handOutDeviceBitmap(VlBitmapCache::placeholder(), true, &picture), 0);
    EXPECT_TRUE(picture.placeholder);
    BITMAP info{};
    ASSERT_NE(GetObject(picture.bitmap, sizeof info, &info), 0);
    // The device bitmap is 37 by 9 although the placeholder itself is 1 wide, so the loading
    // picture was used in its place.
    EXPECT_EQ(info.bmWidth, 37);
    EXPECT_EQ(info.bmHeight, 9);
    DeleteObject(picture.bitmap);
    EXPECT_EQ(VlBitmapCache::placeholder()->width(), 1);  // still alive

    // A rendering the cache does not own is deleted here (LeakSanitizer would see it).
    std::unique_ptr<VlBitmap> owned = randomBitmap(kBitmapFormat24, 6, 4, 23);
    EXPECT_EQ(handOutDeviceBitmap(owned.release(), false, &picture), 0);
    EXPECT_FALSE(picture.placeholder);
    EXPECT_NE(picture.bitmap, nullptr);
    DeleteObject(picture.bitmap);

    std::unique_ptr<VlBitmap> kept = randomBitmap(kBitmapFormat24, 6, 4, 24);
    EXPECT_EQ(handOutDeviceBitmap(kept.get(), true, &picture), 0);
    EXPECT_EQ(pictureBitmapAt(picture.bitmap, 5, 0), pixelAt(*kept, 5, 0));
    DeleteObject(picture.bitmap);

    // An empty bitmap cannot be converted, yet it was handed over and has to be deleted on this
    // path as well. The old handle in the result must be replaced by null.
    EXPECT_EQ(handOutDeviceBitmap(new VlBitmap, false, &picture), 1);
    EXPECT_EQ(picture.bitmap, nullptr);
    EXPECT_EQ(handOutDeviceBitmap(nullptr, true, &picture), 1);
}

TEST_F(PictureDrawingTest, FilledBoxTakesTheMiddleAcrossOrTheTopThirdDown) {
    struct Case {
        int width, height, srcX, srcY;
    };
    // The 53 by 53 box is filled without scaling and the surplus is cut off. Across, half of 80 -
    // 53 = 27 is skipped, rounded down to 13. Down, a third of 27 is skipped, which is 9.
    for (const Case& c : {Case{80, 53, 13, 0}, Case{53, 80, 0, 9}}) {
        std::vector<std::uint8_t> bytes =
            ui_test::randomBytes(std::size_t(c.width) * c.height * 4, 25);
        HBITMAP bitmap = CreateBitmap(c.width, c.height, 1, 24, bytes.data());
        Canvas canvas(80, 80);
        // The right and bottom edges are exclusive here: 63 - 10 and 65 - 12 both give 53. VlRect,
        // used in the tests below, includes its last column and row.
        EXPECT_EQ(
            drawFilled(CDC::FromHandle(canvas.dc), TilePicture{bitmap, false}, 10, 12, 63, 65), 0);
        EXPECT_TRUE(showsPixels(canvas, 10, 12, 53, 53, [&](int i, int j) {
            return pictureBitmapAt(bitmap, c.srcX + i, c.srcY + j);
        }));
        DeleteObject(bitmap);
    }
    Canvas canvas(10, 10);
    EXPECT_EQ(drawFilled(CDC::FromHandle(canvas.dc), TilePicture{}, 0, 0, 5, 5), 1);
}

TEST_F(PictureDrawingTest, PlainPictureFillsTheInclusiveRectangle) {
    std::vector<std::uint8_t> bytes = ui_test::randomBytes(20 * 20 * 4, 28);
    HBITMAP bitmap = CreateBitmap(20, 20, 1, 24, bytes.data());
    Canvas canvas(30, 30);
    canvas.fill(RGB(1, 2, 3));
    // The rectangle runs from 2 to 11 and from 3 to 8 with both ends included, so it is 10 by 6.
    // Column 12 and row 9 are the first ones outside and keep the background colour.
    drawBitmap(CDC::FromHandle(canvas.dc), bitmap, VlRect(2, 3, 11, 8));
    EXPECT_TRUE(showsPixels(canvas, 2, 3, 10, 6,
                            [&](int i, int j) { return pictureBitmapAt(bitmap, i, j); }));
    EXPECT_EQ(canvas.at(12, 5), RGB(1, 2, 3));
    EXPECT_EQ(canvas.at(5, 9), RGB(1, 2, 3));
    DeleteObject(bitmap);
}

TEST_F(PictureDrawingTest, ZoomedRegionDrawsTheVisibleHalfResized) {
    // A 200 x 100 picture rectangle at zoom 2 from a 100 x 50 bitmap; the right half visible.
    std::unique_ptr<VlBitmap> bitmap = randomBitmap(kBitmapFormat24, 100, 50, 26);
    // The visible part starts 100 canvas pixels into the picture. At zoom 2 that is column 50 of
    // the bitmap, so only its right half, 50 by 50, should reach the resizer.
    const VlRect picture(10, 5, 209, 104);
    const VlRect visible(110, 5, 209, 104);
    struct Call {
        int32_t width, height, quality, sourceWidth;
        COLORREF sourceFirst;
    };
    for (const bool large : {false, true}) {
        std::vector<Call> calls;
        // Doubles every pixel, so that the drawing shows which region was cut.
        auto doubling = [&](int32_t width, const VlBitmap& source, int32_t height,
                            VlBitmap& destination, int32_t quality) {
            calls.push_back({width, height, quality, source.width(), pixelAt(source, 0, 0)});
            destination.allocate(-1, kBitmapFormat24, width, height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Halving the position repeats each source pixel in a 2 by 2 block:
                    // destination (7, 3) takes source (3, 1). The row is turned over on both sides
                    // because both buffers start at the bottom.
                    const std::uint8_t* from =
                        source.bits() + std::size_t(source.height() - 1 - y / 2) * source.stride() +
                        (x / 2) * 3;
                    std::uint8_t* to = destination.bits() +
                                       std::size_t(height - 1 - y) * destination.stride() + x * 3;
                    std::copy(from, from + 3, to);
                }
            }
            return 0;
        };
        Canvas canvas(230, 120);
        canvas.fill(RGB(1, 2, 3));
        EXPECT_EQ(drawRegion(CDC::FromHandle(canvas.dc), 2.0, picture, visible, *bitmap, false,
                             large, doubling),
                  0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].width, 100);
        EXPECT_EQ(calls[0].height, 100);
        // The last flag given to drawRegion selects the quality handed to the resizer, 3 when it
        // is set and 2 when not.
        EXPECT_EQ(calls[0].quality, large ? 3 : 2);
        EXPECT_EQ(calls[0].sourceWidth, 50);
        EXPECT_EQ(calls[0].sourceFirst, pixelAt(*bitmap, 50, 0));
        EXPECT_TRUE(showsPixels(canvas, 110, 5, 100, 100,
                                [&](int i, int j) { return pixelAt(*bitmap, 50 + i / 2, j / 2); }));
        EXPECT_EQ(canvas.at(109, 50), RGB(1, 2, 3));
    }

    // At zoom 1 the visible part is copied from its offset, unresized.
    std::unique_ptr<VlBitmap> full = randomBitmap(kBitmapFormat24, 200, 100, 27);
    Canvas canvas(230, 120);
    EXPECT_EQ(drawRegion(CDC::FromHandle(canvas.dc), 1.0, picture, visible, *full, false, false),
              0);
    EXPECT_TRUE(showsPixels(canvas, 110, 5, 100, 100,
                            [&](int i, int j) { return pixelAt(*full, 100 + i, j); }));
}

TEST_F(PictureDrawingTest, PlaceholderRegionShowsTheLoadingPictureAtTheCorner) {
    CBitmap loading;
    ASSERT_TRUE(loadResBitmap(kLoadingBitmapId, loading));
    Canvas canvas(120, 80);
    canvas.fill(RGB(1, 2, 3));
    EXPECT_EQ(drawRegion(CDC::FromHandle(canvas.dc), 2.0, VlRect(20, 10, 119, 79),
                         VlRect(20, 10, 119, 79), *VlBitmapCache::placeholder(), true, false),
              0);
    // The placeholder is not stretched over the rectangle. The loading picture appears at its
    // natural size in the upper left corner, and column 20 + 37 = 57 is the first one left
    // untouched.
    EXPECT_TRUE(showsPixels(canvas, 20, 10, 37, 9,
                            [&](int i, int j) { return pictureBitmapAt(loading, i, j); }));
    EXPECT_EQ(canvas.at(57, 10), RGB(1, 2, 3));

    // Edges are inclusive, so 0 to 399 asks for 400 pixels. When the rectangle is wider than the
    // picture, the whole picture size is requested: the second call gets 3000 for the height as
    // well, not its own 300.
    EXPECT_EQ(regionRequestSize(VlRect(0, 0, 399, 299), CSize(4000, 3000)), CSize(400, 300));
    EXPECT_EQ(regionRequestSize(VlRect(0, 0, 4999, 299), CSize(4000, 3000)), CSize(4000, 3000));
}

}  // namespace
