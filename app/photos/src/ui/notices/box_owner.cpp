#include "ui/notices/box_owner.h"

#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"

namespace {

// Whether `window` is owned by `main`, directly or through other windows.
bool ownedBy(ui::HWND window, ui::HWND main) {
    for (ui::HWND owner = ui::GetWindow(window, ui::GW_OWNER); owner != nullptr;
         owner = ui::GetWindow(owner, ui::GW_OWNER)) {
        if (owner == main) {
            return true;
        }
    }
    return false;
}

}  // namespace

ui::HWND boxOwner() {
    const ui::CWnd* frame = ui::AfxGetMainWnd();
    const ui::HWND main = frame != nullptr ? frame->GetSafeHwnd() : nullptr;
    // A box owned by the main window beside its running dialog (the sharing tips, say) may open
    // beneath that dialog, its words hidden until the dialog is closed; one owned by the dialog
    // stays above it and keeps it disabled until answered.
    const ui::HWND modal = ui::CurrentModalWindow();
    if (main != nullptr && modal != nullptr && ui::IsWindowVisible(modal) &&
        (ui::GetWindowLong(modal, ui::GWL_STYLE) & ui::WS_CAPTION) == ui::WS_CAPTION &&
        ownedBy(modal, main)) {
        return modal;
    }
    return main;
}
