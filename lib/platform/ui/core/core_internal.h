// What the parts of the windows component share among themselves: the window and class
// records, the table that owns them, and the steps one part asks of another. Not for code
// outside core/ and the backends.
//
// Everything here belongs to the UI thread. A record may be freed by any message sent while a
// caller holds its pointer: code that sends a message looks the window up again afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"
#include "platform/ui/gdi/rect_set.h"

namespace ui {
struct MenuBandHook;
class DropTargetHandler;
}  // namespace ui

namespace ui::core {

struct WindowClass {
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    bool system = false;  // registered by the layer; survives a reset
};

// The pixels a top-level window (with its non-client area) renders into: 4 bytes a pixel
// (B, G, R, X), rows of 4 × width bytes.
struct Surface {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// A window scroll bar's values (scroll_bar.h).
struct ScrollBarState {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool disabled = false;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT_PTR id = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;   // a top-level window's menu (the band comes with the menus)
    HWND parent = nullptr;  // the desktop for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, top first
    RECT rect{};    // screen coordinates for top-level windows, else the parent's client's
    RECT client{};  // window coordinates (origin at the window's top-left corner)
    std::u16string text;
    HFONT font = nullptr;
    HICON iconSmall = nullptr;
    HICON iconBig = nullptr;
    WNDPROC proc = nullptr;
    std::vector<std::pair<std::u16string, HANDLE>> props;
    LONG_PTR userData = 0;
    std::vector<std::uint8_t> extra;  // cbWndExtra bytes

    // Painting. `update` is in client coordinates.
    bool redraw = true;
    gdi::RectSet update;
    bool erase = false;
    bool ncDirty = false;
    bool ncActive = false;

    // Appearance on the screen.
    BYTE alpha = 255;
    COLORREF colorKey = 0;
    DWORD layeredFlags = 0;
    std::optional<gdi::RectSet> region;  // window coordinates
    RECT restoreRect{};                  // the rectangle before maximising or minimising

    ScrollBarState scroll[2];  // SB_HORZ, SB_VERT

    DropTargetHandler* dropTarget = nullptr;  // shell_hooks.h; not owned

    bool destroying = false;
    bool shownOnScreen = false;  // what painting and the backend last showed (WS_VISIBLE lags)
    std::unique_ptr<Surface> surface;  // top-level windows only
};

// ---- The table ---------------------------------------------------------------------------------

// The live window of a handle, or null (dead handles, the desktop's null handle).
Window* FindWindowRecord(HWND hwnd);
// As FindWindowRecord, for handles that may name the desktop.
Window* DesktopRecord();
HWND DesktopHandle();
bool IsDesktop(HWND hwnd);
bool IsTopLevel(const Window& w);
// The top-level windows, top of the z-order first.
std::vector<HWND>& TopLevels();
// Whether `owner` is among the owners of `hwnd` (its owner, its owner's owner, ...).
bool IsOwnedBy(HWND hwnd, HWND owner);
// The window's top-level ancestor (itself for a top-level window).
Window* TopLevelOf(Window* w);
// Calls f(window) for the window and every descendant, parents before children.
template <class F>
void ForEachInTree(Window* w, F&& f);

// Adds a new record, answering its handle; RemoveRecord frees it.
HWND AddRecord(std::unique_ptr<Window> window);
void RemoveRecord(HWND hwnd);
// Every live window, in no particular order.
std::vector<HWND> AllWindows();

// Classes, matched by name without regard to ASCII case. Null when none.
std::shared_ptr<WindowClass> FindClass(std::u16string_view name);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// ---- Geometry ----------------------------------------------------------------------------------

// The window's rectangle and its client rectangle in screen coordinates.
RECT ScreenRect(const Window& w);
RECT ScreenClientRect(const Window& w);
// The window's top-left corner in its top-level window's coordinates (its surface).
POINT OffsetInTopLevel(Window& w);
// Visible on the screen: the window and every ancestor have WS_VISIBLE.
bool IsShown(const Window& w);
// The window's record region (window coordinates) contains the point (window coordinates).
bool RegionContains(const Window& w, POINT windowPoint);

// ---- Steps other parts provide -----------------------------------------------------------------

// Sends a message to a window's procedure (no thread check; null handle or dead: 0).
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// paint.cpp
void InvalidateWhole(Window& w, bool frame, bool erase, bool children);
void InvalidateParentArea(Window& w);  // the part of the parent the window covers
// Gives the top-level window a surface of its size (keeping what fits), and re-points every
// DC the layer handed out for its tree.
void ResizeSurface(Window& top);
void RefreshWindowDcs(Window& top);
void ReleaseWindowDcs(HWND hwnd);
// A window that needs WM_PAINT (or a frame repaint), top-level order, parents first.
HWND NextWindowToPaint(HWND filter);
// Sends WM_NCPAINT when the frame of `hwnd` is due.
void PaintFrameIfDue(HWND hwnd);
void ResetPaint();

// timers.cpp
void KillWindowTimers(HWND hwnd);
void ResetTimers();

// input.cpp
POINT CursorPosition();
// Makes `hwnd` (a top-level window or null) the active window with WM_NCACTIVATE/WM_ACTIVATE
// (`how`: WA_ACTIVE or WA_CLICKACTIVE) and brings it to the top. The activation of a window
// disabled under a window it owns goes to that window (ActivationTarget), which the display
// brings to the front again even when it was the active window already.
void ActivateWindow(HWND hwnd, UINT how);
// The window that takes the activation meant for the top-level window `hwnd`: `hwnd` itself,
// or, while `hwnd` is disabled, the front-most shown, enabled window it owns (directly or
// through others) that can be active (no menu, tooltip, drop-down list or topmost pop-up), so
// that bringing a frame forward brings its open modal dialog with it.
HWND ActivationTarget(HWND hwnd);
void ForgetWindowInInput(HWND hwnd);  // capture, focus, activation, tracking
void ActivateAfterHiding(HWND hidden);
// The mouse buttons count as up again, without any message: a window manager took the pointer
// in the middle of a press (its move or size loop) and the release never reaches the layer.
void ForgetPressedButtons();
void ResetInput();

// nonclient.cpp
// The client rectangle the default frame leaves of `windowRect` (both in the same coordinates),
// with a menu band when `menuBand`.
RECT DefaultClientRect(DWORD style, DWORD exStyle, const RECT& windowRect, bool menuBand = false);
// Whether the window shows a menu band (a top-level window with a menu).
bool HasMenuBand(const Window& w);
const MenuBandHook* CurrentMenuBandHook();
LRESULT DefaultHitTest(Window& w, POINT screen);
void PaintDefaultFrame(HWND hwnd, HRGN clip);
void FillMinMaxInfo(HWND hwnd, MINMAXINFO* info);
// Non-client button tracking and the move/size loop (see nonclient.cpp).
void BeginCaptionButton(HWND hwnd, int hit);
// The pointer moved to `hit` while a box of `hwnd` is held: the box shows pressed only while
// the pointer is on it.
void TrackCaptionButton(HWND hwnd, int hit);
bool EndCaptionButton(HWND hwnd, int hit);
// Whether the box `hit` of `hwnd` is painted pressed now.
bool CaptionButtonShownPressed(HWND hwnd, int hit);
void BeginMoveSize(HWND hwnd, int hit, POINT screen);
bool TrackerActive();
// Feeds pointer and key events to the active tracker; true when it took them.
bool TrackerMouse(UINT kind, POINT screen);
bool TrackerKey(UINT vk);
int CaptionButtonTracked();
HWND CaptionButtonWindow();
void ResetNonClient();

// scroll_bar.cpp
// The rectangle of the window's SB_VERT or SB_HORZ bar in window coordinates (empty when the
// style has none).
RECT ScrollBarRect(const Window& w, int bar);
// HTVSCROLL, HTHSCROLL or 0 for a point in window coordinates.
int ScrollBarHit(const Window& w, POINT at);
void PaintScrollBars(HDC dc, const Window& w);
// A press on a bar (hit HTVSCROLL or HTHSCROLL) at a screen point.
void ScrollBarPress(HWND hwnd, int hit, POINT screen);
// The thumb being dragged takes the pointer's moves and the release (true when it took one).
bool ScrollThumbTracking();
bool ScrollThumbMouse(UINT kind, POINT screen);
void ResetScrollBars();

// message_loop.cpp
void ResetMessages();
void ResetLoops();

// window_ops.cpp, window_table.cpp
void ResetWindows();
void ZOrderToTop(HWND hwnd);
// Shows or hides now, without WM_SHOWWINDOW; hiding the active window activates another.
void SetVisibleFlag(Window& w, bool show);
// WS_VISIBLE changed through the style: the flag changes now, the screen at the next turn
// (ApplyVisibilityChanges), without activation. So a handler that takes the style away and
// puts it back within one message changes nothing on the screen.
void SetVisibleStyle(Window& w, bool show);
void ApplyVisibilityChanges();

template <class F>
void ForEachInTree(Window* w, F&& f) {
    if (w == nullptr) {
        return;
    }
    f(*w);
    const std::vector<HWND> children = w->children;
    for (HWND child : children) {
        ForEachInTree(FindWindowRecord(child), f);
    }
}

}  // namespace ui::core
