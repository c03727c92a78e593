// What the controls share when painting and notifying (not for code outside the component).
// UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui::controls {

// The font a control draws with: WM_GETFONT's, else the stock GUI font.
HFONT ControlFont(HWND control);
// The brush the parent answers to `message` (WM_CTLCOLORSTATIC, WM_CTLCOLORBTN) for `dc`, the
// parent's default when it answers none; the DC's colours are what the parent set.
HBRUSH ControlColour(HWND control, HDC dc, UINT message);
// A dotted frame inside `rect`, the focus mark.
void DrawFocusFrame(HDC dc, const RECT& rect);
// The paint messages of a control that draws its whole client area itself: WM_PAINT (between
// BeginPaint and EndPaint) and WM_PRINTCLIENT (into the DC in wParam) draw through `paint`;
// WM_ERASEBKGND is answered as done, since the paint covers every pixel.
LRESULT SelfPaint(HWND hwnd, UINT message, WPARAM wParam, void (*paint)(HWND, HDC));
// WM_COMMAND (id, code, control) to the parent.
void NotifyParent(HWND control, UINT code);

// The classes' procedures and the extra bytes their windows keep.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxExProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline constexpr int kStaticExtraBytes = sizeof(LONG_PTR);    // the image
inline constexpr int kButtonExtraBytes = sizeof(LONG_PTR);    // the state bits
inline constexpr int kEditExtraBytes = sizeof(LONG_PTR);      // the edit's state
inline constexpr int kListBoxExtraBytes = sizeof(LONG_PTR);   // the items
inline constexpr int kProgressExtraBytes = sizeof(LONG_PTR);  // range and position
inline constexpr int kComboExtraBytes = sizeof(LONG_PTR);     // items and the open list

}  // namespace ui::controls
