// The small controls: CEditEx, the callback controls, CToolTipButton, CCaptionEdit, CToolBarEx
// and CXColorStatic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/controls/c_callback_ctrl.h"
#include "ui/controls/c_caption_edit.h"
#include "ui/controls/c_edit_ex.h"
#include "ui/controls/c_tool_bar_ex.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"

using namespace ui;
using photos_ui_test::item;
using test::Mod;

namespace {

// Control ids shared by the dialog template in openDialog, by SubclassDlgItem and by focus. They
// must stay distinct, because the controls are looked up by id inside one dialog.
constexpr int kEdit = 1100;
constexpr int kOther = 1101;
constexpr int kButton = 1102;
constexpr int kStatic = 1103;

// Tests on dialog controls call openDialog first and then subclass one of the four controls. The
// combo and tool bar tests skip it and create their control in a pop-up of their own.
class ControlsTest : public photos_ui_test::UiFixture {
  protected:
    void openDialog() {
        dialogTemplate = photos_ui_test::dialogTemplate(
            {item(u"Edit", kEdit, u"", 10, 10, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER),
             item(u"Edit", kOther, u"", 10, 30, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER),
             item(u"Button", kButton, u"Go", 120, 10, 50, 14, WS_VISIBLE | WS_TABSTOP),
             item(u"Static", kStatic, u"A&B", 10, 50, 100, 12, WS_VISIBLE)});
        ASSERT_TRUE(dialog.CreateIndirect(&dialogTemplate));
        dialog.ShowWindow(SW_SHOW);
        // Lets the show and paint messages drain, so later clicks and snapshots meet a settled
        // dialog.
        desktop.pumpUntilIdle();
    }
    // Moves the focus by a click on the control's centre rather than by SetFocus, so the control
    // must be visible and not covered there.
    void focus(int id) { desktop.click(desktop.centerOf(dialog.m_hWnd, id)); }
    // Declared before the dialog and therefore destroyed after it, so the template outlives the
    // dialog created from it.
    res::DialogTemplate dialogTemplate;
    CDialog dialog;
};

TEST_F(ControlsTest, CtrlASelectsTheWholeEditAndOtherKeysType) {
    openDialog();
    CEditEx edit;
    edit.SubclassDlgItem(kEdit, &dialog);
    edit.SetWindowText(u"hello");
    focus(kEdit);
    // The shortcut has to be consumed: the five characters become selected as 0 to 5, the text
    // stays as it was and no beep is heard.
    desktop.key('A', {Mod::Ctrl});
    int start = -1;
    int end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 5);
    EXPECT_EQ(edit.GetWindowText(), u"hello");
    EXPECT_TRUE(desktop.beeps().empty());
    // The whole text is still selected, so typing replaces "hello" and leaves just "a". It also
    // shows that the letter without Ctrl is ordinary input.
    desktop.type(u"a");
    EXPECT_EQ(edit.GetWindowText(), u"a");
}

TEST_F(ControlsTest, ACallbackEditPostsOnEachFocusGainOnlyWithATarget) {
    openDialog();
    CCallbackEdit edit;
    edit.SubclassDlgItem(kEdit, &dialog);
    edit.m_pTarget = &dialog;
    focus(kOther);  // the dialog gave the edit the focus before it was subclassed
    // The spy starts while the other edit has the focus, so its count begins at zero and the next
    // click is the first gain it can see.
    auto spy = desktop.spy(dialog.m_hWnd, {CCallbackEdit::kFocusMessage});
    focus(kEdit);
    // Typing into the edit that already has the focus must not post again, which is why the count
    // below is 1 and not one per key.
    desktop.type(u"typing");
    EXPECT_EQ(spy->count(CCallbackEdit::kFocusMessage), 1);
    // Leaving posts nothing; the return is the second gain. The index 1 used below is that second
    // record, and its two parameters are zero.
    focus(kOther);
    focus(kEdit);
    ASSERT_EQ(spy->count(CCallbackEdit::kFocusMessage), 2);
    EXPECT_EQ(spy->records()[1].wParam, 0u);
    EXPECT_EQ(spy->records()[1].lParam, 0);

    // With no target the same leave and return must add nothing, so the count stays at the 2
    // reached above.
    edit.m_pTarget = nullptr;
    focus(kOther);
    focus(kEdit);
    EXPECT_EQ(spy->count(CCallbackEdit::kFocusMessage), 2);
}

TEST_F(ControlsTest, ACallbackComboPostsItsMessageWhenAnItemIsChosen) {
    CWnd parent;
    // The combo is created here instead of subclassed, so it gets a plain pop-up as its parent,
    // which also serves as the target of its message.
    ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 400}));
    CCallbackComboBoxEx combo;
    ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_VISIBLE, RECT{10, 10, 210, 200}, &parent,
                             CCallbackComboBoxEx::kListId));
    combo.m_pTarget = &parent;
    // The number to post is set per combo, unlike the fixed kFocusMessage of the callback edit.
    // The spy below has to watch the same value.
    combo.m_message = 0x8011;
    for (const char16_t* text : {u"Folder", u"Camera"}) {
        combo.AddString(text);
    }
    // Starts on "Folder", index 0, so that one Down key leads to index 1. It comes before the spy,
    // so nothing it might post would be counted.
    combo.SetCurSel(0);
    auto spy = desktop.spy(parent.m_hWnd, {0x8011});
    // The click drops the list, Down moves to the next item and Return accepts it. The three
    // inputs together must yield a single message.
    desktop.click(desktop.centerOf(combo.m_hWnd));
    desktop.key(VK_DOWN);
    desktop.key(VK_RETURN);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(spy->count(0x8011), 1);

    // Without a target the choice still works, moving the selection from 1 back to 0, but the
    // count keeps its old value.
    combo.m_pTarget = nullptr;
    desktop.click(desktop.centerOf(combo.m_hWnd));
    desktop.key(VK_UP);
    desktop.key(VK_RETURN);
    EXPECT_EQ(combo.GetCurSel(), 0);
    EXPECT_EQ(spy->count(0x8011), 1);
}

TEST_F(ControlsTest, AToolTipButtonKeepsOneToolAndShowsTheLatestText) {
    openDialog();
    CToolTipButton button;
    button.SubclassDlgItem(kButton, &dialog);
    // A null text on a button without a tooltip must not create the tooltip window, so its handle
    // is still null.
    button.SetTooltipText(nullptr);
    EXPECT_EQ(button.tooltip().m_hWnd, nullptr);
    // The first real text creates the tooltip with its tool and the second one only replaces the
    // text, hence a tool count of 1.
    button.SetTooltipText(u"Sign in");
    button.SetTooltipText(u"Sign in now");
    EXPECT_EQ(button.tooltip().SendMessage(TTM_GETTOOLCOUNT, 0, 0), 1);

    // The tool keeps the rectangle of the first call: the button's growth is not part of it.
    RECT first{};
    button.GetWindowRect(&first);
    // Makes the button three times as wide with its top left corner fixed. A point 10 pixels right
    // of the old edge is then on the button but outside the old rectangle.
    button.SetWindowPos(nullptr, 0, 0, (first.right - first.left) * 3, first.bottom - first.top,
                        SWP_NOMOVE | SWP_NOZORDER);
    button.SetTooltipText(u"Sign in now");
    desktop.moveTo(POINT{first.right + 10, (first.top + first.bottom) / 2});
    // 600 ms is longer than the 500 ms delay measured below, so the tooltip stays away because of
    // the rectangle and not because time was short.
    desktop.advance(std::chrono::milliseconds(600));
    EXPECT_FALSE(button.tooltip().IsWindowVisible());

    // For an old width w the new centre lies at 1.5w, still outside the old rectangle. The next
    // move, to 3 pixels from the left edge, therefore enters the tool and starts the delay.
    desktop.moveTo(desktop.centerOf(button.m_hWnd));
    desktop.moveTo(POINT{first.left + 3, (first.top + first.bottom) / 2});
    // 499 ms and then 1 ms pin the delay to exactly 500 ms.
    desktop.advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(button.tooltip().IsWindowVisible());
    desktop.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(button.tooltip().IsWindowVisible());
    EXPECT_EQ(button.tooltip().GetWindowText(), u"Sign in now");
}

// The preview pane as the caption edit sees it, recording every call.
class RecordingHost : public CCaptionEditHost {
  public:
    void CommitCaption() override { calls.push_back("CommitCaption"); }
    void RefreshCaption() override { calls.push_back("RefreshCaption"); }
    void EndCaptionEdit() override { calls.push_back("EndCaptionEdit"); }
    // Keeps the bottom edge 10 pixels above the client's and grows upwards by 16 pixels a line. In
    // a client 300 high, one line spans 274 to 290 and two lines span 258 to 290.
    CRect GetCaptionRect(const CRect& client, int lines) override {
        calls.push_back("GetCaptionRect " + std::to_string(lines));
        return CRect(10, client.bottom - 10 - 16 * lines, 110, client.bottom - 10);
    }
    // This query and Zoom answer from the fields below and leave no entry in calls, so the
    // expected lists need not allow for them.
    bool ShowCaptions() const override { return show; }
    double Zoom() const override { return zoom; }
    void ResetZoom() override { calls.push_back("ResetZoom"); }
    void UpdateZoomSlider() override { calls.push_back("UpdateZoomSlider"); }

    // Holds the calls in the order they came, with the line count appended for GetCaptionRect.
    // Tests clear it before the step they want to look at.
    std::vector<std::string> calls;
    bool show = true;
    double zoom = 1.0;
};

class CaptionEditTest : public photos_ui_test::UiFixture {
  protected:
    // Sets the zoom and the host before the edit is created, so the edit has its host from its
    // first message on.
    void open(double zoom) {
        host.zoom = zoom;
        ASSERT_TRUE(mfc_test::MakePopup(pane, RECT{100, 100, 400, 400}));
        edit.m_pHost = &host;
        // The starting box, 250 to 266, differs from the 274 to 290 the host returns for one line,
        // so a refit shows as a move.
        ASSERT_TRUE(edit.Create(WS_CHILD | ES_MULTILINE | ES_AUTOVSCROLL, CRect(10, 250, 110, 266),
                                &pane, 1200));
        edit.ShowWindow(SW_SHOW);
        edit.SetFocus();
        desktop.pumpUntilIdle();
        // Creating, showing and focusing the edit may already have called the host. Clearing last
        // makes the tests start from an empty list.
        host.calls.clear();
    }
    CRect editRect() { return mfc_test::RectInParent(edit); }
    CWnd pane;
    CCaptionEdit edit;
    RecordingHost host;
};

class CaptionWrapTest : public CaptionEditTest, public ::testing::WithParamInterface<double> {};

TEST_P(CaptionWrapTest, TextWrappingOntoANewLineGrowsTheBoxAndRefitsThePane) {
    const double zoom = GetParam();
    open(zoom);
    const CRect start = editRect();
    desktop.type(u"a");  // the first change moves nothing
    EXPECT_EQ(host.calls, std::vector<std::string>{});
    EXPECT_EQ(editRect(), start);
    desktop.type(u"b");  // one line now (none was counted): the box is fitted once
    const std::string refit = zoom == 1.0 ? "ResetZoom" : "UpdateZoomSlider";
    // The order counts: the edit first asks for the box of the new line count and only then has
    // the pane adjust its zoom.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"GetCaptionRect 1", refit}));
    host.calls.clear();
    desktop.type(u"cd ef");  // same line count: nothing
    EXPECT_TRUE(host.calls.empty());
    // Type on until the text wraps.
    for (int i = 0; i < 60 && edit.GetLineCount() < 2; ++i) {
        // Writes a space and then four letters in turn, giving the edit places to wrap. The loop
        // stops at the character that makes the second line, so just one refit is recorded; the
        // limit of 60 ends it if the text never wraps.
        desktop.type(i % 5 == 0 ? u" " : u"w");
    }
    ASSERT_EQ(edit.GetLineCount(), 2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"GetCaptionRect 2", refit}));
    // The client is 300 high and two lines take 32 pixels, so the box runs from 258 to 290.
    EXPECT_EQ(editRect(), CRect(10, 300 - 10 - 32, 110, 300 - 10));
}

// At zoom 1.0 the pane fits the picture again; at any other zoom it only moves its slider.
INSTANTIATE_TEST_SUITE_P(Zooms, CaptionWrapTest, ::testing::Values(1.0, 2.5));

TEST_F(CaptionEditTest, EnterEndsEditingCtrlEnterBreaksTheLineAndLeavingCommits) {
    open(1.0);
    desktop.type(u"ab");
    host.calls.clear();
    // Ctrl+Enter puts a line break into the text. The host calls this may cause are cleared, so
    // the list below starts with the plain Enter.
    desktop.key(VK_RETURN, {Mod::Ctrl});
    EXPECT_NE(edit.GetWindowText().find(u'\n'), std::u16string::npos);
    host.calls.clear();

    desktop.key(VK_RETURN);
    // EndCaptionEdit must come first. The commit follows from the focus moving to the pane, so it
    // is only searched for somewhere in the list.
    EXPECT_EQ(host.calls.front(), "EndCaptionEdit");
    EXPECT_EQ(GetFocus(), pane.m_hWnd);
    EXPECT_EQ(edit.GetLineCount(), 2);  // no line was added
    // Losing the focus commits.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "CommitCaption"), host.calls.end());

    // The pane has the focus by now, so the commit recorded next comes from hiding the edit and
    // not from losing the focus.
    host.calls.clear();
    edit.ShowWindow(SW_HIDE);
    EXPECT_EQ(host.calls, std::vector<std::string>{"CommitCaption"});
    edit.ShowWindow(SW_SHOW);
    // The list was not cleared in between: CommitCaption is the entry from hiding and
    // RefreshCaption the one from showing again.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"CommitCaption", "RefreshCaption"}));
}

TEST_F(ControlsTest, TheToolBarSpansItsParentAndStretchesItsBackground) {
    CWnd parent;
    ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{50, 50, 450, 350}));
    CToolBarEx bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | CBRS_ALIGN_BOTTOM, 30, &parent, 1));
    // GetBarStyle gives back the alignment without the window style bits passed along with it, and
    // WS_CLIPSIBLINGS is present below although Create was not given it.
    EXPECT_EQ(bar.GetBarStyle(), CBRS_ALIGN_BOTTOM);
    EXPECT_NE(bar.GetStyle() & WS_CLIPSIBLINGS, 0u);
    // Runs through the four combinations of the two layout flags. None changes the size: the
    // parent's width of 400 by the height of 30 given to Create.
    for (const BOOL stretch : {TRUE, FALSE}) {
        EXPECT_EQ(bar.CalcFixedLayout(stretch, TRUE), CSize(400, 30));
        EXPECT_EQ(bar.CalcFixedLayout(stretch, FALSE), CSize(400, 30));
    }
    // The width is taken from the parent at the time of the call, so widening it to 640 shows in
    // the next layout without recreating the bar.
    parent.SetWindowPos(nullptr, 0, 0, 640, 300, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE), CSize(640, 30));

    vl_test_process::TempDir dir;
    // Must run before the load below, which reads noise.png from the directory this command fills.
    // An empty answer means success.
    ASSERT_EQ(photos_ui_test::imageOracle("sources " + dir.path()), "");
    bar.m_bkBitmap.Attach(gdi::LoadPngBitmapFile(dir.file("noise.png")));
    ASSERT_NE(bar.m_bkBitmap.GetSafeHandle(), nullptr);
    bar.MoveWindow(0, 270, 640, 30);
    bar.Invalidate();
    desktop.pumpUntilIdle();
    const test::Image shot = desktop.snapshot(parent.m_hWnd);
    // At four bytes a pixel this skips 270 rows of 640 pixels and keeps the last 30 rows, the
    // strip the bar was moved to.
    std::vector<std::uint8_t> pixels(shot.pixels().begin() + 270 * 640 * 4, shot.pixels().end());
    test::Image(640, 30, pixels).savePng(dir.file("bar.png"));
    // Has the tool compare the drawn bar with noise.png stretched to 640 by 30.
    EXPECT_EQ(photos_ui_test::imageOracle("sample " + dir.file("noise.png") + " " +
                                          dir.file("bar.png") + " 640 30"),
              "ok");
}

TEST_F(ControlsTest, TheColourStaticsFontsFollowTheDisplayAndBold) {
    openDialog();
    CXColorStatic label;
    label.SubclassDlgItem(kStatic, &dialog);
    LOGFONTW lf{};
    label.SetDefaultFont();
    label.font().GetLogFont(&lf);
    EXPECT_EQ(FaceName(lf), u"Verdana");
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfWeight, 400);
    // Bold keeps the font set before it.
    label.SetBold();
    label.font().GetLogFont(&lf);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(FaceName(lf), u"Verdana");

    // The height follows the display scale: 12 × 120 / 96 = 15. The default font is requested
    // again after the change, and the bold set earlier has to survive that.
    desktop.setDpi(120);
    label.SetDefaultFont();
    label.font().GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, -15);
    EXPECT_EQ(lf.lfWeight, 700);  // still bold
}

TEST_F(ControlsTest, TheColourStaticShowsAnAmpersandAsItself) {
    openDialog();
    CXColorStatic label;
    label.SubclassDlgItem(kStatic, &dialog);
    label.m_textColour = RGB(20, 40, 160);
    label.m_xMargin = 3;
    label.m_yMargin = 2;
    label.SetBackgroundColor(RGB(234, 239, 242));
    desktop.pumpUntilIdle();

    CRect client;
    label.GetClientRect(&client);
    RECT onScreen{};
    ::ui::GetWindowRect(label.m_hWnd, &onScreen);
    RECT window{};
    ::ui::GetWindowRect(dialog.m_hWnd, &window);
    // The picture covers the whole dialog window, so the loop below shifts label pixels by the
    // distance between the two window origins.
    const test::Image shot = desktop.snapshot(dialog.m_hWnd);

    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap canvas;
    canvas.CreateCompatibleBitmap(&dc, client.Width(), client.Height());
    CBitmap* old = dc.SelectObject(&canvas);
    // Builds the expected picture with the same background, text colour, font and margins as the
    // label. FillSolidRect also sets the background colour, so the text cells blend in.
    dc.FillSolidRect(&client, RGB(234, 239, 242));
    dc.SetTextColor(RGB(20, 40, 160));
    dc.SelectObject(&label.font());
    CRect text(3, 2, client.right, client.bottom);
    // DT_NOPREFIX makes the ampersand print. Without it "A&B" would lose the sign and underline
    // the B, and the comparison would fail.
    dc.DrawText(u"A&B", &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    int ink = 0;
    for (int y = 0; y < client.Height(); ++y) {
        for (int x = 0; x < client.Width(); ++x) {
            const COLORREF shown =
                shot.pixel(onScreen.left - window.left + x, onScreen.top - window.top + y);
            ASSERT_EQ(shown, dc.GetPixel(x, y)) << x << "," << y;
            // Counts pixels that differ from the background. Two blank pictures would match
            // everywhere, so the check for more than 20 proves that text was drawn.
            ink += shown != RGB(234, 239, 242) ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 20);
    // The canvas was declared after the DC and is destroyed first, so it has to be deselected
    // before the scope ends.
    dc.SelectObject(old);
}

}  // namespace
