/*
 * Draws and runs bitmap scroll bars in the window's non-client area and keeps the scroll position
 * of the content. A new content size forces a frame recalculation, in which OnNcCalcSize decides
 * which bars show, takes their strips from the client area and lays out the rectangles that hit
 * testing and painting share. A press on a bar is classified by HitTestScrollBar and captures the
 * mouse; moves, the repeat timer and the release then act on m_nPressedPart. Pointer, key, wheel,
 * timer and layout code all scroll through the virtual ScrollBy, which clamps the position. The
 * bitmaps must be loaded first, since a bar without them stays hidden.
 */
#include "ui/views/c_scroll_view_ex.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

// The ids stand in the order of the bitmap indices, because SetScrollBarBitmaps loads entry i into
// bitmaps[i]. Reordering them would draw the wrong piece.
const ScrollBarBitmapIds CScrollViewEx::kVerticalSet{
    {292, 367, 372, 371, 382, 381, 380, 293, 294, 373, 288, 289, 374}, 20, 16};
const ScrollBarBitmapIds CScrollViewEx::kHorizontalSet{
    {330, 368, 369, 370, 383, 384, 379, 331, 332, 333, 334, 335, 337}, 20, 16};

namespace {

// Parts that repeat under the timer while held, as opposed to thumbs, which are dragged. The range
// tests rely on the arrows and page areas of each bar being consecutive enumerators.
bool isArrowOrTrack(int part) {
    return (part >= CScrollViewEx::kUpArrow && part <= CScrollViewEx::kPageDown) ||
           (part >= CScrollViewEx::kLeftArrow && part <= CScrollViewEx::kPageRight);
}

bool isArrow(int part) {
    return part == CScrollViewEx::kUpArrow || part == CScrollViewEx::kDownArrow ||
           part == CScrollViewEx::kLeftArrow || part == CScrollViewEx::kRightArrow;
}

// Relies on kVThumb and the vertical arrows and page areas forming one run of enumerators that
// holds no horizontal part.
bool isVerticalPart(int part) {
    return part >= CScrollViewEx::kVThumb && part <= CScrollViewEx::kPageDown;
}

// A bitmap that isn't loaded measures 0 by 0, so layout code can use the result without a check of
// its own.
CSize bitmapSize(const CBitmap& bitmap) {
    BITMAP info{};
    if (bitmap.m_hObject == nullptr || bitmap.GetBitmap(&info) == 0) {
        return CSize(0, 0);
    }
    return CSize(info.bmWidth, info.bmHeight);
}

// Right and bottom are excluded, so two rectangles that share an edge never both claim the same
// pixel.
bool contains(const CRect& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// a * b / c in 64 bits, so long content cannot overflow the product.
int mulDiv(int a, int b, int c) {
    // The result is truncated toward zero. Callers must rule out c == 0 first, as the thumb
    // conversions and the bar layouts do.
    return static_cast<int>(static_cast<int64_t>(a) * b / c);
}

}  // namespace

const CRuntimeClass* CScrollViewEx::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CScrollViewEx", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CScrollViewEx::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CScrollViewEx::GetThisMessageMap() {
    // Handlers are reached through this table, so a new one needs an entry here as well as a
    // declaration. Messages without an entry go on to the map of CView.
    static const MessageMap map{CView::GetThisMessageMap(),
                                {
                                    OnWmKeyDown(&CScrollViewEx::OnKeyDown),
                                    OnWmMouseWheel(&CScrollViewEx::OnMouseWheel),
                                    OnWmNcHitTest(&CScrollViewEx::OnNcHitTest),
                                    OnWmNcMouseMove(&CScrollViewEx::OnNcMouseMove),
                                    OnWmNcMouseLeave(&CScrollViewEx::OnNcMouseLeave),
                                    OnWmNcLButtonDown(&CScrollViewEx::OnNcLButtonDown),
                                    OnWmNcLButtonDblClk(&CScrollViewEx::OnNcLButtonDblClk),
                                    OnWmMouseMove(&CScrollViewEx::OnMouseMove),
                                    OnWmLButtonUp(&CScrollViewEx::OnLButtonUp),
                                    OnWmNcCalcSize(&CScrollViewEx::OnNcCalcSize),
                                    OnWmNcPaint(&CScrollViewEx::OnNcPaint),
                                    OnWmTimer(&CScrollViewEx::OnTimer),
                                    OnWmCaptureChanged(&CScrollViewEx::OnCaptureChanged),
                                }};
    return &map;
}

const MessageMap* CScrollViewEx::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CScrollViewEx::PreTranslateMessage(MSG* msg) {
    return CView::PreTranslateMessage(msg);
}

// ---- Scrolling ---------------------------------------------------------------------------------

void CScrollViewEx::ScrollBy(int dx, int dy, UINT flags) {
    CRect client;
    GetClientRect(&client);
    // One axis per call: any nonzero dy selects the vertical one and dx is then ignored. Positive
    // amounts move the content down or right, which lowers the scroll position.
    const bool vertical = dy != 0;
    int& position = vertical ? m_nScrollY : m_nScrollX;
    const int content = vertical ? m_nContentHeight : m_nContentWidth;
    const int extent = vertical ? client.Height() : client.Width();
    const int delta = vertical ? dy : dx;
    const int limit = std::max(0, content - extent);
    // With content 1000, client 400 and position 580, a dy of -50 asks for 630 and is held at the
    // limit of 600. Content shorter than the client has limit 0 and so stays at the start.
    const int target = std::clamp(position - delta, 0, limit);
    if (target == position) {
        return;
    }
    // The pixels shift by the clamped distance, not by the requested one: in that example 580 -
    // 600 gives -20, so the window contents move up by 20.
    const int moved = position - target;
    ScrollWindowEx(m_hWnd, vertical ? 0 : moved, vertical ? moved : 0, nullptr, nullptr, nullptr,
                   nullptr, flags);
    position = target;
    ScrollBar& bar = vertical ? m_vBar : m_hBar;
    // Only the thumb's place changes here. Its length depends on the content and client sizes and
    // is kept from the last layout.
    const int thumb = ThumbPosFromScrollPos(vertical, target);
    if (vertical) {
        const int length = bar.thumbRect.Height();
        bar.thumbRect.top = thumb;
        bar.thumbRect.bottom = thumb + length;
    } else {
        const int length = bar.thumbRect.Width();
        bar.thumbRect.left = thumb;
        bar.thumbRect.right = thumb + length;
    }
    DrawScrollBar(vertical);
}

// Turns an absolute position into the relative move ScrollBy expects. As that handles one axis per
// call, callers change one coordinate and pass the current value for the other.
void CScrollViewEx::ScrollTo(int x, int y) {
    ScrollBy(m_nScrollX - x, m_nScrollY - y, kScrollFlags);
}

// When the content is shorter than the client the target is negative, and ScrollBy clamps it to 0.
void CScrollViewEx::ScrollToEnd() {
    ScrollTo(m_nScrollX, m_nContentHeight - m_nClientHeight);
}

// An unchanged size returns early and so avoids a frame recalculation and its repaint. Otherwise
// both sizes must be stored before RecalcBars, because OnNcCalcSize reads them while that call
// runs.
void CScrollViewEx::SetContentSize(int width, int height) {
    if (width == m_nContentWidth && height == m_nContentHeight) {
        return;
    }
    m_nContentWidth = width;
    m_nContentHeight = height;
    RecalcBars();
}

// Moves and resizes nothing: SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, and OnNcCalcSize
// then does the work. Before the window exists there is nothing to recalculate.
void CScrollViewEx::RecalcBars() {
    if (m_hWnd != nullptr) {
        SetWindowPos(nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
}

// Maps the scroll range linearly onto the thumb's travel. With travel from 16 to 238, content 1000
// and client 400, position 300 gives 16 + 300 * 222 / 600 = 127.
int CScrollViewEx::ThumbPosFromScrollPos(bool vertical, int pos) const {
    const ScrollBar& bar = vertical ? m_vBar : m_hBar;
    const int travel = bar.thumbTravelEnd - bar.thumbTravelStart;
    const int range =
        vertical ? m_nContentHeight - m_nClientHeight : m_nContentWidth - m_nClientWidth;
    // Besides hidden bars this catches an empty range, which would otherwise be a division by
    // zero.
    if (!bar.visible || travel <= 0 || range <= 0) {
        return 0;
    }
    return bar.thumbTravelStart + mulDiv(pos, travel, range);
}

// The inverse mapping: thumb 127 in the same example gives 600 * 111 / 222 = 300. Both directions
// truncate, so with other numbers a round trip can lose a few pixels.
int CScrollViewEx::ScrollPosFromThumbPos(int thumb, bool vertical) const {
    const ScrollBar& bar = vertical ? m_vBar : m_hBar;
    const int travel = bar.thumbTravelEnd - bar.thumbTravelStart;
    const int range =
        vertical ? m_nContentHeight - m_nClientHeight : m_nContentWidth - m_nClientWidth;
    if (!bar.visible || travel <= 0) {
        return 0;
    }
    return mulDiv(range, thumb - bar.thumbTravelStart, travel);
}

// ---- Bitmaps -----------------------------------------------------------------------------------

void CScrollViewEx::SetScrollBarBitmaps(int arrowInset, const ScrollBarBitmapIds& ids,
                                        bool vertical) {
    // The inset is shared by both bars, as is m_bAlphaBlend below, so the last call decides them
    // for the two.
    m_nArrowInset = arrowInset;
    ScrollBar& bar = vertical ? m_vBar : m_hBar;
    for (int i = 0; i < kBitmapCount; ++i) {
        // The old bitmap is released before its slot is loaded again. Reloading also means the
        // caps are premultiplied from fresh pixels and never twice.
        bar.bitmaps[i].DeleteObject();
        bar.bitmaps[i].LoadBitmap(ids.ids[i]);
    }
    bar.minThumbLength = ids.minThumbLength;
    bar.thumbTravelStart = ids.thumbTravelStart;
    // Start and end are equal until the first layout, so the travel is empty and both thumb
    // conversions return 0 instead of dividing by it.
    bar.thumbTravelEnd = ids.thumbTravelStart;

    HDC screen = ui::GetDC(nullptr);
    const int depth = ui::GetDeviceCaps(screen, BITSPIXEL);
    ui::ReleaseDC(nullptr, screen);
    if (depth >= 32) {
        // Only the caps are drawn with per-pixel alpha. The thumb's middle, the track and the
        // arrows are copied with SRCCOPY and keep their pixels as loaded.
        for (int cap : {kThumbStart, kThumbEnd, kHotThumbStart, kHotThumbEnd}) {
            PremultiplyBitmapAlpha(bar.bitmaps[cap]);
        }
        m_bAlphaBlend = true;
    } else {
        m_bAlphaBlend = false;
    }
    const CSize track = bitmapSize(bar.bitmaps[kTrack]);
    const CSize first = bitmapSize(bar.bitmaps[kFirstArrow]);
    const CSize second = bitmapSize(bar.bitmaps[kSecondArrow]);
    bar.trackRect.SetRect(0, 0, track.cx, track.cy);
    bar.firstArrowRect.SetRect(0, 0, first.cx, first.cy);
    bar.secondArrowRect.SetRect(0, 0, second.cx, second.cy);
}

// AlphaBlend with AC_SRC_ALPHA expects colour channels already multiplied by alpha. The bits are
// read out, scaled in place and written back; a bitmap that isn't loaded is left alone.
void CScrollViewEx::PremultiplyBitmapAlpha(CBitmap& bitmap) {
    BITMAP info{};
    if (bitmap.m_hObject == nullptr || bitmap.GetBitmap(&info) == 0) {
        return;
    }
    const std::size_t size =
        static_cast<std::size_t>(info.bmWidthBytes) * static_cast<std::size_t>(info.bmHeight);
    std::vector<uint8_t> bits(size);
    const DWORD got = bitmap.GetBitmapBits(static_cast<DWORD>(size), bits.data());
    // Steps through four-byte pixels with alpha in the last byte. The bound uses the number of
    // bytes really copied, so a failed read changes nothing.
    for (std::size_t i = 0; i + 3 < got; i += 4) {
        const unsigned alpha = bits[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // A channel of 200 with alpha 128 becomes 200 * 128 / 255 = 100; alpha 255 leaves it
            // as it was and alpha 0 clears it.
            bits[i + c] = static_cast<uint8_t>(bits[i + c] * alpha / 255);
        }
    }
    bitmap.SetBitmapBits(got, bits.data());
}

// ---- Layout ------------------------------------------------------------------------------------

void CScrollViewEx::OnNcCalcSize(BOOL /*calcValidRects*/, NCCALCSIZE_PARAMS* params) {
    // Default processing comes first, so that rgrc[0] already holds the client rectangle Windows
    // proposes. The bar strips are then cut from its right and bottom.
    Default();
    RECT& proposed = params->rgrc[0];
    const int width = proposed.right - proposed.left;
    const int height = proposed.bottom - proposed.top;
    // Both decided on the full rectangle, before either bar takes its strip.
    m_vBar.visible = m_vBar.wanted && m_vBar.loaded() && height < m_nContentHeight;
    m_hBar.visible = m_hBar.wanted && m_hBar.loaded() && width < m_nContentWidth;
    if (m_vBar.visible) {
        proposed.right -= bitmapSize(m_vBar.bitmaps[kTrack]).cx;
    }
    if (m_hBar.visible) {
        proposed.bottom -= bitmapSize(m_hBar.bitmaps[kTrack]).cy;
    }
    m_nClientWidth = std::max(0L, static_cast<long>(proposed.right - proposed.left));
    m_nClientHeight = std::max(0L, static_cast<long>(proposed.bottom - proposed.top));
    // No empty space after the content when the client grew.
    if (m_nContentHeight - m_nScrollY < m_nClientHeight) {
        // With content 1000 and position 600, a client that grows from 400 to 500 would leave 100
        // empty pixels. The call passes 500 + 600 - 1000 = 100 and the position drops to 500.
        ScrollBy(0, m_nClientHeight + m_nScrollY - m_nContentHeight, kScrollFlags);
    }
    if (m_nContentWidth - m_nScrollX < m_nClientWidth) {
        ScrollBy(m_nClientWidth + m_nScrollX - m_nContentWidth, 0, kScrollFlags);
    }
    // The bars are laid out after the position has been corrected, because the thumb is placed
    // from it.
    if (m_vBar.visible) {
        LayoutVerticalBar();
    }
    if (m_hBar.visible) {
        LayoutHorizontalBar();
    }
}

// Places the bar just right of the client area, with the track filling the space between the two
// arrows. It needs the client size OnNcCalcSize has just stored, and sets the travel end before it
// asks for the thumb position, which depends on it.
void CScrollViewEx::LayoutVerticalBar() {
    ScrollBar& bar = m_vBar;
    const int x = m_nClientWidth;
    const int thickness = bitmapSize(bar.bitmaps[kTrack]).cx;
    const CSize first = bitmapSize(bar.bitmaps[kFirstArrow]);
    const CSize second = bitmapSize(bar.bitmaps[kSecondArrow]);
    bar.barRect.SetRect(x, 0, x + thickness, m_nClientHeight);
    bar.firstArrowRect.SetRect(x, 0, x + first.cx, first.cy);
    bar.secondArrowRect.SetRect(x, m_nClientHeight - second.cy, x + second.cx, m_nClientHeight);
    bar.trackRect.SetRect(x, bar.firstArrowRect.bottom, x + thickness, bar.secondArrowRect.top);
    // The thumb covers the same share of the track as the client does of the content: track 368,
    // client 400 and content 1000 give 147. Very long content would shrink it to almost nothing,
    // hence the minimum.
    const int length = std::max(
        bar.minThumbLength, m_nContentHeight > 0
                                ? mulDiv(bar.trackRect.Height(), m_nClientHeight, m_nContentHeight)
                                : 0);
    // The last allowed thumb top, not the end of the track. Client 400, travel start 16 and length
    // 147 give 238.
    bar.thumbTravelEnd = m_nClientHeight - bar.thumbTravelStart - length + 1;
    const int thumb = ThumbPosFromScrollPos(true, m_nScrollY);
    bar.thumbRect.SetRect(x, thumb, x + thickness, thumb + length);
}

// The same steps as for the vertical bar with the axes exchanged; the strip lies just below the
// client area.
void CScrollViewEx::LayoutHorizontalBar() {
    ScrollBar& bar = m_hBar;
    const int y = m_nClientHeight;
    const int thickness = bitmapSize(bar.bitmaps[kTrack]).cy;
    const CSize first = bitmapSize(bar.bitmaps[kFirstArrow]);
    const CSize second = bitmapSize(bar.bitmaps[kSecondArrow]);
    bar.barRect.SetRect(0, y, m_nClientWidth, y + thickness);
    bar.firstArrowRect.SetRect(0, y, first.cx, y + first.cy);
    bar.secondArrowRect.SetRect(m_nClientWidth - second.cx, y, m_nClientWidth, y + second.cy);
    bar.trackRect.SetRect(bar.firstArrowRect.right, y, bar.secondArrowRect.left, y + thickness);
    const int length = std::max(
        bar.minThumbLength,
        m_nContentWidth > 0 ? mulDiv(bar.trackRect.Width(), m_nClientWidth, m_nContentWidth) : 0);
    bar.thumbTravelEnd = m_nClientWidth - bar.thumbTravelStart - length + 1;
    const int thumb = ThumbPosFromScrollPos(false, m_nScrollX);
    bar.thumbRect.SetRect(thumb, y, thumb + length, y + thickness);
}

// ---- Hit testing -------------------------------------------------------------------------------

int CScrollViewEx::HitTestScrollBar(int x, int y) const {
    // The inset moves the border between an arrow and its page area toward the arrow. With an
    // inset of 4 and a first arrow 16 high, y from 0 to 11 hits the arrow, while 12 to 15 already
    // counts as paging when the thumb lies below.
    const int k = m_nArrowInset;
    if (m_vBar.visible) {
        const ScrollBar& bar = m_vBar;
        if (contains(bar.firstArrowRect, x, y + k))
            return kUpArrow;
        // barRect covers the arrows too, so each arrow has to be tested before the page area
        // beside it.
        if (contains(bar.barRect, x, y + k) && y < bar.thumbRect.top)
            return kPageUp;
        if (contains(bar.secondArrowRect, x, y - k))
            return kDownArrow;
        if (contains(bar.barRect, x, y - k) && y > bar.thumbRect.bottom)
            return kPageDown;
        if (contains(bar.thumbRect, x, y - k) || contains(bar.thumbRect, x, y + k))
            return kVThumb;
    }
    if (m_hBar.visible) {
        const ScrollBar& bar = m_hBar;
        if (contains(bar.firstArrowRect, x + k, y))
            return kLeftArrow;
        if (contains(bar.barRect, x + k, y) && x < bar.thumbRect.left)
            return kPageLeft;
        if (contains(bar.secondArrowRect, x - k, y))
            return kRightArrow;
        if (contains(bar.barRect, x - k, y) && x > bar.thumbRect.right)
            return kPageRight;
        if (contains(bar.thumbRect, x - k, y) || contains(bar.thumbRect, x + k, y))
            return kHThumb;
    }
    return kNone;
}

// Claiming the strips as scroll bars makes Windows send non-client mouse messages for them, which
// the OnNc handlers pick up. The point is relative to the window here but to the client in those
// handlers, so both match barRect only while the client starts at the window's top left corner.
LRESULT CScrollViewEx::OnNcHitTest(CPoint screen) {
    CRect window;
    GetWindowRect(&window);
    const int x = screen.x - window.left;
    const int y = screen.y - window.top;
    if (m_vBar.visible && contains(m_vBar.barRect, x, y)) {
        return HTVSCROLL;
    }
    if (m_hBar.visible && contains(m_hBar.barRect, x, y)) {
        return HTHSCROLL;
    }
    return Default();
}

// ---- Pointer -----------------------------------------------------------------------------------

void CScrollViewEx::RedrawVisibleBars() {
    if (m_vBar.visible) {
        DrawScrollBar(true);
    }
    if (m_hBar.visible) {
        DrawScrollBar(false);
    }
}

void CScrollViewEx::OnNcMouseMove(UINT /*hit*/, CPoint screen) {
    CPoint point = screen;
    ScreenToClient(&point);
    const int part = HitTestScrollBar(point.x, point.y);
    // Bars are redrawn only when the pointer enters another part. Leave tracking ends once it has
    // fired, so it is requested again here; without it a part would stay highlighted after the
    // pointer had left.
    if (part != m_nHotPart) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, m_hWnd, 0};
        ui::TrackMouseEvent(&track);
        m_nHotPart = part;
        RedrawVisibleBars();
    }
    Default();
}

void CScrollViewEx::OnNcMouseLeave() {
    if (m_nHotPart != kNone) {
        m_nHotPart = kNone;
        RedrawVisibleBars();
    }
}

void CScrollViewEx::OnNcLButtonDown(UINT /*hit*/, CPoint screen) {
    CPoint point = screen;
    ScreenToClient(&point);
    const int part = HitTestScrollBar(point.x, point.y);
    // Set before the redraw below, so that a pressed arrow is painted in its pressed state at
    // once.
    m_nPressedPart = part;
    if (m_nHotPart != kNone) {
        m_nHotPart = kNone;
        RedrawVisibleBars();
    }
    if (part == kVThumb || part == kHThumb) {
        // With the capture, further moves and the release arrive as client messages even outside
        // the bar, which is why OnMouseMove and OnLButtonUp handle the drag.
        SetCapture();
        // Remembers where the thumb was gripped, so it doesn't jump to the pointer. A press at y
        // 150 on a thumb whose top is 127 stores 23.
        m_nDragOffset =
            part == kVThumb ? point.y - m_vBar.thumbRect.top : point.x - m_hBar.thumbRect.left;
    } else if (isArrowOrTrack(part)) {
        SetCapture();
        SetTimer(kRepeatTimerId, m_nRepeatPeriod);
        // The first step happens at once; the timer repeats it for as long as the button is held.
        StepPart(part);
    } else {
        Default();
    }
}

// The second press of a quick pair arrives as a double click. Handled as a plain press, it makes
// rapid clicking on an arrow scroll once per click.
void CScrollViewEx::OnNcLButtonDblClk(UINT hit, CPoint screen) {
    OnNcLButtonDown(hit, screen);
}

// Shared by the first press and the repeat timer. Steps toward the start are positive, as ScrollBy
// expects; thumbs and kNone do nothing.
void CScrollViewEx::StepPart(int part) {
    switch (part) {
        case kUpArrow:
            ScrollBy(0, m_nLineStep);
            break;
        case kDownArrow:
            ScrollBy(0, -m_nLineStep);
            break;
        case kPageUp:
            ScrollBy(0, m_nPageStep);
            break;
        case kPageDown:
            ScrollBy(0, -m_nPageStep);
            break;
        case kLeftArrow:
            ScrollBy(m_nLineStep, 0);
            break;
        case kRightArrow:
            ScrollBy(-m_nLineStep, 0);
            break;
        case kPageLeft:
            ScrollBy(m_nPageStep, 0);
            break;
        case kPageRight:
            ScrollBy(-m_nPageStep, 0);
            break;
        default:
            break;
    }
}

void CScrollViewEx::OnMouseMove(UINT /*flags*/, CPoint point) {
    if (m_nPressedPart != kVThumb && m_nPressedPart != kHThumb) {
        Default();
        return;
    }
    const bool vertical = m_nPressedPart == kVThumb;
    const ScrollBar& bar = vertical ? m_vBar : m_hBar;
    const int wanted = (vertical ? point.y : point.x) - m_nDragOffset;
    // The travel may be empty on a tiny client; never clamp with bounds the wrong way round.
    const int thumb = std::clamp(wanted, bar.thumbTravelStart,
                                 std::max(bar.thumbTravelStart, bar.thumbTravelEnd));
    // Continuing the example, the pointer at y 170 less the grip of 23 puts the thumb at 147,
    // which is scroll position 600 * 131 / 222 = 354. ScrollBy then places the thumb from that
    // position.
    const int position = ScrollPosFromThumbPos(thumb, vertical);
    if (vertical && position != m_nScrollY) {
        ScrollBy(0, m_nScrollY - position);
    } else if (!vertical && position != m_nScrollX) {
        ScrollBy(m_nScrollX - position, 0);
    }
}

void CScrollViewEx::OnLButtonUp(UINT /*flags*/, CPoint /*point*/) {
    if (m_nPressedPart == kNone) {
        Default();
        return;
    }
    const int part = m_nPressedPart;
    if (isArrowOrTrack(part)) {
        KillTimer(kRepeatTimerId);
    }
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at
    // once and OnCaptureChanged would otherwise end the same press a second time.
    m_nPressedPart = kNone;
    ReleaseCapture();
    // Arrows are the parts with a pressed bitmap, so they must be repainted to show the release.
    if (isArrow(part)) {
        DrawScrollBar(isVerticalPart(part));
    }
}

void CScrollViewEx::OnCaptureChanged(CWnd* /*wnd*/) {
    // A press whose capture was taken away (a dialog, another window) ends here: otherwise the
    // repeat timer would go on scrolling with no release ever to stop it.
    if (m_nPressedPart == kNone) {
        Default();
        return;
    }
    const int part = m_nPressedPart;
    if (isArrowOrTrack(part)) {
        KillTimer(kRepeatTimerId);
    }
    m_nPressedPart = kNone;
    if (isArrow(part)) {
        DrawScrollBar(isVerticalPart(part));
    }
}

BOOL CScrollViewEx::OnMouseWheel(UINT /*flags*/, short delta, CPoint /*point*/) {
    // A wheel notch is 120, so a delta of 240 scrolls two line steps toward the top and -120 one
    // step toward the end.
    ScrollBy(0, delta / 120 * m_nLineStep, kScrollFlags);
    return TRUE;
}

// ---- Keys and timers ---------------------------------------------------------------------------

void CScrollViewEx::OnKeyDown(UINT key, UINT /*repeat*/, UINT /*flags*/) {
    // Keys act only on an axis whose bar is visible. The keys handled here don't reach the default
    // processing, even when nothing scrolls.
    switch (key) {
        case VK_PRIOR:
            if (m_vBar.visible)
                ScrollBy(0, m_nPageStep);
            break;
        case VK_NEXT:
            if (m_vBar.visible)
                ScrollBy(0, -m_nPageStep);
            break;
        case VK_UP:
            if (m_vBar.visible)
                ScrollBy(0, m_nLineStep);
            break;
        case VK_DOWN:
            if (m_vBar.visible)
                ScrollBy(0, -m_nLineStep);
            break;
        case VK_LEFT:
            if (m_hBar.visible)
                ScrollBy(m_nLineStep, 0);
            break;
        case VK_RIGHT:
            if (m_hBar.visible)
                ScrollBy(-m_nLineStep, 0);
            break;
        case VK_HOME:
            // Home and End move each axis in a call of its own, since a single ScrollBy can't move
            // both.
            if (m_vBar.visible)
                ScrollTo(m_nScrollX, 0);
            if (m_hBar.visible)
                ScrollTo(0, m_nScrollY);
            break;
        case VK_END:
            if (m_vBar.visible)
                ScrollToEnd();
            if (m_hBar.visible)
                ScrollTo(m_nContentWidth - m_nClientWidth, m_nScrollY);
            break;
        default:
            Default();
            break;
    }
}

void CScrollViewEx::OnTimer(UINT_PTR id) {
    if (id == kRepeatTimerId) {
        StepPart(m_nPressedPart);
    } else if (id == kAutoScrollTimerId) {
        // A pointer held still outside the client sends no moves, so the timer does the scrolling
        // and then repeats the last move. That lets a gesture in progress catch up with the
        // content that has shifted under it.
        AutoScrollStep(5);
        // The masks keep the low 16 bits of negative coordinates: -3 becomes 0xFFFD, which reads
        // back as -3 when taken as a signed short.
        SendMessage(WM_MOUSEMOVE, MK_LBUTTON,
                    MAKELPARAM(static_cast<unsigned>(m_nLastPointerX) & 0xFFFF,
                               static_cast<unsigned>(m_nLastPointerY) & 0xFFFF));
    } else {
        Default();
    }
}

// ---- Drag-edge scrolling -----------------------------------------------------------------------

void CScrollViewEx::StartAutoScroll(UINT direction, int x, int y) {
    // Meant to be called for each move of a drag beyond an edge. The first call starts the timer
    // and fixes the direction until StopAutoScroll; later ones update the pointer and, if it
    // moved, scroll at once. The move repeated by the timer has the same coordinates and so adds
    // no extra step.
    const bool moved = x != m_nLastPointerX || y != m_nLastPointerY;
    m_nLastPointerX = x;
    m_nLastPointerY = y;
    if (m_nAutoScrollCount != 0) {
        if (moved) {
            AutoScrollStep(2);
        }
        ++m_nAutoScrollCount;
        return;
    }
    m_nAutoScrollCount = 1;
    m_nAutoScrollDirection = direction;
    SetTimer(kAutoScrollTimerId, kAutoScrollPeriod);
}

// Resetting the count lets the next StartAutoScroll set a direction and start the timer again. The
// window may already be gone, hence the check before the timer is killed.
void CScrollViewEx::StopAutoScroll() {
    m_nAutoScrollCount = 0;
    if (m_hWnd != nullptr) {
        KillTimer(kAutoScrollTimerId);
    }
}

// The step grows with the distance beyond the edge, and a smaller divisor scrolls faster. With
// divisor 5, a pointer at y -30 gives ScrollBy(0, 6), toward the top; one 50 pixels below the
// client gives -10, toward the end.
void CScrollViewEx::AutoScrollStep(int divisor) {
    if (divisor <= 0) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    switch (m_nAutoScrollDirection) {
        case VK_LEFT:
            ScrollBy(-m_nLastPointerX / divisor, 0);
            break;
        case VK_UP:
            ScrollBy(0, -m_nLastPointerY / divisor);
            break;
        case VK_RIGHT:
            ScrollBy((client.right - m_nLastPointerX) / divisor, 0);
            break;
        case VK_DOWN:
            ScrollBy(0, (client.bottom - m_nLastPointerY) / divisor);
            break;
        default:
            break;
    }
}

// ---- Drawing -----------------------------------------------------------------------------------

void CScrollViewEx::OnNcPaint() {
    DrawScrollBar(true);
    DrawScrollBar(false);
    Default();
}

// Paints a whole bar from its current rectangles and the hot and pressed parts, so a change to any
// of them needs a call here to become visible. Hidden or unloaded bars are skipped.
void CScrollViewEx::DrawScrollBar(bool vertical) {
    ScrollBar& bar = vertical ? m_vBar : m_hBar;
    if (!bar.visible || !bar.loaded() || m_hWnd == nullptr) {
        return;
    }
    CDC* window = GetWindowDC();
    if (window == nullptr) {
        return;
    }
    window->IntersectClipRect(&bar.barRect);
    {
        // The inner block makes sure that both device contexts built for the drawing are destroyed
        // before the window's own is released at the end.
        CMemDC dc(window, &bar.barRect);
        CDC source;
        source.CreateCompatibleDC(&dc);
        CBitmap* previous = nullptr;
        auto select = [&](int index) -> CSize {
            CBitmap* old = source.SelectObject(&bar.bitmaps[index]);
            // Only the first selection returns the bitmap the context was created with. It is kept
            // to be put back at the end, so that none of the bar's bitmaps stays selected.
            if (previous == nullptr) {
                previous = old;
            }
            return bitmapSize(bar.bitmaps[index]);
        };
        const CSize track = select(kTrack);
        dc.StretchBlt(bar.trackRect.left, bar.trackRect.top, bar.trackRect.Width(),
                      bar.trackRect.Height(), &source, 0, 0, track.cx, track.cy, SRCCOPY);

        const int firstPart = vertical ? kUpArrow : kLeftArrow;
        const int secondPart = vertical ? kDownArrow : kRightArrow;
        // The pressed and hot versions of an arrow must follow its normal bitmap directly, in that
        // order. Pressed wins when a part is both.
        auto arrowBitmap = [&](int part, int normal) {
            if (m_nPressedPart == part)
                return normal + 1;
            if (m_nHotPart == part)
                return normal + 2;
            return normal;
        };
        const int first = arrowBitmap(firstPart, kFirstArrow);
        const CSize firstSize = select(first);
        dc.BitBlt(bar.firstArrowRect.left, bar.firstArrowRect.top, firstSize.cx, firstSize.cy,
                  &source, 0, 0, SRCCOPY);
        const int second = arrowBitmap(secondPart, kSecondArrow);
        const CSize secondSize = select(second);
        dc.BitBlt(bar.secondArrowRect.left, bar.secondArrowRect.top, secondSize.cx, secondSize.cy,
                  &source, 0, 0, SRCCOPY);

        const int thumbPart = vertical ? kVThumb : kHThumb;
        // The thumb is highlighted only while nothing is pressed, so it shows its normal look
        // during a drag.
        const bool hot = m_nHotPart == thumbPart && m_nPressedPart == kNone;
        const int startCap = hot ? kHotThumbStart : kThumbStart;
        const int middle = hot ? kHotThumbMiddle : kThumbMiddle;
        const int endCap = hot ? kHotThumbEnd : kThumbEnd;
        // Without per-pixel alpha, the format 0 and the constant alpha 255 make AlphaBlend a plain
        // opaque copy.
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255,
                                  static_cast<BYTE>(m_bAlphaBlend ? AC_SRC_ALPHA : 0)};
        const CRect& thumb = bar.thumbRect;
        // Caps at both ends of the thumb with their own lengths, the middle stretched between.
        const CSize startSize = select(startCap);
        dc.AlphaBlend(thumb.left, thumb.top, startSize.cx, startSize.cy, &source, 0, 0,
                      startSize.cx, startSize.cy, blend);
        const CSize endSize = select(endCap);
        const int endX = vertical ? thumb.left : thumb.right - endSize.cx;
        const int endY = vertical ? thumb.bottom - endSize.cy : thumb.top;
        dc.AlphaBlend(endX, endY, endSize.cx, endSize.cy, &source, 0, 0, endSize.cx, endSize.cy,
                      blend);
        const CSize middleSize = select(middle);
        const int inner = vertical ? thumb.Height() - startSize.cy - endSize.cy
                                   : thumb.Width() - startSize.cx - endSize.cx;
        // A thumb no longer than its two caps has no room for a middle. For example, length 147
        // with caps of 5 leaves 137 to stretch over.
        if (inner > 0) {
            if (vertical) {
                dc.StretchBlt(thumb.left, thumb.top + startSize.cy, thumb.Width(), inner, &source,
                              0, 0, middleSize.cx, middleSize.cy, SRCCOPY);
            } else {
                dc.StretchBlt(thumb.left + startSize.cx, thumb.top, inner, thumb.Height(), &source,
                              0, 0, middleSize.cx, middleSize.cy, SRCCOPY);
            }
        }
        if (previous != nullptr) {
            source.SelectObject(previous);
        }
    }
    ReleaseDC(window);
}
