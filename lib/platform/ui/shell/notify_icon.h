// Shell_NotifyIconW: an icon of the owner's in the notification area, with a tooltip and
// balloons.
//
// Each icon (owner window, id) has a hidden top-level window of its own that the display's
// notification-area host docks and shows (X11: the XEmbed system tray; headless: the test
// desktop's fake host). The icon window draws the icon scaled to the size the host gives it;
// the host's clicks on it reach the owner as its callback message, wParam the icon id and
// lParam the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
// WM_RBUTTONUP, WM_MOUSEMOVE…). NIM_ADD fails when no host runs; when a host appears later,
// every top-level window gets "TaskbarCreated" and owners add their icons again (an add of
// an icon that exists replaces it). NIS_HIDDEN takes the icon out of sight but keeps it
// docked. A balloon (NIF_INFO with text) is a pop-up of the layer's own near the icon (at
// the bottom-right of the work area when the icon has no place on the screen), closed after
// its time-out on the layer's clock or by a click on it. UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_STATE = 0x08;
inline constexpr UINT NIF_INFO = 0x10;

inline constexpr DWORD NIS_HIDDEN = 0x01;
inline constexpr DWORD NIS_SHAREDICON = 0x02;

inline constexpr DWORD NIIF_NONE = 0;
inline constexpr DWORD NIIF_INFO = 1;
inline constexpr DWORD NIIF_WARNING = 2;
inline constexpr DWORD NIIF_ERROR = 3;

struct NOTIFYICONDATAW {
    DWORD cbSize = sizeof(NOTIFYICONDATAW);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    char16_t szTip[128] = {};  // at most 127 characters and the terminator
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    char16_t szInfo[256] = {};
    union {
        UINT uTimeout = 0;  // milliseconds; 0: 10,000
        UINT uVersion;
    };
    char16_t szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
};

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// The icon window of (owner, id), null when there is no such icon (what a host docks; tests
// click it). Its text is the tooltip.
HWND NotifyIconWindow(HWND owner, UINT id);
// The balloon shown for (owner, id), or null.
HWND NotifyIconBalloon(HWND owner, UINT id);

namespace shell {
// The balloon pop-up (balloon.cpp): shows `title` and `text` with the information icon near
// `anchor` (screen; null: the bottom-right of the work area) and closes itself after
// `timeoutMs` on the layer's clock or when clicked. Answers its window.
HWND ShowBalloon(const std::u16string& title, const std::u16string& text, const RECT* anchor,
                 UINT timeoutMs);
}  // namespace shell

}  // namespace ui
