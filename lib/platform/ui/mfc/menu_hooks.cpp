/*
 * Keeps one process-wide pointer to the caller's hook table, neither copied nor freed.
 */
#include "platform/ui/mfc/menu_hooks.h"

namespace ui {
namespace {
const MenuHooks* s_hooks = nullptr;
}  // namespace

void SetMenuHooks(const MenuHooks* hooks) {
    s_hooks = hooks;
}

const MenuHooks* GetMenuHooks() {
    return s_hooks;
}

}  // namespace ui
