// CTabCtrl: the object of a tab control (common_controls.h, the "SysTabControl32" class).
#pragma once

#include <string>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CTabCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "SysTabControl32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // Answers the new tab's index or -1.
    LONG InsertItem(int index, LPCWSTR text, LPARAM data = 0);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    std::u16string GetItemText(int index) const;
    BOOL GetItemRect(int index, LPRECT rect) const;
    int GetCurSel() const;
    int SetCurSel(int index);
    // FALSE: a window rectangle becomes the display area; TRUE: the reverse.
    void AdjustRect(BOOL larger, LPRECT rect);
};

}  // namespace ui
