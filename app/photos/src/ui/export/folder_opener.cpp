/*
 * Opens a folder with the desktop's opener and gives the same message whether failure shows at
 * once or later.
 */
#include "ui/export/folder_opener.h"

#include "platform/ui/dialog/message_box.h"
#include "platform/win32_helpers.h"
#include "ui/notices/box_owner.h"
#include "ui/notices/later_message_box.h"

void openFolderOrTell(ui::HWND owner, const std::u16string& path, bool select,
                      const std::u16string& text, const std::u16string& caption) {
    // Runs on the thread that reaps the opener.
    auto failed = [text, caption] { showMessageBoxLater(text, caption); };
    // The callback holds copies of both texts, as it may run after this call has returned.
    if (!showInExplorer(path, select, failed))
        ui::MessageBox(owner != nullptr ? owner : boxOwner(), text.c_str(), caption.c_str(),
                       ui::MB_OK | ui::MB_ICONEXCLAMATION);
}
