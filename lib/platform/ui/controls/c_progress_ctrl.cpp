/*
 * Drives a progress bar through window messages: once Create has made the window, each range,
 * position and colour call becomes a PBM_ message and the answer is cast back to the caller's
 * type. The object stores nothing itself, so these calls need a live window.
 */
#include "platform/ui/controls/c_progress_ctrl.h"

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CProgressCtrl::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CProgressCtrl>("CProgressCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CProgressCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"msctls_progress32", nullptr, style, rect, parent, id);
}

void CProgressCtrl::SetRange(short low, short high) {
    // Both limits share one lParam, low in the lower 16 bits; -1 and 100 travel as 0x0064FFFF.
    // Wider limits need SetRange32.
    SendMessage(PBM_SETRANGE, 0,
                MAKELONG(static_cast<unsigned short>(low), static_cast<unsigned short>(high)));
}

void CProgressCtrl::SetRange32(int low, int high) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}

void CProgressCtrl::GetRange(int& low, int& high) const {
    // The wParam picks the limit: TRUE asks for the low one, FALSE for the high one.
    low = static_cast<int>(SendMessage(PBM_GETRANGE, TRUE));
    high = static_cast<int>(SendMessage(PBM_GETRANGE, FALSE));
}

int CProgressCtrl::SetPos(int pos) {
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
}

int CProgressCtrl::GetPos() const {
    return static_cast<int>(SendMessage(PBM_GETPOS));
}

int CProgressCtrl::OffsetPos(int delta) {
    return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta)));
}

int CProgressCtrl::SetStep(int step) {
    return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)));
}

int CProgressCtrl::StepIt() {
    // Advances by the amount last given to SetStep, and answers the position before the move.
    return static_cast<int>(SendMessage(PBM_STEPIT));
}

COLORREF CProgressCtrl::SetBarColor(COLORREF colour) {
    return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour)));
}

COLORREF CProgressCtrl::SetBkColor(COLORREF colour) {
    return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(colour)));
}

}  // namespace ui
