// The main frame's own non-client area: caption, border and status strip, their hit testing,
// mouse handling and tooltips.
#include <algorithm>
#include <cstdio>

#include "mirror/ds_cache.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/win32_helpers.h"
#include "status/vl_photos_status_manager.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

// The client rectangle, the hit test and the strip paint all take the strip's height from here.
// paintChrome writes its rows out as h - 29 and h - 28, so a change here must be carried there.
constexpr int kStatusStrip = 29;
constexpr int kSideBorder = 6;

// Bitmaps of the frame, in the order of the active and inactive sets: caption fill, status
// fill, border middle, border top piece, border bottom piece.
constexpr UINT kActiveBitmaps[5] = {235, 236, 237, 238, 239};
constexpr UINT kInactiveBitmaps[5] = {298, 299, 301, 302, 303};
// The top and bottom pieces are copied at these heights, and the middle piece is stretched over
// what lies between them.
constexpr int kBorderTopHeight = 55;
constexpr int kBorderBottomHeight = 61;
constexpr UINT kMeterBitmap = 210;
constexpr UINT kBarBitmap = 316;      // below 90 %
constexpr UINT kBarFullBitmap = 315;  // from 90 % on
constexpr UINT kCaptionIconBitmap = 209;
constexpr UINT kGripBitmap = 223;
constexpr UINT kConnectedBitmap = 310;
constexpr UINT kOfflineBitmap = 311;
constexpr UINT kCloseTooltipString = 2181;
// Width of the bar in pixels at a ratio of 1.0. It starts kBarInset pixels inside the meter
// picture.
constexpr int kBarWidth = 64;
constexpr int kBarInset = 3;

// The first bitmap of each caption button's triple (normal, hover, pressed) by button size.
struct ButtonSet {
    int size;
    UINT minimise, maximise, close, restore;
};
// After the size come the first bitmaps for minimise, maximise, close and restore, so the small
// minimise button uses 388, 389 and 390.
constexpr ButtonSet kSmallButtons{15, 388, 391, 385, 424};
constexpr ButtonSet kMediumButtons{20, 217, 220, 214, 418};
constexpr ButtonSet kLargeButtons{25, 397, 400, 394, 421};

// The cancel-import button: pressed, up, hover, disabled.
constexpr UINT kCancelBitmaps[4] = {654, 655, 656, 825};
constexpr int kCancelWidth = 55;
constexpr int kCancelHeight = 20;

const COLORREF kLabelColour = RGB(50, 50, 50);

// Caption heights up to 27 give 15 pixel buttons, 28 to 32 give 20 pixel ones, and 33 or more give
// 25 pixel ones.
const ButtonSet& buttonSetFor(int captionHeight) {
    if (captionHeight <= 27) {
        return kSmallButtons;
    }
    return captionHeight > 32 ? kLargeButtons : kMediumButtons;
}

// A bitmap that was never loaded, or cannot be read, counts as 0 by 0. stretch and copy take a
// zero width as the sign to draw nothing.
CSize bitmapSize(CBitmap& bitmap) {
    BITMAP info{};
    if (bitmap.GetSafeHandle() == nullptr || bitmap.GetBitmap(&info) == 0) {
        return CSize(0, 0);
    }
    return CSize(info.bmWidth, info.bmHeight);
}

void line(CDC& dc, int x0, int y0, int x1, int y1) {
    dc.MoveTo(x0, y0);
    dc.LineTo(x1, y1);
}

// Draws `bitmap` stretched into (x, y, w, h); nothing for a missing bitmap or an empty target.
void stretch(CDC& dc, CDC& source, CBitmap& bitmap, int x, int y, int w, int h) {
    const CSize size = bitmapSize(bitmap);
    if (size.cx == 0 || w <= 0 || h <= 0) {
        return;
    }
    // The previous bitmap goes back in afterwards, because callers use one source DC for several
    // pictures and GDI does not let a bitmap be selected into two DCs at once.
    CBitmap* old = source.SelectObject(&bitmap);
    dc.StretchBlt(x, y, w, h, &source, 0, 0, size.cx, size.cy, SRCCOPY);
    source.SelectObject(old);
}

void copy(CDC& dc, CDC& source, CBitmap& bitmap, int x, int y) {
    const CSize size = bitmapSize(bitmap);
    if (size.cx == 0) {
        return;
    }
    CBitmap* old = source.SelectObject(&bitmap);
    dc.BitBlt(x, y, size.cx, size.cy, &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
}

// Leaves the bracket open for the caller to close: 0.456 gives "46% (". The output is plain ASCII,
// so widening it character by character is enough.
std::u16string formatPercent(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%% (", ratio * 100.0);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

// ---- Metrics and pictures -----------------------------------------------------------------------

void CMainFrame::recomputeMetrics() {
    // With a system caption of 23 and a sizing frame of 8 this gives 29, which selects the medium
    // buttons.
    m_captionHeight = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CXSIZEFRAME) - 2;
    // Zero until set-up is done. The painting code takes zero to mean that there is no menu band
    // to lay down or to spare.
    m_menuBarHeight = m_setupDone ? GetSystemMetrics(SM_CYMENU) + 1 : 0;
}

void CMainFrame::loadCaptionBitmaps() {
    // The same index means the same piece in both sets, so paintChrome can switch sets without
    // changing its indices. Each old bitmap is released before its successor is loaded, which lets
    // this run again.
    for (int i = 0; i < 5; ++i) {
        m_activeBitmaps[i].DeleteObject();
        loadResBitmap(kActiveBitmaps[i], m_activeBitmaps[i]);
        m_inactiveBitmaps[i].DeleteObject();
        loadResBitmap(kInactiveBitmaps[i], m_inactiveBitmaps[i]);
    }
    m_meterBitmap.DeleteObject();
    loadResBitmap(kMeterBitmap, m_meterBitmap);
    m_barBitmap.DeleteObject();
    loadResBitmap(kBarBitmap, m_barBitmap);
    m_barFullBitmap.DeleteObject();
    loadResBitmap(kBarFullBitmap, m_barFullBitmap);
}

void CMainFrame::chooseCaptionButtons() {
    const ButtonSet& set = buttonSetFor(m_captionHeight);
    const int s = set.size;
    // The close button's image list stands for all four: if it exists and the size is unchanged,
    // the pictures are already right.
    if (s == m_buttonSize && m_buttons[kClose].m_imageList.GetSafeHandle() != nullptr) {
        return;
    }
    m_buttonSize = s;
    const UINT firsts[4] = {set.minimise, set.maximise, set.close, set.restore};
    for (int i = 0; i < 4; ++i) {
        CVirtualButton& button = m_buttons[i];
        button.m_imageList.DeleteImageList();
        button.m_hasImage = {};
        // Only the size matters here. placeCaptionButtons gives the final position, and since it
        // reads m_buttonSize it has to run after this.
        button.m_rect = CRect(0, 0, s, s);
        // The triples are normal, hover, pressed; the button takes pressed, up, hover.
        button.SetBitmaps(firsts[i] + 2, firsts[i], firsts[i] + 1, 0);
    }
    // The cancel button has a single size, so it is loaded once and kept when the caption height
    // changes. Its position comes from paintStatusStrip.
    CVirtualButton& cancel = m_buttons[kCancelImport];
    if (cancel.m_imageList.GetSafeHandle() == nullptr) {
        cancel.m_rect = CRect(0, 0, kCancelWidth, kCancelHeight);
        cancel.SetBitmaps(kCancelBitmaps[0], kCancelBitmaps[1], kCancelBitmaps[2],
                          kCancelBitmaps[3]);
    }
}

void CMainFrame::buildImageLists() {
    CBitmap connected;
    CBitmap offline;
    if (loadResBitmap(kConnectedBitmap, connected)) {
        const CSize size = bitmapSize(connected);
        m_statusIcons.DeleteImageList();
        // The order of the two pictures matters: paintStatusStrip draws index 0 when connected and
        // index 1 when not.
        m_statusIcons.Create(size.cx, size.cy, ILC_COLOR32, 2, 0);
        m_statusIcons.Add(&connected, static_cast<CBitmap*>(nullptr));
        if (loadResBitmap(kOfflineBitmap, offline)) {
            m_statusIcons.Add(&offline, static_cast<CBitmap*>(nullptr));
        }
    }
    CBitmap grip;
    if (loadResBitmap(kGripBitmap, grip)) {
        const CSize size = bitmapSize(grip);
        // The grip's width also sets the size of the resize corner in OnNcHitTest.
        m_gripSize = size.cx;
        m_gripImage.DeleteImageList();
        m_gripImage.Create(size.cx, size.cy, ILC_COLOR32, 1, 0);
        m_gripImage.Add(&grip, static_cast<CBitmap*>(nullptr));
    }
    CBitmap icon;
    if (loadResBitmap(kCaptionIconBitmap, icon)) {
        const CSize size = bitmapSize(icon);
        m_iconSize = SIZE{size.cx, size.cy};
        m_captionIcon.DeleteImageList();
        m_captionIcon.Create(size.cx, size.cy, ILC_COLOR32, 1, 0);
        m_captionIcon.Add(&icon, static_cast<CBitmap*>(nullptr));
    }
}

// Lays the buttons out from the right edge, in window coordinates. With a width of 800, 20 pixel
// buttons and a caption height of 29 the step is 24, so close spans 776 to 796, maximise 752 to
// 772 and minimise 728 to 748. It must run again whenever the width, the caption height or the
// button size changes.
void CMainFrame::placeCaptionButtons() {
    if (m_hWnd == nullptr) {
        return;
    }
    const CRect window = windowRect();
    const int w = window.Width();
    const int s = m_buttonSize;
    const int step = m_captionHeight - 5;
    const CRect close(w - 4 - s, 6, w - 4, s + 6);
    CRect maximise = close;
    maximise.OffsetRect(-step, 0);
    CRect minimise = maximise;
    minimise.OffsetRect(-step, 0);
    m_buttons[kClose].m_rect = close;
    m_buttons[kMaximise].m_rect = maximise;
    // Restore lies exactly on maximise. Painting and mouse handling pick one of the two by
    // IsZoomed().
    m_buttons[kRestore].m_rect = maximise;
    m_buttons[kMinimise].m_rect = minimise;
    // OnToolHitTest works in client coordinates, so it gets its own copy of the rectangles, in the
    // order minimise, maximise, close. Their tops are negative because the caption lies above the
    // client area.
    const CPoint origin = clientOrigin();
    const CRect rects[3] = {minimise, maximise, close};
    for (int i = 0; i < 3; ++i) {
        m_clientButtonRects[i] = rects[i];
        m_clientButtonRects[i].OffsetRect(-origin.x, -origin.y);
    }
}

CRect CMainFrame::windowRect() const {
    CRect rect;
    GetWindowRect(&rect);
    return rect;
}

// The client area's offset from the window's top left corner. Subtracting it turns window
// coordinates into client ones, adding it does the reverse.
CPoint CMainFrame::clientOrigin() const {
    CPoint origin(0, 0);
    ClientToScreen(&origin);
    const CRect window = windowRect();
    return CPoint(origin.x - window.left, origin.y - window.top);
}

// The button rectangles and the window DC share this origin, so mouse points from the non-client
// messages must pass through here before they are compared with either.
CPoint CMainFrame::toWindow(CPoint screen) const {
    const CRect window = windowRect();
    return CPoint(screen.x - window.left, screen.y - window.top);
}

// ---- Geometry and hit testing -------------------------------------------------------------------

void CMainFrame::OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS* params) {
    // With or without valid rectangles the first rectangle is the proposed window rectangle.
    const RECT window = params->rgrc[0];
    // The default handling replaces the first rectangle with the system's client rectangle, which
    // is why the proposed window rectangle was copied beforehand. Only the top of the system's
    // answer is used further on.
    Default();
    if (!m_created) {
        return;
    }
    RECT& client = params->rgrc[0];
    if (IsZoomed()) {
        // Maximised, the system leaves out its sizing border, but the chrome keeps its bands
        // where they are in a normal window: the client starts below them all the same.
        const int bands = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CYCAPTION) +
                          (GetMenu() != nullptr ? GetSystemMetrics(SM_CYMENU) : 0);
        client.top = std::max<LONG>(client.top, window.top + bands);
    }
    // One more row, for the line that paintChrome draws right above the client. With a sizing
    // frame of 4, a caption of 23 and a menu of 20, the bands end at 47 and the client starts at
    // 48, which equals the ch + mh + 2 (25 + 21 + 2) that paintNonClient cuts out.
    client.top += 1;
    client.left = window.left + kSideBorder;
    client.right = window.right - kSideBorder;
    client.bottom = window.bottom - kStatusStrip;
    // A window smaller than its own borders would otherwise get a client rectangle turned inside
    // out. It becomes an empty one instead.
    client.right = std::max(client.left, client.right);
    client.bottom = std::max(client.top, client.bottom);
}

LRESULT CMainFrame::OnNcHitTest(CPoint point) {
    const CRect window = windowRect();
    const int w = window.Width();
    const int h = window.Height();
    const CPoint at = toWindow(point);
    const int g = m_gripSize;
    // Tested before anything else, so that the grip wins over the strip and the right border,
    // which cover the same corner.
    if (at.x > w - g - 2 && at.y > h - g - 2) {
        return HTBOTTOMRIGHT;
    }
    LRESULT hit = Default();
    // The places of the system's own buttons behave like the rest of the caption.
    if (hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE) {
        hit = HTCAPTION;
    }
    // The system's own caption buttons never act: ours lie over them.
    for (int i : {kClose, kMaximise, kMinimise}) {
        // HTBORDER keeps the pointer in the non-client area, so moves and clicks arrive in the
        // OnNc handlers that feed the buttons. Restore needs no test of its own because it shares
        // maximise's rectangle.
        if (m_buttons[i].m_rect.PtInRect(at)) {
            return HTBORDER;
        }
    }
    // The layer answers HTBORDER for the frame's own border pieces, where the system would find
    // nothing: both count as nothing here.
    if (hit == HTNOWHERE || hit == HTBORDER) {
        // The later tests override the earlier ones, so the strip's outer ends still resize
        // sideways. With a width of 800 the right border answers for x from 795 to 799.
        if (at.y > h - kStatusStrip && at.y < h) {
            hit = HTBORDER;
        }
        if (at.x >= 1 && at.x <= 5) {
            hit = HTLEFT;
        }
        if (at.x > w - kSideBorder && at.x < w) {
            hit = HTRIGHT;
        }
    }
    return hit;
}

// ---- Painting -----------------------------------------------------------------------------------

void CMainFrame::OnNcPaint() {
    const CRect window = windowRect();
    if (m_menuBarHeight > 0) {
        // The system draws the menu band and nothing else.
        CRect band(kSideBorder, m_captionHeight + 2, window.Width() - kSideBorder,
                   m_captionHeight + m_menuBarHeight);
        // The band is laid in the menus' background first, whole: the system's band lies
        // higher while the window is maximised, and no row of it may keep what an older,
        // narrower window showed there (or the black of a surface just grown).
        if (m_menuBackground.GetSafeHandle() != nullptr) {
            CWindowDC dc(this);
            dc.FillRect(&band, &m_menuBackground);
        }
        // WM_NCPAINT takes its region in screen coordinates, while the fill above used window
        // ones.
        band.OffsetRect(window.left, window.top);
        HRGN region = CreateRectRgnIndirect(&band);
        DefWindowProc(WM_NCPAINT, reinterpret_cast<WPARAM>(region), 0);
        ::ui::DeleteObject(region);
    }
    // Comes after the system's painting, so that the frame's own pieces end up on top. The menu
    // band is clipped out there and stays as just drawn.
    PaintNonClient();
}

BOOL CMainFrame::OnNcActivate(BOOL active) {
    if ((m_nFlags & WF_STAYACTIVE) != 0) {
        active = TRUE;
    }
    // Checked after the stay-active flag, so a disabled window is drawn inactive even while that
    // flag is set.
    if (!IsWindowEnabled()) {
        active = FALSE;
    }
    // Nothing is repainted when the state has not changed. TRUE is returned on every path, which
    // lets a deactivation go ahead.
    if (static_cast<int>(active) == m_lastNcActive) {
        return TRUE;
    }
    // The layer hides a window whose WS_VISIBLE style is taken away, so the system's caption is
    // painted here and at once painted over by the frame's own.
    DefWindowProc(WM_NCACTIVATE, active, 0);
    m_lastNcActive = active;
    SendMessage(WM_NCPAINT, 1, 0);
    return TRUE;
}

void CMainFrame::repaintChrome() {
    if (m_hWnd != nullptr && m_created && IsWindowVisible() && !IsIconic()) {
        // Goes through the message rather than straight to PaintNonClient, so that OnNcPaint
        // renews the menu band too.
        SendMessage(WM_NCPAINT, 1, 0);
    }
}

// Limits how often the strip is painted. Of three quick changes the first paints at once, while
// the second and third only set the flag and are shown together by the next timer tick. The tick
// after that finds nothing new and stops the timer.
void CMainFrame::repaintStatusStrip() {
    m_statusDirty = true;
    if (m_statusTimerOn || m_hWnd == nullptr) {
        return;
    }
    // The first change after a quiet period shows at once; the timer then takes the next. A
    // window not shown paints nothing now: showing it paints the whole chrome.
    if (paintStatusStripNow()) {
        m_statusTimerOn = SetTimer(kStatusRepaintTimer, kStatusRepaintInterval) != 0;
    }
}

bool CMainFrame::paintStatusStripNow() {
    const CRect window = windowRect();
    const CRect strip(0, window.Height() - kStatusStrip, window.Width(), window.Height());
    return paintNonClient(&strip);
}

void CMainFrame::onStatusRepaintTimer() {
    // After a quiet interval (or once the window is away) the next change paints at once.
    if (!m_statusDirty || !paintStatusStripNow()) {
        KillTimer(kStatusRepaintTimer);
        m_statusTimerOn = false;
    }
}

bool CMainFrame::drawnActive() const {
    // The frame's own menus and pop-ups keep it drawn active while they are open.
    return m_active || (m_nFlags & WF_STAYACTIVE) != 0;
}

void CMainFrame::PaintNonClient() {
    paintNonClient(nullptr);
}

// Paints the whole chrome, or just the part inside `only`, given in window coordinates. Returns
// false when nothing was painted, and the status timer relies on that to know when to stop.
bool CMainFrame::paintNonClient(const CRect* only) {
    if (m_hWnd == nullptr || !m_created || IsIconic() || !IsWindowVisible()) {
        return false;
    }
    const CRect window = windowRect();
    const int w = window.Width();
    const int h = window.Height();
    const int ch = m_captionHeight;
    const int mh = m_menuBarHeight;
    const CRect whole(0, 0, w, h);
    CRect drawn = whole;
    if (only != nullptr && !drawn.IntersectRect(&whole, only)) {
        return false;
    }
    // Both a whole paint and a strip paint show the status as it now stands.
    m_statusDirty = false;
    CWindowDC target(this);
    if (only != nullptr) {
        ++m_statusStripRepaints;
        target.IntersectClipRect(&drawn);
    }
    if (mh > 0) {
        // The menu band belongs to the system's painting in OnNcPaint and must not be covered
        // here.
        target.ExcludeClipRect(kSideBorder, ch + 2, w - kSideBorder, ch + mh);
    }
    // This rectangle has to match the client area set in OnNcCalcSize. If it were smaller, the
    // chrome would paint over the client. If larger, a strip of border would stay unpainted.
    target.ExcludeClipRect(kSideBorder, ch + mh + 2, w - kSideBorder, h - kStatusStrip);
    // Declared after the target and therefore destroyed before it, so the window DC outlives the
    // DC that was built on it.
    CMemDC dc(&target, &drawn);
    // The list is rebuilt by each paint. A strip paint also runs paintChrome in full and is
    // limited only by clipping, so the title's box is entered again.
    m_textBoxes.clear();
    paintChrome(dc, whole);
    // Has to come before the buttons are drawn, because it moves the cancel button to the end of
    // the status text.
    paintStatusStrip(dc, whole);
    if (!IsZoomed() && m_gripImage.GetSafeHandle() != nullptr) {
        m_gripImage.Draw(&dc, 0, CPoint(w - 16, h - 16), ILD_NORMAL);
    }
    m_buttons[kMinimise].Draw(&dc);
    m_buttons[kClose].Draw(&dc);
    m_buttons[kCancelImport].Draw(&dc);
    m_buttons[IsZoomed() ? kRestore : kMaximise].Draw(&dc);
    return true;
}

void CMainFrame::paintChrome(CDC& dc, const CRect& window) {
    const int w = window.Width();
    const int h = window.Height();
    const int ch = m_captionHeight;
    const int mh = m_menuBarHeight;
    std::array<CBitmap, 5>& set = drawnActive() ? m_activeBitmaps : m_inactiveBitmaps;
    CDC source;
    source.CreateCompatibleDC(&dc);
    stretch(dc, source, set[0], 1, 1, w - 2, ch);
    // Fills the 27 rows from h - 28 to h - 2, between the inner line at h - 29 and the outer line
    // at h - 1.
    stretch(dc, source, set[1], 1, h - 28, w - 2, 27);
    // Left and right border, four pixels wide each. With a height of 600 and a caption height of
    // 29, the top piece covers rows 30 to 84, the middle 85 to 510 and the bottom 511 to 571. In a
    // window too low for a middle piece, stretch draws nothing.
    for (int x : {1, w - 5}) {
        copy(dc, source, set[3], x, ch + 1);
        stretch(dc, source, set[2], x, ch + 1 + kBorderTopHeight, 4,
                h - kBorderBottomHeight - 28 - (ch + 1 + kBorderTopHeight));
        copy(dc, source, set[4], x, h - 28 - kBorderBottomHeight);
    }

    CPen outer(PS_SOLID, 1, RGB(137, 137, 137));
    CPen* oldPen = dc.SelectObject(&outer);
    // LineTo leaves out its end point, but the next side starts there, so the closed outline has
    // no gaps at the corners.
    dc.MoveTo(0, 0);
    dc.LineTo(w - 1, 0);
    dc.LineTo(w - 1, h - 1);
    dc.LineTo(0, h - 1);
    dc.LineTo(0, 0);
    CPen inner(PS_SOLID, 1, RGB(147, 147, 147));
    dc.SelectObject(&inner);
    dc.MoveTo(5, ch + 1);
    dc.LineTo(w - 6, ch + 1);
    dc.LineTo(w - 6, h - 29);
    dc.LineTo(5, h - 29);
    dc.LineTo(5, ch + 1);
    CPen bandBottom(PS_SOLID, 1, RGB(142, 142, 142));
    dc.SelectObject(&bandBottom);
    line(dc, 5, ch + mh, w - 6, ch + mh);
    CPen clientTop(PS_SOLID, 1, RGB(152, 152, 152));
    dc.SelectObject(&clientTop);
    line(dc, 5, ch + mh + 1, w - 6, ch + mh + 1);
    // The old pen goes back before the local pens are destroyed, since a pen must not be deleted
    // while a DC still holds it.
    dc.SelectObject(oldPen);

    // Centres the icon, one pixel low: a caption of 29 and an icon of 16 give (29 - 16 + 2) / 2 =
    // 7. The title hangs from the same value.
    const int iconTop = (ch - m_iconSize.cy + 2) / 2;
    if (m_captionIcon.GetSafeHandle() != nullptr) {
        m_captionIcon.Draw(&dc, 0, CPoint(14, iconTop), ILD_NORMAL);
    }
    // The fonts come with the set-up that ends start-up; a frame shown before it (a window
    // manager mapping it early) draws its chrome without texts.
    if (m_titleFont.GetSafeHandle() == nullptr) {
        return;
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetTextAlign(TA_LEFT | TA_TOP);
    CFont* oldFont = dc.SelectObject(&m_titleFont);
    dc.TextOut(34, iconTop + 3, m_title);
    // Must run while the title font is still selected, because noteText measures with the DC's
    // current font.
    noteText(dc, CPoint(34, iconTop + 3), m_title);
    dc.SelectObject(oldFont);
}

void CMainFrame::readUsage() {
    // Starts from the defaults, so figures from an earlier session cannot linger when there is no
    // mirror, no bound session or the program is quitting.
    m_usage = Usage{};
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || !m_sessionBound) {
        return;
    }
    if (!m_quitting) {
        m_usage.used = static_cast<double>(mirror->usage());
        m_usage.quota = static_cast<double>(mirror->quota());
    }
    if (m_usage.quota > 0) {
        // Keeps the ratio between 0 and 1: 45 of 60 gives 0.75, 120 of 100 gives 1.0. A quota of
        // zero or less never reaches the division.
        m_usage.ratio = std::min(1.0, std::max(0.0, m_usage.used) / m_usage.quota);
    }
}

int CMainFrame::accountLevel() const {
    DsCache* mirror = DsCache::instance();
    // Without a mirror the level is -1, which differs from the 1 that paintStatusStrip asks for
    // before it shows the usage.
    return mirror != nullptr ? mirror->getOriginalsQuotaKind() : -1;
}

void CMainFrame::paintStatusStrip(CDC& dc, const CRect& window) {
    const int h = window.Height();
    if (m_statusFont.GetSafeHandle() == nullptr) {
        return;
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kLabelColour);
    dc.SetTextAlign(TA_LEFT | TA_TOP);
    CFont* oldFont = dc.SelectObject(&m_statusFont);
    int statusLabelX = 26;
    // Emptied first, so that no tooltip answers for the meter when the usage part is not drawn.
    m_usageRect.SetRectEmpty();
    if (!m_quitting && DsCache::instance() != nullptr && accountLevel() == 1) {
        const std::u16string label = u"Account Usage:";
        dc.TextOut(14, h - 21, label);
        noteText(dc, CPoint(14, h - 21), label);
        // Everything in the strip is placed from the measured end of the piece before it, so a
        // wider label or text pushes the rest to the right.
        const int labelEnd = 14 + dc.GetTextExtent(label).cx;
        readUsage();
        const CSize meter = bitmapSize(m_meterBitmap);
        const int meterX = labelEnd + 20;
        const int meterY = h - kStatusStrip + (kStatusStrip - meter.cy) / 2;
        CDC source;
        source.CreateCompatibleDC(&dc);
        copy(dc, source, m_meterBitmap, meterX, meterY);
        m_usageRect = CRect(meterX, meterY, meterX + meter.cx, meterY + meter.cy);
        // A ratio of 0.75 gives 48 pixels. A ratio of 0 gives no width, and stretch then draws
        // nothing.
        const int barWidth = static_cast<int>(m_usage.ratio * kBarWidth);
        CBitmap& fill = m_usage.ratio < 0.9 ? m_barBitmap : m_barFullBitmap;
        const CSize fillSize = bitmapSize(fill);
        stretch(dc, source, fill, meterX + kBarInset, meterY + kBarInset, barWidth, fillSize.cy);
        statusLabelX = m_usageRect.right + 26;
    }
    const std::u16string label = u"Status:";
    dc.TextOut(statusLabelX, h - 21, label);
    noteText(dc, CPoint(statusLabelX, h - 21), label);
    const int iconX = statusLabelX + dc.GetTextExtent(label).cx + 5;
    m_statusIconPoint = CPoint(iconX, h - 20);
    if (m_statusIcons.GetSafeHandle() != nullptr) {
        m_statusIcons.Draw(&dc, m_statusConnected ? 0 : 1, CPoint(iconX, h - 20), ILD_NORMAL);
    }
    const std::u16string text = shownStatusLine();
    const int textX = iconX + 15;
    dc.TextOut(textX, h - 21, text);
    noteText(dc, CPoint(textX, h - 21), text);
    const int textEnd = textX + dc.GetTextExtent(text).cx;
    if (!m_quitting) {
        // The button follows the end of the text, 55 by 20 pixels like its pictures. Its hit area
        // therefore moves only when the strip is painted. While quitting, the rectangle stays as
        // it was.
        m_buttons[kCancelImport].m_rect = CRect(textEnd + 20, h - 25, textEnd + 75, h - 5);
    }
    dc.SelectObject(oldFont);
}

void CMainFrame::noteText(CDC& dc, CPoint at, const std::u16string& text) {
    const CSize extent = dc.GetTextExtent(text);
    m_textBoxes.emplace_back(at.x, at.y, at.x + extent.cx, at.y + extent.cy);
}

std::u16string CMainFrame::shownStatusLine() const {
    return m_quitting ? m_statusText + u" (Quitting...Please wait)" : m_statusText;
}

// ---- Mouse --------------------------------------------------------------------------------------

bool CMainFrame::passToButtons(int event, CPoint at, int* taker) {
    // Every button on show gets the event, not only the one under the pointer, and the redraw
    // wishes are gathered with |= so that none of the calls is skipped.
    bool redraw = false;
    for (int i = 0; i < static_cast<int>(m_buttons.size()); ++i) {
        CVirtualButton& button = m_buttons[i];
        // Maximise and restore share one place; only the one shown takes the pointer.
        if (i == (IsZoomed() ? kMaximise : kRestore)) {
            continue;
        }
        bool hit = false;
        redraw |= button.OnMouseEvent(event, at.x, at.y, &hit);
        // The caller must start with -1 in `taker`. The first button hit is kept and later hits do
        // not replace it.
        if (hit && taker != nullptr && *taker < 0) {
            *taker = i;
        }
    }
    return redraw;
}

void CMainFrame::OnNcMouseMove(UINT, CPoint point) {
    // Windows ends the tracking once it has sent the leave message, so it is requested once per
    // visit and again on the first move after OnNcMouseLeave.
    if (!m_trackingLeave) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE | TME_NONCLIENT;
        track.hwndTrack = m_hWnd;
        TrackMouseEvent(&track);
        m_trackingLeave = true;
    }
    if (passToButtons(CVirtualButton::kMouseMove, toWindow(point), nullptr)) {
        repaintChrome();
    }
    Default();
}

void CMainFrame::OnNcMouseLeave() {
    m_trackingLeave = false;
    // A point far outside the window lies in no button's rectangle, so a button that was lit by
    // the pointer sees it gone.
    if (passToButtons(CVirtualButton::kMouseMove, CPoint(-10000, -10000), nullptr)) {
        repaintChrome();
    }
}

void CMainFrame::OnNcLButtonDown(UINT, CPoint point) {
    int taker = -1;
    const bool redraw = passToButtons(CVirtualButton::kButtonDown, toWindow(point), &taker);
    m_pressedButton = taker;
    if (redraw) {
        repaintChrome();
    }
    Default();
}

void CMainFrame::OnNcLButtonUp(UINT, CPoint point) {
    bool redraw = false;
    int clicked = -1;
    // The release goes only to the button that took the press. Pressing one button and letting go
    // over another therefore triggers neither.
    if (m_pressedButton >= 0) {
        CVirtualButton& button = m_buttons[m_pressedButton];
        const CPoint at = toWindow(point);
        bool hit = false;
        redraw = button.OnMouseEvent(CVirtualButton::kButtonUp, at.x, at.y, &hit);
        if (hit) {
            button.m_hover = false;
            clicked = m_pressedButton;
        }
    }
    m_pressedButton = -1;
    if (redraw) {
        repaintChrome();
    }
    // The action comes after m_pressedButton is reset and the chrome repainted, because it can
    // minimise, resize or close the window and so set off further messages. `clicked` carries the
    // index past the reset.
    if (clicked >= 0) {
        actOnButton(clicked);
    }
    Default();
}

void CMainFrame::actOnButton(int index) {
    switch (index) {
        case kMinimise:
            ShowWindow(SW_SHOWMINIMIZED);
            break;
        case kMaximise:
        case kRestore:
            ShowWindow(IsZoomed() ? SW_RESTORE : SW_MAXIMIZE);
            break;
        case kClose:
            CloseByPerson();
            break;
        case kCancelImport:
            if (DsCache* mirror = DsCache::instance()) {
                mirror->cancelImport();
            }
            break;
        default:
            break;
    }
}

// ---- Tooltips -----------------------------------------------------------------------------------

INT_PTR CMainFrame::OnToolHitTest(CPoint point, TOOLINFO* ti) const {
    // The point arrives in client coordinates. The meter's rectangle is kept in window ones and
    // needs the shifted point, while the button rectangles were already converted by
    // placeCaptionButtons.
    const CPoint origin = clientOrigin();
    const CPoint at(point.x + origin.x, point.y + origin.y);
    std::u16string text;
    CRect rect;
    UINT_PTR id = 0;
    if (!m_usageRect.IsRectEmpty() && m_usageRect.PtInRect(at)) {
        rect = m_usageRect;
        rect.OffsetRect(-origin.x, -origin.y);
        // Each tool has its own id, since the return value is 0 for all of them and cannot tell
        // them apart.
        id = 1;
        if (m_usage.quota >= 0) {
            // Capped at the quota to agree with the ratio: a use of 120 with a quota of 100 reads
            // as 100% with equal amounts on both sides of "of". A negative quota is reported as
            // unknown.
            const double used = std::min(m_usage.used, m_usage.quota);
            text = formatPercent(m_usage.ratio) + formatByteSize(static_cast<float>(used)) +
                   u" of " + formatByteSize(static_cast<float>(m_usage.quota)) + u") used";
        } else {
            text = u"(unknown)";
        }
    } else if (m_clientButtonRects[0].PtInRect(point)) {
        rect = m_clientButtonRects[0];
        id = 2;
        text = u"Minimize";
    } else if (m_clientButtonRects[1].PtInRect(point)) {
        rect = m_clientButtonRects[1];
        id = 3;
        text = u"Restore Down / Maximize";
    } else if (m_clientButtonRects[2].PtInRect(point)) {
        rect = m_clientButtonRects[2];
        id = 4;
        text = loadResString(kCloseTooltipString);
    } else {
        return -1;
    }
    ti->cbSize = sizeof(TOOLINFO);
    ti->hwnd = m_hWnd;
    ti->uId = id;
    ti->rect = rect;
    // `text` is local and ends with this call, so the tool info must not be given a pointer into
    // it.
    ti->lpszText = DuplicateToolText(text);
    return 0;
}
