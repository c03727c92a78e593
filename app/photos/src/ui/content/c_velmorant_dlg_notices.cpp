// The end of the shared-photos notice.
#include "ui/content/c_velmorant_dlg.h"

void CVelmorantDlg::ForgetSharedNotice() {
    m_sharedWithNames.clear();
    m_pAlbumToReselect = nullptr;
}
