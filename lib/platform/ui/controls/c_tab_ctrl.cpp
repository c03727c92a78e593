/*
 * Drives a tab control through TCM_ messages to the window that Create makes. Tab text and data
 * travel in a TCITEM whose mask says which fields count, and tabs are addressed by zero-based
 * index.
 */
#include "platform/ui/controls/c_tab_ctrl.h"

#include <vector>

#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CTabCtrl::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CTabCtrl>("CTabCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CTabCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"SysTabControl32", nullptr, style, rect, parent, id);
}

LONG CTabCtrl::InsertItem(int index, LPCWSTR text, LPARAM data) {
    TCITEM item;
    item.mask = TCIF_TEXT | TCIF_PARAM;
    // The cast only satisfies the field's type, which is not const because the same structure also
    // receives text in GetItemText.
    item.pszText = const_cast<WCHAR*>(text);
    item.lParam = data;
    return static_cast<LONG>(
        SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

BOOL CTabCtrl::DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index)));
}

BOOL CTabCtrl::DeleteAllItems() {
    return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS));
}

int CTabCtrl::GetItemCount() const {
    return static_cast<int>(SendMessage(TCM_GETITEMCOUNT));
}

std::u16string CTabCtrl::GetItemText(int index) const {
    // Starts zero-filled and has room for 511 characters and the terminator; a longer label comes
    // back cut.
    std::vector<WCHAR> buffer(512);
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    if (!SendMessage(TCM_GETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))) {
        // A failed lookup gives the same empty string as a tab without text.
        return {};
    }
    return std::u16string(buffer.data());
}

BOOL CTabCtrl::GetItemRect(int index, LPRECT rect) const {
    return static_cast<BOOL>(
        SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}

int CTabCtrl::GetCurSel() const {
    // The control answers -1 when no tab is selected.
    return static_cast<int>(SendMessage(TCM_GETCURSEL));
}

int CTabCtrl::SetCurSel(int index) {
    return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)));
}

void CTabCtrl::AdjustRect(BOOL larger, LPRECT rect) {
    // The rectangle is converted in place, so the caller's original values are lost.
    SendMessage(TCM_ADJUSTRECT, static_cast<WPARAM>(larger), reinterpret_cast<LPARAM>(rect));
}

}  // namespace ui
