// The "msctls_progress32" class: a bar filled from the left in proportion to its position
// within its range (0-100 at first), inside a one-pixel sunken frame.
#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui::controls {
namespace progress_control {
namespace {

// Keeps one heap-allocated state per window, its pointer in the window's extra bytes at offset 0,
// and turns PBM_ messages into changes of that state. ProgressProc allocates it on WM_NCCREATE and
// frees it on WM_NCDESTROY; outside that span stateOf gives null and messages go straight to
// DefWindowProc. Every change of position ends in setPos, which clamps it to the range. Changes of
// state only invalidate the window, and paint later works out the bar's width from the stored
// numbers.
struct ProgressState {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = CLR_DEFAULT;
    COLORREF back = CLR_DEFAULT;
};

ProgressState* stateOf(HWND hwnd) {
    return reinterpret_cast<ProgressState*>(GetWindowLongPtr(hwnd, 0));
}

// CLR_DEFAULT, or a brush that could not be created, falls back to the system colour. Only a brush
// made here is deleted; the system brush is shared and stays.
void fill(HDC dc, const RECT& r, COLORREF colour, int system) {
    HBRUSH brush = colour == CLR_DEFAULT ? nullptr : CreateSolidBrush(colour);
    FillRect(dc, &r, brush != nullptr ? brush : GetSysColorBrush(system));
    if (brush != nullptr) {
        DeleteObject(brush);
    }
}

void paint(HWND hwnd, HDC dc) {
    const ProgressState& s = *stateOf(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    fill(dc, client, s.back, COLOR_BTNFACE);
    RECT edge = client;
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    const int span = s.high - s.low;
    const int width = std::max(0, static_cast<int>(inner.right - inner.left));
    // Multiplying before dividing keeps the fraction, and 64 bits hold a product too big for int.
    // With width 198 and position 25 in 0-100 this is 4950 / 100 = 49 pixels. An empty or reversed
    // range draws no bar.
    const int filled =
        span <= 0 ? 0 : static_cast<int>(static_cast<long long>(width) * (s.pos - s.low) / span);
    if (filled > 0) {
        RECT bar{inner.left, inner.top, inner.left + filled, inner.bottom};
        fill(dc, bar, s.bar, COLOR_HIGHLIGHT);
    }
}

LRESULT setPos(HWND hwnd, ProgressState& s, int pos) {
    const int previous = s.pos;
    // std::clamp needs its lower bound first, so min and max order the two even when the range was
    // set reversed.
    s.pos = std::clamp(pos, std::min(s.low, s.high), std::max(s.low, s.high));
    if (s.pos != previous) {
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    return previous;
}

LRESULT setRange(HWND hwnd, ProgressState& s, int low, int high) {
    // The old range is packed as two 16-bit halves, so bounds set through PBM_SETRANGE32 lose
    // their upper bits in this answer.
    const LRESULT previous = MAKELONG(static_cast<unsigned>(s.low), static_cast<unsigned>(s.high));
    s.low = low;
    s.high = high;
    // The new bounds must be stored first: position 50 becomes 40 when the range shrinks to 0-40.
    // The repaint below is still needed when the position stays, since its share of the range has
    // changed.
    setPos(hwnd, s, s.pos);
    InvalidateRect(hwnd, nullptr, TRUE);
    return previous;
}

}  // namespace
}  // namespace progress_control

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace progress_control;
    ProgressState* state = stateOf(hwnd);
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new ProgressState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ProgressState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // Cleared before the delete, so a message arriving later finds null rather than a
            // freed state.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case PBM_SETRANGE:
            return setRange(hwnd, s, LOWORD(lParam), HIWORD(lParam));
        case PBM_SETRANGE32:
            return setRange(hwnd, s, static_cast<int>(wParam), static_cast<int>(lParam));
        case PBM_GETRANGE:
            return wParam != 0 ? s.low : s.high;
        case PBM_SETPOS:
            return setPos(hwnd, s, static_cast<int>(wParam));
        case PBM_DELTAPOS:
            return setPos(hwnd, s, s.pos + static_cast<int>(wParam));
        case PBM_GETPOS:
            return s.pos;
        case PBM_SETSTEP: {
            const int previous = s.step;
            s.step = static_cast<int>(wParam);
            return previous;
        }
        case PBM_STEPIT: {
            // Stepping past the high bound starts again from the low one.
            int next = s.pos + s.step;
            if (next > s.high) {
                // From 95 with step 10, 105 becomes 0 + 5 = 5. A negative step does not wrap:
                // setPos stops it at the low bound.
                next = s.low + (next - s.high);
            }
            return setPos(hwnd, s, next);
        }
        case PBM_SETBARCOLOR:
        case PBM_SETBKCOLOR: {
            // The reference lets both messages share the swap; the answer is CLR_DEFAULT while no
            // colour has been set.
            COLORREF& slot = message == PBM_SETBARCOLOR ? s.bar : s.back;
            const COLORREF previous = slot;
            slot = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(previous);
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
