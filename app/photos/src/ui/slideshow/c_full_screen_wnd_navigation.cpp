// Where the slideshow goes next: through the temporary album of the selected photos (mode 0) or
// through an album and its sub-albums in depth-first order (mode 2), wrapping at the ends and
// stopping where the show began unless it loops. Photos and albums may vanish from the store
// while the show runs; they are recognised by address and never followed once gone.
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "ui/slideshow/c_full_screen_wnd.h"

namespace {

// The first photo of the album whose stored photo is still there, met going from index `from`
// in steps of `step` (1 onwards, -1 backwards), wrapping; null when none is.
CPhoto* firstAliveFrom(const CAlbum& album, int from, int step = 1) {
    const int count = album.getPhotoCount();
    for (int k = 0; k < count; ++k) {
        CPhoto* photo = album.getPhoto(((from + step * k) % count + count) % count);
        if (photo->getStoredPhoto() != nullptr) {
            return photo;
        }
    }
    return nullptr;
}

}  // namespace

bool CFullScreenWnd::IsShownPhotoAlive() const {
    if (m_pCurrentPhoto == nullptr || m_pAlbumSet == nullptr) {
        return false;
    }
    if (m_nMode == kModeSelection) {
        return m_pAlbumSet->isTrackedPhoto(m_pCurrentPhoto) &&
               m_pCurrentPhoto->getStoredPhoto() != nullptr;
    }
    return m_pAlbumSet->containsAlbum(m_pCurrentAlbum) &&
           m_pCurrentAlbum->containsPhoto(m_pCurrentPhoto);
}

void CFullScreenWnd::FixAlbumStartPhoto() {
    if (m_pAlbumSet->containsAlbum(m_pCurrentAlbum) &&
        !m_pCurrentAlbum->containsPhoto(m_pAlbumStartPhoto)) {
        m_pAlbumStartPhoto = m_pCurrentAlbum->getPhoto(0);
    }
}

bool CFullScreenWnd::StepNext() {
    if (m_nMode == kModeSelection) {
        CAlbum& album = *m_tempAlbum;
        if (album.getPhotoCount() == 0) {
            return false;
        }
        // Photos whose stored photo went away are passed over; a start photo that went away
        // gives its place to the next one still there.
        const CPhoto* oldStart = m_pAlbumStartPhoto;
        if (m_pAlbumStartPhoto->getStoredPhoto() == nullptr) {
            m_pAlbumStartPhoto = firstAliveFrom(album, album.indexOfPhoto(m_pAlbumStartPhoto));
            if (m_pAlbumStartPhoto == nullptr) {
                return false;
            }
        }
        CPhoto* next = firstAliveFrom(album, album.indexOfPhoto(m_pCurrentPhoto) + 1);
        if (next == nullptr) {
            return false;
        }
        const bool currentWasStart = m_pCurrentPhoto == oldStart;
        if (next == m_pAlbumStartPhoto && !m_bLoop &&
            !(currentWasStart && oldStart != m_pAlbumStartPhoto)) {
            return false;
        }
        m_pCurrentPhoto = next;
        return true;
    }
    if (!m_pAlbumSet->containsAlbum(m_pRootAlbum) || !m_pRootAlbum->hasPhotosInTree()) {
        return false;
    }
    FixAlbumStartPhoto();
    if (!m_pAlbumSet->containsAlbum(m_pCurrentAlbum)) {
        return MoveToNextAlbum(true);
    }
    if (m_pCurrentAlbum->containsPhoto(m_pCurrentPhoto)) {
        m_pCurrentPhoto = m_pCurrentAlbum->getNextPhoto(m_pCurrentPhoto, true);
        if (m_pCurrentPhoto != m_pAlbumStartPhoto) {
            return true;
        }
    } else {
        m_pCurrentPhoto = m_pCurrentAlbum->getPhoto(0);
        if (m_pCurrentPhoto != nullptr) {
            return true;
        }
    }
    return MoveToNextAlbum(false);
}

bool CFullScreenWnd::MoveToNextAlbum(bool causedByLeaving) {
    const int last = m_pRootAlbum->countDescendants();
    int index = m_pRootAlbum->getFlatIndexOf(m_pCurrentAlbum);
    for (int visited = 0; visited <= last; ++visited) {
        index = index + 1 > last ? 0 : index + 1;
        auto* album = static_cast<CAlbum*>(m_pRootAlbum->getAlbumAtFlatIndex(index));
        if (album == nullptr || album->getPhotoCount() == 0) {
            continue;
        }
        // The start must still stand before an album is measured against it.
        if (m_pAlbumSet->containsAlbum(m_pStartAlbum) &&
            !m_pStartAlbum->containsPhoto(m_pStartPhoto)) {
            m_pStartPhoto = m_pStartAlbum->getPhoto(0);
        }
        if (!m_pAlbumSet->containsAlbum(m_pStartAlbum) || m_pStartPhoto == nullptr) {
            CAlbumCommon* first = nullptr;
            m_pRootAlbum->findFirstPhoto(&first, &m_pStartPhoto);
            m_pStartAlbum = static_cast<CAlbum*>(first);
            if (m_pStartPhoto == nullptr) {
                return false;
            }
        }
        if (album == m_pStartAlbum && !m_bLoop && !causedByLeaving) {
            return false;
        }
        m_pCurrentAlbum = album;
        m_pCurrentPhoto = album == m_pStartAlbum && album->containsPhoto(m_pStartPhoto)
                              ? m_pStartPhoto
                              : album->getPhoto(0);
        m_pAlbumStartPhoto = m_pCurrentPhoto;
        return true;
    }
    return false;
}

bool CFullScreenWnd::StepPrev() {
    if (m_nMode == kModeSelection) {
        CAlbum& album = *m_tempAlbum;
        if (!m_bLoop && m_pCurrentPhoto == m_pAlbumStartPhoto) {
            return true;
        }
        CPhoto* previous = firstAliveFrom(album, album.indexOfPhoto(m_pCurrentPhoto) - 1, -1);
        if (previous == nullptr) {
            return false;
        }
        m_pCurrentPhoto = previous;
        return true;
    }
    if (!m_pAlbumSet->containsAlbum(m_pRootAlbum) || !m_pRootAlbum->hasPhotosInTree()) {
        return false;
    }
    FixAlbumStartPhoto();
    if (!m_bLoop && m_pCurrentPhoto == m_pStartPhoto && m_pCurrentAlbum == m_pStartAlbum) {
        return true;
    }
    if (m_pAlbumSet->containsAlbum(m_pCurrentAlbum) && m_pCurrentPhoto != m_pAlbumStartPhoto &&
        m_pCurrentAlbum->getPhotoCount() > 0) {
        m_pCurrentPhoto = m_pCurrentAlbum->getPrevPhoto(m_pCurrentPhoto, true);
        return true;
    }
    return MoveToPrevAlbum();
}

bool CFullScreenWnd::MoveToPrevAlbum() {
    const int last = m_pRootAlbum->countDescendants();
    int index = m_pRootAlbum->getFlatIndexOf(m_pCurrentAlbum);
    for (int visited = 0; visited <= last; ++visited) {
        index = index - 1 < 0 ? last : index - 1;
        auto* album = static_cast<CAlbum*>(m_pRootAlbum->getAlbumAtFlatIndex(index));
        if (album == nullptr || album->getPhotoCount() == 0) {
            continue;
        }
        m_pCurrentAlbum = album;
        m_pCurrentPhoto = album == m_pStartAlbum && album->containsPhoto(m_pStartPhoto)
                              ? album->getPrevPhoto(m_pStartPhoto, true)
                              : album->getPhoto(album->getPhotoCount() - 1);
        m_pAlbumStartPhoto = album->getNextPhoto(m_pCurrentPhoto, true);
        return true;
    }
    return false;
}

void CFullScreenWnd::StepForward() {
    ShowStep(&CFullScreenWnd::StepNext);
}

void CFullScreenWnd::StepBack() {
    ShowStep(&CFullScreenWnd::StepPrev);
}

void CFullScreenWnd::ShowStep(bool (CFullScreenWnd::*step)()) {
    m_bNextReady = false;
    m_bDelayElapsed = false;
    KillTimer(kAdvanceTimer);
    if (!(this->*step)()) {
        CloseSlideshow();
        return;
    }
    UpdateRotateButtons();
    Invalidate();
}

void CFullScreenWnd::UpdateRotateButtons() {
    // A photo of the selection is judged by the album it was selected in: the temporary album
    // belongs to nobody.
    const CAlbum* album = m_pCurrentAlbum;
    if (m_nMode == kModeSelection) {
        const int at = m_tempAlbum->indexOfPhoto(m_pCurrentPhoto);
        album = at >= 0 && m_pAlbumSet->containsAlbum(m_tempSources[static_cast<size_t>(at)])
                    ? m_tempSources[static_cast<size_t>(at)]
                    : nullptr;
    } else if (!m_pAlbumSet->containsAlbum(album)) {
        album = nullptr;
    }
    const bool mine = album != nullptr && album->isMine();
    m_bar.EnableButton(CSlideshowBar::kRotateLeft, mine);
    m_bar.EnableButton(CSlideshowBar::kRotateRight, mine);
}
