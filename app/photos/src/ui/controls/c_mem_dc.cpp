/*
 * Redirects drawing into an off-screen bitmap during the object's lifetime and copies it out at
 * the end.
 */
#include "ui/controls/c_mem_dc.h"

using namespace ui;

CMemDC::CMemDC(CDC* target, const RECT* rect) : m_target(target) {
    if (rect != nullptr) {
        m_rect = *rect;
    } else {
        target->GetClipBox(&m_rect);
    }
    CreateCompatibleDC(target);
    // Made from the target, because a new memory DC is monochrome.
    m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
    m_oldBitmap = SelectObject(&m_bitmap);
    SetMapMode(target->GetMapMode());
    SetWindowExt(target->GetWindowExt());
    SetViewportExt(target->GetViewportExt());
    SetWindowOrg(m_rect.left, m_rect.top);
    FillSolidRect(&m_rect, target->GetBkColor());
}

CMemDC::~CMemDC() {
    m_target->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left,
                     m_rect.top, SRCCOPY);
    // Deselects m_bitmap before its destructor deletes it.
    SelectObject(m_oldBitmap);
}
