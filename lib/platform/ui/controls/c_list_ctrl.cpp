/*
 * Wraps a report-mode list view in typed calls sent as LVM_ messages. Rows, columns, cell texts
 * and item data live in the window, so the object has nothing to keep in step. Calls that need
 * more than an index fill an LVITEM or LVCOLUMN on the stack, and the mask in it names the fields
 * the control may read or write. A row is made with InsertItem, which sets its first column, and
 * the other cells are then filled with SetItemText.
 */
#include "platform/ui/controls/c_list_ctrl.h"

#include <vector>

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CListCtrl::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CListCtrl>("CListCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CListCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"SysListView32", nullptr, style, rect, parent, id);
}

int CListCtrl::InsertColumn(int index, LPCWSTR title, int format, int width, int subItem) {
    LVCOLUMN column;
    // Only fields named in the mask are read. Leaving width or subItem at -1 keeps its flag out,
    // so the control uses its own default; a width of 120 adds LVCF_WIDTH and a cx of 120.
    column.mask = LVCF_TEXT | LVCF_FMT;
    // The struct's pointer is not const because the same struct also serves reads; an insertion
    // only reads the text.
    column.pszText = const_cast<WCHAR*>(title);
    column.fmt = format;
    if (width >= 0) {
        column.mask |= LVCF_WIDTH;
        column.cx = width;
    }
    if (subItem >= 0) {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = subItem;
    }
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(&column)));
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                                         MAKELONG(static_cast<unsigned>(width), 0)));
}

int CListCtrl::GetColumnWidth(int column) const {
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
}

// Use the returned index for later calls on the row, since a sorted list may not place it at
// `index`.
int CListCtrl::InsertItem(int index, LPCWSTR text) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<WCHAR*>(text);
    return InsertItem(&item);
}

int CListCtrl::InsertItem(const LVITEM* item) {
    return static_cast<int>(SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(const LVITEM* item) {
    return static_cast<BOOL>(SendMessage(LVM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::GetItem(LVITEM* item) const {
    return static_cast<BOOL>(SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

// This message takes the row from wParam and needs only the column and text from the struct, so no
// mask is set.
BOOL CListCtrl::SetItemText(int index, int subItem, LPCWSTR text) {
    LVITEM item;
    item.iSubItem = subItem;
    item.pszText = const_cast<WCHAR*>(text);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

std::u16string CListCtrl::GetItemText(int index, int subItem) const {
    // The buffer's 1024 units include the closing null, so a cell gives at most 1023 units and
    // longer text is cut.
    std::vector<WCHAR> buffer(1024);
    LVITEM item;
    item.iSubItem = subItem;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    const auto length = static_cast<std::size_t>(
        SendMessage(LVM_GETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    // The control answers the copied length without the null, which spares a search for the end.
    return std::u16string(buffer.data(), length);
}

BOOL CListCtrl::DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index)));
}

BOOL CListCtrl::DeleteAllItems() {
    return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS));
}

int CListCtrl::GetItemCount() const {
    return static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data) {
    LVITEM item;
    // With LVIF_PARAM alone, the row's text and state stay untouched.
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int index) const {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    // A failed read answers 0, the same as a row whose stored data is 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

// Only bits set in `mask` change: state 0 with mask LVIS_SELECTED deselects the row and leaves its
// focus alone. Index -1 applies the change to every row.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    LVITEM item;
    item.state = state;
    item.stateMask = mask;
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

UINT CListCtrl::GetItemState(int index, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), mask));
}

// The search begins after the row `after`, so -1 starts at the top. To walk the selected rows,
// call with -1 and LVNI_SELECTED, then pass each answer back in until -1 returns.
int CListCtrl::GetNextItem(int after, int flags) const {
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(after), flags));
}

UINT CListCtrl::GetSelectedCount() const {
    return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT));
}

// The 0 in wParam means no mask, so exStyle replaces the whole set. To add one bit, combine it
// with GetExtendedStyle() first. The previous set is returned.
DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, exStyle));
}

DWORD CListCtrl::GetExtendedStyle() const {
    return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

BOOL CListCtrl::EnsureVisible(int index, BOOL partialOk) {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOk));
}

BOOL CListCtrl::GetItemRect(int index, LPRECT rect, UINT) const {
    return static_cast<BOOL>(
        SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}

int CListCtrl::GetTopIndex() const {
    return static_cast<int>(SendMessage(LVM_GETTOPINDEX));
}

// Counts rows that fit fully: with GetTopIndex at 10 and 8 per page, rows 10 to 17 are in full
// view.
int CListCtrl::GetCountPerPage() const {
    return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE));
}

}  // namespace ui
