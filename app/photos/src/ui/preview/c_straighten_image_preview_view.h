// CStraightenImagePreviewView: the preview the image view shows while the straighten pane is
// open: the photo as the slider turns it, under a dotted 6 x 6 grid that gives the eye level
// lines to straighten against. Every message is the plain preview's. UI thread only.
#pragma once

#include "ui/preview/c_image_preview_view.h"

class CStraightenImagePreviewView : public CImagePreviewView {
  public:
    static constexpr ui::COLORREF kGridColour = ui::RGB(194, 222, 130);
    static constexpr int kGridCells = 6;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    void DrawPreview(ui::CDC* dc) override;

  protected:
    ~CStraightenImagePreviewView() override = default;
};
