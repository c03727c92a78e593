/*
 * Paints photo tiles, mini tiles, selection frames and shadows onto in-memory canvases and
 * compares single pixels with positions and colours worked out by hand from the tile's origin. The
 * large tile comes from one shared fixture helper, and a test changes just the fields it is about
 * before handing the tile to the drawing call. Random pictures make a shifted or scaled copy show
 * up as a mismatch, while the cut tile's blend is judged by an external script working on raw
 * pixel dumps. Expected offsets are literal numbers, so a change to a margin, frame or shadow in
 * the drawing code has to be carried through here by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "draw/picture_drawing.h"
#include "draw/tile_drawing.h"
#include "framework/log/vl_log.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace ui;
using ui_test::Canvas;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

COLORREF grey(int level) {
    return RGB(level, level, level);
}

// Reads straight from the bitmap's memory: four bytes per pixel in the order blue, green, red, so
// the bytes are swapped round to build a COLORREF. Rows follow each other without padding, and x
// and y must lie inside the bitmap.
COLORREF tileBitmapAt(HBITMAP bitmap, int x, int y) {
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
    return RGB(q[2], q[1], q[0]);
}

// A 24-bit bitmap of random pixels that the caller deletes.
HBITMAP randomPicture(int width, int height, unsigned seed) {
    // Four bytes are supplied per pixel although the bitmap is declared as 24-bit; the icon test
    // below lays out its bytes the same way.
    std::vector<std::uint8_t> bytes = ui_test::randomBytes(std::size_t(width) * height * 4, seed);
    return CreateBitmap(width, height, 1, 24, bytes.data());
}

// True when the canvas rectangle at (x, y) shows `bitmap`'s (srcX, srcY, width, height) exactly.
bool showsBitmap(const Canvas& canvas, int x, int y, HBITMAP bitmap, int srcX, int srcY, int width,
                 int height) {
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            if (canvas.at(x + i, y + j) != tileBitmapAt(bitmap, srcX + i, srcY + j)) {
                // Reports just the first differing pixel and stops, since a misplaced random
                // picture would otherwise produce thousands of failures.
                ADD_FAILURE() << "pixel (" << x + i << ", " << y + j << ")";
                return false;
            }
        }
    }
    return true;
}

class TileDrawingTest : public ::testing::Test {
  protected:
    // CDC::FromHandle hands out temporary wrappers that are kept in a map. Emptying it after each
    // test keeps a wrapper for a destroyed canvas from being found again by a later test whose dc
    // happens to get the same handle value.
    void TearDown() override { CDC::DeleteTempMap(); }

    // A 4000 x 3000 photo at size 160 with margin 7.
    static ThumbnailTile largeTile(int x, int y) {
        // x and y are the outer corner of the frame, so the picture starts at x + 8: one pixel of
        // frame plus the margin of 7. Fields not set here keep their defaults, which the tests
        // rely on for an opaque, unselected tile without bands.
        ThumbnailTile tile;
        tile.thumb = CSize(160, 120);
        tile.size = 160;
        tile.margin = 7;
        tile.x = x;
        tile.y = y;
        return tile;
    }
};

TEST_F(TileDrawingTest, LargeTileHasFrameFillShadowAndPicture) {
    const int x = 20, y = 30;
    Canvas canvas(240, 200);
    canvas.fill(kWhite);
    HBITMAP picture = randomPicture(160, 120, 7);
    const CRect icon = FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(x, y),
                                    TilePicture{picture, false}, nullptr);
    // No comment icon was passed, so there is no icon rectangle to return.
    EXPECT_TRUE(icon.IsRectEmpty());
    // Width: 160 + 2 * 7 margin + 2 * 1 frame = 176; height: 120 + 14 + 2 = 136. The last frame
    // column and row are therefore 175 and 135.
    EXPECT_EQ(tileSize(CSize(160, 120), 7), CSize(176, 136));

    // The frame path all around, the fill between it and the picture.
    for (int i = 0; i < 176; ++i) {
        ASSERT_EQ(canvas.at(x + i, y), kTileFrame) << i;
        ASSERT_EQ(canvas.at(x + i, y + 135), kTileFrame) << i;
    }
    for (int j = 0; j < 136; ++j) {
        ASSERT_EQ(canvas.at(x, y + j), kTileFrame) << j;
        ASSERT_EQ(canvas.at(x + 175, y + j), kTileFrame) << j;
    }
    EXPECT_EQ(canvas.at(x + 1, y + 1), kTileFill);
    EXPECT_EQ(canvas.at(x + 7, y + 60), kTileFill);
    // The first pixel diagonally past the picture, as 8 + 160 = 168 and 8 + 120 = 128.
    EXPECT_EQ(canvas.at(x + 168, y + 128), kTileFill);
    // The shadow: darkest next to the tile, along the right and the bottom edge.
    const COLORREF shadow[] = {grey(182), grey(208), grey(229), kWhite};
    // The fourth entry is the untouched background, which pins the shadow to a depth of three
    // pixels. Samples are taken near the middle of the edges, away from the shadow's ends.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(canvas.at(x + 176 + k, y + 70), shadow[k]) << k;
        EXPECT_EQ(canvas.at(x + 90, y + 136 + k), shadow[k]) << k;
    }
    EXPECT_EQ(canvas.at(x - 1, y + 70), kWhite);
    EXPECT_TRUE(showsBitmap(canvas, x + 8, y + 8, picture, 0, 0, 160, 120));
    DeleteObject(picture);
}

TEST_F(TileDrawingTest, PicturePlacementFollowsPlaceholderAndRecordedSize) {
    const int x = 10, y = 10;
    {
        CBitmap loading;
        ASSERT_TRUE(loadResBitmap(kLoadingBitmapId, loading));
        Canvas canvas(220, 170);
        FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(x, y), TilePicture{loading, true},
                     nullptr);
        // The placeholder keeps its own 37 x 9 size and sits 5 pixels inside the picture area, 8 +
        // 5 = 13, instead of being centred or stretched.
        EXPECT_TRUE(showsBitmap(canvas, x + 13, y + 13, loading, 0, 0, 37, 9));
        EXPECT_EQ(canvas.at(x + 12, y + 12), kTileFill);
        EXPECT_EQ(canvas.at(x + 13 + 37, y + 13), kTileFill);
    }
    {
        // A 100 x 80 picture recorded as such inside a 160 x 120 thumbnail is centred.
        HBITMAP picture = randomPicture(100, 80, 8);
        // GDI merely stores this size with the bitmap and does not use it itself; the drawing code
        // reads it to centre the picture. The offsets are (160 - 100) / 2 = 30 and (120 - 80) / 2
        // = 20.
        SetBitmapDimensionEx(picture, 100, 80, nullptr);
        Canvas canvas(220, 170);
        FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(x, y), TilePicture{picture, false},
                     nullptr);
        EXPECT_TRUE(showsBitmap(canvas, x + 8 + 30, y + 8 + 20, picture, 0, 0, 100, 80));
        EXPECT_EQ(canvas.at(x + 8 + 29, y + 60), kTileFill);
        // The first column right of the centred picture: 30 + 100 = 130.
        EXPECT_EQ(canvas.at(x + 8 + 130, y + 60), kTileFill);
        DeleteObject(picture);
    }
}

TEST_F(TileDrawingTest, CommentIconSitsAtTheTilesLowerRightWithWhiteTransparent) {
    const int x = 10, y = 10;
    // 16 x 14: a white field with a coloured block in its middle.
    std::vector<std::uint8_t> bytes(16 * 14 * 4, 0xFF);
    for (int j = 4; j < 10; ++j) {
        for (int i = 4; i < 12; ++i) {
            std::uint8_t* p = &bytes[(j * 16 + i) * 4];
            // Bytes go in as blue, green, red; the fourth byte keeps its 0xFF.
            p[0] = 200, p[1] = 40, p[2] = 10;  // RGB(10, 40, 200)
        }
    }
    CBitmap icon;
    icon.CreateBitmap(16, 14, 1, 24, bytes.data());
    Canvas canvas(220, 170);
    const CRect rect =
        FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(x, y), TilePicture{}, &icon);
    // The icon keeps a gap of 6 pixels to the tile's outer right and bottom edges: 22 = 16 + 6 and
    // 20 = 14 + 6. With the tile at (10, 10) this gives the rectangle (164, 126) to (180, 140).
    EXPECT_EQ(rect, CRect(x + 176 - 22, y + 136 - 20, x + 176 - 22 + 16, y + 136 - 20 + 14));
    EXPECT_EQ(canvas.at(rect.left + 5, rect.top + 5), RGB(10, 40, 200));
    // This spot lies within the picture area, but an empty TilePicture leaves the fill there, so
    // the fill colour proves that the icon's white was skipped.
    EXPECT_EQ(canvas.at(rect.left + 1, rect.top + 1), kTileFill);  // white stayed out
}

TEST_F(TileDrawingTest, SelectionFrameIsExactlyFourRectanglesHuggingThePicture) {
    // Sizes 129 and 130 sit on either side of a step in thickness from 4 to 5. At 390 the
    // thickness of 7 equals the margin, so the selection reaches up to the tile's one-pixel frame
    // without covering it.
    struct Case {
        int size;
        CSize thumb;
        int thickness;
    };
    for (const Case& c : {Case{129, CSize(129, 97), 4}, Case{130, CSize(130, 98), 5},
                          Case{390, CSize(390, 293), 7}}) {
        for (const bool focused : {true, false}) {
            const int x = 12, y = 9, margin = 7;
            const CSize tile = tileSize(c.thumb, margin);
            Canvas canvas(tile.cx + 30, tile.cy + 30);
            canvas.fill(RGB(1, 2, 3));
            // Mind the argument order: y comes before the dc and x comes last. Both are plain
            // integers, so a swap would compile; the different values 12 and 9 make it fail here.
            drawSelectionFrame(c.size, focused, y, CDC::FromHandle(canvas.dc), tile.cx, tile.cy,
                               margin, x);
            const COLORREF colour = focused ? RGB(84, 184, 234) : RGB(200, 200, 200);
            // The picture area (x + 8, y + 8, thumb) grown by the thickness, less the area itself.
            const CRect outer(x + 8 - c.thickness, y + 8 - c.thickness,
                              x + 8 + c.thumb.cx + c.thickness, y + 8 + c.thumb.cy + c.thickness);
            const CRect inner(x + 8, y + 8, x + 8 + c.thumb.cx, y + 8 + c.thumb.cy);
            for (int j = 0; j < tile.cy + 30; ++j) {
                for (int i = 0; i < tile.cx + 30; ++i) {
                    const CPoint p(i, j);
                    // PtInRect leaves out the right and bottom edges, so the difference of the two
                    // rectangles is exactly the ring. Every canvas pixel is checked, which also
                    // catches stray drawing outside the tile.
                    const bool in = outer.PtInRect(p) && !inner.PtInRect(p);
                    ASSERT_EQ(canvas.at(i, j), in ? colour : RGB(1, 2, 3))
                        << "size " << c.size << " pixel " << i << "," << j;
                }
            }
        }
    }
}

TEST_F(TileDrawingTest, CutTileIsTheOpaqueTileBlendedWithoutShadow) {
    const int x = 14, y = 11;
    const CSize size(176, 136);
    ThumbnailTile tile = largeTile(x, y);
    tile.selected = true;
    tile.focused = true;
    HBITMAP picture = randomPicture(160, 120, 9);
    const std::vector<std::uint8_t> background = ui_test::randomBytes(220 * 170 * 4, 10);

    // After the paste: opaque, with its shadow.
    Canvas opaque(220, 170);
    opaque.setBytes(background);
    FitThumbnail(CDC::FromHandle(opaque.dc), tile, TilePicture{picture, false}, nullptr);
    // Confirms that the opaque tile does have a shadow, which the cut one must lack.
    EXPECT_EQ(opaque.at(x + size.cx, y + 70), grey(182));

    Canvas cut(220, 170);
    cut.setBytes(background);
    // Set only now because the same tile object was drawn opaque above; both drawings start from
    // identical background bytes.
    tile.alpha = kCutTileAlpha;
    FitThumbnail(CDC::FromHandle(cut.dc), tile, TilePicture{picture, false}, nullptr);

    ui_test::TempDir dir;
    Canvas source(size.cx, size.cy);
    // Copies just the 176 x 136 tile, so the shadow beyond it stays out of the blend's source.
    BitBlt(source.dc, 0, 0, size.cx, size.cy, opaque.dc, x, y, SRCCOPY);
    // The cut canvas has been painted over, so the untouched background is rebuilt for the script.
    Canvas before(220, 170);
    before.setBytes(background);
    ui_test::writeRaw(dir.file("bg.raw"), before.bitmap);
    ui_test::writeRaw(dir.file("src.raw"), source.bitmap);
    ui_test::writeRaw(dir.file("out.raw"), cut.bitmap);
    // The script gets background, source and result along with the tile's position and the alpha.
    // The literal 150 must match kCutTileAlpha.
    EXPECT_EQ(vl_test::runOracle("tile_blend.py blend " + dir.file("bg.raw") + " " +
                                     dir.file("src.raw") + " " + dir.file("out.raw") + " " +
                                     std::to_string(x) + " " + std::to_string(y) + " 150",
                                 ""),
              "ok\n");
    DeleteObject(picture);
}

TEST_F(TileDrawingTest, BandsLieRightAndBelowTheCutTile) {
    const int x = 10, y = 10;
    ThumbnailTile tile = largeTile(x, y);
    tile.alpha = kCutTileAlpha;
    tile.bands = true;
    const COLORREF background = RGB(0, 0, 0);
    Canvas canvas(230, 180);
    canvas.fill(background);
    FitThumbnail(CDC::FromHandle(canvas.dc), tile, TilePicture{}, nullptr);
    // Blending over black drops the background's share, leaving s * 150 / 255 rounded to nearest
    // by the added 127. A channel of 255 gives 38377 / 255 = 150.
    auto blended = [](COLORREF c) {
        auto channel = [](int s) { return (s * 150 + 127) / 255; };
        return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
    };
    // Right band: (x + 176, y + 8), 8 wide and 136 high; bottom band: (x + 8, y + 136),
    // 168 wide and 8 high. Outer edges grey, insides filled, nothing beyond.
    EXPECT_EQ(canvas.at(x + 176, y + 7), background);
    // The right band covers columns 176 to 183 and rows 8 to 143, the bottom band columns 8 to 175
    // and rows 136 to 143. The checks pair the last pixel inside with the first one outside.
    EXPECT_EQ(canvas.at(x + 180, y + 8), blended(kTileFrame));
    EXPECT_EQ(canvas.at(x + 180, y + 40), blended(kTileFill));
    EXPECT_EQ(canvas.at(x + 183, y + 40), blended(kTileFrame));
    EXPECT_EQ(canvas.at(x + 184, y + 40), background);
    EXPECT_EQ(canvas.at(x + 180, y + 143), blended(kTileFrame));
    EXPECT_EQ(canvas.at(x + 180, y + 144), background);
    EXPECT_EQ(canvas.at(x + 7, y + 140), background);
    EXPECT_EQ(canvas.at(x + 8, y + 140), blended(kTileFrame));
    EXPECT_EQ(canvas.at(x + 60, y + 140), blended(kTileFill));
    EXPECT_EQ(canvas.at(x + 60, y + 143), blended(kTileFrame));
    EXPECT_EQ(canvas.at(x + 60, y + 144), background);
}

TEST_F(TileDrawingTest, MiniTileCutsItsPictureAndDrawsBrackets) {
    const int bx = 10, by = 12;
    struct Case {
        CSize mini;
        int srcX, srcY;
    };
    // The visible window is 53 x 53, so 17 columns or rows are surplus. A wide picture loses 17 /
    // 2 = 8 columns on the left; a tall one loses only 5 rows at the top and 12 at the bottom.
    for (const Case& c : {Case{CSize(70, 53), 8, 0}, Case{CSize(53, 70), 0, 5}}) {
        HBITMAP picture = randomPicture(c.mini.cx, c.mini.cy, 11);
        Canvas canvas(90, 90);
        canvas.fill(kWhite);
        MiniTile tile;
        tile.mini = c.mini;
        tile.x = bx;
        tile.y = by;
        drawMiniTile(CDC::FromHandle(canvas.dc), tile, TilePicture{picture, false}, nullptr);
        EXPECT_TRUE(showsBitmap(canvas, bx + 5, by + 5, picture, c.srcX, c.srcY, 53, 53));
        EXPECT_EQ(canvas.at(bx, by), kTileFrame);
        // The mini tile measures 63 pixels a side: 53 of picture plus 4 of fill and 1 of frame on
        // both sides, so 62 is its last pixel and the shadow starts at 63.
        EXPECT_EQ(canvas.at(bx + 62, by + 62), kTileFrame);
        EXPECT_EQ(canvas.at(bx + 4, by + 4), kTileFill);
        EXPECT_EQ(canvas.at(bx + 63, by + 30), grey(182));
        DeleteObject(picture);
    }

    {
        // A cut tile: composed on white 4 pixels around and blended at alpha 150.
        HBITMAP picture = randomPicture(70, 53, 12);
        Canvas canvas(90, 90);
        canvas.fill(RGB(0, 0, 0));
        MiniTile tile;
        tile.mini = CSize(70, 53);
        tile.x = bx;
        tile.y = by;
        tile.cut = true;
        drawMiniTile(CDC::FromHandle(canvas.dc), tile, TilePicture{picture, false}, nullptr);
        auto blended = [](COLORREF c) {
            auto channel = [](int s) { return (s * 150 + 127) / 255; };
            return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
        };
        // The composed area runs from -4 to 66, that is 4 + 63 + 4 = 71 pixels, so -5 and 67 must
        // still be black.
        EXPECT_EQ(canvas.at(bx - 5, by - 5), RGB(0, 0, 0));
        EXPECT_EQ(canvas.at(bx - 4, by - 4), blended(kWhite));
        EXPECT_EQ(canvas.at(bx + 66, by + 66), blended(kWhite));
        EXPECT_EQ(canvas.at(bx + 67, by + 67), RGB(0, 0, 0));
        // Unlike the large cut tile, the mini one keeps its shadow, which is blended along with
        // the rest.
        EXPECT_EQ(canvas.at(bx + 63, by + 30), blended(grey(182)));
        EXPECT_EQ(canvas.at(bx + 5, by + 5), blended(tileBitmapAt(picture, 8, 0)));
        DeleteObject(picture);
    }

    for (const bool highlight : {true, false}) {
        Canvas canvas(90, 90);
        canvas.fill(kWhite);
        MiniTile tile;
        tile.mini = CSize(70, 53);
        tile.x = bx;
        tile.y = by;
        tile.selected = true;
        tile.highlight = highlight;
        drawMiniTile(CDC::FromHandle(canvas.dc), tile, TilePicture{}, nullptr);
        const COLORREF colour = highlight ? kSelectionFocused : kSelectionUnfocused;
        // Three pixels thick outside the corner, arms reaching 8 pixels along each edge.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(canvas.at(bx - k, by + 8), colour) << k;
            EXPECT_EQ(canvas.at(bx + 7, by - k), colour) << k;
            EXPECT_EQ(canvas.at(bx + 63 + k, by + 63 + k), colour) << k;
            EXPECT_EQ(canvas.at(bx + 56, by + 63 + k), colour) << k;
        }
        // Only the selection colour is ruled out, not white demanded, because row 63 + 2 = 65
        // belongs to the shadow.
        EXPECT_NE(canvas.at(bx + 55, by + 65), colour);
        EXPECT_EQ(canvas.at(bx - 3, by), kWhite);
        EXPECT_EQ(canvas.at(bx - 2, by + 9), kWhite);
        EXPECT_EQ(canvas.at(bx + 8, by - 2), kWhite);
        EXPECT_EQ(canvas.at(bx + 30, by), kTileFrame);  // between the arms
    }
}

TEST_F(TileDrawingTest, FramedBoxAndScaledShadow) {
    Canvas canvas(120, 90);
    canvas.fill(RGB(1, 2, 3));
    drawFramedBox(CDC::FromHandle(canvas.dc), 30, 30, 40, 20);
    // The box extends 10 pixels beyond the given rectangle on each side: 30 - 10 = 20, and 30 + 40
    // + 10 = 80 makes 79 the last column, with 59 the last row.
    EXPECT_EQ(canvas.at(20, 20), kTileFrame);
    EXPECT_EQ(canvas.at(79, 59), kTileFrame);
    EXPECT_EQ(canvas.at(21, 21), kWhite);
    EXPECT_EQ(canvas.at(78, 58), kWhite);
    EXPECT_EQ(canvas.at(19, 40), RGB(1, 2, 3));
    // The shadow greys come out exact on a coloured background, so they are painted opaquely and
    // not mixed with what lies beneath.
    EXPECT_EQ(canvas.at(80, 40), grey(182));
    EXPECT_EQ(canvas.at(81, 40), grey(208));
    EXPECT_EQ(canvas.at(82, 40), grey(229));
    EXPECT_EQ(canvas.at(83, 40), RGB(1, 2, 3));

    Canvas half(20, 20);
    drawDropShadow(CDC::FromHandle(half.dc), 0.5, CRect(0, 0, 10, 10));
    // The factor scales the shadow's brightness, not its width: 182, 208 and 229 halve to 91, 104
    // and 114, the last cut down from 114.5. It begins at column 10, the rectangle's exclusive
    // right edge.
    EXPECT_EQ(half.at(10, 5), grey(91));
    EXPECT_EQ(half.at(11, 5), grey(104));
    EXPECT_EQ(half.at(12, 5), grey(114));
}

TEST_F(TileDrawingTest, ThumbnailSizeIsLoggedOnlyAtLevelEight) {
    VlLogger* logger = VlLogManager::instance().getLogger(u"photos.photo");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    // Ownership of the appender moves to the logger on the next line, so this plain pointer is
    // kept for reading the lines and is used only before removeAppenders.
    vl_test::CaptureAppender* log = capture.get();
    logger->addAppender(std::move(capture));
    Canvas canvas(200, 160);
    logger->setLevel(kLogDebug1);
    FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(0, 0), TilePicture{}, nullptr);
    EXPECT_TRUE(log->lines().empty());
    logger->setLevel(kLogDebug2);
    FitThumbnail(CDC::FromHandle(canvas.dc), largeTile(0, 0), TilePicture{}, nullptr);
    EXPECT_TRUE(log->contains(u"FitThumbnail set thumbSize to 160x120"));
    // The logger comes from the shared manager and outlives the test, so its appender and level
    // are reset. The checks above use EXPECT, which lets a failing test still get here.
    logger->removeAppenders();
    logger->setLevel(kLogUnset);
}

}  // namespace
