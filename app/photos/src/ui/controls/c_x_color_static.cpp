/*
 * Paints a static control's text or icon with its own colours and its own copy of a font. SetFont,
 * SetDefaultFont and SetBold go through ApplyLogFont, which rebuilds the font and applies the bold
 * flag; PreSubclassWindow supplies a first font from the window or the stock fonts. Painting and
 * erasing share one background brush.
 */
#include "ui/controls/c_x_color_static.h"

#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/controls/default_font.h"

using namespace ui;

namespace {

// Every "&" doubled, so that DrawText shows it and underlines nothing.
std::u16string withoutMnemonics(const std::u16string& text) {
    // "R&D" becomes "R&&D", which DrawText shows as "R&D".
    std::u16string shown;
    shown.reserve(text.size());
    for (char16_t c : text) {
        shown.push_back(c);
        if (c == u'&') {
            shown.push_back(u'&');
        }
    }
    return shown;
}

UINT textFormat(DWORD style) {
    UINT format = DT_LEFT;
    // The alignment type is a number within the masked bits, not a set of flags, so it is compared
    // as a whole. Types other than centre and right are drawn left-aligned.
    if ((style & SS_TYPEMASK) == SS_CENTER) {
        format = DT_CENTER;
    } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
        format = DT_RIGHT;
    }
    // DT_VCENTER works only together with DT_SINGLELINE.
    return format | ((style & SS_CENTERIMAGE) != 0 ? DT_VCENTER | DT_SINGLELINE : DT_WORDBREAK);
}

}  // namespace

CXColorStatic::CXColorStatic()
    : m_textColour(GetSysColor(COLOR_BTNTEXT)),
      m_bkColour(GetSysColor(COLOR_BTNFACE)),
      m_bkBrush(m_bkColour) {}

const MessageMap* CXColorStatic::GetThisMessageMap() {
    static const MessageMap map{
        CStatic::GetThisMessageMap(),
        {OnWmPaint(&CXColorStatic::OnPaint), OnWmEraseBkgnd(&CXColorStatic::OnEraseBkgnd)}};
    return &map;
}

const MessageMap* CXColorStatic::GetMessageMap() const {
    return GetThisMessageMap();
}

void CXColorStatic::PreSubclassWindow() {
    CStatic::PreSubclassWindow();
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT, 0, 0));
    if (font == nullptr) {
        font = GetStockObject(DEFAULT_GUI_FONT);
    }
    if (font == nullptr) {
        font = GetStockObject(ANSI_VAR_FONT);
    }
    LOGFONTW lf{};
    // Copying the description gives the control a font of its own, independent of the lifetime of
    // the window's font.
    if (GetObject(font, sizeof lf, &lf) != 0) {
        m_font.DeleteObject();
        m_font.CreateFontIndirect(&lf);
    }
}

void CXColorStatic::ApplyLogFont(LOGFONTW logFont, bool redraw) {
    m_font.DeleteObject();
    // Weights other than 700 are not kept: 600 becomes 400, or 700 once m_bold is set. A bold font
    // passed in does not set m_bold, so a later regular font is regular again, whereas after
    // SetBold later fonts stay bold.
    if (logFont.lfWeight != FW_BOLD) {
        logFont.lfWeight = m_bold ? FW_BOLD : FW_NORMAL;
    }
    m_font.CreateFontIndirect(&logFont);
    if (redraw && m_hWnd != nullptr) {
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

void CXColorStatic::SetFont(CFont* font, BOOL redraw) {
    LOGFONTW lf{};
    // A null or unreadable font leaves the present one in place.
    if (font != nullptr && font->GetLogFont(&lf) != 0) {
        ApplyLogFont(lf, redraw != FALSE);
    }
}

void CXColorStatic::SetDefaultFont() {
    LOGFONTW lf{};
    SetFaceName(lf, u"Verdana");
    // A negative height asks for character height rather than cell height. At 96 dpi 9 · 96 / 72
    // gives −12, at 144 dpi −18.
    lf.lfHeight = -MulDiv(9, ScreenDeviceCaps(LOGPIXELSY), 72);
    ApplyLogFont(lf, true);
}

void CXColorStatic::SetBold() {
    m_bold = true;
    // The control's own font: the window's (WM_GETFONT) would drop a font set through
    // SetFont or SetDefaultFont, which never reaches the window.
    LOGFONTW lf{};
    if (m_font.GetSafeHandle() == nullptr || m_font.GetLogFont(&lf) == 0) {
        GetObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT, 0, 0)), sizeof lf, &lf);
    }
    lf.lfWeight = FW_BOLD;
    ApplyLogFont(lf, true);
}

void CXColorStatic::SetBackgroundColor(COLORREF colour) {
    m_bkColour = colour;
    // The brush must follow m_bkColour: erasing uses the brush, while the opaque text background
    // uses the colour.
    m_bkBrush.DeleteObject();
    m_bkBrush.CreateSolidBrush(colour);
    if (m_hWnd != nullptr) {
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

void CXColorStatic::OnPaint() {
    CPaintDC dc(this);
    // Restoring the saved state at the end takes the control's brush and font out of the DC before
    // it is released.
    const int saved = dc.SaveDC();
    dc.SetTextColor(m_textColour);
    dc.SetBkColor(m_bkColour);
    dc.SetBkMode(OPAQUE);
    dc.SelectObject(&m_bkBrush);
    CRect client;
    GetClientRect(&client);
    // An icon replaces the text. In a client 100 pixels wide a 32-pixel icon starts at x 34.
    if (m_icon != nullptr) {
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        dc.DrawIcon((client.Width() - cx) / 2, (client.Height() - cy) / 2, m_icon);
    } else {
        dc.SelectObject(&m_font);
        CRect text = client;
        // Margins move only the left and top edges, so right-aligned text still ends at the
        // client's right edge.
        text.left += m_xMargin;
        text.top += m_yMargin;
        dc.DrawText(withoutMnemonics(GetWindowText()), &text, textFormat(GetStyle()));
    }
    dc.RestoreDC(saved);
}

BOOL CXColorStatic::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillRect(&client, &m_bkBrush);
    return TRUE;
}
