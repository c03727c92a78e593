// Input: the router that turns pointer and key events into messages, focus and activation,
// capture, mouse-leave tracking, key state and cursors.
//
// Backends and the test driver queue raw events; each is routed when it reaches the front of
// the message queue: the pointer is hit-tested from the top-level window down (WM_NCHITTEST;
// HTTRANSPARENT lets it through; hidden and disabled windows take nothing, nor do windows of a
// disabled top-level), the capture holder takes everything while it holds the capture,
// WM_SETCURSOR goes to the window under the pointer, a press on an inactive top-level window
// asks WM_MOUSEACTIVATE and activates it, and the result is one client or non-client message.
// Two presses of a button within GetDoubleClickTime and SM_CXDOUBLECLK × SM_CYDOUBLECLK on
// one window give a double click (client area only for CS_DBLCLKS classes). Keys go to the
// focus window (else the active one) with the repeat flag set while a key is held, as
// WM_SYSKEYDOWN/UP while Alt is held. UI thread only.
#pragma once

#include <bitset>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

// The key of typed text that has no key of its own (QueueKey with its text).
inline constexpr UINT VK_PACKET = 0xE7;

// ---- Raw input ---------------------------------------------------------------------------------

enum class MouseButton { Left, Right, Middle };

void QueueMouseMove(POINT screen);
void QueueMouseButton(MouseButton button, bool down, POINT screen);
// `delta` in WHEEL_DELTA units (±120 a notch); goes to the focus window.
void QueueMouseWheel(POINT screen, int delta);
// A key going down or up; `text` is what the key types (a backend's keyboard layout), empty to
// let TranslateMessage use a US layout.
void QueueKey(UINT vk, bool down, std::u16string text = {});
// Which keys are down now, by virtual key, as the backend's device reports them when one of its
// windows gains the keyboard. Presses and releases that went to another program never reach the
// layer, and a key it still thinks held changes every later key (Alt left down turns Ctrl+W into
// Ctrl+Alt+W), so the key state takes these in order with the queued input. Sends no message;
// the toggled bits and the mouse buttons stay as they are.
void QueueKeyboardState(const std::bitset<256>& down);

// ---- Focus and activation ----------------------------------------------------------------------

// WM_KILLFOCUS to the old window, WM_SETFOCUS to the new; activates the new one's top-level
// window first. Answers the previous focus.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// WM_NCACTIVATE and WM_ACTIVATE to the old and the new active top-level window, which comes to
// the top of the z-order; its default processing gives it the focus.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);

// ---- Capture and tracking ----------------------------------------------------------------------

// Every pointer message goes to `hwnd` as a client message until ReleaseCapture. Without a
// pressed button the holder gets one WM_MOUSEMOVE at the point where the pointer leaves its
// top-level window, and nothing while the pointer is outside.
HWND SetCapture(HWND hwnd);
// As SetCapture for a menu being tracked: the holder also hears every move of the pointer
// outside its window (the menu follows the pointer over its bar and its pop-ups).
HWND SetMenuCapture(HWND hwnd);
HWND GetCapture();
// WM_CAPTURECHANGED to the holder.
BOOL ReleaseCapture();
// TME_LEAVE: one WM_MOUSELEAVE when the pointer leaves the client area; with TME_NONCLIENT one
// WM_NCMOUSELEAVE when it leaves the non-client area (into the client area too). Posted at
// once when the pointer is not there. TME_CANCEL removes the request. One request is kept.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// ---- Keys and pointer --------------------------------------------------------------------------

// High bit: the key is down; low bit: toggled (pressed an odd number of times). Buttons are
// VK_LBUTTON, VK_RBUTTON, VK_MBUTTON. As of the message being handled.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
BOOL GetCursorPos(POINT* point);
// Moves the pointer: a move is queued as if the user moved it.
BOOL SetCursorPos(int x, int y);

// ---- Cursors -----------------------------------------------------------------------------------

// The system's cursors (shared handles); the program's own come from its resources.
HCURSOR LoadCursor(HINSTANCE module, StandardCursorId id);
// Which standard cursor `cursor` is (for backends); false for others.
bool IsStandardCursor(HCURSOR cursor, StandardCursorId* id);
// Answers the previous cursor.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Increments or decrements the display count and answers it; the cursor shows at 0 and above.
int ShowCursor(BOOL show);

// Sounds the alert of `type` (0 or an MB_ICON* value) through the backend.
BOOL MessageBeep(UINT type);

namespace core {
// Called after every change of the focus window with the window that lost it and the one that
// gained it (either may be null). One observer for the process (the dialog manager's); null
// removes it. UI thread only.
void SetFocusObserver(void (*observer)(HWND lost, HWND gained));
}  // namespace core

}  // namespace ui
