// Tooltips: a frame's OnToolHitTest over its caption shows a tip after the hover delay and
// hides it when the pointer leaves; a window that sets its tool text twice keeps one tool and
// shows the second text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;
using namespace std::chrono_literals;
using mfc_test::TestApp;

namespace {

// The tooltip window that is showing, or null.
HWND shownTip() {
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        if (ClassNameOf(hwnd) == TOOLTIPS_CLASS && IsWindowVisible(hwnd)) {
            return hwnd;
        }
    }
    return nullptr;
}

// What a tip showing `text` looks like: the text in the stock GUI font on the info colours.
test::Image expectedTip(const std::u16string& text, int width, int height) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT r{0, 0, width, height};
    FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_INFOTEXT));
    InflateRect(&r, -4, -2);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, text, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
    test::Image image(width, height,
                      std::vector<std::uint8_t>(p.data, p.data + std::size_t(width) * height * 4));
    DeleteDC(dc);
    DeleteObject(bitmap);
    return image;
}

// What the screen shows at the tip's place.
test::Image screenAt(test::Desktop& d, HWND tip) {
    RECT r;
    GetWindowRect(tip, &r);
    const test::Image screen = d.snapshotScreen();
    std::vector<std::uint8_t> pixels;
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* row = screen.pixels().data() + (std::size_t(y) * screen.width() + r.left) * 4;
        pixels.insert(pixels.end(), row, row + (r.right - r.left) * 4);
    }
    return test::Image(r.right - r.left, r.bottom - r.top, std::move(pixels));
}

bool samePicture(const test::Image& a, const test::Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// Tells "Minimize" for a rectangle of its caption (negative client y).
class CaptionFrame : public CFrameWnd {
  public:
    CRect minimize() const {
        CRect client;
        GetClientRect(&client);
        return CRect(client.right - 60, -18, client.right - 40, -2);
    }
    INT_PTR OnToolHitTest(CPoint point, TOOLINFO* ti) const override {
        const CRect r = minimize();
        if (!r.PtInRect(point)) {
            return -1;
        }
        ti->hwnd = m_hWnd;
        ti->uId = 1;
        ti->rect = r;
        ti->lpszText = DuplicateToolText(u"Minimize");
        return 1;
    }
};

TEST(ToolTips, ACaptionToolShowsItsTextAfterTheDelayAndHidesWhenThePointerLeaves) {
    test::Desktop d;
    TestApp app;
    auto* frame = new CaptionFrame();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->MoveWindow(100, 100, 400, 300);
    frame->ShowWindow(SW_SHOW);
    frame->EnableToolTips(TRUE);
    d.pumpUntilIdle();
    const CRect tool = frame->minimize();
    d.moveTo(mfc_test::ScreenPoint(*frame, tool.CenterPoint()));
    EXPECT_EQ(shownTip(), nullptr);
    d.advance(490ms);
    EXPECT_EQ(shownTip(), nullptr);
    d.advance(20ms);
    const HWND tip = shownTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(WindowText(tip), u"Minimize");
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_TRUE(samePicture(screenAt(d, tip),
                            expectedTip(u"Minimize", r.right - r.left, r.bottom - r.top)));
    EXPECT_FALSE(samePicture(screenAt(d, tip),
                             expectedTip(u"Maximize", r.right - r.left, r.bottom - r.top)));
    EXPECT_EQ(GetActiveWindow(), frame->m_hWnd);  // the tip took no activation

    d.moveTo(POINT{900, 700});  // off the frame: no message reaches it
    d.advance(100ms);
    EXPECT_EQ(shownTip(), nullptr);

    // Back over the caption, then over the client area, where there is no tool.
    d.moveTo(mfc_test::ScreenPoint(*frame, tool.CenterPoint()));
    d.advance(600ms);
    ASSERT_NE(shownTip(), nullptr);
    d.moveTo(mfc_test::ScreenPoint(*frame, POINT{50, 50}));
    EXPECT_EQ(shownTip(), nullptr);
}

// Sets its tooltip text as a button with a tooltip does: one tool (id 1) over its client area,
// its text updated, the pointer's messages relayed from PreTranslateMessage.
class TipButton : public CWnd {
  public:
    void SetTooltipText(LPCWSTR text) {
        if (text == nullptr) {
            return;
        }
        ensureTip();
        if (m_tip.GetToolCount() == 0) {
            CRect client;
            GetClientRect(&client);
            m_tip.AddTool(this, text, &client, 1);
        }
        m_tip.UpdateTipText(text, this, 1);
        m_tip.Activate(TRUE);
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        ensureTip();
        m_tip.RelayEvent(msg);
        return CWnd::PreTranslateMessage(msg);
    }
    CToolTipCtrl m_tip;

  private:
    void ensureTip() {
        if (m_tip.m_hWnd == nullptr) {
            m_tip.Create(this, 0);
            m_tip.Activate(TRUE);
        }
    }
};

TEST(ToolTips, ToolTextGivenTwiceKeepsOneToolAndShowsTheSecondText) {
    test::Desktop d;
    TestApp app;
    auto* frame = new CFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->MoveWindow(100, 100, 400, 300);
    frame->ShowWindow(SW_SHOW);
    TipButton button;
    ASSERT_TRUE(button.Create(nullptr, u"", WS_VISIBLE, RECT{20, 20, 83, 74}, frame, 32772));
    button.SetTooltipText(u"Import Photos");
    button.SetTooltipText(u"Cancel import and go back to albums");
    EXPECT_EQ(button.m_tip.GetToolCount(), 1);
    d.moveTo(mfc_test::ScreenPoint(button, POINT{30, 30}));
    d.advance(600ms);
    const HWND tip = shownTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip, button.m_tip.m_hWnd);
    EXPECT_EQ(WindowText(tip), u"Cancel import and go back to albums");
    // A press hides it until the pointer comes again.
    d.click(mfc_test::ScreenPoint(button, POINT{30, 30}));
    EXPECT_EQ(shownTip(), nullptr);
    d.advance(600ms);
    EXPECT_EQ(shownTip(), nullptr);
}

}  // namespace
