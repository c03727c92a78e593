// Painting: update regions, WM_PAINT and the frame's WM_NCPAINT, window DCs, redrawing and
// scrolling.
//
// Every top-level window renders into its own surface (its whole window rectangle); a child
// draws into its top-level window's surface, limited to what its ancestors' client areas
// leave visible, less its children when it has WS_CLIPCHILDREN and less the siblings above it
// when it has WS_CLIPSIBLINGS. Invalidating a window without WS_CLIPCHILDREN also invalidates
// its children where they overlap. After WM_SETREDRAW FALSE a window collects no update region
// and its DCs draw nothing until WM_SETREDRAW TRUE. UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

// `rect` in client coordinates; null: the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL ValidateRgn(HWND hwnd, HRGN region);
// The bounding box of the update region; FALSE when it is empty. With `erase` the background
// is erased now when it was due.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase);
// Sends WM_PAINT now when the window has something to paint.
BOOL UpdateWindow(HWND hwnd);
// RDW_INVALIDATE/VALIDATE with ERASE/NOERASE, FRAME/NOFRAME, ALLCHILDREN/NOCHILDREN,
// UPDATENOW/ERASENOW. `region` wins over `rect`; both null: the whole client area.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);

// Sends WM_NCPAINT when the frame is due, then WM_ERASEBKGND when the update region asks for
// erasing; answers a DC clipped to the update region (client coordinates) and validates it.
// Inside a WM_NCPAINT handler too.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A DC over the client area (null window: a DC of the screen that draws nowhere), and over the
// whole window. Give it back with ReleaseDC.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// Moves the children (SW_SCROLLCHILDREN) and invalidates the scrolled area (SW_INVALIDATE,
// SW_ERASE); no pixels are copied, the area is painted again. `scroll` null: the client area.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip,
                   HRGN updateRegion, RECT* updateRect, UINT flags);
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);

}  // namespace ui
