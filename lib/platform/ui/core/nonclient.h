// The default non-client geometry: frame width and the caption buttons, which lie where a
// skinned caption paints its close button, so that the painted button and the live one
// coincide.
//
// A WS_THICKFRAME window has a sizing frame of SM_CXFRAME; WS_DLGFRAME (so WS_CAPTION) or
// WS_EX_DLGMODALFRAME a dialog frame of SM_CXDLGFRAME; WS_BORDER alone one pixel. WS_CAPTION
// adds a caption band of SM_CYCAPTION below the frame, WS_EX_CLIENTEDGE a sunken edge of
// SM_CXEDGE inside it. The caption buttons (close with WS_SYSMENU, then maximise and minimise
// with their boxes) are squares of side s, s = 15, 20 or 25 for SM_CXFRAME + SM_CYCAPTION of
// at most 27, at most 32, or more (whatever the window's own frame); the close box is (W − 4 − s,
// 6)-(W − 4, 6 + s) in window coordinates and each further box lies s + 2 to the left of the
// previous one.
//
// A maximised window (WS_MAXIMIZE) cannot be sized, so a WS_THICKFRAME window has no frame while
// maximised: its caption starts at the window's top, the close box is (W − 2 − s, 2)-(W − 2,
// 2 + s), and the maximise box shows the restore glyph. While a box is pressed and the pointer
// is on it, it is painted pressed.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

int FrameWidth(DWORD style, DWORD exStyle);
int CaptionButtonSize(DWORD style, DWORD exStyle);
// HTCLOSE, HTMAXBUTTON or HTMINBUTTON of a window `windowWidth` wide (window coordinates).
RECT CaptionButtonRect(int hit, int windowWidth, DWORD style, DWORD exStyle);
// The menu band of a window in window coordinates; empty when it has no menu.
RECT MenuBandRect(HWND hwnd);

// What core asks of the menu component. Every call is made on the UI thread.
struct MenuBandHook {
    // Draws the band (`band`, window coordinates) of `hwnd`'s `menu` into `dc`.
    void (*paint)(HWND hwnd, HMENU menu, HDC dc, const RECT& band);
    // A press in the band at `screen`: tracks the menu bar from the item there.
    void (*trackFromPoint)(HWND hwnd, HMENU menu, POINT screen);
    // Alt + `key` (WM_SYSCOMMAND SC_KEYMENU): tracks the menu bar from the item whose
    // mnemonic the key is.
    void (*trackFromKey)(HWND hwnd, HMENU menu, WCHAR key);
    // `hwnd` was destroyed with `menu` as its menu, which goes with it.
    void (*windowDestroyed)(HWND hwnd, HMENU menu);
};
// One hook for the process (null removes it); installed before any menu exists.
void SetMenuBandHook(const MenuBandHook* hook);

}  // namespace ui
