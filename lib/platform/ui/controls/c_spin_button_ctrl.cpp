/*
 * Drives an up-down control and its buddy window through UDM_ messages. The short and plain forms
 * forward to the 32-bit ones, so range and position each have a single path to the control.
 */
#include "platform/ui/controls/c_spin_button_ctrl.h"

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CSpinButtonCtrl::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CSpinButtonCtrl>("CSpinButtonCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CSpinButtonCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CSpinButtonCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"msctls_updown32", nullptr, style, rect, parent, id);
}

void CSpinButtonCtrl::SetRange(short lower, short upper) {
    SetRange32(lower, upper);
}

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
    // The sign survives the widening: in a 64-bit WPARAM -5 becomes 0xFFFFFFFFFFFFFFFB, which
    // narrows back to -5.
    SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(static_cast<LONG_PTR>(lower)), upper);
}

void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
    // The limits come back through the two addresses, not through the message result.
    SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
}

int CSpinButtonCtrl::SetPos(int pos) {
    return SetPos32(pos);
}

int CSpinButtonCtrl::SetPos32(int pos) {
    return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos));
}

int CSpinButtonCtrl::GetPos() const {
    return GetPos32();
}

int CSpinButtonCtrl::GetPos32() const {
    return static_cast<int>(SendMessage(UDM_GETPOS32));
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
    // A null buddy is sent as a null handle. The result is the previous buddy, mapped from its
    // handle to a window object.
    return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(
        UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy != nullptr ? buddy->m_hWnd : nullptr))));
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
    return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY)));
}

}  // namespace ui
