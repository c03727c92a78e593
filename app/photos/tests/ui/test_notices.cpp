// The account notices, the notices about backing up originals and the account link task on the
// headless desktop, against the Python web host with the stub opener; signatures are checked
// with openssl and stored preferences with the record oracle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/task/vl_task_group.h"
#include "options_fixture.h"
#include "platform/ui/dialog/dialog.h"
#include "ports/user_prompt.h"
#include "support/stub_opener.h"
#include "test_support.h"
#include "ui/notices/c_backup_notices.h"
#include "ui/notices/c_launch_account_link_task.h"
#include "ui/notices/c_notice_dialog.h"
#include "web_test_support.h"

using namespace ui;
using namespace options_test;
using web_test::WebHost;

namespace {

// The import's prompt in the windowed program: the notice with its check box.
class WindowPrompt : public UserPrompt {
  public:
    void message(const std::u16string&, const std::u16string&, Icon) override {}
    bool ask(const std::u16string&, const std::u16string&) override { return false; }
    // Passing true gives the notice its check box. The counter goes up before the dialog opens, so
    // it tells how often the import asked, whatever the user answered.
    int runNoQuotaDialog() override {
        ++runs;
        return RunBackupOrigsNoQuotaDialog(nullptr, true);
    }
    int runs = 0;
};

// Joins the store fixture to a web host that hands out tokens and a stub that records each address
// in place of opening it. Tests queue a link or run a notice, then call opened() to collect the
// addresses.
class NoticesTest : public OptionsTest {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without its host.
        ASSERT_TRUE(web.running());
        opener = std::make_unique<photos_test::StubOpener>(web.file("opener"));
    }
    void TearDown() override { opener.reset(); }
    // Runs while the store is being prepared and keeps the base fixture's own preparation. Only
    // the prompt is replaced, by a pointer to this fixture's member; the rest of the interface
    // keeps its defaults.
    void prepare(DsCache& mirror) override {
        OptionsTest::prepare(mirror);
        DsCache::ImportInterface seams;
        seams.prompt = &windowPrompt;
        mirror.setImportInterface(seams);
    }

    // Waits for the queued link tasks and for `expected` more opener calls (it runs apart from
    // the program); the addresses the opener got since the last call. An unexpected call shows
    // up at the latest with the next expected one.
    std::vector<std::string> opened(size_t expected) {
        // A link task has to finish before its opener call can be counted, so the queue is emptied
        // first.
        cache->generalGroup()->waitForAllTasks();
        if (expected > 0) {
            // The opener counts from the start of the test: with three calls seen and one more
            // expected, this waits for four. EXPECT is used because ASSERT cannot stand in a
            // function that returns a value.
            EXPECT_TRUE(opener->waitForCalls(seen + expected));
        }
        std::vector<std::string> out;
        const auto calls = opener->calls();
        for (size_t i = seen; i < calls.size(); ++i) {
            // The address is the first argument. A call without arguments becomes an empty string,
            // so it still counts in the result.
            out.push_back(calls[i].empty() ? "" : calls[i][0]);
        }
        // Moves to the number of calls really found, not to the expected one, so that a surplus
        // call is reported once and not again by the next test step.
        seen = calls.size();
        return out;
    }
    // The scheme the links must get when the host is configured without one.
    std::string base() const { return "http://" + web.host(); }

    WebHost web;
    std::unique_ptr<photos_test::StubOpener> opener;
    size_t seen = 0;
    WindowPrompt windowPrompt;
};

TEST_F(NoticesTest, EveryLinkKindFetchesOneTokenAndOpensItsPage) {
    web_test::WebLoginSetup login(web.host(), "", u"ann@x.org", u"pw", u"Ann");
    startStore();
    struct Case {
        int kind;
        const char* page;  // null: nothing opened
        bool isSigned;
    };
    // Kinds 0, 1 and 5 lead to pages of the user and are signed; 3, 4 and 6 are the same for
    // everyone. Kind 2 opens no page, yet it still fetches a token.
    const Case cases[] = {
        {0, "/redirect/desktop/1.0/user/Ann/myaccount", true},
        {1, "/redirect/desktop/1.0/user/Ann/plan", true},
        {2, nullptr, false},
        {3, "/redirect/desktop/1.0/learnMore", false},
        {4, "/redirect/desktop/1.0/limitedTime", false},
        {5, "/redirect/desktop/1.0/user/Ann/help", true},
        {6, "/redirect/desktop/1.0/feedback", false},
    };
    size_t tokens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CLaunchAccountLinkTask::queue(c.kind, nullptr);
        const std::vector<std::string> urls = opened(c.page == nullptr ? 0 : 1);
        const auto requests = web.requestsTo("/account/access/auto-login");
        // Each kind adds exactly one request, the unsigned ones too, so the count runs from 1 to
        // 7. Fatal, because the last request is read further down.
        ASSERT_EQ(requests.size(), tokens + 1);
        tokens = requests.size();
        if (c.page == nullptr) {
            EXPECT_TRUE(urls.empty());
            continue;
        }
        ASSERT_EQ(urls.size(), 1u);
        std::string expected = base() + c.page;
        if (c.isSigned) {
            // The expected signature is built apart from the program: openssl takes the MD5 of the
            // token's first 63 characters followed by the password, in upper case. The s parameter
            // still carries the whole token.
            const std::string token = WebHost::field(requests.back(), "token");
            const std::string signature = web_test::opensslMd5Upper(
                "printf '%s%s' " + photos_test::quoted(token.substr(0, 63)) + " pw");
            expected += "?u=ann@x.org&p=" + signature + "&s=" + token;
        }
        EXPECT_EQ(urls[0], expected);
    }

    // A refused token leaves it empty.
    web.configure(R"({"autologin": {"status": 404}})");
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kMyAccount, nullptr);
    auto urls = opened(1);
    ASSERT_EQ(urls.size(), 1u);
    // The page opens even without a token; only the value after the last parameter is missing.
    EXPECT_EQ(urls[0].substr(urls[0].size() - 3), "&s=");
}

TEST_F(NoticesTest, AHostWithItsOwnSchemeKeepsItForEveryKind) {
    // The scheme is part of the configured host here, so nothing may be put in front of it. One
    // signed and one unsigned kind are queued to cover both ways of building the address.
    web_test::WebLoginSetup login("https://" + web.host(), "", u"ann@x.org", u"pw", u"Ann");
    startStore();
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kMyAccount, nullptr);
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kFeedback, nullptr);
    const auto urls = opened(2);
    ASSERT_EQ(urls.size(), 2u);
    for (const std::string& url : urls) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(url.rfind("https://" + web.host() + "/", 0), 0u) << url;
    }
}

TEST_F(NoticesTest, TheAccountNoticesQueueTheirPages) {
    web_test::WebLoginSetup login(web.host(), "", u"ann@x.org", u"pw", u"Ann");
    startStore();
    {
        CAccountFullDlg full;
        // The handler has to be in place before DoModal(), which does not return until the notice
        // is closed.
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(full.m_title, u"Account Full");
            EXPECT_EQ(CWnd::FromHandle(w)->GetDlgItem(1290)->GetWindowText(),
                      u"Your quota for backing up original photos is full.  If you would like");
            desktop.clickControl(w, CAccountFullDlg::kContinue);
        });
        // Continuing returns IDCANCEL and queues nothing. The same dialog object is then run a
        // second time for the other button.
        EXPECT_EQ(full.DoModal(), IDCANCEL);
        EXPECT_TRUE(opened(0).empty());
        desktop.onModal(test::AnyWindow(),
                        [&](HWND w) { desktop.clickControl(w, CAccountFullDlg::kUpgradeNow); });
        EXPECT_EQ(full.DoModal(), IDOK);
        const auto urls = opened(1);
        ASSERT_EQ(urls.size(), 1u);
        // Compared only as far as the start of the query; the signature and token behind it are
        // covered by the test of the link kinds.
        EXPECT_EQ(urls[0].rfind(base() + "/redirect/desktop/1.0/user/Ann/plan?u=", 0), 0u);
    }
    {
        // This notice has no page of its own. If it opened one, the opened(1) after the next
        // notice would return two addresses.
        CAccountUpgradedDlg upgraded;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(upgraded.m_title, u"Account Upgraded");
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(upgraded.DoModal(), IDOK);
    }
    {
        CAccountDowngradedDlg downgraded;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(downgraded.m_title, u"Account Downgraded");
            // A click on the account link both queues the page and closes the notice with IDOK,
            // unlike the limited-term link of the quota notice.
            desktop.click(desktop.centerOf(w, CAccountDowngradedDlg::kMyAccount));
        });
        EXPECT_EQ(downgraded.DoModal(), IDOK);
        const auto urls = opened(1);
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0].rfind(base() + "/redirect/desktop/1.0/user/Ann/myaccount?u=", 0), 0u);
    }
    EXPECT_TRUE(opened(0).empty());
}

TEST_F(NoticesTest, TheImportsNoticeCanBeTurnedOffAndLeavesTheBackupChoiceAlone) {
    web_test::WebLoginSetup login(web.host(), "", u"ann@x.org", u"pw", u"Ann");
    startStore();
    const std::u16string prefsPath = DsCache::desktopPreferencesDsId(5, 2).getText();
    ASSERT_NE(cache->getDesktopPreferences(), nullptr);
    // The notice appears only while this preference is on, so the test makes no sense without it.
    ASSERT_TRUE(cache->getDesktopPreferences()->showImportUploadChoices);
    // Kept whole and compared at the end: turning off the notice may change the desktop
    // preferences but nothing in the global ones.
    const auto globalBefore = decoded(u"/vl/5/global_prefs");

    // "Learn More About Upgrading" without the box: the learn-more page, the notice again later.
    desktop.onModal(test::Caption(u"Back up originals online"), [&](HWND w) {
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, 1063)));
        desktop.clickControl(w, IDOK);
    });
    // The import goes ahead whichever button closes the notice.
    EXPECT_TRUE(cache->beginImport(true, true));
    auto urls = opened(1);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], base() + "/redirect/desktop/1.0/learnMore");
    EXPECT_TRUE(cache->getDesktopPreferences()->showImportUploadChoices);

    // Checked, then "Continue Free Plan": the box is still read.
    desktop.onModal(test::Caption(u"Back up originals online"), [&](HWND w) {
        desktop.clickControl(w, 1063);
        desktop.clickControl(w, IDCANCEL);
    });
    EXPECT_TRUE(cache->beginImport(true, true));
    EXPECT_EQ(windowPrompt.runs, 2);
    EXPECT_TRUE(opened(0).empty());
    const auto fields = decoded(prefsPath);
    ASSERT_EQ(fields.count("PREF_SHOWIMPORTUPLOADCHOICES"), 1u);
    // The last character of the decoded field is its value; 0 means the choices are no longer
    // offered.
    EXPECT_EQ(fields.at("PREF_SHOWIMPORTUPLOADCHOICES").back(), '0');
    EXPECT_EQ(decoded(u"/vl/5/global_prefs"), globalBefore);

    // The next import asks nothing.
    EXPECT_TRUE(cache->beginImport(true, true));
    // No handler waits for a dialog this time, and the count staying at 2 shows that the prompt
    // was not even asked.
    EXPECT_EQ(windowPrompt.runs, 2);
}

TEST_F(NoticesTest, TheQuotaNoticesShowTheirTextsAndTheLimitedTermLinkKeepsTheNoticeOpen) {
    web_test::WebLoginSetup login(web.host(), "", u"ann@x.org", u"pw", u"Ann");
    startStore();
    {
        CBackupOrigsFreeWithQuotaDialog notice;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(notice.m_title, u"Back up originals online");
            // The click must leave the notice running, so the address is collected inside the
            // handler while the window is still up. Only the OK after it ends DoModal().
            desktop.click(desktop.centerOf(w, CBackupOrigsFreeWithQuotaDialog::kLimitedTerm));
            EXPECT_TRUE(IsWindow(w));
            const auto urls = opened(1);
            EXPECT_EQ(urls, std::vector<std::string>{base() + "/redirect/desktop/1.0/limitedTime"});
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(notice.DoModal(), IDOK);
    }
    {
        CBackupOrigsUnlimitedQuotaDialog notice;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(notice.m_title, u"Back up originals online");
            EXPECT_EQ(CWnd::FromHandle(w)->GetDlgItem(32945)->GetWindowText(),
                      u"You are subscribed to an unlimited backup plan so you can backup and "
                      u"share all your photos at their full, original resolution.");
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(notice.DoModal(), IDOK);
    }
    // Catches a page opened by the unlimited notice, and a second one from the limited-term link.
    EXPECT_TRUE(opened(0).empty());
}

}  // namespace
