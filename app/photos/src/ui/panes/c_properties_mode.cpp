#include "ui/panes/c_properties_mode.h"

#include "platform/ui/base/styles.h"
#include "ui/panes/c_properties_view.h"

using namespace ui;

bool CPropertiesMode::Create(CWnd* parent) {
    if (m_pPropertiesView != nullptr || parent == nullptr) {
        return m_pPropertiesView != nullptr;
    }
    CPropertiesView* view = MakePropertiesView();
    // The right window keeps no creation context of its own to hand on.
    view->m_pCreateContext = nullptr;
    CRect client;
    parent->GetClientRect(&client);
    // A view whose creation fails has deleted itself.
    const BOOL created = view->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent,
                                      CPropertiesView::kViewId, nullptr);
    if (!created) {
        return false;
    }
    m_pPropertiesView = view;
    return true;
}

CPropertiesView* CPropertiesMode::MakePropertiesView() {
    return new CPropertiesView();
}

void CPropertiesMode::Activate() {
    ShowView();
    CRightWndMode::Activate();
}

bool CPropertiesMode::IsViewShown() const {
    return m_pPropertiesView != nullptr && m_pView == m_pPropertiesView;
}

void CPropertiesMode::ShowView() {
    if (m_pPropertiesView == nullptr || m_pPropertiesView->m_hWnd == nullptr) {
        return;
    }
    SwitchTo(m_pPropertiesView);
    m_pPropertiesView->OnShowPane();
    m_pPropertiesView->ShowWindow(SW_SHOW);
}

bool CPropertiesMode::IsShowing(int subView) {
    // The commands ask by tab: 0 "Album" (or "Contact"), 1 "Image".
    return IsViewShown() && m_pPropertiesView->tabs().m_nSelected == subView;
}

void CPropertiesMode::ShowSubView(int subView) {
    if (subView < 0 || subView > 1) {
        return;
    }
    if (!IsViewShown()) {
        ShowView();
    }
    if (IsViewShown() && m_pPropertiesView->tabs().m_nSelected != subView) {
        m_pPropertiesView->SetActiveTab(subView);
    }
}

void CPropertiesMode::OnSelectionChanged(int flag) {
    if (IsViewShown()) {
        m_pPropertiesView->RefreshPane(flag != 0);
    }
}

void CPropertiesMode::SizeViews(int cx, int cy) {
    if (m_pPropertiesView != nullptr && m_pPropertiesView->m_hWnd != nullptr) {
        m_pPropertiesView->SetWindowPos(nullptr, 0, 0, cx, cy,
                                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
