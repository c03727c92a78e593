/*
 * Makes the import pane as a hidden child of the right-hand window and shows, tests and resizes it
 * as sub-view 0. Each method copes with a pane that was not made, so Create may fail and the mode
 * still works, empty.
 */
#include "ui/import/c_import_mode.h"

#include "platform/ui/base/styles.h"
#include "ui/import/c_import_properties_view.h"

using namespace ui;

bool CImportMode::Create(CWnd* parent) {
    if (m_pImportView != nullptr || parent == nullptr) {
        // A second call keeps the existing pane and reports success; a null parent without a pane
        // reports failure.
        return m_pImportView != nullptr;
    }
    auto* view = new CImportPropertiesView();
    CRect client;
    parent->GetClientRect(&client);
    // A view whose creation fails has deleted itself.
    if (!view->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent,
                      CImportPropertiesView::kViewId, nullptr)) {
        return false;
    }
    m_pImportView = view;
    return true;
}

void CImportMode::Activate() {
    ShowSubView(0);
    CRightWndMode::Activate();
}

bool CImportMode::IsShowing(int subView) {
    return subView == 0 && m_pImportView != nullptr && m_pView == m_pImportView;
}

void CImportMode::ShowSubView(int subView) {
    if (subView != 0 || m_pImportView == nullptr || m_pImportView->m_hWnd == nullptr) {
        return;
    }
    SwitchTo(m_pImportView);
    // The window must be visible before OnShowPane, which lays out thumbnails just for a visible
    // window.
    m_pImportView->ShowWindow(SW_SHOW);
    m_pImportView->OnShowPane();
}

void CImportMode::SizeViews(int cx, int cy) {
    if (m_pImportView != nullptr && m_pImportView->m_hWnd != nullptr) {
        m_pImportView->SetWindowPos(nullptr, 0, 0, cx, cy,
                                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
