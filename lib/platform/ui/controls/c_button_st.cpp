/*
 * Paints a button from bitmaps and keeps its hover, check and default state in the object rather
 * than in the native control. PreSubclassWindow makes the window owner-drawn, so painting arrives
 * in DrawItem, which picks a bitmap through imageFor. WindowProc tracks the pointer and answers
 * the check and style messages from the fields, while OnChildNotify turns a click into a toggle, a
 * menu or a plain notification. Setters that repaint do so only when a window exists and so may
 * run before it is created; SetTooltipText does nothing until then.
 */
#include "platform/ui/controls/c_button_st.h"

#include <algorithm>

#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/menu/menu.h"

namespace ui {
namespace {

constexpr int kToolId = 1;

// A null or unreadable handle gives 0 by 0, which drawImage takes as nothing to draw.
SIZE bitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (bitmap == nullptr || GetObject(bitmap, sizeof info, &info) == 0) {
        return SIZE{0, 0};
    }
    return SIZE{info.bmWidth, info.bmHeight};
}

// Draws `bitmap` at `at` leaving out `transparent`; `grey` draws it in grey levels.
void drawImage(HDC dc, HBITMAP bitmap, POINT at, COLORREF transparent, bool grey) {
    const SIZE size = bitmapSize(bitmap);
    if (size.cx == 0) {
        return;
    }
    // A bitmap can be read only while selected into a memory DC. The old object goes back before
    // the DC is deleted, which leaves the caller's bitmap free for the next paint.
    HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(source, bitmap);
    if (!grey) {
        if (transparent == CLR_NONE) {
            BitBlt(dc, at.x, at.y, size.cx, size.cy, source, 0, 0, SRCCOPY);
        } else {
            TransparentBlt(dc, at.x, at.y, size.cx, size.cy, source, 0, 0, size.cx, size.cy,
                           transparent);
        }
    } else {
        // The disabled look: each kept pixel as a light grey of its brightness.
        for (int y = 0; y < size.cy; ++y) {
            for (int x = 0; x < size.cx; ++x) {
                const COLORREF p = GetPixel(source, x, y);
                // The mask drops the top byte, so only red, green and blue decide the match.
                if (transparent != CLR_NONE && (p & 0xFFFFFF) == (transparent & 0xFFFFFF)) {
                    continue;
                }
                // The weights add up to 100, so level stays within 0 to 255 and light within 128
                // to 255. Pure red gives 7650 / 100 = 76, then 128 + 38 = 166; black becomes 128
                // and white 255.
                const int level = (GetRValue(p) * 30 + GetGValue(p) * 59 + GetBValue(p) * 11) / 100;
                const int light = 128 + level / 2;
                SetPixel(dc, at.x + x, at.y + y, RGB(light, light, light));
            }
        }
    }
    SelectObject(source, old);
    DeleteDC(source);
}

}  // namespace

CButtonST::CButtonST() = default;

const CRuntimeClass* CButtonST::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CButtonST>("CButtonST", CButton::GetThisClass());
    return &c;
}

const CRuntimeClass* CButtonST::GetRuntimeClass() const {
    return GetThisClass();
}

void CButtonST::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    // Drawn by the object: an owner-drawn button, remembering whether it was the default one.
    const DWORD type = GetStyle() & BS_TYPEMASK;
    // Has to be noted before the style changes below, because BS_OWNERDRAW overwrites the type
    // bits that mark a default button.
    if (type == BS_DEFPUSHBUTTON) {
        m_default = true;
    }
    if (type != BS_OWNERDRAW) {
        // The type bits hold one value rather than separate flags, so all of them are cleared
        // before the new type goes in.
        ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    }
}

void CButtonST::SetImage(Image role, HBITMAP bitmap) {
    // Only the handle is stored, so the bitmap must stay alive for as long as the button may draw
    // it.
    m_images[static_cast<int>(role)] = bitmap;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CButtonST::SetTransparentColor(COLORREF colour) {
    m_transparent = colour;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CButtonST::ensureTip() {
    if (m_tip.m_hWnd == nullptr && m_hWnd != nullptr) {
        m_tip.Create(this, 0);
        m_tip.Activate(TRUE);
    }
}

void CButtonST::SetTooltipText(LPCWSTR text) {
    if (text == nullptr || m_hWnd == nullptr) {
        return;
    }
    ensureTip();
    // The first call registers the tool; later calls find it and only change its text.
    if (m_tip.GetToolCount() == 0) {
        CRect client;
        GetClientRect(&client);
        m_tip.AddTool(this, text, &client, kToolId);
    }
    m_tip.UpdateTipText(text, this, kToolId);
    m_tip.Activate(TRUE);
}

BOOL CButtonST::PreTranslateMessage(MSG* msg) {
    // The tooltip times its showing and hiding from the mouse messages relayed to it, so it sees
    // them before normal handling.
    if (m_tip.m_hWnd != nullptr) {
        m_tip.RelayEvent(msg);
    }
    return CButton::PreTranslateMessage(msg);
}

void CButtonST::DrawBorder(BOOL draw) {
    m_border = draw != FALSE;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CButtonST::SetCheckBox(BOOL toggle) {
    m_toggle = toggle != FALSE;
}

// Hides the non-virtual base method and keeps the check in m_check. A call through a CButton
// pointer sends BM_SETCHECK, which WindowProc routes back here, so both ways change the same
// field.
void CButtonST::SetCheck(int check) {
    m_check = check;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

int CButtonST::GetCheck() const {
    return m_check;
}

void CButtonST::SetMenu(HMENU menu, HWND receiver) {
    m_menu = menu;
    m_receiver = receiver;
}

void CButtonST::SetDefaultButton(BOOL isDefault) {
    m_default = isDefault != FALSE;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CButtonST::SetDisabledLook(BOOL disabled) {
    m_disabledLook = disabled != FALSE;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CButtonST::SetInactive(BOOL inactive) {
    m_inactive = inactive != FALSE;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

// Disabled wins over pressed, and pressed over hover. A missing disabled image is returned as null
// rather than replaced, which is how DrawItem knows that it must grey the normal one.
HBITMAP CButtonST::imageFor(bool pressed, bool disabled) const {
    const auto at = [&](Image role) { return m_images[static_cast<int>(role)]; };
    if (disabled) {
        return at(Image::Disabled);
    }
    if (pressed && at(Image::Pressed) != nullptr) {
        return at(Image::Pressed);
    }
    if (m_hover && !m_inactive && at(Image::Hover) != nullptr) {
        return at(Image::Hover);
    }
    return at(Image::Normal);
}

void CButtonST::DrawItem(LPDRAWITEMSTRUCT item) {
    HDC dc = item->hDC;
    const RECT r = item->rcItem;
    // The font, text colour and background mode set below are undone by the RestoreDC at the end.
    const int saved = SaveDC(dc);
    if (HBRUSH brush = controls::ControlColour(m_hWnd, dc, WM_CTLCOLORBTN)) {
        FillRect(dc, &r, brush);
    }
    const bool disabled = m_disabledLook || (item->itemState & ODS_DISABLED) != 0;
    // A checked toggle looks pressed even with the mouse button up, but an inactive button does
    // not look pressed in either case.
    const bool pressed = !m_inactive && ((item->itemState & ODS_SELECTED) != 0 ||
                                         (m_toggle && m_check == BST_CHECKED));
    HBITMAP image = imageFor(pressed, disabled);
    bool grey = false;
    if (image == nullptr && disabled) {
        image = m_images[static_cast<int>(Image::Normal)];
        grey = true;
    }
    const SIZE size = bitmapSize(image);
    // In a button 100 wide with left at 0, an image 32 wide starts at (100 - 32) / 2 = 34. A wider
    // image starts left of the button and overhangs both sides equally.
    const POINT at{r.left + (r.right - r.left - size.cx) / 2,
                   r.top + (r.bottom - r.top - size.cy) / 2};
    drawImage(dc, image, at, m_transparent, grey);
    const std::u16string text = WindowText(m_hWnd);
    if (!text.empty()) {
        SelectObject(dc, controls::ControlFont(m_hWnd));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        RECT box = r;
        // With no image to show the press, the text moves one pixel right and down instead.
        if (pressed && image == nullptr) {
            OffsetRect(&box, 1, 1);
        }
        DrawText(dc, text, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (m_border || m_default) {
        RECT edge = r;
        // The default frame takes the outermost pixel, so the border moves one pixel inwards when
        // both are drawn.
        if (m_default) {
            FrameRect(dc, &edge, GetSysColorBrush(COLOR_WINDOWFRAME));
            InflateRect(&edge, -1, -1);
        }
        if (m_border) {
            DrawEdge(dc, &edge, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        }
    }
    RestoreDC(dc, saved);
}

LRESULT CButtonST::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP: {
            // While the button holds the pointer, moves outside it arrive here too.
            CRect client;
            GetClientRect(&client);
            // The coordinates are signed: a captured pointer left of or above the button gives
            // negative values, which count as outside.
            const bool inside = client.PtInRect(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
            // Acting only on a change keeps moves within the button from repainting it each time.
            if (inside != m_hover) {
                m_hover = inside;
                if (inside) {
                    // A tracking request is used up once WM_MOUSELEAVE is sent, so each new entry
                    // has to ask again.
                    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
                    TrackMouseEvent(&track);
                }
                Invalidate();
            }
            break;
        }
        case WM_MOUSELEAVE:
            m_hover = false;
            Invalidate();
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (m_inactive) {
                return 0;  // drawn normally, but no click
            }
            if (message == WM_LBUTTONDBLCLK) {
                message = WM_LBUTTONDOWN;  // two quick clicks are two clicks
            }
            break;
        case WM_GETDLGCODE: {
            // The two default-button bits come from m_default, since the native type is now
            // owner-drawn and no longer tells. The rest of the base answer is kept.
            const LRESULT code = CButton::WindowProc(message, wParam, lParam);
            return (code & ~(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) |
                   (m_default ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        }
        // Not passed on to the base, where the new type would replace BS_OWNERDRAW and end the
        // drawing through DrawItem.
        case BM_SETSTYLE:
            // The dialog manager moves the default frame; the button stays owner-drawn.
            m_default = (wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
            Invalidate();
            return 0;
        case BM_GETCHECK:
            return m_check;
        case BM_SETCHECK:
            SetCheck(static_cast<int>(wParam));
            return 0;
        default:
            break;
    }
    return CButton::WindowProc(message, wParam, lParam);
}

BOOL CButtonST::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        // The check changes before the menu opens or the parent hears the click, so a handler
        // calling GetCheck reads the new state. BST_INDETERMINATE becomes checked, like
        // BST_UNCHECKED.
        if (m_toggle) {
            SetCheck(m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        }
        if (m_menu != nullptr) {
            CRect window;
            GetWindowRect(&window);
            // The window rectangle is in screen coordinates, as the menu position must be. Without
            // a receiver the command goes to the button's parent.
            TrackPopupMenu(m_menu, TPM_LEFTALIGN | TPM_TOPALIGN, window.left, window.bottom, 0,
                           m_receiver != nullptr ? m_receiver : ::ui::GetParent(m_hWnd), nullptr);
            return TRUE;  // the menu's command is the click's answer
        }
        return FALSE;  // the parent hears the click as well
    }
    return CButton::OnChildNotify(message, wParam, lParam, result);
}

}  // namespace ui
