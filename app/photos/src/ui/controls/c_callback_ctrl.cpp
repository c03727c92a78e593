/*
 * Catches one event in each of two controls through their message maps and passes it to a shared
 * helper that posts to the target. Because the message is posted, the owner handles it later,
 * outside the control's own handler.
 */
#include "ui/controls/c_callback_ctrl.h"

#include "platform/ui/base/messages.h"

using namespace ui;

void CCallbackCtrl::PostToTarget(UINT message) const {
    if (m_pTarget != nullptr) {
        m_pTarget->PostMessage(message, 0, 0);
    }
}

const MessageMap* CCallbackEdit::GetThisMessageMap() {
    static const MessageMap map{CEdit::GetThisMessageMap(),
                                {OnWmSetFocus(&CCallbackEdit::OnSetFocus)}};
    return &map;
}

const MessageMap* CCallbackEdit::GetMessageMap() const {
    return GetThisMessageMap();
}

void CCallbackEdit::OnSetFocus(CWnd*) {
    // Posted before the default focus handling, yet processed only after this handler has
    // returned.
    PostToTarget(kFocusMessage);
    Default();
}

const MessageMap* CCallbackComboBoxEx::GetThisMessageMap() {
    static const MessageMap map{
        CComboBoxEx::GetThisMessageMap(),
        {ui::OnControl(CBN_SELCHANGE, kListId, &CCallbackComboBoxEx::OnSelChange)}};
    return &map;
}

const MessageMap* CCallbackComboBoxEx::GetMessageMap() const {
    return GetThisMessageMap();
}

void CCallbackComboBoxEx::OnSelChange() {
    PostToTarget(m_message);
}
