/*
 * Draws the straightening grid through the callback given to DrawToolPreview, sized from
 * m_photoRect and left out when no photo is selected.
 */
#include "ui/preview/c_straighten_image_preview_view.h"

using namespace ui;

const CRuntimeClass* CStraightenImagePreviewView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CStraightenImagePreviewView", CImagePreviewView::GetThisClass());
    return &c;
}

const CRuntimeClass* CStraightenImagePreviewView::GetRuntimeClass() const {
    return GetThisClass();
}

void CStraightenImagePreviewView::DrawPreview(CDC* dc) {
    DrawToolPreview(dc, [this](CDC& overlayDc) {
        CDC* target = &overlayDc;
        if (GetSelectedPhoto() == nullptr) {
            return;
        }
        const CRect& p = m_photoRect;
        // Integer division leaves the remainder in the last cell: a 640-pixel width gives steps of
        // 106, lines at 106 to 530 and a last cell of 110.
        const int stepX = (p.right - p.left) / kGridCells;
        const int stepY = (p.bottom - p.top) / kGridCells;
        // Keeps the gaps between the dots from being filled with the background colour.
        target->SetBkMode(TRANSPARENT);
        CPen pen(PS_DOT, 0, kGridColour);
        CPen* old = target->SelectObject(&pen);
        for (int k = 1; k < kGridCells; ++k) {
            const int x = p.left + k * stepX;
            if (x < p.right) {
                target->MoveTo(x, p.top);
                target->LineTo(x, p.bottom);
            }
            const int y = p.top + k * stepY;
            if (y < p.bottom) {
                target->MoveTo(p.left, y);
                target->LineTo(p.right, y);
            }
        }
        // The pen must leave the device context before its destructor runs at the end of the
        // callback.
        target->SelectObject(old);
    });
}
