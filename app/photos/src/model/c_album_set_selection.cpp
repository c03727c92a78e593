// The album set's photo selection: picks, toggles, the queries of the views and the keyboard
// moves of the thumbnail view.
#include <algorithm>
#include <cassert>

#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "ports/main_view_sink.h"

CPhoto* CAlbumSet::getSelectedPhoto(int index) const {
    if (index < 0 || index >= static_cast<int>(m_selection.size()))
        return nullptr;
    return m_selection[static_cast<size_t>(index)].photo;
}

CAlbum* CAlbumSet::getSelectedPhotoAlbum(int index) const {
    if (index < 0 || index >= static_cast<int>(m_selection.size()))
        return nullptr;
    return m_selection[static_cast<size_t>(index)].album;
}

int CAlbumSet::getFirstSelectedIndex() const {
    if (m_selection.empty())
        return -1;
    return m_selection.front().album->indexOfPhoto(m_selection.front().photo);
}

void CAlbumSet::selectPhoto(CPhoto* photo, CAlbum* album, bool add, bool repaint) {
    if (!add)
        clearSelection();
    if (photo != nullptr && album != nullptr && !photo->isSelected()) {
        addToSelection(album, photo);
        setCurrentAlbum(album, true);
    }
    if (repaint)
        refreshSelection();
}

void CAlbumSet::togglePhoto(CPhoto* photo, CAlbum* album) {
    if (photo == nullptr)
        return;
    if (!photo->isSelected()) {
        selectPhoto(photo, album, true, true);
        return;
    }
    for (size_t i = m_selection.size(); i-- > 0;)
        if (m_selection[i].photo == photo)
            removeEntry(i);
    refreshSelection();
}

void CAlbumSet::deselectOutsideCurrent() {
    for (size_t i = m_selection.size(); i-- > 0;)
        if (m_selection[i].album != m_currentAlbum)
            removeEntry(i);
}

void CAlbumSet::deselectOutside(CAlbum* node) {
    for (size_t i = m_selection.size(); i-- > 0;)
        if (node == nullptr || !node->isSelfOrAncestorOf(m_selection[i].album))
            removeEntry(i);
}

void CAlbumSet::keepFirstSelectedOfCurrent() {
    if (m_currentAlbum == nullptr)
        return;
    for (CPhoto* photo : m_currentAlbum->getPhotos()) {
        if (photo->isSelected()) {
            selectPhoto(photo, m_currentAlbum, false, false);
            // selectPhoto skips a photo that is selected: the clear above has unselected it.
            refreshSelection();
            return;
        }
    }
}

bool CAlbumSet::moveSelection(int key, int step, bool extend) {
    if (m_selection.empty() || m_currentAlbum == nullptr)
        return false;
    CAlbum* album = m_currentAlbum;
    const int n = album->getPhotoCount();
    const int i = album->indexOfPhoto(m_selection.back().photo);
    int target;
    switch (key) {
        case kKeyLeft:
        case kKeyUp:
            target = i - step;
            break;
        case kKeyRight:
        case kKeyDown:
            target = i + step;
            break;
        default:
            return false;
    }
    if (target < 0) {
        if (i == 0)
            return false;
        target = 0;
    } else if (target >= n) {
        if (i >= n - 1)
            return false;
        target = n - 1;
    }
    // An empty album or a last pick outside it leaves nothing to move to.
    if (target < 0 || target >= n)
        return false;
    if (!extend) {
        selectPhoto(album->getPhoto(target), album, false, true);
        return true;
    }
    deselectOutsideCurrent();
    int anchor = getFirstSelectedIndex();
    if (anchor < 0)
        anchor = target;
    clearSelection();
    const int direction = target >= anchor ? 1 : -1;
    for (int k = anchor;; k += direction) {
        selectPhoto(album->getPhoto(k), album, true, false);
        if (k == target)
            break;
    }
    refreshSelection();
    return true;
}

void CAlbumSet::refreshSelection() {
    m_mainView.OnSelectionChanged();
    repaintPhotoView();
}

bool CAlbumSet::anySelectedInMyOrGroupAlbum() const {
    return std::any_of(m_selection.begin(), m_selection.end(),
                       [](const Entry& entry) { return entry.photo->isInMyOrGroupAlbum(); });
}

bool CAlbumSet::allSelectedModifiable() const {
    return std::all_of(m_selection.begin(), m_selection.end(),
                       [](const Entry& entry) { return entry.photo->canModify(); });
}
