/*
 * Handles typing and colouring for a comment entry that sits inside the comments pane. OnChar
 * sends a plain Enter to the parent pane's PostComment and leaves other characters to the edit
 * control. CtlColor answers the reflected colour request with the colour and brush that
 * SetBackground stored, and returns null while no brush exists.
 */
#include "ui/panes/c_comment_edit.h"

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "ui/panes/c_comments_view.h"

using namespace ui;

const CRuntimeClass* CCommentEdit::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CCommentEdit", CEdit::GetThisClass());
    return &c;
}

const CRuntimeClass* CCommentEdit::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCommentEdit::GetThisMessageMap() {
    static const MessageMap map{CEdit::GetThisMessageMap(),
                                {
                                    OnWmCtlColorReflect(&CCommentEdit::CtlColor),
                                    OnWmChar(&CCommentEdit::OnChar),
                                }};
    return &map;
}

const MessageMap* CCommentEdit::GetMessageMap() const {
    return GetThisMessageMap();
}

void CCommentEdit::SetBackground(COLORREF colour) {
    m_crBackground = colour;
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(colour);
}

HBRUSH CCommentEdit::CtlColor(CDC* dc, UINT) {
    if (m_brBackground.GetSafeHandle() == nullptr) {
        return nullptr;
    }
    dc->SetBkColor(m_crBackground);
    return m_brBackground;
}

void CCommentEdit::OnChar(UINT ch, UINT, UINT) {
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (ch == u'\r' && !ctrl) {
        // The cast gives null under any other kind of parent, and Enter then reaches Default()
        // like an ordinary character.
        if (auto* pane = dynamic_cast<CCommentsView*>(GetParent())) {
            pane->PostComment();
            return;
        }
    }
    Default();
}
