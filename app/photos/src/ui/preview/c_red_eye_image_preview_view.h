// CRedEyeImagePreviewView: the preview the image view shows while the red-eye pane is open. A
// click on the photo marks an 18-pixel square around the point as a red eye (the red-eye pane
// stores it); with Ctrl held the press pans as in the plain preview. Over the photo the
// pointer is a round target. UI thread only.
#pragma once

#include "ui/preview/c_image_preview_view.h"

class CRedEyeView;

class CRedEyeImagePreviewView : public CImagePreviewView {
  public:
    static constexpr ui::UINT kTargetCursorId = 619;
    // Half the side of the square a click marks, in screen pixels.
    static constexpr int kRegionHalfSide = 9;
    // The square goes to the pane in millionths of the displayed photo.
    static constexpr int kRegionScale = 1000000;

    CRedEyeImagePreviewView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void DrawPreview(ui::CDC* dc) override;

    bool IsTargetShown() const { return m_bTarget; }

  protected:
    ~CRedEyeImagePreviewView() override = default;

    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    ui::BOOL OnSetCursor(ui::CWnd* wnd, ui::UINT hitTest, ui::UINT message);

    // The red-eye pane, when it is the right window's active view.
    CRedEyeView* RedEyePane() const;

    bool m_bTarget = false;
    ui::HCURSOR m_hTarget = nullptr;
};
