/*
 * Places a bar against one side of the room its parent has left, draws its border lines and passes
 * its controls' messages on. PlaceInParent takes the size from CalcFixedLayout, cuts it to the
 * room and shrinks the caller's rectangle, so the order in which bars are placed decides who gets
 * which part. The style bits in m_dwStyle steer both placement and painting. WindowProc tries the
 * bar's own message map before its owner.
 */
#include "platform/ui/mfc/c_control_bar.h"

#include <algorithm>

#include "platform/ui/base/metrics.h"
#include "platform/ui/mfc/c_window_dc.h"

namespace ui {

const CRuntimeClass* CControlBar::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CControlBar", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CControlBar::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CControlBar::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(), {OnWmPaint(&CControlBar::OnPaint)}};
    return &map;
}

const MessageMap* CControlBar::GetMessageMap() const {
    return GetThisMessageMap();
}

CSize CControlBar::CalcFixedLayout(BOOL stretch, BOOL horizontal) {
    // 32767 stands for "as long as possible": a top bar answers 32767 x 0 and PlaceInParent cuts
    // the length to the room.
    return CSize(stretch && horizontal ? 32767 : 0, stretch && !horizontal ? 32767 : 0);
}

void CControlBar::PlaceInParent(RECT& remaining) {
    // A hidden bar takes no room, so the space goes to whatever is placed after it.
    if ((GetStyle() & WS_VISIBLE) == 0) {
        return;
    }
    const BOOL horizontal = (m_dwStyle & CBRS_ORIENT_HORZ) != 0 ? TRUE : FALSE;
    CSize size = CalcFixedLayout(TRUE, horizontal);
    // Room is kept at zero or more because std::clamp needs its upper bound not to be below the
    // lower one.
    const LONG roomX = std::max<LONG>(0, remaining.right - remaining.left);
    const LONG roomY = std::max<LONG>(0, remaining.bottom - remaining.top);
    size.cx = std::clamp<LONG>(size.cx, 0, roomX);
    size.cy = std::clamp<LONG>(size.cy, 0, roomY);
    // The bar starts in the top left corner and is then shifted for bottom and right. In a room of
    // 400 x 300 at the origin, a bottom bar 24 high moves down by 276 to 276..300 and leaves
    // 0..276.
    CRect bar(remaining.left, remaining.top, remaining.left + size.cx, remaining.top + size.cy);
    if ((m_dwStyle & CBRS_ALIGN_TOP) != 0) {
        remaining.top += size.cy;
    } else if ((m_dwStyle & CBRS_ALIGN_BOTTOM) != 0) {
        bar.OffsetRect(0, roomY - size.cy);
        remaining.bottom -= size.cy;
    } else if ((m_dwStyle & CBRS_ALIGN_LEFT) != 0) {
        remaining.left += size.cx;
    } else if ((m_dwStyle & CBRS_ALIGN_RIGHT) != 0) {
        bar.OffsetRect(roomX - size.cx, 0);
        remaining.right -= size.cx;
    }
    MoveWindow(&bar, TRUE);
}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_DELETEITEM: {
            LRESULT result = 0;
            if (OnWndMsg(message, wParam, lParam, &result)) {
                return result;
            }
            // The owner's answer is returned to the control that sent the message. These messages
            // do not reach CWnd::WindowProc, even without an owner.
            CWnd* owner = GetOwner();
            return owner == nullptr ? 0 : owner->SendMessage(message, wParam, lParam);
        }
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}

void CControlBar::PostNcDestroy() {
    // With the flag at its default of FALSE a bar can be a member of another object, which then
    // owns its memory.
    if (m_bAutoDelete) {
        delete this;
    }
}

void CControlBar::OnPaint() {
    CPaintDC dc(this);
    DoPaint(&dc);
}

void CControlBar::DoPaint(CDC* dc) {
    CRect rect;
    GetClientRect(&rect);
    DrawBorders(dc, rect);
}

// The lines lie inside `rect`, which is left unchanged. With CBRS_BORDER_3D the top and left edges
// take two pixels, shadow outside and highlight inside; bottom and right stay one shadow pixel.
void CControlBar::DrawBorders(CDC* dc, CRect& rect) {
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const bool raised = (m_dwStyle & CBRS_BORDER_3D) != 0;
    if ((m_dwStyle & CBRS_BORDER_TOP) != 0) {
        dc->FillSolidRect(rect.left, rect.top, rect.Width(), 1, shadow);
        if (raised) {
            dc->FillSolidRect(rect.left, rect.top + 1, rect.Width(), 1, highlight);
        }
    }
    if ((m_dwStyle & CBRS_BORDER_BOTTOM) != 0) {
        dc->FillSolidRect(rect.left, rect.bottom - 1, rect.Width(), 1, shadow);
    }
    if ((m_dwStyle & CBRS_BORDER_LEFT) != 0) {
        dc->FillSolidRect(rect.left, rect.top, 1, rect.Height(), shadow);
        if (raised) {
            dc->FillSolidRect(rect.left + 1, rect.top, 1, rect.Height(), highlight);
        }
    }
    if ((m_dwStyle & CBRS_BORDER_RIGHT) != 0) {
        dc->FillSolidRect(rect.right - 1, rect.top, 1, rect.Height(), shadow);
    }
}

}  // namespace ui
