// CImagePreviewView: the large single-photo pane of the image view. It shows the selected photo
// fitted below the image view's 91-pixel strip (never enlarged), zooms through the main view's
// zoom slider, pans, shows a mini-pan with the zoom percentage while the photo overflows, the
// loading state of the high-resolution bitmap, "Added By: " in group albums, the caption in a
// translucent box that a click turns into an edit, the previous/next paging buttons, and takes
// files and folders dropped on it for import.
//
// The pane never paints in its paint handler: it validates, marks the image view dirty and
// invalidates it; the image view's paint pass calls DrawPreview(nullptr), which draws through
// the pane's client DC and a CMemDC. Without an image view parent (tests) the pane paints
// itself the same way.
//
// UI thread only. Made with new as a child of the image view; deletes itself when its window
// goes. Model pointers are borrowed from the album set.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "draw/c_virtual_button.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/shell/c_ole_drop_target.h"
#include "ui/controls/c_caption_edit.h"
#include "ui/preview/preview_caption_layout.h"

class CAlbum;
class CAlbumSet;
class CImageView;
class CPhoto;

class CImagePreviewView : public ui::CView, public CCaptionEditHost {
  public:
    // The left button's gesture.
    enum MouseMode {
        kIdle = 0,
        kPressedOnPhoto = 2,
        kPressedInMiniPan = 4,
        kPanning = 6,
        kDraggingMiniPan = 7,
        kDraggingFiles = 8,
    };
    static constexpr int kStripHeight = 91;  // the image view's strip covers this band
    static constexpr int kBottomBand = 24;   // below the fitted photo
    static constexpr int kFitMargin = 56;    // the fit box is (W - 56) x (B - 56)
    static constexpr ui::UINT kCaptionEditId = 1029;
    static constexpr ui::UINT kOpenHandCursorId = 296;
    static constexpr ui::UINT kClosedHandCursorId = 297;

    CImagePreviewView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // ---- Painting ----
    // Paints the pane; with a null dc through a client DC and a CMemDC over the client below
    // the strip band.
    virtual void DrawPreview(ui::CDC* dc);
    // The image view's wheel handler does the work; always handled.
    virtual ui::BOOL ForwardMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    // Clamps each coordinate of `r` into the photo rect.
    virtual void ClampToPhotoRect(ui::CRect& r) const;
    // `in` normalised, clamped to the photo rect and mapped to `scale` units of the displayed
    // photo (truncating).
    virtual void ScreenRectToPhoto(ui::CRect& out, const ui::CRect& in, int scale) const;
    void OnDraw(ui::CDC*) override {}

    // ---- Fit and zoom ----
    // zoom = percent / 100; 100 resets.
    void SetZoom(int percent);
    void ResetZoom() override;
    // Re-fits for the current size keeping the on-screen scale, and updates the main slider's
    // range and position when this pane is the current preview of the current photo view.
    void UpdateZoomSlider() override;
    // ResetZoom at zoom exactly 1.0, else UpdateZoomSlider; then invalidate.
    void Refit();
    void OnPhotoChanged();
    // Shows the photo at the other pane's pan offsets and zoom (the image view switching
    // between its previews keeps the user's view).
    void TakePanAndZoom(const CImagePreviewView& other);
    // The scale at which a w x h photo fits a (clientW - 56) x (budget - 56) box, the box at
    // least 1 x 1; 1.0 for a photo without a size. The caller caps it at 1.0.
    static double FitScaleFor(int w, int h, int clientW, int budget);

    // ---- Caption box ----
    bool IsCaptionEditing() const;
    bool IsCaptionShown() const;
    int GetCaptionHeight(bool useEditLines) const;
    void GetCaptionRect(ui::CRect& out, const ui::CRect& client, bool useEditLines) const;
    bool HitTestCaptionBox(ui::CPoint point) const;
    void LayoutCaptionLines();
    void DrawCaptionBox(ui::CDC* dc, const ui::CRect& client, bool hot);
    void PositionCaptionEdit(bool force);
    void RefreshCaption() override;
    void CommitCaption() override;
    void ToggleCaptions();
    void BeginCaptionEdit();
    void EndCaptionEdit() override;
    // The fitted photo's height budget: the image area less the caption box while it shows.
    int GetPhotoBudget() const;

    // CCaptionEditHost
    ui::CRect GetCaptionRect(const ui::CRect& client, int lines) override;
    bool ShowCaptions() const override { return m_bShowCaptions; }
    double Zoom() const override { return m_dZoom; }

    // ---- Drops ----
    ui::DWORD OnDragEnter(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    ui::DWORD OnDragOver(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    void OnDragLeave() override;
    ui::BOOL OnDrop(ui::COleDataObject* data, ui::DWORD dropEffect, ui::CPoint point) override;

    // ---- State, for the image view and tests ----
    // The photo shown: the album set's selected photo, or null.
    CPhoto* GetSelectedPhoto() const;
    CAlbumSet* GetAlbumSet() const;
    CImageView* GetImageView() const { return m_pImageView; }
    // [0] previous, [1] next; the image view sets their states (1 enabled, 3 disabled).
    std::array<CVirtualButton, 2>& PagingButtons() { return m_pagingButtons; }
    CCaptionEdit& GetCaptionEdit() { return m_captionEdit; }
    double GetFitScale() const { return m_dFitScale; }
    double GetPanX() const { return m_dPanX; }
    double GetPanY() const { return m_dPanY; }
    int GetMouseMode() const { return m_nMouseMode; }
    bool IsPannable() const { return m_bPannable; }
    bool IsMiniPanShown() const { return m_bMiniPanShown; }
    bool IsCaptionHot() const { return m_bCaptionHot; }
    bool GetShowCaptions() const { return m_bShowCaptions; }
    const ui::CRect& GetPhotoRect() const { return m_photoRect; }
    const ui::CRect& GetMiniPanRect() const { return m_miniPanRect; }
    const ui::CRect& GetMiniPanThumbRect() const { return m_miniPanThumbRect; }
    const ui::CRect& GetCloseBoxRect() const { return m_closeBoxRect; }
    const std::vector<PreviewCaptionLine>& GetCaptionLines() const { return m_captionLines; }
    // The percentage the mini-pan shows: trunc(fit x zoom x 100).
    int GetZoomPercent() const;
    // The status text painted over the photo ("" when none).
    std::u16string StatusText() const;
    // The "Added By: " text as painted, cut to fit; "" outside group albums.
    std::u16string AddedByText(ui::CDC* dc) const;
    CAlbum* GetDropAlbum() const { return m_pDropAlbum; }
    bool DropHasPhotos() const { return m_bDropHasPhotos; }
    bool DropHasFolders() const { return m_bDropHasFolders; }
    int GetDropMarker() const { return m_nDropMarker; }

  protected:
    // The tool previews' paint: below the strip's band only (painting above it would cover the
    // strip), into `dc` or, with none, a double buffer of that band; the plain preview first,
    // then `overlay` over it. Nothing without a window or room.
    void DrawToolPreview(ui::CDC* dc, const std::function<void(ui::CDC&)>& overlay);
    ~CImagePreviewView() override;

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnSize(ui::UINT type, int cx, int cy);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    // The photo's context menu (ui/menus).
    void OnRButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    void OnKeyDown(ui::UINT key, ui::UINT repeats, ui::UINT flags);
    void OnKeyUp(ui::UINT key, ui::UINT repeats, ui::UINT flags);
    void OnSetFocus(ui::CWnd* previous);
    ui::BOOL OnSetCursor(ui::CWnd* wnd, ui::UINT hitTest, ui::UINT message);

    // Fit and zoom helpers.
    double ComputeFitScale() const;
    void DisplayedSize(int& dw, int& dh) const;
    // Whether this pane drives the main zoom slider now.
    bool DrivesZoomSlider() const;
    // Marks the image view dirty and invalidates it (or this pane, without an image view).
    void RequestRepaint();

    // Painting steps.
    void PaintPhoto(ui::CDC* dc, CPhoto* photo, int W, int H);
    void PaintStatus(ui::CDC* dc, CPhoto* photo, int W);
    void PaintMiniPan(ui::CDC* dc, CPhoto* photo, int W, int H, int V, int dw, int dh);
    void PaintPagingButtons(ui::CDC* dc, int W, int H);
    void PaintAddedBy(ui::CDC* dc, CPhoto* photo, int H);
    void PlacePagingButtons();

    // Mouse helpers.
    bool HitTestPhoto(ui::CPoint point, bool inflate) const;
    void PanBy(int dx, int dy);
    void CenterOnMiniPanPoint(int x, int y);
    // Offers the event to the paging buttons; answers whether a look changed and, in
    // `*hitIndex`, the button that took it (-1 for none).
    bool OfferToButtons(int event, ui::CPoint point, int* hitIndex);
    // Caption helpers: the height of one line ("ABCDEFG" in the caption font) and the box's
    // height for a number of lines (at most a quarter of the pane, at least 18).
    int SampleLineHeight() const;
    int CaptionHeightForLines(int lines) const;
    bool isEditingPhoto() const;
    // The drop goes to the album set's current album, after the last photo the strip drew.
    void ChooseDropAlbum();

    CCaptionEdit m_captionEdit;
    std::array<CVirtualButton, 2> m_pagingButtons;
    ui::CBitmap m_bmClose;
    ui::CBitmap m_bmEmptyAlbum;
    ui::CImageList m_pillImages;
    int m_nPressedButton = -1;
    int m_nMouseMode = kIdle;
    ui::CPoint m_lastMousePoint;
    double m_dPanX = 0.0;
    double m_dPanY = 0.0;
    double m_dZoom = 1.0;
    double m_dFitScale = 1.0;
    ui::CRect m_miniPanRect;
    ui::CRect m_miniPanThumbRect;
    ui::CRect m_closeBoxRect;
    ui::CRect m_pillRect;
    bool m_bMiniPanShown = false;
    bool m_bShowCaptions = true;
    bool m_bCaptionEditing = false;
    bool m_bCaptionHot = false;
    bool m_bPannable = true;
    ui::CRect m_photoRect;
    std::vector<PreviewCaptionLine> m_captionLines;
    ui::CFont m_captionFont;
    ui::CFont m_addedByFont;
    ui::CFont m_zoomLabelFont;
    ui::CFont m_statusFont;
    CImageView* m_pImageView = nullptr;
    bool m_bDropHasPhotos = false;
    bool m_bDropHasFolders = false;
    CAlbum* m_pDropAlbum = nullptr;
    // Where dropped photos go in the drop album: after the photo at this index, or -1.
    int m_nDropMarker = -1;
    ui::COleDropTarget m_dropTarget;
    ui::HCURSOR m_hOpenHandCursor = nullptr;
    ui::HCURSOR m_hClosedHandCursor = nullptr;
    bool m_bHandCursor = false;
};
