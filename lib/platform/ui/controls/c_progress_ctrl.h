// CProgressCtrl: the object of a progress bar (controls.h, the "msctls_progress32" class).
#pragma once

#include "platform/ui/base/messages.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CProgressCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "msctls_progress32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetRange(short low, short high);
    void SetRange32(int low, int high);
    void GetRange(int& low, int& high) const;
    // Answer the previous position.
    int SetPos(int pos);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();
    COLORREF SetBarColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
};

}  // namespace ui
