#include "ui/export/folder_opener.h"

#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "mirror/ds_cache.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/win32_helpers.h"

namespace {

// Shows one message box on the UI thread.
class TellTask : public VlTask {
  public:
    TellTask(std::u16string text, std::u16string caption)
        : VlTask(nullptr, 1), m_text(std::move(text)), m_caption(std::move(caption)) {}
    void execute() override {
        ui::MessageBox(nullptr, m_text.c_str(), m_caption.c_str(),
                       ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }

  private:
    std::u16string m_text;
    std::u16string m_caption;
};

}  // namespace

void openFolderOrTell(ui::HWND owner, const std::u16string& path, bool select,
                      const std::u16string& text, const std::u16string& caption) {
    // Runs on the thread that reaps the opener: the mirror is looked up then, not now.
    auto failed = [text, caption] {
        DsCache* cache = DsCache::instance();
        if (VlTaskGroup* group = cache != nullptr ? cache->uiGroup() : nullptr)
            group->addTask(new TellTask(text, caption));
    };
    if (!showInExplorer(path, select, failed))
        ui::MessageBox(owner, text.c_str(), caption.c_str(), ui::MB_OK | ui::MB_ICONEXCLAMATION);
}
