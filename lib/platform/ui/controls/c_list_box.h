// CListBox: the object of a list box (controls.h, the "ListBox" class).
#pragma once

#include <string>

#include "platform/ui/base/messages.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CListBox : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "ListBox" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int GetCount() const;
    int AddString(LPCWSTR text);
    int InsertString(int index, LPCWSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetText(int index, LPWSTR buffer) const;
    std::u16string GetText(int index) const;
    int GetTextLen(int index) const;
    int FindStringExact(int startAfter, LPCWSTR text) const;

    // Single selection.
    int GetCurSel() const;
    int SetCurSel(int index);
    // Multiple selection (index −1: every item).
    int SetSel(int index, BOOL select = TRUE);
    int GetSel(int index) const;
    int GetSelCount() const;
    int GetSelItems(int room, int* items) const;
    int SelItemRange(BOOL select, int first, int last);
    int GetCaretIndex() const;
    int SetCaretIndex(int index, BOOL scroll = TRUE);
    int GetAnchorIndex() const;

    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    void* GetItemDataPtr(int index) const;
    int SetItemDataPtr(int index, void* data);
    int GetItemHeight(int index) const;
    int SetItemHeight(int index, UINT height);
    int GetItemRect(int index, LPRECT rect) const;
    // The nearest item; `outside` is set when the point lies outside every item.
    UINT ItemFromPoint(CPoint point, BOOL& outside) const;
    int GetTopIndex() const;
    int SetTopIndex(int index);

    // Owner-drawn boxes draw and measure their items through these when their parent leaves
    // WM_DRAWITEM and WM_MEASUREITEM to the default; the base does nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);
    virtual void MeasureItem(LPMEASUREITEMSTRUCT item);

  protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

}  // namespace ui
