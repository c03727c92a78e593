// The trackbar (range, ticks, dragging the thumb, the page keys, capture released once) and the
// up-down control stepping its buddy edit within its range.
#include <gtest/gtest.h>

#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "platform/ui/controls/c_spin_button_ctrl.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Records the scroll messages and notifications its controls send, with the trackbar's
// position as the handler reads it.
class ControlParent : public CWnd {
  public:
    struct Scroll {
        WORD code;
        WORD pos;
        int read;
    };
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_HSCROLL && slider != nullptr) {
            scrolls.push_back({LOWORD(wParam), HIWORD(wParam), slider->GetPos()});
        } else if (message == WM_NOTIFY) {
            notifications.push_back(reinterpret_cast<NMHDR*>(lParam)->code);
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    int count(WORD code) const {
        int n = 0;
        for (const Scroll& s : scrolls) {
            n += s.code == code ? 1 : 0;
        }
        return n;
    }

    const CSliderCtrl* slider = nullptr;
    std::vector<Scroll> scrolls;
    std::vector<UINT> notifications;
};

class SliderSpinTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 600, 400})); }
    test::Desktop d;
    ControlParent parent;
};

TEST_F(SliderSpinTest, DraggingTheThumbTracksThePositionAndReleasesCaptureOnce) {
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(TBS_HORZ | TBS_AUTOTICKS | WS_VISIBLE | WS_TABSTOP,
                              RECT{10, 10, 410, 50}, &parent, 1049));
    parent.slider = &slider;
    // The cache page: 250 MB up to the free space (at most 20000), ticks every tenth.
    slider.SetRange(250, 20000);
    slider.SetTicFreq(2000);
    slider.SetPos(5040);
    EXPECT_EQ(slider.GetPos(), 5040);
    EXPECT_EQ(slider.GetNumTics(), 11);  // 250, 2250, ... 18250 and the end
    slider.SetPos(30000);
    EXPECT_EQ(slider.GetPos(), 20000);  // kept in the range
    slider.SetPos(5040);

    RECT thumb{};
    slider.GetThumbRect(&thumb);
    const POINT from = mfc_test::ScreenPoint(
        slider, CPoint((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2));
    d.drag(from, POINT{from.x + 150, from.y}, {}, 6);
    ASSERT_GE(parent.count(TB_THUMBTRACK), 3);
    int previous = 5040;
    for (const auto& s : parent.scrolls) {
        if (s.code == TB_THUMBTRACK) {
            EXPECT_GT(s.read, previous) << "each step moves right";
            EXPECT_EQ(s.pos, s.read);
            previous = s.read;
        }
    }
    EXPECT_EQ(parent.scrolls.back().code, TB_ENDTRACK);
    EXPECT_GT(slider.GetPos(), 5040 + 19750 * 140 / 384);
    EXPECT_EQ(
        std::count(parent.notifications.begin(), parent.notifications.end(), NM_RELEASEDCAPTURE),
        1);

    // Page Down and Page Up move by the page.
    slider.SetPageSize(1000);
    slider.SetPos(5040);
    parent.scrolls.clear();
    d.key(VK_NEXT);
    EXPECT_EQ(slider.GetPos(), 6040);
    EXPECT_EQ(parent.scrolls.front().code, TB_PAGEDOWN);
    EXPECT_EQ(parent.scrolls.back().code, TB_ENDTRACK);
    d.key(VK_PRIOR);
    d.key(VK_PRIOR);
    EXPECT_EQ(slider.GetPos(), 4040);
    for (int i = 0; i < 5; ++i) {
        d.key(VK_PRIOR);
    }
    EXPECT_EQ(slider.GetPos(), 250);
}

TEST_F(SliderSpinTest, AnUpDownStepsItsBuddyEditAndStopsAtTheTop) {
    CEdit edit;
    ASSERT_TRUE(edit.Create(ES_LEFT | WS_VISIBLE | WS_BORDER, RECT{10, 10, 90, 32}, &parent, 1051));
    CSpinButtonCtrl spin;
    ASSERT_TRUE(spin.Create(UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | WS_VISIBLE,
                            RECT{0, 0, 16, 22}, &parent, 1053));
    EXPECT_EQ(spin.GetBuddy(), CWnd::FromHandle(edit.m_hWnd));
    EXPECT_EQ(mfc_test::RectInParent(spin).right, 90);  // over the buddy's right edge
    EXPECT_EQ(mfc_test::RectInParent(edit).right, 74);
    spin.SetRange(1, 100);
    edit.SetWindowText(u"99");

    RECT r{};
    spin.GetClientRect(&r);
    const POINT up = mfc_test::ScreenPoint(spin, POINT{r.right / 2, 3});
    const POINT down = mfc_test::ScreenPoint(spin, POINT{r.right / 2, r.bottom - 3});
    d.click(up);
    EXPECT_EQ(edit.GetWindowText(), u"100");
    d.click(up);
    EXPECT_EQ(edit.GetWindowText(), u"100");
    EXPECT_EQ(spin.GetPos(), 100);
    d.click(down);
    EXPECT_EQ(edit.GetWindowText(), u"99");

    // A value typed out of range is taken at the bound before the step.
    edit.SetWindowText(u"500");
    d.click(down);
    EXPECT_EQ(edit.GetWindowText(), u"99");
}

}  // namespace
