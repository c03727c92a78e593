// CCropImagePreviewView: the preview the image view shows while the crop pane is open. The
// user draws a rectangle over the photo (free or held to a width : height ratio), moves it by
// dragging or with Left and Right, and the crop pane turns it into the photo's crop. Outside
// the rectangle the photo is shaded; the rectangle has a white outline.
//
// The base's panning and caption clicks do not run here: the left button belongs to the
// rectangle. UI thread only; made by the image view beside the plain preview.
#pragma once

#include "ui/preview/c_image_preview_view.h"

class CCropView;

class CCropImagePreviewView : public CImagePreviewView {
  public:
    enum DragMode { kDrawing = 0, kMoving = 1, kDragIdle = 2 };
    enum CursorState {
        kCursorClosedHand = 0,
        kCursorOverRect = 1,
        kCursorCrop = 2,
        kCursorDefault = 3
    };
    static constexpr ui::UINT kCropCursorId = 631;
    static constexpr ui::COLORREF kShade = ui::RGB(50, 50, 50);
    static constexpr int kShadeAlpha = 125;

    CCropImagePreviewView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void DrawPreview(ui::CDC* dc) override;

    // No rectangle; Rotate Crop is disabled; repaint.
    void ClearCropRect();
    // The ratio width : height (0 : 0 free), then ClearCropRect.
    void SetCropAspect(int width, int height);
    // Width and height swap about the same centre (the rectangle may then leave the photo;
    // shades and the applied crop use the clamped one).
    void RotateCropRect();

    const ui::CRect& GetCropRect() const { return m_cropRect; }
    // Whether the rectangle has both a width and a height.
    bool HasCropArea() const {
        return m_cropRect.left != m_cropRect.right && m_cropRect.top != m_cropRect.bottom;
    }
    int GetDragMode() const { return m_nDragMode; }
    int GetCursorState() const { return m_nCursorState; }
    int GetAspectWidth() const { return m_nAspectWidth; }
    int GetAspectHeight() const { return m_nAspectHeight; }

  protected:
    ~CCropImagePreviewView() override;

    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    ui::BOOL OnSetCursor(ui::CWnd* wnd, ui::UINT hitTest, ui::UINT message);
    void OnKeyDown(ui::UINT key, ui::UINT repeats, ui::UINT flags);

    // Moves the rectangle by (dx, dy), each cut so that no edge passes the photo's.
    void MoveCropRect(int dx, int dy);
    bool HasCropPoint() const {
        return m_cropRect.left != m_cropRect.right || m_cropRect.top != m_cropRect.bottom;
    }
    // The crop pane, when it is the right window's active view.
    CCropView* CropPane() const;

    ui::CRect m_cropRect;
    ui::CPoint m_lastPoint;
    int m_nDragMode = kDragIdle;
    int m_nAspectWidth = 0;
    int m_nAspectHeight = 0;
    int m_nCursorState = kCursorDefault;
    ui::HCURSOR m_hClosedHand = nullptr;
    ui::HCURSOR m_hOpenHand = nullptr;
    ui::HCURSOR m_hCrop = nullptr;
};
