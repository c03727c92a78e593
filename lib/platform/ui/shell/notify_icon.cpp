/*
 * Keeps the notification icons in one static list, a record for each owner and id, and gives each
 * record a pop-up window for the backend's tray to dock. Shell_NotifyIconW checks the call and
 * hands it to the add, modify or delete path. Mouse messages on an icon window go to its tooltip
 * and are then posted to the owner. Removal runs through the destruction of the icon window:
 * WM_NCDESTROY undocks it and erases the record, so pointers into the list must not be used after
 * DestroyWindow.
 */
#include "platform/ui/shell/notify_icon.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/icon.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"

namespace ui {
namespace {

constexpr char16_t kIconClass[] = u"VlNotifyIcon";

// The icon handle is the caller's and is not destroyed here. `balloon` may name a window that has
// already closed itself, so it is tested with IsWindow before use.
struct NotifyIcon {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callback = 0;
    HICON icon = nullptr;
    std::u16string tip;
    bool hidden = false;
    HWND window = nullptr;
    HWND tooltip = nullptr;  // shows `tip` while the pointer rests on the icon
    HWND balloon = nullptr;
};

std::vector<NotifyIcon>& icons() {
    static std::vector<NotifyIcon> s;
    return s;
}

// The result points into the vector and holds only until a record is added or erased.
NotifyIcon* findIcon(HWND owner, UINT id) {
    for (NotifyIcon& icon : icons()) {
        if (icon.owner == owner && icon.id == id) {
            return &icon;
        }
    }
    return nullptr;
}

NotifyIcon* findByWindow(HWND window) {
    for (NotifyIcon& icon : icons()) {
        if (icon.window == window) {
            return &icon;
        }
    }
    return nullptr;
}

// Stops one short of the capacity even when no terminator is found, so a full 64-character field
// gives 63 characters and nothing past the array is read.
std::u16string fieldText(const char16_t* field, std::size_t capacity) {
    std::size_t n = 0;
    while (n + 1 < capacity && field[n] != u'\0') {
        ++n;
    }
    return std::u16string(field, n);
}

bool isMouseMessage(UINT message) {
    // The range runs over the down, up and double-click messages of the left, right and middle
    // buttons; the wheel lies outside it.
    return message == WM_MOUSEMOVE || (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK);
}

LRESULT iconProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (isMouseMessage(message)) {
        NotifyIcon* icon = findByWindow(hwnd);
        if (icon != nullptr && icon->tooltip != nullptr) {
            // The tooltip gets no mouse input of its own from the icon window, so the message is
            // repackaged for it with the current screen position.
            MSG relayed{hwnd, message, wParam, lParam, 0, {}};
            GetCursorPos(&relayed.pt);
            SendMessage(icon->tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
        }
        if (icon != nullptr && icon->callback != 0) {
            // Posted rather than sent: the owner handles it after this procedure has returned, and
            // may then delete the icon. A callback of 0 means that none was set.
            PostMessage(icon->owner, icon->callback, icon->id, static_cast<LPARAM>(message));
        }
        return 0;
    }
    switch (message) {
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client{};
            GetClientRect(hwnd, &client);
            FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
            if (NotifyIcon* icon = findByWindow(hwnd); icon != nullptr && icon->icon != nullptr) {
                DrawIconEx(dc, 0, 0, icon->icon, client.right, client.bottom, 0, nullptr, 0);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_NCDESTROY: {
            // The tooltip is looked up while the record still exists, and the record is erased
            // last. IsWindow covers a tooltip that went earlier, as it is created with this window
            // as its owner.
            if (NotifyIcon* icon = findByWindow(hwnd); icon != nullptr && IsWindow(icon->tooltip)) {
                DestroyWindow(icon->tooltip);
            }
            if (IsBackendOpen()) {
                CurrentBackend().trayUndock(hwnd);
            }
            auto& all = icons();
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [&](const NotifyIcon& icon) { return icon.window == hwnd; }),
                      all.end());
            break;
        }
        default:
            break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void registerIconClass() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoEx(nullptr, kIconClass, &existing)) {
        return;
    }
    WNDCLASSW wc{};
    // Without this style a second quick press would arrive as another WM_LBUTTONDOWN, and owners
    // would get no double-click.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = iconProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kIconClass;
    RegisterClass(&wc);
}

// Has to run before the icon window is destroyed, since WM_NCDESTROY takes down the tooltip but
// not the balloon. The field is cleared first, so code that runs during the destruction finds no
// balloon.
void closeBalloon(NotifyIcon& icon) {
    if (icon.balloon != nullptr) {
        const HWND balloon = icon.balloon;
        icon.balloon = nullptr;
        if (IsWindow(balloon)) {
            DestroyWindow(balloon);
        }
    }
}

// The text pointer leads into `icon.tip`; use the result at once, before the tip changes or the
// record moves.
TTTOOLINFOW toolOf(NotifyIcon& icon) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = icon.window;
    tool.uId = reinterpret_cast<UINT_PTR>(icon.window);
    tool.lpszText = icon.tip.data();
    return tool;
}

// Takes the record's fields named by the flags (not the balloon).
void applyFields(NotifyIcon& icon, const NOTIFYICONDATAW& data) {
    if ((data.uFlags & NIF_MESSAGE) != 0) {
        icon.callback = data.uCallbackMessage;
    }
    if ((data.uFlags & NIF_ICON) != 0) {
        icon.icon = data.hIcon;
        InvalidateRect(icon.window, nullptr, TRUE);
    }
    if ((data.uFlags & NIF_TIP) != 0) {
        // The tip is stored before toolOf is called, because the tool record points at the stored
        // string.
        icon.tip = fieldText(data.szTip, std::size(data.szTip));
        SetWindowText(icon.window, icon.tip.c_str());
        TTTOOLINFOW tool = toolOf(icon);
        SendMessage(icon.tooltip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // The state counts only where the mask selects it: NIS_HIDDEN in dwState with a mask of 0
    // changes nothing.
    if ((data.uFlags & NIF_STATE) != 0 && (data.dwStateMask & NIS_HIDDEN) != 0) {
        icon.hidden = (data.dwState & NIS_HIDDEN) != 0;
    }
}

void showOrHide(NotifyIcon& icon) {
    ShowWindow(icon.window, icon.hidden ? SW_HIDE : SW_SHOWNA);
    if (icon.hidden) {
        closeBalloon(icon);
    }
}

BOOL addIcon(const NOTIFYICONDATAW& data) {
    if (NotifyIcon* old = findIcon(data.hWnd, data.uID)) {
        // Added again (a new host announced itself): the old window goes.
        closeBalloon(*old);
        // Erases the old record too, so `old` is dead from here. This happens before the tray is
        // checked: an add that then fails leaves no icon.
        DestroyWindow(old->window);
    }
    Backend& backend = CurrentBackend();
    if (!backend.trayAvailable()) {
        return FALSE;
    }
    registerIconClass();
    const HWND window = CreateWindowEx(WS_EX_TOOLWINDOW, kIconClass, u"", WS_POPUP, 0, 0, 0, 0,
                                       nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        return FALSE;
    }
    NotifyIcon icon;
    icon.owner = data.hWnd;
    icon.id = data.uID;
    icon.window = window;
    RegisterToolTipClass();
    icon.tooltip = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, u"", WS_POPUP | TTS_NOPREFIX, 0, 0,
                                  0, 0, window, nullptr, nullptr, nullptr);
    TTTOOLINFOW tool = toolOf(icon);
    SendMessage(icon.tooltip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
    // The record must be in the list before docking, because iconProc finds its icon by window.
    // The tool was added with an empty tip; applyFields sends the real one.
    icons().push_back(icon);
    applyFields(icons().back(), data);
    if (!backend.trayDock(window)) {
        // WM_NCDESTROY also removes the tooltip and the record just added.
        DestroyWindow(window);
        return FALSE;
    }
    // Looked up again, so that no pointer into the list is held across the docking call.
    if (NotifyIcon* added = findIcon(data.hWnd, data.uID)) {
        showOrHide(*added);
    }
    return TRUE;
}

BOOL modifyIcon(const NOTIFYICONDATAW& data) {
    NotifyIcon* icon = findIcon(data.hWnd, data.uID);
    if (icon == nullptr) {
        return FALSE;
    }
    const bool wasHidden = icon->hidden;
    applyFields(*icon, data);
    if (icon->hidden != wasHidden) {
        showOrHide(*icon);
    }
    if ((data.uFlags & NIF_INFO) != 0) {
        // New balloon data closes the old balloon even when nothing replaces it; empty text is
        // thus the way to take a balloon down.
        closeBalloon(*icon);
        const std::u16string text = fieldText(data.szInfo, std::size(data.szInfo));
        if (!text.empty() && !icon->hidden) {
            std::optional<RECT> place;
            if (IsBackendOpen()) {
                place = CurrentBackend().trayIconRect(icon->window);
            }
            icon->balloon = shell::ShowBalloon(
                fieldText(data.szInfoTitle, std::size(data.szInfoTitle)), text,
                place ? &*place : nullptr, data.uTimeout == 0 ? 10'000 : data.uTimeout);
        }
    }
    return TRUE;
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (!core::CheckUiThread("Shell_NotifyIconW") || data == nullptr || !IsWindow(data->hWnd)) {
        return FALSE;
    }
    switch (message) {
        case NIM_ADD:
            return addIcon(*data);
        case NIM_MODIFY:
            return modifyIcon(*data);
        case NIM_DELETE: {
            NotifyIcon* icon = findIcon(data->hWnd, data->uID);
            if (icon == nullptr) {
                return FALSE;
            }
            closeBalloon(*icon);
            DestroyWindow(icon->window);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HWND NotifyIconWindow(HWND owner, UINT id) {
    NotifyIcon* icon = findIcon(owner, id);
    return icon == nullptr ? nullptr : icon->window;
}

HWND NotifyIconBalloon(HWND owner, UINT id) {
    NotifyIcon* icon = findIcon(owner, id);
    // A balloon that timed out or was clicked leaves its handle behind in the record; IsWindow
    // turns that into null.
    return icon == nullptr || !IsWindow(icon->balloon) ? nullptr : icon->balloon;
}

}  // namespace ui
