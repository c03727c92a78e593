// The main content view's share wizard starts and the educational dialogs with what their
// choices lead to.
#include <algorithm>

#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/dialogs/c_educational_dlg.h"
#include "ui/dialogs/dialog_support.h"
#include "ui/frame/c_main_frame.h"
#include "ui/share/c_share_wizard_sheet.h"
#include "ui/share/share_album_source.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"

using namespace ui;

namespace {

constexpr UINT kFirstAlbumDialog = 708;
constexpr UINT kPostImportDialog = 709;
constexpr UINT kPostShareDialog = 710;
constexpr UINT kOrderPrintsDialog = 711;
// Global preference: the user has made a first album.
constexpr int kPrefCreatedFirstAlbum = 1;
constexpr int kImagesTab = 1;
constexpr int kPropertiesAlbumSubView = 0;

HTREEITEM itemOf(const CAlbum* album) {
    return album != nullptr ? reinterpret_cast<HTREEITEM>(album->getTreeItem()) : nullptr;
}

// The wizard's albums page is filled from the album tree as the main view holds it.
class MainViewShareSource : public ShareAlbumSource {
  public:
    MainViewShareSource(const CTreeCtrl& tree, CAlbumSet& albums, CAlbum* active)
        : m_tree(tree), m_albums(albums), m_active(active) {}

    const CTreeCtrl& albumTree() const override { return m_tree; }
    HTREEITEM userRootItem() const override { return itemOf(m_albums.getRootAlbum()); }
    HTREEITEM ownGroupsItem() const override { return itemOf(m_albums.getOwnGroupsRoot()); }
    HTREEITEM receivedGroupsItem() const override {
        return itemOf(m_albums.getReceivedGroupsRoot());
    }
    CAlbum* activeAlbum() const override { return m_active; }

  private:
    const CTreeCtrl& m_tree;
    CAlbumSet& m_albums;
    CAlbum* m_active;
};

// Whether the account is known to have no first album yet. Before the store is ready the album
// set is merely not loaded, and without the global preferences the flag is unknown: neither
// counts as "no album".
bool firstAlbumStillMissing(const CAlbumSet& albums) {
    DsCache* mirror = DsCache::instance();
    const VlPhotosDesktopGlobalPreferences* global =
        mirror != nullptr ? mirror->globalPreferences() : nullptr;
    return mirror != nullptr && mirror->readyPosted() && global != nullptr &&
           !global->getPref(kPrefCreatedFirstAlbum) && !albums.hasAnyOrdinaryAlbum();
}

}  // namespace

// ---- The share wizard --------------------------------------------------------------------------

namespace {

// Runs the wizard for `album` (none: the albums page first); when it shared, the post-share
// dialog follows and the answer is true.
bool runShareWizard(CVelmorantDlg& view, CAlbum* album) {
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    if (tree == nullptr) {
        return false;
    }
    MainViewShareSource source(*tree, view.albumSet(), view.GetActiveAlbum());
    CShareWizardSheet sheet(album, &source, &view);
    sheet.SetWizardMode();
    sheet.DoModal();
    if (!sheet.wasShared()) {
        return false;
    }
    view.ShowEducationalDialog(kPostShareDialog);
    return true;
}

}  // namespace

bool CVelmorantDlg::StartShareWizard() {
    if (!CContactSet::instance().isBound()) {
        return false;
    }
    return runShareWizard(*this, GetActiveAlbum());
}

bool CVelmorantDlg::StartShareWizardForSelection() {
    if (!CContactSet::instance().isBound() || !m_albumSet.hasAnyOrdinaryAlbum()) {
        return false;
    }
    return runShareWizard(*this, nullptr);
}

// ---- The educational dialogs -------------------------------------------------------------------

void CVelmorantDlg::ShowEducationalDialog(UINT id) {
    // Uploads that finish again while the post-import dialog waits for the user would otherwise
    // stack a second copy over it, which then hides the one the user answers.
    if (std::find(m_educationalOpen.begin(), m_educationalOpen.end(), id) !=
        m_educationalOpen.end()) {
        return;
    }
    m_educationalOpen.push_back(id);
    RunEducationalDialog(id);
    m_educationalOpen.erase(std::find(m_educationalOpen.begin(), m_educationalOpen.end(), id));
}

void CVelmorantDlg::EndPostImportNotice() {
    if (m_pPostImportNotice != nullptr && m_pPostImportNotice->m_hWnd != nullptr) {
        m_pPostImportNotice->EndDialog(IDCANCEL);
    }
}

void CVelmorantDlg::RunEducationalDialog(UINT id) {
    DsCache* mirror = storeMirror();
    switch (id) {
        case kFirstAlbumDialog: {
            CEduFirstAlbumDlg dialog(mirror, this);
            dialog.DoModal();
            return;
        }
        case kOrderPrintsDialog: {
            CEduOrderPrintsDlg dialog(this);
            dialog.DoModal();
            return;
        }
        case kPostImportDialog: {
            CEduPostImportDlg dialog(this);
            m_pPostImportNotice = &dialog;
            const std::optional<INT_PTR> result = runUnlessDismissed(
                dialog, dialog.m_dontShow, &VlPhotosDesktopPreferences::showPostImportDialog, false,
                mirror);
            m_pPostImportNotice = nullptr;
            if (!result || *result != IDOK) {
                return;
            }
            switch (dialog.m_choice) {
                case 1:
                    if (CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree(); tree != nullptr) {
                        CAlbumTree::SelectAlbumItem(m_albumSet.getRootAlbum(), *tree);
                    }
                    GoToWebAlbums();
                    break;
                case 2:
                    StartShareWizardForSelection();
                    break;
                case 3:
                    ShowEducationalDialog(kOrderPrintsDialog);
                    break;
                default:
                    break;
            }
            return;
        }
        case kPostShareDialog: {
            CEduPostShareDlg dialog(this);
            const std::optional<INT_PTR> result =
                runUnlessDismissed(dialog, dialog.m_dontShow,
                                   &VlPhotosDesktopPreferences::showPostShareDialog, false, mirror);
            if (!result || *result != IDOK) {
                return;
            }
            switch (dialog.m_choice) {
                case 1:
                    SetRightPaneMode(CRightWnd::kComments, false);
                    break;
                case 2:
                    if (m_albumSet.getSelectionCount() > 0) {
                        SetContentTab(kImagesTab);
                    }
                    SetRightPaneMode(CRightWnd::kPhotoEdit, false);
                    break;
                case 3:
                    ShowRightPaneSubView(CRightWnd::kProperties, kPropertiesAlbumSubView, false);
                    break;
                default:
                    break;
            }
            return;
        }
        default:
            return;
    }
}

bool CVelmorantDlg::MaybeShowFirstAlbumHint() {
    CMainFrame* frame = CMainFrame::instance();
    // A window never shown (a start at log-in keeps only the tray icon) is as hidden as one in
    // the tray: the hint would show without the window it is about.
    if (m_bFirstAlbumHintShown || !firstAlbumStillMissing(m_albumSet) ||
        (frame != nullptr && (frame->IsHiddenOrIconic() || !frame->IsWindowVisible()))) {
        return false;
    }
    // Marked before the dialog runs: a restore from the tray while it is open must not stack
    // a second one.
    m_bFirstAlbumHintShown = true;
    ShowEducationalDialog(kFirstAlbumDialog);
    return true;
}
