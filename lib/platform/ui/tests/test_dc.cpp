/*
 * Draws through the device context functions and their class wrappers, then reads the pixels back
 * and compares them with exact expectations. Most tests draw on a Canvas, a memory surface with
 * its own DC; the last hands the library a raw pixel buffer instead. Other tests follow the
 * lifetime of pens, bitmaps and DCs. One rule runs through them: an object still selected into a
 * DC cannot be deleted, so the earlier object is selected back before the new one is released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "ui_test_support.h"

using namespace ui;
using ui_test::Canvas;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Takes references so that a test can pass a RECT built in place, which EqualRect's pointers would
// not allow.
bool same(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

// The canvas as rows of '#' (not white) and '.' (white).
std::vector<std::string> picture(const Canvas& canvas, int width, int height) {
    // A pixel that is not exactly white becomes '#', so these rows check shape and not colour.
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += canvas.at(x, y) == kWhite ? '.' : '#';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(UiDc, ShapesFollowThePlatformPixelRules) {
    Canvas canvas(9, 7);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*draw)(HDC);
        std::vector<std::string> expected;
    } cases[] = {
        {"rectangle excludes right and bottom",
         [](HDC dc) {
             // Without a brush only the outline appears. The corners (1, 1) and (6, 5) give
             // columns 1 to 5 and rows 1 to 4.
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 1, 1, 6, 5);
         },
         {".........", ".#####...", ".#...#...", ".#...#...", ".#####...", ".........",
          "........."}},
        {"null pen fills one pixel less",
         [](HDC dc) {
             // With no outline the fill also loses the last column and row, leaving columns 1 to 4
             // and rows 1 to 3.
             SelectObject(dc, GetStockObject(NULL_PEN));
             SelectObject(dc, GetStockObject(BLACK_BRUSH));
             Rectangle(dc, 1, 1, 6, 5);
         },
         {".........", ".####....", ".####....", ".####....", ".........", ".........",
          "........."}},
        {"fill rect",
         [](HDC dc) {
             const RECT r{2, 1, 4, 3};
             FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
         },
         {".........", "..##.....", "..##.....", ".........", ".........", ".........",
          "........."}},
        {"lines leave out their end point",
         [](HDC dc) {
             // The first line stops short of (7, 1), and the second starts there and fills it. The
             // second ends at (7, 4), and the diagonal leaves out (4, 2).
             MoveToEx(dc, 1, 1, nullptr);
             LineTo(dc, 7, 1);
             LineTo(dc, 7, 5);
             const POINT diagonal[] = {{0, 6}, {4, 2}};
             Polyline(dc, diagonal, 2);
         },
         {".........", ".#######.", ".......#.", "...#...#.", "..#....#.", ".#.......",
          "#........"}},
        {"dotted pen: three on, three off",
         [](HDC dc) {
             // Transparent mode leaves the gaps white; in opaque mode they would be filled and
             // show as '#'.
             SetBkMode(dc, TRANSPARENT);
             HPEN dotted = CreatePen(PS_DOT, 1, kBlack);
             HGDIOBJ old = SelectObject(dc, dotted);
             MoveToEx(dc, 0, 3, nullptr);
             LineTo(dc, 9, 3);
             SelectObject(dc, old);
             DeleteObject(dotted);
         },
         {".........", ".........", ".........", "###...###", ".........", ".........",
          "........."}},
    };
    for (const Case& c : cases) {
        canvas.fill(kWhite);
        // Saving and restoring around each case undoes its brush, pen and background mode, so no
        // case depends on the one before.
        const int saved = SaveDC(canvas.dc);
        c.draw(canvas.dc);
        RestoreDC(canvas.dc, saved);
        EXPECT_EQ(picture(canvas, 9, 7), c.expected) << c.name;
    }
}

TEST(UiDc, DottedPenFillsItsGapsWithTheBackgroundWhenOpaque) {
    Canvas canvas(6, 1);
    canvas.fill(kWhite);
    // The background mode is left at its default, opaque, so this colour fills the pen's gaps:
    // columns 0 to 2 take the pen and 3 to 5 take (1, 2, 3).
    SetBkColor(canvas.dc, RGB(1, 2, 3));
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(182, 182, 182));
    HGDIOBJ old = SelectObject(canvas.dc, dotted);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 6, 0);
    const COLORREF expected[] = {RGB(182, 182, 182), RGB(182, 182, 182), RGB(182, 182, 182),
                                 RGB(1, 2, 3),       RGB(1, 2, 3),       RGB(1, 2, 3)};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(canvas.at(x, 0), expected[x]) << x;
    }
    SelectObject(canvas.dc, old);
    DeleteObject(dotted);
}

TEST(UiDc, EdgesUseTheButtonColours) {
    Canvas canvas(6, 6);
    canvas.fill(kWhite);
    // An etched edge is two lines thick. With BF_TOP alone they are rows 2 and 3, shadow above
    // highlight.
    RECT etched{0, 2, 6, 4};
    ASSERT_TRUE(DrawEdge(canvas.dc, &etched, EDGE_ETCHED, BF_TOP));
    EXPECT_EQ(canvas.at(3, 2), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(canvas.at(3, 3), GetSysColor(COLOR_BTNHIGHLIGHT));
    canvas.fill(kWhite);
    RECT sunken{0, 0, 6, 6};
    // BF_ADJUST shrinks the rectangle to what is left inside the edge: two pixels on each side
    // turn (0, 0, 6, 6) into (2, 2, 4, 4).
    ASSERT_TRUE(DrawEdge(canvas.dc, &sunken, EDGE_SUNKEN, BF_RECT | BF_ADJUST));
    EXPECT_EQ(canvas.at(0, 3), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(canvas.at(1, 3), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(canvas.at(5, 3), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(canvas.at(4, 3), GetSysColor(COLOR_3DLIGHT));
    EXPECT_TRUE(same(sunken, RECT{2, 2, 4, 4}));
}

TEST(UiDc, WindowOriginClipAndSavedStatesMapAndLimitDrawing) {
    Canvas canvas(20, 20);
    canvas.fill(kWhite);
    HDC dc = canvas.dc;
    const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));

    const int level = SaveDC(dc);
    // Logical (10, 20) now lies on device (0, 0), so device is logical minus the origin. The clip
    // calls below take logical coordinates, while canvas.at reads device ones.
    SetWindowOrgEx(dc, 10, 20, nullptr);
    IntersectClipRect(dc, 12, 22, 20, 30);  // device (2, 2)-(10, 10)
    ExcludeClipRect(dc, 14, 24, 16, 26);    // device (4, 4)-(6, 6)
    RECT box{};
    // The hole makes the clip complex, but the box still spans its outer bounds and comes back in
    // logical coordinates.
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_TRUE(same(box, RECT{12, 22, 20, 30}));
    // In device terms this runs from (-10, -20) to (90, 80), more than the whole canvas, so only
    // the clip limits the fill.
    const RECT all{0, 0, 100, 100};
    FillRect(dc, &all, black);
    EXPECT_EQ(canvas.at(1, 1), kWhite);
    EXPECT_EQ(canvas.at(2, 2), kBlack);
    EXPECT_EQ(canvas.at(9, 9), kBlack);
    EXPECT_EQ(canvas.at(10, 10), kWhite);
    EXPECT_EQ(canvas.at(4, 4), kWhite);
    EXPECT_EQ(canvas.at(6, 6), kBlack);
    // Changed after the save, so the restore below has a text colour and a pen to bring back.
    SetTextColor(dc, RGB(9, 9, 9));
    SelectObject(dc, GetStockObject(NULL_PEN));

    ASSERT_TRUE(RestoreDC(dc, level));
    POINT origin{};
    GetWindowOrgEx(dc, &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(GetTextColor(dc), kBlack);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_TRUE(same(box, RECT{0, 0, 20, 20}));
    // -1 names the most recent saved state, and the only one has just been used up.
    EXPECT_FALSE(RestoreDC(dc, -1));  // nothing left to restore

    // A selected region clips in device coordinates.
    HRGN region = CreateRectRgn(15, 15, 17, 17);
    SelectClipRgn(dc, region);
    SetPixel(dc, 14, 14, kBlack);
    SetPixel(dc, 15, 15, kBlack);
    EXPECT_EQ(canvas.at(14, 14), kWhite);
    EXPECT_EQ(canvas.at(15, 15), kBlack);
    // A null region removes the clip, so nothing refers to the region any more when it is deleted.
    SelectClipRgn(dc, nullptr);
    DeleteObject(region);
}

TEST(UiDc, MemoryDcsHaveWhatADoubleBufferCopies) {
    CDC screen;
    ASSERT_TRUE(screen.CreateCompatibleDC(nullptr));
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(&screen));
    EXPECT_EQ(memory.GetMapMode(), MM_TEXT);
    // In MM_TEXT one logical unit is one pixel, hence extents of 1 by 1. The setters return the
    // previous value, which is why the calls below expect the same size.
    EXPECT_EQ(memory.GetWindowExt(), CSize(1, 1));
    EXPECT_EQ(memory.GetViewportExt(), CSize(1, 1));
    EXPECT_EQ(memory.SetMapMode(MM_TEXT), MM_TEXT);
    EXPECT_EQ(memory.SetWindowExt(screen.GetWindowExt()), CSize(1, 1));
    EXPECT_EQ(memory.SetViewportExt(screen.GetViewportExt()), CSize(1, 1));
    EXPECT_EQ(memory.GetBkColor(), kWhite);
    EXPECT_EQ(memory.GetBkMode(), OPAQUE);
    EXPECT_FALSE(memory.IsPrinting());
    EXPECT_EQ(memory.GetDeviceCaps(BITSPIXEL), 32);

    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 30, 20));
    CBitmap* previous = memory.SelectObject(&bitmap);
    ASSERT_NE(previous, nullptr);
    // Logical (100, 50) becomes the bitmap's corner, so (101, 51) reads device pixel (1, 1). The
    // fill is three columns wide, which leaves 103 the first column it does not touch.
    memory.SetWindowOrg(100, 50);
    memory.FillSolidRect(100, 50, 3, 2, RGB(7, 8, 9));
    EXPECT_EQ(memory.GetBkColor(), RGB(7, 8, 9));  // as on the platform, the fill keeps it
    EXPECT_EQ(memory.GetPixel(101, 51), RGB(7, 8, 9));
    EXPECT_EQ(memory.GetPixel(103, 50), kBlack);
    RECT clip{};
    memory.GetClipBox(&clip);
    // The clip is the whole 30 by 20 bitmap, moved by the origin: 100 + 30 and 50 + 20.
    EXPECT_TRUE(same(clip, RECT{100, 50, 130, 70}));
    // Needed before the scope ends: bitmap is declared after memory and so destroyed first, when
    // it must no longer be selected.
    memory.SelectObject(previous);
    // Drops the temporary wrappers made for handles without an object of their own. It comes after
    // the last use of previous, which may be one of them.
    CDC::DeleteTempMap();
    CGdiObject::DeleteTempMap();
}

TEST(UiDc, LiveObjectCountersReturnToTheirStart) {
    GetStockObject(DEFAULT_GUI_FONT);  // stock objects are not counted, but made once
    // The counts are compared with this start, not with zero, so objects that already exist do not
    // matter.
    const gdi::LiveObjects start = gdi::CountLiveObjects();
    {
        // The inner scope makes the destructors run before the final count.
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CPen pen(PS_SOLID, 2, RGB(1, 2, 3));
        CBrush brush(RGB(4, 5, 6));
        CFont font;
        ASSERT_TRUE(font.CreatePointFont(85, u"Verdana"));
        CBitmap bitmap;
        bitmap.CreateCompatibleBitmap(&dc, 4, 4);
        CRgn region;
        region.CreateRectRgn(0, 0, 2, 2);
        CImageList list;
        list.Create(2, 2, ILC_COLOR32, 2, 0);
        list.Add(&bitmap, nullptr);
        // Each kind must have grown by exactly one, so neither the DC nor the image list may add a
        // bitmap of its own to the count.
        const gdi::LiveObjects busy = gdi::CountLiveObjects();
        EXPECT_EQ(busy.pens, start.pens + 1);
        EXPECT_EQ(busy.brushes, start.brushes + 1);
        EXPECT_EQ(busy.fonts, start.fonts + 1);
        EXPECT_EQ(busy.bitmaps, start.bitmaps + 1);
        EXPECT_EQ(busy.regions, start.regions + 1);
        EXPECT_EQ(busy.dcs, start.dcs + 1);
        EXPECT_EQ(busy.imageLists, start.imageLists + 1);
        CPen* oldPen = dc.SelectObject(&pen);
        CFont* oldFont = dc.SelectObject(&font);
        CBitmap* oldBitmap = dc.SelectObject(&bitmap);
        dc.TextOut(0, 0, u"x");
        // The DC is declared first and so destroyed last. Objects left selected in it would still
        // be in use when their own destructors try to delete them, and the final count would be
        // off.
        dc.SelectObject(oldPen);
        dc.SelectObject(oldFont);
        dc.SelectObject(oldBitmap);
    }
    CGdiObject::DeleteTempMap();
    EXPECT_EQ(gdi::CountLiveObjects(), start);
}

TEST(UiDc, ObjectsInUseAreNotDeletedAndDeadHandlesDoNothing) {
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, kBlack);
    HGDIOBJ old = SelectObject(dc, pen);
    EXPECT_FALSE(DeleteObject(pen));  // selected: refused, still usable
    EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
    // The saved state keeps its own hold on the pen, so selecting the old one below frees only the
    // current state.
    SaveDC(dc);
    SelectObject(dc, old);
    EXPECT_FALSE(DeleteObject(pen));  // still held by the saved state
    RestoreDC(dc, -1);
    // The restore brought the pen back into the DC, so it has to be selected out a second time
    // before the deletion can succeed.
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    EXPECT_EQ(GetObjectType(pen), 0u);

    // A bitmap lives in one memory DC at a time.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
    HDC other = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // Refused while the first DC holds the bitmap. Deleting that DC below lets it go, and the same
    // call then succeeds.
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    ASSERT_TRUE(DeleteDC(dc));
    EXPECT_NE(SelectObject(other, bitmap), nullptr);
    // Selecting another bitmap releases this one, so that it can be deleted.
    SelectObject(other, oldBitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(other));

    // Stock objects survive deletion; dead DCs refuse everything.
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    // Deleting a stock object reports success but leaves the object usable.
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
    EXPECT_FALSE(DeleteDC(dc));
    // Each function answers a dead DC with its own failure value: CLR_INVALID, FALSE or 0.
    EXPECT_EQ(SetPixel(dc, 0, 0, kBlack), CLR_INVALID);
    EXPECT_FALSE(Rectangle(dc, 0, 0, 2, 2));
    EXPECT_EQ(DrawText(dc, u"x", nullptr, 0), 0);
    EXPECT_EQ(SaveDC(dc), 0);
}

// A scene with every kind of drawing.
void drawScene(HDC dc) {
    const RECT all{0, 0, 120, 60};
    // A system colour index plus one can stand in for a brush handle; the plus one keeps index 0
    // from looking like a null handle. There is no object to delete.
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(204, 204, 204));
    HBRUSH brush = CreateSolidBrush(RGB(255, 254, 251));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    Rectangle(dc, 4, 4, 50, 30);
    Ellipse(dc, 60, 4, 80, 24);
    RoundRect(dc, 84, 4, 116, 28, 8, 8);
    LOGFONTW logFont{};
    // For CreatePointFontIndirect the height is in tenths of a point, so 85 means 8.5 points.
    logFont.lfHeight = 85;
    logFont.lfWeight = FW_BOLD;
    SetFaceName(logFont, u"Verdana");
    HFONT font = CreatePointFontIndirect(&logFont);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(85, 85, 85));
    RECT text{4, 32, 116, 58};
    DrawText(dc, u"Holiday & friends: a rather long title", &text,
             DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX);
    Canvas dot(1, 1);
    dot.fill(RGB(227, 227, 227));
    // One source pixel is stretched over 90 by 30 and mixed in at 125/255. Over a channel of 255
    // the 227 gives about 241, so blending and scaling both enter the comparison.
    AlphaBlend(dc, 10, 10, 90, 30, dot.dc, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 125, 0});
    // Everything selected above goes back before the deletions, which would be refused for objects
    // in use.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(font);
    DeleteObject(brush);
    DeleteObject(pen);
}

TEST(UiDc, TheSameSceneRendersToTheSameBytes) {
    // Two fresh canvases in one process: a difference would mean that drawing depends on something
    // besides its input, such as state left by the first run.
    Canvas first(120, 60);
    Canvas second(120, 60);
    drawScene(first.dc);
    drawScene(second.dc);
    EXPECT_EQ(first.bytes(), second.bytes());
}

TEST(UiDc, SurfaceDcDrawsOnlyIntoItsVisibleArea) {
    // Starts at zero, so any byte that becomes 0xFF was painted. The surface only points at this
    // buffer, which has to outlive the DC.
    std::vector<std::uint8_t> pixels(10 * 10 * 4, 0);
    gdi::DcSurface surface;
    surface.data = pixels.data();
    surface.width = 10;
    surface.height = 10;
    // Bytes per row: 10 pixels of 4 bytes.
    surface.stride = 40;
    surface.origin = POINT{2, 3};  // a child window's client area
    surface.visible = gdi::RectSet(RECT{2, 3, 8, 9});
    // The visible area is in surface coordinates, like the origin, so this cuts a 2 by 2 notch out
    // of its top left corner.
    surface.visible.subtract(RECT{2, 3, 4, 5});  // covered by a sibling
    HDC dc = gdi::CreateSurfaceDC(surface);
    // Logical (-5, -5) is surface (-3, -2), and the far corner is (22, 23), so the fill would
    // cover the whole buffer if the visible area did not stop it.
    const RECT all{-5, -5, 20, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int painted = 0;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool white = pixels[(y * 10 + x) * 4] == 0xFF;
            painted += white ? 1 : 0;
            EXPECT_EQ(white, surface.visible.contains(x, y)) << x << "," << y;
        }
    }
    // The total also shows that something was painted at all: 36 pixels less the 4 covered ones,
    // 32.
    EXPECT_EQ(painted, 6 * 6 - 4);
    RECT box{};
    GetClipBox(dc, &box);
    // The box is the visible area less the origin, (2, 3, 8, 9) moved by (2, 3). The notch does
    // not shrink it.
    EXPECT_TRUE(same(box, RECT{0, 0, 6, 6}));
    DeleteDC(dc);
}

}  // namespace
