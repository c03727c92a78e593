// The main frame's side of the owner-drawn menus: bringing a popup up to date as it opens and
// answering mnemonic keys for menus whose items carry no text the platform could search.
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/menus/my_menu.h"

using namespace ui;

namespace {

// Owner-drawn pop-ups are slightly translucent.
constexpr BYTE kPopupAlpha = 227;

MyMenu* ownerDrawnMenu(HMENU handle) {
    return dynamic_cast<MyMenu*>(CMenu::FromHandlePermanent(handle));
}

void makePopupTranslucent() {
    // The pop-up's window exists before its owner hears of it; only one pop-up of these menus
    // is open at a time.
    HWND window = FindWindow(kPopupMenuClass, nullptr);
    if (window == nullptr) {
        return;
    }
    SetWindowLong(window, GWL_EXSTYLE, GetWindowLong(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(window, 0, kPopupAlpha, LWA_ALPHA);
}

}  // namespace

void CMainFrame::OnInitMenuPopup(CMenu* popup, UINT, BOOL sysMenu) {
    Default();
    if (popup == nullptr || sysMenu) {
        return;
    }
    MyMenu* owned = ownerDrawnMenu(popup->GetSafeHmenu());
    CPhotosDoc::ReplaceItemText replaceText;
    if (owned != nullptr) {
        // Owner-drawn items keep their texts in their records, not in the platform menu.
        replaceText = [owned](const std::u16string& from, const std::u16string& to) {
            return owned->SetItemText(to, from);
        };
    }
    CPhotosDoc::UpdateMenuPopup(*this, *popup, replaceText);
    if (owned != nullptr) {
        makePopupTranslucent();
    }
}

LRESULT CMainFrame::OnMenuChar(UINT key, UINT, CMenu* menu) {
    MyMenu* owned = menu != nullptr ? ownerDrawnMenu(menu->GetSafeHmenu()) : nullptr;
    return owned != nullptr ? owned->FindMnemonic(key) : 0;
}
