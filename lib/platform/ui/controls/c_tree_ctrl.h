// CTreeCtrl: the object of a tree view (common_controls.h, the "SysTreeView32" class). Every
// call is a TVM_* message, so a class overriding WindowProc sees each operation and its answer.
#pragma once

#include <string>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

// Only pointers to this class appear below, so a forward declaration is enough here.
class CImageList;

class CTreeCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "SysTreeView32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // ---- Items ----
    HTREEITEM InsertItem(const TVINSERTSTRUCT* insert);
    HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM insertAfter = TVI_LAST);
    HTREEITEM InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM insertAfter = TVI_LAST);
    // The mask holds TVIF_* bits and says which of the other arguments count. Within state,
    // stateMask picks the bits that are meant.
    HTREEITEM InsertItem(UINT mask, LPCWSTR text, int image, int selectedImage, UINT state,
                         UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM insertAfter);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    // The caller fills hItem and mask before the call. When asking for TVIF_TEXT it must also
    // supply pszText and its size in cchTextMax.
    BOOL GetItem(TVITEM* item) const;
    BOOL SetItem(TVITEM* item);
    std::u16string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCWSTR text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    // Only the bits set in mask change, so one flag can be switched without reading the others
    // first.
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    // The row's height in item heights.
    int GetItemIntegral(HTREEITEM item) const;
    BOOL SetItemIntegral(HTREEITEM item, int integral);
    // Check boxes (TVS_CHECKBOXES): state image 2 is checked.
    BOOL GetCheck(HTREEITEM item) const;
    // The state image index sits in bits 12 to 15 of the item state, so image 2, checked, is
    // 0x2000 and image 1, unchecked, is 0x1000.
    BOOL SetCheck(HTREEITEM item, BOOL check = TRUE);
    BOOL ItemHasChildren(HTREEITEM item) const;
    UINT GetCount() const;

    // ---- Walking ----
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetFirstVisibleItem() const;
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const;
    HTREEITEM GetPrevVisibleItem(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetDropHilightItem() const;

    // ---- Selection, expansion, view ----
    BOOL Select(HTREEITEM item, UINT code);
    BOOL SelectItem(HTREEITEM item);
    // Marks the item as a drop target and leaves the selection alone. GetDropHilightItem reads the
    // mark back.
    BOOL SelectDropTarget(HTREEITEM item);
    BOOL SelectSetFirstVisible(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    // With textOnly TRUE the rectangle bounds the label alone, otherwise the whole row.
    BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;
    HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
    // The caller sets info->pt in client coordinates. The answer comes back in info->flags and
    // info->hItem as well.
    HTREEITEM HitTest(TVHITTESTINFO* info) const;
    UINT GetVisibleCount() const;

    // ---- Order ----
    BOOL SortChildren(HTREEITEM parent);
    // The callback is given the lParam values of two items, not their handles, so the items need
    // data to sort by.
    BOOL SortChildrenCB(const TVSORTCB* sort);

    // ---- Look ----
    SHORT SetItemHeight(SHORT height);
    SHORT GetItemHeight() const;
    COLORREF SetBkColor(COLORREF colour);
    COLORREF GetBkColor() const;
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const;
    UINT GetIndent() const;
    void SetIndent(UINT indent);
    // The result is the list set before. The tree does not own its image lists, so whoever made
    // one still has to destroy it.
    HIMAGELIST SetImageList(HIMAGELIST list, int which);
    HIMAGELIST SetImageList(CImageList* list, int which);
    HIMAGELIST GetImageList(int which) const;
};

}  // namespace ui
