/*
 * Draws a strip of overlapping tabs from an image list and turns mouse input into a selection.
 * HitTest and drawTab each compute a tab's place from the image width less the overlap, so a
 * change to that step must be made in both. The mouse handlers only update the hot index, the
 * pressed flag and the selection and then invalidate; painting reads those fields to choose
 * picture and colour. A click is decided on release, and the new selection is stored before the
 * owner is notified.
 */
#include "ui/controls/c_tab_ctrl_ex.h"

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

const MessageMap* CTabCtrlEx::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    OnWmPaint(&CTabCtrlEx::OnPaint),
                                    OnWmEraseBkgnd(&CTabCtrlEx::OnEraseBkgnd),
                                    OnWmMouseMove(&CTabCtrlEx::OnMouseMove),
                                    OnWmLButtonDown(&CTabCtrlEx::OnLButtonDown),
                                    OnWmLButtonUp(&CTabCtrlEx::OnLButtonUp),
                                    OnWmLButtonDblClk(&CTabCtrlEx::OnLButtonDblClk),
                                }};
    return &map;
}

const MessageMap* CTabCtrlEx::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CTabCtrlEx::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // CS_DBLCLKS makes the second press of a double click arrive as WM_LBUTTONDBLCLK, whose
    // handler is empty. The pressed flag thus stays false and the second release selects nothing;
    // without this style a double click in toggle mode would select and deselect again.
    const LPCWSTR className = AfxRegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW));
    return CWnd::Create(className, nullptr, style | WS_CHILD, rect, parent, id);
}

int CTabCtrlEx::AddTab(const std::u16string& text) {
    m_texts.push_back(text);
    return static_cast<int>(m_texts.size()) - 1;
}

void CTabCtrlEx::SetTabText(const std::u16string& oldText, const std::u16string& newText) {
    for (std::u16string& text : m_texts) {
        if (text == oldText) {
            text = newText;
        }
    }
    // Texts may be changed before the window exists; there is nothing to repaint then.
    if (m_hWnd != nullptr) {
        Invalidate(FALSE);
    }
}

// A zero size stands for no usable image list: HitTest then finds no tab and OnPaint draws none.
CSize CTabCtrlEx::tabSize() const {
    int width = 0;
    int height = 0;
    if (m_pImageList == nullptr || m_pImageList->GetSafeHandle() == nullptr ||
        !ImageList_GetIconSize(*m_pImageList, &width, &height)) {
        return CSize(0, 0);
    }
    return CSize(width, height);
}

int CTabCtrlEx::HitTest(int x, int y) const {
    const CSize size = tabSize();
    // With images 100 pixels wide and an overlap of 10 the step is 90: tab 1 covers x 90 to 189,
    // so x 95 lies in both tab 0 and tab 1.
    const int step = size.cx - m_nOverlap;
    const auto contains = [&](int index) {
        const int left = index * step;
        return x - left >= 0 && x - left < size.cx && y >= 0 && y < size.cy;
    };
    // At x 95 in that example tab 1 is returned if it is selected, otherwise tab 0, since the loop
    // takes the lowest index. This matches the painting order. The range check is needed because
    // the owner can write m_nSelected directly.
    if (m_nSelected >= 0 && m_nSelected < GetTabCount() && contains(m_nSelected)) {
        return m_nSelected;
    }
    for (int i = 0; i < GetTabCount(); ++i) {
        if (contains(i)) {
            return i;
        }
    }
    return -1;
}

void CTabCtrlEx::NotifySelChange() {
    CWnd* owner = GetOwner();
    if (owner == nullptr) {
        return;
    }
    // SendMessage returns only after the owner has handled the notification, so the header can
    // live on the stack; its address is invalid afterwards.
    NMHDR header{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), TCN_SELCHANGE};
    owner->SendMessage(WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID()),
                       reinterpret_cast<LPARAM>(&header));
}

// ---- Drawing -----------------------------------------------------------------------------------

void CTabCtrlEx::drawTab(CDC& dc, int index, CSize size) {
    // The state indexes both the image list and m_crText, so pictures and colours must keep the
    // same order. Being selected wins over being hot.
    int state = 1;
    if (index == m_nSelected) {
        state = 0;
    } else if (index == m_nHot) {
        state = m_bButtonDown ? 3 : 2;
    }
    const int left = index * (size.cx - m_nOverlap);
    m_pImageList->Draw(&dc, state, POINT{left, 0}, ILD_NORMAL);
    // The text is centred in the step, not in the whole image. With step 90, overlap 10 and text
    // offset 5, tab 1 gets x 90 to 180, moved to 96 to 186; the selected tab's text sits one pixel
    // lower than the others.
    CRect text(left, 0, left + size.cx - m_nOverlap, size.cy);
    if (state == 0) {
        text.OffsetRect(0, 1);
    }
    text.OffsetRect(m_nTextOffset + 1, 1);
    dc.SetTextColor(m_crText[state]);
    dc.DrawText(m_texts[static_cast<size_t>(index)], &text,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void CTabCtrlEx::OnPaint() {
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    const CSize size = tabSize();
    if (size.cx <= 0 || size.cy <= 0) {
        return;
    }
    CFont* font = m_pFont != nullptr ? m_pFont : GetFont();
    CFont* oldFont = font != nullptr ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    // Going from last to first lets each tab cover the edge of its right neighbour.
    for (int i = GetTabCount() - 1; i >= 0; --i) {
        if (i != m_nSelected) {
            drawTab(dc, i, size);
        }
    }
    if (m_nSelected >= 0 && m_nSelected < GetTabCount()) {
        drawTab(dc, m_nSelected, size);  // on top of its neighbours
    }
    if (oldFont != nullptr) {
        dc.SelectObject(oldFont);
    }
}

BOOL CTabCtrlEx::OnEraseBkgnd(CDC*) {
    return TRUE;  // the double buffer covers the whole client area
}

// ---- Mouse -------------------------------------------------------------------------------------

void CTabCtrlEx::OnMouseMove(UINT, CPoint point) {
    const int hot = HitTest(point.x, point.y);
    // Capture keeps moves coming after the pointer leaves the window, so the highlight can be
    // cleared there. With the button down it is held even off the tabs, so that the release still
    // arrives here.
    if (hot >= 0 && GetCapture() != this) {
        SetCapture();
    } else if (hot < 0 && !m_bButtonDown && GetCapture() == this) {
        ReleaseCapture();
    }
    if (hot != m_nHot) {
        m_nHot = hot;
        Invalidate(FALSE);
    }
}

// The position of the press is not kept: the tab under the release is the one that counts, even if
// the press was on another.
void CTabCtrlEx::OnLButtonDown(UINT, CPoint) {
    m_bButtonDown = true;
    Invalidate(FALSE);
}

void CTabCtrlEx::OnLButtonUp(UINT, CPoint point) {
    // Only a press on the control completes a click: the release that ends a double click
    // (whose press is ignored) changes nothing more.
    if (m_bButtonDown) {
        const int hit = HitTest(point.x, point.y);
        int selected = m_nSelected;
        // With tab 2 selected, a release on tab 2 gives −1 in toggle mode and a release on tab 3
        // gives 3. A release off the tabs keeps the selection in either mode.
        if (m_bToggle && hit >= 0) {
            selected = hit == m_nSelected ? -1 : hit;
        } else if (hit >= 0) {
            selected = hit;
        }
        if (selected != m_nSelected) {
            m_nSelected = selected;
            NotifySelChange();
        }
    }
    m_bButtonDown = false;
    // The next move over a tab takes the capture again.
    if (GetCapture() == this) {
        ReleaseCapture();
    }
    Invalidate(FALSE);
}

void CTabCtrlEx::OnLButtonDblClk(UINT, CPoint) {}
