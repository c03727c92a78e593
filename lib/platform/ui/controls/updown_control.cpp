// The "msctls_updown32" class: two arrow buttons stepping a position within a range (0-100 at
// first), with an optional buddy window.
//
// UDS_AUTOBUDDY takes the previous sibling as the buddy; UDS_ALIGNRIGHT (UDS_ALIGNLEFT) places
// the control over the buddy's right (left) edge, narrowing the buddy by its width. With
// UDS_SETBUDDYINT the buddy's text is read as the current position before each step and
// written back after it. A click on the upper arrow steps up by one and the lower down, within
// the range (UDS_WRAP wraps around); the parent hears UDN_DELTAPOS first (a nonzero answer
// refuses the step) and WM_VSCROLL with SB_THUMBPOSITION and the new position after.
#include <algorithm>
#include <string>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui::controls {
namespace updown_control {
namespace {

// Per-window state, allocated on WM_NCCREATE and freed on WM_NCDESTROY. lower may exceed upper, so
// code that needs the smaller bound must take the min of the two. buddy is not owned, and
// buddyValue and showInBuddy recheck it with IsWindow because it may be destroyed first.
struct UpDownState {
    int lower = 0;
    int upper = 100;
    int pos = 0;
    HWND buddy = nullptr;
    int pressed = 0;  // +1 the upper arrow, -1 the lower, 0 none
};

// The state pointer sits in the window's extra bytes at offset 0, so the window class must reserve
// room for a pointer. It is null before WM_NCCREATE and again once WM_NCDESTROY has cleared it.
UpDownState* stateOf(HWND hwnd) {
    return reinterpret_cast<UpDownState*>(GetWindowLongPtr(hwnd, 0));
}

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

int clampToRange(const UpDownState& s, int pos) {
    // std::clamp requires its low bound not to exceed its high one, hence the min and max for an
    // inverted range such as 100 to 0.
    return std::clamp(pos, std::min(s.lower, s.upper), std::max(s.lower, s.upper));
}

// The buddy's text as a number; `fallback` when it holds none.
int buddyValue(const UpDownState& s, int fallback) {
    if (s.buddy == nullptr || !IsWindow(s.buddy)) {
        return fallback;
    }
    std::u16string text = WindowText(s.buddy);
    std::string digits;
    for (char16_t c : text) {
        // A minus counts only before the first digit, while commas and spaces are skipped: "1,234"
        // reads as 1234, but "12a" and "1-2" give the fallback.
        if ((c >= u'0' && c <= u'9') || (c == u'-' && digits.empty())) {
            digits.push_back(static_cast<char>(c));
        } else if (c != u',' && c != u' ') {
            return fallback;
        }
    }
    // std::stoll throws on an empty string or a lone minus, and the limit of 10 characters keeps
    // the number well inside a long long. "9999999999" passes and is then clamped to 2147483647.
    if (digits.empty() || digits == "-" || digits.size() > 10) {
        return fallback;
    }
    return static_cast<int>(std::clamp(std::stoll(digits), -2147483647LL, 2147483647LL));
}

// Writes the position as plain decimal without separators, so a buddy showing "1,234" shows "1235"
// after a step up.
void showInBuddy(HWND hwnd, const UpDownState& s) {
    if ((styleOf(hwnd) & UDS_SETBUDDYINT) == 0 || s.buddy == nullptr || !IsWindow(s.buddy)) {
        return;
    }
    std::u16string text;
    for (char c : std::to_string(s.pos)) {
        text.push_back(static_cast<char16_t>(c));
    }
    SetWindowText(s.buddy, text.c_str());
}

void attach(HWND hwnd, UpDownState& s, HWND buddy) {
    s.buddy = buddy;
    const DWORD style = styleOf(hwnd);
    if (buddy == nullptr || (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) == 0) {
        return;
    }
    RECT b{};
    GetWindowRect(buddy, &b);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child relative to its
    // parent's client area. Both windows are positioned in this one space, so the control and its
    // buddy need the same parent.
    MapWindowPoints(nullptr, GetParent(buddy), reinterpret_cast<POINT*>(&b), 2);
    RECT self{};
    GetWindowRect(hwnd, &self);
    const int width = self.right - self.left;
    const int height = b.bottom - b.top;
    // UDS_ALIGNRIGHT wins when both styles are set. With a control 16 wide and a buddy spanning 10
    // to 110, the buddy shrinks to 10 to 94 and the control takes 94 to 110; aligned left, the
    // control takes 10 to 26 and the buddy 26 to 110.
    if ((style & UDS_ALIGNRIGHT) != 0) {
        SetWindowPos(buddy, nullptr, 0, 0, b.right - b.left - width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(hwnd, nullptr, b.right - width, b.top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        SetWindowPos(buddy, nullptr, b.left + width, b.top, b.right - b.left - width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(hwnd, nullptr, b.left, b.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Computes the target first, asks the parent, and only then commits, so a refused step leaves the
// position and the buddy's text as they were before it.
void stepBy(HWND hwnd, UpDownState& s, int delta) {
    if ((styleOf(hwnd) & UDS_SETBUDDYINT) != 0) {
        s.pos = clampToRange(s, buddyValue(s, s.pos));
    }
    if (s.upper < s.lower) {
        delta = -delta;  // an inverted range: the upper arrow goes toward the upper bound
    }
    int next = s.pos + delta;
    const int low = std::min(s.lower, s.upper);
    const int high = std::max(s.lower, s.upper);
    // With a range of 0 to 100, stepping up from 100 gives 101, which wraps to 0 under UDS_WRAP
    // and otherwise stays at 100. In the latter case the parent is still notified, with an iDelta
    // of 0.
    if (next < low || next > high) {
        if ((styleOf(hwnd) & UDS_WRAP) == 0) {
            next = clampToRange(s, next);
        } else {
            next = next < low ? high : low;
        }
    }
    const HWND parent = GetParent(hwnd);
    if (parent != nullptr) {
        NMUPDOWN nm{};
        nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), UDN_DELTAPOS};
        nm.iPos = s.pos;
        // The change after clamping or wrapping, not the raw step: wrapping from 100 to 0 reports
        // -100.
        nm.iDelta = next - s.pos;
        // The parent may destroy this control while handling the notification, leaving s dangling.
        // Comparing the stored pointer with the address of s detects that without reading s, so
        // this test must come before any further use of it.
        if (SendMessage(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)) != 0 ||
            stateOf(hwnd) != &s) {
            return;
        }
    }
    s.pos = next;
    showInBuddy(hwnd, s);
    if (parent != nullptr) {
        // Only the low 16 bits of the position fit beside the scroll code; UDM_GETPOS32 returns
        // the full int.
        SendMessage(parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s.pos)),
                    reinterpret_cast<LPARAM>(hwnd));
    }
}

void drawArrow(HDC dc, const RECT& r, bool up) {
    const int cx = (r.left + r.right) / 2;
    const int cy = (r.top + r.bottom) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    for (int row = 0; row < 3; ++row) {
        // The three rows are 1, 3 and 5 pixels wide, running downward for the upper arrow and
        // upward for the lower. LineTo leaves out its end point, hence the extra 1 in the x below.
        const int y = up ? cy - 1 + row : cy + 1 - row;
        MoveToEx(dc, cx - row, y, nullptr);
        LineTo(dc, cx + row + 1, y);
    }
    // The pen must be deselected before it is deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void paint(HWND hwnd, HDC dc) {
    const UpDownState& s = *stateOf(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    // Must match the split used for clicks in WM_LBUTTONDOWN. At a height of 21 the upper button
    // covers rows 0 to 9 and the lower gets the odd row.
    const int middle = client.bottom / 2;
    RECT up{0, 0, client.right, middle};
    RECT down{0, middle, client.right, client.bottom};
    for (RECT* r : {&up, &down}) {
        FillRect(dc, r, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge = *r;
        const bool pressed = (r == &up && s.pressed > 0) || (r == &down && s.pressed < 0);
        DrawEdge(dc, &edge, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }
    drawArrow(dc, up, true);
    drawArrow(dc, down, false);
}

}  // namespace
}  // namespace updown_control

LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace updown_control;
    UpDownState* state = stateOf(hwnd);
    // Messages outside the lifetime of the state go to the default handler, so the cases below can
    // rely on it being there.
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new UpDownState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    UpDownState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // Clearing the slot before the delete is what lets stepBy notice that the window went
            // away during its notification.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE:
            if ((styleOf(hwnd) & UDS_AUTOBUDDY) != 0) {
                attach(hwnd, s, GetWindow(hwnd, GW_HWNDPREV));
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paint(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background as erased, since paint fills both halves of the client area
            // itself.
            return 1;
        case WM_LBUTTONDOWN:
        // The second press of a fast pair can arrive as a double click; treating it as a press
        // makes it step too.
        case WM_LBUTTONDBLCLK: {
            RECT client{};
            GetClientRect(hwnd, &client);
            s.pressed = GET_Y_LPARAM(lParam) < client.bottom / 2 ? 1 : -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            SetCapture(hwnd);
            // Comes last because the step can end with the control destroyed and s freed.
            stepBy(hwnd, s, s.pressed);
            return 0;
        }
        case WM_LBUTTONUP:
            if (s.pressed != 0) {
                // Reset before ReleaseCapture, so that the WM_CAPTURECHANGED it triggers finds
                // nothing pressed and does no work.
                s.pressed = 0;
                InvalidateRect(hwnd, nullptr, TRUE);
                if (GetCapture() == hwnd) {
                    ReleaseCapture();
                }
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture to another window means the button release may never arrive here,
            // so the arrow is raised now.
            if (s.pressed != 0 && reinterpret_cast<HWND>(lParam) != hwnd) {
                s.pressed = 0;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case UDM_SETRANGE32:
            s.lower = static_cast<int>(static_cast<LONG_PTR>(wParam));
            s.upper = static_cast<int>(lParam);
            // Pulls the position into the new range but leaves the buddy's text alone.
            s.pos = clampToRange(s, s.pos);
            return 0;
        case UDM_GETRANGE32:
            if (wParam != 0) {
                *reinterpret_cast<int*>(wParam) = s.lower;
            }
            if (lParam != 0) {
                *reinterpret_cast<int*>(lParam) = s.upper;
            }
            return 0;
        case UDM_SETPOS32: {
            const int previous = s.pos;
            // The returned previous value is the stored position, not whatever the buddy's text
            // currently says.
            s.pos = clampToRange(s, static_cast<int>(lParam));
            showInBuddy(hwnd, s);
            return previous;
        }
        case UDM_GETPOS32:
            if ((styleOf(hwnd) & UDS_SETBUDDYINT) != 0) {
                // Reading also stores the result: with "150" in the buddy and a range of 0 to 100,
                // the position becomes 100 while the text stays "150".
                s.pos = clampToRange(s, buddyValue(s, s.pos));
            }
            return s.pos;
        case UDM_SETBUDDY: {
            const HWND previous = s.buddy;
            // A null handle detaches the buddy, as attach stores it and returns before any layout.
            attach(hwnd, s, reinterpret_cast<HWND>(wParam));
            return reinterpret_cast<LRESULT>(previous);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(s.buddy);
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
