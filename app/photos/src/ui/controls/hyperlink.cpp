/*
 * Makes a static act as a link by replacing two window procedures and keeping the state in
 * properties on the windows themselves. Conversion hooks the parent with parentProc, which colours
 * the text, and the static with staticProc, which handles the cursor, the hover font and the
 * clean-up. Messages they don't answer themselves go on to the procedure that subclass saved. On
 * WM_DESTROY each window gets its own procedure back before the message is passed on.
 */
#include "ui/controls/hyperlink.h"

#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"

using namespace ui;

namespace {

constexpr LPCWSTR kOriginalProc = u"_Hyperlink_Original_Proc_";
constexpr LPCWSTR kOriginalFont = u"_Hyperlink_Original_Font_";
constexpr LPCWSTR kUnderlineFont = u"_Hyperlink_Underline_Font_";
constexpr LPCWSTR kFromStatic = u"_Hyperlink_From_Static_";

constexpr COLORREF kLinkColour = RGB(0, 0, 192);

WNDPROC originalProc(HWND hwnd) {
    return reinterpret_cast<WNDPROC>(GetProp(hwnd, kOriginalProc));
}

// Puts the stored procedure back and forgets it; answers it, to pass the message on.
WNDPROC restoreProc(HWND hwnd) {
    const WNDPROC original = originalProc(hwnd);
    SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemoveProp(hwnd, kOriginalProc);
    return original;
}

void selectFont(HWND hwnd, LPCWSTR property) {
    SendMessage(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetProp(hwnd, property)), FALSE);
    InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT parentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC original = originalProc(hwnd);
    if (message == WM_CTLCOLORSTATIC &&
        GetProp(reinterpret_cast<HWND>(lParam), kFromStatic) != nullptr) {
        // The original procedure runs first because it may set a text colour in the same DC; the
        // link colour has to be set last to hold.
        const LRESULT brush = CallWindowProc(original, hwnd, message, wParam, lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), kLinkColour);
        return brush;
    }
    if (message == WM_DESTROY) {
        return CallWindowProc(restoreProc(hwnd), hwnd, message, wParam, lParam);
    }
    return CallWindowProc(original, hwnd, message, wParam, lParam);
}

// The pointer left the link: plain font again, capture released.
void onMouseMove(HWND hwnd, LPARAM lParam) {
    // Capture doubles as the hover flag. Without it the pointer has just come in; with it, moves
    // outside the static still arrive here, which is how leaving is noticed.
    if (GetCapture() != hwnd) {
        selectFont(hwnd, kUnderlineFont);
        SetCapture(hwnd);
        return;
    }
    // Under capture the coordinates can be negative. If the client area starts at screen (100,
    // 50), client (-3, 4) becomes (97, 54), which lies outside.
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(hwnd, &at);
    RECT shown{};
    GetWindowRect(hwnd, &shown);
    if (!PtInRect(&shown, at)) {
        selectFont(hwnd, kOriginalFont);
        ReleaseCapture();
    }
}

LRESULT staticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETCURSOR: {
            HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
            SetCursor(hand != nullptr ? hand : LoadCursor(nullptr, IDC_ARROW));
            return TRUE;
        }
        case WM_MOUSEMOVE:
            onMouseMove(hwnd, lParam);
            break;
        case WM_DESTROY: {
            // The procedure goes back first, so the WM_SETFONT below reaches the original
            // directly. The plain font is selected before the underlined one is deleted, so the
            // control never holds a deleted font.
            const WNDPROC original = restoreProc(hwnd);
            selectFont(hwnd, kOriginalFont);
            RemoveProp(hwnd, kOriginalFont);
            DeleteObject(static_cast<HGDIOBJ>(RemoveProp(hwnd, kUnderlineFont)));
            RemoveProp(hwnd, kFromStatic);
            return CallWindowProc(original, hwnd, message, wParam, lParam);
        }
        default:
            break;
    }
    return CallWindowProc(originalProc(hwnd), hwnd, message, wParam, lParam);
}

void subclass(HWND hwnd, WNDPROC proc) {
    const LONG_PTR previous =
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    SetProp(hwnd, kOriginalProc, reinterpret_cast<HANDLE>(previous));
}

}  // namespace

BOOL ConvertStaticToHyperlink(HWND staticWnd) {
    const HWND parent = GetParent(staticWnd);
    // A second link on the same parent must not hook it again: parentProc would be saved as its
    // own original and call itself without end.
    if (parent != nullptr &&
        GetWindowLongPtr(parent, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&parentProc)) {
        subclass(parent, parentProc);
    }
    // Without SS_NOTIFY a static is transparent to hit testing, so neither clicks nor the moves
    // that drive the underline would reach it.
    SetWindowLongPtr(staticWnd, GWL_STYLE, GetWindowLongPtr(staticWnd, GWL_STYLE) | SS_NOTIFY);
    subclass(staticWnd, staticProc);

    const auto font = reinterpret_cast<HFONT>(SendMessage(staticWnd, WM_GETFONT, 0, 0));
    SetProp(staticWnd, kOriginalFont, reinterpret_cast<HANDLE>(font));
    LOGFONTW underlined{};
    GetObject(font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT),
              sizeof underlined, &underlined);
    underlined.lfUnderline = 1;
    SetProp(staticWnd, kUnderlineFont, reinterpret_cast<HANDLE>(CreateFontIndirect(&underlined)));
    // The value is only a marker; parentProc tests it for non-null.
    SetProp(staticWnd, kFromStatic, reinterpret_cast<HANDLE>(1));
    return TRUE;
}

BOOL ConvertDlgItemToHyperlink(HWND dialog, int id) {
    return ConvertStaticToHyperlink(GetDlgItem(dialog, id));
}
