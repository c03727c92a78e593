/*
 * Wraps a list box window in typed calls, each sent as an LB_ message, with the items, selection
 * and item data all held by the window. Failures come back as the control's own negative codes
 * (LB_ERR is -1), passed through unchanged except in the string form of GetText. The
 * single-selection and multiple-selection calls are separate groups, and which one works depends
 * on the style given to Create. Owner-drawn boxes get their drawing and measuring requests back
 * through OnChildNotify, which hands them to two virtual methods.
 */
#include "platform/ui/controls/c_list_box.h"

#include "platform/ui/base/styles.h"
#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CListBox::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CListBox>("CListBox", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CListBox::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"ListBox", nullptr, style, rect, parent, id);
}

int CListBox::GetCount() const {
    return static_cast<int>(SendMessage(LB_GETCOUNT));
}

int CListBox::AddString(LPCWSTR text) {
    return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

// Index -1 appends. Unlike AddString, this does not sort, even in a box with LBS_SORT.
int CListBox::InsertString(int index, LPCWSTR text) {
    return static_cast<int>(
        SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

// Answers how many items remain. Later items move down by one, so a loop that deletes several
// should run from the last index to the first.
int CListBox::DeleteString(UINT index) {
    return static_cast<int>(SendMessage(LB_DELETESTRING, index));
}

void CListBox::ResetContent() {
    SendMessage(LB_RESETCONTENT);
}

// No buffer size is passed, so the caller must provide at least GetTextLen(index) + 1 units.
int CListBox::GetText(int index, LPWSTR buffer) const {
    return static_cast<int>(
        SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

std::u16string CListBox::GetText(int index) const {
    const int length = GetTextLen(index);
    // A bad index gives LB_ERR here, which must not reach the size computation below; the caller
    // sees an empty string, the same as for an empty item.
    if (length < 0) {
        return {};
    }
    // One extra unit takes the null that LB_GETTEXT writes, and the resize drops it again: a text
    // of 5 units uses a buffer of 6 and returns 5.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GetText(index, text.data());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

int CListBox::GetTextLen(int index) const {
    return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
}

// The search starts at the item after startAfter and wraps round to the top, so -1 covers the list
// from its first item. Case is ignored.
int CListBox::FindStringExact(int startAfter, LPCWSTR text) const {
    return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                                        reinterpret_cast<LPARAM>(text)));
}

int CListBox::GetCurSel() const {
    return static_cast<int>(SendMessage(LB_GETCURSEL));
}

// Index -1 clears the selection, and the control then answers LB_ERR although nothing failed.
int CListBox::SetCurSel(int index) {
    return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index)));
}

// The select flag goes in wParam and the index in lParam, unlike most calls here.
int CListBox::SetSel(int index, BOOL select) {
    return static_cast<int>(SendMessage(LB_SETSEL, static_cast<WPARAM>(select), index));
}

// Positive when selected, 0 when not, and -1 on error, so testing for non-zero would take an error
// for a selection.
int CListBox::GetSel(int index) const {
    return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(index)));
}

int CListBox::GetSelCount() const {
    return static_cast<int>(SendMessage(LB_GETSELCOUNT));
}

// `room` is the capacity of `items` in ints. The answer is how many were written, or -1 for a
// single-selection box.
int CListBox::GetSelItems(int room, int* items) const {
    return static_cast<int>(
        SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(items)));
}

// Both ends are included and share one LPARAM, so each index must fit in 16 bits.
int CListBox::SelItemRange(BOOL select, int first, int last) {
    return static_cast<int>(
        SendMessage(LB_SELITEMRANGE, static_cast<WPARAM>(select),
                    MAKELONG(static_cast<unsigned>(first), static_cast<unsigned>(last))));
}

int CListBox::GetCaretIndex() const {
    return static_cast<int>(SendMessage(LB_GETCARETINDEX));
}

int CListBox::SetCaretIndex(int index, BOOL scroll) {
    // The message's flag has the opposite sense: 0 scrolls until the item is fully visible, 1
    // accepts a partly visible one.
    return static_cast<int>(
        SendMessage(LB_SETCARETINDEX, static_cast<WPARAM>(index), scroll ? 0 : 1));
}

int CListBox::GetAnchorIndex() const {
    return static_cast<int>(SendMessage(LB_GETANCHORINDEX));
}

// An error reads as -1, which cannot be told from stored data with all bits set.
DWORD_PTR CListBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CListBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

// A failed read gives a pointer with all bits set, not null, so a null check does not catch a bad
// index.
void* CListBox::GetItemDataPtr(int index) const {
    return reinterpret_cast<void*>(GetItemData(index));
}

int CListBox::SetItemDataPtr(int index, void* data) {
    return SetItemData(index, reinterpret_cast<DWORD_PTR>(data));
}

int CListBox::GetItemHeight(int index) const {
    return static_cast<int>(SendMessage(LB_GETITEMHEIGHT, static_cast<WPARAM>(index)));
}

int CListBox::SetItemHeight(int index, UINT height) {
    return static_cast<int>(
        SendMessage(LB_SETITEMHEIGHT, static_cast<WPARAM>(index), MAKELONG(height, 0)));
}

int CListBox::GetItemRect(int index, LPRECT rect) const {
    return static_cast<int>(
        SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}

UINT CListBox::ItemFromPoint(CPoint point, BOOL& outside) const {
    const auto answer = static_cast<DWORD>(
        SendMessage(LB_ITEMFROMPOINT, 0,
                    MAKELONG(static_cast<unsigned>(point.x), static_cast<unsigned>(point.y))));
    // The high word tells whether the point is outside and the low word is the item index.
    outside = HIWORD(answer) != 0;
    return LOWORD(answer);
}

int CListBox::GetTopIndex() const {
    return static_cast<int>(SendMessage(LB_GETTOPINDEX));
}

int CListBox::SetTopIndex(int index) {
    return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index)));
}

void CListBox::DrawItem(LPDRAWITEMSTRUCT) {}

void CListBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

// Receives the notifications the parent hands back to the control. TRUE marks the message as
// handled, and `result` stays unwritten for these two; other messages follow the base class.
BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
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

}  // namespace ui
