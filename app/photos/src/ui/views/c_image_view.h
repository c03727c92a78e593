// CImageView: the image mode of the content area (window id 1025). One photo large in a preview
// pane under a strip of thumbnails of the shown albums (the shown album and every album below
// it that holds photos, in depth-first pre-order). Exactly one photo is selected here, the one
// shown; arrows, Page keys, Home, End and the wheel step through all shown albums, the strip
// follows, the preview's paging buttons stay right, and the neighbours are prefetched at the
// size the preview would show them.
//
// Painting: strip and preview never paint on their own. Their WM_PAINT marks this view dirty;
// this view's paint pass requests everything of one frame together, so the bitmap loader can
// drop what the frame no longer wants (markAllUnwanted / cancelUnwanted around the pass).
//
// UI thread only. Made with new by the view container (it deletes itself when its window goes).
#pragma once

#include <array>

#include "ui/views/c_photos_view.h"

class CCropImagePreviewView;
class CImagePreviewView;
class CImageThumbnailView;
class CRedEyeImagePreviewView;
class CStraightenImagePreviewView;

class CImageView : public CPhotosView {
  public:
    static constexpr ui::UINT kStripId = 1100;
    static constexpr ui::UINT kPreviewId = 1102;
    static constexpr int kStripHeight = 91;
    static constexpr int kStripTileStride = 73;
    // Photos prefetched on either side of the shown one.
    static constexpr int kPrefetchNeighbours = 5;

    CImageView();
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Registers "CImageView" (double clicks, own DC, arrow cursor, no background brush).
    static bool RegisterWindowClass(ui::HINSTANCE instance);
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;

    // ---- CPhotosView ----
    void SetAlbumSet(CAlbumSet* albumSet) override;
    void SetThumbnailSize(int size) override;
    void CollectAlbums(CAlbum* album) override;
    void SetShownAlbum(CAlbum* album) override;
    void OnPhotoUpdated(CPhoto* photo) override;
    void OnAlbumUpdated(CAlbum* album, bool relayout) override;
    void OnPhotoAdded(CPhoto* photo, CAlbum* album, bool select) override;
    void OnPhotoRemoved(CAlbum* album) override;
    void SelectNeighbourOf(CAlbum* album, CPhoto* photo) override;
    void Refresh() override;
    void OnAlbumAdded(CAlbum* album, bool select) override;
    void ActivateView() override;
    void ResetPreviewZoom() override;
    void ZoomAroundAnchor(int value) override;
    void SetThumbnailSizeAndLayout(int value) override;
    void SelectAll() override {}
    void DeselectAll() override {}
    void PageSelection(ui::UINT key) override;
    CPhoto* PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index) override;
    bool HitTestTile(int x, int contentY, const CPhoto& photo) const override;
    CAlbum* AlbumAtPoint(int x, int y, int* yInAlbum) override;
    ui::BOOL HandleMouseWheel(ui::UINT flags, short delta, ui::CPoint point) override;

    // ---- Added operations ----
    virtual void SelectFirst();
    virtual void SelectLast();
    virtual int GetStripContentWidth();

    // Moves the one selected photo by an arrow key across the shown albums, scrolls the strip
    // after it and shows it. Always true.
    bool StepSelection(ui::UINT key);
    // The first selected photo; null without an album set, current album or selection.
    CPhoto* GetSelectedPhoto();
    // Previous and next paging buttons of the active preview: up, or disabled at the ends of
    // the shown albums, without a selection or while the caption is being edited.
    void UpdatePagingButtons();
    // Kind 0 crop, 1 plain, 2 red-eye, 3 straighten, any other plain. The new preview takes
    // over the old one's pan and zoom. Nothing while this view is hidden (except for the plain
    // preview) or when the kind's preview is active already.
    void SwitchPreview(int kind);
    // While the right window shows the photo-edit mode, the key goes to its pane (true).
    bool PassKeyToEditPane(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    // Buttons states, steps, one preview: the preview shows the selection, the strip repaints.
    void UpdatePreview();
    // The shown albums again, the strip keeping its horizontal position.
    void RebuildAlbums();
    // Asks for one combined paint pass of strip and preview.
    void SetPreviewDirty() { m_bPreviewDirty = true; }
    void SetStripDirty() { m_bStripDirty = true; }

    // Key handlers the strip and the preview forward to.
    void HandleKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void HandleKeyUp(ui::UINT key, ui::UINT repeat, ui::UINT flags);

    // ---- State, for the content view and tests ----
    CImageThumbnailView* strip() const { return m_pStrip; }
    CImagePreviewView* activePreview() const { return m_pActivePreview; }
    CImagePreviewView* plainPreview() const { return m_pPlainPreview; }
    CCropImagePreviewView* cropPreview() const { return m_pCropPreview; }
    CRedEyeImagePreviewView* redEyePreview() const { return m_pRedEyePreview; }
    CStraightenImagePreviewView* straightenPreview() const { return m_pStraightenPreview; }
    CAlbum* GetShownAlbum() const { return m_pShownAlbum; }
    int arrowRepeatCount() const { return m_nArrowRepeat; }
    bool isPreviewDirty() const { return m_bPreviewDirty; }
    bool isStripDirty() const { return m_bStripDirty; }

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnPaint();
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnKeyUp(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);

  private:
    // The previews by SwitchPreview kind: crop, plain, red eye, straighten.
    std::array<CImagePreviewView*, 4> previews() const;
    // Whether the shown album is `album` or lies above it.
    bool ShowsAlbum(const CAlbum* album) const;
    // Requests up to five photos on either side of the selection at their fitted size.
    void PrefetchNeighbours();
    CAlbum* NextShownAlbum(const CAlbum* album) const;
    CAlbum* PrevShownAlbum(const CAlbum* album) const;

    CImagePreviewView* m_pActivePreview = nullptr;
    CImagePreviewView* m_pPlainPreview = nullptr;
    CCropImagePreviewView* m_pCropPreview = nullptr;
    CRedEyeImagePreviewView* m_pRedEyePreview = nullptr;
    CStraightenImagePreviewView* m_pStraightenPreview = nullptr;
    CImageThumbnailView* m_pStrip = nullptr;
    CAlbum* m_pShownAlbum = nullptr;
    bool m_bStripDirty = false;
    bool m_bPreviewDirty = false;
    int m_nArrowRepeat = 0;
};
