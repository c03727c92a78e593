/*
 * Paints a window's caption and borders from bitmaps and keeps the state of the painted close
 * button. Attach loads the images and picks the button's size, so it has to run before the first
 * paint; LayoutCaptionButtons must run again when the window's width changes, because the button
 * hangs from the right edge. DrawFrame composes edges, icon, title and button in a memory DC, with
 * the client area clipped out. The mouse methods shift their point into window coordinates, pass
 * it to the button and return whether the caller should call DrawFrame again.
 */
#include "ui/skin/c_skinned_window.h"

#include "framework/log/vl_log.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/c_wnd.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/default_font.h"

using namespace ui;

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.CSkinnedWindow");

constexpr int kLeftEdge = 2;
constexpr int kRightEdge = 3;
constexpr int kBottomEdge = 3;
constexpr int kTitleX = 24;

// The close button's size and bitmaps (pressed, normal, hover) for a caption height.
struct ButtonLook {
    int size;
    UINT pressed;
    UINT normal;
    UINT hover;
};

// The limits are inclusive: a caption of 27 pixels still takes the 15 pixel button, 28 takes the
// 20 pixel one and 33 the 25 pixel one. The ids stand in the field order pressed, normal, hover,
// which is not their numeric order.
ButtonLook buttonLook(int captionHeight) {
    if (captionHeight <= 27) {
        return {15, 387, 385, 386};
    }
    if (captionHeight <= 32) {
        return {20, 216, 214, 215};
    }
    return {25, 396, 394, 395};
}

}  // namespace

// The caption height is measured once, here. The client inset, the button's look and the vertical
// centring all use this one value, so they agree with each other. A frame of 4 and a caption of
// 23, for example, give 27.
CSkinnedWindow::CSkinnedWindow(std::u16string title)
    : m_whiteBrush(RGB(255, 255, 255)),
      m_title(std::move(title)),
      m_captionHeight(GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION)),
      m_bkColour(RGB(255, 255, 255)) {
    DefaultFontSpec spec;
    CreateScaledFont(FillDefaultLogFont(false, spec, 85, false), m_captionFont);
}

// A frame bitmap that fails to load is logged and leaves its slot empty; drawEdges skips that slot
// and the result is still true. The index ties kFrameIds, m_frame and the placement table in
// drawEdges together, so the three must be reordered as one.
bool CSkinnedWindow::Attach(HWND hwnd) {
    for (std::size_t i = 0; i < m_frame.size(); ++i) {
        if (!loadResBitmap(kFrameIds[i], m_frame[i])) {
            VL_LOG(s_log, kLogError, u"Frame bitmap " << kFrameIds[i] << u" is missing");
        }
    }
    const ButtonLook look = buttonLook(m_captionHeight);
    m_buttonSize = look.size;
    // This rectangle gives the size at the origin; LayoutCaptionButtons, called last, moves it to
    // its place and needs m_buttonSize set by then.
    m_closeButton.m_rect = CRect(0, 0, look.size, look.size);
    m_closeButton.SetBitmaps(look.pressed, look.normal, look.hover, 0);

    CBitmap icon;
    if (loadResBitmap(kIconId, icon)) {
        BITMAP info{};
        icon.GetBitmap(&info);
        m_iconWidth = info.bmWidth;
        m_iconHeight = info.bmHeight;
        // A list from an earlier Attach is dropped before a new one is created. If the icon does
        // not load, the list is left alone, and DrawFrame draws no icon while the list has no
        // handle.
        m_icon.DeleteImageList();
        m_icon.Create(m_iconWidth, m_iconHeight, ILC_COLOR32, 2, 0);
        m_icon.Add(&icon, static_cast<CBitmap*>(nullptr));
    }
    LayoutCaptionButtons(hwnd);
    return true;
}

// Deleting the old brush invalidates any handle to it that GetCtlBrush returned earlier. Setting
// m_bkSet is what switches GetCtlBrush from white to this brush; no repaint is requested here.
void CSkinnedWindow::SetBkColor(COLORREF colour) {
    m_bkColour = colour;
    m_bkBrush.DeleteObject();
    m_bkBrush.CreateSolidBrush(colour);
    m_bkSet = true;
}

void CSkinnedWindow::LayoutCaptionButtons(HWND hwnd) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    const int width = window.right - window.left;
    // For a window 400 wide and a 15 pixel button this gives (381, 6)-(396, 21).
    m_closeButton.m_rect = CRect(width - 4 - m_buttonSize, 6, width - 4, 6 + m_buttonSize);
}

// Adds back the left and top insets that AdjustClientRect takes off. Points in the caption have a
// negative client y: with a caption of 27, client y -20 becomes window y 7.
CPoint CSkinnedWindow::ClientToFrame(CPoint point) {
    return CPoint(point.x + kLeftEdge, point.y + m_captionHeight);
}

// The handle still belongs to the brush passed in, so that brush must outlive the painting that
// uses it.
HBRUSH SkinBackgroundBrush(CDC* dc, UINT type, COLORREF colour, const CBrush* chosen,
                           const CBrush& white) {
    if (type == CTLCOLOR_STATIC) {
        dc->SetBkColor(colour);
    }
    if (type == CTLCOLOR_DLG || type == CTLCOLOR_STATIC) {
        return static_cast<HBRUSH>(chosen != nullptr ? chosen->GetSafeHandle()
                                                     : white.GetSafeHandle());
    }
    return nullptr;
}

HBRUSH CSkinnedWindow::GetCtlBrush(CDC* dc, CWnd*, UINT type) {
    return SkinBackgroundBrush(dc, type, m_bkColour, m_bkSet ? &m_bkBrush : nullptr, m_whiteBrush);
}

bool CSkinnedWindow::OnFrameButtonDown(UINT, CPoint point) {
    const CPoint at = ClientToFrame(point);
    bool took = false;
    const bool redraw = m_closeButton.OnMouseEvent(CVirtualButton::kButtonDown, at.x, at.y, &took);
    if (took) {
        // Remembers that the press began on the button, so OnFrameButtonUp ignores releases of
        // presses that began elsewhere.
        m_buttonPressed = true;
    }
    return redraw;
}

bool CSkinnedWindow::OnFrameButtonUp(UINT, CPoint point) {
    bool redraw = false;
    if (m_buttonPressed) {
        const CPoint at = ClientToFrame(point);
        bool clicked = false;
        redraw = m_closeButton.OnMouseEvent(CVirtualButton::kButtonUp, at.x, at.y, &clicked);
        if (clicked) {
            m_closeButton.m_hover = false;
        }
    }
    // Cleared whether or not the release hit the button, so one press serves one release at most.
    m_buttonPressed = false;
    return redraw;
}

bool CSkinnedWindow::OnFrameMouseMove(UINT, CPoint point, HWND hwnd) {
    if (!m_tracking) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE | TME_NONCLIENT;
        track.hwndTrack = hwnd;
        TrackMouseEvent(&track);
        m_tracking = true;
    }
    const CPoint at = ClientToFrame(point);
    // For a move the redraw answer is all that is needed, so no click flag is passed.
    return m_closeButton.OnMouseEvent(CVirtualButton::kMouseMove, at.x, at.y, nullptr);
}

// The insets equal the border that DrawFrame leaves unclipped, so frame and client meet without a
// gap. With a caption of 27, (100, 100)-(500, 400) becomes (102, 127)-(497, 397).
void CSkinnedWindow::AdjustClientRect(BOOL, RECT* rect, HWND) {
    // The rectangle proposed for the window, not the one it has now: when the window is being
    // resized the client area must follow the new size.
    rect->left += kLeftEdge;
    rect->top += m_captionHeight;
    rect->right -= kRightEdge;
    rect->bottom -= kBottomEdge;
}

void CSkinnedWindow::DrawFrame(CWnd* owner) {
    RECT window{};
    GetWindowRect(owner->m_hWnd, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    CWindowDC target(owner);
    // A window DC has its origin at the window's corner, hence the window-relative coordinates.
    // Without this exclusion, painting the whole rectangle would cover the client's own content.
    target.ExcludeClipRect(kLeftEdge, m_captionHeight, width - kRightEdge, height - kBottomEdge);
    const CRect whole(0, 0, width, height);
    CMemDC dc(&target, &whole);
    drawEdges(&dc, width, height);
    if (m_icon.GetSafeHandle() != nullptr) {
        m_icon.Draw(&dc, 0, CPoint(4, (m_captionHeight - m_iconHeight) / 2), ILD_NORMAL);
    }
    drawTitle(&dc, width);
    // Drawn last because the title's band runs to the right edge of the window and a long title
    // would otherwise cover the button.
    m_closeButton.Draw(&dc);
}

void CSkinnedWindow::drawEdges(CDC* dc, int width, int height) {
    const int h = m_captionHeight;
    // In the order of m_frame: where each bitmap goes; the two bottom corners are copied, the
    // rest stretched from the whole bitmap.
    struct Placement {
        int x, y, cx, cy;
        bool copied;
    };
    // In a 400 by 300 window with a caption of 27, the right side spans y 27 to 297 and the bottom
    // right corner starts at y 295. They share two rows, so the corner has to come after the side.
    const Placement places[8] = {
        {2, 0, width - 5, h, false},      {2, height - 3, width - 5, 3, false},
        {0, h, 2, height - 3 - h, false}, {0, 0, 2, h, false},
        {0, height - 3, 2, 3, true},      {width - 3, h, 3, height - 3 - h, false},
        {width - 3, 0, 3, h, false},      {width - 3, height - 5, 3, 5, true},
    };
    CDC source;
    source.CreateCompatibleDC(dc);
    CBitmap* old = nullptr;
    for (std::size_t i = 0; i < m_frame.size(); ++i) {
        if (m_frame[i].GetSafeHandle() == nullptr) {
            continue;
        }
        BITMAP info{};
        m_frame[i].GetBitmap(&info);
        CBitmap* previous = source.SelectObject(&m_frame[i]);
        // The first SelectObject returns the DC's own bitmap; later ones return the previous frame
        // bitmap. The first is kept so that it can be put back at the end, leaving no frame bitmap
        // selected in a DC that is about to go.
        if (old == nullptr) {
            old = previous;
        }
        const Placement& p = places[i];
        if (p.copied) {
            dc->BitBlt(p.x, p.y, p.cx, p.cy, &source, 0, 0, SRCCOPY);
        } else {
            dc->StretchBlt(p.x, p.y, p.cx, p.cy, &source, 0, 0, info.bmWidth, info.bmHeight,
                           SRCCOPY);
        }
    }
    if (old != nullptr) {
        source.SelectObject(old);
    }
}

void CSkinnedWindow::drawTitle(CDC* dc, int width) {
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(0, 0, 0));
    dc->SetTextAlign(TA_LEFT | TA_TOP);
    // Selected before FittedTitle, which measures with whatever font the DC holds.
    CFont* oldFont = dc->SelectObject(&m_captionFont);
    const std::u16string shown = FittedTitle(dc, m_title, width);
    if (!shown.empty()) {
        const CRect band(kTitleX, 0, width, m_captionHeight);
        dc->ExtTextOut(kTitleX, (m_captionHeight - m_iconHeight) / 2 + 3, ETO_CLIPPED, &band,
                       shown);
    }
    dc->SetBkMode(OPAQUE);
    dc->SelectObject(oldFont);
}

// With a width of 100 the room is 76, and a text measuring exactly 76 is already shortened. The
// dots are added after measuring and can reach past the room, where drawTitle clips them. If not
// one character fits the result is just the dots, while an empty title stays empty.
std::u16string CSkinnedWindow::FittedTitle(CDC* dc, const std::u16string& title, int width) {
    const int room = width - kTitleX;
    std::u16string shown = title;
    bool shortened = false;
    while (!shown.empty() && dc->GetTextExtent(shown).cx >= room) {
        // A surrogate pair goes as one character, so no half of one is ever drawn.
        const bool pair = shown.size() >= 2 && shown.back() >= 0xDC00 && shown.back() <= 0xDFFF &&
                          shown[shown.size() - 2] >= 0xD800 && shown[shown.size() - 2] <= 0xDBFF;
        shown.resize(shown.size() - (pair ? 2 : 1));
        shortened = true;
    }
    return shortened ? shown + u"..." : shown;
}
