/*
 * Makes its one pane up front as a hidden child of the parent window and keeps it for later
 * showings; ShowPane and SizeViews do nothing while there is no pane window.
 */
#include "ui/panes/c_single_pane_mode.h"

#include "platform/ui/base/styles.h"
#include "ui/panes/c_right_wnd_view.h"

using namespace ui;

bool CSinglePaneMode::Create(CWnd* parent) {
    if (m_pPane != nullptr || parent == nullptr) {
        // A repeated call makes no second pane and answers true; a null parent with no pane yet
        // answers false.
        return m_pPane != nullptr;
    }
    CRightWndView* pane = MakePane();
    CRect client;
    parent->GetClientRect(&client);
    // A view whose creation fails has deleted itself.
    if (!pane->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent, m_nPaneId,
                      nullptr)) {
        return false;
    }
    m_pPane = pane;
    return true;
}

bool CSinglePaneMode::IsPaneShown() const {
    return m_pPane != nullptr && m_pView == m_pPane;
}

void CSinglePaneMode::ShowPane() {
    if (m_pPane == nullptr || m_pPane->m_hWnd == nullptr) {
        return;
    }
    SwitchTo(m_pPane);
    m_pPane->OnShowPane();
    m_pPane->ShowWindow(SW_SHOW);
}

void CSinglePaneMode::SizeViews(int cx, int cy) {
    if (m_pPane != nullptr && m_pPane->m_hWnd != nullptr) {
        m_pPane->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
