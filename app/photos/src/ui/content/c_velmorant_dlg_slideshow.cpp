// The main content view opens the full-screen slideshow and keeps it while it runs.
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/slideshow/c_full_screen_wnd.h"

namespace {

// Global preference 2: the slideshow starts again after its last photo.
constexpr int kPrefLoopSlideshow = 2;

}  // namespace

void CVelmorantDlg::StartSlideshow() {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || !mirror->readyPosted() || m_pSlideshow != nullptr) {
        return;
    }
    if (!m_albumSet.hasSelection()) {
        CAlbum* active = m_albumSet.getCurrentAlbum() != nullptr ? GetActiveAlbum() : nullptr;
        if (active == nullptr || !active->hasPhotosInTree()) {
            return;
        }
    }
    if (IsEditingPhoto() && m_pRightWnd != nullptr) {
        if (auto* edit =
                dynamic_cast<CPhotoEditMode*>(m_pRightWnd->GetMode(CRightWnd::kPhotoEdit))) {
            edit->EndEdit(m_albumSet.getSelectedPhoto(0));
        }
    }
    auto* show = new CFullScreenWnd();
    const VlPhotosDesktopGlobalPreferences* prefs = mirror->globalPreferences();
    show->SetLoop(prefs != nullptr && prefs->getPref(kPrefLoopSlideshow));
    show->SetDelay(prefs != nullptr ? prefs->getDelayInSlideshow()
                                    : VlPhotosDesktopGlobalPreferences::kDefaultDelay);
    show->SetAlbumSet(&m_albumSet);
    m_pSlideshow = show;
    // A window that cannot be made has deleted itself and cleared the pointer.
    show->CreateShow();
}

void CVelmorantDlg::OnSlideshowGone(const CFullScreenWnd* show) {
    if (m_pSlideshow == show) {
        m_pSlideshow = nullptr;
        // The views drew nothing while the show covered them.
        InvalidatePhotoViews();
    }
}
