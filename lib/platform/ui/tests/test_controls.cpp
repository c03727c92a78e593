// The static and button controls: images, notifications, the parent's colours, a dialog's
// background, clicks that count and clicks that do not, check boxes and the default frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_progress_ctrl.h"
#include "platform/ui/controls/c_static.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Both test parents paint with this colour, and the pixel checks compare against it exactly, so
// the brush and SetBkColor must use the same value.
constexpr COLORREF kSkin = RGB(234, 239, 242);
constexpr COLORREF kLink = RGB(0, 0, 192);

// A parent that colours its link static as the hyperlink code does.
class LinkParent : public CWnd {
  public:
    // The map names the base's map first, so messages without an entry here go on to CWnd. It is a
    // function-local static, which keeps the returned pointer valid after the call.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {ui::OnWmCtlColor(&LinkParent::OnCtlColor)}};
        return &map;
    }
    // Dispatch begins at the map this virtual returns; without the override OnCtlColor would not
    // be reached.
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    CBrush skin{kSkin};
    // Set by a test once its static exists. While it is null the handler matches no created
    // control, so each one gets the base class's colours.
    HWND link = nullptr;

  protected:
    // The text colours go into the DC and the brush is returned for the rest of the control.
    // Without SetBkColor the text would stand on boxes of another colour. The brush belongs to the
    // parent, so it outlives the call and the painting.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        if (kind == CTLCOLOR_STATIC && control != nullptr && control->m_hWnd == link) {
            dc->SetBkColor(kSkin);
            dc->SetTextColor(kLink);
            return static_cast<HBRUSH>(skin.m_hObject);
        }
        return CWnd::OnCtlColor(dc, control, kind);
    }
};

// Pixels within 64 of `colour` on every channel: the cores of glyphs drawn in it (8-point text
// is antialiased, so few pixels take the colour exactly).
int countNear(const test::Image& image, COLORREF colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const COLORREF p = image.pixel(x, y);
            // The comparison is strict. For kLink it accepts red and green from 0 to 63 and blue
            // from 129 to 255, so a black pixel, 192 away in blue, does not count as link text.
            n += std::abs(GetRValue(p) - GetRValue(colour)) < 64 &&
                         std::abs(GetGValue(p) - GetGValue(colour)) < 64 &&
                         std::abs(GetBValue(p) - GetBValue(colour)) < 64
                     ? 1
                     : 0;
        }
    }
    return n;
}

// Gives each test a popup parent and a spy on the WM_COMMAND messages sent to it. The spy starts
// before any control exists, so the records hold the whole history of the test.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test creates controls on a parent
        // without a window.
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 400}));
        notifications = d.spy(parent.m_hWnd, {WM_COMMAND});
    }
    // Each wParam packs the control id in its low word and the notification code in its high word.
    // Comparing the whole list therefore also checks the number and order of the notifications.
    std::vector<WPARAM> received() const {
        std::vector<WPARAM> out;
        for (const auto& r : notifications->records()) {
            out.push_back(r.wParam);
        }
        return out;
    }

    // Declared first so that it is constructed before the parent window and destroyed after it.
    test::Desktop d;
    LinkParent parent;
    std::shared_ptr<test::Spy> notifications;
};

TEST_F(ControlTest, ABitmapStaticDrawsItsImageAtItsTopLeft) {
    CStatic picture;
    ASSERT_TRUE(picture.Create(u"", WS_VISIBLE | SS_BITMAP, RECT{20, 20, 60, 60}, &parent, 50));
    // The words are laid out 0x00RRGGBB, the reverse of a COLORREF, so 0x00FF0000 reads back as
    // RGB(255, 0, 0). The first two words are the top row.
    const std::uint32_t bits[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFF00};  // X R G B
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, bits);
    // SetBitmap returns the image it replaces, and a new static has none.
    EXPECT_EQ(picture.SetBitmap(bitmap), nullptr);
    EXPECT_EQ(picture.GetBitmap(), bitmap);
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(picture.m_hWnd);
    // Fatal, because the pixel reads below need both columns. The control was created 40 pixels
    // wide.
    ASSERT_EQ(image.width(), 2);  // the static takes its bitmap's size
    EXPECT_EQ(image.pixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), RGB(0, 255, 0));
    EXPECT_EQ(image.pixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), RGB(255, 255, 0));
    // The test still owns the bitmap, so the window that shows it goes first and the bitmap is
    // deleted after it.
    picture.DestroyWindow();
    DeleteObject(bitmap);
}

TEST_F(ControlTest, OnlyANotifyingStaticReportsAClick) {
    CStatic link;
    CStatic label;
    ASSERT_TRUE(
        link.Create(u"Sign up", WS_VISIBLE | SS_NOTIFY, RECT{20, 20, 120, 40}, &parent, 51));
    ASSERT_TRUE(label.Create(u"Email:", WS_VISIBLE, RECT{20, 60, 120, 80}, &parent, 52));
    // The silent label is clicked first, while the history is still empty, so a notification from
    // it could not be mistaken for one from the link.
    d.click(d.centerOf(label.m_hWnd));
    EXPECT_TRUE(received().empty());
    d.click(d.centerOf(link.m_hWnd));
    ASSERT_EQ(received(), std::vector<WPARAM>{MAKEWPARAM(51, STN_CLICKED)});
    // lParam carries the control's window handle, by which a parent can tell the sender apart from
    // its id.
    EXPECT_EQ(notifications->records()[0].lParam, reinterpret_cast<LPARAM>(link.m_hWnd));
}

TEST_F(ControlTest, TheParentsStaticColoursPaintTheLinkAndNotItsNeighbour) {
    CStatic link;
    CStatic plain;
    ASSERT_TRUE(link.Create(u"Forgot your password? Click here", WS_VISIBLE | SS_NOTIFY,
                            RECT{20, 20, 260, 40}, &parent, 53));
    ASSERT_TRUE(plain.Create(u"Forgot your password? Click here", WS_VISIBLE, RECT{20, 60, 260, 80},
                             &parent, 54));
    // Must come before the queue is pumped: the painting done there asks the parent for colours,
    // and the handler recognises the link by this handle.
    parent.link = link.m_hWnd;
    d.pumpUntilIdle();
    const test::Image linked = d.snapshot(link.m_hWnd);
    // The top right corner lies outside the glyphs, so it shows the background brush alone.
    EXPECT_EQ(linked.pixel(linked.width() - 1, 0), kSkin);
    EXPECT_GT(countNear(linked, kLink), 20);
    // No pixel near black means the link colour replaced the default text colour and was not just
    // added to it.
    EXPECT_EQ(countNear(linked, RGB(0, 0, 0)), 0);
    const test::Image other = d.snapshot(plain.m_hWnd);
    EXPECT_EQ(countNear(other, kLink), 0);
    EXPECT_GT(countNear(other, RGB(0, 0, 0)), 20);
    EXPECT_EQ(other.pixel(other.width() - 1, 0), GetSysColor(COLOR_BTNFACE));
}

// The columns holding dark pixels (text) of a picture: first and one past the last; {0, 0}
// when there are none.
struct Ink {
    // Right is exclusive, so right - left is the width of the ink in pixels.
    int left = 0;
    int right = 0;
};

Ink inkOf(const test::Image& image) {
    // Starts inverted, so the first dark pixel sets both ends. A dark pixel makes right at least
    // 1, which is why 0 at the end can only mean an image without ink.
    Ink ink{image.width(), 0};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const COLORREF p = image.pixel(x, y);
            // Dark means a channel average below 96: (95, 95, 95) sums to 285 and counts, (96, 96,
            // 96) sums to 288 and does not.
            if (GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 96) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
            }
        }
    }
    return ink.right == 0 ? Ink{} : ink;
}

TEST_F(ControlTest, StaticTextLiesWhereItsStyleSaysAndShowsItsPrefixOnlyWithNoPrefix) {
    struct Case {
        const char* name;
        DWORD style;
    };
    // SS_CENTERIMAGE is a flag beside the alignment value and SS_LEFT is 0, so the last case is
    // left-aligned text that is centred vertically. The checks below use these positions as
    // indices.
    const Case kCases[] = {{"left", SS_LEFT},
                           {"centre", SS_CENTER},
                           {"right", SS_RIGHT},
                           {"centre image", SS_CENTERIMAGE}};
    constexpr int kWidth = 200;
    constexpr int kHeight = 40;
    std::vector<Ink> inks;
    std::vector<int> tops;
    for (const Case& c : kCases) {
        CStatic label;
        ASSERT_TRUE(label.Create(u"Album", WS_VISIBLE | c.style, RECT{20, 20, 20 + kWidth, 60},
                                 &parent, 70));
        d.pumpUntilIdle();
        const test::Image image = d.snapshot(label.m_hWnd);
        inks.push_back(inkOf(image));
        int top = 0;
        // The loop's ++top still runs after the row that ends the search, so the result is one
        // past the first dark row: row 12 gives 13. Without ink it ends at kHeight.
        for (bool found = false; top < kHeight && !found; ++top) {
            for (int x = 0; x < kWidth && !found; ++x) {
                const COLORREF p = image.pixel(x, top);
                found = GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 96;
            }
        }
        tops.push_back(top);
        EXPECT_GT(inks.back().right, inks.back().left) << c.name;
        // Each label takes the same place in the parent, so it goes before the next one is
        // created.
        label.DestroyWindow();
    }
    EXPECT_LE(inks[0].left, 2);
    // left + right is twice the middle of the ink: ink from 82 to 118 sums to 200, the full width.
    // A tolerance of 3 lets the middle be 1.5 pixels off.
    EXPECT_NEAR(inks[1].left + inks[1].right, kWidth, 3);  // centred
    EXPECT_GE(inks[2].right, kWidth - 2);
    EXPECT_LT(tops[0], 8);                     // at the top
    // With a height of 40 this expects 16, give or take 5, which leaves room for half the height
    // of the letters above the middle.
    EXPECT_NEAR(tops[3], kHeight / 2 - 4, 5);  // vertically centred
    // The same word in the same font has the same ink width; alignment may only shift it.
    EXPECT_EQ(inks[1].right - inks[1].left, inks[0].right - inks[0].left);

    // "W&W": two letters with an underline, or three glyphs with SS_NOPREFIX.
    CStatic prefixed;
    CStatic plain;
    ASSERT_TRUE(prefixed.Create(u"W&W", WS_VISIBLE, RECT{20, 70, 220, 90}, &parent, 71));
    ASSERT_TRUE(
        plain.Create(u"W&W", WS_VISIBLE | SS_NOPREFIX, RECT{20, 100, 220, 120}, &parent, 72));
    d.pumpUntilIdle();
    const Ink withPrefix = inkOf(d.snapshot(prefixed.m_hWnd));
    const Ink withoutPrefix = inkOf(d.snapshot(plain.m_hWnd));
    // Four pixels more than the shorter text asks for a whole extra glyph, which a difference in
    // edge smoothing could not give.
    EXPECT_GT(withoutPrefix.right - withoutPrefix.left, withPrefix.right - withPrefix.left + 4);
}

TEST_F(ControlTest, APushLikeCheckBoxStaysPushedWhileCheckedAndRadioButtonsCheckOnlyThemselves) {
    CButton pushLike;
    ASSERT_TRUE(pushLike.Create(u"Loop", WS_VISIBLE | BS_AUTOCHECKBOX | BS_PUSHLIKE,
                                RECT{20, 20, 120, 44}, &parent, 80));
    // A focused button may be drawn differently. Taking the focus before the first snapshot leaves
    // the check state as the only difference between the pictures compared below.
    pushLike.SetFocus();  // as the clicks leave it
    d.pumpUntilIdle();
    const test::Image up = d.snapshot(pushLike.m_hWnd);
    d.click(d.centerOf(pushLike.m_hWnd));
    EXPECT_EQ(pushLike.GetCheck(), BST_CHECKED);
    const test::Image down = d.snapshot(pushLike.m_hWnd);
    EXPECT_NE(up.pixels(), down.pixels());  // drawn sunken while checked
    d.click(d.centerOf(pushLike.m_hWnd));
    EXPECT_EQ(pushLike.GetCheck(), BST_UNCHECKED);
    // The whole picture has to match the first one, so unchecking must leave no trace of the
    // sunken look.
    EXPECT_EQ(d.snapshot(pushLike.m_hWnd).pixels(), up.pixels());

    // Automatic radio buttons of one group: a click checks the one clicked, unchecks the rest.
    CButton radio[3];
    // Only the first button carries WS_GROUP. It starts a group that the next two join, and it
    // keeps the check box above out of it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(radio[i].Create(u"Choice",
                                    WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0),
                                    RECT{20, 60 + 24 * i, 200, 80 + 24 * i}, &parent, 81 + i));
    }
    // Two clicks in turn, so the second has a checked neighbour to uncheck.
    d.click(d.centerOf(radio[1].m_hWnd));
    d.click(d.centerOf(radio[2].m_hWnd));
    EXPECT_EQ(radio[0].GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(radio[1].GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(radio[2].GetCheck(), BST_CHECKED);
}

TEST_F(ControlTest, APushButtonReleasedOutsideSendsNoClick) {
    CButton button;
    ASSERT_TRUE(
        button.Create(u"OK", WS_VISIBLE | BS_PUSHBUTTON, RECT{20, 20, 100, 44}, &parent, 60));
    const POINT inside = d.centerOf(button.m_hWnd);
    d.press(inside);
    EXPECT_NE(button.GetState() & BST_PUSHED, 0u);
    // The button is 80 pixels wide, so 200 to the right of its centre is well outside it. The
    // mouse button stays down, and the press is still in progress.
    d.moveTo(POINT{inside.x + 200, inside.y});
    EXPECT_EQ(button.GetState() & BST_PUSHED, 0u);  // not pushed while the pointer is away
    d.release(POINT{inside.x + 200, inside.y});
    EXPECT_TRUE(received().empty());
    d.click(inside);
    // The list covers the test from its start, so a single entry also shows that the abandoned
    // press sent nothing later.
    EXPECT_EQ(received(), std::vector<WPARAM>{MAKEWPARAM(60, BN_CLICKED)});
    EXPECT_EQ(GetFocus(), button.m_hWnd);
}

TEST_F(ControlTest, AnAutomaticCheckBoxTogglesAndAPlainOneOnlyReports) {
    CButton automatic;
    CButton plain;
    ASSERT_TRUE(automatic.Create(u"Loop slideshow", WS_VISIBLE | BS_AUTOCHECKBOX,
                                 RECT{20, 20, 200, 40}, &parent, 61));
    ASSERT_TRUE(plain.Create(u"Back up originals", WS_VISIBLE | BS_CHECKBOX, RECT{20, 50, 200, 70},
                             &parent, 62));
    d.click(d.centerOf(automatic.m_hWnd));
    EXPECT_EQ(automatic.GetCheck(), BST_CHECKED);
    // The space key goes to the focused window, so this relies on the click having moved the focus
    // to the check box.
    d.key(VK_SPACE);  // it has the focus now
    EXPECT_EQ(automatic.GetCheck(), BST_UNCHECKED);
    d.click(d.centerOf(plain.m_hWnd));
    EXPECT_EQ(plain.GetCheck(), BST_UNCHECKED);
    // The automatic box reports both its toggles, by mouse and by key. The plain box reports its
    // click as well but leaves changing the check to its parent.
    EXPECT_EQ(received(),
              (std::vector<WPARAM>{MAKEWPARAM(61, BN_CLICKED), MAKEWPARAM(61, BN_CLICKED),
                                   MAKEWPARAM(62, BN_CLICKED)}));
}

// ---- In dialogs --------------------------------------------------------------------------------

class SkinDialog : public CDialog {
  public:
    SkinDialog() : CDialog(403) {}
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CDialog::GetThisMessageMap(),
                                    {ui::OnWmCtlColor(&SkinDialog::OnCtlColor)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    CBrush skin{kSkin};

  protected:
    // Answers for the dialog's own background only; the controls inside it still get the base
    // class's colours.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        if (kind == CTLCOLOR_DLG) {
            return static_cast<HBRUSH>(skin.m_hObject);
        }
        return CDialog::OnCtlColor(dc, control, kind);
    }
};

TEST(ControlsInDialogs, ADialogAnsweringCtlColorDlgIsFilledWithItsBrush) {
    test::Desktop d;
    SkinDialog dlg;
    ASSERT_TRUE(dlg.Create(403));
    dlg.ShowWindow(SW_SHOW);
    d.pumpUntilIdle();
    // The snapshot counts from the window's corner, frame included, so a client point goes through
    // screen coordinates. If the client area began at (103, 122) in a window at (100, 100), client
    // (2, 2) would be pixel (5, 24).
    POINT corner{2, 2};
    dlg.ClientToScreen(&corner);
    RECT window{};
    dlg.GetWindowRect(&window);
    EXPECT_EQ(d.snapshot(dlg.m_hWnd).pixel(corner.x - window.left, corner.y - window.top), kSkin);
    dlg.DestroyWindow();
}

// The button type is a number in the low style bits and not a set of flags. Without the mask other
// style bits would spoil the comparison, and testing a single bit would also match other types.
bool drawnAsDefault(HWND button) {
    return (GetWindowLongPtr(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

TEST(ControlsInDialogs, TheDefaultFrameFollowsTheFocusAmongPushButtons) {
    test::Desktop d;
    mfc_test::TestApp app;
    CDialog dlg(403);
    ASSERT_TRUE(dlg.Create(403));
    dlg.ShowWindow(SW_SHOW);
    d.pumpUntilIdle();
    const HWND ok = dlg.GetDlgItem(IDOK)->m_hWnd;
    const HWND left = dlg.GetDlgItem(302)->m_hWnd;
    const HWND right = dlg.GetDlgItem(303)->m_hWnd;
    // The focus starts on a check box, which cannot carry the default frame, so OK keeps it.
    EXPECT_EQ(GetFocus(), dlg.GetDlgItem(301)->m_hWnd);
    EXPECT_TRUE(drawnAsDefault(ok));
    d.key(VK_TAB);
    EXPECT_EQ(GetFocus(), left);
    EXPECT_TRUE(drawnAsDefault(left));
    EXPECT_FALSE(drawnAsDefault(ok));
    // The focus moves by mouse this time, and the frame has to follow just as it did for Tab.
    d.click(d.centerOf(right));
    EXPECT_TRUE(drawnAsDefault(right));
    EXPECT_FALSE(drawnAsDefault(left));
    // The frame shows as a dark outline on the button's edge.
    EXPECT_EQ(d.snapshot(right).pixel(0, 5), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_NE(d.snapshot(left).pixel(0, 5), GetSysColor(COLOR_WINDOWFRAME));
    // Two steps back, from 303 over 302 to 301.
    d.key(VK_TAB, {test::Mod::Shift});
    d.key(VK_TAB, {test::Mod::Shift});
    EXPECT_EQ(GetFocus(), dlg.GetDlgItem(301)->m_hWnd);  // the check box: OK is the default again
    EXPECT_TRUE(drawnAsDefault(ok));
    EXPECT_FALSE(drawnAsDefault(right));
    dlg.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(ControlTest, AProgressBarHalfWayFillsHalfItsInnerWidth) {
    CProgressCtrl bar;
    // The bar is 202 pixels wide. One pixel of edge on each side leaves 200 inside, so position 50
    // of 100 fills 100.
    ASSERT_TRUE(bar.Create(WS_VISIBLE, RECT{10, 10, 212, 25}, &parent, 32834));
    bar.SetRange(0, 100);
    EXPECT_EQ(bar.SetPos(50), 0);
    // The return value is the previous position, so the clamping of 500 to 100 shows only in
    // GetPos below.
    EXPECT_EQ(bar.SetPos(500), 50);  // kept in range
    EXPECT_EQ(bar.GetPos(), 100);
    bar.SetPos(50);
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(bar.m_hWnd);
    ASSERT_EQ(image.width(), 202);
    const COLORREF fill = GetSysColor(COLOR_HIGHLIGHT);
    // The first and last rows belong to the edge and are left out.
    for (int y = 1; y < image.height() - 1; ++y) {
        int filled = 0;
        for (int x = 0; x < image.width(); ++x) {
            filled += image.pixel(x, y) == fill ? 1 : 0;
        }
        EXPECT_EQ(filled, 100) << "row " << y;
    }
    // The fill covers columns 1 to 100, so column 101 is the first one past it.
    EXPECT_EQ(image.pixel(1, 5), fill);
    EXPECT_NE(image.pixel(101, 5), fill);
}

}  // namespace
