/*
 * Puts the skin on property sheets, their tab control and their pages. The sheet attaches the skin
 * while it initialises and then routes its tab control's messages through m_tabCtrl, whose erase
 * handler paints the background. Pages take no part in that: each answers colour requests with
 * brushes of its own, white until SetBkColor supplies another.
 */
#include "ui/skin/c_skinned_property_sheet.h"

#include "platform/ui/gdi/c_dc.h"
#include "ui/skin/skin_message_map.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

}  // namespace

// ---- CSkinnedTabCtrl ---------------------------------------------------------------------------

CSkinnedTabCtrl::CSkinnedTabCtrl() : m_colour(kWhite), m_brush(kWhite) {}

const CRuntimeClass* CSkinnedTabCtrl::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CSkinnedTabCtrl>("CSkinnedTabCtrl", CTabCtrl::GetThisClass());
    return &c;
}

const CRuntimeClass* CSkinnedTabCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSkinnedTabCtrl::GetThisMessageMap() {
    static const MessageMap map{CTabCtrl::GetThisMessageMap(),
                                {OnWmEraseBkgnd(&CSkinnedTabCtrl::OnEraseBkgnd)}};
    return &map;
}

const MessageMap* CSkinnedTabCtrl::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CSkinnedTabCtrl::OnEraseBkgnd(CDC* dc) {
    const int saved = dc->SaveDC();
    CRect box;
    dc->GetClipBox(&box);
    // Only the corner moves, so the size depends on where the clip box starts: a box from (20, 10)
    // to (120, 40) is painted from (20, 10), 480 wide and 490 high.
    box.right = 500;
    box.bottom = 500;
    CBrush* old = dc->SelectObject(&m_brush);
    dc->PatBlt(box.left, box.top, box.Width(), box.Height(), PATCOPY);
    dc->SelectObject(old);
    dc->RestoreDC(saved);
    // Tells Windows the background is done, so the default erase does not follow.
    return TRUE;
}

// ---- CSkinnedPropertySheet ---------------------------------------------------------------------

CSkinnedPropertySheet::CSkinnedPropertySheet(const std::u16string& caption)
    : CPropertySheet(caption.c_str()), CSkinnedWindow(caption) {}

const CRuntimeClass* CSkinnedPropertySheet::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CSkinnedPropertySheet>(
        "CSkinnedPropertySheet", CPropertySheet::GetThisClass());
    return &c;
}

const CRuntimeClass* CSkinnedPropertySheet::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSkinnedPropertySheet::GetThisMessageMap() {
    static const MessageMap map = [] {
        MessageMap m{CPropertySheet::GetThisMessageMap(), {}};
        // The flag is false here but true in CSkinnedDialog, so the two maps are not
        // interchangeable.
        AppendSkinEntries<CSkinnedPropertySheet>(m.entries, false);
        return m;
    }();
    return &map;
}

const MessageMap* CSkinnedPropertySheet::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CSkinnedPropertySheet::OnInitDialog() {
    const BOOL result = CPropertySheet::OnInitDialog();
    // Comes after the base call, when the sheet's window and its tab control exist.
    CSkinnedWindow::Attach(m_hWnd);
    if (CTabCtrl* tab = GetTabControl()) {
        // From here on the tab control's messages reach m_tabCtrl first; without this its
        // OnEraseBkgnd would not run. The member lives as long as the sheet object, so it must not
        // be replaced by a local.
        m_tabCtrl.SubclassWindow(tab->m_hWnd);
        // The tab control's white erase reaches beyond its tabs; clipped by the page above it,
        // it no longer paints over the page's own background.
        m_tabCtrl.ModifyStyle(0, WS_CLIPSIBLINGS);
    }
    return result;
}

CPoint CSkinnedPropertySheet::ClientToFrame(CPoint point) {
    CRect window;
    GetWindowRect(&window);
    // Measured from the window's corner, not the client area's: with the window at (300, 200), the
    // screen point (310, 205) gives (10, 5).
    return CPoint(point.x - window.left, point.y - window.top);
}

HBRUSH CSkinnedPropertySheet::OnCtlColor(CDC* dc, CWnd* control, UINT type) {
    if (HBRUSH brush = GetCtlBrush(dc, control, type)) {
        return brush;
    }
    return CWnd::OnCtlColor(dc, control, type);
}

// ---- CSkinnedPropertyPage ----------------------------------------------------------------------

CSkinnedPropertyPage::CSkinnedPropertyPage(UINT templateId)
    : CPropertyPage(templateId), m_whiteBrush(kWhite), m_bkColour(kWhite) {}

const CRuntimeClass* CSkinnedPropertyPage::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CSkinnedPropertyPage>("CSkinnedPropertyPage", CPropertyPage::GetThisClass());
    return &c;
}

const CRuntimeClass* CSkinnedPropertyPage::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSkinnedPropertyPage::GetThisMessageMap() {
    static const MessageMap map{CPropertyPage::GetThisMessageMap(),
                                {OnWmCtlColor(&CSkinnedPropertyPage::OnCtlColor)}};
    return &map;
}

const MessageMap* CSkinnedPropertyPage::GetMessageMap() const {
    return GetThisMessageMap();
}

void CSkinnedPropertyPage::SetBkColor(COLORREF colour) {
    m_bkColour = colour;
    // Frees the brush of an earlier call before a new one is created, so repeated calls don't pile
    // up GDI brushes. Nothing here repaints the page; a caller changing the colour of a visible
    // page has to invalidate it.
    m_customBrush.DeleteObject();
    m_customBrush.CreateSolidBrush(colour);
    m_bkSet = true;
}

HBRUSH CSkinnedPropertyPage::OnCtlColor(CDC* dc, CWnd* control, UINT type) {
    // The custom brush is passed only once SetBkColor has run; until then it is null and the white
    // brush is there to use. The page keeps ownership of both, so whoever receives the handle must
    // not delete it. A null answer leaves the control to the default colours.
    if (HBRUSH brush = SkinBackgroundBrush(dc, type, m_bkColour, m_bkSet ? &m_customBrush : nullptr,
                                           m_whiteBrush)) {
        return brush;
    }
    return CWnd::OnCtlColor(dc, control, type);
}
