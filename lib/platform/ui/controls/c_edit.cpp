/*
 * Turns typed calls on an edit control into the EM_ and WM_ messages that the control answers. The
 * object keeps no text, selection or limit of its own, so each getter asks the window again and
 * each setter changes only the window. That makes an existing window a precondition for everything
 * here but Create and the class descriptors.
 */
#include "platform/ui/controls/c_edit.h"

#include "platform/ui/base/styles.h"
#include "platform/ui/controls/controls.h"

namespace ui {

const CRuntimeClass* CEdit::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CEdit>("CEdit", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CEdit::GetRuntimeClass() const {
    return GetThisClass();
}

// The standard controls are ensured first, because a window can only be made once its class is
// registered.
BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    EnsureStandardControls();
    return CWnd::Create(u"Edit", nullptr, style, rect, parent, id);
}

// Packs start in the low word and end in the high word: [3, 8) gives 0x00080003. Positions above
// 65535 do not fit, so long texts need the other overload.
DWORD CEdit::GetSel() const {
    return static_cast<DWORD>(SendMessage(EM_GETSEL));
}

// The control writes two full 32-bit values through the pointers, so this form has no 16-bit
// limit.
void CEdit::GetSel(int& start, int& end) const {
    DWORD a = 0;
    DWORD b = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    start = static_cast<int>(a);
    end = static_cast<int>(b);
}

// EM_SETSEL does not bring the caret into view by itself, hence the second message. SetSel(0, -1)
// selects everything.
void CEdit::SetSel(int start, int end, BOOL noScroll) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
    if (!noScroll) {
        SendMessage(EM_SCROLLCARET);
    }
}

// With nothing selected the text goes in at the caret.
void CEdit::ReplaceSel(LPCWSTR text, BOOL canUndo) {
    SendMessage(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}

void CEdit::Clear() {
    SendMessage(WM_CLEAR);
}

void CEdit::Copy() {
    SendMessage(WM_COPY);
}

void CEdit::Cut() {
    SendMessage(WM_CUT);
}

void CEdit::Paste() {
    SendMessage(WM_PASTE);
}

void CEdit::LimitText(int units) {
    SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(units));
}

void CEdit::SetLimitText(UINT units) {
    SendMessage(EM_SETLIMITTEXT, units);
}

UINT CEdit::GetLimitText() const {
    return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT));
}

// Both flags are needed, since the control ignores a margin whose flag is missing. Widths are
// pixels, cut to 16 bits each.
void CEdit::SetMargins(UINT left, UINT right) {
    SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(left, right));
}

BOOL CEdit::SetReadOnly(BOOL readOnly) {
    return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)));
}

void CEdit::SetPasswordChar(WCHAR ch) {
    SendMessage(EM_SETPASSWORDCHAR, ch);
}

BOOL CEdit::GetModify() const {
    return static_cast<BOOL>(SendMessage(EM_GETMODIFY));
}

void CEdit::SetModify(BOOL modified) {
    SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified));
}

int CEdit::GetLineCount() const {
    return static_cast<int>(SendMessage(EM_GETLINECOUNT));
}

int CEdit::GetFirstVisibleLine() const {
    return static_cast<int>(SendMessage(EM_GETFIRSTVISIBLELINE));
}

// The message wants characters in wParam and lines in lParam, the reverse of the parameter order.
BOOL CEdit::LineScroll(int lines, int chars) {
    return static_cast<BOOL>(SendMessage(EM_LINESCROLL, static_cast<WPARAM>(chars), lines));
}

int CEdit::LineIndex(int line) const {
    return static_cast<int>(SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line)));
}

int CEdit::LineFromChar(int index) const {
    return static_cast<int>(SendMessage(EM_LINEFROMCHAR, static_cast<WPARAM>(index)));
}

int CEdit::LineLength(int index) const {
    return static_cast<int>(SendMessage(EM_LINELENGTH, static_cast<WPARAM>(index)));
}

int CEdit::CharFromPos(CPoint point) const {
    return static_cast<int>(
        SendMessage(EM_CHARFROMPOS, static_cast<WPARAM>(MAKELONG(static_cast<unsigned>(point.x),
                                                                 static_cast<unsigned>(point.y)))));
}

CPoint CEdit::PosFromChar(UINT index) const {
    const auto answer = static_cast<DWORD>(SendMessage(EM_POSFROMCHAR, index));
    // The words are signed, as a character scrolled out above or to the left has negative
    // coordinates: 0xFFF0 must become -16, not 65520.
    return CPoint(static_cast<SHORT>(LOWORD(answer)), static_cast<SHORT>(HIWORD(answer)));
}

}  // namespace ui
