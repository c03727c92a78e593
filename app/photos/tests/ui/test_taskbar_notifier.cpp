// CTaskbarNotifier on the headless desktop (1280 × 800) with a fixture skin: where it slides
// for each taskbar edge, how long it takes on the fake clock, what the pointer does to it and
// how it draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/tray/c_taskbar_notifier.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr UINT kNoiseSkin = 4001;  // 180 × 80 noise
constexpr UINT kWhiteSkin = 4002;  // 180 × 80 white
constexpr UINT kThinSkin = 4003;   // 1 × 80
const std::u16string kText = u"You have new photos";

class NotifierTest : public photos_ui_test::UiFixture {
  protected:
    void SetUp() override {
        const std::string folder = dir.path();
        std::system(("touch '" + folder + "/branding.txt'").c_str());
        magick("-seed 7 -size 180x80 xc: +noise Random -depth 8", kNoiseSkin);
        magick("-size 180x80 xc:white -depth 8", kWhiteSkin);
        magick("-size 1x80 xc:gray -depth 8", kThinSkin);
        resources = std::make_unique<res::ScopedTestResources>(folder);
        ASSERT_TRUE(resources->installed());
        ASSERT_TRUE(mfc_test::MakePopup(target, RECT{100, 100, 300, 300}));
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, 0, 0}, WS_POPUP));
        ASSERT_TRUE(notifier.Create(&target, &parent));
        ASSERT_TRUE(notifier.SetSkin(kNoiseSkin));
        spy =
            desktop.spy(target.m_hWnd, {CTaskbarNotifier::kTextClicked, CTaskbarNotifier::kClosed});
    }
    void magick(const std::string& arguments, UINT id) {
        ASSERT_EQ(std::system(("convert " + arguments + " PNG24:'" + dir.path() + "/" +
                               std::to_string(id) + ".png'")
                                  .c_str()),
                  0);
    }
    void show(UINT stay = 15'000) {
        notifier.Show(kText, 800, stay, 500, 2);
        desktop.pumpUntilIdle();
    }
    CRect rect() const {
        CRect r;
        notifier.GetWindowRect(&r);
        return r;
    }
    // The part of the window that shows, in screen coordinates.
    CRect visible() const {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        CRect box;
        if (GetWindowRgn(notifier.m_hWnd, region) != 0) {
            GetRgnBox(region, &box);
        }
        DeleteObject(region);
        box.OffsetRect(rect().left, rect().top);
        return box;
    }
    POINT at(int x, int y) const { return POINT{rect().left + x, rect().top + y}; }
    LPARAM self() const { return reinterpret_cast<LPARAM>(&notifier); }

    vl_test_process::TempDir dir;
    std::unique_ptr<res::ScopedTestResources> resources;
    CWnd target;
    CWnd parent;
    CTaskbarNotifier notifier;
    std::shared_ptr<test::Spy> spy;
};

TEST_F(NotifierTest, ItSlidesOutOfEachTaskbarEdgeAndBack) {
    struct Case {
        const char* edge;
        RECT work;
        POINT start;
        POINT shown;
    } const cases[] = {
        {"bottom", {0, 0, 1280, 760}, {1100, 760}, {1100, 680}},
        {"top", {0, 40, 1280, 800}, {1100, -40}, {1100, 40}},
        {"left", {100, 0, 1280, 800}, {-80, 720}, {100, 720}},
        {"right", {0, 0, 1180, 800}, {1180, 720}, {1000, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        desktop.setWorkArea(c.work);
        spy->clear();
        show();
        EXPECT_EQ(rect(), CRect(c.start.x, c.start.y, c.start.x + 180, c.start.y + 80));
        EXPECT_TRUE(notifier.IsWindowVisible());
        EXPECT_EQ(GetActiveWindow(), target.m_hWnd);
        desktop.advance(20ms);  // one move: 20 ms up or down, 16 ms sideways
        const CRect first = rect();
        EXPECT_EQ(std::abs(first.left - c.start.x) + std::abs(first.top - c.start.y), 2);
        EXPECT_TRUE(CRect(c.work).PtInRect(visible().TopLeft()) || visible().IsRectEmpty());
        desktop.advance(2'000ms);
        EXPECT_EQ(rect().TopLeft(), CPoint(c.shown));
        EXPECT_EQ(visible(), rect());
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);
        desktop.advance(16'000ms);
        EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
        EXPECT_FALSE(notifier.IsWindowVisible());
        EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 1);
        EXPECT_EQ(spy->records().back().lParam, self());
        EXPECT_EQ(GetActiveWindow(), target.m_hWnd);
    }
}

TEST_F(NotifierTest, FromABottomTaskbarItTakesTheGivenTimesOnTheTimerFloor) {
    show();
    desktop.advance(400ms);
    EXPECT_EQ(rect().TopLeft(), CPoint(1100, 720));
    EXPECT_EQ(visible(), CRect(1100, 720, 1280, 760));  // nothing below the work area
    desktop.advance(400ms);
    EXPECT_EQ(rect().TopLeft(), CPoint(1100, 680));
    desktop.advance(15'000ms);
    EXPECT_EQ(rect().TopLeft(), CPoint(1100, 680));
    // 500 ms over 40 moves is below the timer floor: 40 moves of 16 ms.
    desktop.advance(16ms);
    EXPECT_EQ(rect().TopLeft(), CPoint(1100, 682));
    desktop.advance(608ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 0);
    desktop.advance(16ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
    desktop.advance(20'000ms);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 1);
}

TEST_F(NotifierTest, ThePointerKeepsItUpAndClicksSendItBack) {
    notifier.SetTextRect(RECT{10, 30, 150, 70});
    notifier.SetCloseRect(RECT{160, 0, 180, 20});

    // Shown again while sliding back it is out at once and stays its whole time again.
    show();
    desktop.advance(15'900ms);
    ASSERT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    show();
    EXPECT_EQ(rect().TopLeft(), CPoint(1100, 680));
    desktop.advance(14'999ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);

    // Moving over it restarts the stay.
    desktop.moveTo(at(20, 10));
    desktop.advance(14'000ms);
    desktop.moveTo(at(22, 10));
    desktop.advance(14'000ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);

    // A click on the text reports once and sends it back for good.
    desktop.click(at(50, 50));
    EXPECT_EQ(spy->count(CTaskbarNotifier::kTextClicked), 1);
    EXPECT_EQ(spy->records().back().lParam, self());
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    desktop.advance(100ms);
    desktop.moveTo(at(50, 10));
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    desktop.advance(1'000ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kTextClicked), 1);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 1);

    // With a stay of 0 it waits for a click; the close area sends it back without a report.
    spy->clear();
    desktop.moveTo(POINT{0, 0});
    show(0);
    desktop.advance(100'000ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kWaiting);
    desktop.click(at(170, 10));
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kDisappearing);
    desktop.advance(1'000ms);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kTextClicked), 0);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 1);
}

TEST_F(NotifierTest, ASkinNarrowerThanTheStepOrAStepOfZeroStillSlides) {
    ASSERT_TRUE(notifier.SetSkin(kThinSkin));
    desktop.setWorkArea(RECT{0, 0, 1180, 800});  // a right taskbar: the width counts
    notifier.Show(kText, 800, 1'000, 500, 2);
    EXPECT_EQ(notifier.GetShowInterval(), 800u);
    EXPECT_EQ(notifier.GetHideInterval(), 500u);
    desktop.advance(800ms);
    EXPECT_EQ(rect(), CRect(1179, 720, 1180, 800));
    desktop.advance(2'000ms);
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 1);

    // A step of 0 moves a pixel at a time instead of standing still for ever.
    ASSERT_TRUE(notifier.SetSkin(kNoiseSkin));
    notifier.Show(kText, 800, 1'000, 500, 0);
    desktop.advance(16ms);
    EXPECT_EQ(rect().left, 1179);
    desktop.advance(10'000ms);  // 180 moves out and 180 back, 16 ms each
    EXPECT_EQ(notifier.GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(spy->count(CTaskbarNotifier::kClosed), 2);
}

// Pixels of `colour` in `rect` of a snapshot.
int count(const test::Image& image, const RECT& rect, COLORREF colour) {
    int n = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            n += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

TEST_F(NotifierTest, TheSkinIsCopiedAndTextAndTitleAreDrawnInTheirColours) {
    notifier.Show(u"", 800, 15'000, 500, 2);
    desktop.advance(800ms);
    const std::string shot = dir.file("skin-shot.png");
    ASSERT_TRUE(desktop.snapshot(notifier.m_hWnd).savePng(shot));
    EXPECT_EQ(photos_ui_test::imageOracle("stretched " + shot + " " + dir.file("4001.png") +
                                          " 0 0 180 80"),
              "ok");

    ASSERT_TRUE(notifier.SetSkin(kWhiteSkin));
    const RECT text{10, 30, 170, 50};
    const RECT title{10, 5, 170, 25};
    notifier.SetTextRect(text);
    notifier.SetTitleRect(title);
    notifier.SetTitle(u"New photos");
    notifier.Show(kText, 800, 15'000, 500, 2);
    desktop.pumpUntilIdle();
    test::Image image = desktop.snapshot(notifier.m_hWnd);
    EXPECT_GT(count(image, text, RGB(133, 146, 181)), 0);
    EXPECT_EQ(count(image, text, RGB(10, 36, 106)), 0);
    EXPECT_GT(count(image, title, RGB(0, 0, 0)), 0);

    // The same texts drawn on white in a plain window with Verdana at 8 points (11 pixels at
    // 96 dpi), regular for the text and bold for the title, look the same.
    CWnd sheet;
    ASSERT_TRUE(mfc_test::MakePopup(sheet, RECT{0, 0, 180, 80}));
    desktop.pumpUntilIdle();
    HDC dc = GetDC(sheet.m_hWnd);
    RECT all{0, 0, 180, 80};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    DeleteObject(white);
    SetBkMode(dc, TRANSPARENT);
    for (const auto& [rectangle, words, weight, colour, format] :
         {std::tuple{text, kText, 400, RGB(133, 146, 181),
                     DT_WORDBREAK | DT_VCENTER | DT_END_ELLIPSIS},
          std::tuple{title, std::u16string(u"New photos"), 700, RGB(0, 0, 0), DT_VCENTER}}) {
        LOGFONTW lf{};
        lf.lfHeight = -11;
        lf.lfWeight = weight;
        std::u16string(u"Verdana").copy(lf.lfFaceName, 7);
        const HFONT font = CreateFontIndirect(&lf);
        const HGDIOBJ old = SelectObject(dc, font);
        ::ui::SetTextColor(dc, colour);
        RECT r = rectangle;
        DrawText(dc, words, &r, format);
        SelectObject(dc, old);
        DeleteObject(font);
    }
    ReleaseDC(sheet.m_hWnd, dc);
    const test::Image reference = desktop.snapshot(sheet.m_hWnd);
    int differing = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 180; ++x) {
            differing += image.pixel(x, y) != reference.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    sheet.DestroyWindow();

    // Under the pointer the text is underlined in the hover colour.
    desktop.moveTo(at(20, 40));
    image = desktop.snapshot(notifier.m_hWnd);
    EXPECT_EQ(count(image, text, RGB(133, 146, 181)), 0);
    int longestRun = 0;
    for (int y = text.top; y < text.bottom; ++y) {
        int run = 0;
        for (int x = text.left; x < text.right; ++x) {
            run = image.pixel(x, y) == RGB(10, 36, 106) ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
    }
    EXPECT_GT(longestRun, 60);  // the underline, not only the letters' stems

    desktop.moveTo(POINT{0, 0});
    notifier.SetTextColor(RGB(20, 111, 173), RGB(20, 111, 173));
    notifier.Invalidate();
    desktop.pumpUntilIdle();
    image = desktop.snapshot(notifier.m_hWnd);
    EXPECT_GT(count(image, text, RGB(20, 111, 173)), 0);

    // A text too long for its rectangle stays inside it.
    notifier.Show(std::u16string(400, u'w'), 800, 15'000, 500, 2);
    desktop.pumpUntilIdle();
    image = desktop.snapshot(notifier.m_hWnd);
    int outside = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 180; ++x) {
            const bool inText =
                x >= text.left && x < text.right && y >= text.top && y < text.bottom;
            const bool inTitle =
                x >= title.left && x < title.right && y >= title.top && y < title.bottom;
            outside += !inText && !inTitle && image.pixel(x, y) != RGB(255, 255, 255) ? 1 : 0;
        }
    }
    EXPECT_EQ(outside, 0);
}

// Without a skin (a bitmap missing from the resources) it still shows at its default size with
// its text, instead of a window of no size nobody could see.
TEST_F(NotifierTest, WithoutASkinItShowsAtItsDefaultSizeWithItsText) {
    CTaskbarNotifier bare;
    ASSERT_TRUE(bare.Create(&target, &parent));
    EXPECT_FALSE(bare.SetSkin(4999));
    bare.SetTextColor(RGB(20, 111, 173), RGB(20, 111, 173));
    bare.Show(kText, 800, 15'000, 500, 2);
    desktop.advance(2'000ms);
    CRect placed;
    bare.GetWindowRect(&placed);
    EXPECT_EQ(placed.Size(), CSize(CTaskbarNotifier::kDefaultSize));
    const test::Image image = desktop.snapshot(bare.m_hWnd);
    EXPECT_GT(count(image, RECT{0, 0, placed.Width(), placed.Height()}, RGB(20, 111, 173)), 0);
}

}  // namespace
