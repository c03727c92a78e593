// CThumbnailView: the thumbnail mode of the content area (window id 1028). It shows the album
// chosen in the album tree together with every photo album below it as a vertical sequence of
// album sections, each a 22-pixel header band over a grid of tiles at the zoom slider's size;
// it scrolls with the skinned vertical bar, draws only the visible tiles, prefetches a band
// around them, and lets the user select photos by click, Ctrl, Shift, rubber band and keys,
// drag them within and between albums or onto the album tree, and drop files and folders to
// import them at the insertion point.
//
// Layout cost: model notifications only mark the layout dirty (and invalidate); the layout runs
// once, before the next paint, hit test, scroll or selection step reads it. A burst of N
// arriving photos so costs one layout instead of N. RecalcLayout itself still lays out at once.
//
// UI thread only. Made with new by the view container (it deletes itself when its window goes).
#pragma once

#include "ui/views/c_photos_view.h"
#include "ui/views/c_thumbnail_view_layout.h"

class CThumbnailView : public CPhotosView {
  public:
    static constexpr ui::UINT kEmptyAlbumBitmapId = 364;
    static constexpr int kMinZoom = 75;
    static constexpr int kMaxZoom = 400;

    CThumbnailView();
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Lays the shown albums out now (see the class comment for the deferred form).
    virtual void RecalcLayout(bool redraw);
    virtual void DrawEmptyAlbum(ui::CDC* dc, const ui::CRect& client);
    // Copies `picture` centred across the client, 45 pixels above its middle (the empty-album
    // and the import view's scanning or empty pictures).
    static void DrawCentredPicture(ui::CDC* dc, const ui::CRect& client, ui::CBitmap& picture);
    // Marks the layout stale and invalidates; the next reader lays out.
    void InvalidateLayout();
    // Lays out when the layout is stale.
    void EnsureLayout();
    // Layouts run so far (tests and the benchmark count them); a layout that brings or takes
    // the scroll bar lays out a second time at the new width within the same count.
    int layoutCount() const { return m_nLayouts; }

    // ---- CPhotosView ----
    void CollectAlbums(CAlbum* album) override;
    void SetShownAlbum(CAlbum* album) override;
    void Refresh() override;
    void OnPhotoUpdated(CPhoto* photo) override;
    void OnAlbumUpdated(CAlbum* album, bool relayout) override;
    void OnPhotoRemoved(CAlbum* album) override;
    void OnPhotoAdded(CPhoto* photo, CAlbum* album, bool select) override;
    void OnAlbumAdded(CAlbum* album, bool select) override;
    void SelectNeighbourOf(CAlbum* album, CPhoto* photo) override;
    void ActivateView() override;
    void FindZoomAnchor() override;
    void ZoomAroundAnchor(int size) override;
    void SetThumbnailSizeAndLayout(int size) override;
    int GetContentHeight() override;
    void SelectAll() override;
    void PageSelection(ui::UINT key) override;
    CPhoto* PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index) override;
    CAlbum* AlbumAtPoint(int x, int y, int* yInAlbum) override;
    int InsertionPointAt(CAlbum* album, int x, int y, bool* insertAfter) override;
    void ScrollBy(int dx, int dy, ui::UINT flags = kScrollFlags) override;

    // Scrolls the photo (the last selected one when none) into view as `key` says (0 centred,
    // 1 the nearer end, an arrow key towards its side); without a photo or selection only with
    // `force`, showing the current album's start.
    void EnsureSelectionVisible(CPhoto* photo, ui::UINT key, bool force);

    // ---- OLE drop target ----
    ui::DWORD OnDragOver(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    void OnDragLeave() override;
    ui::BOOL OnDrop(ui::COleDataObject* data, ui::DWORD dropEffect, ui::CPoint point) override;

    // ---- State, for the content view and tests ----
    CAlbum* GetShownAlbum() const { return m_pShownAlbum; }
    CPhoto* GetZoomAnchor() const { return m_pZoomAnchor; }
    bool IsHandCursorShown() const { return m_bHandCursorShown; }
    thumbnail_grid::GridView gridView() const;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnPaint();
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    // Gestures, keys and the wheel (c_thumbnail_view_input.cpp).
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);
    void OnRButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseLeave();
    ui::BOOL OnSetCursor(ui::CWnd* wnd, ui::UINT hit, ui::UINT message);
    void OnNcLButtonUp(ui::UINT hit, ui::CPoint point);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);

  private:
    // Shows the selection now, or after the next layout when the layout is stale.
    void RevealSelectionSoon();
    // Whether the shown album is `album` or lies above it.
    bool ShowsAlbum(const CAlbum* album) const;
    void PaintAlbums(ui::CDC* dc, const ui::CRect& client);
    void PaintDragFeedback(ui::CDC* dc);
    void TrackRubberBand(const ui::CPoint& point);
    void ScrollAtDragEdge(const ui::CPoint& point);
    void HoverHeaderButtons(const ui::CPoint& point);
    void ReleaseHeaderButtons(const ui::CPoint& point);
    void MoveSelectionVertically(ui::UINT key, bool extend);
    void ImportDroppedFiles(ui::COleDataObject* data, CAlbum* target);

    CAlbum* m_pShownAlbum = nullptr;
    CPhoto* m_pZoomAnchor = nullptr;
    bool m_bHandCursorShown = false;
    bool m_bLayoutDirty = false;
    // A notification asked to show the selection while the layout was stale: shown right
    // after the next layout.
    bool m_bRevealPending = false;
    bool m_bInLayout = false;
    int m_nColumns = 0;
    int m_nLayouts = 0;
};
