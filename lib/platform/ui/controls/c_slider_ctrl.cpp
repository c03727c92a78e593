/*
 * Drives a trackbar through TBM_ messages sent to the window that Create makes. Range, position
 * and step sizes live in that window rather than in the object, so the accessors need it to exist.
 * The two-value range calls are built from the single-limit ones.
 */
#include "platform/ui/controls/c_slider_ctrl.h"

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CSliderCtrl::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CSliderCtrl>("CSliderCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CSliderCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // Comes before the window is made, because CWnd::Create finds the window class by name and
    // needs it registered.
    EnsureStandardControls();
    return CWnd::Create(u"msctls_trackbar32", nullptr, style, rect, parent, id);
}

void CSliderCtrl::SetRange(int min, int max, BOOL redraw) {
    // The first limit is set without a redraw so that the slider repaints at most once, after both
    // limits are in place.
    SetRangeMin(min, FALSE);
    SetRangeMax(max, redraw);
}

void CSliderCtrl::GetRange(int& min, int& max) const {
    min = GetRangeMin();
    max = GetRangeMax();
}

void CSliderCtrl::SetRangeMin(int min, BOOL redraw) {
    SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), min);
}

void CSliderCtrl::SetRangeMax(int max, BOOL redraw) {
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), max);
}

int CSliderCtrl::GetRangeMin() const {
    return static_cast<int>(SendMessage(TBM_GETRANGEMIN));
}

int CSliderCtrl::GetRangeMax() const {
    return static_cast<int>(SendMessage(TBM_GETRANGEMAX));
}

int CSliderCtrl::GetPos() const {
    return static_cast<int>(SendMessage(TBM_GETPOS));
}

void CSliderCtrl::SetPos(int pos) {
    // For the setters of range and position, wParam is the redraw flag and lParam the value; here
    // the redraw is always requested.
    SendMessage(TBM_SETPOS, TRUE, pos);
}

void CSliderCtrl::SetTicFreq(int frequency) {
    SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(frequency));
}

int CSliderCtrl::GetNumTics() const {
    return static_cast<int>(SendMessage(TBM_GETNUMTICS));
}

int CSliderCtrl::SetPageSize(int size) {
    return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size));
}

int CSliderCtrl::GetPageSize() const {
    return static_cast<int>(SendMessage(TBM_GETPAGESIZE));
}

int CSliderCtrl::SetLineSize(int size) {
    return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size));
}

int CSliderCtrl::GetLineSize() const {
    return static_cast<int>(SendMessage(TBM_GETLINESIZE));
}

void CSliderCtrl::GetThumbRect(LPRECT rect) const {
    // The control writes the rectangle through this pointer while the message is handled.
    SendMessage(TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(rect));
}

}  // namespace ui
