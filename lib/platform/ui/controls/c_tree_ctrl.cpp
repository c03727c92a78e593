/*
 * Drives a tree view through TVM_ messages to the window that Create makes. Item reads and writes
 * pass through GetItem and SetItem with a TVITEM whose mask names the fields in play; walking goes
 * through GetNextItem and selection through Select, each steered by a TVGN_ code. Items are known
 * only by handles that the control hands out, and the object keeps no copy of the tree. A handle
 * must not be used after its item is deleted.
 */
#include "platform/ui/controls/c_tree_ctrl.h"

#include <cstring>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi/c_image_list.h"

namespace ui {

namespace {
// Carries an item handle in lParam, where most of the item messages here expect it; GetItemState
// casts for itself because its message takes the handle in wParam.
LPARAM itemParam(HTREEITEM item) {
    return reinterpret_cast<LPARAM>(item);
}
}  // namespace

const CRuntimeClass* CTreeCtrl::GetThisClass() {
    // Built once, on the first call, after the base class's record that it links to.
    static const CRuntimeClass c = DynamicClass<CTreeCtrl>("CTreeCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CTreeCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // Must precede CWnd::Create, which looks the window class up by name.
    EnsureStandardControls();
    return CWnd::Create(u"SysTreeView32", nullptr, style, rect, parent, id);
}

// ---- Items -------------------------------------------------------------------------------------

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert) {
    // The other InsertItem overloads end here; the result is the new item's handle, or null on
    // failure.
    return reinterpret_cast<HTREEITEM>(
        SendMessage(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, HTREEITEM parent, HTREEITEM insertAfter) {
    // With only TVIF_TEXT in the mask, the zeros for images, state and data are placeholders that
    // the control ignores.
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, insertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM insertAfter) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0,
                      0, parent, insertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCWSTR text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM data, HTREEITEM parent,
                                HTREEITEM insertAfter) {
    // Fields are filled whether or not the mask names them; the mask decides what the control
    // reads. A caller who passes data without TVIF_PARAM therefore stores no data.
    TVINSERTSTRUCT insert;
    insert.hParent = parent;
    insert.hInsertAfter = insertAfter;
    insert.item.mask = mask;
    insert.item.pszText = const_cast<WCHAR*>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = state;
    insert.item.stateMask = stateMask;
    insert.item.lParam = data;
    return InsertItem(&insert);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, itemParam(item)));
}

BOOL CTreeCtrl::DeleteAllItems() {
    // TVI_ROOT stands for the invisible root above the top-level items, so deleting it empties the
    // tree.
    return DeleteItem(TVI_ROOT);
}

BOOL CTreeCtrl::GetItem(TVITEM* item) const {
    return static_cast<BOOL>(SendMessage(TVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(TVITEM* item) {
    return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

std::u16string CTreeCtrl::GetItemText(HTREEITEM item) const {
    // Holds 4095 characters and the terminator; longer text is cut. The zero fill means that the
    // string built below ends even if the control writes nothing.
    std::vector<WCHAR> buffer(4096);
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buffer.data();
    tv.cchTextMax = static_cast<int>(buffer.size());
    if (!GetItem(&tv)) {
        return {};
    }
    return std::u16string(buffer.data());
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCWSTR text) {
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<WCHAR*>(text);
    return SetItem(&tv);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    TVITEM tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    // Zero means either a failed lookup or a stored zero; use GetItem to tell them apart.
    return GetItem(&tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
    TVITEM tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    tv.lParam = static_cast<LPARAM>(data);
    return SetItem(&tv);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    // Only the state bits named in the mask are of interest to the caller, for example
    // TVIS_EXPANDED.
    return static_cast<UINT>(
        SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.state = state;
    // Bits outside the mask keep their value. Passing TVIS_BOLD for both state and mask turns bold
    // on; a state of 0 with the same mask turns it off.
    tv.stateMask = mask;
    return SetItem(&tv);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    TVITEM tv;
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    // On failure both output arguments keep the values the caller gave them.
    if (!GetItem(&tv)) {
        return FALSE;
    }
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    TVITEM tv;
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    return SetItem(&tv);
}

int CTreeCtrl::GetItemIntegral(HTREEITEM item) const {
    TVITEM tv;
    tv.mask = TVIF_INTEGRAL;
    // The integral height counts in units of the standard item height, so 2 makes an item twice as
    // tall as its neighbours.
    tv.hItem = item;
    return GetItem(&tv) ? tv.iIntegral : 0;
}

BOOL CTreeCtrl::SetItemIntegral(HTREEITEM item, int integral) {
    TVITEM tv;
    tv.mask = TVIF_INTEGRAL;
    tv.hItem = item;
    tv.iIntegral = integral;
    return SetItem(&tv);
}

BOOL CTreeCtrl::GetCheck(HTREEITEM item) const {
    // A check box is a state image whose index sits in bits 12 to 15: 0x2000 >> 12 is 2, checked;
    // 0x1000 gives 1, unchecked. An item with no state image gives 0 and also reads as FALSE.
    return (GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) == 2 ? TRUE : FALSE;
}

BOOL CTreeCtrl::SetCheck(HTREEITEM item, BOOL check) {
    // The inverse of GetCheck: index 2 becomes 0x2000 and index 1 becomes 0x1000. The mask limits
    // the change to these bits, leaving selection and expansion alone.
    return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), TVIS_STATEIMAGEMASK);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
    TVITEM tv;
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    // Tests the item's children field, which an application can set before it inserts any
    // children, so TRUE does not promise that GetChildItem finds one.
    return GetItem(&tv) && tv.cChildren != 0 ? TRUE : FALSE;
}

UINT CTreeCtrl::GetCount() const {
    return static_cast<UINT>(SendMessage(TVM_GETCOUNT));
}

// ---- Walking -----------------------------------------------------------------------------------

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
    // The code selects the relation to follow from the item. A null result means there is no such
    // item, which is how a walk over siblings ends.
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, itemParam(item)));
}

HTREEITEM CTreeCtrl::GetRootItem() const {
    // Needs no starting item. This is the first top-level item; GetNextSiblingItem leads to the
    // others.
    return GetNextItem(nullptr, TVGN_ROOT);
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_CHILD);
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_NEXT);
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_PREVIOUS);
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_PARENT);
}

HTREEITEM CTreeCtrl::GetFirstVisibleItem() const {
    return GetNextItem(nullptr, TVGN_FIRSTVISIBLE);
}

HTREEITEM CTreeCtrl::GetNextVisibleItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_NEXTVISIBLE);
}

HTREEITEM CTreeCtrl::GetPrevVisibleItem(HTREEITEM item) const {
    return GetNextItem(item, TVGN_PREVIOUSVISIBLE);
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
    return GetNextItem(nullptr, TVGN_CARET);
}

HTREEITEM CTreeCtrl::GetDropHilightItem() const {
    return GetNextItem(nullptr, TVGN_DROPHILITE);
}

// ---- Selection, expansion, view ----------------------------------------------------------------

BOOL CTreeCtrl::Select(HTREEITEM item, UINT code) {
    // One message serves three purposes, chosen by the code: moving the selection, marking a drop
    // target or scrolling an item to the top.
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, code, itemParam(item)));
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    return Select(item, TVGN_CARET);
}

BOOL CTreeCtrl::SelectDropTarget(HTREEITEM item) {
    return Select(item, TVGN_DROPHILITE);
}

BOOL CTreeCtrl::SelectSetFirstVisible(HTREEITEM item) {
    return Select(item, TVGN_FIRSTVISIBLE);
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, itemParam(item)));
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, itemParam(item)));
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
    // Checked here because the handle is written into the rectangle before the message is sent.
    if (rect == nullptr) {
        return FALSE;
    }
    // TVM_GETITEMRECT takes the item handle in the first bytes of the rectangle that it later
    // fills; on a 64-bit build the handle covers left and top. After a FALSE answer those fields
    // may still hold handle bytes, so the rectangle must not be used.
    std::memcpy(rect, &item, sizeof item);
    return static_cast<BOOL>(
        SendMessage(TVM_GETITEMRECT, textOnly ? 1 : 0, reinterpret_cast<LPARAM>(rect)));
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
    TVHITTESTINFO info;
    info.pt = point;
    // The point is in client coordinates. The control answers through the same structure, so flags
    // are valid only after this call.
    const HTREEITEM item = HitTest(&info);
    if (flags != nullptr) {
        *flags = info.flags;
    }
    return item;
}

HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO* info) const {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

UINT CTreeCtrl::GetVisibleCount() const {
    return static_cast<UINT>(SendMessage(TVM_GETVISIBLECOUNT));
}

// ---- Order -------------------------------------------------------------------------------------

BOOL CTreeCtrl::SortChildren(HTREEITEM parent) {
    // The zero in wParam asks for the immediate children only, not the levels below them.
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, 0, itemParam(parent)));
}

BOOL CTreeCtrl::SortChildrenCB(const TVSORTCB* sort) {
    // The comparison callback receives the data values of two items, not their handles, so items
    // need meaningful data before sorting.
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(sort)));
}

// ---- Look --------------------------------------------------------------------------------------

SHORT CTreeCtrl::SetItemHeight(SHORT height) {
    // Widening through a signed type keeps -1 intact, the value that asks for the default height.
    return static_cast<SHORT>(
        SendMessage(TVM_SETITEMHEIGHT, static_cast<WPARAM>(static_cast<LONG_PTR>(height))));
}

SHORT CTreeCtrl::GetItemHeight() const {
    return static_cast<SHORT>(SendMessage(TVM_GETITEMHEIGHT));
}

COLORREF CTreeCtrl::SetBkColor(COLORREF colour) {
    return static_cast<COLORREF>(SendMessage(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(colour)));
}

COLORREF CTreeCtrl::GetBkColor() const {
    // An answer of -1, meaning that the system colour is in use, arrives here as 0xFFFFFFFF and is
    // not a colour to draw with.
    return static_cast<COLORREF>(SendMessage(TVM_GETBKCOLOR));
}

COLORREF CTreeCtrl::SetTextColor(COLORREF colour) {
    return static_cast<COLORREF>(SendMessage(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(colour)));
}

COLORREF CTreeCtrl::GetTextColor() const {
    return static_cast<COLORREF>(SendMessage(TVM_GETTEXTCOLOR));
}

UINT CTreeCtrl::GetIndent() const {
    return static_cast<UINT>(SendMessage(TVM_GETINDENT));
}

void CTreeCtrl::SetIndent(UINT indent) {
    SendMessage(TVM_SETINDENT, indent);
}

HIMAGELIST CTreeCtrl::SetImageList(HIMAGELIST list, int which) {
    // The second argument picks the normal or the state image list; the result is the list
    // previously in that place.
    return reinterpret_cast<HIMAGELIST>(
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list)));
}

HIMAGELIST CTreeCtrl::SetImageList(CImageList* list, int which) {
    // A null object becomes a null handle, which removes the list from the control.
    return SetImageList(list != nullptr ? list->GetSafeHandle() : nullptr, which);
}

HIMAGELIST CTreeCtrl::GetImageList(int which) const {
    return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(which)));
}

}  // namespace ui
