#include "ui/panes/c_comments_mode.h"

#include "platform/ui/base/styles.h"
#include "ui/panes/c_comments_view.h"

using namespace ui;

bool CCommentsMode::Create(CWnd* parent) {
    if (m_pCommentsView != nullptr || parent == nullptr) {
        return m_pCommentsView != nullptr;
    }
    CCommentsView* view = MakeCommentsView();
    CRect client;
    parent->GetClientRect(&client);
    // A view whose creation fails has deleted itself.
    if (!view->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent,
                      CCommentsView::kViewId, nullptr)) {
        return false;
    }
    m_pCommentsView = view;
    return true;
}

CCommentsView* CCommentsMode::MakeCommentsView() {
    return new CCommentsView();
}

void CCommentsMode::Activate() {
    ShowSubView(0);
    CRightWndMode::Activate();
}

bool CCommentsMode::IsShowing(int subView) {
    return subView == 0 && m_pCommentsView != nullptr && m_pView == m_pCommentsView;
}

void CCommentsMode::ShowSubView(int subView) {
    if (subView != 0 || m_pCommentsView == nullptr || m_pCommentsView->m_hWnd == nullptr) {
        return;
    }
    SwitchTo(m_pCommentsView);
    m_pCommentsView->OnShowPane();
    m_pCommentsView->ShowWindow(SW_SHOW);
}

void CCommentsMode::OnSelectionChanged(int) {
    if (IsShowing(0)) {
        m_pCommentsView->RefreshPane(true);
    }
}

void CCommentsMode::SizeViews(int cx, int cy) {
    if (m_pCommentsView != nullptr && m_pCommentsView->m_hWnd != nullptr) {
        m_pCommentsView->SetWindowPos(nullptr, 0, 0, cx, cy,
                                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
