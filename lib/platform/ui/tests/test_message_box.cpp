// Message boxes: answered by their real buttons, recorded with text, caption, buttons and icon,
// Escape only where a Cancel button is, and an owner that takes no input meanwhile.
#include <gtest/gtest.h>

#include "mfc_test_support.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

class MessageBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{100, 100, 900, 700}));
        owner.SetActiveWindow();
    }

    test::Desktop d;
    CWnd owner;
};

TEST_F(MessageBoxTest, AYesNoQuestionAnsweredNoIsRecordedWithEverythingItShowed) {
    d.answerMessageBox(test::TextHas(u"delete this contact"), IDNO);
    const int answer = MessageBox(owner.m_hWnd,
                                  u"If you delete this contact, he/she will not be able to view "
                                  u"your shared albums.  Do you want to continue?",
                                  u"Please Confirm", MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(d.messageBoxes().size(), 1u);
    const MessageBoxRecord& box = d.messageBoxes()[0];
    EXPECT_EQ(box.caption, u"Please Confirm");
    EXPECT_EQ(box.type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONQUESTION);
    EXPECT_NE(box.text.find(u"Do you want to continue?"), std::u16string::npos);
    EXPECT_EQ(d.beeps(), std::vector<UINT>{MB_ICONQUESTION});
    EXPECT_EQ(GetActiveWindow(), owner.m_hWnd);
    EXPECT_TRUE(owner.IsWindowEnabled());
}

TEST_F(MessageBoxTest, EscapeDoesNothingOnYesNoAndCancelsOkCancel) {
    bool stayed = false;
    d.onModal(test::Caption(u"Warning"), [&](HWND box) {
        d.key(VK_ESCAPE);
        stayed = IsWindowVisible(box) != FALSE;
        EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
        d.clickControl(box, IDYES);
    });
    EXPECT_EQ(MessageBox(owner.m_hWnd, u"Are you sure?", u"Warning", MB_YESNO), IDYES);
    EXPECT_TRUE(stayed);

    d.onModal(test::Caption(u"Warning"), [&](HWND) { d.key(VK_ESCAPE); });
    EXPECT_EQ(MessageBox(owner.m_hWnd, u"Go on?", u"Warning", MB_OKCANCEL | MB_ICONEXCLAMATION),
              IDCANCEL);
    d.onModal(test::Caption(u"Error"), [&](HWND) { d.key(VK_RETURN); });
    EXPECT_EQ(MessageBox(owner.m_hWnd, u"Something failed.", nullptr, MB_OK | MB_ICONERROR), IDOK);
    ASSERT_EQ(d.messageBoxes().size(), 3u);
    EXPECT_EQ(d.messageBoxes()[2].caption, u"Error");
}

TEST_F(MessageBoxTest, TheOwnerGetsNoPointerInputWhileTheBoxIsOpen) {
    auto clicks = d.spy(owner.m_hWnd, {WM_LBUTTONDOWN, WM_LBUTTONUP});
    d.onModal(test::Caption(u"Options"), [&](HWND box) {
        d.click(POINT{150, 650});  // on the owner, away from the box
        EXPECT_TRUE(IsWindowVisible(box));
        d.clickControl(box, IDOK);
    });
    EXPECT_EQ(MessageBox(owner.m_hWnd, u"The slideshow delay must be between 1 and 60 seconds.",
                         u"Options", MB_OK),
              IDOK);
    EXPECT_EQ(clicks->records().size(), 0u);
    d.click(POINT{150, 650});
    EXPECT_EQ(clicks->records().size(), 2u);
}

TEST_F(MessageBoxTest, LongTextsWrapWithinTheBoxsWidth) {
    std::u16string text;
    for (int i = 0; i < 40; ++i) {
        text += u"word ";
    }
    d.onModal(test::Caption(u"Long"), [&](HWND box) {
        RECT window{};
        GetWindowRect(box, &window);
        EXPECT_LT(window.right - window.left, kMessageBoxTextWidth + 100);
        EXPECT_GT(window.bottom - window.top, 100);  // several lines
        d.key(VK_RETURN);
    });
    EXPECT_EQ(MessageBox(owner.m_hWnd, text.c_str(), u"Long", MB_OK | MB_ICONINFORMATION), IDOK);
}

// The longest address mail carries (254 octets) has no blank to break at: it is broken where
// it no longer fits, so the box keeps its width (well inside a 1366-pixel screen) and shows the
// whole text.
TEST_F(MessageBoxTest, AnAddressWiderThanTheBoxIsBrokenInsideIt) {
    const std::u16string address =
        std::u16string(64, u'a') + u"@" + std::u16string(185, u'b') + u".com";
    ASSERT_EQ(address.size(), 254u);
    const std::u16string text = u"The album could not be shared with " + address + u".";
    d.onModal(test::Caption(u"Share Album"), [&](HWND box) {
        RECT window{};
        GetWindowRect(box, &window);
        EXPECT_LT(window.right - window.left, kMessageBoxTextWidth + 100);
        EXPECT_GE(window.left, 0);
        EXPECT_LE(window.right, 1280);
        RECT label{};
        GetWindowRect(GetDlgItem(box, 0xFFFF), &label);
        EXPECT_LE(label.right - label.left, kMessageBoxTextWidth);
        EXPECT_GT(label.bottom - label.top, 3 * 13);  // four lines or more
        // Ink reaches the label's last line: the end of the text is drawn, not cut off.
        const test::Image shot = d.snapshot(box);
        bool inked = false;
        for (int y = label.bottom - 13; y < label.bottom; ++y) {
            for (int x = label.left; x < label.right; ++x) {
                const COLORREF c = shot.pixel(x - window.left, y - window.top);
                inked = inked || (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100);
            }
        }
        EXPECT_TRUE(inked);
        d.key(VK_RETURN);
    });
    EXPECT_EQ(MessageBox(owner.m_hWnd, text.c_str(), u"Share Album", MB_OK | MB_ICONERROR), IDOK);
}

}  // namespace
