// The menu records behind menu handles, shared by the parts of the menu component (not for code
// outside it). UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/menu/menu.h"

namespace ui::menu {

struct Item {
    // MF_ type and state bits (MF_STRING/SEPARATOR/OWNERDRAW/POPUP, MF_GRAYED/DISABLED/CHECKED,
    // MF_DEFAULT); never MF_BYPOSITION.
    UINT flags = 0;
    UINT id = 0;              // command id; 0 for a separator
    HMENU submenu = nullptr;  // MF_POPUP items
    std::u16string text;      // MF_STRING items
    UINT_PTR data = 0;        // MF_OWNERDRAW items: what WM_MEASUREITEM/WM_DRAWITEM carry
    // An owner-drawn item's size, asked once (again after the item changes).
    bool measured = false;
    SIZE measuredSize{0, 0};
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
    MENUINFO info{};  // what SetMenuInfo kept (cbSize and fMask unused)
};

// The record of a live menu, or null.
Menu* FindMenu(HMENU menu);

// An item found by position or by command id (depth first through submenus).
struct ItemRef {
    HMENU menu;
    Menu* record;
    int index;
    Item& item() const { return record->items[static_cast<std::size_t>(index)]; }
};
std::optional<ItemRef> FindItem(HMENU menu, UINT item, UINT flags);

// The command id an owner-drawn item reports (its id, or a popup's submenu handle).
UINT ItemReportedId(const Item& item);

bool IsSeparator(const Item& item);
// Not grayed or disabled (separators never are); only such items are chosen.
bool IsEnabled(const Item& item);

// The character after the item's "&" (upper-cased), or 0 when the text marks none.
char16_t Mnemonic(const std::u16string& text);

}  // namespace ui::menu
