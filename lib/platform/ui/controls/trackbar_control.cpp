// The "msctls_trackbar32" class: a thumb on a channel between a minimum and a maximum (0-100
// at first), with tick marks every tick frequency (TBS_AUTOTICKS) and at both ends.
//
// Dragging the thumb sends WM_HSCROLL (WM_VSCROLL with TBS_VERT) to the parent with
// TB_THUMBTRACK and the new position at each change, TB_THUMBPOSITION and TB_ENDTRACK on
// release, then NM_RELEASEDCAPTURE once. A click on the channel beside the thumb moves it by a
// page (TB_PAGEUP/TB_PAGEDOWN, then TB_ENDTRACK). Keys: Page Up/Down move by the page, the
// arrows by the line size, Home and End to the ends; TB_ENDTRACK follows on the key's release.
// The page is a fifth of the range until TBM_SETPAGESIZE sets it. The background is the brush
// the parent answers to WM_CTLCOLORSTATIC.
#include <algorithm>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui::controls {
namespace trackbar_control {
namespace {

// Maps a position in a numeric range to pixels along a channel and back, and reports the user's
// moves to the parent. TrackbarProc owns the state from WM_NCCREATE to WM_NCDESTROY; input reaches
// it either as a drag (positionAt, then setPos) or as a discrete move through step. offsetOf and
// positionAt are inverses up to rounding, and the thumb, ticks and hit tests all rest on them.
// Each notification runs parent code that may destroy the control, so handlers compare stateOf
// with their state before using it again.
struct TrackbarState {
    int min = 0;
    int max = 100;
    int pos = 0;
    int page = -1;  // -1: a fifth of the range
    int line = 1;
    int tickFrequency = 1;
    bool dragging = false;
    int grabOffset = 0;  // pointer minus thumb centre when the drag began
    bool focused = false;
};

constexpr int kMargin = 8;         // from the control's ends to the channel's ends
constexpr int kThumbLength = 11;   // along the channel
constexpr int kThumbBreadth = 19;  // across it

TrackbarState* stateOf(HWND hwnd) {
    return reinterpret_cast<TrackbarState*>(GetWindowLongPtr(hwnd, 0));
}

bool vertical(HWND hwnd) {
    return (GetWindowLongPtr(hwnd, GWL_STYLE) & TBS_VERT) != 0;
}

// 0-100 gives 20, and a range of 3 gives 1 rather than 0, so that a derived page still moves the
// thumb. A page set to 0 is kept as 0.
int pageOf(const TrackbarState& s) {
    return s.page >= 0 ? s.page : std::max(1, (s.max - s.min) / 5);
}

RECT clientOf(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
}

// The channel's length in pixels and the client coordinate of a position along it.
int channelLength(HWND hwnd) {
    const RECT c = clientOf(hwnd);
    // At least 1 even in a tiny window, because positionAt divides by it.
    return std::max(1, static_cast<int>(vertical(hwnd) ? c.bottom : c.right) - 2 * kMargin);
}

int offsetOf(HWND hwnd, const TrackbarState& s, int pos) {
    // A span of at least 1 avoids dividing by zero when both ends are equal. In a control 216
    // pixels long the channel is 200, so position 25 of 0-100 lies at 8 + 50 = 58.
    const int span = std::max(1, s.max - s.min);
    return kMargin +
           static_cast<int>(static_cast<long long>(pos - s.min) * channelLength(hwnd) / span);
}

int positionAt(HWND hwnd, const TrackbarState& s, int offset) {
    const int span = s.max - s.min;
    // A pointer beyond either end of the channel counts as being at that end.
    const long long along = std::clamp(offset - kMargin, 0, channelLength(hwnd));
    const int pos =
        s.min + static_cast<int>((along * span + channelLength(hwnd) / 2) / channelLength(hwnd));
    return std::clamp(pos, s.min, s.max);
}

RECT thumbRect(HWND hwnd, const TrackbarState& s) {
    const int centre = offsetOf(hwnd, s, s.pos);
    if (vertical(hwnd)) {
        // Half the length is subtracted and the full length added back, so the odd 11 pixels are
        // kept: centre 58 gives 53-64.
        return RECT{2, centre - kThumbLength / 2, 2 + kThumbBreadth,
                    centre - kThumbLength / 2 + kThumbLength};
    }
    return RECT{centre - kThumbLength / 2, 2, centre - kThumbLength / 2 + kThumbLength,
                2 + kThumbBreadth};
}

void notifyScroll(HWND hwnd, WORD code, int pos) {
    const HWND parent = GetParent(hwnd);
    if (parent != nullptr) {
        SendMessage(parent, vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL,
                    MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
    }
}

void releasedCapture(HWND hwnd) {
    const HWND parent = GetParent(hwnd);
    if (parent != nullptr) {
        NMHDR header{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), NM_RELEASEDCAPTURE};
        SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    }
}

// Clamps, stores and repaints but tells the parent nothing; the result says whether the position
// changed. If the maximum is below the minimum, the position is held at the minimum.
bool setPos(HWND hwnd, TrackbarState& s, int pos) {
    pos = std::clamp(pos, s.min, std::max(s.min, s.max));
    if (pos == s.pos) {
        return false;
    }
    s.pos = pos;
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

std::vector<int> ticks(const TrackbarState& s) {
    std::vector<int> out;
    if (s.tickFrequency > 0) {
        // The 64-bit counter cannot overflow when the last step passes the largest int. The loop
        // stops short of the maximum, which is added once below: 0-100 at frequency 30 gives 0,
        // 30, 60, 90, 100.
        for (long long p = s.min; p < s.max; p += s.tickFrequency) {
            out.push_back(static_cast<int>(p));
        }
    }
    out.push_back(s.max);
    return out;
}

void paint(HWND hwnd, HDC dc) {
    TrackbarState& s = *stateOf(hwnd);
    const RECT client = clientOf(hwnd);
    const bool vert = vertical(hwnd);
    const auto style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
    // The thumb's middle line, 2 + 9 = 11, on which the 4-pixel channel is centred.
    const int across = 2 + kThumbBreadth / 2;
    RECT channel = vert ? RECT{across - 2, kMargin, across + 2, kMargin + channelLength(hwnd)}
                        : RECT{kMargin, across - 2, kMargin + channelLength(hwnd), across + 2};
    DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
    if ((style & TBS_NOTICKS) == 0) {
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
        HGDIOBJ old = SelectObject(dc, pen);
        const int base = 2 + kThumbBreadth + 2;
        for (int p : ticks(s)) {
            // Without TBS_AUTOTICKS the ticks in between are skipped and just those at the ends
            // are drawn.
            if ((style & TBS_AUTOTICKS) == 0 && p != s.min && p != s.max) {
                continue;
            }
            const int at = offsetOf(hwnd, s, p);
            if (vert) {
                MoveToEx(dc, base, at, nullptr);
                LineTo(dc, base + 4, at);
            } else {
                MoveToEx(dc, at, base, nullptr);
                LineTo(dc, at, base + 4);
            }
        }
        // The pen must be out of the DC before it is deleted, since GDI does not delete a selected
        // pen.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    RECT thumb = thumbRect(hwnd, s);
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    if (s.focused) {
        RECT focus = client;
        InflateRect(&focus, -1, -1);
        DrawFocusFrame(dc, focus);
    }
}

// Reports the clamped position under the code it was given, even when the thumb was already at the
// end and did not move. The parent's handler runs last, so a caller must check the state before
// using it afterwards.
void step(HWND hwnd, TrackbarState& s, WORD code) {
    int pos = s.pos;
    switch (code) {
        case TB_LINEUP:
            pos -= s.line;
            break;
        case TB_LINEDOWN:
            pos += s.line;
            break;
        case TB_PAGEUP:
            pos -= pageOf(s);
            break;
        case TB_PAGEDOWN:
            pos += pageOf(s);
            break;
        case TB_TOP:
            pos = s.min;
            break;
        case TB_BOTTOM:
            pos = s.max;
            break;
        default:
            return;
    }
    setPos(hwnd, s, pos);
    notifyScroll(hwnd, code, s.pos);
}

int along(HWND hwnd, LPARAM lParam) {
    // These macros keep the sign, which matters while the mouse is captured: left of or above the
    // control the coordinates are negative.
    return vertical(hwnd) ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
}

}  // namespace
}  // namespace trackbar_control

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace trackbar_control;
    TrackbarState* state = stateOf(hwnd);
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new TrackbarState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    TrackbarState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // Cleared first, which is also what makes the stateOf checks elsewhere notice that the
            // control is gone.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s.focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // SetFocus sends messages at once, and a handler for them may have destroyed the
            // control.
            if (stateOf(hwnd) != &s) {
                return 0;
            }
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const RECT thumb = thumbRect(hwnd, s);
            if (at.x >= thumb.left && at.x < thumb.right && at.y >= thumb.top &&
                at.y < thumb.bottom) {
                s.dragging = true;
                // Keeps the thumb from jumping to the pointer. Gripped at 61 with its centre at
                // 58, it stores 3, and each move takes 3 off again before converting to a
                // position.
                s.grabOffset = along(hwnd, lParam) - offsetOf(hwnd, s, s.pos);
                // With the capture, moves and the release still arrive when the pointer leaves the
                // window.
                SetCapture(hwnd);
                return 0;
            }
            // The side of the thumb's centre picks the direction. One press is one page, however
            // far away the pointer is.
            step(hwnd, s, along(hwnd, lParam) < offsetOf(hwnd, s, s.pos) ? TB_PAGEUP : TB_PAGEDOWN);
            if (stateOf(hwnd) == &s) {
                notifyScroll(hwnd, TB_ENDTRACK, s.pos);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            // setPos runs only during a drag, and its result drops moves too small to reach
            // another position.
            if (s.dragging &&
                setPos(hwnd, s, positionAt(hwnd, s, along(hwnd, lParam) - s.grabOffset))) {
                notifyScroll(hwnd, TB_THUMBTRACK, s.pos);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.dragging) {
                // Cleared before the parent is told, so mouse moves handled during its
                // notifications no longer drag the thumb.
                s.dragging = false;
                notifyScroll(hwnd, TB_THUMBPOSITION, s.pos);
                if (stateOf(hwnd) != &s) {
                    return 0;
                }
                notifyScroll(hwnd, TB_ENDTRACK, s.pos);
                // The parent may already have released the capture in its handlers. From here on
                // only the window handle is used, not the state.
                if (GetCapture() == hwnd) {
                    ReleaseCapture();  // WM_CAPTURECHANGED tells the parent
                }
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Capture ends once per drag, by the release or by someone else taking it.
            if (reinterpret_cast<HWND>(lParam) != hwnd) {
                s.dragging = false;
                releasedCapture(hwnd);
            }
            return 0;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_PRIOR:
                    step(hwnd, s, TB_PAGEUP);
                    break;
                case VK_NEXT:
                    step(hwnd, s, TB_PAGEDOWN);
                    break;
                case VK_LEFT:
                case VK_UP:
                    step(hwnd, s, TB_LINEUP);
                    break;
                case VK_RIGHT:
                case VK_DOWN:
                    step(hwnd, s, TB_LINEDOWN);
                    break;
                case VK_HOME:
                    step(hwnd, s, TB_TOP);
                    break;
                case VK_END:
                    step(hwnd, s, TB_BOTTOM);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_KEYUP:
            switch (wParam) {
                case VK_PRIOR:
                case VK_NEXT:
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN:
                case VK_HOME:
                case VK_END:
                    // Key repeat can send many steps while the key is held; this marks the end of
                    // them all, whether or not the thumb moved.
                    notifyScroll(hwnd, TB_ENDTRACK, s.pos);
                    break;
                default:
                    break;
            }
            return 0;
        case TBM_GETPOS:
            return s.pos;
        case TBM_SETPOS:
            setPos(hwnd, s, static_cast<int>(lParam));
            return 0;
        case TBM_GETRANGEMIN:
            return s.min;
        case TBM_GETRANGEMAX:
            return s.max;
        case TBM_SETRANGEMIN:
        case TBM_SETRANGEMAX:
            (message == TBM_SETRANGEMIN ? s.min : s.max) = static_cast<int>(lParam);
            // The ends are set one message at a time, so the maximum may for a while be below the
            // minimum; std::max keeps the clamp's bounds in order. Raising the minimum to 10 moves
            // a position of 0 to 10 without notifying the parent.
            s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max));
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TBM_SETTICFREQ:
            s.tickFrequency = static_cast<int>(wParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TBM_GETNUMTICS:
            // Counts the ticks of the range and frequency, whatever the tick styles let paint
            // draw.
            return static_cast<LRESULT>(ticks(s).size());
        case TBM_SETPAGESIZE: {
            // Asked through pageOf, so the first call on 0-100 answers 20 and not the internal -1.
            const int previous = pageOf(s);
            s.page = std::max(0, static_cast<int>(lParam));
            return previous;
        }
        case TBM_GETPAGESIZE:
            return pageOf(s);
        case TBM_SETLINESIZE: {
            const int previous = s.line;
            // A negative size becomes 0, so an arrow key cannot move the thumb the wrong way.
            s.line = std::max(0, static_cast<int>(lParam));
            return previous;
        }
        case TBM_GETLINESIZE:
            return s.line;
        case TBM_GETTHUMBRECT:
            if (lParam == 0) {
                return 0;
            }
            *reinterpret_cast<RECT*>(lParam) = thumbRect(hwnd, s);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
