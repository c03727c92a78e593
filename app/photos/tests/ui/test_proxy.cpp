// The proxy credentials dialog and the options sheet's Connection page on the headless
// desktop, over a profile of their own: what they show, what they store, what they refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/c_dialog.h"
#include "support/stub_opener.h"
#include "ui/account/c_manage_account_dialog.h"
#include "ui/account/c_proxy_username_dialog.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/options/c_options_sheet.h"
#include "web_test_support.h"

using namespace ui;

namespace {

// Runs the proxy dialogs modally under scripts and checks their controls, the stored profile, the
// log and the message boxes. DoModal returns only once the dialog is closed, so each script is
// registered with the desktop beforehand and itself clicks the button that ends the dialog.
// ProxyTest points XDG_CONFIG_HOME at its own temporary directory, and results are read back
// through the load functions or from profile.ini itself. StartupDone reports a finished startup to
// the sign-in dialog, which the last test opens.
class StartupDone : public StartupProgress {
  public:
    bool startupFinished() const override { return true; }
};

class ProxyTest : public photos_ui_test::UiFixture {
  protected:
    // Done in the constructor because GoogleTest runs it before SetUp, so the profile folder is
    // already redirected when SetUp starts. `dir` is a member and thus exists before this body
    // runs; the destructor's body likewise runs before `dir` is destroyed.
    ProxyTest() { ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
    ~ProxyTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // The raw bytes of the profile, for checks on what must not appear in it. A file that cannot
    // be opened gives an empty string, so an absence check needs another check that something was
    // stored.
    std::string profileText() const {
        std::ifstream in(applicationProfileFolder() / "profile.ini", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // sha256sum prints the file's path after the hash. The path is the same on both calls, so
    // comparing the whole output still compares the contents.
    std::string profileHash() const {
        return vl_test_process::run("/usr/bin/sha256sum",
                                    {(applicationProfileFolder() / "profile.ini").string()})
            .out;
    }
    // Reads the control's own WS_DISABLED bit, which is how the page's modes show on their edits.
    static bool enabled(HWND parent, int id) {
        return (GetWindowLong(GetDlgItem(parent, id), GWL_STYLE) & WS_DISABLED) == 0;
    }
    static void setText(HWND parent, int id, const char16_t* text) {
        SetWindowText(GetDlgItem(parent, id), text);
    }

    // Runs the sheet as the sign-in dialog does; `script` gets the sheet and its page.
    INT_PTR runSheet(const std::function<void(HWND sheet, HWND page)>& script) {
        COptionsSheet sheet(loadResWString(180), COptionsSheet::kConnectionPage);
        // The page's handle is read inside the handler, when the sheet is already running, and not
        // at registration, when DoModal has not yet been called. Capturing `sheet` by reference is
        // sound because DoModal returns before this function does.
        desktop.onModal(test::Caption(u"Set Proxy Information"),
                        [&](HWND w) { script(w, sheet.connectionPage().m_hWnd); });
        return sheet.DoModal();
    }

    // Holds the profile through XDG_CONFIG_HOME and also serves the stub opener in the help link
    // test.
    vl_test_process::TempDir dir;
};

TEST_F(ProxyTest, TheCredentialsDialogStoresProtectsAndAppliesWhatWasTyped) {
    // The server is stored first because the log line expected at the end names it together with
    // the typed credentials.
    ASSERT_TRUE(saveProxyServer(u"proxy.example.com", 8080));
    // Set up before the dialog runs, since the line is written while OK is being handled.
    web_test::LogLines log(u"framework.connection.manager");
    CProxyUsernameDialog dialog;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        EXPECT_EQ(dialog.m_title, u"Proxy Information");
        for (const auto& [id, text] : {std::pair{1254, u"Username:"}, std::pair{1255, u"Password:"},
                                       std::pair{1258, u"Domain:"}}) {
            EXPECT_EQ(dialog.GetDlgItem(id)->GetWindowText(), text);
        }
        auto* failure = static_cast<CXColorStatic*>(dialog.GetDlgItem(1268));
        EXPECT_EQ(failure->GetWindowText(), u"Proxy authentication failed. Please try again.");
        EXPECT_EQ(failure->m_textColour, RGB(255, 0, 0));
        setText(w, 1252, u"bob");
        setText(w, 1253, u"s3cret-pass");
        setText(w, 1257, u"CORP");
        desktop.clickControl(w, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);

    // The password has to come back exactly as typed while its plain text is absent from
    // profile.ini. The successful load is asserted first, so the absence check does not pass
    // merely because nothing was stored.
    std::u16string user;
    std::u16string password;
    std::u16string domain;
    ASSERT_TRUE(loadProxyCredentials(user, password, domain));
    EXPECT_EQ(user, u"bob");
    EXPECT_EQ(password, u"s3cret-pass");
    EXPECT_EQ(domain, u"CORP");
    EXPECT_EQ(profileText().find("s3cret-pass"), std::string::npos);
    EXPECT_TRUE(
        log.has(u"Configuring with proxy proxy.example.com:8080, username 'bob, domain "
                u"'CORP' and password (not shown)"));
}

TEST_F(ProxyTest, TheSheetShowsTheConnectionPageAloneAndItsModesEnableTheirEdits) {
    struct Mode {
        int radio;
        std::vector<int> enabledEdits;
    };
    // Each radio button with the edits it leaves enabled. 1170 and 1171, which take the address
    // and the port in the tests below, belong to 1247 alone; 1172 to 1174 are open under 1246 as
    // well.
    const Mode modes[] = {
        {1245, {}}, {1246, {1172, 1173, 1174}}, {1247, {1170, 1171, 1172, 1173, 1174}}};
    EXPECT_EQ(runSheet([&](HWND sheet, HWND page) {
                  CPropertySheet* s = static_cast<CPropertySheet*>(CWnd::FromHandle(sheet));
                  EXPECT_EQ(s->GetPageCount(), 1);
                  EXPECT_EQ(GetDlgItem(sheet, ID_APPLY_NOW), nullptr);
                  EXPECT_EQ(GetDlgItem(sheet, IDHELP), nullptr);
                  // The modes are clicked one after another on the same sheet, so the edits must
                  // follow each switch. All five are checked each time, the ones that should be
                  // disabled included.
                  for (const Mode& m : modes) {
                      SCOPED_TRACE(m.radio);
                      desktop.clickControl(page, m.radio);
                      for (int id : {1170, 1171, 1172, 1173, 1174}) {
                          const bool expected =
                              std::find(m.enabledEdits.begin(), m.enabledEdits.end(), id) !=
                              m.enabledEdits.end();
                          EXPECT_EQ(enabled(page, id), expected) << id;
                      }
                  }
                  desktop.clickControl(sheet, IDCANCEL);
              }),
              IDCANCEL);
}

TEST_F(ProxyTest, AManualProxyNeedsAnAddressAndAPort) {
    runSheet([&](HWND sheet, HWND page) {
        desktop.clickControl(page, 1247);
        // The answer is prepared before the click, because the message box opens while OK is being
        // handled and would otherwise have nobody to close it.
        desktop.answerMessageBox(test::TextHas(u"address for your proxy"), IDOK);
        desktop.clickControl(sheet, IDOK);
        setText(page, 1170, u"proxy.example.com");
        // With the address filled in, the empty port is the next thing refused.
        setText(page, 1171, u"");
        desktop.answerMessageBox(test::TextHas(u"port for your proxy"), IDOK);
        desktop.clickControl(sheet, IDOK);
        // A refused OK leaves the sheet open, so the script still has to cancel it for DoModal to
        // return.
        EXPECT_TRUE(IsWindow(sheet));
        desktop.clickControl(sheet, IDCANCEL);
    });
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, u"Please enter an address for your proxy.");
    EXPECT_EQ(desktop.messageBoxes()[1].text, u"Please enter a port for your proxy.");
    for (const auto& box : desktop.messageBoxes()) {
        EXPECT_EQ(box.caption, u"Error");
    }
    // A manual proxy is stored as mode 1, as the next test shows; 0 here means that neither the
    // refused OKs nor the cancel stored the choice.
    EXPECT_EQ(loadProxyMode(), 0);
}

TEST_F(ProxyTest, OnlyChangedSettingsAreStoredAndAnnounced) {
    // Starts from a profile with settings in it, so that an OK without changes has something it
    // could wrongly rewrite.
    ASSERT_TRUE(saveProxyMode(2));
    ASSERT_TRUE(saveProxySettings(u"", 0, u"bob", u"pw", u"CORP"));
    const std::string before = profileHash();
    EXPECT_EQ(runSheet([&](HWND sheet, HWND) { desktop.clickControl(sheet, IDOK); }), IDOK);
    // The hash covers the whole file, so a changed byte in a setting this test does not load would
    // show too.
    EXPECT_EQ(profileHash(), before);
    EXPECT_TRUE(desktop.messageBoxes().empty());

    // Only the second run prepares an answer: the first must raise no message box, while a real
    // change announces itself with exactly one.
    desktop.answerMessageBox(test::TextHas(loadResWString(806)), IDOK);
    EXPECT_EQ(runSheet([&](HWND sheet, HWND page) {
                  desktop.clickControl(page, 1247);
                  setText(page, 1170, u"proxy.example.com");
                  setText(page, 1171, u"3128");
                  desktop.clickControl(sheet, IDOK);
              }),
              IDOK);
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    EXPECT_EQ(loadProxyMode(), 1);
    std::u16string host;
    int32_t port = 0;
    loadProxyServer(host, port);
    EXPECT_EQ(host, u"proxy.example.com");
    EXPECT_EQ(port, 3128);
}

TEST_F(ProxyTest, TheHelpLinkOpensTheProxySupportPage) {
    // The host given here is the one expected in the opened address below.
    web_test::WebLoginSetup login("photos.example.com", "", u"", u"", u"");
    photos_test::StubOpener opener(dir.path());
    runSheet([&](HWND sheet, HWND page) {
        desktop.click(desktop.centerOf(page, 1231));
        desktop.clickControl(sheet, IDCANCEL);
    });
    // The calls are read only after the opener has recorded one, and the test stops here if none
    // arrives.
    ASSERT_TRUE(opener.waitForCalls(1));
    EXPECT_EQ(opener.calls(),
              (std::vector<std::vector<std::string>>{
                  {"http://photos.example.com/redirect/desktop/1.0/proxySupport"}}));
}

TEST_F(ProxyTest, TheSignInDialogsProxyButtonOpensTheSheet) {
    StartupDone startup;
    CDialog frame;
    const res::DialogTemplate frameTemplate = photos_ui_test::dialogTemplate({}, 400, 260);
    ASSERT_TRUE(frame.CreateIndirect(&frameTemplate));
    frame.ShowWindow(SW_SHOW);
    CManageAccountDialog account(startup, &frame);
    ASSERT_TRUE(account.Create(CManageAccountDialog::IDD, &frame));
    photos_ui_test::sizeWindow(account.m_hWnd, 476 + 5, 329 + 28);
    account.SetState(8);
    desktop.pumpUntilIdle();
    // The handler runs only if a window with that caption opens, so the flag is what tells a
    // working button from one that does nothing. The sheet is modal inside the click, hence the
    // flag is settled when clickControl returns.
    bool opened = false;
    desktop.onModal(test::Caption(u"Set Proxy Information"), [&](HWND sheet) {
        opened = true;
        desktop.clickControl(sheet, IDCANCEL);
    });
    desktop.clickControl(account.m_hWnd, CManageAccountDialog::kProxy);
    EXPECT_TRUE(opened);
    // The account dialog is a child of the frame, so it is destroyed first.
    account.DestroyWindow();
    frame.DestroyWindow();
}

}  // namespace
