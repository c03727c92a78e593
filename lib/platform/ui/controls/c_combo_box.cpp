/*
 * Wraps the native combo box controls. CComboBox turns its list calls into CB_ messages, and
 * CComboBoxEx adds CBEM_ messages for the extended control, which hosts an inner combo. Items and
 * selection live in the window; the only field added here is the image list pointer of
 * CComboBoxEx. Owner-draw requests come back through OnChildNotify to the virtual DrawItem and
 * MeasureItem, and the inner combo's commands pass through OnCommand on their way to the parent.
 */
#include "platform/ui/controls/c_combo_box.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"

namespace ui {

const CRuntimeClass* CComboBox::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CComboBox>("CComboBox", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CComboBox::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"ComboBox", nullptr, style, rect, parent, id);
}

int CComboBox::GetCount() const {
    return static_cast<int>(SendMessage(CB_GETCOUNT));
}

// Returns the new item's index, which in a CBS_SORT list need not be the last one, or a negative
// error.
int CComboBox::AddString(LPCWSTR text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

// An index of -1 appends. The text stays where it is put, even in a CBS_SORT list.
int CComboBox::InsertString(int index, LPCWSTR text) {
    return static_cast<int>(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

// Later items move up by one index, so a loop that deletes several should run from the highest
// index down.
int CComboBox::DeleteString(UINT index) {
    return static_cast<int>(SendMessage(CB_DELETESTRING, index));
}

void CComboBox::ResetContent() {
    SendMessage(CB_RESETCONTENT);
}

// The control is not told the buffer's size: it must hold GetLBTextLen(index) + 1 characters.
int CComboBox::GetLBText(int index, LPWSTR buffer) const {
    return static_cast<int>(
        SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

std::u16string CComboBox::GetLBText(int index) const {
    const int length = GetLBTextLen(index);
    // CB_ERR is negative, so an index outside the list gives an empty text, just as an empty item
    // does.
    if (length < 0) {
        return {};
    }
    // The extra character takes the terminator that the control writes, and the resize cuts it off
    // again: "Red" needs a buffer of 4 and returns 3.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GetLBText(index, text.data());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

// The search begins after startAfter and wraps round to the top, so -1 covers the list from its
// first item. Case is ignored.
int CComboBox::FindStringExact(int startAfter, LPCWSTR text) const {
    return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                                        reinterpret_cast<LPARAM>(text)));
}

int CComboBox::GetCurSel() const {
    return static_cast<int>(SendMessage(CB_GETCURSEL));
}

// An index of -1 clears the selection. The control sends no CBN_SELCHANGE for a change made this
// way.
int CComboBox::SetCurSel(int index) {
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

// A failed call returns CB_ERR, which looks the same as a stored value of -1.
DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

void CComboBox::ShowDropDown(BOOL show) {
    SendMessage(CB_SHOWDROPDOWN, static_cast<WPARAM>(show));
}

BOOL CComboBox::GetDroppedState() const {
    return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE));
}

void CComboBox::GetDroppedControlRect(LPRECT rect) const {
    SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(rect));
}

// Index -1 means the selection field instead of a list item.
int CComboBox::SetItemHeight(int index, UINT height) {
    return static_cast<int>(SendMessage(CB_SETITEMHEIGHT, static_cast<WPARAM>(index), height));
}

int CComboBox::GetItemHeight(int index) const {
    return static_cast<int>(SendMessage(CB_GETITEMHEIGHT, static_cast<WPARAM>(index)));
}

void CComboBox::DrawItem(LPDRAWITEMSTRUCT) {}

void CComboBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        return TRUE;
    }
    if (message == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

// ---- CComboBoxEx -------------------------------------------------------------------------------

const CRuntimeClass* CComboBoxEx::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CComboBoxEx>("CComboBoxEx", CComboBox::GetThisClass());
    return &c;
}

const CRuntimeClass* CComboBoxEx::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CComboBoxEx::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    // Goes straight to CWnd::Create, as CComboBox::Create would make a plain "ComboBox" window.
    return CWnd::Create(u"ComboBoxEx32", nullptr, style, rect, parent, id);
}

int CComboBoxEx::InsertItem(const COMBOBOXEXITEM* item) {
    return static_cast<int>(SendMessage(CBEM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CComboBoxEx::SetItem(const COMBOBOXEXITEM* item) {
    return static_cast<BOOL>(SendMessage(CBEM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CComboBoxEx::GetItem(COMBOBOXEXITEM* item) const {
    return static_cast<BOOL>(SendMessage(CBEM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

int CComboBoxEx::DeleteItem(int index) {
    return static_cast<int>(SendMessage(CBEM_DELETEITEM, static_cast<WPARAM>(index)));
}

CImageList* CComboBoxEx::SetImageList(CImageList* images) {
    // The object remembers the pointer because the control is given only the handle. The caller
    // gets the earlier list back, null the first time.
    CImageList* previous = m_images;
    m_images = images;
    SendMessage(CBEM_SETIMAGELIST, 0,
                reinterpret_cast<LPARAM>(images != nullptr ? images->GetSafeHandle() : nullptr));
    return previous;
}

CComboBox* CComboBoxEx::GetComboBoxCtrl() const {
    return static_cast<CComboBox*>(
        CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(CBEM_GETCOMBOCONTROL))));
}

BOOL CComboBoxEx::OnCommand(WPARAM wParam, LPARAM lParam) {
    const auto inner = reinterpret_cast<HWND>(SendMessage(CBEM_GETCOMBOCONTROL));
    if (inner == nullptr || reinterpret_cast<HWND>(lParam) != inner) {
        return CComboBox::OnCommand(wParam, lParam);
    }
    // The result is not used, so the parent hears of the command even when a handler here has
    // dealt with it.
    CWnd::OnCommand(wParam, lParam);
    // A handler run by the call above may have destroyed this window.
    if (m_hWnd != nullptr) {
        // Only the sender in lParam is replaced; the notification code and id in wParam go on as
        // they came.
        if (const HWND parent = ::ui::GetParent(m_hWnd)) {
            ::ui::SendMessage(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(m_hWnd));
        }
    }
    return TRUE;
}

}  // namespace ui
