// CImageThumbnailView: the strip of small thumbnails at the top of the image view (window id
// 1100, a child of the image view). One row, album after album from x 35, 73 pixels per photo;
// it marks the photo shown, takes clicks (a click selects that photo alone and shows it),
// drags within and between albums and out to the album tree, and dropped files.
//
// The image view drives it: model notifications, keys and the wheel go to the image view, and
// the strip is drawn inside the image view's paint pass (DrawStrip), never in its own WM_PAINT.
//
// UI thread only. Made with new by the image view (it deletes itself when its window goes).
#pragma once

#include "ui/views/c_photos_view.h"

class CImageView;

class CImageThumbnailView : public CPhotosView {
  public:
    static constexpr int kAlbumsLeft = 35;
    static constexpr int kStride = 73;
    static constexpr int kTileSize = 63;
    static constexpr int kContentExtra = 70;

    CImageThumbnailView();
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // ---- CPhotosView: the image view receives the model changes and drives the strip ----
    void OnPhotoUpdated(CPhoto*) override {}
    void OnAlbumUpdated(CAlbum*, bool) override {}
    void SetShownAlbum(CAlbum*) override {}
    void OnPhotoAdded(CPhoto*, CAlbum*, bool) override {}
    void OnPhotoRemoved(CAlbum*) override {}
    void SelectNeighbourOf(CAlbum*, CPhoto*) override {}
    void OnAlbumAdded(CAlbum*, bool) override {}
    void PageSelection(ui::UINT) override {}
    void CollectAlbums(CAlbum*) override {}
    CAlbum* AlbumAtPoint(int x, int y, int* yInAlbum) override;
    CPhoto* PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index) override;
    bool HitTestTile(int x, int contentY, const CPhoto& photo) const override;
    ui::BOOL HandleMouseWheel(ui::UINT flags, short delta, ui::CPoint point) override;

    // ---- OLE drop target ----
    ui::DWORD OnDragOver(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    void OnDragLeave() override;
    ui::BOOL OnDrop(ui::COleDataObject* data, ui::DWORD dropEffect, ui::CPoint point) override;

    // ---- Operations ----
    // Draws the row on the strip's client DC (the image view's paint pass calls it).
    void DrawStrip();
    // Scrolls so the selected photo shows: key 0 centres it, VK_LEFT / VK_RIGHT bring it in
    // from that side, another key keeps the position.
    void ScrollStripToSelection(ui::UINT key);
    // Content width (73 per photo of the tree album and below, + 70, at least the client
    // width) by 1, and a repaint.
    void UpdateStripContentSize();
    // Where a drop at (x, y) in `album` goes: the insertion index (-1 when the album shows no
    // tile) and whether it goes after that photo.
    int InsertionPointAt(CAlbum* album, int x, int y, bool* insertAfter) override;
    void DrawStripInsertionMarker(ui::CDC* dc, int x);
    // The content width UpdateStripContentSize sets.
    int ComputeContentWidth();

    // ---- State, for the image view and tests ----
    CImageView* imageView() const { return m_pImageView; }
    // Tile row's y in the client: 8 while the horizontal bar shows, else 16.
    int TileTop() const;
    // A press of the current gesture landed on a photo.
    bool WasPhotoPressed() const { return m_bPressedOnPhoto; }
    // The image view's shown albums (the strip's own list without one).
    const std::vector<CAlbum*>& ShownAlbums() const;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnPaint();
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);
    void OnRButtonDown(ui::UINT flags, ui::CPoint point);
    void OnNcLButtonUp(ui::UINT hit, ui::CPoint point);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnKeyUp(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    void OnSetFocus(ui::CWnd* previous);

  private:
    // The press: focus, capture, selection of the photo hit. True when a photo was hit.
    bool Press(ui::UINT flags, ui::CPoint point);
    void ImportDroppedFiles(ui::COleDataObject* data, CAlbum* target);

    CImageView* m_pImageView = nullptr;
};
