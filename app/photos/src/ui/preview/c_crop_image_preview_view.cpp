/*
 * Lets the user draw, move and turn a crop rectangle over the previewed photo. A button press
 * picks the drag mode, mouse moves change the rectangle in client pixels according to that mode,
 * and the release ends the drag and puts the corners in order. Each change asks for a repaint,
 * which draws the base preview first and then the shades and outline on top. The crop pane is
 * looked up when needed, to switch its rotate button or to finish the edit. Limits come from
 * m_photoRect, which the base sets while painting, so a paint must come before the first drag.
 */
#include "ui/preview/c_crop_image_preview_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/res/resource_module.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/c_crop_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr COLORREF kOutline = RGB(255, 255, 255);

// Points on the edge do not count, so a press on the outline itself starts a new rectangle. A
// rectangle without width or height contains no point.
bool strictlyInside(const CRect& r, CPoint p) {
    return p.x > r.left && p.x < r.right && p.y > r.top && p.y < r.bottom;
}

// While a rectangle is being drawn its right or bottom may lie before its left or top, so painting
// and hit tests need an ordered copy.
CRect normalised(const CRect& r) {
    const RECT n = normalizeRect(r);
    return CRect(n.left, n.top, n.right, n.bottom);
}

}  // namespace

CCropImagePreviewView::CCropImagePreviewView() {
    m_hClosedHand = ui::LoadCursor(AfxGetResourceHandle(), kClosedHandCursorId);
    m_hOpenHand = ui::LoadCursor(AfxGetResourceHandle(), kOpenHandCursorId);
    m_hCrop = ui::LoadCursor(AfxGetResourceHandle(), kCropCursorId);
}

CCropImagePreviewView::~CCropImagePreviewView() = default;

const CRuntimeClass* CCropImagePreviewView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CCropImagePreviewView", CImagePreviewView::GetThisClass());
    return &c;
}

const CRuntimeClass* CCropImagePreviewView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCropImagePreviewView::GetThisMessageMap() {
    // A message listed here is handled in place of the base's handler. Those not listed, such as
    // paint, size, wheel and key up, still reach the base through its map.
    static const MessageMap map{CImagePreviewView::GetThisMessageMap(),
                                {
                                    OnWmLButtonDown(&CCropImagePreviewView::OnLButtonDown),
                                    OnWmLButtonUp(&CCropImagePreviewView::OnLButtonUp),
                                    OnWmMouseMove(&CCropImagePreviewView::OnMouseMove),
                                    OnWmSetCursor(&CCropImagePreviewView::OnSetCursor),
                                    OnWmKeyDown(&CCropImagePreviewView::OnKeyDown),
                                }};
    return &map;
}

const MessageMap* CCropImagePreviewView::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Painting -------------------------------------------------------------------------------

void CCropImagePreviewView::DrawPreview(CDC* dc) {
    DrawToolPreview(dc, [this](CDC& overlayDc) {
        CDC* target = &overlayDc;
        // With nothing drawn yet the photo stays unshaded, as shading around an empty rectangle
        // would darken the whole photo.
        if (!HasCropPoint() || GetSelectedPhoto() == nullptr) {
            return;
        }
        const CRect n = normalised(m_cropRect);
        // The shades use the clamped copy, while the outline below uses the unclamped one, so a
        // rotated rectangle that leaves the photo still shows its full shape.
        CRect c = n;
        ClampToPhotoRect(c);
        const CRect& p = m_photoRect;
        // The left and right shades take the full height, and the top and bottom ones only the
        // width between them. No two overlap, which would darken an area twice. Example: photo (0,
        // 0, 100, 80) and crop (20, 10, 60, 50) give columns 0-20 and 60-100, then rows 0-10 and
        // 50-80 across 20-60.
        const CRect shades[4] = {
            CRect(p.left, p.top, c.left, p.bottom),
            CRect(c.right, p.top, p.right, p.bottom),
            CRect(c.left, p.top, c.right, c.top),
            CRect(c.left, c.bottom, c.right, p.bottom),
        };
        for (const CRect& shade : shades) {
            if (shade.Width() > 0 && shade.Height() > 0) {
                CPhotosView::FillRectTranslucent(shade, target, kShade, kShadeAlpha);
            }
        }
        CPen pen(PS_SOLID, 1, kOutline);
        CPen* old = target->SelectObject(&pen);
        target->MoveTo(n.left, n.top);
        target->LineTo(n.right, n.top);
        target->LineTo(n.right, n.bottom);
        target->LineTo(n.left, n.bottom);
        target->LineTo(n.left, n.top);
        target->SelectObject(old);
    });
}

// ---- Operations for the crop pane -----------------------------------------------------------

CCropView* CCropImagePreviewView::CropPane() const {
    // Gives null when the right window shows another pane, so callers must test the result.
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr || main->rightWnd() == nullptr) {
        return nullptr;
    }
    return dynamic_cast<CCropView*>(main->rightWnd()->GetActiveView());
}

void CCropImagePreviewView::ClearCropRect() {
    m_cropRect = CRect(0, 0, 0, 0);
    m_nDragMode = kDragIdle;
    if (CCropView* pane = CropPane()) {
        pane->EnableRotateCrop(false);
    }
    RequestRepaint();
}

void CCropImagePreviewView::SetCropAspect(int width, int height) {
    // The old rectangle may not fit the new ratio, so it is dropped and not adjusted.
    m_nAspectWidth = width;
    m_nAspectHeight = height;
    ClearCropRect();
}

void CCropImagePreviewView::RotateCropRect() {
    // Half sizes are swapped around the centre, counted from left and top as the smaller corner.
    // Example: (10, 20, 110, 60) has a = 50 and b = 20 and becomes (40, -10, 80, 90), with the
    // centre still at (60, 40). Halving truncates, so an odd side loses one pixel.
    const int a = std::abs((m_cropRect.right - m_cropRect.left) / 2);
    const int b = std::abs((m_cropRect.bottom - m_cropRect.top) / 2);
    const int left = m_cropRect.left;
    const int top = m_cropRect.top;
    m_cropRect = CRect(left + a - b, top + b - a, left + a + b, top + b + a);
    RequestRepaint();
}

void CCropImagePreviewView::MoveCropRect(int dx, int dy) {
    const CRect& p = m_photoRect;
    // The corners may be out of order, so the true outer edges are found before the limits are
    // tested.
    const int minX = std::min(m_cropRect.left, m_cropRect.right);
    const int maxX = std::max(m_cropRect.left, m_cropRect.right);
    const int minY = std::min(m_cropRect.top, m_cropRect.bottom);
    const int maxY = std::max(m_cropRect.top, m_cropRect.bottom);
    // Only the edge that leads the movement is tested. With the photo's left at 50 and the
    // rectangle's at 53, dx = -10 is cut to -3. If the rectangle already lies past that edge, the
    // cut step brings it back to the edge.
    if (dx < 0 && minX + dx < p.left) {
        dx = p.left - minX;
    } else if (dx > 0 && maxX + dx > p.right) {
        dx = p.right - maxX;
    }
    if (dy < 0 && minY + dy < p.top) {
        dy = p.top - minY;
    } else if (dy > 0 && maxY + dy > p.bottom) {
        dy = p.bottom - maxY;
    }
    m_cropRect.OffsetRect(dx, dy);
    RequestRepaint();
}

// ---- Mouse and keys -------------------------------------------------------------------------

void CCropImagePreviewView::OnLButtonDown(UINT, CPoint point) {
    // Capture keeps the moves and the release coming here when the pointer leaves the pane, and
    // focus brings the Return and arrow keys.
    SetCapture();
    SetFocus();
    if (m_nDragMode == kDragIdle) {
        if (HasCropPoint() && strictlyInside(normalised(m_cropRect), point)) {
            m_nDragMode = kMoving;
            if (m_nCursorState != kCursorClosedHand) {
                ui::SetCursor(m_hClosedHand);
                m_nCursorState = kCursorClosedHand;
            }
        } else {
            m_nDragMode = kDrawing;
            // The press point becomes the fixed corner in left and top, and later moves change
            // only right and bottom. Clamping puts the fixed corner on the photo even when the
            // press was beside it.
            m_cropRect = CRect(point.x, point.y, point.x, point.y);
            ClampToPhotoRect(m_cropRect);
        }
    }
    m_lastPoint = point;
}

void CCropImagePreviewView::OnMouseMove(UINT, CPoint point) {
    const CRect& p = m_photoRect;
    if (m_nDragMode == kDrawing) {
        m_cropRect.right = point.x;
        if (m_nAspectWidth == 0 || m_nAspectHeight == 0) {
            m_cropRect.bottom = point.y;
            ClampToPhotoRect(m_cropRect);
        } else {
            // Height per unit of width. Example at 4 : 3, ratio 0.75, fixed corner (100, 50): a
            // pointer at x = 300 gives width 200 and height 150, so bottom is 200. If the photo
            // ends at 170, the height is cut to 120 and the width becomes 120 / 0.75 = 160, so
            // right is 260.
            const double ratio =
                static_cast<double>(m_nAspectHeight) / static_cast<double>(m_nAspectWidth);
            m_cropRect.right =
                std::clamp<LONG>(m_cropRect.right, p.left, std::max(p.left, p.right));
            const int h = static_cast<int>(ratio * std::abs(m_cropRect.right - m_cropRect.left));
            // The pointer's y picks only whether the rectangle grows up or down; the height itself
            // follows from the width.
            m_cropRect.bottom = point.y < m_cropRect.top ? m_cropRect.top - h : m_cropRect.top + h;
            m_cropRect.bottom =
                std::clamp<LONG>(m_cropRect.bottom, p.top, std::max(p.top, p.bottom));
            // A height cut at the photo's edge shrinks the width to keep the ratio.
            const int w = static_cast<int>(std::abs(m_cropRect.bottom - m_cropRect.top) / ratio);
            m_cropRect.right =
                point.x < m_cropRect.left ? m_cropRect.left - w : m_cropRect.left + w;
        }
        RequestRepaint();
    } else if (m_nDragMode == kMoving) {
        // Each step is taken from the previous pointer position, which is updated even when the
        // step was cut at the photo's edge. The rectangle therefore follows at once when the
        // pointer turns back.
        MoveCropRect(point.x - m_lastPoint.x, point.y - m_lastPoint.y);
        m_lastPoint = point;
    } else {
        // This only records which cursor fits; OnSetCursor reads the state and sets the handle.
        m_nCursorState = HasCropPoint() && strictlyInside(normalised(m_cropRect), point)
                             ? kCursorOverRect
                             : kCursorCrop;
    }
}

void CCropImagePreviewView::OnLButtonUp(UINT, CPoint) {
    ReleaseCapture();
    m_nDragMode = kDragIdle;
    if (CCropView* pane = CropPane()) {
        // A click without a drag leaves a rectangle without area, for which the pane's rotate
        // command stays off.
        pane->EnableRotateCrop(HasCropArea());
    }
    // RotateCropRect relies on left and top being the smaller corner once the drag is over.
    m_cropRect = normalised(m_cropRect);
}

BOOL CCropImagePreviewView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    if (m_nCursorState == kCursorCrop) {
        ui::SetCursor(m_hCrop);
        return TRUE;
    }
    if (m_nCursorState == kCursorOverRect) {
        ui::SetCursor(m_hOpenHand);
        return TRUE;
    }
    // The closed hand and the default state end here. The call goes to CView and skips the base
    // preview, whose own hand cursor plays no part in cropping.
    return CView::OnSetCursor(wnd, hitTest, message);
}

void CCropImagePreviewView::OnKeyDown(UINT key, UINT, UINT) {
    switch (key) {
        case VK_RETURN:
            if (HasCropArea()) {
                if (CCropView* pane = CropPane()) {
                    pane->OnDoneEdit();
                }
                RequestRepaint();
            }
            break;
        case VK_LEFT:
        case VK_RIGHT:
            // An empty rectangle has nothing to move (and would jump to the photo's edge).
            if (HasCropPoint()) {
                // One key press moves the rectangle by one screen pixel, not by one pixel of the
                // photo.
                MoveCropRect(key == VK_LEFT ? -1 : 1, 0);
            }
            break;
        default:
            break;
    }
}
