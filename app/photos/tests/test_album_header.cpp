/*
 * Draws album header bars into in-memory canvases and checks the result by pixel, by returned
 * title and by button rectangle. The fixture holds the fonts and the two buttons, and a small
 * builder fills an AlbumHeader that borrows those fonts. Each header test draws through
 * drawAlbumHeader, which also writes the badge's and notify button's position and visibility, so
 * the tests read these back after the call. Expected positions come from text widths measured with
 * the same fonts, not from fixed numbers. The last test covers planStrip, which is plain
 * arithmetic and needs no canvas.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "draw/album_header.h"
#include "draw/c_virtual_button.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace ui;
using ui_test::Canvas;

namespace {

using S = AlbumHeaderState;

class AlbumHeaderTest : public ::testing::Test {
  protected:
    // Both calls go through one static LOGFONTW, so each font has to be created before verdana()
    // is called for the next weight.
    void SetUp() override {
        m_bold.CreateFontIndirect(verdana(700));
        m_regular.CreateFontIndirect(verdana(400));
    }
    // Drops the temporary CDC wrappers that CDC::FromHandle made for canvases that no longer exist
    // by now.
    void TearDown() override { CDC::DeleteTempMap(); }

    // Verdana 8.5 point at 96 dpi.
    static const LOGFONTW* verdana(int weight) {
        // Static so that the returned pointer outlives the call; the next call overwrites it.
        // Clearing the whole struct first also leaves zeros behind the copied face name, which is
        // what terminates it.
        static LOGFONTW font;
        font = LOGFONTW{};
        // A negative height asks for the character height without internal leading: 8.5 * 96 / 72
        // = 11.33, so 11 pixels.
        font.lfHeight = -11;
        font.lfWeight = weight;
        std::u16string_view face = u"Verdana";
        std::copy(face.begin(), face.end(), font.lfFaceName);
        return &font;
    }

    // Leaves ownerName, badgeHidden and notifyShown at their defaults; a test that needs them sets
    // them on the result. The fonts are borrowed from the fixture.
    AlbumHeader header(int top, S state, std::u16string name, std::u16string status) {
        AlbumHeader h;
        h.top = top;
        h.state = state;
        h.displayName = std::move(name);
        h.statusText = std::move(status);
        h.boldFont = &m_bold;
        h.regularFont = &m_regular;
        return h;
    }

    // The leftmost and rightmost columns in [from, to) of the text rows that differ from `fill`.
    static std::pair<int, int> inkColumns(const Canvas& canvas, int top, int from, int to,
                                          COLORREF fill) {
        // Starts as an empty range, so text rows without ink give left > right: {500, 299} for
        // columns 300 to 500. The rows run from top + 2 to top + 19, which keeps the bar's edge
        // lines out of the scan.
        int left = to, right = from - 1;
        for (int y = top + 2; y < top + 20; ++y) {
            for (int x = from; x < to; ++x) {
                if (canvas.at(x, y) != fill) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return {left, right};
    }

    // The tiny canvas is enough, since the extent depends on the selected font and not on the
    // bitmap's size. The old font goes back before the canvas is destroyed.
    int textWidth(CFont& font, std::u16string_view text) {
        Canvas canvas(4, 4);
        CDC* dc = CDC::FromHandle(canvas.dc);
        CFont* old = dc->SelectObject(&font);
        const int width = dc->GetTextExtent(text).cx;
        dc->SelectObject(old);
        return width;
    }

    CFont m_bold;
    CFont m_regular;
    // The buttons keep what one draw wrote until the next, so a loop inside a test also checks
    // that drawAlbumHeader resets them.
    CVirtualButton m_badge;
    CVirtualButton m_notify;
};

// The facts are tried in the order selected, current, photos. The first case has all four set and
// is still the selected state; focus matters just for a current node, as the fourth case shows,
// and photos matter for neither current state.
TEST_F(AlbumHeaderTest, StateGivesFillAndLineColours) {
    struct Case {
        bool selected, current, focused, photos;
        S state;
        COLORREF fill, top, bottomLess1, bottom;
    };
    const Case cases[] = {
        {true, true, true, true, S::kSelectedPhotos, RGB(98, 150, 189), RGB(136, 173, 201),
         RGB(87, 132, 167), RGB(59, 99, 130)},
        {false, true, true, false, S::kCurrentFocused, RGB(113, 169, 214), RGB(152, 204, 247),
         RGB(104, 153, 192), RGB(92, 132, 165)},
        {false, true, false, true, S::kCurrentUnfocused, RGB(173, 192, 212), RGB(240, 240, 240),
         RGB(160, 177, 195), RGB(132, 142, 151)},
        {false, false, true, true, S::kNotCurrentPhotos, RGB(233, 233, 233), RGB(244, 244, 244),
         RGB(226, 226, 226), RGB(202, 202, 202)},
        {false, false, false, false, S::kNotCurrentEmpty, RGB(255, 255, 255), RGB(244, 244, 244),
         RGB(226, 226, 226), RGB(202, 202, 202)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(albumHeaderState(c.selected, c.current, c.focused, c.photos), c.state);
        Canvas canvas(300, 40);
        // A colour the bar does not use, so the rows above and below it can be shown to be
        // untouched.
        canvas.fill(RGB(1, 2, 3));
        const int top = 6;
        m_badge.m_hidden = true;
        AlbumHeader h = header(top, c.state, u"", u"");
        h.badgeHidden = true;
        drawAlbumHeader(CDC::FromHandle(canvas.dc), h, m_badge, m_notify);
        // The first, middle and last columns show that the lines span the full width. The bar is
        // 23 rows high: with top 6 it covers rows 6 to 28, and rows 5 and 29 keep the background.
        for (const int x : {0, 150, 299}) {
            EXPECT_EQ(canvas.at(x, top), c.top) << x;
            EXPECT_EQ(canvas.at(x, top + 1), c.fill) << x;
            EXPECT_EQ(canvas.at(x, top + 20), c.fill) << x;
            EXPECT_EQ(canvas.at(x, top + 21), c.bottomLess1) << x;
            EXPECT_EQ(canvas.at(x, top + 22), c.bottom) << x;
        }
        EXPECT_EQ(canvas.at(150, top - 1), RGB(1, 2, 3));
        EXPECT_EQ(canvas.at(150, top + 23), RGB(1, 2, 3));
    }
}

TEST_F(AlbumHeaderTest, TitleAndStatusSitAtTheirEdges) {
    const COLORREF fill = RGB(233, 233, 233);
    for (const bool badgeHidden : {true, false}) {
        Canvas canvas(500, 40);
        const int top = 4;
        AlbumHeader h = header(top, S::kNotCurrentPhotos, u"Holiday", u"4 Photos | Private");
        h.badgeHidden = badgeHidden;
        const std::u16string title =
            drawAlbumHeader(CDC::FromHandle(canvas.dc), h, m_badge, m_notify);
        EXPECT_EQ(title, u"Holiday");
        // With the badge shown the title starts 8 pixels after the badge's right edge at 63;
        // without it the title moves left to 19.
        const int titleX = badgeHidden ? 19 : 71;
        // Starting at column 64 skips the badge, whose last column is 62. The hidden case scans
        // again from 0 to prove that nothing is drawn left of the title.
        const auto [left, right] = inkColumns(canvas, top, 64, 250, fill);
        if (badgeHidden) {
            const auto [hiddenLeft, unused] = inkColumns(canvas, top, 0, 250, fill);
            EXPECT_GE(hiddenLeft, titleX);
            EXPECT_LE(hiddenLeft, titleX + 2);
        } else {
            EXPECT_GE(left, titleX);
            EXPECT_LE(left, titleX + 2);
            EXPECT_EQ(m_badge.m_rect, CRect(15, top + 4, 63, top + 20));
        }
        EXPECT_EQ(m_badge.m_hidden, badgeHidden);
        // The status text's right edge at clip right - 19.
        const auto [statusLeft, statusRight] = inkColumns(canvas, top, 300, 500, fill);
        // statusRight is the last inked column, so one more gives the exclusive edge, 481 here.
        // The tolerances allow for the blank margin a glyph may have beside its ink.
        EXPECT_NEAR(statusRight + 1, 500 - 19, 1);
        EXPECT_NEAR(statusLeft, 500 - 19 - textWidth(m_regular, u"4 Photos | Private"), 2);
        // Smoothed glyph edges blend with the fill, so a handful of pixels in the exact text
        // colour is all that is asked for.
        int inGrey = 0;
        for (int y = top + 2; y < top + 20; ++y) {
            for (int x = statusLeft; x <= statusRight; ++x) {
                inGrey += canvas.at(x, y) == RGB(85, 85, 85);
            }
        }
        EXPECT_GT(inGrey, 5);
    }
}

TEST_F(AlbumHeaderTest, LongTitleIsCutToFitWithThreeDots) {
    const std::u16string status = u"12 Photos | Shared to 3 friends";
    const int statusWidth = textWidth(m_regular, status);
    struct Case {
        int width;
        bool notify;
    };
    for (const Case& c : {Case{300, true}, Case{500, false}, Case{700, true}}) {
        Canvas canvas(c.width, 30);
        AlbumHeader h =
            header(0, S::kCurrentFocused,
                   u"A very long album title from the summer holiday by the sea", status);
        h.notifyShown = c.notify;
        const std::u16string title =
            drawAlbumHeader(CDC::FromHandle(canvas.dc), h, m_badge, m_notify);
        // What remains for the title after the status text, its margins, the notify button and the
        // title's own start at 71. Width 300 with the button leaves 14 less the status width,
        // which is negative, so just the dots remain; width 500 without it leaves 390 less the
        // status width.
        const int room = c.width - statusWidth - 39 - (c.notify ? 176 : 0) - 71;
        // Must stop the test here: with fewer than three characters the subtraction below would
        // wrap and substr would throw.
        ASSERT_GE(title.size(), 3u);
        EXPECT_EQ(title.substr(title.size() - 3), u"...");
        const std::u16string kept = title.substr(0, title.size() - 3);
        if (room <= 0) {
            EXPECT_EQ(title, u"...") << c.width;
        } else {
            // The longest start of the title narrower than the room.
            EXPECT_LT(textWidth(m_bold, kept), room) << c.width;
            // One more character would reach the room. The dots are not part of this measurement,
            // so the drawn title may run past the room by their width.
            EXPECT_GE(textWidth(m_bold, h.displayName.substr(0, kept.size() + 1)), room);
        }
    }
    // A title that fits comes back uncut, with the owner's name in front.
    Canvas canvas(600, 30);
    AlbumHeader h = header(0, S::kNotCurrentEmpty, u"Trip", u"0 Photos | Private");
    h.ownerName = u"Name";
    EXPECT_EQ(drawAlbumHeader(CDC::FromHandle(canvas.dc), h, m_badge, m_notify), u"Name: Trip");
}

TEST_F(AlbumHeaderTest, NotifyButtonKeepsItsRectangleAndFollowsTheTextColour) {
    const std::u16string status = u"4 Photos | Private";
    const int statusWidth = textWidth(m_regular, status);
    for (const S state : {S::kNotCurrentPhotos, S::kCurrentFocused}) {
        Canvas canvas(600, 30);
        CDC* dc = CDC::FromHandle(canvas.dc);
        CFont* statusFont = dc->SelectObject(&m_regular);
        const int statusHeight = dc->GetTextExtent(status).cy;
        dc->SelectObject(statusFont);
        AlbumHeader h = header(3, state, u"Trip", status);
        h.notifyShown = true;
        m_notify.m_textMode = true;
        m_notify.m_text = u"Send new photo notification";
        m_notify.m_font = &m_regular;
        drawAlbumHeader(dc, h, m_badge, m_notify);
        EXPECT_FALSE(m_notify.m_hidden);
        // The button is 170 wide and ends 6 pixels before the status text, whose left edge is at
        // 600 - 19 - statusWidth. These 176 pixels are what a long title gives up when the button
        // is shown.
        EXPECT_EQ(m_notify.m_rect,
                  CRect(600 - statusWidth - 195, 8, 600 - statusWidth - 25, 8 + statusHeight));
        const COLORREF text = state == S::kNotCurrentPhotos ? RGB(85, 85, 85) : RGB(255, 255, 255);
        EXPECT_EQ(m_notify.m_textColour, text);
        EXPECT_EQ(m_notify.m_hoverTextColour, RGB(212, 234, 61));
    }
    // notifyShown is off by default, so this draw has to hide the button that the loop left
    // visible.
    Canvas canvas(600, 30);
    drawAlbumHeader(CDC::FromHandle(canvas.dc), header(3, S::kNotCurrentPhotos, u"Trip", status),
                    m_badge, m_notify);
    EXPECT_TRUE(m_notify.m_hidden);
}

TEST(StripPlanTest, TilesInsideTheClipAreDrawnAndOneClipWidthAroundIsRequested) {
    struct Case {
        // For the clip 300 to 600, tile 4 spans 297 to 360 and tile 8 starts at 589, so both are
        // drawn, while tile 3 ends at 287. One clip width more on each side gives 0 to 900: tile
        // 12 at 881 is requested, tile 13 at 954 is not. In the second case the photo count ends
        // the requests at 19.
        int clipLeft, clipRight;
        std::vector<int> drawn, requested;
    };
    // Tiles at 5 + 73 i, 63 wide, 20 photos.
    const Case cases[] = {
        {300, 600, {4, 5, 6, 7, 8}, {0, 1, 2, 3, 9, 10, 11, 12}},
        {1000, 1300, {13, 14, 15, 16, 17}, {9, 10, 11, 12, 18, 19}},
        {0, 100, {0, 1}, {2}},
    };
    for (const Case& c : cases) {
        const StripPlan plan = planStrip(20, 5, c.clipLeft, c.clipRight);
        EXPECT_EQ(plan.drawn, c.drawn) << c.clipLeft;
        EXPECT_EQ(plan.requested, c.requested) << c.clipLeft;
        EXPECT_EQ(plan.firstVisible, c.drawn.front());
        EXPECT_EQ(plan.lastVisible, c.drawn.back());
    }
    EXPECT_EQ(stripTileLeft(5, 3), 5 + 219);
    // Without photos there is no visible range, and -1 marks that.
    const StripPlan none = planStrip(0, 5, 0, 100);
    EXPECT_EQ(none.firstVisible, -1);
    EXPECT_TRUE(none.drawn.empty());
}

}  // namespace
