#include "ui/notices/later_message_box.h"

#include <utility>

#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "mirror/ds_cache.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/notices/box_owner.h"

namespace {

// Shows one message box on the UI thread. The owner is found when the box shows: the window the
// person is in by then, never the one of the moment it was asked for.
class MessageBoxTask : public VlTask {
  public:
    MessageBoxTask(std::u16string text, std::u16string caption)
        : VlTask(nullptr, 1), m_text(std::move(text)), m_caption(std::move(caption)) {}
    void execute() override {
        ui::MessageBox(boxOwner(), m_text.c_str(), m_caption.c_str(),
                       ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }

  private:
    std::u16string m_text;
    std::u16string m_caption;
};

}  // namespace

void showMessageBoxLater(std::u16string text, std::u16string caption) {
    DsCache* cache = DsCache::instance();
    if (VlTaskGroup* group = cache != nullptr ? cache->uiGroup() : nullptr) {
        group->addTask(new MessageBoxTask(std::move(text), std::move(caption)));
    }
}
