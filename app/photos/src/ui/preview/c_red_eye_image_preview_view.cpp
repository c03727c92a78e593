/*
 * Layers red-eye marking on the inherited mouse handling. The button and move handlers let the
 * base class act first, then adjust two pieces of shared state: the inherited m_nMouseMode, and
 * m_bTarget, which says whether the target cursor applies. OnSetCursor reads m_bTarget when the
 * system next asks for a cursor. A press on the photo without Ctrl also becomes a region for the
 * red-eye pane, if that pane is active.
 */
#include "ui/preview/c_red_eye_image_preview_view.h"

#include "platform/ui/core/input.h"
#include "platform/ui/res/resource_module.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/panes/c_red_eye_view.h"

using namespace ui;

CRedEyeImagePreviewView::CRedEyeImagePreviewView() {
    m_hTarget = ui::LoadCursor(AfxGetResourceHandle(), kTargetCursorId);
}

const CRuntimeClass* CRedEyeImagePreviewView::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CRedEyeImagePreviewView", CImagePreviewView::GetThisClass());
    return &c;
}

const CRuntimeClass* CRedEyeImagePreviewView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CRedEyeImagePreviewView::GetThisMessageMap() {
    static const MessageMap map{CImagePreviewView::GetThisMessageMap(),
                                {
                                    OnWmLButtonDown(&CRedEyeImagePreviewView::OnLButtonDown),
                                    OnWmLButtonUp(&CRedEyeImagePreviewView::OnLButtonUp),
                                    OnWmMouseMove(&CRedEyeImagePreviewView::OnMouseMove),
                                    OnWmSetCursor(&CRedEyeImagePreviewView::OnSetCursor),
                                }};
    return &map;
}

const MessageMap* CRedEyeImagePreviewView::GetMessageMap() const {
    return GetThisMessageMap();
}

void CRedEyeImagePreviewView::DrawPreview(CDC*) {
    // Nothing drawn over the photo: the marked eyes show in the photo itself.
    CImagePreviewView::DrawPreview(nullptr);
}

CRedEyeView* CRedEyeImagePreviewView::RedEyePane() const {
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr || main->rightWnd() == nullptr) {
        return nullptr;
    }
    // The cast gives null when the active view is of another class, so callers must test the
    // result.
    return dynamic_cast<CRedEyeView*>(main->rightWnd()->GetActiveView());
}

void CRedEyeImagePreviewView::OnLButtonDown(UINT flags, CPoint point) {
    CImagePreviewView::OnLButtonDown(flags, point);
    if ((flags & MK_CONTROL) != 0) {
        // Ctrl leaves the press to the plain preview's panning.
        m_bTarget = false;
        return;
    }
    if (!HitTestPhoto(point, false)) {
        return;
    }
    // A press at (100, 50) gives the square from (91, 41) to (109, 59).
    const CRect square(point.x - kRegionHalfSide, point.y - kRegionHalfSide,
                       point.x + kRegionHalfSide, point.y + kRegionHalfSide);
    CRect region;
    ScreenRectToPhoto(region, square, kRegionScale);
    if (CRedEyeView* pane = RedEyePane()) {
        pane->AddRedEyeRegion(region);
    }
    // The base handler has already run and may have begun a drag. Idle mode lets OnMouseMove keep
    // tracking the target, as it returns early in the other modes.
    m_nMouseMode = kIdle;
    ui::SetCursor(m_hTarget);
    m_bTarget = true;
}

void CRedEyeImagePreviewView::OnLButtonUp(UINT flags, CPoint point) {
    CImagePreviewView::OnLButtonUp(flags, point);
    if (m_bTarget) {
        ui::SetCursor(m_hTarget);
    }
}

void CRedEyeImagePreviewView::OnMouseMove(UINT flags, CPoint point) {
    CImagePreviewView::OnMouseMove(flags, point);
    // While the base class is in another mode, m_bTarget keeps the value the press gave it.
    if (m_nMouseMode != kIdle) {
        return;
    }
    if ((flags & MK_CONTROL) != 0 || !HitTestPhoto(point, false)) {
        m_bTarget = false;
    } else {
        m_bTarget = true;
        RequestRepaint();
    }
}

BOOL CRedEyeImagePreviewView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    // The target wins over the open hand. TRUE ends the cursor handling here, so no default cursor
    // replaces the one just set.
    if (m_bTarget) {
        ui::SetCursor(m_hTarget);
        return TRUE;
    }
    if (m_bHandCursor) {
        ui::SetCursor(m_hOpenHandCursor);
        return TRUE;
    }
    return CView::OnSetCursor(wnd, hitTest, message);
}
