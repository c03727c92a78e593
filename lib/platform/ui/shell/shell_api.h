// The taskbar queries a notification icon's owner makes. There is no taskbar window here
// (FindWindow("Shell_TrayWnd") answers null) and no application-bar service:
// SHAppBarMessage fails, so callers fall back to the work area (SPI_GETWORKAREA). Window
// animations are off (SPI_GETANIMATION), and DrawAnimatedRects draws nothing.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

inline constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;

inline constexpr UINT ABE_LEFT = 0;
inline constexpr UINT ABE_TOP = 1;
inline constexpr UINT ABE_RIGHT = 2;
inline constexpr UINT ABE_BOTTOM = 3;

inline constexpr int IDANI_CAPTION = 3;

struct APPBARDATA {
    DWORD cbSize = sizeof(APPBARDATA);
    HWND hWnd = nullptr;
    UINT uCallbackMessage = 0;
    UINT uEdge = 0;
    RECT rc{};
    LPARAM lParam = 0;
};

// 0 (failure) for every message: there is no taskbar to ask.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);

// Draws nothing and answers TRUE.
BOOL DrawAnimatedRects(HWND hwnd, int animation, const RECT* from, const RECT* to);

}  // namespace ui
