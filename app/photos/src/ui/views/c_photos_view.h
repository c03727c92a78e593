// CPhotosView: the base of every view that shows photos as tiles (the thumbnail grid, the import
// view, the image view and its strip). It holds what they share: the album set they show and
// change, the ordered list of albums laid out, the tile size and its size class, the state of a
// mouse gesture (press, rubber band, photo drag, file drag), the cursors and the drop target,
// and the virtual operations through which the main content view, the view container, the
// document's commands and the store mirror drive whichever photo view is current.
//
// It is also the store mirror's PhotosViewSink: OnAlbumNodeChanged adds the album, RefreshLayout
// refreshes, OnTileLeaving moves the selection off the tile, Repaint invalidates with erase.
//
// UI thread only. Views are children of the view container, made with new (they delete
// themselves when their window goes). Model pointers are borrowed: the album set owns them.
#pragma once

#include <vector>

#include "platform/ui/shell/c_ole_drop_target.h"
#include "ports/photos_view_sink.h"
#include "ui/views/c_scroll_view_ex.h"

class CAlbum;
class CAlbumSet;
class CPhoto;

class CPhotosView : public CScrollViewEx, public PhotosViewSink {
  public:
    // What the left button is doing.
    enum MouseMode {
        kIdle = 0,
        kPressedInStrip = 1,
        kPressedOnPhoto = 2,
        kRubberBand = 3,
        kDraggingPhotos = 5,
        kDraggingFiles = 8,
    };
    static constexpr ui::UINT kCopyCursorId = 453;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // ---- Operations the content view, the container and the commands call ----
    // Instead of scrolling the window contents, the whole client is repainted (tiles are laid
    // out in content coordinates and drawn with the scroll offset).
    void ScrollBy(int dx, int dy, ui::UINT flags = kScrollFlags) override;
    virtual void SetAlbumSet(CAlbumSet* albumSet) { m_pAlbumSet = albumSet; }
    virtual void OnPhotoUpdated(CPhoto*) {}
    virtual void OnAlbumUpdated(CAlbum*, bool /*relayout*/) {}
    virtual void SetShownAlbum(CAlbum*) {}
    virtual void OnPhotoAdded(CPhoto*, CAlbum*, bool /*select*/) {}
    virtual void OnPhotoRemoved(CAlbum*) {}
    virtual void SelectNeighbourOf(CAlbum*, CPhoto*) {}
    virtual void Refresh();
    virtual void OnAlbumAdded(CAlbum*, bool /*select*/) {}
    // Stores the size and its size class.
    virtual void SetThumbnailSize(int size);
    // The view becomes the current photo view (before it is shown) or stops being it.
    virtual void ActivateView();
    virtual void DeactivateView() {}
    virtual void ZoomAroundAnchor(int) {}
    virtual void FindZoomAnchor() {}
    virtual void SetThumbnailSizeAndLayout(int) {}
    virtual void ResetPreviewZoom() {}
    virtual void SelectAll() {}
    // Clears the album set's selection and tells the content view.
    virtual void DeselectAll();
    virtual ui::BOOL HandleMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    // The store mirror's first query has completed.
    virtual void OnModelReady() { ActivateView(); }
    // The height the content needs (0 for a view without a layout). Hides the scroll base's
    // stored extent, which m_nContentHeight keeps.
    virtual int GetContentHeight() { return 0; }
    virtual void PageSelection(ui::UINT) {}
    // Empties the shown albums, then collects them from `root`.
    virtual void SetAlbums(CAlbum* root);
    virtual void CollectAlbums(CAlbum*) {}
    // The photo under client point (x, y) in `album` (`yInAlbum` from AlbumAtPoint), with its
    // index; null when none.
    virtual CPhoto* PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index);
    // Whether content point (x, contentY) lies in the photo's tile.
    virtual bool HitTestTile(int x, int contentY, const CPhoto& photo) const;
    virtual CAlbum* AlbumAtPoint(int x, int y, int* yInAlbum);

    // ---- Shared behaviour ----
    bool ContainsAlbum(const CAlbum* album) const { return IndexOfAlbum(album) != -1; }
    int IndexOfAlbum(const CAlbum* album) const;
    // Makes the shown album before (VK_UP) or after (VK_DOWN) the current one current; false
    // when there is none.
    bool SelectAdjacentAlbum(ui::UINT key);
    // Selects photo 0 of the first shown album with photos, or the last photo of the last
    // one; clears the selection when no shown album has photos.
    void SelectFirstPhoto();
    void SelectLastPhoto();
    // An arrow key that runs off the current album continues in the neighbouring one (never
    // extending across albums). True when the selection moved or another album became current.
    bool MoveSelectionAcrossAlbums(ui::UINT key, bool extend);
    // Where photos dropped at client point (x, y) on `album` go: the index, and whether after
    // it (-1 when the album shows no tile or is null).
    virtual int InsertionPointAt(CAlbum* /*album*/, int /*x*/, int /*y*/, bool* /*insertAfter*/) {
        return -1;
    }
    // A photo drag over point (client coordinates): the album under it becomes current and the
    // drop target with its insertion point and cursor; off the view the drag is handed to the
    // other panes.
    void TrackPhotoDrag(ui::UINT flags, const ui::CPoint& point);
    // The album that takes files dropped on `target`: a group album closed to contributions
    // warns and takes none (null), any other that takes no photos gives way to the user's root.
    CAlbum* AlbumTakingDroppedFiles(CAlbum* target);
    // A press, band or drag is over: no band, drop target or insertion point, idle, repainted.
    void EndGesture();
    CAlbum* GetDropTarget() const { return m_pDropTarget; }
    int GetInsertionIndex() const { return m_nInsertionIndex; }
    bool GetInsertAfter() const { return m_bInsertAfter; }
    void DrawRubberBand(ui::CDC* dc);
    void DrawInsertionMarker(int x, int top, int height, ui::CDC* dc);
    // The dragged photo under the pointer, half transparent, stacked when several are dragged;
    // `size` 0: the view's size, at most 200, from the image view's thumbnail cache.
    void DrawDragImage(ui::CDC* dc, CPhoto* photo, int size);
    // The file drag's flags from the names it carries; copy when it carries any.
    ui::DWORD OnDragEnter(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    static void FillRectTranslucent(const ui::CRect& rect, ui::CDC* dc, ui::COLORREF colour,
                                    int alpha);

    // PhotosViewSink
    void OnAlbumNodeChanged(CAlbum* album, bool select) override { OnAlbumAdded(album, select); }
    void OnAlbumNodeRemoved(CAlbum*) override {}
    void RefreshLayout() override { Refresh(); }
    void OnTileLeaving(CPhoto* tile) override;
    void Repaint() override;

    void OnDraw(ui::CDC*) override {}

    // ---- State, for the content view and tests ----
    CAlbumSet* GetAlbumSet() const { return m_pAlbumSet; }
    int GetThumbnailSize() const { return m_nThumbnailSize; }
    int GetSizeClass() const { return m_nSizeClass; }
    int GetMouseMode() const { return m_nMouseMode; }
    const std::vector<CAlbum*>& GetShownAlbums() const { return m_albums; }
    bool DragHasImages() const { return m_bDragHasImages; }
    bool DragHasFolders() const { return m_bDragHasFolders; }

  protected:
    CPhotosView();

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnSetFocus(ui::CWnd* previous);
    void OnKillFocus(ui::CWnd* next);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

    CAlbumSet* m_pAlbumSet = nullptr;
    int m_nMouseMode = kIdle;
    int m_nThumbnailSize = 0;
    int m_nSizeClass = 0;
    bool m_bCtrlAtPress = false;
    bool m_bShiftAtPress = false;
    // Rubber band in content coordinates; the end follows the pointer during a gesture.
    int m_nBandStartX = 0;
    int m_nBandStartY = 0;
    int m_nBandEndX = 0;
    int m_nBandEndY = 0;
    bool m_bPressedOnEmpty = false;
    bool m_bPressedOnPhoto = false;
    CAlbum* m_pPressAlbum = nullptr;
    CAlbum* m_pDropTarget = nullptr;
    CPhoto* m_pPressedPhoto = nullptr;
    int m_nPressedIndex = 0;
    int m_nInsertionIndex = -1;
    bool m_bInsertAfter = false;
    bool m_bDragHasImages = false;
    bool m_bDragHasFolders = false;
    std::vector<CAlbum*> m_albums;
    ui::CBitmap m_bmEmptyAlbum;
    bool m_bDragHandedOff = false;
    ui::COleDropTarget m_dropTarget;
    bool m_bTrackingLeave = false;
    ui::HCURSOR m_hCopyCursor = nullptr;
    ui::HCURSOR m_hArrowCursor = nullptr;
    ui::HCURSOR m_hHandCursor = nullptr;
    ui::HCURSOR m_hNoCursor = nullptr;
};
