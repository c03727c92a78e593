// Import mode of the main content view: entering and leaving it, and the source the local
// folder tree chose.
#include <memory>

#include "mirror/ds_cache.h"
#include "platform/ui/core/message_loop.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/import/c_import_view.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_local_tree_ctrl.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Switches the main view into import mode and back, and hands the source chosen in the local
// folder tree to the import view. Entering saves the view mode and the right pane's mode in two
// members, and leaving restores from them, so the two calls work as a pair. Both swap the same two
// sets of bar controls in opposite directions. Entering needs a store that has reported itself
// ready.
bool storeReady() {
    DsCache* cache = DsCache::instance();
    return cache != nullptr && cache->readyPosted();
}

// The bar's controls of the albums that import mode hides, and those only it shows.
constexpr UINT kAlbumControls[] = {
    CVelmorantDlg::kCommentsToggleId,   CVelmorantDlg::kEditToggleId,
    CVelmorantDlg::kPropertiesToggleId, CVelmorantDlg::kActionsId,
    CVelmorantDlg::kRotateLeftId,       CVelmorantDlg::kRotateRightId,
    CVelmorantDlg::kDeleteId,
};
constexpr UINT kImportControls[] = {CVelmorantDlg::kUpFolderId, CVelmorantDlg::kRefreshId,
                                    CVelmorantDlg::kSelectAllId, CVelmorantDlg::kClearAllId};

}  // namespace

void CVelmorantDlg::EnterImportMode() {
    if (!storeReady() || m_pViewWnd == nullptr ||
        CViewWnd::currentViewMode() == CViewWnd::kImport) {
        return;
    }
    m_nSavedViewMode = CViewWnd::currentViewMode();
    // Minus one stands for a pane that was hidden or absent; LeaveImportMode hides the pane on
    // that value.
    m_nSavedRightPaneMode =
        IsRightPaneHidden() || m_pRightWnd == nullptr ? -1 : m_pRightWnd->GetCurrentModeNumber();

    if (m_pRightWnd != nullptr) {
        m_pRightWnd->SetMode(CRightWnd::kImport);
    }
    m_pViewWnd->SetViewMode(CViewWnd::kImport);
    // Both banner updates read the current view mode, so they follow SetViewMode. The share banner
    // goes first because UpdateNewCommentButton does nothing while that banner is visible.
    UpdatePendingShares();
    UpdateNewCommentButton(false);

    for (UINT id : kAlbumControls) {
        if (CButtonST* control = button(id)) {
            control->ShowWindow(SW_HIDE);
        }
    }
    if (CButtonST* back = button(kBackToThumbnailsId)) {
        back->ShowWindow(SW_HIDE);
    }
    for (UINT id : kImportControls) {
        if (CButtonST* control = button(id)) {
            control->ShowWindow(SW_SHOW);
        }
    }
    if (m_slider.m_hWnd != nullptr) {
        m_slider.SetEnabled(true);
        m_slider.Invalidate();
    }
    ShowRightPane(true);
    Invalidate();
}

void CVelmorantDlg::LeaveImportMode() {
    if (m_pViewWnd == nullptr || CViewWnd::currentViewMode() != CViewWnd::kImport) {
        return;
    }
    // The thumbnails view when import mode was entered without a view (never at start-up).
    m_pViewWnd->SetViewMode(m_nSavedViewMode == CViewWnd::kNoMode ? CViewWnd::kThumbnails
                                                                  : m_nSavedViewMode);
    if (m_nSavedRightPaneMode == -1) {
        HideRightPane();
    } else {
        // Passing false for toggle keeps the pane open even if it is already in the saved mode.
        SetRightPaneMode(m_nSavedRightPaneMode, false);
    }
    UpdatePendingShares();
    UpdateNewCommentButton(false);

    for (UINT id : kAlbumControls) {
        if (CButtonST* control = button(id)) {
            control->ShowWindow(SW_SHOW);
        }
    }
    if (CButtonST* back = button(kBackToThumbnailsId)) {
        // Unlike the album controls, this button returns only if the restored view shows single
        // images.
        back->ShowWindow(CViewWnd::currentViewMode() == CViewWnd::kImage ? SW_SHOW : SW_HIDE);
    }
    for (UINT id : kImportControls) {
        if (CButtonST* control = button(id)) {
            control->ShowWindow(SW_HIDE);
        }
    }
    Invalidate();
}

LRESULT CVelmorantDlg::OnImportTargetChosen(WPARAM, LPARAM) {
    // The record is the message's payload: taking it here frees it when this returns.
    const auto payload = TakeMessagePayload<ValuePayload<ImportSourceRecord>>();
    if (!payload) {
        return 0;
    }
    const ImportSourceRecord& record = payload->value();
    if (CImportView* view = CImportView::instance()) {
        view->OpenSource(record.kind, record.path, record.deviceName);
    }
    if (CImportPropertiesView* pane = CImportPropertiesView::instance()) {
        pane->ShowSaveSection(record.kind != kLocalFolderItem);
    }
    return 0;
}

bool CVelmorantDlg::IsImportViewCurrent() const {
    // Without the null test on the current view, a missing current view and a missing import view
    // would compare equal and count as import mode.
    return m_pViewWnd != nullptr && CViewWnd::currentView() != nullptr &&
           CViewWnd::currentView() == m_pViewWnd->importView();
}

void CVelmorantDlg::OnUpOneFolder() {
    if (CAlbumTree* tree = CAlbumTree::instance()) {
        tree->GoUpOneFolder();
    }
}
