/*
 * Hosts the properties pane as a mode of the right window: it makes the pane, maps sub-view
 * numbers 0 and 1 to the pane's tabs, and passes selection changes on as refreshes.
 */
#include "ui/panes/c_properties_mode.h"

#include "ui/panes/c_properties_view.h"

CPropertiesMode::CPropertiesMode(CRightWnd* owner)
    : CSinglePaneMode(owner, kNumber, CPropertiesView::kViewId) {}

CRightWndView* CPropertiesMode::MakePane() {
    CPropertiesView* view = MakePropertiesView();
    // The right window keeps no creation context of its own to hand on.
    view->m_pCreateContext = nullptr;
    return view;
}

CPropertiesView* CPropertiesMode::MakePropertiesView() {
    return new CPropertiesView();
}

// The cast holds because MakePane hands out nothing but a CPropertiesView.
CPropertiesView* CPropertiesMode::GetPropertiesView() const {
    return static_cast<CPropertiesView*>(m_pPane);
}

void CPropertiesMode::Activate() {
    ShowPane();
    CRightWndMode::Activate();
}

bool CPropertiesMode::IsShowing(int subView) {
    // The commands ask by tab: 0 "Album" (or "Contact"), 1 "Image".
    return IsPaneShown() && GetPropertiesView()->tabs().m_nSelected == subView;
}

void CPropertiesMode::ShowSubView(int subView) {
    if (subView < 0 || subView > 1) {
        return;
    }
    if (!IsPaneShown()) {
        ShowPane();
    }
    // Asked again because ShowPane may have failed to make a pane. A tab that is already selected
    // is left alone, so its contents are not reloaded.
    if (IsPaneShown() && GetPropertiesView()->tabs().m_nSelected != subView) {
        GetPropertiesView()->SetActiveTab(subView);
    }
}

void CPropertiesMode::OnSelectionChanged(int flag) {
    if (IsPaneShown()) {
        m_pPane->RefreshPane(flag != 0);
    }
}
