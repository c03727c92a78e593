// The "Static" class: text (left, centred, right; vertically centred with SS_CENTERIMAGE;
// without prefixes with SS_NOPREFIX), a bitmap (SS_BITMAP, STM_SETIMAGE), an icon, an etched
// line, or an owner-drawn item; transparent to the pointer unless SS_NOTIFY, which sends
// STN_CLICKED on a press and STN_DBLCLK on a double click.
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/icon.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace static_control {
namespace {

// Draws a label, picture, line or parent-drawn item according to the type bits of the window
// style, which are read afresh for each message. The one thing stored per window is an image
// handle in the extra bytes at offset 0, so nothing is allocated or freed over the window's life.
// StaticProc sends painting through SelfPaint to paint, which prepares the background and then
// hands over to the painter for the type. setImage replaces the handle and may resize the window,
// while text and enabled state are looked up at each paint.
DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

HGDIOBJ imageOf(HWND hwnd) {
    return reinterpret_cast<HGDIOBJ>(GetWindowLongPtr(hwnd, 0));
}

// A null handle and one GetObject cannot describe both give 0 by 0, which callers take to mean
// that there is no bitmap.
SIZE bitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (bitmap == nullptr || GetObject(bitmap, sizeof info, &info) == 0) {
        return SIZE{0, 0};
    }
    return SIZE{info.bmWidth, info.bmHeight};
}

void paintBitmap(HWND hwnd, HDC dc, const RECT& client) {
    const auto bitmap = static_cast<HBITMAP>(imageOf(hwnd));
    const SIZE size = bitmapSize(bitmap);
    if (size.cx == 0) {
        return;
    }
    POINT at{0, 0};
    if ((styleOf(hwnd) & SS_CENTERIMAGE) != 0) {
        // A bitmap larger than the client area gets a negative origin and is cropped on both
        // sides: 40 pixels wide in a client of 20 starts at -10.
        at = POINT{(client.right - size.cx) / 2, (client.bottom - size.cy) / 2};
    }
    HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(source, bitmap);
    BitBlt(dc, at.x, at.y, size.cx, size.cy, source, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC before the DC goes, because a bitmap can be selected
    // into only one DC at a time.
    SelectObject(source, old);
    DeleteDC(source);
}

// Leaves its font and text colour selected in the DC; paint undoes both with RestoreDC.
void paintText(HWND hwnd, HDC dc, const RECT& client, DWORD style) {
    const DWORD type = style & SS_TYPEMASK;
    UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    // DT_VCENTER works only together with DT_SINGLELINE, so centred text stays on one line while
    // other text wraps at words.
    format |= (style & SS_CENTERIMAGE) != 0 ? DT_SINGLELINE | DT_VCENTER : DT_WORDBREAK;
    format |= (style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
    format |= (style & SS_EDITCONTROL) != 0 ? DT_EDITCONTROL : 0;
    // Comes after the parent has answered WM_CTLCOLORSTATIC, so the grey wins over a text colour
    // the parent chose.
    if (!IsWindowEnabled(hwnd)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    SelectObject(dc, ControlFont(hwnd));
    RECT r = client;
    DrawText(dc, WindowText(hwnd), &r, format);
}

void paintOwnerDrawn(HWND hwnd, HDC dc, const RECT& client) {
    // The values are positional and must follow the order of the DRAWITEMSTRUCT fields. The
    // structure lives on the stack, so the parent may use it only until SendMessage returns.
    DRAWITEMSTRUCT item{ODT_STATIC,
                        static_cast<UINT>(GetDlgCtrlID(hwnd)),
                        0,
                        ODA_DRAWENTIRE,
                        IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED,
                        hwnd,
                        dc,
                        client,
                        0};
    SendMessage(GetParent(hwnd), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

void paint(HWND hwnd, HDC dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const DWORD style = styleOf(hwnd);
    const DWORD type = style & SS_TYPEMASK;
    // Leaves before the background, the frame and the DC save: the parent draws the whole item.
    if (type == SS_OWNERDRAW) {
        paintOwnerDrawn(hwnd, dc, client);
        return;
    }
    // Saved before the parent is asked for colours, since a WM_CTLCOLORSTATIC handler usually
    // changes the DC's text and background colours.
    const int saved = SaveDC(dc);
    if (HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLORSTATIC)) {
        FillRect(dc, &client, brush);
    }
    switch (type) {
        case SS_BITMAP:
            paintBitmap(hwnd, dc, client);
            break;
        case SS_ICON:
            if (const auto icon = static_cast<HICON>(imageOf(hwnd))) {
                DrawIcon(dc, 0, 0, icon);
            }
            break;
        case SS_ETCHEDHORZ: {
            RECT line{client.left, client.top, client.right, client.top + 2};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
            break;
        }
        default:
            paintText(hwnd, dc, client, style);
            break;
    }
    if ((style & SS_SUNKEN) != 0) {
        RECT edge = client;
        DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
    RestoreDC(dc, saved);
}

// Answers the previous handle, or 0 if there was none or if the kind does not match the window's
// type, in which case nothing is stored. Neither the old nor the new image is deleted here, so
// both remain the caller's to free.
LRESULT setImage(HWND hwnd, WPARAM kind, LPARAM image) {
    const DWORD type = styleOf(hwnd) & SS_TYPEMASK;
    const bool fits =
        (kind == IMAGE_BITMAP && type == SS_BITMAP) || (kind == IMAGE_ICON && type == SS_ICON);
    if (!fits) {
        return 0;
    }
    const LONG_PTR previous = SetWindowLongPtr(hwnd, 0, image);
    if (kind == IMAGE_BITMAP && (styleOf(hwnd) & SS_CENTERIMAGE) == 0) {
        // A bitmap static takes its bitmap's size, as the platform's does.
        const SIZE size = bitmapSize(reinterpret_cast<HBITMAP>(image));
        // Clearing the image gives size 0 and leaves the window as large as it was.
        if (size.cx > 0) {
            SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return previous;
}

}  // namespace
}  // namespace static_control

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace static_control;
    const bool notify = (styleOf(hwnd) & SS_NOTIFY) != 0;
    switch (message) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_NCHITTEST:
            // HTTRANSPARENT passes the pointer on to the window underneath, so a label without
            // SS_NOTIFY does not block clicks on what lies behind it.
            return notify ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
            if (notify) {
                NotifyParent(hwnd, STN_CLICKED);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
        case WM_NCLBUTTONDBLCLK:
            if (notify) {
                NotifyParent(hwnd, STN_DBLCLK);
            }
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_SETTEXT: {
            // The text has to be stored before the repaint is requested, because paintText reads
            // it back from the window.
            const LRESULT result = DefWindowProc(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return result;
        }
        case WM_ENABLE:
            // Being enabled or not decides the text colour, so the old drawing is out of date.
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case STM_SETIMAGE:
            return setImage(hwnd, wParam, lParam);
        case STM_GETIMAGE:
            return GetWindowLongPtr(hwnd, 0);
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
