/*
 * Connects the comments pane to its mode: sub-view 0 is the pane, other numbers show nothing, and
 * a selection change refreshes the pane only while it is shown.
 */
#include "ui/panes/c_comments_mode.h"

#include "ui/panes/c_comments_view.h"

CCommentsMode::CCommentsMode(CRightWnd* owner)
    : CSinglePaneMode(owner, kNumber, CCommentsView::kViewId) {}

CRightWndView* CCommentsMode::MakePane() {
    return MakeCommentsView();
}

CCommentsView* CCommentsMode::MakeCommentsView() {
    return new CCommentsView();
}

CCommentsView* CCommentsMode::GetCommentsView() const {
    return static_cast<CCommentsView*>(m_pPane);
}

void CCommentsMode::Activate() {
    ShowSubView(0);
    CRightWndMode::Activate();
}

bool CCommentsMode::IsShowing(int subView) {
    return subView == 0 && IsPaneShown();
}

void CCommentsMode::ShowSubView(int subView) {
    if (subView == 0) {
        ShowPane();
    }
}

void CCommentsMode::OnSelectionChanged(int) {
    if (IsPaneShown()) {
        // Forced, so the pane is rebuilt even when the same photo is still selected.
        m_pPane->RefreshPane(true);
    }
}
