// The properties pane's operations on the active album.
#include "model/c_album.h"
#include "ui/content/c_velmorant_dlg.h"

void CVelmorantDlg::SetActiveAlbumPublic(bool isPublic) {
    if (CAlbum* album = GetActiveAlbum()) {
        // Going private withdraws every other share too, so "Only Me" means only the user.
        album->setPublic(isPublic, true);
    }
}
