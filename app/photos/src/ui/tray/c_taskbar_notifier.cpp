/*
 * Runs a small pop-up through four states: hidden, sliding out, waiting and sliding back. Show
 * starts the cycle or renews it, and after that OnTimer drives it with one timer for each phase,
 * while moveTo places the window and clips it to the work area. Pointer moves feed back into Show,
 * so they renew the stay, and a click goes to startDisappearing. Hide ends the cycle and reports
 * to the target by a posted message. Create must have made the window before Show has an effect.
 */
#include "ui/tray/c_taskbar_notifier.h"

#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/controls/default_font.h"

using namespace ui;

namespace {

constexpr int kFontHeight = 80;  // tenths of a point

// The time between two moves when `span` pixels are covered in `ms`; a skin narrower than
// one step still takes one move.
UINT stepInterval(UINT ms, int span, int step) {
    // Show passes a step of at least 1, so the division is defined. With 800 ms, 100 pixels and a
    // step of 2 there are 50 moves, 16 ms apart.
    const int moves = std::max(1, span / step);
    return ms / static_cast<UINT>(moves);
}

}  // namespace

CTaskbarNotifier::CTaskbarNotifier()
    : m_textColor(RGB(133, 146, 181)), m_hoverColor(RGB(10, 36, 106)), m_titleColor(RGB(0, 0, 0)) {}

CTaskbarNotifier::~CTaskbarNotifier() {
    // The window goes here, while this class's members still exist; by the time the base
    // destructor runs they are already destroyed.
    if (GetSafeHwnd() != nullptr) {
        DestroyWindow();
    }
}

const MessageMap* CTaskbarNotifier::GetThisMessageMap() {
    // Built once, on the first call, and chained to CWnd's map, which takes the messages not
    // listed here.
    static const MessageMap map{
        CWnd::GetThisMessageMap(),
        {OnWmCreate(&CTaskbarNotifier::OnCreate), OnWmEraseBkgnd(&CTaskbarNotifier::OnEraseBkgnd),
         OnWmPaint(&CTaskbarNotifier::OnPaint), OnWmSetCursor(&CTaskbarNotifier::OnSetCursor),
         OnWmMouseMove(&CTaskbarNotifier::OnMouseMove),
         OnWmMouseLeave(&CTaskbarNotifier::OnMouseLeave),
         OnWmLButtonUp(&CTaskbarNotifier::OnLButtonUp), OnWmTimer(&CTaskbarNotifier::OnTimer)}};
    return &map;
}

const MessageMap* CTaskbarNotifier::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CTaskbarNotifier::Create(CWnd* target, CWnd* parent) {
    // The target is kept as a plain pointer and not owned, so it has to outlive its use here; Hide
    // and OnLButtonUp check that it has a window before they post to it.
    m_target = target;
    const LPCWSTR windowClass =
        AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW), GetSysColorBrush(COLOR_WINDOW));
    const HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    // The window starts with no size; moveTo gives it one when it is first shown. The tool window
    // style keeps it off the taskbar.
    if (!CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, windowClass, u"", WS_POPUP, 0, 0, 0, 0, owner,
                  nullptr)) {
        return false;
    }
    // Fonts set by an earlier SetTextFont are kept.
    if (m_font.GetSafeHandle() == nullptr) {
        SetTextFont();
    }
    return true;
}

bool CTaskbarNotifier::SetSkin(UINT id) {
    CBitmap skin;
    BITMAP info{};
    // The bitmap is loaded into a local object first, so a failure leaves the old skin and its
    // sizes in place.
    if (!skin.LoadBitmap(id) || skin.GetBitmap(&info) == 0) {
        return false;
    }
    m_skin.DeleteObject();
    m_skin.Attach(skin.Detach());
    m_width = info.bmWidth;
    m_height = info.bmHeight;
    // This overwrites an earlier SetTextRect, so a narrower text area has to be set after the
    // skin. The close and title rectangles are left as they are.
    m_textRect = CRect(0, 0, m_width, m_height);
    return true;
}

CSize CTaskbarNotifier::GetSize() const {
    return m_width > 0 && m_height > 0 ? CSize(m_width, m_height)
                                       : CSize(kDefaultSize.cx, kDefaultSize.cy);
}

void CTaskbarNotifier::SetTextFont() {
    const struct {
        CFont* font;
        bool bold;
        bool underline;
    } fonts[] = {
        {&m_font, false, false}, {&m_underlineFont, false, true}, {&m_boldFont, true, false}};
    for (const auto& f : fonts) {
        DefaultFontSpec spec;
        FillDefaultLogFont(f.bold, spec, kFontHeight, f.underline);
        // The old font is released first, so that the method can be called again on fonts already
        // made.
        f.font->DeleteObject();
        CreateScaledFont(spec, *f.font);
    }
}

void CTaskbarNotifier::SetTextColor(COLORREF normal, COLORREF hover) {
    m_textColor = normal;
    m_hoverColor = hover;
}

// ---- Sliding -----------------------------------------------------------------------------------

// The taskbar lies where the work area leaves part of the screen uncovered.
void CTaskbarNotifier::findTaskbar() {
    RECT work{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    m_work = work;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (m_work.Width() < screenWidth) {
        m_direction = m_work.left == 0 ? kLeft : kRight;
    } else if (m_work.Height() < screenHeight && m_work.top != 0) {
        m_direction = kDown;
    } else {
        m_direction = kUp;
    }
}

// Gives the place just outside the work area from which the slide begins and to which it returns.
// With a work area of 1920 x 1040 at the origin and a size of 240 x 100, kUp starts at (1680,
// 1040) and shownPosition answers (1680, 940).
CPoint CTaskbarNotifier::startPosition() const {
    switch (m_direction) {
        case kLeft:  // from a right taskbar
            return CPoint(m_work.right, m_work.bottom - m_height);
        case kRight:
            return CPoint(m_work.left - m_width, m_work.bottom - m_height);
        case kDown:
            return CPoint(m_work.right - m_width, m_work.top - m_height);
        case kUp:
            break;
    }
    return CPoint(m_work.right - m_width, m_work.bottom);
}

CPoint CTaskbarNotifier::shownPosition() const {
    switch (m_direction) {
        case kLeft:
            return CPoint(m_work.right - m_width, m_work.bottom - m_height);
        case kRight:
            return CPoint(m_work.left, m_work.bottom - m_height);
        case kDown:
            return CPoint(m_work.right - m_width, m_work.top);
        case kUp:
            break;
    }
    return CPoint(m_work.right - m_width, m_work.bottom - m_height);
}

CPoint CTaskbarNotifier::stepTowards(CPoint from, CPoint to) const {
    auto step = [this](LONG a, LONG b) {
        // Clamping to the goal makes the last move land exactly on it, which the equality tests in
        // OnTimer rely on. From 1000 to 900 in steps of 30 the values are 970, 940, 910 and 900.
        // An axis already at its goal stays there.
        return a < b ? std::min<LONG>(a + m_step, b) : std::max<LONG>(a - m_step, b);
    };
    return CPoint(step(from.x, to.x), step(from.y, to.y));
}

void CTaskbarNotifier::moveTo(CPoint to, bool topmost) {
    m_position = to;
    const CRect placed(to.x, to.y, to.x + m_width, to.y + m_height);
    CRect visible;
    // The region is in window coordinates, so the overlap with the work area is shifted by the
    // window's position. At y = 1000 over a work area ending at 1040, the top 40 rows show. With
    // no overlap the region is empty and nothing shows.
    if (!visible.IntersectRect(&placed, &m_work)) {
        visible.SetRectEmpty();
    } else {
        visible.OffsetRect(-to.x, -to.y);
    }
    // The system owns the region after this call, so it must not be deleted here.
    SetWindowRgn(CreateRectRgn(visible.left, visible.top, visible.right, visible.bottom), TRUE);
    const UINT flags = SWP_NOACTIVATE | (topmost ? 0 : SWP_NOZORDER);
    ui::SetWindowPos(m_hWnd, topmost ? HWND_TOPMOST : nullptr, to.x, to.y, m_width, m_height,
                     flags);
}

void CTaskbarNotifier::Show(std::u16string_view text, UINT showMs, UINT stayMs, UINT hideMs,
                            int step) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    m_text = text;
    m_showMs = showMs;
    m_stayMs = stayMs;
    m_hideMs = hideMs;
    m_step = std::max(1, step);
    m_clickedAway = false;
    // Without a skin the default size is taken over once and kept; a text rectangle set beforehand
    // is respected.
    if (m_width <= 0 || m_height <= 0) {
        const CSize size = GetSize();
        m_width = size.cx;
        m_height = size.cy;
        if (m_textRect.IsRectEmpty()) {
            m_textRect = CRect(0, 0, m_width, m_height);
        }
    }
    findTaskbar();

    // What a repeated call does depends on the phase, so that new text never restarts a slide that
    // is under way.
    switch (m_state) {
        case kHidden: {
            const bool sideways = m_direction == kLeft || m_direction == kRight;
            // The intervals are worked out from the distance actually travelled: the width for a
            // taskbar at the side, the height otherwise.
            const int span = sideways ? m_width : m_height;
            m_showInterval = stepInterval(m_showMs, span, m_step);
            m_hideInterval = stepInterval(m_hideMs, span, m_step);
            m_start = startPosition();
            // The window is placed and clipped at its start before it is shown, so that it does
            // not appear at an old place first.
            moveTo(m_start, true);
            ShowWindow(SW_SHOWNOACTIVATE);
            SetTimer(kAppearTimer, m_showInterval);
            m_state = kAppearing;
            break;
        }
        case kAppearing:
            // The slide goes on at the interval already set; the new text is painted and the new
            // stay time applies on arrival.
            Invalidate();
            break;
        case kWaiting:
            Invalidate();
            // The stay is counted afresh from this call.
            KillTimer(kStayTimer);
            SetTimer(kStayTimer, m_stayMs);
            break;
        case kDisappearing:
            KillTimer(kDisappearTimer);
            SetTimer(kStayTimer, m_stayMs);
            m_state = kWaiting;
            // The state and the stay timer are set as if the slide out had just ended, and the
            // window jumps straight to its shown place.
            moveTo(shownPosition(), false);
            Invalidate();
            break;
    }
}

void CTaskbarNotifier::Hide() {
    // The three timers are stopped whatever the state, so that no late tick moves a hidden window.
    KillTimer(kAppearTimer);
    KillTimer(kStayTimer);
    KillTimer(kDisappearTimer);
    ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(SW_HIDE);
    m_state = kHidden;
    m_hover = false;
    if (m_target != nullptr && m_target->GetSafeHwnd() != nullptr) {
        // Posted, not sent, so the target handles it after this method has returned.
        m_target->PostMessage(kClosed, 0, reinterpret_cast<LPARAM>(this));
    }
}

// Also serves a click during the slide out: the way back starts from the current position, so a
// window half out does not jump.
void CTaskbarNotifier::startDisappearing() {
    KillTimer(kAppearTimer);
    KillTimer(kStayTimer);
    SetTimer(kDisappearTimer, m_hideInterval);
    m_state = kDisappearing;
}

void CTaskbarNotifier::OnTimer(UINT_PTR id) {
    switch (id) {
        case kAppearTimer: {
            // Asked again at each tick, because a Show during the slide may have read a new work
            // area.
            const CPoint shown = shownPosition();
            moveTo(stepTowards(m_position, shown), true);
            if (m_position == shown) {
                KillTimer(kAppearTimer);
                SetTimer(kStayTimer, m_stayMs);
                m_state = kWaiting;
            }
            break;
        }
        case kStayTimer:
            KillTimer(kStayTimer);
            // A stay time of 0 keeps the notifier until it is clicked.
            if (m_stayMs != 0) {
                startDisappearing();
            }
            break;
        case kDisappearTimer:
            // The goal is the start stored by Show when the window left the hidden state, not one
            // worked out anew.
            moveTo(stepTowards(m_position, m_start), false);
            if (m_position == m_start) {
                Hide();
            }
            break;
        default:
            Default();
            break;
    }
}

// ---- Drawing and the pointer -------------------------------------------------------------------

int CTaskbarNotifier::OnCreate(CREATESTRUCT*) {
    m_hand = LoadCursor(nullptr, IDC_HAND);
    return 0;
}

BOOL CTaskbarNotifier::OnEraseBkgnd(CDC* dc) {
    if (m_skin.GetSafeHandle() == nullptr) {
        // Without a skin the base class fills the window, whose class brush is the window colour.
        return CWnd::OnEraseBkgnd(dc);
    }
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&m_skin);
    dc->BitBlt(0, 0, m_width, m_height, &memory, 0, 0, SRCCOPY);
    // The skin has to leave the memory context before that goes, or it stays selected there and
    // cannot be selected again.
    memory.SelectObject(old);
    return TRUE;
}

void CTaskbarNotifier::OnPaint() {
    CPaintDC dc(this);
    // The text is drawn over the background that OnEraseBkgnd has painted, so the skin shows
    // between the letters.
    dc.SetBkMode(TRANSPARENT);
    CFont* old = dc.SelectObject(m_hover ? &m_underlineFont : &m_font);
    dc.SetTextColor(m_hover ? m_hoverColor : m_textColor);
    CRect text = m_textRect;
    dc.DrawText(m_text, &text, DT_WORDBREAK | DT_VCENTER | DT_END_ELLIPSIS);
    if (!m_title.empty()) {
        dc.SelectObject(&m_boldFont);
        dc.SetTextColor(m_titleColor);
        CRect title = m_titleRect;
        dc.DrawText(m_title, &title, DT_VCENTER);
    }
    dc.SelectObject(old);
}

BOOL CTaskbarNotifier::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    CPoint point;
    // The message carries no position, so the pointer is read from the system and converted to
    // client coordinates, in which the rectangles are kept.
    GetCursorPos(&point);
    ScreenToClient(&point);
    if (m_textRect.PtInRect(point) || m_closeRect.PtInRect(point)) {
        ::ui::SetCursor(m_hand);
        // TRUE ends the handling, so the class's arrow does not replace the hand.
        return TRUE;
    }
    return CWnd::OnSetCursor(wnd, hitTest, message);
}

void CTaskbarNotifier::OnMouseMove(UINT, CPoint point) {
    // Leave tracking ends with the leave message it delivers, so it is asked for again with the
    // moves.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    TrackMouseEvent(&track);
    const bool hover = m_textRect.PtInRect(point) != FALSE;
    if (hover != m_hover) {
        m_hover = hover;
        Invalidate();
    }
    // After a click the pointer may still be over the window; without this test the next move
    // would bring it back out. The next Show from outside clears the flag.
    if (!m_clickedAway && m_state != kHidden) {
        // Show takes a view and assigns it to m_text, so it is given a copy and not a view of the
        // very string being written.
        const std::u16string text = m_text;
        Show(text, m_showMs, m_stayMs, m_hideMs, m_step);
    }
}

void CTaskbarNotifier::OnMouseLeave() {
    if (m_hover) {
        m_hover = false;
        Invalidate();
    }
}

void CTaskbarNotifier::OnLButtonUp(UINT, CPoint point) {
    const bool onText = m_textRect.PtInRect(point) != FALSE;
    if (onText && m_target != nullptr && m_target->GetSafeHwnd() != nullptr) {
        m_target->PostMessage(kTextClicked, 0, reinterpret_cast<LPARAM>(this));
    }
    if (onText || m_closeRect.PtInRect(point)) {
        // Set before the slide back starts, so that the moves which follow do not undo it.
        m_clickedAway = true;
        startDisappearing();
    }
}
