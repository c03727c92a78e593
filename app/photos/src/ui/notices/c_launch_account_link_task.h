// CLaunchAccountLinkTask: opens a page of the online service in the user's browser, off the UI
// thread: the user's account, plan and help pages signed in (kinds 0, 1 and 5), or the
// learn-more, limited-time and feedback pages (3, 4 and 6). Kind 2 and unknown kinds open
// nothing. Every kind fetches a fresh auto-login text first, as the signed links do. When the
// help page cannot be opened (no opener, or one that fails) a message box on the UI thread
// names its address.
#pragma once

#include <cstdint>
#include <string>

#include "framework/task/vl_task.h"
#include "platform/ui/base/win_types.h"

class CLaunchAccountLinkTask : public VlTask {
  public:
    enum Kind {
        kMyAccount = 0,
        kPlan = 1,
        kNone = 2,
        kLearnMore = 3,
        kLimitedTime = 4,
        kHelp = 5,
        kFeedback = 6
    };
    static constexpr int32_t kPriority = 2;

    CLaunchAccountLinkTask(VlTaskManager* manager, int kind, ui::HWND owner);

    void execute() override;

    // Queues a task of `kind` on the store mirror's general group; nothing without a mirror.
    static void queue(int kind, ui::HWND owner);

  private:
    int m_kind;
    ui::HWND m_owner;
};
