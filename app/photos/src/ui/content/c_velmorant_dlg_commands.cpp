// The main content view's commands on the selection.
#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/import/c_import_view.h"

void CVelmorantDlg::RotateSelection(int step) {
    if (IsImportViewCurrent()) {
        // Import tiles are files on disk or on a device: only their picture turns.
        if (auto* import = dynamic_cast<CImportView*>(CViewWnd::currentView())) {
            import->RotateTile(step);
        }
        return;
    }
    // While the edit pane works on the photo, it saves the turn with its other edits.
    const bool notify = !IsEditingPhoto();
    for (int i = 0; i < m_albumSet.getSelectionCount(); ++i) {
        CPhoto* photo = m_albumSet.getSelectedPhoto(i);
        if (photo == nullptr || !photo->isInMyOrGroupAlbum()) {
            continue;
        }
        if (VlPhoto* stored = photo->getStoredPhoto()) {
            stored->setRotation(stored->getRotation() + step, notify);
        }
    }
    NotifyRightPaneSelection();
}
