/*
 * Keeps accelerator tables behind handles and turns matching key messages into commands. Tables
 * enter one handle table through CreateAcceleratorTable, which LoadAccelerators also uses after
 * checking its cache by module and id. TranslateAccelerator resolves the handle, tests the entries
 * in order and sends the first match's command. The public calls check for the UI thread first,
 * and the shared tables have no lock of their own.
 */
#include "platform/ui/menu/accelerators.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/base/handle_table.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/res/resource_module.h"

namespace ui {
namespace {

using Table = std::vector<ACCEL>;

// Allocated once and never deleted, so handles still resolve while other static objects are
// destroyed at exit.
HandleTable<Table>& tables() {
    static auto* s_tables = new HandleTable<Table>(kAcceleratorTag);
    return *s_tables;
}

// Loaded tables by module and id, so each is made once.
std::map<std::pair<HINSTANCE, UINT>, HACCEL>& loaded() {
    static auto* s_loaded = new std::map<std::pair<HINSTANCE, UINT>, HACCEL>();
    return *s_loaded;
}

Table* find(HACCEL table) {
    return tables().find(reinterpret_cast<std::uintptr_t>(table));
}

bool isDown(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// Shift and Ctrl come from the key state, Alt from bit 29 of the message's lParam. Modifiers must
// match exactly: an entry with FVIRTKEY and FCONTROL for key 0x53 accepts Ctrl+S but not
// Ctrl+Shift+S, because FSHIFT is clear while Shift is down.
bool matches(const ACCEL& entry, const MSG& msg) {
    const bool alt = (msg.lParam & (LPARAM{1} << 29)) != 0;
    if ((entry.fVirt & FVIRTKEY) != 0) {
        if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) {
            return false;
        }
        return entry.key == msg.wParam && ((entry.fVirt & FSHIFT) != 0) == isDown(VK_SHIFT) &&
               ((entry.fVirt & FCONTROL) != 0) == isDown(VK_CONTROL) &&
               ((entry.fVirt & FALT) != 0) == alt;
    }
    if (msg.message != WM_CHAR && msg.message != WM_SYSCHAR) {
        return false;
    }
    // FSHIFT and FCONTROL are not consulted for character entries; only Alt is compared.
    return entry.key == msg.wParam && ((entry.fVirt & FALT) != 0) == alt;
}

}  // namespace

HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
    if (!core::CheckUiThread("CreateAcceleratorTable") || entries == nullptr || count <= 0) {
        return nullptr;
    }
    auto table = std::make_unique<Table>(entries, entries + count);
    return reinterpret_cast<HACCEL>(tables().add(std::move(table)));
}

HACCEL LoadAccelerators(HINSTANCE module, UINT id) {
    if (!core::CheckUiThread("LoadAccelerators")) {
        return nullptr;
    }
    // A null module is keyed as the program module, so both spellings share one cached handle.
    const auto key = std::make_pair(module == nullptr ? res::ProgramModule() : module, id);
    auto it = loaded().find(key);
    // DestroyAcceleratorTable leaves the cache entry behind, so a remembered handle counts only
    // while it still resolves; otherwise the table is made again and the entry overwritten.
    if (it != loaded().end() && find(it->second) != nullptr) {
        return it->second;
    }
    const res::AcceleratorTable* entries = FindAcceleratorTable(module, id);
    if (entries == nullptr || entries->empty()) {
        return nullptr;
    }
    const HACCEL table = CreateAcceleratorTable(entries->data(), static_cast<int>(entries->size()));
    loaded()[key] = table;
    return table;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    if (!core::CheckUiThread("DestroyAcceleratorTable")) {
        return FALSE;
    }
    return tables().remove(reinterpret_cast<std::uintptr_t>(table)) ? TRUE : FALSE;
}

int CopyAcceleratorTable(HACCEL table, ACCEL* entries, int count) {
    const Table* t = core::CheckUiThread("CopyAcceleratorTable") ? find(table) : nullptr;
    if (t == nullptr) {
        return 0;
    }
    if (entries == nullptr) {
        return static_cast<int>(t->size());
    }
    // A negative count copies nothing: with count -1, n is -1 and the answer is 0.
    const int n = std::min(count, static_cast<int>(t->size()));
    std::copy_n(t->begin(), std::max(n, 0), entries);
    return std::max(n, 0);
}

int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg) {
    const Table* t = core::CheckUiThread("TranslateAccelerator") ? find(table) : nullptr;
    if (t == nullptr || msg == nullptr || hwnd == nullptr) {
        return 0;
    }
    for (const ACCEL& entry : *t) {
        if (matches(entry, *msg)) {
            // The handler may destroy this table, so neither the entry nor the table is touched
            // after the send.
            SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

}  // namespace ui
