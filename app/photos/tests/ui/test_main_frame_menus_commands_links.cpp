// The commands that leave the program or change its settings: Help and Send Feedback hand their
// addresses to the desktop's opener (the web host is the test host on 127.0.0.1; Help names its
// address when no opener shows it), and Options runs the sheet whose OK sets the content view's
// cache limit and posts the options task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "content_view_web_fixture.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/tests/test_process_util.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/dialog/c_property_sheet.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_photos_doc.h"
#include "web_test_support.h"

using namespace std::chrono_literals;
using namespace ui;

namespace {

using CommandLinksTest = photos_ui_test::ContentViewWebFixture;

TEST_F(CommandLinksTest, HelpOpensTheSignedHelpPage) {
    const std::string opened = openedBy(CPhotosDoc::kHelp);
    const std::string token = lastToken();
    ASSERT_FALSE(token.empty());
    // Signed with the first 63 characters of the token and the password, as the site checks it.
    const std::string signature = signatureFor(token);
    EXPECT_EQ(opened, "http://" + m_host.host() + "/redirect/desktop/1.0/user/" + kDisplayName +
                          "/help?u=" + kUser + "&p=" + signature + "&s=" + token);
}

// An opener that ends in failure, then none on PATH: the person is told where the help page
// is, its address without the one-time sign-in.
TEST_F(CommandLinksTest, HelpThatCannotBeOpenedSaysWhereTheHelpIs) {
    const std::u16string told = u"The help could not be opened. It is at:\nhttp://" +
                                web_test::w(m_host.host()) + u"/redirect/desktop/1.0/user/" +
                                web_test::w(kDisplayName) + u"/help";
    m_stubs.add("xdg-open", "exit 4\n");
    const char* saved = std::getenv("PATH");
    const std::string path = saved != nullptr ? saved : "";
    vl_test_process::TempDir empty;
    for (size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the opener fails" : "no opener");
        if (round == 1) {
            ::setenv("PATH", empty.path().c_str(), 1);
        }
        desktop.answerMessageBox(test::TextHas(u"could not be opened"), IDOK);
        frame().SendMessage(WM_COMMAND, CPhotosDoc::kHelp, 0);
        const bool shown =
            desktop.pumpUntil([&] { return desktop.messageBoxes().size() == round + 1; }, 30s);
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(shown);
        EXPECT_EQ(desktop.messageBoxes().back().text, told);
    }
    EXPECT_EQ(m_stubs.runs("xdg-open").size(), 1u);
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
