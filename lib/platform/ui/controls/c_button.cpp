/*
 * Wraps a native "Button" window whose state stays in the window itself: the state methods send it
 * BM_ messages and keep no copy in the object. Drawing comes the other way, as a WM_DRAWITEM that
 * reaches OnChildNotify is handed to the virtual DrawItem.
 */
#include "platform/ui/controls/c_button.h"

#include "platform/ui/base/styles.h"
#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CButton::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CButton>("CButton", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CButton::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CButton::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"Button", text, style, rect, parent, id);
}

UINT CButton::GetState() const {
    return static_cast<UINT>(SendMessage(BM_GETSTATE));
}

void CButton::SetState(BOOL pushed) {
    SendMessage(BM_SETSTATE, pushed);
}

int CButton::GetCheck() const {
    return static_cast<int>(SendMessage(BM_GETCHECK));
}

void CButton::SetCheck(int check) {
    SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

UINT CButton::GetButtonStyle() const {
    return GetStyle() & BS_TYPEMASK;
}

void CButton::SetButtonStyle(UINT style, BOOL redraw) {
    SendMessage(BM_SETSTYLE, style, redraw);
}

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

// lParam carries the DRAWITEMSTRUCT. TRUE ends the handling here even when DrawItem is the empty
// base, so a derived class has to override it to show anything.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

}  // namespace ui
