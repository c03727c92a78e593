// CComboBox and CComboBoxEx: the objects of a drop-down list ("ComboBox") and of a drop-down
// list with images and indents ("ComboBoxEx32"); controls.h.
#pragma once

#include <string>

#include "platform/ui/base/messages.h"
#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CComboBox : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "ComboBox" child (WS_CHILD is added); the rectangle's height includes the open list's.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int GetCount() const;
    int AddString(LPCWSTR text);
    int InsertString(int index, LPCWSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetLBText(int index, LPWSTR buffer) const;
    std::u16string GetLBText(int index) const;
    int GetLBTextLen(int index) const;
    int FindStringExact(int startAfter, LPCWSTR text) const;
    int GetCurSel() const;
    int SetCurSel(int index);
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;
    void GetDroppedControlRect(LPRECT rect) const;
    int SetItemHeight(int index, UINT height);
    int GetItemHeight(int index) const;

    // Owner-drawn combos draw and measure their items through these when their parent leaves
    // WM_DRAWITEM and WM_MEASUREITEM to the default; the base does nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);
    virtual void MeasureItem(LPMEASUREITEMSTRUCT item);

  protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CComboBoxEx : public CComboBox {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "ComboBoxEx32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int InsertItem(const COMBOBOXEXITEM* item);
    BOOL SetItem(const COMBOBOXEXITEM* item);
    BOOL GetItem(COMBOBOXEXITEM* item) const;
    int DeleteItem(int index);
    // The image list stays the caller's.
    CImageList* SetImageList(CImageList* images);
    CComboBox* GetComboBoxCtrl() const;

  protected:
    CImageList* m_images = nullptr;
    // The inner combo's notifications: this object's message map sees them first, then the
    // parent receives them with this window as the sender.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

}  // namespace ui
