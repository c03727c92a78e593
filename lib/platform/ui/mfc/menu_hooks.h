// What the MFC-shaped classes ask of the menu component, which installs it before any frame
// loads a menu (menu/menu_support.h). Without it frames load neither menus nor accelerators and
// owner-drawn menu items are neither measured nor drawn by their menu objects.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

struct MenuHooks {
    // The menu of resource `id`, or null when the module has none.
    HMENU (*loadMenu)(HINSTANCE module, UINT id);
    // The accelerator table of resource `id`, or null.
    HACCEL (*loadAccelerators)(HINSTANCE module, UINT id);
    // TRUE when `msg` is a key of `table` (its command was sent to `hwnd` as WM_COMMAND).
    int (*translateAccelerator)(HWND hwnd, HACCEL table, MSG* msg);
    // WM_MEASUREITEM or WM_DRAWITEM of a menu item, for the item's menu object (CMenu::
    // MeasureItem, CMenu::DrawItem); TRUE when an object took it.
    BOOL (*ownerDrawMenuItem)(UINT message, LPARAM lParam);
    // Frees the temporary menu objects (the application's idle time).
    void (*deleteTempMenus)();
};

// One set for the process; null removes it.
void SetMenuHooks(const MenuHooks* hooks);
// The installed hooks, or null.
const MenuHooks* GetMenuHooks();

}  // namespace ui
