// The slideshow's screen against a Pillow drawing of its stated geometry (black screen, fitted
// photo, translucent bar with outline, separators and buttons), its delay text against the
// layer's own rendering, and the caption box with an ampersand kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/tests/test_process_util.h"
#include "platform/ui/gdi/c_dc.h"
#include "slideshow_fixture.h"
#include "ui/controls/default_font.h"

using namespace ui;
using slideshow_test::kRoot;

namespace {

constexpr const char16_t* kAlbumPath = u"/vl/3/a";

class SlideshowPixelsTest : public slideshow_test::SlideshowFixture {
  protected:
    // The text's width as the layer lays it out in the font (height in tenths of a point).
    static int textWidth(const std::u16string& text, int height, bool bold) {
        DefaultFontSpec fontSpec;
        CFont font;
        CreateScaledFont(FillDefaultLogFont(bold, fontSpec, height, false), font);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CFont* old = dc.SelectObject(&font);
        CRect r(0, 0, 1260, 780);
        dc.DrawText(text, &r, DT_CALCRECT | DT_WORDBREAK | DT_VCENTER | DT_CENTER);
        dc.SelectObject(old);
        return r.Width();
    }
};

TEST_F(SlideshowPixelsTest, ScreenMatchesTheOraclesDrawingOutsideTheTexts) {
    placeAlbumUnder(kAlbumPath, u"A", kRoot, 1);
    placePhotos(kAlbumPath, 2);
    serveColour(*tile(0, kAlbumPath), 200, 40, 90);
    makeCurrent(kAlbumPath);
    setPreferences(false, 3);
    start();
    ASSERT_NE(show(), nullptr);
    const CRect bar = show()->bar().rect();
    EXPECT_EQ(bar, CRect(426, 752, 853, 792));

    vl_test_process::TempDir dir;
    const std::string ours = dir.file("ours.png");
    const std::string expected = dir.file("expected.png");
    ASSERT_TRUE(desktop.snapshotScreen().savePng(ours));
    const std::string caseFile = dir.file("case.json");
    std::ofstream(caseFile) << R"({"W": 1280, "H": 800, "w": 800, "h": 400, "colour": [200, 40, 90],
        "alpha": 218, "disabled": [], "res": ")"
                            << VL_SOURCE_DIR << R"(/app/photos/res"})";
    const auto drawn = vl_test_process::run(
        VL_PYTHON,
        {std::string(VL_SOURCE_DIR) + "/tests/oracles/slideshow.py", "draw", caseFile, expected});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;

    // The delay texts are the layer's; they are checked below.
    const std::string mask = "rectangle " + std::to_string(bar.right - 160) + "," +
                             std::to_string(bar.top + 6) + " " + std::to_string(bar.right - 2) +
                             "," + std::to_string(bar.top + 34);
    for (const std::string& file : {ours, expected}) {
        const auto masked = vl_test_process::run(
            "/usr/bin/convert", {file, "-alpha", "off", "-fill", "black", "-draw", mask, file});
        ASSERT_EQ(masked.exitCode, 0) << masked.err;
    }
    const auto compared = vl_test_process::run(
        "/usr/bin/compare", {"-metric", "AE", "-fuzz", "2%", ours, expected, "null:"});
    EXPECT_EQ(compared.err, "0");
}

TEST_F(SlideshowPixelsTest, DelayTextIsTheLayersRenderingInTheControlsFont) {
    placeAlbumUnder(kAlbumPath, u"A", kRoot, 1);
    placePhotos(kAlbumPath, 2);
    makeCurrent(kAlbumPath);
    setPreferences(false, 3);
    start();
    ASSERT_NE(show(), nullptr);
    const CRect bar = show()->bar().rect();
    const auto screen = desktop.snapshotScreen();
    const COLORREF background = screen.pixel(bar.right - 3, bar.top + 20);

    DefaultFontSpec fontSpec;
    CFont font;
    ASSERT_TRUE(CreateScaledFont(FillDefaultLogFont(true, fontSpec, 80, false), font));
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.CreateBitmap(160, 14, 1, 32, nullptr);
    CBitmap* oldBitmap = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, 160, 14, background);
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    const std::u16string text = u"3 seconds";
    dc.TextOut((160 - dc.GetTextExtent(text).cx) / 2, 0, text);
    int differing = 0;
    int lit = 0;
    // Between the slower and faster buttons, which are drawn over the text's box.
    for (int y = 0; y < 14; ++y) {
        for (int x = 40; x < 122; ++x) {
            const COLORREF mine = dc.GetPixel(x, y);
            differing += mine != screen.pixel(bar.right - 160 + x, bar.top + 18 + y) ? 1 : 0;
            lit += mine != background ? 1 : 0;
        }
    }
    dc.SelectObject(oldFont);
    dc.SelectObject(oldBitmap);
    EXPECT_GT(lit, 20);
    EXPECT_EQ(differing, 0);
}

TEST_F(SlideshowPixelsTest, CaptionBoxKeepsTheAmpersandOfTheCaption) {
    placeAlbumUnder(kAlbumPath, u"A", kRoot, 1);
    placePhotos(kAlbumPath, 1, u"Tom & Jerry");
    makeCurrent(kAlbumPath);
    start();
    ASSERT_NE(show(), nullptr);
    const CRect bar = show()->bar().rect();
    const auto screen = desktop.snapshotScreen();
    // The box's lower padding row, below the text and above the bar: box colour over black.
    const int y = bar.top - 12;
    int left = -1;
    int right = -1;
    for (int x = 0; x < 1280; ++x) {
        if (screen.pixel(x, y) != RGB(0, 0, 0)) {
            left = left < 0 ? x : left;
            right = x + 1;
        }
    }
    const COLORREF box = RGB(32, 32, 32);  // RGB(67, 67, 67) at alpha 120 over black
    EXPECT_EQ(screen.pixel(left, y), box);
    const int shownWidth = textWidth(u"Tom && Jerry", 150, false);
    ASSERT_GT(shownWidth, textWidth(u"Tom & Jerry", 150, false));
    EXPECT_EQ(right - left, shownWidth + 20);
    EXPECT_EQ(left, (1280 - shownWidth) / 2 - 10);
}

}  // namespace
