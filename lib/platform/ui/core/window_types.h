// The types and constants of the windowing interface: window procedures and classes, creation
// and position records, show commands, window-long indexes, relations, redraw and scroll flags,
// message-retrieval flags, mouse tracking, layered windows and the standard cursors.
#pragma once

#include <cstdint>

#include "platform/ui/base/win_types.h"

namespace ui {

using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using ULONG_PTR = std::uintptr_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// ---- Classes -----------------------------------------------------------------------------------

// hbrBackground may be a brush or a system colour index + 1.
struct WNDCLASSEXW {
    // Size of this structure in bytes; RegisterClass and GetClassInfoEx fill it in themselves.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    // Extra bytes per window; registration raises a negative value to 0.
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    // Not kept by registration, so GetClassInfoEx reports it as null.
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
using WNDCLASSEX = WNDCLASSEXW;

// WNDCLASSEXW without cbSize and hIconSm. RegisterClass converts it by position, so a change to
// the field order of either structure must be carried over there.
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
using WNDCLASS = WNDCLASSW;

// GetClassLongPtr and SetClassLongPtr accept these indexes and return 0 for others.
inline constexpr int GCL_STYLE = -26;
inline constexpr int GCLP_HCURSOR = -12;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HBRBACKGROUND = -10;
inline constexpr int GCLP_HICONSM = -34;
inline constexpr int GCLP_WNDPROC = -24;

// ---- Creation ----------------------------------------------------------------------------------

struct CREATESTRUCTW {
    // The caller's own pointer from window creation, which Win32 passes through unread to
    // WM_NCCREATE and WM_CREATE.
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width, and y before x below; a positional initialiser has to follow that
    // order.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTW;

// The smallest int, -2147483648, which no real coordinate is expected to use. The cast is needed
// because the literal is unsigned.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Special parents and z-order places.
inline const HWND HWND_DESKTOP = nullptr;
// Equal to null and so to HWND_DESKTOP; whether it means a place or a parent depends on the
// parameter it is passed for.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
// These are markers, not windows, and must not be looked up as handles. They are const rather than
// constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

// ---- Window longs ------------------------------------------------------------------------------

inline constexpr int GWLP_WNDPROC = -4;
// The GWL_ names without P are aliases with the same value, so either spelling reaches the same
// slot.
inline constexpr int GWL_WNDPROC = GWLP_WNDPROC;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = GWLP_ID;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = GWLP_USERDATA;

// In Win32 it goes with WM_STYLECHANGING, where the handler may alter styleNew, and with
// WM_STYLECHANGED, where the change is done.
struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

// ---- Show commands and placement ---------------------------------------------------------------

inline constexpr int SW_HIDE = 0;
// Show commands are separate values, not bits, so compare them for equality: SW_SHOWMAXIMIZED is 3
// and would pass a bit test for both 1 and 2.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// Bits that mostly switch things off, so 0 asks for a move, a resize and a reorder together.
// SWP_NOSIZE | SWP_NOMOVE, 0x0003, leaves just the z-order change.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_DRAWFRAME = SWP_FRAMECHANGED;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// Set by the layer in WM_WINDOWPOSCHANGED when the client area kept its size (no WM_SIZE) or
// its place (no WM_MOVE).
inline constexpr UINT SWP_NOCLIENTSIZE = 0x0800;
// Independent of SWP_NOCLIENTSIZE: with both set, 0x1800, neither WM_SIZE nor WM_MOVE follows.
inline constexpr UINT SWP_NOCLIENTMOVE = 0x1000;

// The flags decide which fields count: SWP_NOMOVE voids x and y, SWP_NOSIZE voids cx and cy,
// SWP_NOZORDER voids hwndInsertAfter.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

// WM_NCCALCSIZE with wParam TRUE: rgrc[0] holds the new window rectangle (parent client
// coordinates) and receives the client rectangle.
struct NCCALCSIZE_PARAMS {
    // In Win32, on entry, rgrc[1] is the old window rectangle and rgrc[2] the old client
    // rectangle.
    RECT rgrc[3];
    WINDOWPOS* lppos;
};

// Carried by WM_GETMINMAXINFO. The ptMax pair describes the maximized window, the track sizes
// limit what the user can drag to.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// WM_SYSCOMMAND SC_SIZE edges (added to SC_SIZE), also WM_SIZING's wParam.
inline constexpr UINT WMSZ_LEFT = 1;
inline constexpr UINT WMSZ_RIGHT = 2;
inline constexpr UINT WMSZ_TOP = 3;
// Corners are sums of their edges: top 3 + left 1 = 4, and bottom 6 + right 2 = 8. They are not
// bits, as 3 is top and not left with right.
inline constexpr UINT WMSZ_TOPLEFT = 4;
inline constexpr UINT WMSZ_TOPRIGHT = 5;
inline constexpr UINT WMSZ_BOTTOM = 6;
inline constexpr UINT WMSZ_BOTTOMLEFT = 7;
inline constexpr UINT WMSZ_BOTTOMRIGHT = 8;

// ---- Relations ---------------------------------------------------------------------------------

inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
// The owner is a different relation from the parent: an owned window is still top-level and is not
// clipped to its owner.
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
// GA_ROOT climbs parents alone; this one also follows owners, so from an owned dialog it arrives
// at the main window.
inline constexpr UINT GA_ROOTOWNER = 3;

// ---- Painting ----------------------------------------------------------------------------------

struct PAINTSTRUCT {
    // BeginPaint fills the structure, and EndPaint must get the same one back to release the
    // device context.
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// Most requests have an opposite bit, such as RDW_ERASE and RDW_NOERASE; leaving out both keeps
// the pending state as it is.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// Scroll flags that share the SW_ prefix with the show commands but not their meaning:
// SW_INVALIDATE and SW_SHOWMINIMIZED are both 2.
inline constexpr UINT SW_SCROLLCHILDREN = 0x0001;
inline constexpr UINT SW_INVALIDATE = 0x0002;
inline constexpr UINT SW_ERASE = 0x0004;

// WM_PRINT/WM_PRINTCLIENT options.
inline constexpr UINT PRF_CLIENT = 0x0004;

// ---- Messages ----------------------------------------------------------------------------------

inline constexpr UINT PM_NOREMOVE = 0x0000;
// PM_NOREMOVE is 0 and cannot be tested as a bit, so test for this one.
inline constexpr UINT PM_REMOVE = 0x0001;

// WM_ENTERIDLE and WM_KICKIDLE sources.
inline constexpr WPARAM MSGF_DIALOGBOX = 0;
inline constexpr WPARAM MSGF_MENU = 2;

// WM_SETICON / WM_GETICON.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// WM_MOUSEACTIVATE answers.
inline constexpr LRESULT MA_ACTIVATE = 1;
// The EAT answers also discard the mouse message that caused the question.
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// ---- Mouse tracking ----------------------------------------------------------------------------

inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_NONCLIENT = 0x00000010;
// Asks for the current tracking state to be written into the structure instead of starting any.
inline constexpr DWORD TME_QUERY = 0x40000000;
// Combined with the kinds to stop, so TME_CANCEL | TME_LEAVE ends leave tracking.
inline constexpr DWORD TME_CANCEL = 0x80000000;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    // In milliseconds.
    DWORD dwHoverTime;
};

// ---- Layered windows ---------------------------------------------------------------------------

inline constexpr DWORD LWA_COLORKEY = 0x00000001;
// Separate bits, so a colour key and an overall alpha can be used together.
inline constexpr DWORD LWA_ALPHA = 0x00000002;

// ---- Standard cursors --------------------------------------------------------------------------

// The system's cursors, asked for by these ids with LoadCursor(nullptr, id). A distinct type,
// so that a resource id of the program never reaches them and they never reach the program's
// resources.
struct StandardCursorId {
    UINT id;
    constexpr bool operator==(const StandardCursorId&) const = default;
};
// The type is an aggregate, so a bare 32512 does not convert to it and the braces are required.
inline constexpr StandardCursorId IDC_ARROW{32512};
inline constexpr StandardCursorId IDC_IBEAM{32513};
inline constexpr StandardCursorId IDC_WAIT{32514};
inline constexpr StandardCursorId IDC_CROSS{32515};
inline constexpr StandardCursorId IDC_UPARROW{32516};
inline constexpr StandardCursorId IDC_SIZENWSE{32642};
inline constexpr StandardCursorId IDC_SIZENESW{32643};
inline constexpr StandardCursorId IDC_SIZEWE{32644};
inline constexpr StandardCursorId IDC_SIZENS{32645};
inline constexpr StandardCursorId IDC_SIZEALL{32646};
inline constexpr StandardCursorId IDC_NO{32648};
inline constexpr StandardCursorId IDC_HAND{32649};
inline constexpr StandardCursorId IDC_APPSTARTING{32650};

}  // namespace ui
