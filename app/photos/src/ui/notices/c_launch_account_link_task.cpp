#include "ui/notices/c_launch_account_link_task.h"

#include <string>

#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "mirror/ds_cache.h"
#include "platform/os/shell/vl_opener.h"
#include "platform/res_lookup.h"
#include "ui/notices/later_message_box.h"
#include "web/web_links.h"

namespace {

constexpr ui::UINT kAppTitleCaption = 128;
constexpr ui::UINT kHelpNotShownText = 3102;

// The page of a signed kind (after the user's redirect path), or of a plain one; empty for
// kinds that open nothing.
const char16_t* signedPage(int kind) {
    switch (kind) {
        case CLaunchAccountLinkTask::kMyAccount:
            return u"/myaccount";
        case CLaunchAccountLinkTask::kPlan:
            return u"/plan";
        case CLaunchAccountLinkTask::kHelp:
            return u"/help";
        default:
            return nullptr;
    }
}

const char16_t* plainPage(int kind) {
    switch (kind) {
        case CLaunchAccountLinkTask::kLearnMore:
            return u"/redirect/desktop/1.0/learnMore";
        case CLaunchAccountLinkTask::kLimitedTime:
            return u"/redirect/desktop/1.0/limitedTime";
        case CLaunchAccountLinkTask::kFeedback:
            return u"/redirect/desktop/1.0/feedback";
        default:
            return nullptr;
    }
}

}  // namespace

CLaunchAccountLinkTask::CLaunchAccountLinkTask(VlTaskManager* manager, int kind, ui::HWND owner)
    : VlTask(manager, kPriority), m_kind(kind), m_owner(owner) {}

void CLaunchAccountLinkTask::execute() {
    if (const char16_t* page = signedPage(m_kind)) {
        const std::u16string path =
            u"/redirect/desktop/1.0/user/" + currentWebLogin().displayName + page;
        if (m_kind != kHelp) {
            openSignedLink(path);  // the signed link fetches its own auto-login text
            return;
        }
        // Without a browser to open it, the person learns where the help is: its address
        // without the sign-in, which is for one use and not to be shown.
        auto tell = [text = loadResWString(kHelpNotShownText) + u"\n" + getWebBaseUrl() + path,
                     caption = loadResWString(kAppTitleCaption)] {
            showMessageBoxLater(text, caption);
        };
        const auto ended = [tell](bool opened) {
            if (!opened) {
                tell();
            }
        };
        if (!openSignedLink(path, ended)) {
            tell();
        }
        return;
    }
    // The service expects the auto-login request whatever the page.
    fetchAutoLoginToken();
    if (const char16_t* page = plainPage(m_kind)) {
        vl_os::openWithDesktop(toRequestUrl(getWebBaseUrl() + page));
    }
}

void CLaunchAccountLinkTask::queue(int kind, ui::HWND owner) {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->generalGroup() == nullptr) {
        return;
    }
    mirror->generalGroup()->addTask(new CLaunchAccountLinkTask(&mirror->pool(), kind, owner));
}
