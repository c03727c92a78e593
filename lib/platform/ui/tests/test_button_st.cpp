// CButtonST: state images with a transparent colour over the parent's colour, hover, press,
// disabled look, toggles, a press released elsewhere, the drop-down menu and the tooltip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// The colours differ from one another, so the single pixel at the button's centre tells which
// image is showing. White is both the images' margin and the key made transparent, and kSkin is
// what must appear in its place.
constexpr COLORREF kSkin = RGB(234, 239, 242);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kPressed = RGB(0, 0, 200);
constexpr COLORREF kNormal = RGB(0, 160, 0);
constexpr COLORREF kHover = RGB(230, 200, 0);
constexpr COLORREF kDisabled = RGB(160, 0, 160);

// A 24 × 20 image of `colour` inside a white margin of 3 pixels.
HBITMAP framedImage(COLORREF colour) {
    std::vector<std::uint8_t> bytes(24 * 20 * 4);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Leaves a coloured block of 18 x 14 pixels, columns 3..20 and rows 3..16.
            const bool margin = x < 3 || y < 3 || x >= 21 || y >= 17;
            const COLORREF c = margin ? kWhite : colour;
            std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * 24 + x) * 4];
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
        }
    }
    return CreateBitmap(24, 20, 1, 24, bytes.data());
}

// Answers the button's request for a background with a known brush, so that the transparent parts
// of an image have a colour the tests can check.
class SkinParent : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // Names the base class's map first, so messages without an entry here can go on to CWnd.
        // Being static, the map outlives the pointer returned to it.
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {ui::OnWmCtlColor(&SkinParent::OnCtlColor)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // OnCtlColor hands out this brush's handle without giving it away, so the brush lives as long
    // as the window.
    CBrush skin{kSkin};

  protected:
    HBRUSH OnCtlColor(CDC* dc, CWnd*, UINT) {
        dc->SetBkColor(kSkin);
        return static_cast<HBRUSH>(skin.m_hObject);
    }
};

HWND shownTip() {
    // Goes down the top-level windows from the front and skips hidden tooltips, so a tip that
    // exists but has not appeared yet counts as none.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        if (ClassNameOf(hwnd) == TOOLTIPS_CLASS && IsWindowVisible(hwnd)) {
            return hwnd;
        }
    }
    return nullptr;
}

class ButtonStTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 400}));
        // The order here fixes the indexes used for SetImage below: 0 pressed, 1 normal, 2 hover,
        // 3 disabled.
        for (COLORREF c : {kPressed, kNormal, kHover, kDisabled}) {
            images.push_back(framedImage(c));
        }
        ASSERT_TRUE(
            button.Create(u"", WS_VISIBLE | BS_PUSHBUTTON, RECT{20, 20, 60, 50}, &parent, 32901));
        button.SetImage(CButtonST::Image::Pressed, images[0]);
        button.SetImage(CButtonST::Image::Normal, images[1]);
        button.SetImage(CButtonST::Image::Hover, images[2]);
        button.SetImage(CButtonST::Image::Disabled, images[3]);
        button.SetTransparentColor(kWhite);
        // Watches from here on, so messages sent while the button was created are not in the
        // record.
        commands = d.spy(parent.m_hWnd, {WM_COMMAND});
    }
    void TearDown() override {
        // The button goes first because it still refers to the bitmaps deleted next.
        button.DestroyWindow();
        for (HBITMAP b : images) {
            DeleteObject(b);
        }
    }
    COLORREF centre() {
        // Pending paint messages must be handled first, or the snapshot could show the state
        // before the last input.
        d.pumpUntilIdle();
        const test::Image image = d.snapshot(button.m_hWnd);
        return image.pixel(image.width() / 2, image.height() / 2);
    }
    int clicks() const {
        int n = 0;
        for (const auto& r : commands->records()) {
            // WM_COMMAND carries the control's id in the low word and the notification in the high
            // word. The record is never cleared, so the count covers the whole test.
            n += LOWORD(r.wParam) == 32901 && HIWORD(r.wParam) == BN_CLICKED ? 1 : 0;
        }
        return n;
    }

    // Members are destroyed in reverse order: the button goes before its parent, and the desktop
    // outlasts both windows.
    test::Desktop d;
    mfc_test::TestApp app;
    SkinParent parent;
    CButtonST button;
    std::vector<HBITMAP> images;
    std::shared_ptr<test::Spy> commands;
};

TEST_F(ButtonStTest, EachStateShowsItsImageAndNoTransparentPixel) {
    // This point is inside the parent but away from the button, so no hover image is drawn.
    d.moveTo(POINT{450, 350});
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(button.m_hWnd);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ASSERT_NE(image.pixel(x, y), kWhite) << x << "," << y;
        }
    }
    EXPECT_EQ(image.pixel(1, 1), kSkin);
    EXPECT_EQ(centre(), kNormal);

    const POINT middle = d.centerOf(button.m_hWnd);
    d.moveTo(middle);
    EXPECT_EQ(centre(), kHover);
    d.press(middle);
    EXPECT_EQ(centre(), kPressed);
    d.moveTo(POINT{450, 350});
    d.release(POINT{450, 350});  // released elsewhere: no click
    EXPECT_EQ(clicks(), 0);
    EXPECT_EQ(centre(), kNormal);

    button.EnableWindow(FALSE);
    EXPECT_EQ(centre(), kDisabled);
    button.EnableWindow(TRUE);
    // Without an image for the disabled state the button has to derive its look from the normal
    // one.
    button.SetImage(CButtonST::Image::Disabled, nullptr);
    button.SetDisabledLook(TRUE);  // enabled, drawn disabled: the normal image in grey
    const COLORREF grey = centre();
    // Equal channels mean a grey; the test does not fix its shade.
    EXPECT_EQ(GetRValue(grey), GetGValue(grey));
    EXPECT_EQ(GetGValue(grey), GetBValue(grey));
    EXPECT_TRUE(button.IsWindowEnabled());
}

TEST_F(ButtonStTest, AToggleAlternatesAndAnInactiveButtonIgnoresClicks) {
    button.SetCheckBox(TRUE);
    const POINT middle = d.centerOf(button.m_hWnd);
    d.click(middle);
    EXPECT_EQ(button.GetCheck(), BST_CHECKED);
    EXPECT_EQ(centre(), kPressed);  // checked shows the pressed image
    // Keeps the second click from counting as a double-click together with the first.
    d.advance(1s);
    d.click(middle);
    EXPECT_EQ(button.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(clicks(), 2);

    button.SetInactive(TRUE);
    d.advance(1s);
    d.click(middle);
    // The count stays at the two earlier clicks, so the inactive button neither notifies nor
    // toggles.
    EXPECT_EQ(clicks(), 2);
    EXPECT_EQ(button.GetCheck(), BST_UNCHECKED);
}

TEST_F(ButtonStTest, TheMenuOpensUnderTheButtonAndItsCommandReachesTheReceiver) {
    // A window other than the button's parent, to show that the command goes to the window given
    // to SetMenu.
    CWnd receiver;
    ASSERT_TRUE(mfc_test::MakePopup(receiver, RECT{600, 100, 700, 200}));
    auto heard = d.spy(receiver.m_hWnd, {WM_COMMAND});
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 5001, u"Share by email");
    AppendMenu(menu, MF_STRING, 5002, u"Share by link");
    button.SetMenu(menu, receiver.m_hWnd);
    CRect below;
    button.GetWindowRect(&below);
    RECT opened{};
    // Must be in place before the click that opens the menu. The rectangle is taken inside the
    // callback because the choice closes the menu's window.
    d.onMenu([&](HMENU popup) {
        // #32768 is the system's class name for pop-up menu windows.
        const HWND window = FindWindow(u"#32768", nullptr);
        ASSERT_NE(window, nullptr);
        GetWindowRect(window, &opened);
        d.chooseMenuItem(popup, 5002);
    });
    d.click(d.centerOf(button.m_hWnd));
    d.pumpUntilIdle();
    EXPECT_EQ(opened.top, below.bottom);
    EXPECT_EQ(opened.left, below.left);
    // Exactly one command: opening the menu sends the receiver none, and the choice sends one.
    ASSERT_EQ(heard->records().size(), 1u);
    EXPECT_EQ(LOWORD(heard->records()[0].wParam), 5002);
    DestroyMenu(menu);
}

TEST_F(ButtonStTest, TheTooltipShowsAfterTheHoverDelay) {
    button.SetTooltipText(u"Share this album");
    d.moveTo(d.centerOf(button.m_hWnd));
    // Nothing may appear straight away; the desktop's clock then moves 600 ms, past the delay,
    // without a real wait.
    EXPECT_EQ(shownTip(), nullptr);
    d.advance(600ms);
    const HWND tip = shownTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(WindowText(tip), u"Share this album");
}

}  // namespace
