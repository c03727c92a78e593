// The HTML-subset static: fonts, colours and bold drawn, entities decoded, links on their own
// line posting their number or handing web addresses to the installed opener (and nothing
// else), the hover colour and hand cursor, and the height of the rendered text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_pp_html_static.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// Holds one link of each kind: a number to post, a web address to open and a file address that
// must do nothing. Each label is a single letter, so a link shows up as one run of columns.
const std::u16string kMarkup =
    u"<font size=\"90%\" color = \"#0099cc\" face=\"Verdana\"><b>Ann</b></font> says a&amp;b<br>"
    u"<a msg=\"3\">X</a> <a href=\"http://h.test/x\">w</a> <a href=\"file:///etc/passwd\">f</a>";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLink = RGB(204, 51, 102);
constexpr COLORREF kHover = RGB(0, 128, 0);

class HtmlStaticTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 400}));
        // The opener is set for the class, not for one control, and captures this fixture.
        // TearDown therefore takes it away before the fixture is destroyed.
        CPPHtmlStatic::SetLinkOpener(
            [this](const std::u16string& address) { opened.push_back(address); });
    }
    void TearDown() override { CPPHtmlStatic::SetLinkOpener(nullptr); }
    // Controls are 80 pixels high, so several in one test need tops further apart than that, such
    // as 10, 100 and 190. The solid white background lets the helpers treat each pixel that is not
    // white as ink. Pumping at the end lets the control paint before a snapshot.
    void make(CPPHtmlStatic& html, const std::u16string& markup, int top = 10) {
        ASSERT_TRUE(html.Create(u"", WS_VISIBLE | WS_CLIPSIBLINGS, RECT{10, top, 310, top + 80},
                                &parent, 0xFFFF));
        html.SetBkMode(CPPHtmlStatic::kBackgroundSolid);
        html.SetBkColor(kWhite, kWhite, kWhite);
        html.SetTextColor(RGB(0, 0, 0));
        html.SetLinkColors(kLink, kHover);
        html.SetWindowText(markup.c_str());
        d.pumpUntilIdle();
    }
    // The columns holding `colour` in rows top..bottom, grouped into runs with gaps between.
    static std::vector<std::pair<int, int>> columnRuns(const test::Image& image, COLORREF colour) {
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < image.width(); ++x) {
            bool found = false;
            for (int y = 0; y < image.height() && !found; ++y) {
                found = image.pixel(x, y) == colour;
            }
            if (!found) {
                continue;
            }
            // A column right after the last run extends it, otherwise a new run begins: columns 4,
            // 5 and 9 give (4, 5) and (9, 9).
            if (!runs.empty() && runs.back().second >= x - 1) {
                runs.back().second = x;
            } else {
                runs.emplace_back(x, x);
            }
        }
        return runs;
    }
    // Rows are scanned downwards without stopping, so the last hit is the lowest one. The answer
    // is -1 when no pixel matches.
    static int lowestRow(const test::Image& image, const std::function<bool(COLORREF)>& ink) {
        int lowest = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (ink(image.pixel(x, y))) {
                    lowest = y;
                }
            }
        }
        return lowest;
    }

    test::Desktop d;
    CWnd parent;
    std::vector<std::u16string> opened;
};

TEST_F(HtmlStaticTest, MarkupDrawsStyledTextAndLinksOnTheSecondLine) {
    ui_test::TempDir dir;
    CPPHtmlStatic html;
    make(html, kMarkup);
    // The window text stays the raw markup; decoding affects just what is drawn.
    EXPECT_EQ(html.GetWindowText(), kMarkup);
    const test::Image image = d.snapshot(html.m_hWnd);
    ASSERT_TRUE(image.savePng(dir.file("html.png")));
    // The added spaces let each search match a whole colour at either end of the list too, so that
    // 0,0,0 is not found inside 10,0,0.
    const std::string colours = " " + ui_test::oracle("colours " + dir.file("html.png")) + " ";
    EXPECT_NE(colours.find(" 0,153,204 "), std::string::npos) << "Ann in its colour";
    EXPECT_NE(colours.find(" 0,0,0 "), std::string::npos) << "the text colour";
    EXPECT_NE(colours.find(" 204,51,102 "), std::string::npos) << "the links";

    // The links lie wholly below "Ann".
    const int annBottom = lowestRow(image, [](COLORREF c) { return c == RGB(0, 153, 204); });
    // The height doubles as the mark for nothing found yet: the outer loop goes on while linkTop
    // still equals it and so stops after the first row with link colour.
    int linkTop = image.height();
    for (int y = 0; y < image.height() && linkTop == image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kLink) {
                linkTop = y;
                break;
            }
        }
    }
    EXPECT_GT(linkTop, annBottom);

    // Bold: the same text without <b> has less ink.
    CPPHtmlStatic plain;
    make(plain, u"<font size=\"90%\" color=\"#0099cc\" face=\"Verdana\">Ann</font>", 120);
    CPPHtmlStatic bold;
    make(bold, u"<font size=\"90%\" color=\"#0099cc\" face=\"Verdana\"><b>Ann</b></font>", 210);
    auto ink = [](const test::Image& i) {
        int n = 0;
        for (int y = 0; y < i.height(); ++y) {
            for (int x = 0; x < i.width(); ++x) {
                n += i.pixel(x, y) != kWhite ? 1 : 0;
            }
        }
        return n;
    };
    // Multiplying by 11 / 10 asks for more than a tenth of extra ink: if the plain text covers 200
    // pixels, the bold one needs over 220. Smoothed edge pixels count as well.
    EXPECT_GT(ink(d.snapshot(bold.m_hWnd)), ink(d.snapshot(plain.m_hWnd)) * 11 / 10);
}

TEST_F(HtmlStaticTest, EntitiesAreDecodedToTheCharactersTheyName) {
    CPPHtmlStatic encoded;
    CPPHtmlStatic literal;
    CPPHtmlStatic doubled;
    make(encoded, u"says a&amp;b &quot;q&quot;", 10);
    make(literal, u"says a&b \"q\"", 100);
    // One pass of decoding leaves the characters a&amp;b here. A second pass would turn them into
    // a&b and make the picture equal to the other two.
    make(doubled, u"says a&amp;amp;b &quot;q&quot;", 190);
    const test::Image a = d.snapshot(encoded.m_hWnd);
    EXPECT_EQ(a.pixels(), d.snapshot(literal.m_hWnd).pixels());
    EXPECT_NE(a.pixels(), d.snapshot(doubled.m_hWnd).pixels());
}

TEST_F(HtmlStaticTest, LinksPostTheirNumberOrOpenOnlyWebAddresses) {
    CPPHtmlStatic html;
    make(html, kMarkup);
    const test::Image image = d.snapshot(html.m_hWnd);
    // Runs come from left to right, so index 0 is X, 1 is w and 2 is f.
    const auto links = columnRuns(image, kLink);
    ASSERT_EQ(links.size(), 3u) << "X, w and f";
    // Three rows up from the lowest link pixel, which puts the click on the link line instead of
    // at its very edge.
    const int y = lowestRow(image, [](COLORREF c) { return c == kLink; }) - 3;
    auto at = [&](int link) {
        return mfc_test::ScreenPoint(html, POINT{(links[static_cast<std::size_t>(link)].first +
                                                  links[static_cast<std::size_t>(link)].second) /
                                                     2,
                                                 y});
    };
    // The spy must watch the parent before the first click, as it records what arrives from then
    // on.
    const auto spy = d.spy(parent.m_hWnd, {0x8468});
    d.click(at(0));
    ASSERT_EQ(spy->count(0x8468), 1);
    // The value of the msg attribute travels in lParam, and such a link must leave the opener
    // alone.
    EXPECT_EQ(spy->records()[0].lParam, 3);
    EXPECT_TRUE(opened.empty());

    d.click(at(1));
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"http://h.test/x"}));
    d.click(at(2));
    EXPECT_EQ(opened.size(), 1u) << "a file address is never opened";
    // The count is still 1, so neither the web link nor the file link posted a number.
    EXPECT_EQ(spy->count(0x8468), 1);

    // Hovering "w" shows the hand and the hover colour.
    d.moveTo(at(1));
    d.pumpUntilIdle();
    StandardCursorId id{};
    EXPECT_TRUE(IsStandardCursor(GetCursor(), &id));
    EXPECT_EQ(id, IDC_HAND);
    const test::Image hovered = d.snapshot(html.m_hWnd);
    // Just the link under the pointer changes colour: one run in the hover colour and two in the
    // link colour make up the three links.
    EXPECT_EQ(columnRuns(hovered, kHover).size(), 1u);
    EXPECT_EQ(columnRuns(hovered, kLink).size(), 2u);
    // The control covers 10 to 310 across and 10 to 90 down in the parent, so this point is
    // outside it and the hover colour has to go.
    d.moveTo(mfc_test::ScreenPoint(parent, POINT{350, 250}));
    d.pumpUntilIdle();
    EXPECT_EQ(columnRuns(d.snapshot(html.m_hWnd), kLink).size(), 3u);
}

TEST_F(HtmlStaticTest, TheReportedHeightFollowsTheLinesAndTheInk) {
    CPPHtmlStatic html;
    make(html, kMarkup);
    const int height = html.GetTextHeight();
    const test::Image image = d.snapshot(html.m_hWnd);
    // Adding 1 turns the index of the last inked row into a height. Two pixels of difference are
    // allowed because the letters need not fill their line to the bottom.
    const int inkBottom = lowestRow(image, [](COLORREF c) { return c != kWhite; }) + 1;
    EXPECT_LE(std::abs(height - inkBottom), 2) << height << " against ink to " << inkBottom;

    // The control has no font of its own: it draws in the stock GUI font.
    ui_test::Canvas canvas(4, 4);
    SelectObject(canvas.dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetrics(canvas.dc, &tm);
    html.SetWindowText((kMarkup + u"<br>").c_str());
    // The closing br adds one empty line, whose height is that of the stock font and not of the
    // smaller styled text.
    EXPECT_EQ(html.GetTextHeight(), height + tm.tmHeight);

    // Markup given at creation counts as well.
    CPPHtmlStatic created;
    ASSERT_TRUE(created.Create(kMarkup.c_str(), WS_VISIBLE, RECT{10, 200, 310, 280}, &parent));
    // html still holds the extra br, so it is one line taller than the same markup given at
    // creation. Both are measured at width 300 to make the wrapping equal.
    EXPECT_EQ(created.GetTextHeight(300), html.GetTextHeight(300) - tm.tmHeight);

    // Narrower, the words wrap onto more lines.
    EXPECT_GT(html.GetTextHeight(40), html.GetTextHeight(300));
}

}  // namespace
