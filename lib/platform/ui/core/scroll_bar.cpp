/*
 * Runs the scroll bars in a window's frame: their range, page and position, their drawing, and the
 * presses and drags on them. The state of a bar sits in the window record; layoutOf turns it into
 * pixel geometry that painting, pressing, dragging and GetScrollBarInfo share, so the drawn thumb
 * and the meaning of a press agree. A press on the thumb starts a drag kept in s_drag, which
 * ScrollThumbMouse carries to the release. The mouse code does not move pos itself: it delivers
 * WM_VSCROLL or WM_HSCROLL, and pos changes when SetScrollInfo is called.
 */
#include "platform/ui/core/scroll_bar.h"

#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui {

using namespace core;

namespace {

constexpr int kMinThumb = 8;

DWORD styleBit(int bar) {
    return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
}

bool validBar(int bar) {
    return bar == SB_VERT || bar == SB_HORZ;
}

int maxPos(const ScrollBarState& s) {
    return std::max(s.min, s.max - std::max(static_cast<int>(s.page) - 1, 0));
}

// A page that covers the whole range leaves nothing to scroll: 0..99 scrolls with page 99 but not
// with page 100.
bool scrollable(const ScrollBarState& s) {
    return s.max > s.min && static_cast<int>(s.page) <= s.max - s.min;
}

// Both the rectangle and the region are null, so the whole client area is invalidated along with
// the frame.
void redrawFrame(HWND hwnd) {
    if (Window* w = FindWindowRecord(hwnd)) {
        w->ncDirty = true;
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE);
    }
}

void setStyleBit(HWND hwnd, int bar, bool on) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    const DWORD bit = styleBit(bar);
    // SetWindowPos runs just when the bit really changes, so repeated calls with the same range do
    // not recompute the frame.
    if (((w->style & bit) != 0) == on) {
        return;
    }
    w->style = on ? (w->style | bit) : (w->style & ~bit);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The geometry of a bar along its length: arrows of `arrow` at both ends, the thumb between.
struct Layout {
    int length = 0;  // the bar's length
    int arrow = 0;
    int thumbTop = 0;  // from the bar's start
    int thumbBottom = 0;
    // False when the bar is disabled, has nothing to scroll or has a track shorter than kMinThumb;
    // thumbTop and thumbBottom are then 0.
    bool thumb = false;
};

// With length 200, arrows of 16, range 0..99, page 10 and trackPos 45, the track is 168, the thumb
// 168 * 10 / 100 = 16, and its offset (168 - 16) * 45 / 90 = 76, so it spans 92..108. A bar
// without its style bit has an empty rectangle, so length 0 and no thumb.
Layout layoutOf(const Window& w, int bar) {
    const RECT r = ScrollBarRect(w, bar);
    Layout l;
    l.length = bar == SB_VERT ? r.bottom - r.top : r.right - r.left;
    // On a very short bar the arrows shrink to half the length each, so they never overlap.
    l.arrow =
        std::min(GetSystemMetrics(bar == SB_VERT ? SM_CYVSCROLL : SM_CXHSCROLL), l.length / 2);
    const ScrollBarState& s = w.scroll[bar];
    const int track = l.length - 2 * l.arrow;
    if (s.disabled || !scrollable(s) || track < kMinThumb) {
        return l;
    }
    const int range = s.max - s.min + 1;
    int size = s.page == 0 ? GetSystemMetrics(bar == SB_VERT ? SM_CYVTHUMB : SM_CXHTHUMB)
                           : static_cast<int>(static_cast<long long>(track) * s.page / range);
    // The early return above ensures track >= kMinThumb, which std::clamp needs for its bounds to
    // be in order.
    size = std::clamp(size, kMinThumb, track);
    const int span = maxPos(s) - s.min;
    // trackPos rather than pos, so that during a drag the thumb follows the pointer even if the
    // window has not yet accepted the new position.
    const int pos = s.trackPos;
    const int offset =
        span == 0 ? 0
                  : static_cast<int>(static_cast<long long>(track - size) * (pos - s.min) / span);
    l.thumbTop = l.arrow + offset;
    l.thumbBottom = l.thumbTop + size;
    l.thumb = true;
    return l;
}

void drawArrow(HDC dc, const RECT& r, int bar, bool forward, bool enabled) {
    RECT edge = r;
    FillRect(dc, &edge, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    const COLORREF colour = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    const int cx = (r.left + r.right) / 2;
    const int cy = (r.top + r.bottom) / 2;
    for (int k = 0; k < 4; ++k) {
        // Rows or columns of 1, 3, 5 and 7 pixels make the triangle; forward reverses them, so the
        // tip points down or right.
        const int half = forward ? 3 - k : k;
        for (int d = -half; d <= half; ++d) {
            if (bar == SB_VERT) {
                SetPixel(dc, cx + d, cy - 2 + k, colour);
            } else {
                SetPixel(dc, cx - 2 + k, cy + d, colour);
            }
        }
    }
}

struct ThumbDrag {
    HWND hwnd = nullptr;
    int bar = SB_VERT;
    int grab = 0;  // pointer offset from the thumb's start
};
ThumbDrag s_drag;

// The inverse of layoutOf: turns a wanted thumb start back into a position. The thumb's size
// depends on page and range, not on position, so the current layout serves for any target.
int positionForThumb(const Window& w, int bar, int thumbTop) {
    const Layout l = layoutOf(w, bar);
    const ScrollBarState& s = w.scroll[bar];
    const int size = l.thumbBottom - l.thumbTop;
    const int room = l.length - 2 * l.arrow - size;
    const int span = maxPos(s) - s.min;
    if (room <= 0 || span <= 0) {
        return s.pos;
    }
    const int offset = std::clamp(thumbTop - l.arrow, 0, room);
    // Adding room / 2 rounds to the nearest position. With room 152, span 90 and offset 76 this
    // gives (6840 + 76) / 152 = 45, the position layoutOf placed there.
    return s.min + static_cast<int>((static_cast<long long>(offset) * span + room / 2) / room);
}

// The result is negative or beyond the bar's length when the pointer has left the bar during a
// drag; positionForThumb clamps it.
int alongBar(const Window& w, int bar, POINT screen) {
    const RECT wr = ScreenRect(w);
    const RECT r = ScrollBarRect(w, bar);
    return bar == SB_VERT ? screen.y - wr.top - r.top : screen.x - wr.left - r.left;
}

}  // namespace

namespace core {

// In window coordinates: the bars lie just outside the client rectangle, to its right and below
// it. Empty when the bar's style bit is off, which callers use as the test for a missing bar.
RECT ScrollBarRect(const Window& w, int bar) {
    const bool v = (w.style & WS_VSCROLL) != 0;
    const bool h = (w.style & WS_HSCROLL) != 0;
    const RECT& c = w.client;
    if (bar == SB_VERT && v) {
        return RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
    }
    if (bar == SB_HORZ && h) {
        return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    }
    return RECT{0, 0, 0, 0};
}

// `at` is in window coordinates. The corner between two bars belongs to neither and gives 0.
int ScrollBarHit(const Window& w, POINT at) {
    RECT v = ScrollBarRect(w, SB_VERT);
    if (PtInRect(&v, at)) {
        return HTVSCROLL;
    }
    RECT h = ScrollBarRect(w, SB_HORZ);
    return PtInRect(&h, at) ? HTHSCROLL : 0;
}

void PaintScrollBars(HDC dc, const Window& w) {
    for (int bar : {SB_VERT, SB_HORZ}) {
        const RECT r = ScrollBarRect(w, bar);
        if (IsRectEmpty(&r)) {
            continue;
        }
        const ScrollBarState& s = w.scroll[bar];
        const bool enabled = !s.disabled && scrollable(s);
        const Layout l = layoutOf(w, bar);
        FillRect(dc, &r, GetSysColorBrush(COLOR_SCROLLBAR));
        RECT first = r;
        RECT last = r;
        if (bar == SB_VERT) {
            first.bottom = r.top + l.arrow;
            last.top = r.bottom - l.arrow;
        } else {
            first.right = r.left + l.arrow;
            last.left = r.right - l.arrow;
        }
        drawArrow(dc, first, bar, false, enabled);
        drawArrow(dc, last, bar, true, enabled);
        if (l.thumb) {
            RECT thumb = r;
            if (bar == SB_VERT) {
                thumb.top = r.top + l.thumbTop;
                thumb.bottom = r.top + l.thumbBottom;
            } else {
                thumb.left = r.left + l.thumbTop;
                thumb.right = r.left + l.thumbBottom;
            }
            FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
        }
    }
    // The corner between two bars.
    if ((w.style & (WS_VSCROLL | WS_HSCROLL)) == (WS_VSCROLL | WS_HSCROLL)) {
        const RECT v = ScrollBarRect(w, SB_VERT);
        const RECT h = ScrollBarRect(w, SB_HORZ);
        const RECT corner{v.left, h.top, v.right, h.bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
}

// One press delivers one line or page step followed by SB_ENDSCROLL. A press on the thumb delivers
// nothing yet and starts a drag. On a track too short for a thumb, a press between the arrows does
// nothing.
void ScrollBarPress(HWND hwnd, int hit, POINT screen) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    const int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
    const ScrollBarState& s = w->scroll[bar];
    if (s.disabled || !scrollable(s)) {
        return;
    }
    const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    const Layout l = layoutOf(*w, bar);
    const int at = alongBar(*w, bar, screen);
    UINT code = SB_ENDSCROLL;
    if (at < l.arrow) {
        code = SB_LINEUP;
    } else if (at >= l.length - l.arrow) {
        code = SB_LINEDOWN;
    } else if (l.thumb && at < l.thumbTop) {
        code = SB_PAGEUP;
    } else if (l.thumb && at >= l.thumbBottom) {
        code = SB_PAGEDOWN;
    } else if (l.thumb) {
        // Keeping the offset inside the thumb stops it from jumping to the pointer: a press at 100
        // on a thumb starting at 92 stores 8, and each move subtracts it again.
        s_drag = ThumbDrag{hwnd, bar, at - l.thumbTop};
        w->scroll[bar].trackPos = w->scroll[bar].pos;
        SetCapture(hwnd);
        return;
    } else {
        return;
    }
    // From here on the handle is used and not w, since the handler may destroy the window.
    Deliver(hwnd, message, code, 0);
    Deliver(hwnd, message, SB_ENDSCROLL, 0);
}

bool ScrollThumbTracking() {
    return s_drag.hwnd != nullptr;
}

// Returns true when the drag consumed the event. If the window is gone or another window took the
// capture, the drag is dropped without a message and the result is false.
bool ScrollThumbMouse(UINT kind, POINT screen) {
    if (s_drag.hwnd == nullptr) {
        return false;
    }
    const HWND hwnd = s_drag.hwnd;
    const int bar = s_drag.bar;
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || GetCapture() != hwnd) {
        s_drag = ThumbDrag{};
        return false;
    }
    const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    if (kind == WM_MOUSEMOVE) {
        const int pos = positionForThumb(*w, bar, alongBar(*w, bar, screen) - s_drag.grab);
        if (pos != w->scroll[bar].trackPos) {
            // Stored before the message goes out, so a handler that asks for SIF_TRACKPOS sees the
            // new position. MAKEWPARAM keeps 16 bits, so larger positions can be read only that
            // way.
            w->scroll[bar].trackPos = pos;
            redrawFrame(hwnd);
            Deliver(hwnd, message, MAKEWPARAM(SB_THUMBTRACK, static_cast<unsigned>(pos)), 0);
        }
        return true;
    }
    if (kind == WM_LBUTTONUP) {
        const int pos = w->scroll[bar].trackPos;
        // Cleared before the final messages, so a SetScrollInfo call from the handler takes the
        // branch without a drag and sets trackPos to pos.
        s_drag = ThumbDrag{};
        ReleaseCapture();
        Deliver(hwnd, message, MAKEWPARAM(SB_THUMBPOSITION, static_cast<unsigned>(pos)), 0);
        Deliver(hwnd, message, SB_ENDSCROLL, 0);
        // Looked up again because the handlers may have destroyed the window. Setting trackPos to
        // pos makes the thumb spring back when the handler did not accept the new position.
        if ((w = FindWindowRecord(hwnd)) != nullptr) {
            w->scroll[bar].trackPos = w->scroll[bar].pos;
            redrawFrame(hwnd);
        }
        return true;
    }
    return true;  // other buttons wait for the release
}

void ResetScrollBars() {
    s_drag = ThumbDrag{};
}

}  // namespace core

// Returns the position after clamping, or 0 on failure, which looks the same as a real position 0.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (!CheckUiThread("SetScrollInfo") || info == nullptr || !validBar(bar)) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return 0;
    }
    ScrollBarState& s = w->scroll[bar];
    if ((info->fMask & SIF_RANGE) != 0) {
        s.min = info->nMin;
        // A reversed range collapses to one point: 10..5 becomes 10..10, which is not scrollable.
        s.max = std::max(info->nMin, info->nMax);
    }
    if ((info->fMask & SIF_PAGE) != 0) {
        s.page = std::min<UINT>(info->nPage, static_cast<UINT>(s.max - s.min + 1));
    }
    if ((info->fMask & SIF_POS) != 0) {
        s.pos = info->nPos;
    }
    // Done on every call, even without SIF_POS, and after range and page are stored, so a shrunken
    // range pulls the position along. With 0..99 and page 10, position 95 becomes 90.
    s.pos = std::clamp(s.pos, s.min, maxPos(s));
    // While this bar's thumb is dragged, trackPos belongs to the pointer and is merely kept in
    // range; otherwise it follows pos.
    if (ScrollThumbTracking() && s_drag.hwnd == hwnd && s_drag.bar == bar) {
        s.trackPos = std::clamp(s.trackPos, s.min, maxPos(s));
    } else {
        s.trackPos = s.pos;
    }
    const int pos = s.pos;
    const bool any = scrollable(s);
    // With SIF_DISABLENOSCROLL a bar with nothing to scroll is greyed and its style bit stays as
    // it is. Without it, a new range or page shows or hides the bar, which also changes the client
    // area; a change of position alone does neither.
    if ((info->fMask & SIF_DISABLENOSCROLL) != 0) {
        s.disabled = !any;
    } else if ((info->fMask & (SIF_RANGE | SIF_PAGE)) != 0) {
        setStyleBit(hwnd, bar, any);
    }
    if (redraw) {
        redrawFrame(hwnd);
    }
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (!CheckUiThread("GetScrollInfo") || info == nullptr || !validBar(bar)) {
        return FALSE;
    }
    const Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    const ScrollBarState& s = w->scroll[bar];
    if ((info->fMask & SIF_RANGE) != 0) {
        info->nMin = s.min;
        info->nMax = s.max;
    }
    if ((info->fMask & SIF_PAGE) != 0) {
        info->nPage = s.page;
    }
    if ((info->fMask & SIF_POS) != 0) {
        info->nPos = s.pos;
    }
    if ((info->fMask & SIF_TRACKPOS) != 0) {
        info->nTrackPos = s.trackPos;
    }
    return TRUE;
}

// Returns the position before the change, so it must be read first; the new one is clamped by
// SetScrollInfo.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    const int previous = GetScrollPos(hwnd, bar);
    SCROLLINFO info;
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(hwnd, bar, &info, redraw);
    return previous;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO info;
    info.fMask = SIF_POS;
    return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

// Equal ends, as in 0..0, leave nothing to scroll, so SetScrollInfo takes the bar away; page is
// kept and pos is clamped to the new range.
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    SCROLLINFO info;
    info.fMask = SIF_RANGE;
    info.nMin = minPos;
    info.nMax = maxPos;
    return SetScrollInfo(hwnd, bar, &info, redraw) >= 0 && IsWindow(hwnd) ? TRUE : FALSE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    SCROLLINFO info;
    info.fMask = SIF_RANGE;
    if (!GetScrollInfo(hwnd, bar, &info)) {
        return FALSE;
    }
    if (minPos != nullptr) {
        *minPos = info.nMin;
    }
    if (maxPos != nullptr) {
        *maxPos = info.nMax;
    }
    return TRUE;
}

// Touches just the style bits; range, page and position are kept. A later SetScrollInfo with a
// range or page can show or hide the bar again.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (!CheckUiThread("ShowScrollBar") || FindWindowRecord(hwnd) == nullptr) {
        return FALSE;
    }
    if (bar == SB_VERT || bar == SB_BOTH) {
        setStyleBit(hwnd, SB_VERT, show != FALSE);
    }
    if (bar == SB_HORZ || bar == SB_BOTH) {
        setStyleBit(hwnd, SB_HORZ, show != FALSE);
    }
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
    if (!CheckUiThread("EnableScrollBar")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    for (int b : {SB_HORZ, SB_VERT}) {
        if (static_cast<int>(bar) == b || bar == static_cast<UINT>(SB_BOTH)) {
            // There is one flag for the whole bar, so any value other than ESB_DISABLE_BOTH clears
            // it. SetScrollInfo with SIF_DISABLENOSCROLL overwrites the same flag.
            w->scroll[b].disabled = arrows == ESB_DISABLE_BOTH;
        }
    }
    redrawFrame(hwnd);
    return TRUE;
}

// rcScrollBar is in screen coordinates, while the thumb's ends count from the bar's start and are
// both 0 when there is no thumb.
BOOL GetScrollBarInfo(HWND hwnd, LONG object, SCROLLBARINFO* info) {
    if (!CheckUiThread("GetScrollBarInfo") || info == nullptr ||
        (object != OBJID_VSCROLL && object != OBJID_HSCROLL)) {
        return FALSE;
    }
    const Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    const int bar = object == OBJID_VSCROLL ? SB_VERT : SB_HORZ;
    *info = SCROLLBARINFO{};
    const RECT wr = ScreenRect(*w);
    RECT r = ScrollBarRect(*w, bar);
    OffsetRect(&r, wr.left, wr.top);
    info->rcScrollBar = r;
    const Layout l = layoutOf(*w, bar);
    info->dxyLineButton = l.arrow;
    info->xyThumbTop = l.thumbTop;
    info->xyThumbBottom = l.thumbBottom;
    // The missing style bit is tested first, so a hidden bar reports invisible even when it is
    // also disabled. A usable bar keeps state 0.
    if ((w->style & styleBit(bar)) == 0) {
        info->rgstate[0] = STATE_SYSTEM_INVISIBLE;
    } else if (w->scroll[bar].disabled || !scrollable(w->scroll[bar])) {
        info->rgstate[0] = STATE_SYSTEM_UNAVAILABLE;
    }
    return TRUE;
}

}  // namespace ui
