/*
 * Reacts to typing, focus and visibility changes of the edit by calling its host. A change in the
 * line count moves the caption box and refreshes the zoom, while Enter hands the focus to the
 * parent, whose SetFocus leads back into OnKillFocus and so commits the text.
 */
#include "ui/controls/c_caption_edit.h"

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"

using namespace ui;

const MessageMap* CCaptionEdit::GetThisMessageMap() {
    static const MessageMap map{
        CEdit::GetThisMessageMap(),
        {OnWmKillFocus(&CCaptionEdit::OnKillFocus),
         ui::OnControlReflect(EN_UPDATE, &CCaptionEdit::OnUpdate),
         OnWmCtlColorReflect(&CCaptionEdit::CtlColor), OnWmKeyDown(&CCaptionEdit::OnKeyDown),
         OnWmChar(&CCaptionEdit::OnChar), OnWmShowWindow(&CCaptionEdit::OnShowWindow)}};
    return &map;
}

const MessageMap* CCaptionEdit::GetMessageMap() const {
    return GetThisMessageMap();
}

void CCaptionEdit::OnKillFocus(CWnd*) {
    // The edit finishes its own focus handling before the host reads the text.
    Default();
    if (m_pHost != nullptr) {
        m_pHost->CommitCaption();
    }
}

void CCaptionEdit::OnUpdate() {
    // m_lineCount stays as it was here, so the next update still compares against the older count.
    if (m_skipNextUpdate) {
        m_skipNextUpdate = false;
        return;
    }
    const int lines = GetLineCount();
    if (lines == m_lineCount) {
        return;
    }
    // Stored even when no move follows, so the same count is not examined again.
    m_lineCount = lines;
    CWnd* pane = GetParent();
    if (m_pHost == nullptr || pane == nullptr || !m_pHost->ShowCaptions()) {
        return;
    }
    CRect client;
    pane->GetClientRect(&client);
    MoveWindow(m_pHost->GetCaptionRect(client, lines), TRUE);
    if (m_pHost->Zoom() == 1.0) {
        m_pHost->ResetZoom();
    } else {
        m_pHost->UpdateZoomSlider();
    }
    pane->Invalidate(TRUE);
}

HBRUSH CCaptionEdit::CtlColor(CDC* dc, UINT) {
    dc->SetBkColor(m_bkColour);
    return static_cast<HBRUSH>(m_bkBrush.GetSafeHandle());
}

void CCaptionEdit::OnKeyDown(UINT key, UINT, UINT) {
    // A non-negative key state means Ctrl is up; Ctrl+Enter goes on to the edit.
    if (key == VK_RETURN && GetKeyState(VK_CONTROL) >= 0) {
        m_skipNextUpdate = true;
        m_dropReturnChar = true;
        if (m_pHost != nullptr) {
            m_pHost->EndCaptionEdit();
        }
        if (CWnd* pane = GetParent()) {
            pane->SetFocus();
        }
        return;
    }
    Default();
}

void CCaptionEdit::OnChar(UINT ch, UINT, UINT) {
    // The key's character still arrives after the key itself was handled (it was queued when
    // the key was translated); a line break here would be a caption the user never asked for.
    const bool drop = m_dropReturnChar && ch == u'\r';
    // Cleared by whichever character comes next, so a later line break is not swallowed.
    m_dropReturnChar = false;
    if (!drop) {
        Default();
    }
}

void CCaptionEdit::OnShowWindow(BOOL show, UINT) {
    Default();
    if (m_pHost == nullptr) {
        return;
    }
    if (show) {
        m_pHost->RefreshCaption();
    } else {
        m_pHost->CommitCaption();
    }
}
