// Reading the popup menu a right click opens: its items as drawn, their command ids, and the
// owner-drawn items' own texts.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/testing/desktop.h"
#include "ui/menus/my_menu.h"

namespace photos_ui_test {

struct OpenedMenu {
    bool shown = false;
    std::vector<ui::test::MenuItemView> items;
    std::vector<std::u16string> texts;  // the owner-drawn items' own texts
};

// Right-clicks the screen point and reads the menu that opened, closing it unchosen.
inline OpenedMenu rightClickMenu(ui::test::Desktop& desktop, ui::POINT screen) {
    OpenedMenu opened;
    desktop.onMenu([&](ui::HMENU popup) {
        opened.shown = true;
        opened.items = desktop.menuItems(popup);
        if (auto* menu = dynamic_cast<MyMenu*>(ui::CMenu::FromHandlePermanent(popup))) {
            for (const auto& record : menu->items()) {
                opened.texts.push_back(record->text);
            }
        }
        ui::EndMenu();
    });
    desktop.rightClick(screen);
    return opened;
}

// The items' command ids, 0 for a separator.
inline std::vector<ui::UINT> menuIds(const std::vector<ui::test::MenuItemView>& items) {
    std::vector<ui::UINT> ids;
    for (const auto& item : items) {
        ids.push_back(item.separator ? 0 : item.id);
    }
    return ids;
}

}  // namespace photos_ui_test
