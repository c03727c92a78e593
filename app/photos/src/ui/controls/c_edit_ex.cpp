/*
 * Handles the Ctrl+A character itself and leaves other characters to the base edit.
 */
#include "ui/controls/c_edit_ex.h"

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"

using namespace ui;

namespace {
constexpr UINT kCtrlA = 1;  // the character Ctrl+A translates to
}

const MessageMap* CEditEx::GetThisMessageMap() {
    static const MessageMap map{CEdit::GetThisMessageMap(), {OnWmChar(&CEditEx::OnChar)}};
    return &map;
}

const MessageMap* CEditEx::GetMessageMap() const {
    return GetThisMessageMap();
}

void CEditEx::OnChar(UINT ch, UINT, UINT) {
    // The character alone is not enough; Ctrl must be down as well.
    if (ch == kCtrlA && GetKeyState(VK_CONTROL) < 0) {
        // From 0 to -1 selects everything.
        SetSel(0, -1);
        SendMessage(EM_SCROLLCARET, 0, 0);
        return;
    }
    Default();
}
