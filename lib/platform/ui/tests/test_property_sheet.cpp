// Property sheets and wizards: the buttons the flags give, pages made on their first
// activation, the order of OnKillActive and OnApply on OK, a page refusing to apply, Cancel, a
// subclassed tab control painting its background, the wizard buttons PSM_SETWIZBUTTONS sets,
// a page keeping itself on Next, and a sheet keeping Return from the default button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/dialog/c_property_sheet.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// One list is shared by all pages and tests in the process, which is why SetUp empties it. It
// comes back by reference so that a script can clear it just before one click and then compare
// only what that click caused.
std::vector<std::string>& journal() {
    static std::vector<std::string> s_journal;
    return s_journal;
}

// Each hook writes its journal entry before it does anything else, so a call shows up even when
// the page then refuses.
class LoggingPage : public CPropertyPage {
  public:
    LoggingPage(UINT templateId, std::string name)
        : CPropertyPage(templateId), name(std::move(name)) {}
    BOOL OnInitDialog() override {
        ++inits;
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        journal().push_back("set " + name);
        // Zero is a real request, meaning no button enabled, so only a negative value leaves the
        // sheet's buttons alone.
        if (wizardButtons >= 0) {
            GetSheet()->SetWizardButtons(static_cast<DWORD>(wizardButtons));
        }
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        journal().push_back("kill " + name);
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        journal().push_back("apply " + name);
        if (refuse) {
            return FALSE;
        }
        return CPropertyPage::OnApply();
    }
    LRESULT OnWizardNext() override {
        journal().push_back("next " + name);
        // The base class is not asked: -1 keeps the wizard on this page and 0 lets it move to the
        // following one.
        return stay ? -1 : 0;
    }

    std::string name;
    int inits = 0;
    int wizardButtons = -1;
    bool refuse = false;
    bool stay = false;
};

// The tab control's background painted by the application, as the skinned sheets do.
class SkinnedTab : public CTabCtrl {
  public:
    static const MessageMap* GetThisMessageMap() {
        // The map is built once and linked to the one of CTabCtrl, so messages without an entry
        // here still find the tab control's own handlers.
        static const MessageMap map{CTabCtrl::GetThisMessageMap(),
                                    {OnWmEraseBkgnd(&SkinnedTab::OnEraseBkgnd)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    BOOL OnEraseBkgnd(CDC* dc) {
        ++erased;
        CRect box;
        GetClientRect(&box);
        CBrush brush(RGB(234, 239, 242));
        dc->FillRect(&box, &brush);
        // TRUE reports the background as erased, so no default erasing follows and the colour
        // stays.
        return TRUE;
    }
    int erased = 0;
};

class OptionsSheet : public CPropertySheet {
  public:
    OptionsSheet() : CPropertySheet(u"Options") {}
    BOOL OnInitDialog() override {
        // The base call has to come first, because it creates the tab control that is subclassed
        // on the next line.
        const BOOL result = CPropertySheet::OnInitDialog();
        tab.SubclassWindow(GetTabControl()->m_hWnd);
        // Asks for a repaint, so the background is drawn through the new handler at least once
        // after the subclassing.
        tab.Invalidate();
        return result;
    }
    SkinnedTab tab;
};

class WizardSheet : public CPropertySheet {
  public:
    WizardSheet() : CPropertySheet(u"Share Album") {}
    BOOL PreTranslateMessage(MSG* msg) override {
        // Only the key-down of Return is held back; other messages, Escape included, still get the
        // sheet's keyboard handling. The test clears blockReturn halfway to compare both
        // behaviours in one run.
        if (blockReturn && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
            return FALSE;  // never translated, so Return presses no button
        }
        return CPropertySheet::PreTranslateMessage(msg);
    }
    bool blockReturn = true;
};

class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal().clear();
        // A fatal failure here makes gtest skip the test body, so no sheet is opened without its
        // owner window.
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{0, 0, 200, 100}));
    }
    // Selects a tab by a mouse click instead of a message. The item rectangle is in the tab
    // control's client coordinates, so its centre is converted to screen coordinates before the
    // click: an item of 0, 0, 60, 20 is clicked at 30, 10 from the client corner.
    void clickTab(HWND sheet, int index) {
        const HWND tab = GetDlgItem(sheet, AFX_IDC_TAB_CONTROL);
        RECT r{};
        ASSERT_TRUE(SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(&r)));
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(tab, &at);
        d.click(at);
    }
    // A control that does not exist counts as not visible, so tests that need it to be absent
    // compare GetDlgItem with null instead.
    static bool visible(HWND sheet, int id) {
        const HWND item = GetDlgItem(sheet, id);
        return item != nullptr && IsWindowVisible(item);
    }
    // False may mean absent, hidden or greyed. A test that wants "shown but greyed" has to check
    // visible() as well.
    static bool enabled(HWND sheet, int id) {
        const HWND item = GetDlgItem(sheet, id);
        return item != nullptr && IsWindowVisible(item) && IsWindowEnabled(item);
    }

    // Members are destroyed in reverse order, so the desktop and the application outlive the owner
    // window and the pages declared after them.
    test::Desktop d;
    mfc_test::TestApp app;
    CWnd owner;
    LoggingPage general{1052, "general"};
    LoggingPage slideshow{1055, "slideshow"};
    LoggingPage blocked{1060, "blocked"};
    LoggingPage connection{1061, "connection"};
};

// Leaves a sheet with OK and Cancel only: the help bit is cleared on the pages and on the sheet,
// and PSH_NOAPPLYNOW drops Apply. Call it before DoModal, since the buttons follow from these
// flags. The pages stay the caller's and must outlive the sheet's run.
void addOptionsPages(CPropertySheet& sheet, std::vector<LoggingPage*> pages) {
    for (LoggingPage* page : pages) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
        sheet.AddPage(page);
    }
    sheet.m_psh.dwFlags &= ~PSH_HASHELP;
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
}

TEST_F(SheetTest, OkKillsTheCurrentPageThenAppliesEveryMadePageInOrder) {
    OptionsSheet sheet;
    sheet.m_pParentWnd = &owner;
    addOptionsPages(sheet, {&general, &slideshow, &blocked, &connection});
    // Shows after DoModal that the script really ran, since its checks would otherwise be missed
    // in silence.
    bool scripted = false;
    // The script is registered first because DoModal does not return until the sheet closes; it
    // runs while the sheet is open.
    d.onModal(test::Caption(u"Options"), [&](HWND w) {
        scripted = true;
        // OK and Cancel only.
        EXPECT_TRUE(visible(w, IDOK));
        EXPECT_TRUE(visible(w, IDCANCEL));
        EXPECT_EQ(GetDlgItem(w, ID_APPLY_NOW), nullptr);
        EXPECT_EQ(GetDlgItem(w, IDHELP), nullptr);
        EXPECT_EQ(SendMessage(GetDlgItem(w, AFX_IDC_TAB_CONTROL), TCM_GETITEMCOUNT, 0, 0), 4);

        // Pages are made on first activation, once.
        EXPECT_EQ(general.inits, 1);
        EXPECT_EQ(blocked.m_hWnd, nullptr);
        // Jumping from tab 0 to tab 2 passes over slideshow, which therefore has no window and
        // must be missing from the apply lists below.
        clickTab(w, 2);
        EXPECT_EQ(sheet.GetActiveIndex(), 2);
        EXPECT_EQ(blocked.inits, 1);
        EXPECT_TRUE(blocked.IsWindowVisible());
        EXPECT_FALSE(general.IsWindowVisible());
        clickTab(w, 0);
        EXPECT_EQ(general.inits, 1);
        EXPECT_EQ(slideshow.m_hWnd, nullptr);

        // The skinned tab control painted its own background.
        d.pumpUntilIdle();
        EXPECT_GT(sheet.tab.erased, 0);
        const HWND tab = GetDlgItem(w, AFX_IDC_TAB_CONTROL);
        RECT tabRect{};
        GetWindowRect(tab, &tabRect);
        RECT sheetRect{};
        GetWindowRect(w, &sheetRect);
        const test::Image image = d.snapshot(w);
        // The snapshot starts at the sheet's corner, so the screen position is made relative to
        // it. With the tab's right edge at 300 and the sheet's left at 20, x is 300 - 20 - 10 =
        // 270.
        EXPECT_EQ(image.pixel(tabRect.right - sheetRect.left - 10, tabRect.top - sheetRect.top + 5),
                  RGB(234, 239, 242));

        // A refusing page keeps the sheet open on itself after the pages before it applied.
        blocked.refuse = true;
        journal().clear();
        d.clickControl(w, IDOK);
        // General is current, so it alone is killed. Applying then runs in page order and stops at
        // the refusal, after which the sheet activates the refusing page. Slideshow and connection
        // were never made and get no call.
        EXPECT_EQ(journal(), (std::vector<std::string>{"kill general", "apply general",
                                                       "apply blocked", "set blocked"}));
        EXPECT_TRUE(IsWindowVisible(w));
        EXPECT_EQ(sheet.GetActiveIndex(), 2);

        blocked.refuse = false;
        journal().clear();
        d.clickControl(w, IDOK);
        // The second OK starts again from the first page, so general is applied once more although
        // it had already accepted.
        EXPECT_EQ(journal(),
                  (std::vector<std::string>{"kill blocked", "apply general", "apply blocked"}));
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(scripted);
    EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST_F(SheetTest, CancelAppliesNothing) {
    CPropertySheet sheet(u"Options", &owner);
    addOptionsPages(sheet, {&general, &slideshow});
    d.onModal(test::Caption(u"Options"), [&](HWND w) {
        clickTab(w, 1);
        // Cleared after the tab click, so that only the calls made by Cancel are looked at.
        journal().clear();
        d.clickControl(w, IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    for (const std::string& entry : journal()) {
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test. Other entries, such as a kill, are allowed.
        EXPECT_EQ(entry.rfind("apply", 0), std::string::npos) << entry;
    }
}

TEST_F(SheetTest, WithTheDefaultFlagsApplyWaitsForAChangeAndHelpFollowsThePage) {
    CPropertySheet sheet(u"Options", &owner);
    sheet.AddPage(&general);
    // General keeps its help bit and slideshow loses it, so changing the tab must change the state
    // of Help while the button stays visible.
    slideshow.m_psp.dwFlags &= ~PSP_HASHELP;
    sheet.AddPage(&slideshow);
    d.onModal(test::Caption(u"Options"), [&](HWND w) {
        EXPECT_TRUE(visible(w, ID_APPLY_NOW));
        EXPECT_FALSE(enabled(w, ID_APPLY_NOW));
        EXPECT_TRUE(enabled(w, IDHELP));
        clickTab(w, 1);
        EXPECT_TRUE(visible(w, IDHELP));
        EXPECT_FALSE(enabled(w, IDHELP)) << "this page has no help";

        slideshow.SetModified();
        EXPECT_TRUE(enabled(w, ID_APPLY_NOW));
        journal().clear();
        d.clickControl(w, ID_APPLY_NOW);
        // Apply also reaches general, which was made but never marked as modified. No "set" entry
        // follows, as the current page stays active.
        EXPECT_EQ(journal(),
                  (std::vector<std::string>{"kill slideshow", "apply general", "apply slideshow"}));
        EXPECT_TRUE(IsWindowVisible(w));
        EXPECT_FALSE(enabled(w, ID_APPLY_NOW));
        d.key(VK_ESCAPE);
    });
    // Leaving with Escape answers IDCANCEL even though changes were applied earlier.
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

TEST_F(SheetTest, AWizardShowsTheButtonsItsPagesPostAndReturnIsKeptFromNext) {
    LoggingPage albums{1130, "albums"};
    LoggingPage contacts{1131, "contacts"};
    LoggingPage confirm{1132, "confirm"};
    // Each page asks for its own mask whenever it becomes active, so the expected buttons depend
    // on the page that was activated last.
    albums.wizardButtons = PSWIZB_NEXT;
    contacts.wizardButtons = PSWIZB_BACK | PSWIZB_FINISH;
    confirm.wizardButtons = PSWIZB_BACK | PSWIZB_FINISH;
    WizardSheet sheet;
    sheet.m_pParentWnd = &owner;
    for (LoggingPage* page : {&albums, &contacts, &confirm}) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
        sheet.AddPage(page);
    }
    sheet.m_psh.dwFlags = (sheet.m_psh.dwFlags & ~PSH_HASHELP) | PSH_NOAPPLYNOW | PSH_WIZARD;

    d.onModal(test::Caption(u"Share Album"), [&](HWND w) {
        // The button request is posted, so the queue has to run before the buttons can be checked.
        // The same holds after each page change below.
        d.pumpUntilIdle();
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, AFX_IDC_TAB_CONTROL)));
        EXPECT_EQ(GetDlgItem(w, IDHELP), nullptr);
        // 2: Next only.
        EXPECT_TRUE(enabled(w, ID_WIZNEXT));
        EXPECT_FALSE(enabled(w, ID_WIZBACK));
        EXPECT_FALSE(visible(w, ID_WIZFINISH));

        d.clickControl(w, ID_WIZNEXT);
        d.pumpUntilIdle();
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        // 5: Back and Finish, no Next.
        EXPECT_TRUE(enabled(w, ID_WIZBACK));
        EXPECT_TRUE(enabled(w, ID_WIZFINISH));
        EXPECT_FALSE(visible(w, ID_WIZNEXT));
        // 0: nothing enabled.
        PostMessage(w, PSM_SETWIZBUTTONS, 0, 0);
        // The mask of 0 takes effect only when the posted message is handled.
        d.pumpUntilIdle();
        EXPECT_FALSE(enabled(w, ID_WIZBACK));
        EXPECT_FALSE(enabled(w, ID_WIZNEXT));
        EXPECT_FALSE(enabled(w, ID_WIZFINISH));

        // A page answering -1 to Next stays.
        PostMessage(w, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
        // Contacts shows Finish in place of Next, so Next had to be asked for again before it can
        // be clicked.
        d.pumpUntilIdle();
        contacts.stay = true;
        d.clickControl(w, ID_WIZNEXT);
        EXPECT_EQ(sheet.GetActiveIndex(), 1);

        // Return in the page's edit: the sheet answers FALSE, so Next is not pressed.
        contacts.stay = false;
        journal().clear();
        SetFocus(GetDlgItem(contacts.m_hWnd, 1137));
        d.key(VK_RETURN);
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        // An empty journal proves that Next was never pressed. The index alone would look the same
        // if the page had been asked and had stayed.
        EXPECT_TRUE(journal().empty());
        // Without the filter Return presses the default button, Next.
        sheet.blockReturn = false;
        d.key(VK_RETURN);
        d.pumpUntilIdle();
        EXPECT_EQ(sheet.GetActiveIndex(), 2);
        // Only the first entry is fixed here; the entries of the page change come after it.
        EXPECT_EQ(journal().front(), "next contacts");

        d.clickControl(w, ID_WIZBACK);
        // Going back activates contacts again, and its request brings back the Finish button that
        // the script clicks next.
        d.pumpUntilIdle();
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        d.clickControl(w, ID_WIZFINISH);
    });
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    // Contacts was activated twice, but its window was made and initialised once.
    EXPECT_EQ(contacts.inits, 1);
}

}  // namespace
