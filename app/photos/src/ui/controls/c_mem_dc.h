// CMemDC: the double buffer of every paint handler that draws more than one layer. It is a
// memory DC over a bitmap the size of the rectangle, drawn in the target's coordinates (its
// window origin is the rectangle's top-left corner) and filled with the target's background
// colour first; destroying it copies the rectangle back to the target (SRCCOPY).
//
// `*target` must outlive the CMemDC. Without a rectangle the target's clip box is used. UI
// thread only.
#pragma once

#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

class CMemDC : public ui::CDC {
  public:
    explicit CMemDC(ui::CDC* target, const ui::RECT* rect = nullptr);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    // The rectangle drawn, in the target's coordinates.
    const ui::CRect& rect() const { return m_rect; }

  private:
    ui::CDC* m_target;
    ui::CRect m_rect;
    ui::CBitmap m_bitmap;
    ui::CBitmap* m_oldBitmap = nullptr;
};
