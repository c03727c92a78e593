// The layer's MFC-shaped global functions and constants: resource and instance handles, the
// main window, window classes made on demand, pane ids, the private messages of the frame and
// view classes, and theming (which the layer does not have).
#pragma once

#include "platform/ui/base/styles.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

class CWnd;

// Ids of a frame's client panes: the view (or the splitter) a frame lays out over what its
// control bars leave is AFX_IDW_PANE_FIRST; a static splitter's pane (row, column) is
// AFX_IDW_PANE_FIRST + 16 · row + column.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_PANE_LAST = 0xE9FF;

// Sent to every view of a new frame's window tree once the frame and its document are ready
// (CView::OnInitialUpdate).
inline constexpr UINT WM_INITIALUPDATE = 0x0364;

// The style of views made from a creation context (a border, which views turn into a sunken
// edge).
inline constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;

// The program module.
HINSTANCE AfxGetInstanceHandle();
// Where LoadFrame, CBitmap::LoadBitmap and the like look for resources (the program module
// unless changed).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// The application's main window, or null.
CWnd* AfxGetMainWnd();

// The name of a window class with these properties, registered on first use (with the
// platform's default procedure, which a window's object replaces). The same properties answer
// the same name; the text lives for the process.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);

// Theming: the layer draws one plain look, so these flags are kept and change nothing.
inline constexpr DWORD STAP_ALLOW_NONCLIENT = 0x01;
inline constexpr DWORD STAP_ALLOW_CONTROLS = 0x02;
inline constexpr DWORD STAP_ALLOW_WEBCONTENT = 0x04;
void SetThemeAppProperties(DWORD flags);
DWORD GetThemeAppProperties();

}  // namespace ui
