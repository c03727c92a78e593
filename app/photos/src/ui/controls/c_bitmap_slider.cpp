/*
 * Turns mouse and key input into a position and paints that position with bitmaps. Input handlers
 * change m_nPos through SetPos, which clamps it and invalidates the window, and then post it to
 * the parent. The next OnPaint composes the channel and then the thumb in a CMemDC. Two inverse
 * functions, pointOf and positionAt, link positions and pixels; painting uses the first and
 * dragging both, so they must keep the same margins and thumb length. Sizes come from the bitmaps,
 * so geometry means little until the Set...Bitmaps methods have succeeded.
 */
#include "ui/controls/c_bitmap_slider.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/controls/c_mem_dc.h"

using namespace ui;

namespace {

// Loads three bitmaps of the program's resources, all or none.
bool loadThree(UINT normalId, UINT activeId, UINT disabledId, CBitmap& normal, CBitmap& active,
               CBitmap& disabled) {
    // Loading goes into local objects first, so a failure on the second or third bitmap leaves the
    // caller's current set untouched.
    CBitmap loaded[3];
    if (!loaded[0].LoadBitmap(normalId) || !loaded[1].LoadBitmap(activeId) ||
        !loaded[2].LoadBitmap(disabledId)) {
        return false;
    }
    CBitmap* targets[] = {&normal, &active, &disabled};
    for (int i = 0; i < 3; ++i) {
        targets[i]->DeleteObject();
        // Detach hands the handle over; without it the local object and the target would both own
        // the same bitmap. The target's old bitmap is deleted first because Attach needs an empty
        // object.
        targets[i]->Attach(loaded[i].Detach());
    }
    return true;
}

CSize bitmapSize(const CBitmap& bitmap) {
    BITMAP info{};
    bitmap.GetBitmap(&info);
    return CSize(info.bmWidth, info.bmHeight);
}

// Draws `source` (its part `part`) at `to`: through `mask` when given, else copied.
void drawBitmap(CDC& dc, CDC& memory, const CBitmap& source, const CBitmap* mask, CPoint to,
                const CRect& part) {
    // With SRCAND, white mask pixels keep what is already on the DC and black ones clear it;
    // SRCPAINT then ORs the image in. The image therefore has to be black wherever the mask is
    // white. A mask without a handle falls through to the plain copy.
    if (mask != nullptr && mask->GetSafeHandle() != nullptr) {
        CBitmap* previous = memory.SelectObject(const_cast<CBitmap*>(mask));
        dc.BitBlt(to.x, to.y, part.Width(), part.Height(), &memory, part.left, part.top, SRCAND);
        memory.SelectObject(const_cast<CBitmap*>(&source));
        dc.BitBlt(to.x, to.y, part.Width(), part.Height(), &memory, part.left, part.top, SRCPAINT);
        // The first SelectObject returned the DC's original bitmap, and that one goes back, so
        // neither the mask nor the image stays selected in the memory DC.
        memory.SelectObject(previous);
        return;
    }
    CBitmap* previous = memory.SelectObject(const_cast<CBitmap*>(&source));
    dc.BitBlt(to.x, to.y, part.Width(), part.Height(), &memory, part.left, part.top, SRCCOPY);
    memory.SelectObject(previous);
}

}  // namespace

CBitmapSlider::~CBitmapSlider() = default;

const MessageMap* CBitmapSlider::GetThisMessageMap() {
    static const MessageMap map{CStatic::GetThisMessageMap(),
                                {
                                    OnWmEraseBkgnd(&CBitmapSlider::OnEraseBkgnd),
                                    OnWmPaint(&CBitmapSlider::OnPaint),
                                    OnWmLButtonDown(&CBitmapSlider::OnLButtonDown),
                                    OnWmMouseMove(&CBitmapSlider::OnMouseMove),
                                    OnWmLButtonUp(&CBitmapSlider::OnLButtonUp),
                                    OnWmGetDlgCode(&CBitmapSlider::OnGetDlgCode),
                                    OnWmKeyDown(&CBitmapSlider::OnKeyDown),
                                    OnWmKillFocus(&CBitmapSlider::OnKillFocus),
                                    OnWmSetFocus(&CBitmapSlider::OnSetFocus),
                                    OnWmDestroy(&CBitmapSlider::OnDestroy),
                                }};
    return &map;
}

const MessageMap* CBitmapSlider::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Bitmaps and state -------------------------------------------------------------------------

BOOL CBitmapSlider::SetChannelBitmaps(UINT normalId, UINT activeId, UINT disabledId) {
    if (!loadThree(normalId, activeId, disabledId, m_bmChannel, m_bmChannelActive,
                   m_bmChannelDisabled)) {
        return FALSE;
    }
    m_bHasActiveChannel = true;
    const CSize size = bitmapSize(m_bmChannel);
    m_nWidth = size.cx;
    m_nHeight = size.cy;
    GetClientRect(&m_rcClient);
    // Each successful load returns to plain copying, so an owner that uses masks has to set this
    // flag again afterwards.
    m_bTransparentChannel = false;
    m_bHasChannel = true;
    return TRUE;
}

BOOL CBitmapSlider::SetThumbBitmaps(UINT normalId, UINT activeId, UINT disabledId) {
    if (!loadThree(normalId, activeId, disabledId, m_bmThumb, m_bmThumbActive, m_bmThumbDisabled)) {
        return FALSE;
    }
    m_bHasActiveThumb = true;
    const CSize size = bitmapSize(m_bmThumb);
    m_nThumbWidth = size.cx;
    m_nThumbHeight = size.cy;
    // A channel, once loaded, decides the slider's size. Loading the thumb first is fine too,
    // since SetChannelBitmaps overwrites the client size taken here.
    if (!m_bHasChannel) {
        GetClientRect(&m_rcClient);
        m_nWidth = m_rcClient.Width();
        m_nHeight = m_rcClient.Height();
    }
    m_bTransparentThumb = false;
    m_bHasThumb = true;
    return TRUE;
}

int CBitmapSlider::SetPos(int value) {
    value = std::min(value, m_nMax);
    value = std::max(value, m_nMin);
    m_nPos = value;
    // The position can be set before the window exists; it then shows at the first paint.
    if (m_hWnd != nullptr) {
        Invalidate(FALSE);
    }
    return m_nPos;
}

void CBitmapSlider::SetEnabled(bool enabled) {
    m_bEnabled = enabled;
    // The drag flag has to go as well as the capture, or enabling the control again would let
    // plain mouse moves drag the thumb. This path posts no message itself.
    if (!enabled && m_bDragging) {
        m_bDragging = false;
        if (GetCapture() == this) {
            ReleaseCapture();
        }
    }
    if (m_hWnd != nullptr) {
        Invalidate(FALSE);
    }
}

// ---- Geometry ----------------------------------------------------------------------------------

int CBitmapSlider::pointOf(int position) const {
    const int start = marginStart() + thumbLength() / 2;
    const int range = m_nMax - m_nMin;
    if (range == 0) {
        return start;  // every position is the start of the travel
    }
    const int travel = length() - marginEnd() - thumbLength() - marginStart();
    // The product is taken in double, which avoids integer overflow for large ranges and drops the
    // fraction only once, at the end.
    return marginStart() +
           static_cast<int>(static_cast<double>(travel) * (position - m_nMin) / range) +
           thumbLength() / 2;
}

// Takes a point for the thumb's centre, not its edge. In the example of pointOf, point 110 gives
// the offset 110 - 10 = 100 and the position 100 * 100 / 200 = 50. The caller limits the point to
// the travel first.
int CBitmapSlider::positionAt(int point) const {
    const int travel = length() - marginEnd() - marginStart() - thumbLength();
    const int range = m_nMax - m_nMin;
    // A zero travel would divide by zero below.
    if (range == 0 || travel == 0) {
        return m_nMin;
    }
    // Multiplied before dividing, so that a point on a step gives that step exactly.
    const double offset = point - thumbLength() / 2 - marginStart();
    return m_nMin + static_cast<int>(offset * range / travel);
}

// Reads m_nPos at the moment of posting, so callers must store the new position first. Posting
// does not wait for the parent to react.
void CBitmapSlider::postToParent(UINT message) const {
    if (CWnd* parent = GetParent()) {
        parent->PostMessage(message, static_cast<WPARAM>(GetDlgCtrlID()),
                            static_cast<LPARAM>(m_nPos));
    }
}

// ---- Painting ----------------------------------------------------------------------------------

BOOL CBitmapSlider::OnEraseBkgnd(CDC*) {
    // Claims the background as erased, which avoids flicker; OnPaint's buffer fills the rectangle
    // itself.
    return TRUE;
}

void CBitmapSlider::OnPaint() {
    // Constructed even when nothing is drawn, because beginning the paint validates the update
    // region; without that Windows would keep sending WM_PAINT.
    CPaintDC paint(this);
    if (m_rcClient.IsRectEmpty()) {
        return;  // no bitmaps yet
    }
    // The buffer reaches the screen in its destructor, which runs before that of `paint` because
    // locals are destroyed in reverse order. Keep this declaration order.
    CMemDC dc(&paint, &m_rcClient);
    if (m_bHasChannel) {
        drawChannel(dc);
    }
    // Puts back the patch that drawThumb saved during an earlier paint, before the thumb is drawn
    // at its new place. A coordinate of -1 means that no patch is waiting.
    if (m_nThumbBgX >= 0 && m_bmThumbBackground.GetSafeHandle() != nullptr) {
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        drawBitmap(dc, memory, m_bmThumbBackground, nullptr, CPoint(m_nThumbBgX, m_nThumbBgY),
                   CRect(0, 0, m_nThumbWidth, m_nThumbHeight));
        m_nThumbBgX = m_nThumbBgY = -1;
    }
    if (m_bHasThumb) {
        drawThumb(dc);
    }
}

void CBitmapSlider::drawChannel(CDC& dc) {
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    const CPoint at = m_bVertical ? CPoint(m_nChannelOffset, 0) : CPoint(0, m_nChannelOffset);
    const CRect whole(0, 0, m_nWidth, m_nHeight);
    if (!m_bEnabled) {
        drawBitmap(dc, memory, m_bmChannelDisabled,
                   m_bTransparentChannel ? &m_bmChannelMask : nullptr, at, whole);
        return;
    }
    const CBitmap& image = m_bHasActiveChannel ? m_bmChannelActive : m_bmChannel;
    const CBitmap* mask = !m_bTransparentChannel ? nullptr
                          : m_bHasActiveChannel  ? &m_bmChannelActiveMask
                                                 : &m_bmChannelMask;
    // A horizontal slider shows one image over its whole length, whatever the position.
    if (!m_bVertical || !m_bHasActiveChannel) {
        drawBitmap(dc, memory, image, mask, at, whole);
        return;
    }
    // A vertical slider shows the travel above the thumb as active, the rest as normal.
    const int split = std::clamp(pointOf(m_nPos), 0, m_nHeight);
    // The split follows the thumb's centre: with a height of 220 and the centre at 110, rows 0 to
    // 109 come from the active image and rows 110 to 219 from the normal one. Both parts are read
    // at the same offset they are drawn at, so the images line up.
    drawBitmap(dc, memory, image, mask, at, CRect(0, 0, m_nWidth, split));
    drawBitmap(dc, memory, m_bmChannel, m_bTransparentChannel ? &m_bmChannelMask : nullptr,
               CPoint(at.x, at.y + split), CRect(0, split, m_nWidth, m_nHeight));
}

void CBitmapSlider::drawThumb(CDC& dc) {
    const int point = pointOf(m_nPos);
    // pointOf answers the centre, so half the thumb is subtracted to get its corner. The other
    // axis uses the left margin when vertical and 0 when horizontal.
    const int x = m_bVertical ? m_nMarginLeft : point - m_nThumbWidth / 2;
    const int y = m_bVertical ? point - m_nThumbHeight / 2 : 0;
    // Must come before the thumb is drawn, or the saved patch would contain the thumb itself.
    if (m_bTransparentChannel || !m_bHasChannel) {
        saveThumbBackground(dc, x, y);
    }
    const bool active = m_bDragging && m_bHasActiveThumb;
    // Dragging takes precedence over the enabled state, which in turn chooses between the normal
    // and the disabled image.
    const CBitmap& image = active ? m_bmThumbActive : m_bEnabled ? m_bmThumb : m_bmThumbDisabled;
    const CBitmap* mask = !m_bTransparentThumb ? nullptr
                          : active             ? &m_bmThumbActiveMask
                                               : &m_bmThumbMask;
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    drawBitmap(dc, memory, image, mask, CPoint(x, y), CRect(0, 0, m_nThumbWidth, m_nThumbHeight));
}

void CBitmapSlider::saveThumbBackground(CDC& dc, int x, int y) {
    if (m_bmThumbBackground.GetSafeHandle() == nullptr) {
        m_bmThumbBackground.CreateCompatibleBitmap(&dc, m_nThumbWidth, m_nThumbHeight);
    }
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* previous = memory.SelectObject(&m_bmThumbBackground);
    memory.BitBlt(0, 0, m_nThumbWidth, m_nThumbHeight, &dc, x, y, SRCCOPY);
    memory.SelectObject(previous);
    m_nThumbBgX = x;
    m_nThumbBgY = y;
}

// ---- Mouse -------------------------------------------------------------------------------------

void CBitmapSlider::OnLButtonDown(UINT flags, CPoint point) {
    if (!m_bEnabled) {
        return;
    }
    // Capture keeps the mouse messages coming when the pointer leaves the control during the drag.
    SetCapture();
    SetFocus();
    m_bDragging = true;
    // With a thumb of 20 centred at 110, a press at 115 is 5 away, within half the thumb, so the
    // offset 5 is kept and nothing moves. A press at 160 is 50 away, so the offset is 0 and the
    // centre goes to 160.
    const int distance = along(point) - pointOf(m_nPos);
    // Far from the thumb its centre jumps under the pointer; on it, the grip point stays.
    m_nMouseOffset = std::abs(distance) > thumbLength() / 2 ? 0 : distance;
    m_nDragStartPosition = m_nPos;
    // Applies a jump at once, without waiting for the mouse to move; it needs m_bDragging and
    // m_nMouseOffset to be set already.
    OnMouseMove(flags, point);
    Invalidate(FALSE);
}

void CBitmapSlider::OnMouseMove(UINT, CPoint point) {
    if (!m_bDragging || !m_bEnabled) {
        return;
    }
    const int first = marginStart() + thumbLength() / 2;
    const int last = length() - marginEnd() - thumbLength() / 2;
    // Limits the centre to the travel, 10 to 210 for a length of 220 and a thumb of 20 without
    // margins, so a pointer far outside gives an end position.
    const int at = std::max(first, std::min(along(point) - m_nMouseOffset, last));
    const int position = positionAt(at);
    // Several pixels can share one position; the parent hears about changes, not about every mouse
    // move.
    if (position != m_nPos) {
        SetPos(position);
        postToParent(kMovingMessage);
    }
}

void CBitmapSlider::OnLButtonUp(UINT, CPoint) {
    if (!m_bEnabled) {
        return;
    }
    m_bDragging = false;  // before the capture goes
    if (GetCapture() == this) {
        ReleaseCapture();
    }
    Invalidate(FALSE);
    postToParent(kReleasedMessage);
}

// ---- Keys and focus ----------------------------------------------------------------------------

UINT CBitmapSlider::OnGetDlgCode() {
    if ((GetKeyState(VK_TAB) & 0x8000) != 0) {
        return static_cast<UINT>(Default());  // the dialog moves the focus on
    }
    // Asks the dialog to pass every key on, since it would otherwise use the arrows to move
    // between controls.
    return DLGC_WANTALLKEYS;
}

void CBitmapSlider::OnKeyDown(UINT key, UINT, UINT) {
    if (!m_bEnabled) {
        Default();
        return;
    }
    int position = 0;
    switch (key) {
        case VK_PRIOR:
            position = m_nPos - m_nPage;
            break;
        case VK_NEXT:
            position = m_nPos + m_nPage;
            break;
        case VK_END:
            position = m_nMax;
            break;
        case VK_HOME:
            position = m_nMin;
            break;
        case VK_LEFT:
        case VK_UP:
            position = m_nPos - 1;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            position = m_nPos + 1;
            break;
        default:
            Default();
            return;
    }
    // The sums above may leave the range, as SetPos clamps them: from 90 a page of 20 asks for 110
    // and stores 100. The message follows even when the position stayed the same.
    SetPos(position);
    postToParent(kReleasedMessage);
}

void CBitmapSlider::OnSetFocus(CWnd*) {
    m_bFocus = true;
    Invalidate(FALSE);
}

void CBitmapSlider::OnKillFocus(CWnd*) {
    m_bFocus = false;
    Invalidate(FALSE);
}

void CBitmapSlider::OnDestroy() {
    deleteChannelAndThumb();
    Default();
}

// Deletes the owner-supplied masks along with the images, so masks must be set again after this.
// Clearing the two flags keeps OnPaint from drawing deleted bitmaps.
void CBitmapSlider::deleteChannelAndThumb() {
    for (CBitmap* bitmap : {&m_bmChannel, &m_bmChannelActive, &m_bmChannelDisabled,
                            &m_bmChannelMask, &m_bmChannelActiveMask, &m_bmThumb, &m_bmThumbActive,
                            &m_bmThumbDisabled, &m_bmThumbMask, &m_bmThumbActiveMask}) {
        bitmap->DeleteObject();
    }
    m_bHasChannel = m_bHasThumb = false;
}
