/*
 * Checks how platform face names and font heights become installed font files and pixel sizes.
 * pointFont builds a LOGFONTW whose height is in tenths of a point, CreatePointFontIndirect
 * converts it with the DPI, and the file that was loaded is compared with the answer of fc-match,
 * so no font path is fixed here. Sizes are then read back from the font object or measured through
 * a memory DC. Tests that change the face map count on the fixture's TearDown to put it back.
 */
#include <gtest/gtest.h>

#include "platform/ui/base/metrics.h"
#include "platform/ui/base/text.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/text_out.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// The file fontconfig (with the same pinned configuration) picks for a family.
std::string fcMatch(const std::string& family) {
    // The single quotes keep a family with spaces, such as DejaVu Sans Condensed, as one shell
    // argument, and keep the shell from expanding the braces of the format.
    const std::string file = ui_test::commandOutput("fc-match -f '%{file}' '" + family + "'");
    EXPECT_FALSE(file.empty()) << family;
    return file;
}

// lfHeight holds tenths of a point here, not pixels, so the result is meant for
// CreatePointFontIndirect; 85 stands for 8.5 points.
LOGFONTW pointFont(std::u16string_view face, LONG tenths) {
    LOGFONTW font{};
    font.lfHeight = tenths;
    font.lfWeight = FW_NORMAL;
    SetFaceName(font, face);
    return font;
}

class UiFonts : public ::testing::Test {
  protected:
    // The face map is shared by the whole process: without the reset, Verdana would stay unmapped
    // for the tests that run after the one removing it.
    void TearDown() override {
        gdi::ResetFaceMap();
        ResetSystemTables();
    }
};

TEST_F(UiFonts, VerdanaLoadsDejaVuSansAtTheConvertedHeight) {
    const LOGFONTW verdana = pointFont(u"Verdana", 85);
    HFONT font = CreatePointFontIndirect(&verdana);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(gdi::FontFile(font), fcMatch("DejaVu Sans"));
    LOGFONTW back{};
    ASSERT_EQ(GetObject(font, sizeof back, &back), static_cast<int>(sizeof back));
    // 85 tenths at 96 dpi are 85 * 96 / 720 = 11.33, rounded to 11. The minus sign marks a
    // character height instead of a cell height.
    EXPECT_EQ(back.lfHeight, -11);
    // The object keeps the face that was asked for, although the glyphs come from another family's
    // file.
    EXPECT_EQ(FaceName(back), u"Verdana");
    DeleteObject(font);
}

TEST_F(UiFonts, DialogFontGivesTheBaseUnitsTheLayoutsAssume) {
    const LOGFONTW shellDlg = pointFont(u"MS Shell Dlg", 80);
    CFont font;
    ASSERT_TRUE(font.CreatePointFontIndirect(&shellDlg));
    EXPECT_EQ(gdi::FontFile(font), fcMatch("DejaVu Sans Condensed"));

    // The platform's rule: average width of A..Z a..z, and the text height.
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CFont* old = dc.SelectObject(&font);
    const CSize letters = dc.GetTextExtent(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    TEXTMETRICW metrics{};
    ASSERT_TRUE(dc.GetTextMetrics(&metrics));
    dc.SelectObject(old);
    // There are 52 letters; dividing by 26, adding one and halving rounds the average to the
    // nearest pixel. A quotient of 11 or 12 gives 6.
    EXPECT_EQ((letters.cx / 26 + 1) / 2, 6);
    EXPECT_EQ(metrics.tmHeight, 13);
    EXPECT_EQ(metrics.tmAscent, 10);
    EXPECT_EQ(metrics.tmDescent, 3);
    EXPECT_EQ(gdi::DialogBaseUnits(font), CSize(6, 13));
    // SelectObject returned a temporary wrapper for the old font. No message loop runs here to
    // clear such wrappers, so the map is emptied by hand once old is no longer needed.
    CGdiObject::DeleteTempMap();
}

TEST_F(UiFonts, AnUnmappedFaceFailsAndTheFallbackFaceWorks) {
    const LOGFONTW verdana = pointFont(u"Verdana", 85);
    const LOGFONTW tahoma = pointFont(u"Tahoma", 85);
    // An empty mapping makes the face fail outright; it does not fall through to some default
    // font. A caller can thus notice the null and try Tahoma itself.
    gdi::SetFaceMapping(u"Verdana", std::nullopt);
    EXPECT_EQ(CreatePointFontIndirect(&verdana), nullptr);
    HFONT fallback = CreatePointFontIndirect(&tahoma);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(gdi::FontFile(fallback), fcMatch("DejaVu Sans Condensed"));
    DeleteObject(fallback);

    const LOGFONTW unknown = pointFont(u"No Such Face", 85);
    EXPECT_EQ(CreatePointFontIndirect(&unknown), nullptr);
    const LOGFONTW installed = pointFont(u"DejaVu Sans", 85);  // a real family needs no mapping
    HFONT direct = CreatePointFontIndirect(&installed);
    EXPECT_NE(direct, nullptr);
    DeleteObject(direct);
}

TEST_F(UiFonts, ThePlatformsSansFacesDrawInAnInstalledProportionalFace) {
    struct Case {
        std::u16string_view face;
        const char* family;
    } cases[] = {{u"Verdana", "DejaVu Sans"},           {u"Arial", "DejaVu Sans"},
                 {u"Trebuchet MS", "DejaVu Sans"},      {u"Lucida Sans Unicode", "DejaVu Sans"},
                 {u"Tahoma", "DejaVu Sans Condensed"},  {u"MS Sans Serif", "DejaVu Sans Condensed"},
                 {u"Segoe UI", "DejaVu Sans Condensed"}};
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    for (const Case& c : cases) {
        const LOGFONTW logFont = pointFont(c.face, 80);
        CFont font;
        ASSERT_TRUE(font.CreatePointFontIndirect(&logFont)) << ToDisplayUtf8(c.face);
        EXPECT_EQ(gdi::FontFile(font), fcMatch(c.family)) << ToDisplayUtf8(c.face);
        CFont* old = dc.SelectObject(&font);
        // Proportional: four i are far narrower than four W.
        EXPECT_LT(dc.GetTextExtent(u"iiii").cx * 2, dc.GetTextExtent(u"WWWW").cx)
            << ToDisplayUtf8(c.face);
        // The font must leave the DC before the end of the loop body, where the CFont is
        // destroyed.
        dc.SelectObject(old);
    }
    CGdiObject::DeleteTempMap();
}

TEST_F(UiFonts, DeviceCapsAnswerTheConfiguredDpi) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    // The DC was made at 96 dpi and still answers 120 afterwards, so the value is looked up at the
    // call and not stored with the DC.
    SetScreenDpi(120);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 120);
    // 85 tenths become 14 pixels at 120 dpi; 68 tenths (a height scaled by 96/120) keep 11.
    struct Case {
        // 85 * 120 / 720 = 14.17 gives 14, and 68 * 120 / 720 = 11.33 gives 11, the pixel height
        // 85 has at 96 dpi.
        LONG tenths, height;
    } cases[] = {{85, -14}, {68, -11}};
    for (const Case& c : cases) {
        const LOGFONTW logFont = pointFont(u"Verdana", c.tenths);
        HFONT font = CreatePointFontIndirect(&logFont, dc);
        LOGFONTW back{};
        GetObject(font, sizeof back, &back);
        EXPECT_EQ(back.lfHeight, c.height) << c.tenths;
        DeleteObject(font);
    }
    DeleteDC(dc);
}

TEST_F(UiFonts, HeightsAreCharacterOrCellHeights) {
    HDC dc = CreateCompatibleDC(nullptr);
    struct Case {
        LONG height;
        LONG tmHeight;
    } cases[] = {{-11, 13}, {13, 13}, {26, 26}};
    for (const Case& c : cases) {
        LOGFONTW logFont{};
        logFont.lfHeight = c.height;
        SetFaceName(logFont, u"Tahoma");
        HFONT font = CreateFontIndirect(&logFont);
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW metrics{};
        GetTextMetrics(dc, &metrics);
        EXPECT_EQ(metrics.tmHeight, c.tmHeight) << c.height;
        EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
        // Putting the old font back first keeps the DC from holding a font that is about to be
        // deleted.
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

}  // namespace
