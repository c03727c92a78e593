/*
 * Lays out and paints a control bar that takes its width from the parent at each layout request
 * and its height from Create. Controls added to it become its children at fixed positions. The
 * background is stretched to the current client size through an off-screen buffer each time it is
 * erased.
 */
#include "ui/controls/c_tool_bar_ex.h"

#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/afx_globals.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

const MessageMap* CToolBarEx::GetThisMessageMap() {
    static const MessageMap map{CControlBar::GetThisMessageMap(),
                                {OnWmEraseBkgnd(&CToolBarEx::OnEraseBkgnd)}};
    return &map;
}

const MessageMap* CToolBarEx::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CToolBarEx::Create(DWORD style, int height, CWnd* parent, UINT id) {
    // Style and height are stored before the window is made, so messages sent during creation
    // already find them.
    m_dwStyle = style & CBRS_ALL;
    m_height = height;
    const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                            static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    return CWnd::Create(cls, u"", style, CRect(0, 0, 0, 0), parent, id) != FALSE;
}

BOOL CToolBarEx::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style |= WS_CLIPSIBLINGS;
    return CControlBar::PreCreateWindow(cs);
}

CSize CToolBarEx::CalcFixedLayout(BOOL, BOOL) {
    CRect parent;
    GetParent()->GetClientRect(&parent);
    return CSize(parent.Width(), m_height);
}

void CToolBarEx::AddControl(CWnd* control, int x, int y) {
    control->SetParent(this);
    // The position is relative to the new parent's client area, so SetParent has to come first.
    // The flags make the zero size and null z-order argument ignored.
    control->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CToolBarEx::OnEraseBkgnd(CDC* dc) {
    if (m_bkBitmap.GetSafeHandle() == nullptr) {
        // Default lets the window class's white brush do the erasing.
        return static_cast<BOOL>(Default());
    }
    CRect client;
    GetClientRect(&client);
    BITMAP info{};
    m_bkBitmap.GetBitmap(&info);
    CMemDC buffer(dc, &client);
    CDC source;
    source.CreateCompatibleDC(&buffer);
    CBitmap* old = source.SelectObject(&m_bkBitmap);
    buffer.StretchBlt(client.left, client.top, client.Width(), client.Height(), &source, 0, 0,
                      info.bmWidth, info.bmHeight, SRCCOPY);
    // The bitmap must leave the source DC before that DC is destroyed, as a bitmap can be selected
    // into only one DC at a time.
    source.SelectObject(old);
    return TRUE;
}
