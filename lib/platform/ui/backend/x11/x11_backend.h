// The X11 backend: the layer's top-level windows on an X display through Xlib.
//
// Chosen when the first window is created and DISPLAY names a display that opens (else core
// ends the program with "cannot open display"). Every top-level window gets an X window of its
// own: undecorated (the layer draws its non-client area), an owned one transient for its owner
// (type DIALOG), an unowned one NORMAL, a WS_POPUP one covering the screen full screen, and the
// layer's pop-ups (menus, tooltips, drop lists) and topmost pop-ups (the notifier)
// override-redirect with their window type. The surfaces are copied with XPutImage; a
// rectangular region gives the X window the region's size. Input goes through the layer's
// router; caption moves and border drags go to the window manager through
// _NET_WM_MOVERESIZE when it offers it, else to the layer's own loop.
//
// The screen's size, its RandR monitors and _NET_WORKAREA become the layer's metrics, and
// follow the server's changes (each change that moves them broadcasts SPI_SETWORKAREA). A
// window the layer minimises is iconified through the window manager (unmapped when none
// runs) and mapped again when the layer restores it; an iconify or restore the window
// manager makes (its WM_STATE), and a map of a minimised window by another program without
// one, minimise or restore the layer's window in turn. X errors are logged on
// "ui.x11"; a lost connection calls the display-lost handler. Xlib is used on the UI thread
// only. This header includes no Xlib.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui::x11 {

// Registers the backend's factory with core (done once; also at static initialisation when
// the vl_ui umbrella is linked).
void RegisterX11Backend();

// The X window showing the top-level window `top`; 0 when no X11 backend is open or `top` is
// none of its windows.
unsigned long NativeWindow(HWND top);
// Whether the X window of `top` is mapped and its first exposure painted (what the layer
// presented is on the display).
bool IsOnDisplay(HWND top);

// Called instead of Xlib's exit when the connection to the display is lost: the application's
// fast way out. When it returns the program ends with exit code 1. Null: just that exit.
void SetDisplayLostHandler(void (*handler)());

}  // namespace ui::x11
