// Windows: classes, creation and destruction, show states, position and z-order, relations,
// text, window longs and chained procedures, properties, regions and opacity, searching and
// coordinate mapping, and the default window procedure.
//
// A window is a handle; its behaviour is the messages its procedure receives. Top-level
// windows (no WS_CHILD) have the desktop as parent and may have an owner; their rectangles are
// screen coordinates. Child windows' rectangles are their parent's client coordinates. A new
// child goes to the bottom of its siblings' z-order (so creation order is tab order); a new
// top-level window to the top.
//
// Every call here belongs to the UI thread (ui_thread.h) except IsWindow, which any thread may
// ask. A dead handle makes every call fail without effect.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

// ---- Classes -----------------------------------------------------------------------------------

// Registers a class (name compared without regard to ASCII case); 0 when the name is taken or
// the record is incomplete. The layer's own class "Static" answers with the default procedure
// until the controls replace it.
ATOM RegisterClassEx(const WNDCLASSEXW* wc);
ATOM RegisterClass(const WNDCLASSW* wc);
// A class of the layer's own controls: it survives ResetLayer and replaces an earlier layer
// class of the same name (such as the stand-in "Static").
ATOM RegisterLayerClass(const WNDCLASSEXW* wc);
BOOL UnregisterClass(LPCWSTR name, HINSTANCE instance);
BOOL GetClassInfoEx(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* wc);
// The class name as registered.
int GetClassName(HWND hwnd, LPWSTR buffer, int size);
std::u16string ClassNameOf(HWND hwnd);
ULONG_PTR GetClassLongPtr(HWND hwnd, int index);
ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value);

// ---- Creation and destruction ------------------------------------------------------------------

// Sends WM_GETMINMAXINFO (top-level), WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and
// WM_MOVE; shows the window when WS_VISIBLE is given. For a child window `menu` is its id; for
// a top-level window `parent` names the owner (its top-level ancestor is used). Null when the
// class is unknown, a child has no parent, or WM_NCCREATE answers FALSE or WM_CREATE −1 (the
// window is then destroyed).
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* param);
inline HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                         void* param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu,
                          instance, param);
}
// Destroys owned windows first, hides the window, then sends WM_DESTROY (window, then
// children) and WM_NCDESTROY (children, then window). Its timers go with it; messages queued
// for it are dropped at dispatch with their payloads.
BOOL DestroyWindow(HWND hwnd);
// Any thread.
BOOL IsWindow(HWND hwnd);

// ---- Show states -------------------------------------------------------------------------------

// Sends WM_SHOWWINDOW when the visibility changes; SW_SHOW, SW_SHOWNORMAL, SW_RESTORE and
// SW_SHOWMAXIMIZED activate a top-level window, SW_SHOWNA and SW_SHOWNOACTIVATE do not.
// Maximising fills the work area; minimising keeps the rectangle and takes the window off the
// screen. Answers whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Sends WM_ENABLE; a disabled window receives no input. Answers whether it was disabled.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// ---- Position and z-order ----------------------------------------------------------------------

// Sends WM_WINDOWPOSCHANGING, WM_NCCALCSIZE (when sized or with SWP_FRAMECHANGED),
// WM_WINDOWPOSCHANGED (whose default sends WM_MOVE and WM_SIZE) and repaints what changed.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND hwnd);
// Screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0, client width, client height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Maps from `from`'s client coordinates to `to`'s (null: the screen).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The window rectangle that gives `rect` as client area with the default frame.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

// ---- Relations ---------------------------------------------------------------------------------

// A child's parent; a WS_POPUP window's owner; null otherwise.
HWND GetParent(HWND hwnd);
// A child moves to the new parent (its rectangle keeps its numbers); for a top-level window the
// new "parent" becomes its owner (null: none). Answers the previous parent or owner.
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND hwnd);
HWND GetAncestor(HWND hwnd, UINT flags);
BOOL IsChild(HWND parent, HWND hwnd);
// The window standing for the screen (its rectangle is the screen).
HWND GetDesktopWindow();
// The first direct child with the id.
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
// The first top-level window whose class and text match (null or empty: any).
HWND FindWindow(LPCWSTR className, LPCWSTR windowName);
// Children (and their descendants) in z-order; stops when `proc` answers FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
// The deepest visible, enabled window under a screen point (HTTRANSPARENT windows let it through).
HWND WindowFromPoint(POINT screen);
// The direct child containing a client point (hidden and disabled ones too), else `parent`
// when the point is inside it, else null.
HWND ChildWindowFromPoint(HWND parent, POINT client);

// ---- Text --------------------------------------------------------------------------------------

// Through WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH.
BOOL SetWindowText(HWND hwnd, LPCWSTR text);
int GetWindowText(HWND hwnd, LPWSTR buffer, int size);
int GetWindowTextLength(HWND hwnd);
std::u16string WindowText(HWND hwnd);

// ---- Window longs, procedures, properties ------------------------------------------------------

// GWLP_WNDPROC, GWLP_ID, GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, GWLP_HINSTANCE, GWLP_HWNDPARENT
// (the owner), and non-negative offsets into the class's extra bytes. Setting GWLP_WNDPROC
// answers the previous procedure (the chain's next link, for CallWindowProc). Setting
// GWL_STYLE sends WM_STYLECHANGING/CHANGED; a change of WS_VISIBLE shows or hides the window
// without activation and one of WS_DISABLED enables or disables it.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
inline LONG_PTR GetWindowLong(HWND hwnd, int index) {
    return GetWindowLongPtr(hwnd, index);
}
inline LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
    return SetWindowLongPtr(hwnd, index, value);
}
// Calls `proc` for the message (the next link of a chain of procedures).
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Named values kept with a window (names compared without regard to ASCII case); freed with
// the window.
BOOL SetProp(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetProp(HWND hwnd, LPCWSTR name);
HANDLE RemoveProp(HWND hwnd, LPCWSTR name);

// ---- Regions and opacity -----------------------------------------------------------------------

// The window shows (and is hit) only inside the region (window coordinates); the layer takes
// the region (the handle is deleted). Null removes it.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies the region into `region`; ERROR (0) when the window has none.
int GetWindowRgn(HWND hwnd, HRGN region);
// WS_EX_LAYERED windows: LWA_ALPHA with `alpha` 0-255 (the colour key is kept, not applied).
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

// ---- Menus -------------------------------------------------------------------------------------

// A top-level window's menu bar: the window keeps the handle (the menu component makes menus),
// shows a band for it under its caption (nonclient.h) and destroys the menu with itself.
// SetMenu recalculates the frame; FALSE for a child window. GetMenu answers null for a child.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// Paints the band again (after its items changed).
BOOL DrawMenuBar(HWND hwnd);

// ---- The default window procedure --------------------------------------------------------------

// The default behaviour: the non-client model (WM_NCCALCSIZE, WM_NCHITTEST, WM_NCPAINT,
// WM_NCACTIVATE, caption buttons, moving and sizing through WM_SYSCOMMAND), text, font and
// icons, WM_ERASEBKGND with the class brush, WM_PAINT validation, WM_SETCURSOR (the parent
// first, then the class cursor or the frame's size cursors), WM_MOUSEACTIVATE and
// WM_MOUSEWHEEL to the parent, WM_CLOSE → DestroyWindow, WM_SETREDRAW, WM_CTLCOLOR* (the
// button-face brush), WM_ACTIVATE → focus, WM_WINDOWPOSCHANGED → WM_MOVE and WM_SIZE,
// WM_GETMINMAXINFO, and the menu band: a press on HTMENU and Alt + a character (WM_SYSCHAR →
// WM_SYSCOMMAND SC_KEYMENU to the top-level window) track its menu.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace core {
// Called with every new window's handle once its record exists and before its first message,
// so a C++ object being created can take the window over (the MFC-shaped classes attach
// themselves there). One hook for the process; null removes it. UI thread only.
void SetWindowCreationHook(void (*hook)(HWND));
}  // namespace core

}  // namespace ui
