// Dialog data exchange: values into the controls and back, a value out of range refused with
// one message box and the focus back in its edit, and a modeless dialog that keeps working.
#include <gtest/gtest.h>

#include <string>

#include "dialog_test_support.h"
#include "mfc_test_support.h"
#include "platform/ui/controls/c_button.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Its members hold the values a test expects in the controls after creation, and receive them
// again from UpdateData(TRUE).
class ExchangeDialog : public CDialog {
  public:
    ExchangeDialog() : CDialog(402) {}

    std::u16string address = u"proxy.example.com";
    int port = 8080;
    int originals = BST_CHECKED;
    // A zero-based index into the radio group that starts at 204, so 2 stands for control 206.
    int mode = 2;
    int cache = 40;
    CButton originalsBox;

  protected:
    // The same list runs in both directions, and dx decides which. The range check directly
    // follows the transfer of its own field, so a failure points at that edit. A failure ends the
    // exchange there, and the lines below it do not run.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 201, address);
        DDX_Text(dx, 202, port);
        DDV_MinMaxInt(dx, port, 0, 65535);
        DDX_Check(dx, 203, originals);
        DDX_Radio(dx, 204, mode);
        DDX_Slider(dx, 207, cache);
        DDX_Control(dx, 203, originalsBox);
    }
};

class DataExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog_test::RegisterStandIns();
        ASSERT_TRUE(dlg.Create(402));
        dlg.ShowWindow(SW_SHOW);
        d.pumpUntilIdle();
    }
    // Runs while the desktop and the app, which are fixture members, still exist.
    void TearDown() override { dlg.DestroyWindow(); }

    // The id must exist in the dialog, because the result is dereferenced at once.
    HWND item(int id) { return dlg.GetDlgItem(id)->m_hWnd; }

    test::Desktop d;
    mfc_test::TestApp app;
    ExchangeDialog dlg;
};

TEST_F(DataExchangeTest, ValuesGoIntoTheControlsAndComeBack) {
    // OnInitDialog loaded them.
    EXPECT_EQ(DlgItemText(dlg.m_hWnd, 201), u"proxy.example.com");
    EXPECT_EQ(DlgItemText(dlg.m_hWnd, 202), u"8080");
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 203), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 204), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 206), BST_CHECKED);
    EXPECT_EQ(SendMessage(item(207), TBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(dlg.originalsBox.m_hWnd, item(203));
    // The dialog's member is itself the permanent object for the handle, not a temporary wrapper
    // around the same window.
    EXPECT_EQ(CWnd::FromHandlePermanent(item(203)), &dlg.originalsBox);

    SetDlgItemText(dlg.m_hWnd, 201, u"other.example.com");
    // Blanks around a number are accepted: this has to read as 3128.
    SetDlgItemText(dlg.m_hWnd, 202, u" 3128 ");
    d.clickControl(dlg.m_hWnd, 203);
    // 205 is the second button of the group, so mode becomes 1.
    d.clickControl(dlg.m_hWnd, 205);
    SendMessage(item(207), TBM_SETPOS, TRUE, 70);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.address, u"other.example.com");
    EXPECT_EQ(dlg.port, 3128);
    EXPECT_EQ(dlg.originals, BST_UNCHECKED);
    EXPECT_EQ(dlg.mode, 1);
    EXPECT_EQ(dlg.cache, 70);
    EXPECT_TRUE(d.messageBoxes().empty());
}

TEST_F(DataExchangeTest, AnIntegerOutOfRangeFailsWithOneMessageAndTheFocusBackInItsEdit) {
    SetDlgItemText(dlg.m_hWnd, 202, u"70000");
    // The answer is set up beforehand because UpdateData does not return until its message box is
    // closed.
    d.answerMessageBox(test::TextHas(u"Please enter an integer"), IDOK);
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    ASSERT_EQ(d.messageBoxes().size(), 1u);
    EXPECT_EQ(d.messageBoxes()[0].text, u"Please enter an integer between 0 and 65535.");
    EXPECT_EQ(d.messageBoxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(GetFocus(), item(202));
    // EM_GETSEL packs the start in the low word and the end in the high word. The whole text is
    // selected, so typing replaces the bad value.
    EXPECT_EQ(SendMessage(item(202), EM_GETSEL, 0, 0), MAKELONG(0, 5));  // "70000" selected
    EXPECT_EQ(dlg.originals, BST_CHECKED);  // the members after it kept their values

    // This text is not a number at all, so it is refused on conversion, before the range check,
    // and the message names no range.
    SetDlgItemText(dlg.m_hWnd, 202, u"12ab");
    d.answerMessageBox(test::TextHas(u"Please enter an integer"), IDOK);
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    // The list of boxes keeps growing through the test, so this second failure added exactly one.
    ASSERT_EQ(d.messageBoxes().size(), 2u);
    EXPECT_EQ(d.messageBoxes()[1].text, u"Please enter an integer.");
}

TEST_F(DataExchangeTest, OkWithBadDataKeepsTheDialogAndAModelessDialogKeepsWorking) {
    // A valid integer just below the minimum, so it is the range check that refuses it.
    SetDlgItemText(dlg.m_hWnd, 202, u"-1");
    d.answerMessageBox(test::TextHas(u"between 0 and 65535"), IDOK);
    d.clickControl(dlg.m_hWnd, IDOK);
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_EQ(d.messageBoxes().size(), 1u);

    // Still taking input while the test goes on: a click, Tab, a value that now passes.
    d.clickControl(dlg.m_hWnd, 203);
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, 203), BST_UNCHECKED);
    // The click left the focus on 203, so one Tab reaches the radio group.
    d.key(VK_TAB);
    EXPECT_EQ(GetFocus(), item(206));  // into the radio group at its checked button
    SetDlgItemText(dlg.m_hWnd, 202, u"443");
    // The same button that was refused above now saves the port, hides the dialog and records its
    // result.
    d.clickControl(dlg.m_hWnd, IDOK);
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_EQ(dlg.port, 443);
    EXPECT_EQ(dlg.m_nModalResult, IDOK);
}

}  // namespace
