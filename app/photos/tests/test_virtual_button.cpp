/*
 * Drives CVirtualButton through its public fields and OnMouseEvent, then checks the image it
 * picks, the state it moves to and the pixels it draws. Image choice depends on state, toggle
 * mode, hover, checked and which images are loaded, so the table test sets these directly, while
 * the mouse tests reach them through events. The drawing tests load the same bitmap resources
 * separately and compare them with a canvas. Tests that wrap a canvas DC with CDC::FromHandle end
 * with CDC::DeleteTempMap.
 */
#include <gtest/gtest.h>

#include <set>

#include "draw/c_virtual_button.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/tests/ui_test_support.h"

using namespace ui;

namespace {

// The colour of `bitmap` at (x, y).
COLORREF bitmapAt(HBITMAP bitmap, int x, int y) {
    // Pixels take four bytes, blue first, and rows follow each other without padding, so (2, 1) in
    // a bitmap 48 wide starts at byte (1 * 48 + 2) * 4 = 200. Nothing here checks the range: x and
    // y must lie inside the bitmap.
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
    return RGB(q[2], q[1], q[0]);
}

TEST(VirtualButtonTest, ImageChoiceFollowsStateToggleHoverAndChecked) {
    constexpr int P = CVirtualButton::kPressed;
    constexpr int U = CVirtualButton::kUp;
    constexpr int D = CVirtualButton::kDisabled;
    struct Case {
        int state;
        bool toggle, hover, checked;
        int all;      // the image with all four images loaded
        int onlyOne;  // with images 0 and 1 only
    };
    // Without toggle mode, hover decides between 0 (pressed) and 2 (up), and a button without
    // hover shows 1 even while pressed. In toggle mode a hovered button shows 3 when pressed or
    // checked and 2 otherwise; without hover it shows 0 when checked and 1 when not. Disabled
    // gives 3 whatever the flags. Where the wanted image is 2 or 3 and is not loaded, the choice
    // falls back to 0, not to 1.
    const Case cases[] = {
        {D, false, false, false, 3, 0}, {D, true, true, true, 3, 0},
        {P, false, true, false, 0, 0},  {U, false, true, false, 2, 0},
        {P, false, false, false, 1, 1}, {U, false, false, false, 1, 1},
        {U, true, true, true, 3, 0},    {P, true, true, false, 3, 0},
        {U, true, true, false, 2, 0},   {U, true, false, false, 1, 1},
        {U, true, false, true, 0, 0},   {P, true, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        CVirtualButton button;
        button.m_state = c.state;
        button.m_toggleMode = c.toggle;
        button.m_hover = c.hover;
        button.m_checked = c.checked;
        button.m_hasImage = {true, true, true, true};
        EXPECT_EQ(button.chosenImage(), c.all) << "state " << c.state << " toggle " << c.toggle
                                               << " hover " << c.hover << " checked " << c.checked;
        // Only the loaded flags change between the two checks, so a different answer can come only
        // from the fallback.
        button.m_hasImage = {true, true, false, false};
        EXPECT_EQ(button.chosenImage(), c.onlyOne)
            << "state " << c.state << " toggle " << c.toggle << " hover " << c.hover << " checked "
            << c.checked << " (images 0 and 1)";
    }
}

TEST(VirtualButtonTest, PressAndReleaseOutsideReturnsToUpWithoutClickOrToggle) {
    CVirtualButton button;
    button.m_rect = CRect(10, 10, 58, 26);
    // Toggle mode is on so that a release wrongly taken for a click would show up in m_checked.
    button.m_toggleMode = true;
    bool hit = false;
    EXPECT_TRUE(button.OnMouseEvent(CVirtualButton::kButtonDown, 20, 15, &hit));
    EXPECT_TRUE(hit);
    EXPECT_EQ(button.m_state, CVirtualButton::kPressed);
    // The release outside returns false although the state changes from pressed to up, so callers
    // can't read the result as "the state changed".
    EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kButtonUp, 100, 15, &hit));
    EXPECT_FALSE(hit);
    EXPECT_EQ(button.m_state, CVirtualButton::kUp);
    EXPECT_FALSE(button.m_checked);

    // A completed click inside toggles; the right and bottom edges are outside.
    EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kButtonDown, 58, 15, &hit));
    // The press at x = 58 missed the button, so this release inside it completes no click: a click
    // needs both halves inside.
    EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kButtonUp, 20, 15, &hit));
    // (10, 10) and (57, 25) are the first and last pixels inside the rectangle, the opposite
    // corners of the area that counts as a hit.
    EXPECT_TRUE(button.OnMouseEvent(CVirtualButton::kButtonDown, 10, 10, &hit));
    EXPECT_TRUE(button.OnMouseEvent(CVirtualButton::kButtonUp, 57, 25, &hit));
    EXPECT_TRUE(hit);
    EXPECT_TRUE(button.m_checked);
}

TEST(VirtualButtonTest, DisabledOrHiddenButtonIgnoresTheMouse) {
    for (const bool hidden : {false, true}) {
        CVirtualButton button;
        button.m_rect = CRect(0, 0, 20, 20);
        if (hidden) {
            button.m_hidden = true;
        } else {
            button.m_state = CVirtualButton::kDisabled;
        }
        // Starts as true so that the check below proves the button writes false, rather than
        // leaving the caller's value alone.
        bool hit = true;
        EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kMouseMove, 5, 5, &hit));
        EXPECT_FALSE(button.m_hover);
        EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kButtonDown, 5, 5, &hit));
        EXPECT_FALSE(hit);
    }
    CVirtualButton button;
    button.m_rect = CRect(0, 0, 20, 20);
    // The hit pointer may be null. For a move, the result tells whether hover changed: true on
    // entering, false on the next move inside, true again on leaving.
    EXPECT_TRUE(button.OnMouseEvent(CVirtualButton::kMouseMove, 5, 5, nullptr));
    EXPECT_TRUE(button.m_hover);
    EXPECT_FALSE(button.OnMouseEvent(CVirtualButton::kMouseMove, 6, 6, nullptr));
    EXPECT_TRUE(button.OnMouseEvent(CVirtualButton::kMouseMove, 30, 6, nullptr));
    EXPECT_FALSE(button.m_hover);
}

// The share badge loads pressed, up, hover: 342, 344, 343; each state draws its own bitmap.
TEST(VirtualButtonTest, ShareBadgeDrawsItsBitmapForEachState) {
    CBitmap pressed, normal, hover;
    ASSERT_TRUE(loadResBitmap(342, pressed));
    ASSERT_TRUE(loadResBitmap(344, normal));
    ASSERT_TRUE(loadResBitmap(343, hover));

    CVirtualButton button;
    button.m_rect = CRect(15, 4, 63, 20);
    button.SetBitmaps(342, 344, 343, 0);
    // An id of 0 leaves its slot empty, so three bitmaps fill slots 0 to 2 and the fourth flag
    // stays false.
    EXPECT_EQ(button.m_hasImage, (std::array<bool, 4>{true, true, true, false}));
    EXPECT_EQ(button.m_imageList.GetImageCount(), 3);

    struct Case {
        bool hover;
        int state;
        HBITMAP expected;
    };
    // The last case sets hover as well as pressed, because a pressed button without hover would
    // draw the normal image.
    for (const Case& c :
         {Case{false, CVirtualButton::kUp, normal}, Case{true, CVirtualButton::kUp, hover},
          Case{true, CVirtualButton::kPressed, pressed}}) {
        ui_test::Canvas canvas(80, 30);
        // A colour to recognise untouched pixels by, used below to show that drawing stays within
        // the button.
        canvas.fill(RGB(1, 2, 3));
        button.m_hover = c.hover;
        button.m_state = c.state;
        button.Draw(CDC::FromHandle(canvas.dc));
        // The badge is opaque inside its corners: the middle row shows the bitmap's pixels.
        for (int x = 1; x < 47; ++x) {
            // The button's top is 4, so canvas row 12 is bitmap row 12 - 4 = 8, and canvas column
            // 15 + x is bitmap column x. The loop leaves out columns 0 and 47, the edges of the 48
            // pixel width.
            ASSERT_EQ(canvas.at(15 + x, 12), bitmapAt(c.expected, x, 8)) << "column " << x;
        }
        // Columns 14 and 63 are the nearest ones outside the rectangle, which covers 15 to 62.
        EXPECT_EQ(canvas.at(14, 12), RGB(1, 2, 3));
        EXPECT_EQ(canvas.at(63, 12), RGB(1, 2, 3));
    }
    CDC::DeleteTempMap();
}

// A bitmap that does not load keeps the later images at their own index.
TEST(VirtualButtonTest, MissingBitmapLeavesTheOthersAtTheirIndex) {
    CBitmap hover;
    ASSERT_TRUE(loadResBitmap(343, hover));
    CVirtualButton button;
    button.m_rect = CRect(0, 0, 48, 16);
    // The failing id sits in the middle: were the loaded images packed together, the hover bitmap
    // would move from slot 2 to slot 1 and the drawing check below would fail.
    button.SetBitmaps(342, 9999, 343, 0);
    EXPECT_EQ(button.m_hasImage, (std::array<bool, 4>{true, false, true, false}));
    button.m_hover = true;
    ui_test::Canvas canvas(48, 16);
    button.Draw(CDC::FromHandle(canvas.dc));
    // The button stands at (0, 0), so canvas and bitmap coordinates are the same.
    EXPECT_EQ(canvas.at(20, 8), bitmapAt(hover, 20, 8));
    CDC::DeleteTempMap();
}

TEST(VirtualButtonTest, TextModeDrawsCentredTextInTheHoverOrNormalColour) {
    CFont font;
    LOGFONTW logFont{};
    // A negative height asks for the character height, not the cell height that includes internal
    // leading.
    logFont.lfHeight = -11;
    logFont.lfUnderline = 1;
    std::u16string_view face = u"Verdana";
    // The copy brings no terminating zero; the zero-initialised LOGFONTW supplies it.
    std::copy(face.begin(), face.end(), logFont.lfFaceName);
    ASSERT_TRUE(font.CreateFontIndirect(&logFont));

    CVirtualButton button;
    button.m_rect = CRect(20, 5, 190, 19);
    button.m_textMode = true;
    button.m_text = u"Send new photo notification";
    // The button holds only a pointer, so the font is declared first and outlives it.
    button.m_font = &font;
    button.m_textColour = RGB(85, 85, 85);
    button.m_hoverTextColour = RGB(212, 234, 61);
    const COLORREF background = RGB(233, 233, 233);

    for (const bool hover : {false, true}) {
        button.m_hover = hover;
        ui_test::Canvas canvas(220, 30);
        canvas.fill(background);
        CDC* dc = CDC::FromHandle(canvas.dc);
        button.Draw(dc);
        const COLORREF expected = hover ? button.m_hoverTextColour : button.m_textColour;
        // The starting values lie outside the canvas, so the first painted pixel replaces both.
        // With left = 30 and right = 179, the gaps would be 30 - 20 = 10 and 190 - 1 - 179 = 10.
        int left = 1000, right = -1, full = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 220; ++x) {
                const COLORREF c = canvas.at(x, y);
                if (c == background) {
                    continue;
                }
                ASSERT_TRUE(button.m_rect.PtInRect(CPoint(x, y))) << x << "," << y;
                left = std::min(left, x);
                right = std::max(right, x);
                // Pixels in other shades are let through and only exact matches counted, so the
                // check below asks for a minimum number, not for every pixel.
                full += c == expected;
            }
        }
        EXPECT_GT(full, 20) << "hover " << hover;
        // Centred across: equal room on both sides within a pixel or two of rounding.
        EXPECT_NEAR(left - button.m_rect.left, button.m_rect.right - 1 - right, 2);
        EXPECT_EQ(dc->GetBkMode(), OPAQUE);  // restored
    }
    button.m_hidden = true;
    ui_test::Canvas canvas(220, 30);
    canvas.fill(background);
    button.Draw(CDC::FromHandle(canvas.dc));
    EXPECT_EQ(canvas.at(105, 12), background);
    CDC::DeleteTempMap();
}

}  // namespace
