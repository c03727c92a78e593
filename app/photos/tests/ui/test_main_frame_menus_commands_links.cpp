// The commands that leave the program or change its settings: Help and Send Feedback hand their
// addresses to the desktop's opener (the web host is the test host on 127.0.0.1), and Options
// runs the sheet whose OK sets the content view's cache limit and posts the options task.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "content_view_albums_fixture.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/dialog/c_property_sheet.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_photos_doc.h"
#include "web_test_support.h"

using namespace std::chrono_literals;
using namespace ui;

namespace {

const std::string kUser = "alice";
const std::string kPassword = "s3cret";
const std::string kDisplayName = "alicepix";

class CommandLinksTest : public photos_ui_test::ContentViewAlbumsFixture {
  protected:
    void SetUp() override {
        ContentViewAlbumsFixture::SetUp();
        ASSERT_TRUE(m_host.running());
        m_stubs.add("xdg-open");
        m_login = std::make_unique<web_test::WebLoginSetup>(m_host.host(), "", web_test::w(kUser),
                                                            web_test::w(kPassword),
                                                            web_test::w(kDisplayName));
    }

    // Sends `id` as the menus do and answers the one address the opener was given.
    std::string openedBy(UINT id) {
        const size_t before = m_stubs.runs("xdg-open").size();
        frame().SendMessage(WM_COMMAND, id, 0);
        desktop.pumpUntil([&] { return m_stubs.runs("xdg-open").size() > before; }, 30s);
        const auto runs = m_stubs.runs("xdg-open");
        if (runs.size() != before + 1 || runs.back().size() != 1) {
            ADD_FAILURE() << "the opener was not run once with one argument";
            return "";
        }
        return runs.back()[0];
    }

    std::string lastToken() {
        const auto issued = m_host.requestsTo("/account/access/auto-login");
        if (issued.empty()) {
            ADD_FAILURE() << "no auto-login text was fetched";
            return "";
        }
        return web_test::WebHost::field(issued.back(), "token");
    }

    web_test::WebHost m_host;
    photos_ui_test::StubPrograms m_stubs;
    std::unique_ptr<web_test::WebLoginSetup> m_login;
};

TEST_F(CommandLinksTest, HelpOpensTheSignedHelpPage) {
    const std::string opened = openedBy(CPhotosDoc::kHelp);
    const std::string token = lastToken();
    ASSERT_FALSE(token.empty());
    // Signed with the first 63 characters of the token and the password, as the site checks it.
    const std::string signature = web_test::opensslMd5Upper(
        "printf '%s%s' '" + token.substr(0, 63) + "' '" + kPassword + "'");
    EXPECT_EQ(opened, "http://" + m_host.host() + "/redirect/desktop/1.0/user/" + kDisplayName +
                          "/help?u=" + kUser + "&p=" + signature + "&s=" + token);
}

TEST_F(CommandLinksTest, SendFeedbackOpensTheFeedbackPageAfterTheAutoLoginRequest) {
    const std::string opened = openedBy(CPhotosDoc::kSendFeedback);
    EXPECT_EQ(opened, "http://" + m_host.host() + "/redirect/desktop/1.0/feedback");
    // The service counts the request even though the page takes no signature.
    EXPECT_EQ(m_host.requestsTo("/account/access/auto-login").size(), 1u);
}

// Keeps the content view's cache limit apart from the file-cache manager, so that only the
// options task can change the manager's limit. A base class: the view is made while the
// fixture is constructed.
class ViewCacheLimit {
  protected:
    ViewCacheLimit() {
        CVelmorantDlg::setFileCacheLimitForTesting(
            {[this] { return m_viewLimit; }, [this](int64_t limit) { m_viewLimit = limit; }});
    }
    ~ViewCacheLimit() { CVelmorantDlg::setFileCacheLimitForTesting({}); }

    int64_t m_viewLimit = 500 * int64_t{1048576};
};

class OptionsCommandTest : protected ViewCacheLimit, public CommandLinksTest {};

TEST_F(OptionsCommandTest, OkSetsTheCacheLimitAndPostsTheOptionsTask) {
    int pages = 0;
    bool shown = false;
    desktop.onModal(test::Caption(u"Options"), [&](HWND sheet) {
        shown = true;
        const HWND tabs = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0));
        pages = static_cast<int>(SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0));
        SendMessage(sheet, PSM_SETCURSEL, 0, 0);
        const HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        const HWND bar = GetDlgItem(page, 1049);
        static_cast<CSliderCtrl*>(CWnd::FromHandle(bar))->SetPos(700);
        SendMessage(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 700),
                    reinterpret_cast<LPARAM>(bar));
        desktop.clickControl(sheet, IDOK);
    });
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kOptions, 0);
    desktop.pumpUntilIdle();
    ASSERT_TRUE(shown);
    EXPECT_EQ(pages, 4);
    // The stored limit keeps 40 MB of the slider's value in hand.
    const int64_t limit = 660 * int64_t{1048576};
    EXPECT_EQ(contentView().cacheLimitMegabytes(), 660u);
    EXPECT_EQ(m_viewLimit, limit);
    EXPECT_TRUE(desktop.pumpUntil(
        [&] { return VlFileCacheManager::instance().getDefaultCacheLimit() == limit; }, 30s));
}

}  // namespace
