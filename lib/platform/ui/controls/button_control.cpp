// The "Button" class: push buttons (the default one framed), check boxes and radio buttons
// (automatic or not, drawn as push buttons with BS_PUSHLIKE), group boxes and owner-drawn
// buttons. A press takes the pointer and the focus and shows the button pushed while the
// pointer stays on it; releasing on it (or Space) clicks: automatic check boxes toggle,
// automatic radio buttons check themselves and uncheck the others of their group, and the
// parent receives BN_CLICKED. Released elsewhere nothing happens.
#include <algorithm>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace button_control {
namespace {

// The state bits kept in the window's extra bytes: the check state and BST_PUSHED/BST_FOCUS as
// BM_GETSTATE answers them, and whether the pointer or Space is pressing the button.
constexpr LONG_PTR kCheckMask = 0x0003;
// Separate from BST_PUSHED because a press goes on while the pointer is off the button: tracking
// stays set and the pushed look is dropped. BM_GETSTATE masks this bit and kSpaceDown out.
constexpr LONG_PTR kTracking = 0x0100;
// Set by the key going down here, so a Space released after being pressed in another window does
// not click.
constexpr LONG_PTR kSpaceDown = 0x0200;

// The box of a check box or radio button.
constexpr int kBoxSize = 13;
constexpr int kBoxGap = 4;

DWORD styleOf(HWND hwnd) {
    // The cast drops the upper half of LONG_PTR, so a style with WS_POPUP set compares correctly
    // after sign extension.
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

DWORD typeOf(HWND hwnd) {
    return styleOf(hwnd) & BS_TYPEMASK;
}

LONG_PTR stateOf(HWND hwnd) {
    // Offset 0 of the window's extra bytes; the class has to reserve room for one LONG_PTR there.
    return GetWindowLongPtr(hwnd, 0);
}

// An unchanged state is neither written nor repainted, so the stream of mouse moves during a press
// costs a repaint only when the pointer crosses the edge.
void setState(HWND hwnd, LONG_PTR state) {
    if (state != stateOf(hwnd)) {
        SetWindowLongPtr(hwnd, 0, state);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

// Sets or clears the given bits in one write, so changing two of them repaints once. The state is
// read afresh, which keeps changes made by messages handled just before.
void setBits(HWND hwnd, LONG_PTR bits, bool on) {
    const LONG_PTR state = stateOf(hwnd);
    setState(hwnd, on ? (state | bits) : (state & ~bits));
}

bool isCheckType(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE;
}

bool isRadioType(DWORD type) {
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// BS_PUSHLIKE counts only for check and radio types; a group box or an owner-drawn button with
// that bit is painted as usual.
bool drawnAsPushButton(HWND hwnd) {
    const DWORD type = typeOf(hwnd);
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ||
           ((isCheckType(type) || isRadioType(type)) && (styleOf(hwnd) & BS_PUSHLIKE) != 0);
}

// The other automatic radio buttons of `hwnd`'s group (WS_GROUP starts a group) lose their
// check.
void uncheckGroup(HWND hwnd) {
    const HWND parent = GetParent(hwnd);
    HWND first = hwnd;
    // Walks back to the window that opens the group, or to the first sibling if none has WS_GROUP.
    // With A (WS_GROUP), B, C, D (WS_GROUP), a click on C goes back to A, then forward over A and
    // B, skips C and stops at D.
    while ((GetWindowLongPtr(first, GWL_STYLE) & WS_GROUP) == 0) {
        const HWND previous = GetWindow(first, GW_HWNDPREV);
        if (previous == nullptr) {
            break;
        }
        first = previous;
    }
    for (HWND sibling = first; sibling != nullptr; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        // The first window normally carries WS_GROUP itself, so it must not end the walk.
        if (sibling != first && (GetWindowLongPtr(sibling, GWL_STYLE) & WS_GROUP) != 0) {
            break;
        }
        // Asks the window what it is instead of reading its style, since the low style bits of
        // another class mean other things. Both radio types answer DLGC_RADIOBUTTON. The message
        // sent also takes the tab stop away from the unchecked button.
        if (sibling != hwnd && GetParent(sibling) == parent &&
            (SendMessage(sibling, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0) {
            SendMessage(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

// The check state is changed first, so a parent that asks with BM_GETCHECK while handling
// BN_CLICKED sees the new one. Types that are not automatic keep their state and leave it to the
// parent. The notification comes last because its handler may destroy the window.
void click(HWND hwnd) {
    switch (typeOf(hwnd)) {
        case BS_AUTOCHECKBOX:
            // Tests for checked alone, so an indeterminate box becomes checked.
            SendMessage(hwnd, BM_SETCHECK,
                        (stateOf(hwnd) & kCheckMask) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                        0);
            break;
        case BS_AUTORADIOBUTTON:
            SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            uncheckGroup(hwnd);
            break;
        case BS_AUTO3STATE: {  // unchecked, checked, indeterminate, unchecked...
            // Indeterminate is 2, so (2 + 1) % 3 brings it back to unchecked.
            const LONG_PTR next = ((stateOf(hwnd) & kCheckMask) + 1) % 3;
            SendMessage(hwnd, BM_SETCHECK, static_cast<WPARAM>(next), 0);
            break;
        }
        default:
            break;
    }
    NotifyParent(hwnd, BN_CLICKED);
}

// ---- Painting ----------------------------------------------------------------------------------

UINT textFormat(DWORD style, bool pushLike) {
    UINT format = 0;
    // BS_CENTER is both alignment bits and serves as the mask; the default case is a style with
    // neither.
    switch (style & BS_CENTER) {
        case BS_LEFT:
            format |= DT_LEFT;
            break;
        case BS_RIGHT:
            format |= DT_RIGHT;
            break;
        case BS_CENTER:
            format |= DT_CENTER;
            break;
        default:
            format |= pushLike ? DT_CENTER : DT_LEFT;
            break;
    }
    return format | ((style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE);
}

// Draws the text in `box` with the alignment of the style; answers the rectangle it took.
RECT drawLabel(HWND hwnd, HDC dc, const RECT& box, bool pushLike) {
    const DWORD style = styleOf(hwnd);
    const std::u16string text = WindowText(hwnd);
    const UINT format = textFormat(style, pushLike);
    RECT measured = box;
    // Measures into a copy without drawing, because vertical placement needs the height, which for
    // BS_MULTILINE depends on where the lines break.
    DrawText(dc, text, &measured, format | DT_CALCRECT);
    const int height = measured.bottom - measured.top;
    RECT r = box;
    switch (style & BS_VCENTER) {
        case BS_TOP:
            r.bottom = r.top + height;
            break;
        case BS_BOTTOM:
            r.top = r.bottom - height;
            break;
        default:
            // Covers BS_VCENTER and no alignment at all. Text 13 high in a box 20 high starts 3
            // down; text taller than the box sticks out on both sides.
            r.top = box.top + (box.bottom - box.top - height) / 2;
            r.bottom = r.top + height;
            break;
    }
    DrawText(dc, text, &r, format);
    // The rectangle answered hugs the text for the focus frame, and is kept no wider than the box
    // when the text is too long for it.
    const int width = std::min(measured.right - measured.left, box.right - box.left);
    if ((format & DT_CENTER) != 0) {
        r.left = box.left + (box.right - box.left - width) / 2;
    } else if ((format & DT_RIGHT) != 0) {
        r.left = box.right - width;
    }
    r.right = r.left + width;
    return r;
}

void paintPushButton(HWND hwnd, HDC dc, const RECT& client, LONG_PTR state) {
    // Called for its effect on the device context; the brush it answers is not used, since the
    // face is filled with COLOR_BTNFACE.
    ControlColour(hwnd, dc, WM_CTLCOLORBTN);
    RECT r = client;
    // A checked box or radio button drawn as a push button stays down without being pressed. The
    // indeterminate state does not count and looks raised.
    const bool pushed = (state & BST_PUSHED) != 0 ||
                        (typeOf(hwnd) != BS_PUSHBUTTON && typeOf(hwnd) != BS_DEFPUSHBUTTON &&
                         (state & kCheckMask) == BST_CHECKED);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (typeOf(hwnd) == BS_DEFPUSHBUTTON) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        // Makes room for the default frame. The edge, text and focus frame are all placed from r,
        // so they move in by the same pixel.
        InflateRect(&r, -1, -1);
    }
    RECT edge = r;
    DrawEdge(dc, &edge, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    RECT text = r;
    InflateRect(&text, -4, -2);
    if (pushed) {
        OffsetRect(&text, 1, 1);
    }
    drawLabel(hwnd, dc, text, true);
    if ((state & BST_FOCUS) != 0) {
        RECT focus = r;
        InflateRect(&focus, -3, -3);
        DrawFocusFrame(dc, focus);
    }
}

void drawCheckMark(HDC dc, int left, int top, COLORREF colour) {
    for (int k = 0; k < 7; ++k) {
        // The mark is seven columns of three pixels, falling and then rising: first runs 2, 3, 4,
        // 3, 2, 1, 0. With the - 1 below, the last column begins one pixel above top.
        const int first = k <= 2 ? k + 2 : 8 - k - 2;
        for (int row = first; row < first + 3; ++row) {
            SetPixel(dc, left + k, top + row - 1, colour);
        }
    }
}

void paintCheckOrRadio(HWND hwnd, HDC dc, const RECT& client, LONG_PTR state) {
    // With no brush the background is left as it is.
    if (HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLORSTATIC)) {
        FillRect(dc, &client, brush);
    }
    const DWORD style = styleOf(hwnd);
    const int top = (style & BS_VCENTER) == BS_TOP      ? client.top
                    : (style & BS_VCENTER) == BS_BOTTOM ? client.bottom - kBoxSize
                                                        : (client.bottom - kBoxSize) / 2;
    RECT box{client.left, top, client.left + kBoxSize, top + kBoxSize};
    const LONG_PTR check = state & kCheckMask;
    const COLORREF mark = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    // A press on the box shows as a grey well, as there is no edge to push in.
    const COLORREF well = GetSysColor((state & BST_PUSHED) != 0 ? COLOR_BTNFACE : COLOR_WINDOW);
    if (isRadioType(typeOf(hwnd))) {
        HBRUSH fill = CreateSolidBrush(well);
        HPEN outline = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        const int saved = SaveDC(dc);
        SelectObject(dc, fill);
        SelectObject(dc, outline);
        Ellipse(dc, box.left, box.top, box.right, box.bottom);
        if (check != BST_UNCHECKED) {
            HBRUSH dot = CreateSolidBrush(mark);
            SelectObject(dc, dot);
            SelectObject(dc, GetStockObject(NULL_PEN));
            Ellipse(dc, box.left + 4, box.top + 4, box.right - 3, box.bottom - 3);
            // Takes the dot brush out of the device context before it is deleted; an object still
            // selected must not be.
            SelectObject(dc, fill);
            DeleteObject(dot);
        }
        // Deselects the fill and the outline, so it has to come before they are deleted.
        RestoreDC(dc, saved);
        DeleteObject(fill);
        DeleteObject(outline);
    } else {
        HBRUSH fill = CreateSolidBrush(well);
        FillRect(dc, &box, fill);
        DeleteObject(fill);
        RECT edge = box;
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
        if (check != BST_UNCHECKED) {
            drawCheckMark(dc, box.left + 3, box.top + 3,
                          check == BST_INDETERMINATE ? GetSysColor(COLOR_GRAYTEXT) : mark);
        }
    }
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    RECT text{box.right + kBoxGap, client.top, client.right, client.bottom};
    const RECT used = drawLabel(hwnd, dc, text, false);
    // The frame surrounds the label, so a button without text shows no focus.
    if ((state & BST_FOCUS) != 0 && !WindowText(hwnd).empty()) {
        RECT focus = used;
        InflateRect(&focus, 1, 1);
        DrawFocusFrame(dc, focus);
    }
}

void paintGroupBox(HWND hwnd, HDC dc, const RECT& client) {
    HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLORSTATIC);
    TEXTMETRICW metrics{};
    GetTextMetrics(dc, &metrics);
    RECT frame = client;
    // Lowers the top line to the middle of the caption: with text 16 high it runs 8 below the
    // client top.
    frame.top += metrics.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    const std::u16string text = WindowText(hwnd);
    if (text.empty()) {
        return;
    }
    RECT label{client.left + 8, client.top, client.right - 8, client.top + metrics.tmHeight};
    RECT measured = label;
    DrawText(dc, text, &measured, DT_SINGLELINE | DT_CALCRECT);
    // The caption's background reaches 2 pixels past the text on both sides and is filled over the
    // line already drawn, leaving the gap. The left edge is moved back before the text is drawn.
    label.right = std::min(label.right, measured.right + 2);
    label.left -= 2;
    if (brush != nullptr) {
        FillRect(dc, &label, brush);
    }
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    label.left += 2;
    DrawText(dc, text, &label, DT_SINGLELINE | DT_LEFT);
}

void paintOwnerDrawn(HWND hwnd, HDC dc, const RECT& client, LONG_PTR state) {
    UINT itemState = 0;
    itemState |= (state & BST_PUSHED) != 0 ? ODS_SELECTED : 0;
    itemState |= (state & BST_FOCUS) != 0 ? ODS_FOCUS : 0;
    itemState |= IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
    DRAWITEMSTRUCT item{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)),
                        0,          ODA_DRAWENTIRE,
                        itemState,  hwnd,
                        dc,         client,
                        0};
    // SendMessage returns after the parent has drawn, so the structure can live on the stack.
    SendMessage(GetParent(hwnd), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

void paint(HWND hwnd, HDC dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const LONG_PTR state = stateOf(hwnd);
    // Handed over before the font is selected and the context saved; the parent receives the
    // device context as it came.
    if (typeOf(hwnd) == BS_OWNERDRAW) {
        paintOwnerDrawn(hwnd, dc, client, state);
        return;
    }
    const int saved = SaveDC(dc);
    // Must precede the painters, because the group box reads the metrics of the selected font and
    // labels are measured with it.
    SelectObject(dc, ControlFont(hwnd));
    if (typeOf(hwnd) == BS_GROUPBOX) {
        paintGroupBox(hwnd, dc, client);
    } else if (drawnAsPushButton(hwnd)) {
        paintPushButton(hwnd, dc, client, state);
    } else {
        paintCheckOrRadio(hwnd, dc, client, state);
    }
    RestoreDC(dc, saved);
}

// ---- Input -------------------------------------------------------------------------------------

UINT dialogCode(HWND hwnd) {
    switch (typeOf(hwnd)) {
        case BS_PUSHBUTTON:
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON:
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
            return DLGC_STATIC;
        default:
            return DLGC_BUTTON;
    }
}

void press(HWND hwnd) {
    SetCapture(hwnd);
    if (GetFocus() != hwnd) {
        SetFocus(hwnd);
    }
    // Comes after SetFocus, whose messages change the state too; setBits then adds to the result
    // instead of overwriting it.
    setBits(hwnd, BST_PUSHED | kTracking, true);
}

void release(HWND hwnd, POINT at) {
    // Ignores a button-up with no press behind it, such as one after the capture was lost.
    if ((stateOf(hwnd) & kTracking) == 0) {
        return;
    }
    // Cleared before the capture is given up, so that the WM_CAPTURECHANGED this causes is not
    // taken for a cancelled press.
    setBits(hwnd, kTracking, false);
    RECT client{};
    GetClientRect(hwnd, &client);
    const bool inside = PtInRect(&client, at) != FALSE;
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    setBits(hwnd, BST_PUSHED, false);
    // The messages sent while releasing may have destroyed the window.
    if (inside && IsWindow(hwnd)) {
        click(hwnd);
    }
}

}  // namespace
}  // namespace button_control

// Keeps no data outside the window: style bits choose the behaviour, and the extra bytes hold the
// state. Pointer, Space and BM_CLICK all end in click, which changes the check through BM_SETCHECK
// and then tells the parent. Painting reads the state back later, after setState has invalidated
// the window.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace button_control;
    switch (message) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_NCHITTEST:
            // Lets the pointer through to the controls that a group box surrounds.
            return typeOf(hwnd) == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
        case WM_GETDLGCODE:
            return dialogCode(hwnd);
        case WM_LBUTTONDOWN:
        // The second press of a quick pair arrives as a double click; treated as a press, it
        // clicks again.
        case WM_LBUTTONDBLCLK:
            press(hwnd);
            return 0;
        case WM_MOUSEMOVE:
            if ((stateOf(hwnd) & kTracking) != 0 && GetCapture() == hwnd) {
                RECT client{};
                GetClientRect(hwnd, &client);
                setBits(hwnd, BST_PUSHED,
                        PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
            }
            return 0;
        case WM_LBUTTONUP:
            release(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture, so the press ends without a click.
            if (reinterpret_cast<HWND>(lParam) != hwnd && (stateOf(hwnd) & kTracking) != 0) {
                setBits(hwnd, kTracking | BST_PUSHED, false);
            }
            return 0;
        case WM_KEYDOWN:
            // Bit 30 says the key was already down, so auto-repeat does not press again.
            if (wParam == VK_SPACE && (lParam & (LPARAM{1} << 30)) == 0) {
                setBits(hwnd, BST_PUSHED | kSpaceDown, true);
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE && (stateOf(hwnd) & kSpaceDown) != 0) {
                // Done before click, since the parent's handler may destroy the window.
                setBits(hwnd, BST_PUSHED | kSpaceDown, false);
                click(hwnd);
            }
            return 0;
        case WM_SETFOCUS:
            setBits(hwnd, BST_FOCUS, true);
            if ((styleOf(hwnd) & BS_NOTIFY) != 0) {
                NotifyParent(hwnd, BN_SETFOCUS);
            }
            return 0;
        case WM_KILLFOCUS:
            // Losing the focus cancels a press by Space without a click. A press by the pointer
            // keeps its pushed look, because the capture still follows it.
            setBits(hwnd, BST_FOCUS | kSpaceDown | ((stateOf(hwnd) & kTracking) ? 0 : BST_PUSHED),
                    false);
            if ((styleOf(hwnd) & BS_NOTIFY) != 0) {
                NotifyParent(hwnd, BN_KILLFOCUS);
            }
            return 0;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_SETTEXT: {
            // The default procedure runs first, so the repaint finds the new text.
            const LRESULT result = DefWindowProc(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return result;
        }
        case BM_GETCHECK: {
            const DWORD type = typeOf(hwnd);
            return isCheckType(type) || isRadioType(type) ? (stateOf(hwnd) & kCheckMask) : 0;
        }
        case BM_SETCHECK: {
            const DWORD type = typeOf(hwnd);
            if (!isCheckType(type) && !isRadioType(type)) {
                return 0;
            }
            // Two bits can hold 3, which is not a state; it is cut to BST_INDETERMINATE.
            const LONG_PTR check =
                std::min<LONG_PTR>(static_cast<LONG_PTR>(wParam) & kCheckMask, BST_INDETERMINATE);
            setState(hwnd, (stateOf(hwnd) & ~kCheckMask) | check);
            if (isRadioType(type)) {
                // Tab enters a radio group at its checked button.
                const DWORD style = styleOf(hwnd);
                const DWORD updated = check != 0 ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
                if (updated != style) {
                    SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(updated));
                }
            }
            return 0;
        }
        case BM_GETSTATE:
            return stateOf(hwnd) & (kCheckMask | BST_PUSHED | BST_FOCUS);
        case BM_SETSTATE:
            // Changes the look alone: without kTracking or kSpaceDown no release follows, and so
            // no click.
            setBits(hwnd, BST_PUSHED, wParam != 0);
            return 0;
        case BM_SETSTYLE: {
            const DWORD style = styleOf(hwnd);
            // Replaces the type and keeps the other style bits. The check state is not touched,
            // and a repaint happens only if lParam asks for it.
            const DWORD updated =
                (style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
            if (updated != style) {
                SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(updated));
                if (lParam != 0) {
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
            }
            return 0;
        }
        case BM_CLICK:
            // A click by message moves neither focus nor capture and shows no pushed state; a
            // disabled button ignores it.
            if (IsWindowEnabled(hwnd)) {
                click(hwnd);
            }
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
