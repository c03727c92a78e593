// Window scroll bars: the bars a WS_VSCROLL or WS_HSCROLL window shows in its non-client area,
// right of and below the client area. Each bar has a range (min to max), a page and a position
// in [min, max − max(page − 1, 0)]; the thumb shows the page's share of the range.
//
// A press on an arrow sends WM_VSCROLL/WM_HSCROLL SB_LINEUP/SB_LINEDOWN, a press beside the
// thumb SB_PAGEUP/SB_PAGEDOWN, each followed by SB_ENDSCROLL; dragging the thumb sends
// SB_THUMBTRACK with the tracked position (in the high word of wParam) at every move and
// SB_THUMBPOSITION, then SB_ENDSCROLL, at the release. The window moves its content and sets the
// new position itself. A disabled bar (EnableScrollBar, or SIF_DISABLENOSCROLL with nothing to
// scroll) draws greyed and ignores presses. UI thread only; dead handles fail.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

// Bars.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;

// WM_VSCROLL/WM_HSCROLL codes (low word of wParam).
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINELEFT = 0;
inline constexpr UINT SB_LINEDOWN = 1;
inline constexpr UINT SB_LINERIGHT = 1;
inline constexpr UINT SB_PAGEUP = 2;
inline constexpr UINT SB_PAGELEFT = 2;
inline constexpr UINT SB_PAGEDOWN = 3;
inline constexpr UINT SB_PAGERIGHT = 3;
inline constexpr UINT SB_THUMBPOSITION = 4;
inline constexpr UINT SB_THUMBTRACK = 5;
inline constexpr UINT SB_TOP = 6;
inline constexpr UINT SB_LEFT = 6;
inline constexpr UINT SB_BOTTOM = 7;
inline constexpr UINT SB_RIGHT = 7;
inline constexpr UINT SB_ENDSCROLL = 8;

// SCROLLINFO.fMask.
inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
inline constexpr UINT SIF_TRACKPOS = 0x0010;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int nMin = 0;
    int nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};
using LPSCROLLINFO = SCROLLINFO*;
using LPCSCROLLINFO = const SCROLLINFO*;

// EnableScrollBar.
inline constexpr UINT ESB_ENABLE_BOTH = 0x0000;
inline constexpr UINT ESB_DISABLE_BOTH = 0x0003;

// GetScrollBarInfo's objects and states (rgstate[0] is the bar's own).
inline constexpr LONG OBJID_HSCROLL = -6;
inline constexpr LONG OBJID_VSCROLL = -5;
inline constexpr DWORD STATE_SYSTEM_UNAVAILABLE = 0x00000001;
inline constexpr DWORD STATE_SYSTEM_PRESSED = 0x00000008;
inline constexpr DWORD STATE_SYSTEM_INVISIBLE = 0x00008000;
inline constexpr DWORD STATE_SYSTEM_OFFSCREEN = 0x00010000;

struct SCROLLBARINFO {
    DWORD cbSize = sizeof(SCROLLBARINFO);
    RECT rcScrollBar{};  // screen coordinates
    int dxyLineButton = 0;
    int xyThumbTop = 0;  // from the bar's top (left)
    int xyThumbBottom = 0;
    int reserved = 0;
    // The bar, the top (left) arrow, the page area above, the thumb, the page area below, the
    // bottom (right) arrow.
    DWORD rgstate[6]{};
};

// Sets what fMask names, keeps the position in range and answers it. Without
// SIF_DISABLENOSCROLL a bar with nothing to scroll is hidden and one with something to scroll
// shown; with it the bar stays and is disabled (enabled again when there is something).
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info);
// Answer the previous position.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
// Adds or removes WS_VSCROLL/WS_HSCROLL and lays out the frame again.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows);
// OBJID_VSCROLL or OBJID_HSCROLL; rgstate[0] is STATE_SYSTEM_INVISIBLE for a hidden bar and
// STATE_SYSTEM_UNAVAILABLE for a disabled one.
BOOL GetScrollBarInfo(HWND hwnd, LONG object, SCROLLBARINFO* info);

}  // namespace ui
