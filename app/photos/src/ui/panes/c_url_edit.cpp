/*
 * Makes the click that brings the focus select the whole text. OnSetFocus arms a pending flag,
 * OnLButtonUp acts on it once, and OnMouseMove clears it when the selection changes in between, so
 * a selection dragged by the user survives.
 */
#include "ui/panes/c_url_edit.h"

#include "platform/ui/mfc/message_map.h"

using namespace ui;

const MessageMap* CUrlEdit::GetThisMessageMap() {
    static const MessageMap map{CEdit::GetThisMessageMap(),
                                {
                                    OnWmSetFocus(&CUrlEdit::OnSetFocus),
                                    OnWmLButtonUp(&CUrlEdit::OnLButtonUp),
                                    OnWmMouseMove(&CUrlEdit::OnMouseMove),
                                }};
    return &map;
}

const MessageMap* CUrlEdit::GetMessageMap() const {
    return GetThisMessageMap();
}

void CUrlEdit::OnSetFocus(CWnd*) {
    Default();
    // The click that brought the focus selects everything when the button comes up, unless the
    // user drags a selection of their own first.
    m_bSelectAllPending = 1;
    m_bDragging = 0;
}

void CUrlEdit::OnLButtonUp(UINT, CPoint) {
    Default();
    if (m_bSelectAllPending != 0) {
        m_bSelectAllPending = 0;
        m_bDragging = 0;
        // Comes after Default, so the control's own handling of the button is over before the
        // whole text is selected.
        SetSel(0, -1);
    }
}

void CUrlEdit::OnMouseMove(UINT, CPoint) {
    if (m_bSelectAllPending != 0) {
        if (m_bDragging == 0) {
            GetSel(m_nDragSelStart, m_nDragSelEnd);
            m_bDragging = 1;
        } else {
            int start = 0;
            int end = 0;
            GetSel(start, end);
            // If the first move saw the selection 3 to 3 and a later one finds 3 to 7, the user is
            // dragging.
            if (start != m_nDragSelStart || end != m_nDragSelEnd) {
                m_bSelectAllPending = 0;
                m_bDragging = 0;
            }
        }
    }
    Default();
}
