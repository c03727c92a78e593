// CSpinButtonCtrl: the object of an up-down control (common_controls.h, the "msctls_updown32"
// class).
#pragma once

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CSpinButtonCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "msctls_updown32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange32(int& lower, int& upper) const;
    // Answer the previous position.
    int SetPos(int pos);
    int SetPos32(int pos);
    int GetPos() const;
    int GetPos32() const;
    CWnd* SetBuddy(CWnd* buddy);
    CWnd* GetBuddy() const;
};

}  // namespace ui
