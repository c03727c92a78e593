// The owner-drawn tab strip: hit tests over overlapping tabs, TCN_SELCHANGE notifications, the
// toggle mode, and the drawing order and states of the tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bars_test_support.h"
#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/controls/c_tab_ctrl_ex.h"

using namespace ui;

namespace {

constexpr int kTabId = 112;
constexpr COLORREF kStateColours[4] = {RGB(250, 200, 0), RGB(40, 120, 200), RGB(60, 200, 90),
                                       RGB(200, 40, 160)};
constexpr COLORREF kTextColours[4] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(90, 0, 0),
                                      RGB(0, 0, 90)};

// The owner: records every WM_NOTIFY header as it arrives.
class Owner : public CWnd {
  public:
    std::vector<NMHDR> notes;

  protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        EXPECT_EQ(wParam, static_cast<WPARAM>(header->idFrom));
        notes.push_back(*header);
        return CWnd::OnNotify(wParam, lParam, result);
    }
};

class TabTest : public photos_ui_test::UiFixture {
  protected:
    // Three 80 × 24 tabs overlapping by 10, the images' colours by state.
    void open(std::u16string text = u"Tab") {
        ASSERT_TRUE(photos_ui_test::makeTiles(
            dir.file("tabs.png"), 80, 24,
            {kStateColours[0], kStateColours[1], kStateColours[2], kStateColours[3]}));
        CBitmap strip;
        ASSERT_TRUE(strip.Attach(gdi::LoadPngBitmapFile(dir.file("tabs.png"))));
        ASSERT_TRUE(images.Create(80, 24, ILC_COLOR24, 4, 0));
        ASSERT_EQ(images.Add(&strip, nullptr), 0);
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{0, 0, 300, 60}));
        ASSERT_TRUE(tabs.Create(WS_VISIBLE, RECT{0, 0, 300, 24}, &owner, kTabId));
        tabs.m_pImageList = &images;
        tabs.m_nOverlap = 10;
        for (int i = 0; i < 4; ++i) {
            tabs.m_crText[i] = kTextColours[i];
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(tabs.AddTab(text), i);
        }
        desktop.pumpUntilIdle();
    }
    POINT at(int x, int y = 12) { return mfc_test::ScreenPoint(tabs, POINT{x, y}); }
    void click(int x) {
        desktop.click(at(x));
        desktop.advance(std::chrono::milliseconds(GetDoubleClickTime() + 1));
    }

    vl_test_process::TempDir dir;
    CImageList images;
    Owner owner;
    CTabCtrlEx tabs;
};

struct ClickCase {
    bool toggle;
    int selected;
    int x;
    int expected;
    int notes;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << (c.toggle ? "toggle, " : "") << "selected " << c.selected << ", click at " << c.x;
}

class TabClickTest : public TabTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(TabClickTest, AClickSelectsTheTabOnTopAndNotifiesEachChangeOnce) {
    const ClickCase c = GetParam();
    open();
    tabs.m_bToggle = c.toggle;
    tabs.m_nSelected = c.selected;
    click(c.x);
    EXPECT_EQ(tabs.m_nSelected, c.expected);
    ASSERT_EQ(owner.notes.size(), static_cast<size_t>(c.notes));
    if (c.notes > 0) {
        EXPECT_EQ(owner.notes[0].hwndFrom, tabs.m_hWnd);
        EXPECT_EQ(owner.notes[0].idFrom, static_cast<UINT_PTR>(kTabId));
        EXPECT_EQ(owner.notes[0].code, TCN_SELCHANGE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, TabClickTest,
    ::testing::Values(ClickCase{false, 1, 75, 1, 0},   // inside tabs 0 and 1: 1 lies on top
                      ClickCase{false, -1, 75, 0, 1},  // otherwise tab 0 wins
                      ClickCase{false, 2, 75, 0, 1},   //
                      ClickCase{false, 0, 40, 0, 0},   // the selected tab again
                      ClickCase{true, 0, 40, -1, 1},   // toggled off
                      ClickCase{true, -1, 40, 0, 1},   // toggled on
                      ClickCase{false, 0, 250, 0, 0},  // right of every tab
                      ClickCase{true, 1, 250, 1, 0}),  //
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::to_string(info.index); });

TEST_F(TabTest, APressReleasedOutsideEveryTabChangesNothing) {
    open();
    tabs.m_nSelected = 0;
    desktop.drag(at(100), at(100, 45));
    EXPECT_EQ(tabs.m_nSelected, 0);
    EXPECT_TRUE(owner.notes.empty());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(TabTest, ADoubleClickActsOnlyAsItsFirstClick) {
    open();
    tabs.m_bToggle = true;
    desktop.doubleClick(at(100));
    EXPECT_EQ(tabs.m_nSelected, 1);
    EXPECT_EQ(owner.notes.size(), 1u);
}

TEST_F(TabTest, AnOwnersSelectionIsNotifiedOnRequestAndTextsAreReplaced) {
    open(u"Album");
    tabs.m_nSelected = 2;
    tabs.NotifySelChange();
    ASSERT_EQ(owner.notes.size(), 1u);
    EXPECT_EQ(owner.notes[0].code, TCN_SELCHANGE);
    tabs.SetTabText(u"Album", u"Contact");
    EXPECT_EQ(tabs.GetTabText(0), u"Contact");
    EXPECT_EQ(tabs.GetTabText(2), u"Contact");
}

// The first and last columns of the text's ink in tab `index` (pixels unlike the tab's image).
struct Ink {
    int left = 1000;
    int right = -1;
    int top = 1000;
};
Ink inkOf(const test::Image& shot, int left, int width, COLORREF image) {
    Ink ink;
    for (int y = 0; y < 24; ++y) {
        for (int x = left; x < left + width; ++x) {
            if (shot.pixel(x, y) != image) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
            }
        }
    }
    return ink;
}

TEST_F(TabTest, TabsAreDrawnInTheirStatesWithTheSelectedOneOnTop) {
    open();
    const auto shot = [&] { return desktop.snapshot(owner.m_hWnd); };
    // Nothing selected: the lower index lies on top where tabs overlap.
    test::Image s = shot();
    EXPECT_EQ(s.pixel(2, 2), kStateColours[1]);
    EXPECT_EQ(s.pixel(72, 2), kStateColours[1]);
    EXPECT_EQ(s.pixel(147, 2), kStateColours[1]);
    EXPECT_EQ(s.pixel(230, 2), RGB(255, 255, 255));  // beyond the tabs: the window's background

    tabs.m_nSelected = 1;
    tabs.Invalidate();
    desktop.moveTo(at(200));  // tab 2 is hot
    s = shot();
    EXPECT_EQ(s.pixel(2, 2), kStateColours[1]);
    EXPECT_EQ(s.pixel(72, 2), kStateColours[0]);   // tab 1 over tab 0
    EXPECT_EQ(s.pixel(147, 2), kStateColours[0]);  // and over tab 2
    EXPECT_EQ(s.pixel(200, 2), kStateColours[2]);
    EXPECT_EQ(GetCapture(), tabs.m_hWnd);

    // Text: centred in (left + 1, 1)-(left + 71, 25), a pixel lower for the selected tab.
    const Ink normal = inkOf(s, 0, 70, kStateColours[1]);
    const Ink selected = inkOf(s, 80, 60, kStateColours[0]);
    ASSERT_GT(normal.right, normal.left);
    EXPECT_NEAR((normal.left + normal.right + 1) / 2.0, 36.0, 1.0);
    EXPECT_NEAR((selected.left + selected.right + 1) / 2.0, 70 + 36.0, 1.0);
    EXPECT_EQ(selected.top, normal.top + 1);

    desktop.press(at(200));
    EXPECT_EQ(shot().pixel(200, 2), kStateColours[3]);
    desktop.release(at(200));
    EXPECT_EQ(tabs.m_nSelected, 2);
    desktop.moveTo(at(190));  // the release let the pointer go; a move takes it again
    EXPECT_EQ(GetCapture(), tabs.m_hWnd);
    desktop.moveTo(at(200, 50));  // leaving every tab lets it go
    EXPECT_EQ(tabs.m_nHot, -1);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(shot().pixel(72, 2), kStateColours[1]);
}

}  // namespace
