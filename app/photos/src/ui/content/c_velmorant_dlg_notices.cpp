// The educational dialogs the content view opens by id, and the end of the shared-photos
// notice.
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "platform/ui/base/messages.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/dialogs/c_educational_dlg.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;

namespace {

constexpr UINT kFirstAlbumDialog = 708;
constexpr UINT kPostImportDialog = 709;
constexpr UINT kPostShareDialog = 710;
constexpr UINT kOrderPrintsDialog = 711;

// Right pane modes and the images tab.
constexpr int kEditMode = 0;
constexpr int kPropertiesMode = 1;
constexpr int kCommentsMode = 2;
constexpr int kImagesTab = 1;

}  // namespace

void CVelmorantDlg::ShowEducationalDialog(UINT id) {
    DsCache* mirror = DsCache::instance();
    switch (id) {
        case kFirstAlbumDialog: {
            CEduFirstAlbumDlg dialog(mirror, this);
            dialog.DoModal();
            return;
        }
        case kPostImportDialog: {
            CEduPostImportDlg dialog(this);
            const auto result = runUnlessDismissed(
                dialog, dialog.m_dontShow, &VlPhotosDesktopPreferences::showPostImportDialog, false,
                mirror);
            if (!result || *result != IDOK) {
                return;
            }
            if (dialog.m_choice == 1) {
                if (CAlbum* root = m_albumSet.getRootAlbum()) {
                    m_albumSet.setCurrentAlbum(root, false);
                }
                GoToWebAlbums();
            } else if (dialog.m_choice == 3) {
                ShowEducationalDialog(kOrderPrintsDialog);
            }
            // Choice 2 (share albums) joins with the share wizard's start from a selection.
            return;
        }
        case kPostShareDialog: {
            CEduPostShareDlg dialog(this);
            const auto result =
                runUnlessDismissed(dialog, dialog.m_dontShow,
                                   &VlPhotosDesktopPreferences::showPostShareDialog, false, mirror);
            if (!result || *result != IDOK) {
                return;
            }
            if (dialog.m_choice == 1) {
                SetRightPaneMode(kCommentsMode, false);
            } else if (dialog.m_choice == 2) {
                if (m_albumSet.getSelectionCount() > 0) {
                    SetContentTab(kImagesTab);
                }
                SetRightPaneMode(kEditMode, false);
            } else if (dialog.m_choice == 3) {
                ShowRightPaneSubView(kPropertiesMode, 0, false);
            }
            return;
        }
        case kOrderPrintsDialog: {
            CEduOrderPrintsDlg dialog(this);
            dialog.DoModal();
            return;
        }
        default:
            return;
    }
}

void CVelmorantDlg::ForgetSharedNotice() {
    m_sharedWithNames.clear();
    m_pAlbumToReselect = nullptr;
}
