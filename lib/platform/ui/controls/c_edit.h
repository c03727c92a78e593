// CEdit: the object of an edit control (controls.h, the "Edit" class).
#pragma once

#include "platform/ui/base/messages.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CEdit : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // An "Edit" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // The selection [start, end): EM_GETSEL, EM_SETSEL (end −1: the text's end).
    DWORD GetSel() const;
    void GetSel(int& start, int& end) const;
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE);
    void Clear();
    void Copy();
    void Cut();
    void Paste();

    // EM_LIMITTEXT: the most units the text may hold.
    void LimitText(int units = 0);
    void SetLimitText(UINT units);
    UINT GetLimitText() const;
    void SetMargins(UINT left, UINT right);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    void SetPasswordChar(WCHAR ch);
    BOOL GetModify() const;
    void SetModify(BOOL modified = TRUE);

    // Lines as the control shows them (wrapped lines count).
    int GetLineCount() const;
    int GetFirstVisibleLine() const;
    BOOL LineScroll(int lines, int chars = 0);
    int LineIndex(int line = -1) const;
    int LineFromChar(int index = -1) const;
    int LineLength(int index = -1) const;
    // The unit nearest to a client point (low word) and its line (high word).
    int CharFromPos(CPoint point) const;
    CPoint PosFromChar(UINT index) const;
};

}  // namespace ui
