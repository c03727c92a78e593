// The main content view's side of the photo views: the store's photo notifications, the
// repaint of loaded bitmaps, the zoom buttons and slider, and photo drags that leave the grid
// for the album tree.
#include <cmath>

#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/slideshow/c_full_screen_wnd.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;

namespace {

// The loader tells this, on the UI thread, that a requested bitmap is in its cache.
class VlPhotosBitmapTaskCallback : public VlBitmapTaskCallback {
  public:
    void bitmapReady() override {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->InvalidatePhotoViews();
        }
    }
};

// The nine zoom levels as fractions of a quarter of the slider's maximum.
constexpr double kZoomLevels[9] = {0, 0.1, 0.33, 0.5, 0.67, 1, 2, 3, 4};
constexpr double kZoomDivisor = 4.01;

bool pointInClientOf(CWnd* wnd, CPoint screen) {
    if (wnd == nullptr || wnd->m_hWnd == nullptr) {
        return false;
    }
    CRect client;
    wnd->GetClientRect(&client);
    wnd->ClientToScreen(&client);
    return client.PtInRect(screen) != FALSE;
}

}  // namespace

void CVelmorantDlg::HandAlbumSetToPhotoViews() {
    // The callback lives as long as the program: the bitmap loader's queued store tasks keep
    // it after a window goes, and it reaches the views through the window's instance.
    static VlPhotosBitmapTaskCallback callback;
    CPhoto::setTileBitmapCallback(&callback);
    if (m_pViewWnd == nullptr) {
        return;
    }
    for (CPhotosView* view :
         {m_pViewWnd->thumbnailView(), m_pViewWnd->imageView(), m_pViewWnd->importView()}) {
        if (view != nullptr) {
            view->SetAlbumSet(&m_albumSet);
        }
    }
}

void CVelmorantDlg::ReloadViews() {
    if (m_pViewWnd == nullptr) {
        return;
    }
    for (CPhotosView* view : {m_pViewWnd->thumbnailView(), m_pViewWnd->imageView()}) {
        if (view != nullptr && view->m_hWnd != nullptr) {
            view->OnModelReady();
        }
    }
    // The photos that came in before (their notices thinned out while the store was read) count
    // in the album's pane as they do in its header: a pane shown since the start says so now.
    if (CAlbum* album = GetActiveAlbum()) {
        NotifyPaneAlbumUpdated(album);
    }
}

void CVelmorantDlg::InvalidatePhotoViews() {
    if (CMainFrame* frame = CMainFrame::instance(); frame != nullptr && frame->isQuitting()) {
        return;
    }
    // The views under a running slideshow are not seen: only the show repaints.
    if (m_pSlideshow != nullptr) {
        m_pSlideshow->Invalidate();
        return;
    }
    if (CImageView* image = currentImageView()) {
        // The caption or the loaded bitmap may have changed: one paint pass for both halves.
        if (CImagePreviewView* preview = image->activePreview();
            preview != nullptr && preview->m_hWnd != nullptr) {
            preview->RefreshCaption();
        }
        image->SetStripDirty();
        image->SetPreviewDirty();
    }
    if (CPhotosView* view = CViewWnd::currentView(); view != nullptr && view->m_hWnd != nullptr) {
        view->Invalidate(TRUE);
    }
    InvalidatePaneView();
}

CImageView* CVelmorantDlg::currentImageView() {
    if (CViewWnd::currentViewMode() != CViewWnd::kImage) {
        return nullptr;
    }
    return dynamic_cast<CImageView*>(CViewWnd::currentView());
}

void CVelmorantDlg::UpdateImageViewCaption() {
    CImageView* image = currentImageView();
    CMainFrame* frame = CMainFrame::instance();
    if (image == nullptr || frame == nullptr) {
        return;
    }
    CAlbum* album = image->GetShownAlbum();
    frame->SetCaptionTitle(album != nullptr ? album->getDisplayName() : std::u16string());
}

void CVelmorantDlg::OnPhotoChanged(CPhoto* tile) {
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnPhotoUpdated(tile);
    }
    NotifyPanePhotoChanged(tile);
}

void CVelmorantDlg::OnPhotoAdded(CPhoto* tile, CAlbum* album, bool select) {
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnPhotoAdded(tile, album, select);
    }
    NotifyPanePhotoAdded(album, tile);
    UpdateZoomControls();
}

void CVelmorantDlg::OnPhotoRemoved(CAlbum* album) {
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnPhotoRemoved(album);
    }
    // The album's pane counts its photos as its header does: the selection's refresh below
    // keeps a pane that already shows the album as it was.
    NotifyPaneAlbumUpdated(album);
    OnSelectionChanged();
}

void CVelmorantDlg::ZoomStep(int step) {
    const double k = m_slider.m_nMax / kZoomDivisor;
    const int p = m_slider.GetPos();
    int level = 8;
    for (int i = 0; i < 8; ++i) {
        if (std::floor(kZoomLevels[i] * k) <= p && p + 1 < kZoomLevels[i + 1] * k) {
            level = i;
            break;
        }
    }
    level = std::clamp(level + step, 0, 8);
    m_slider.SetPos(static_cast<int>(kZoomLevels[level] * k));
    if (m_slider.m_hWnd != nullptr) {
        m_slider.Invalidate(TRUE);
        m_slider.UpdateWindow();
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->SetThumbnailSizeAndLayout(m_slider.GetPos());
    }
}

void CVelmorantDlg::OnZoomIn() {
    ZoomStep(1);
}

void CVelmorantDlg::OnZoomOut() {
    ZoomStep(-1);
}

LRESULT CVelmorantDlg::OnSliderMoving(WPARAM, LPARAM position) {
    if (m_slider.m_hWnd != nullptr) {
        m_slider.Invalidate(TRUE);
        m_slider.UpdateWindow();
    }
    CPhotosView* view = CViewWnd::currentView();
    if (!m_bSliderDragging) {
        m_bSliderDragging = true;
        SetTimer(kZoomTimerId, 1000, nullptr);
        VlBitmapBGLoader::instance().setHold(true);
        if (view != nullptr) {
            view->FindZoomAnchor();
        }
    }
    if (view != nullptr) {
        view->ZoomAroundAnchor(static_cast<int>(position));
    }
    return 0;
}

LRESULT CVelmorantDlg::OnSliderReleased(WPARAM, LPARAM position) {
    if (m_slider.m_hWnd != nullptr) {
        m_slider.Invalidate(TRUE);
        m_slider.UpdateWindow();
    }
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    loader.setHold(false);
    loader.startQueued();
    KillTimer(kZoomTimerId);
    m_bSliderDragging = false;
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->SetThumbnailSizeAndLayout(static_cast<int>(position));
    }
    return 0;
}

void CVelmorantDlg::OnZoomTimer() {
    if (!m_bSliderDragging) {
        KillTimer(kZoomTimerId);
    }
    VlBitmapBGLoader::instance().startQueued();
}

int CVelmorantDlg::HitTestDropTarget(CPoint screen) {
    if (pointInClientOf(CAlbumTree::instance(), screen)) {
        return 1;
    }
    if (pointInClientOf(m_pRightWnd, screen)) {
        return 2;
    }
    return 0;
}

int CVelmorantDlg::OnDragOverPanes(UINT keyFlags, CPoint screen) {
    const int target = HitTestDropTarget(screen);
    if (target == 1) {
        CAlbumTree* tree = CAlbumTree::instance();
        CPoint point = screen;
        tree->albumTree().ScreenToClient(&point);
        tree->albumTree().DragOverPhotos(keyFlags, point.x, point.y);
    }
    if (target != m_nDragHoverTarget) {
        ClearTreeDropHighlight();
        m_nDragHoverTarget = target;
    }
    return target;
}

void CVelmorantDlg::ClearTreeDropHighlight() {
    if (m_nDragHoverTarget != 1) {
        return;
    }
    if (CAlbumTree* tree = CAlbumTree::instance(); tree != nullptr && tree->m_hWnd != nullptr) {
        tree->albumTree().CancelPhotoDrag();
    }
}

int CVelmorantDlg::OnDropOnPanes(UINT keyFlags) {
    const int target = m_nDragHoverTarget;
    m_nDragHoverTarget = 0;
    if (target == 1) {
        if (CAlbumTree* tree = CAlbumTree::instance(); tree != nullptr && tree->m_hWnd != nullptr) {
            tree->albumTree().DropPhotos(keyFlags);
            return 1;
        }
        return 0;
    }
    return target - 1;
}
