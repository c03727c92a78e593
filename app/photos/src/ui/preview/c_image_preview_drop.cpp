// Files and folders dragged from other programs onto the preview pane.
#include <vector>

#include "model/c_album.h"
#include "model/c_album_set.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/preview/preview_drop_import.h"

using namespace ui;

namespace {

constexpr UINT kClosedGroupText = 761;

}  // namespace

DWORD CImagePreviewView::OnDragEnter(COleDataObject* data, DWORD, CPoint) {
    std::vector<std::u16string> paths;
    getDroppedFiles(data, paths);
    // The paths are scanned once on entry, and OnDragOver then answers from the two flags without
    // reading the files again.
    const PreviewDropScan scan = scanDroppedPaths(paths);
    m_bDropHasPhotos = scan.hasPhotos;
    m_bDropHasFolders = scan.hasFolders;
    // Chosen while the drag moves over the pane; a drop that arrives without moving chooses
    // when it lands.
    m_pDropAlbum = nullptr;
    m_nDropMarker = -1;
    return paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

DWORD CImagePreviewView::OnDragOver(COleDataObject*, DWORD, CPoint) {
    // Here the drag must hold photos or folders, a stricter test than the one on entry, where one
    // path of whatever kind is enough.
    if (!m_bDropHasPhotos && !m_bDropHasFolders) {
        m_nMouseMode = kIdle;
        return DROPEFFECT_NONE;
    }
    ChooseDropAlbum();
    RequestRepaint();
    m_nMouseMode = kDraggingFiles;
    return DROPEFFECT_COPY;
}

void CImagePreviewView::ChooseDropAlbum() {
    CAlbumSet* set = GetAlbumSet();
    m_pDropAlbum = set != nullptr ? set->getCurrentAlbum() : nullptr;
    // The value -1 stands for no position, as in an album that is empty or closed to new photos.
    m_nDropMarker = -1;
    if (m_pDropAlbum == nullptr) {
        return;
    }
    if (m_pDropAlbum->canAddPhotos() && m_pDropAlbum->getPhotoCount() > 0) {
        // After the last photo the strip drew of the album; its end when it drew none.
        m_nDropMarker = m_pDropAlbum->m_lastVisible >= 0 ? m_pDropAlbum->m_lastVisible
                                                         : m_pDropAlbum->getPhotoCount() - 1;
    }
    set->setCurrentAlbum(m_pDropAlbum, true);
}

void CImagePreviewView::OnDragLeave() {
    // The chosen album is left in place, since the next OnDragEnter clears it.
    m_nMouseMode = kIdle;
    RequestRepaint();
}

BOOL CImagePreviewView::OnDrop(COleDataObject* data, DWORD, CPoint) {
    m_nMouseMode = kIdle;
    CAlbumSet* set = GetAlbumSet();
    if (set == nullptr) {
        return FALSE;
    }
    if (m_pDropAlbum == nullptr) {
        ChooseDropAlbum();
    }
    CAlbum* target = m_pDropAlbum;
    int marker = m_nDropMarker;
    // A closed group album refuses the drop with a message. With no album, or another closed one,
    // the drop goes to the root album instead.
    if (target == nullptr || !target->canAddPhotos()) {
        if (target != nullptr && target->isGroupAlbum()) {
            MessageBox(loadResWString(kClosedGroupText).c_str(),
                       loadResWString(res_id::kWarningCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        }
        target = set->getRootAlbum();
        // The marker was a position in the other album and means nothing in the root album.
        marker = -1;
    }
    std::vector<std::u16string> paths;
    getDroppedFiles(data, paths);
    importDroppedPaths(paths, target, set, marker);
    // The next drag chooses afresh.
    m_pDropAlbum = nullptr;
    m_nDropMarker = -1;
    RequestRepaint();
    return TRUE;
}
