#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "platform/ui/base/text.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/text_out.h"
#include "ui_test_support.h"

using namespace ui;
using ui_test::Canvas;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The box of the pixels of `bitmap` darker than white; empty when none.
RECT inkBox(HBITMAP bitmap) {
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    RECT box{0, 0, 0, 0};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
            if (q[0] < 255 || q[1] < 255 || q[2] < 255) {
                const RECT dot{x, y, x + 1, y + 1};
                UnionRect(&box, &box, &dot);
            }
        }
    }
    return box;
}

// A white canvas with black text in Verdana 8.5 points, transparent background.
class TextCanvas : public Canvas {
  public:
    TextCanvas(int width, int height) : Canvas(width, height) {
        fill(kWhite);
        LOGFONTW logFont{};
        logFont.lfHeight = 85;
        SetFaceName(logFont, u"Verdana");
        m_font = CreatePointFontIndirect(&logFont);
        m_old = SelectObject(dc, m_font);
        SetBkMode(dc, TRANSPARENT);
    }
    ~TextCanvas() {
        SelectObject(dc, m_old);
        DeleteObject(m_font);
    }
    int lineHeight() const {
        TEXTMETRICW metrics{};
        GetTextMetrics(dc, &metrics);
        return metrics.tmHeight;
    }
    // The box of pixels that are not white; empty when none.
    RECT ink() const { return inkBox(bitmap); }

  private:
    HFONT m_font = nullptr;
    HGDIOBJ m_old = nullptr;
};

std::string hex(const std::string& bytes) {
    return vl_test::hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(UiTextOut, EndEllipsisShortensTheTextToFitTheRectangle) {
    const std::u16string text = u"Photos from the summer holiday at the lake";
    TextCanvas drawn(120, 20);
    RECT rect{10, 2, 70, 18};
    DrawText(drawn.dc, text, &rect, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    EXPECT_LE(drawn.ink().right, 70);

    // What must be shown: the longest start of the text that fits together with "...".
    std::u16string shown = text;
    while (!shown.empty() && GetTextExtent(drawn.dc, shown + u"...").cx > 60) {
        shown.pop_back();
    }
    ASSERT_FALSE(shown.empty());
    TextCanvas expected(120, 20);
    TextOut(expected.dc, 10, 2, shown + u"...");
    EXPECT_EQ(drawn.bytes(), expected.bytes());
}

TEST(UiTextOut, PrefixesUnderlineTheNextLetterUnlessTurnedOff) {
    auto draw = [](std::u16string_view text, UINT flags) {
        auto canvas = std::make_unique<TextCanvas>(60, 20);
        RECT rect{2, 2, 58, 18};
        DrawText(canvas->dc, text, &rect, DT_SINGLELINE | flags);
        return canvas;
    };
    auto underlined = draw(u"A&B", 0);
    auto plain = draw(u"AB", DT_NOPREFIX);
    auto hidden = draw(u"A&B", DT_HIDEPREFIX);
    EXPECT_EQ(hidden->bytes(), plain->bytes());
    // The underline lies under B: below the baseline and right of A.
    TEXTMETRICW metrics{};
    GetTextMetrics(plain->dc, &metrics);
    const int widthOfA = GetTextExtent(plain->dc, u"A").cx;
    bool differs = false;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (underlined->at(x, y) != plain->at(x, y)) {
                differs = true;
                EXPECT_GE(y, 2 + metrics.tmAscent) << x << "," << y;
                EXPECT_GE(x, 2 + widthOfA - 1) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(differs);
    // A doubled ampersand is one ampersand, drawn as the text says.
    EXPECT_EQ(draw(u"A&&B", 0)->bytes(), draw(u"A&B", DT_NOPREFIX)->bytes());
}

TEST(UiTextOut, CalcRectGivesTheHeightTheWrappedDrawingUses) {
    const std::u16string paragraph =
        u"Albums you share are kept in step with the service, and every photo you add to a "
        u"shared album is sent to the people you shared it with.";
    TextCanvas canvas(140, 200);
    const int lineHeight = canvas.lineHeight();
    RECT measured{5, 5, 125, 5};
    const int height = DrawText(canvas.dc, paragraph, &measured, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(height % lineHeight, 0);
    const int lines = height / lineHeight;
    EXPECT_GT(lines, 2);
    EXPECT_EQ(measured.bottom, 5 + height);
    EXPECT_LE(measured.right, 125);
    EXPECT_EQ(canvas.ink().right, 0) << "DT_CALCRECT draws nothing";

    RECT rect{5, 5, 125, 200};
    EXPECT_EQ(DrawText(canvas.dc, paragraph, &rect, DT_WORDBREAK), height);
    const RECT ink = canvas.ink();
    EXPECT_LE(ink.bottom, 5 + height);
    EXPECT_GT(ink.bottom, 5 + height - lineHeight);  // the last line is drawn in its band
    EXPECT_LE(ink.right, 125);
}

TEST(UiTextOut, ClippedTextLeavesEveryPixelOutsideItsRectangle) {
    Canvas canvas(80, 30);
    canvas.setBytes(ui_test::randomBytes(80 * 30 * 4, 7));
    const std::vector<std::uint8_t> before = canvas.bytes();
    const RECT rect{10, 8, 40, 20};
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    SetBkColor(canvas.dc, RGB(255, 255, 255));
    ASSERT_TRUE(ExtTextOut(canvas.dc, 4, 5, ETO_CLIPPED, &rect, u"Wide clipped text", 17, nullptr));
    const std::vector<std::uint8_t> after = canvas.bytes();
    int changedInside = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 80; ++x) {
            const std::size_t i = (std::size_t(y) * 80 + x) * 4;
            const bool same =
                std::equal(before.begin() + i, before.begin() + i + 4, after.begin() + i);
            if (!PtInRect(&rect, POINT{x, y})) {
                ASSERT_TRUE(same) << x << "," << y;
            } else if (!same) {
                ++changedInside;
            }
        }
    }
    EXPECT_GT(changedInside, 0);
}

TEST(UiTextOut, OpaqueModeFillsTheTextCell) {
    TextCanvas canvas(100, 20);
    SetBkMode(canvas.dc, OPAQUE);
    SetBkColor(canvas.dc, RGB(10, 20, 30));
    TextOut(canvas.dc, 3, 4, u"Cell");
    const SIZE cell = GetTextExtent(canvas.dc, u"Cell");
    EXPECT_EQ(canvas.at(3, 4), RGB(10, 20, 30));
    EXPECT_EQ(canvas.at(3 + cell.cx - 1, 4 + cell.cy - 1), RGB(10, 20, 30));
    EXPECT_EQ(canvas.at(3 + cell.cx, 4), kWhite);
    EXPECT_EQ(canvas.at(3, 4 + cell.cy), kWhite);
}

TEST(UiTextOut, DisplayFormJoinsPairsAndShowsLoneSurrogatesAsReplacement) {
    // Python's encodings of U+1F600 and of U+FFFD.
    std::string encodings = vl_test::runOracle("ui_text_oracle.py utf8 1F600 FFFD", "");
    const std::string pair = encodings.substr(0, encodings.find('\n'));
    const std::string replacement =
        encodings.substr(pair.size() + 1, encodings.find('\n', pair.size() + 1) - pair.size() - 1);
    EXPECT_EQ(hex(wideToDisplayUtf8(u"\xD83D\xDE00")), pair);
    EXPECT_EQ(hex(wideToDisplayUtf8(std::u16string(1, u'\xD83D'))), replacement);
    EXPECT_EQ(hex(ToDisplayUtf8(std::u16string(u"a\xDE00z"))), "61" + replacement + "7a");
    EXPECT_EQ(FromOsUtf8(ToDisplayUtf8(u"caf\u00e9 \xD83D\xDE00")), u"caf\u00e9 \xD83D\xDE00");

    // Such text reaches the shaper and is drawn.
    TextCanvas canvas(60, 20);
    TextOut(canvas.dc, 2, 2, std::u16string(u"x\xD83Dy"));
    EXPECT_NE(canvas.ink().right, 0);
}

// The shaper's own drawing of `utf8` (pango-view, same pinned fonts and options), black on
// white from the top-left corner, and how many of its glyphs had no font.
struct ShaperDrawing {
    HBITMAP bitmap = nullptr;
    int unknownGlyphs = -1;
};

ShaperDrawing shaperDrawing(const std::string& utf8, const std::string& font) {
    ui_test::TempDir dir;
    const std::string png = dir.file("text.png");
    const std::string layout = dir.file("text.json");
    ui_test::commandOutput(
        "pango-view -q --dpi=96 --margin=0 --hinting=slight --antialias=gray "
        "--hint-metrics=off --foreground=#000000 --background=#ffffff "
        "'--font=" +
        font + "' '--text=" + utf8 + "' --output=" + png + " --serialize-to=" + layout);
    ShaperDrawing drawing;
    drawing.bitmap = gdi::LoadPngBitmapFile(png);
    std::ifstream in(layout);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = json.find("\"unknown-glyphs\" : ");
    if (at != std::string::npos) {
        drawing.unknownGlyphs = std::atoi(json.c_str() + at + 19);
    }
    return drawing;
}

// The pixels of `bitmap` inside `box`, as grey levels (row by row).
std::vector<int> greys(HBITMAP bitmap, const RECT& box) {
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    std::vector<int> out;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
            out.push_back((q[0] + q[1] + q[2]) / 3);
        }
    }
    return out;
}

TEST(UiTextOut, NamesInAnyScriptDrawAsTheShaperDrawsThem) {
    // Characters the face lacks fall back, one by one, to a face that has them: the shaper
    // finds a glyph for every character, and the layer's drawing is the shaper's own.
    const std::u16string name = u"\u5199\u771f \u00dcrlaub";
    const ShaperDrawing expected = shaperDrawing(ToDisplayUtf8(name), "DejaVu Sans 11px");
    ASSERT_NE(expected.bitmap, nullptr) << "pango-view drew nothing";
    EXPECT_EQ(expected.unknownGlyphs, 0);

    TextCanvas canvas(120, 30);
    RECT box{0, 0, 120, 30};
    DrawText(canvas.dc, name, &box, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    const RECT drawn = canvas.ink();
    const RECT shaped = inkBox(expected.bitmap);
    // The two may place the line's baseline apart (the layer puts it at the face's own ascent);
    // the glyphs themselves are the same pixels.
    ASSERT_EQ(drawn.right - drawn.left, shaped.right - shaped.left);
    ASSERT_EQ(drawn.bottom - drawn.top, shaped.bottom - shaped.top);
    const std::vector<int> mine = greys(canvas.bitmap, drawn);
    const std::vector<int> theirs = greys(expected.bitmap, shaped);
    int worst = 0;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        worst = std::max(worst, std::abs(mine[i] - theirs[i]));
    }
    EXPECT_LE(worst, 2);
    // The two ideographs are wide, dense glyphs, not the narrow hollow boxes of missing ones.
    EXPECT_GT(drawn.right - drawn.left, 60);
    DeleteObject(expected.bitmap);
}

}  // namespace
