#include "ui/panes/c_photo_edit_mode.h"

#include <algorithm>
#include <vector>

#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/styles.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/c_disable_edit_view.h"
#include "ui/panes/c_main_edit_view.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

// The preview kind the image view shows with each sub-view (index = sub-view).
constexpr int kPreviewOfSubView[CPhotoEditMode::kSubViewCount] = {
    CPhotoEditMode::kPreviewPlain,  CPhotoEditMode::kPreviewCrop,
    CPhotoEditMode::kPreviewPlain,  CPhotoEditMode::kPreviewPlain,
    CPhotoEditMode::kPreviewRedEye, CPhotoEditMode::kPreviewStraighten};

// The command the crop pane runs when it is shown (it takes up the preview's photo).
constexpr UINT kCropShowCommand = 541;

CImageView* currentImageView() {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    return main != nullptr ? main->currentImageView() : nullptr;
}

}  // namespace

CPhotoEditMode::~CPhotoEditMode() {
    // A session still open when the window goes stores nothing more. A tile that still lives
    // gets its own object back; one that cannot be checked keeps the copy, which is then left
    // to it rather than freed under it.
    if (m_pSessionPhoto != nullptr) {
        if (IsLiveTile(m_pSessionPhoto)) {
            RestoreOwnObject(m_pSessionPhoto, LiveOwnObject());
            ReleaseCopyTile(m_pSessionPhoto);
            delete m_pWorkingCopy;
        }
        return;
    }
    delete m_pWorkingCopy;
}

bool CPhotoEditMode::IsLiveTile(CPhoto* photo) const {
    if (photo == nullptr) {
        return false;
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr) {
        // The main view has left before its children close their sessions; its album set
        // still owns the tiles, and one that went during the session left the copy's list.
        auto* tiles = m_pWorkingCopy != nullptr
                          ? dynamic_cast<DsPhotoUserData*>(m_pWorkingCopy->getUserData())
                          : nullptr;
        if (tiles == nullptr)
            return false;
        const std::span<CPhoto* const> shown = tiles->getTiles();
        return std::find(shown.begin(), shown.end(), photo) != shown.end();
    }
    // Compared by address only: a tile that went is never read.
    for (CAlbum* album : main->albumSet().getAlbums()) {
        const std::vector<CPhoto*>& photos = album->getPhotos();
        if (std::find(photos.begin(), photos.end(), photo) != photos.end()) {
            return true;
        }
    }
    return false;
}

VlPhoto* CPhotoEditMode::LiveOwnObject() const {
    // The mirror may have replaced or dropped its object during the session (a sync): the
    // edits go to the object it holds now, or nowhere, never into a freed one.
    if (!m_bOwnInMirror) {
        return m_pOwnObject;
    }
    DsCache* mirror = DsCache::instance();
    VlResultSet* results = mirror != nullptr ? mirror->resultSet() : nullptr;
    return results != nullptr ? dynamic_cast<VlPhoto*>(results->getObject(m_ownPath)) : nullptr;
}

void CPhotoEditMode::ReleaseCopyTile(CPhoto* photo) {
    if (m_pWorkingCopy == nullptr) {
        return;
    }
    if (auto* tiles = dynamic_cast<DsPhotoUserData*>(m_pWorkingCopy->getUserData())) {
        tiles->removeTile(photo);
    }
}

void CPhotoEditMode::RestoreOwnObject(CPhoto* photo, VlPhoto* own) {
    if (own != nullptr && m_bOwnInMirror) {
        // Back in the mirror's tile list, which also points the tile at the object.
        DsPhotoUserData::fromObject(*own)->addTile(photo);
    } else {
        photo->setStoredPhoto(own);
    }
}

bool CPhotoEditMode::Create(CWnd* parent) {
    if (parent == nullptr || m_pMainEditView != nullptr) {
        return m_pMainEditView != nullptr;
    }
    CRect client;
    parent->GetClientRect(&client);
    // A pane whose creation fails has deleted itself; the mode then shows nothing in its place.
    auto* disable = new CDisableEditView();
    if (disable->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent, kViewId,
                        nullptr)) {
        m_pDisableEditView = disable;
        m_pSubViews[kDisableView] = disable;
    }
    auto* main = new CMainEditView(this);
    if (main->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent, kViewId, nullptr)) {
        m_pMainEditView = main;
        m_pSubViews[kMainEditView] = main;
    }
    CreateToolViews(parent);
    return m_pMainEditView != nullptr;
}

CRightWndView* CPhotoEditMode::GetSubView(int subView) const {
    return subView > 0 && subView < kSubViewCount ? m_pSubViews[subView] : nullptr;
}

void CPhotoEditMode::Activate() {
    OnSelectionChanged(0);
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        m_pView->OnShowPane();
        m_pView->ShowWindow(SW_SHOW);
    }
    CRightWndMode::Activate();
}

void CPhotoEditMode::Deactivate() {
    if (CImageView* image = currentImageView()) {
        image->SwitchPreview(kPreviewPlain);
    }
    EndEdit(m_pPhoto);
    CRightWndMode::Deactivate();
}

bool CPhotoEditMode::IsShowing(int subView) {
    if (subView == kDisableView || m_pView == nullptr) {
        return false;
    }
    CRightWndView* pane = GetSubView(subView);
    return pane != nullptr && pane == m_pView;
}

void CPhotoEditMode::ShowSubView(int subView) {
    CImageView* image = currentImageView();
    if (image == nullptr) {
        subView = kDisableView;
    }
    CRightWndView* next = GetSubView(subView);
    if (next == nullptr || next->m_hWnd == nullptr || next == m_pView) {
        if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
            m_pView->RefreshPane(false);
        }
        return;
    }
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        m_pView->OnHidePane();
        m_pView->ShowWindow(SW_HIDE);
    }
    if (image != nullptr) {
        image->SwitchPreview(kPreviewOfSubView[subView]);
    }
    m_pView = next;
    if (subView == kCropView) {
        next->SendMessage(WM_COMMAND, kCropShowCommand, 0);
    }
    next->OnShowPane();
    next->ShowWindow(SW_SHOW);
}

void CPhotoEditMode::OnSelectionChanged(int) {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr) {
        return;
    }
    const bool inImageView = main->currentImageView() != nullptr;
    CAlbumSet& albums = main->albumSet();
    CPhoto* photo = albums.getSelectionCount() > 0 ? albums.getSelectedPhoto(0) : nullptr;
    if (photo == nullptr || !photo->isInMyOrGroupAlbum()) {
        EndEdit(m_pPhoto);
        if (m_pDisableEditView != nullptr) {
            if (photo == nullptr) {
                m_pDisableEditView->ShowSelectPhotoText();
            } else {
                m_pDisableEditView->ShowCannotEditText();
            }
        }
        ShowSubView(kDisableView);
        return;
    }
    if (inImageView != m_bInImageView) {
        if (!inImageView) {
            // Thumbnails show no editing: the pane asks for a double click instead.
            if (m_pDisableEditView != nullptr) {
                m_pDisableEditView->ShowSelectPhotoText();
            }
            ShowSubView(kDisableView);
            EndEdit(m_pPhoto);
            m_bInImageView = false;
        } else {
            ChoosePhoto(photo);
            m_bInImageView = true;
            ShowSubView(kMainEditView);
        }
        return;
    }
    if (!inImageView) {
        if (m_pDisableEditView != nullptr) {
            m_pDisableEditView->ShowSelectPhotoText();
        }
        ShowSubView(kDisableView);
        return;
    }
    if (photo == m_pPhoto) {
        if (m_pSessionPhoto != photo && m_pMainEditView != nullptr &&
            m_pMainEditView->m_hWnd != nullptr) {
            m_pMainEditView->RefreshPane(true);
        }
        return;
    }
    EndEdit(m_pPhoto);
    ChoosePhoto(photo);
    ShowSubView(kMainEditView);
}

void CPhotoEditMode::BeginEdit(CPhoto* photo) {
    if (photo == nullptr || photo->isEditMode() || m_pSessionPhoto != nullptr) {
        return;
    }
    auto* own = photo->getStoredPhoto();
    if (own == nullptr) {
        return;
    }
    // The working copy comes from the mirror's live object; a photo the mirror does not hold
    // (yet) is copied from itself, so the panes never write into the stored object directly.
    std::unique_ptr<VlDatastoreObject> copy;
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr) {
        copy = VlResultSet::getObjectCopy(mirror->resultSet()->getOwnerHandle(), own->getPath());
    }
    const bool inMirror = dynamic_cast<VlPhoto*>(copy.get()) != nullptr;
    if (!inMirror) {
        copy = own->clone();
    }
    auto* working = dynamic_cast<VlPhoto*>(copy.get());
    if (working == nullptr) {
        return;
    }
    photo->setEditMode(true);
    // During the session the tile leaves the mirror's list of the object's tiles: whoever
    // removes the tile then finds it through the copy it draws, and the object's list never
    // keeps a tile that is gone.
    if (inMirror) {
        if (auto* tiles = dynamic_cast<DsPhotoUserData*>(own->getUserData())) {
            tiles->removeTile(photo);
        }
    }
    copy.release();
    delete m_pWorkingCopy;
    m_pWorkingCopy = working;
    m_pOwnObject = own;
    m_ownPath = own->getPath();
    m_bOwnInMirror = inMirror;
    m_pSessionPhoto = photo;
    photo->setStoredPhoto(working);
    // The copy lists the tile that draws it, so that whoever removes the tile during the
    // session takes it off there.
    if (DsPhotoUserData* copyTiles = DsPhotoUserData::fromObject(*working)) {
        copyTiles->addTile(photo);
    }
    if (m_pMainEditView != nullptr && m_pMainEditView->m_hWnd != nullptr) {
        m_pMainEditView->SetSessionOpen(true);
        m_pMainEditView->Invalidate(FALSE);
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->OnSelectionChanged();
    }
}

void CPhotoEditMode::EndEdit(CPhoto* photo) {
    if (photo == nullptr || photo != m_pSessionPhoto) {
        // No session: nothing is stored, and no photo stays chosen.
        if (photo != nullptr && photo == m_pPhoto) {
            m_pPhoto = nullptr;
        }
        return;
    }
    VlPhoto* working = m_pWorkingCopy;
    VlPhoto* own = LiveOwnObject();
    const bool live = IsLiveTile(photo);
    ReleaseCopyTile(photo);
    // The session is closed before anyone is told, so that a nested selection change finds
    // no session to close again.
    m_pSessionPhoto = nullptr;
    m_pOwnObject = nullptr;
    m_pWorkingCopy = nullptr;
    m_pPhoto = nullptr;
    // A tile that went during the session (its album was removed) is not touched; nothing
    // draws the copy any more.
    if (live) {
        if (own != nullptr && working->computeEditHash() != photo->getEditStartHash()) {
            own->copyEditsFrom(*working);
        }
        RestoreOwnObject(photo, own);
        photo->setEditMode(false);
    }
    delete working;
    if (m_pMainEditView != nullptr && m_pMainEditView->m_hWnd != nullptr) {
        m_pMainEditView->SetSessionOpen(false);
        m_pMainEditView->Invalidate(FALSE);
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->SetFocus();
        main->OnSelectionChanged();
    }
}

void CPhotoEditMode::ReturnToMainEditView() {
    CPhoto* photo = m_pPhoto;
    if (photo == nullptr) {
        return;
    }
    EndEdit(photo);
    ChoosePhoto(photo);
    ShowSubView(kMainEditView);
}

void CPhotoEditMode::SizeViews(int cx, int cy) {
    for (CRightWndView* pane : m_pSubViews) {
        if (pane != nullptr && pane->m_hWnd != nullptr) {
            pane->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}
