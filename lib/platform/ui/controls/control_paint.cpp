/*
 * Helpers with which controls paint themselves and talk to their parent. They hold no state: font
 * and colours are asked for by message on each call, with system defaults as a fallback.
 */
#include "platform/ui/controls/control_paint.h"

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui::controls {

HFONT ControlFont(HWND control) {
    const auto font = reinterpret_cast<HFONT>(SendMessage(control, WM_GETFONT, 0, 0));
    return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// A parent that answers null gets the default handling, unless it was destroyed during the
// message. In that case the result is null, so callers need a brush of their own to fall back on.
HBRUSH ControlColour(HWND control, HDC dc, UINT message) {
    const HWND parent = GetParent(control);
    if (parent == nullptr) {
        return reinterpret_cast<HBRUSH>(DefWindowProc(
            control, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    }
    auto brush = reinterpret_cast<HBRUSH>(SendMessage(parent, message, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(control)));
    if (brush == nullptr && IsWindow(parent)) {
        brush = reinterpret_cast<HBRUSH>(DefWindowProc(
            parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    }
    return brush;
}

void DrawFocusFrame(HDC dc, const RECT& rect) {
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWTEXT));
    const int saved = SaveDC(dc);
    SelectObject(dc, pen);
    // The null brush keeps the inside of the rectangle unpainted.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SetBkMode(dc, TRANSPARENT);
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    // Takes the pen out of the DC first; a selected pen must not be deleted.
    RestoreDC(dc, saved);
    DeleteObject(pen);
}

// Any message other than the two tested is painted as WM_PAINT, so callers should pass only these
// three.
LRESULT SelfPaint(HWND hwnd, UINT message, WPARAM wParam, void (*paint)(HWND, HDC)) {
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    if (message == WM_PRINTCLIENT) {
        paint(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    paint(hwnd, dc);
    EndPaint(hwnd, &ps);
    return 0;
}

void NotifyParent(HWND control, UINT code) {
    const HWND parent = GetParent(control);
    if (parent != nullptr) {
        SendMessage(parent, WM_COMMAND,
                    MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(control)), code),
                    reinterpret_cast<LPARAM>(control));
    }
}

}  // namespace ui::controls
