// The seam between the windows component and a display: what a backend does for the layer,
// and what the layer lets a backend read.
//
// A backend shows the layer's top-level windows somewhere (the headless one keeps them in
// memory; the X11 one on a display) and feeds the input it receives into the router
// (input.h). It is chosen when the first window is created: the one installed with SetBackend,
// else the first registered factory that opens one; with none the program ends with "cannot
// open display" and exit code 1. So code that never creates a window needs no display.
// Every call is made on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/rect_set.h"

namespace ui {

// Read access to a top-level window's pixels (B, G, R, X a pixel).
struct SurfaceView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;

    virtual SIZE screenSize() = 0;
    // The part of the screen not taken by panels (SPI_GETWORKAREA).
    virtual RECT workArea() = 0;

    // A top-level window was created or destroyed, shown or hidden, moved or sized, retitled,
    // given an icon, an opacity or a region. Rectangles are screen coordinates.
    virtual void windowCreated(HWND) {}
    virtual void windowDestroyed(HWND) {}
    virtual void windowShown(HWND, bool /*visible*/, bool /*activate*/) {}
    virtual void windowMoved(HWND, const RECT&) {}
    virtual void windowTitle(HWND, const std::u16string&) {}
    virtual void windowIcon(HWND, HICON) {}
    virtual void windowOpacity(HWND, BYTE) {}
    virtual void windowRegion(HWND) {}
    // The layer minimised, maximised or restored a top-level window (its WS_MINIMIZE and
    // WS_MAXIMIZE styles changed): a display iconifies or shows it again.
    virtual void windowStateChanged(HWND) {}
    // The layer made `hwnd` (a top-level window, or null) its active window: a display gives it
    // the keyboard and raises it.
    virtual void windowActivated(HWND) {}
    // New pixels of a top-level window inside `dirty` (window coordinates).
    virtual void present(HWND, const SurfaceView&, const RECT& /*dirty*/) {}
    virtual void setCursor(HCURSOR) {}
    // MessageBeep(type): 0 or an MB_ICON* value.
    virtual void beep(UINT /*type*/) {}
    // The clipboard (clipboard.h): the layer put `text` on it (the display's clipboard becomes
    // the layer's), and the text another program owns on the display (nothing: the layer's own
    // text stands).
    virtual void clipboardSet(const std::u16string& /*text*/) {}
    virtual std::optional<std::u16string> clipboardGet() { return std::nullopt; }
    // A window of the top-level window `top` registered a drop target (shell_hooks.h): the
    // display offers `top` to programs that drag files.
    virtual void dropTargetRegistered(HWND /*top*/) {}
    // The notification area (the shell's icons): whether a host runs; docking the hidden
    // top-level window `icon` into it (false without a host), taking it out again; where the
    // host shows it (nothing when it has no place on the screen). While docked, showing and
    // hiding `icon` shows and hides it in the host, and the host's clicks on it reach the
    // layer as input to `icon`. A host that appears later announces itself through
    // core::AnnounceTrayHost.
    virtual bool trayAvailable() { return false; }
    virtual bool trayDock(HWND /*icon*/) { return false; }
    virtual void trayUndock(HWND /*icon*/) {}
    virtual std::optional<RECT> trayIconRect(HWND /*icon*/) { return std::nullopt; }
    // A caption or border drag is starting at `screen` with hit code `hit`: true when the
    // backend moves or sizes the window itself (a window manager's move), false to let the
    // layer's own move/size loop run.
    virtual bool beginMoveSize(HWND, int /*hit*/, POINT /*screen*/) { return false; }
    // A menu is being tracked over the hidden window `holder` (true) or no longer (false):
    // every press, move and key on the display belongs to the layer meanwhile (a pointer and
    // keyboard grab), wherever the pointer is.
    virtual void grabInput(HWND /*holder*/, bool /*grab*/) {}

    // Waits until `wakeFd` is readable, the backend has input, or `timeoutMs` passed (-1: no
    // limit), feeding what arrived into the router. Called by the message loop when it has
    // nothing to do.
    virtual void wait(int wakeFd, int timeoutMs) = 0;
};

// Installs the backend to use (before or after windows exist); null removes it.
void SetBackend(std::unique_ptr<Backend> backend);
// A factory answers a backend, or null when it cannot open one (no display).
using BackendFactory = std::function<std::unique_ptr<Backend>()>;
void RegisterBackendFactory(BackendFactory factory);
// The backend, opening one when there is none (ends the program as said above).
Backend& CurrentBackend();
// Opens a backend from the factories when none is open, without ending the program; whether
// one is open now. A program that must not go far without a display asks this first.
bool OpenBackend();
// Whether a backend is open (a display in use); never opens one.
bool IsBackendOpen();

// ---- Read access for backends ------------------------------------------------------------------

// A visible top-level window as the screen shows it.
struct ScreenWindow {
    HWND hwnd = nullptr;
    RECT rect{};                           // screen coordinates
    BYTE alpha = 255;                      // opacity of a layered window
    const gdi::RectSet* region = nullptr;  // window coordinates; null: the whole window
    SurfaceView surface;
};
// Visible, non-minimised top-level windows, bottom of the z-order first.
std::vector<ScreenWindow> ScreenWindows();
// The surface of a top-level window (empty view for others).
SurfaceView WindowSurface(HWND top);

}  // namespace ui
