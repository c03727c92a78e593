/*
 * Lays out, paints and hit-tests a strip of ten windowless buttons over the slideshow picture.
 * Create fixes the rectangles in screen coordinates, and Draw and the mouse methods work from
 * those. A click spans two calls: OnButtonDown keeps the index of the button that took the press
 * in m_pressed, and OnButtonUp gives the release to that button alone and clears the index. The
 * mouse methods paint nothing themselves; their result tells the caller whether a redraw is due.
 */
#include "ui/slideshow/c_slideshow_bar.h"

#include "platform/res_lookup.h"
#include "platform/ui/gdi/c_dc.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Buttons are 29 x 29, 5 pixels below the bar's top; x from the bar's left edge.
constexpr int kButtonSide = 29;
constexpr int kButtonTop = 5;
constexpr int kSeparatorTop = 2;
constexpr int kSeparatorWidth = 2;
constexpr int kSeparatorHeight = 40;
// The delay texts sit centred in the bar's last 160 pixels.
constexpr int kDelayBoxWidth = 160;
constexpr int kDelayLabelTop = 6;
constexpr int kDelayValueTop = 18;

struct ButtonLook {
    int x;
    // The pictures as normal, hover, pressed, disabled (0: none).
    UINT normal, hover, pressed, disabled;
};

// Indexed by CSlideshowBar::Button, so the rows must keep the enum's order, which is not the order
// on screen: kFaster (row 8) lies at x 389, right of kSlower (row 9) at 277. Rows 2 and 3 share x
// 84, so one of play and pause has to be hidden.
constexpr ButtonLook kLooks[CSlideshowBar::kButtonCount] = {
    {7, 248, 249, 250, 0},     {53, 251, 252, 253, 254},  {84, 255, 256, 257, 0},
    {84, 280, 281, 282, 0},    {115, 258, 259, 260, 261}, {160, 262, 263, 264, 428},
    {197, 265, 266, 267, 427}, {233, 268, 269, 271, 270}, {389, 272, 273, 274, 275},
    {277, 276, 277, 278, 279},
};

}  // namespace

// On a 1920 x 1080 screen the bar spans x 746 to 1173 and y 1032 to 1072, and the exit button
// starts at (753, 1037).
void CSlideshowBar::Create(int screenWidth, int screenHeight, int delay) {
    m_rect.left = (screenWidth - kWidth) / 2;
    m_rect.top = screenHeight - 48;
    m_rect.right = m_rect.left + kWidth;
    m_rect.bottom = screenHeight - 8;
    for (int i = 0; i < kButtonCount; ++i) {
        CVirtualButton& b = m_buttons[static_cast<size_t>(i)];
        const ButtonLook& look = kLooks[i];
        b.m_rect = CRect(m_rect.left + look.x, m_rect.top + kButtonTop,
                         m_rect.left + look.x + kButtonSide, m_rect.top + kButtonTop + kButtonSide);
        // The button's image slots are pressed, up, hover, disabled.
        b.SetBitmaps(look.pressed, look.normal, look.hover, look.disabled);
    }
    CVirtualButton& captions = m_buttons[kCaptions];
    captions.m_toggleMode = true;
    captions.m_checked = true;
    // The bar starts in the playing state: pause is visible and play, at the same spot, is not.
    m_buttons[kPlay].m_hidden = true;
    EnableDelayButtons(delay);
    loadResBitmap(kSeparatorBitmap, m_separator);
}

std::u16string CSlideshowBar::DelayText(int delay) {
    std::u16string text;
    // Decimal digits are plain ASCII, so widening each char on its own gives valid UTF-16.
    for (char c : std::to_string(delay)) {
        text.push_back(static_cast<char16_t>(c));
    }
    return text + (delay == 1 ? u" second" : u" seconds");
}

void CSlideshowBar::Draw(CDC* dc, int alpha, int delay, CFont* font) {
    if (alpha <= 0) {
        return;
    }
    CPhotosView::FillRectTranslucent(m_rect, dc, kFill, alpha);
    // The test is for equality, so the outline is gone from the first step of a fade.
    if (alpha == kShownAlpha) {
        CPen pen(PS_SOLID, 1, kOutline);
        CPen* oldPen = dc->SelectObject(&pen);
        // The hollow brush keeps Rectangle from painting over the translucent fill.
        CGdiObject* oldBrush = dc->SelectStockObject(NULL_BRUSH);
        dc->Rectangle(&m_rect);
        // The pen is local to this block and must be out of the DC before it is destroyed.
        dc->SelectObject(oldBrush);
        dc->SelectObject(oldPen);
    }
    if (m_separator.GetSafeHandle() != nullptr) {
        CDC memory;
        memory.CreateCompatibleDC(dc);
        CBitmap* old = memory.SelectObject(&m_separator);
        for (int x : kSeparatorX) {
            dc->BitBlt(m_rect.left + x, m_rect.top + kSeparatorTop, kSeparatorWidth,
                       kSeparatorHeight, &memory, 0, 0, SRCCOPY);
        }
        memory.SelectObject(old);
    }
    // Selected before the texts are measured, as GetTextExtent uses the DC's current font. With a
    // null font the DC keeps its own.
    CFont* oldFont = font != nullptr ? dc->SelectObject(font) : nullptr;
    const COLORREF oldColour = dc->SetTextColor(RGB(255, 255, 255));
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const int boxLeft = m_rect.right - kDelayBoxWidth;
    const std::u16string label = u"Delay:";
    const std::u16string value = DelayText(delay);
    // A label 40 pixels wide starts (160 - 40) / 2 = 60 pixels into the box.
    dc->TextOut(boxLeft + (kDelayBoxWidth - dc->GetTextExtent(label).cx) / 2,
                m_rect.top + kDelayLabelTop, label);
    dc->TextOut(boxLeft + (kDelayBoxWidth - dc->GetTextExtent(value).cx) / 2,
                m_rect.top + kDelayValueTop, value);
    dc->SetBkMode(oldMode);
    dc->SetTextColor(oldColour);
    if (oldFont != nullptr) {
        dc->SelectObject(oldFont);
    }
    for (CVirtualButton& b : m_buttons) {
        b.Draw(dc);
    }
}

bool CSlideshowBar::OnMove(int x, int y) {
    bool changed = false;
    // While a button is held, the others get no moves and so cannot light up under the pointer.
    if (m_pressed >= 0) {
        return m_buttons[static_cast<size_t>(m_pressed)].OnMouseEvent(CVirtualButton::kMouseMove, x,
                                                                      y, nullptr);
    }
    for (CVirtualButton& b : m_buttons) {
        // No early exit here: one move can leave one button and enter another, and both have to
        // hear of it.
        changed |= b.OnMouseEvent(CVirtualButton::kMouseMove, x, y, nullptr);
    }
    return changed;
}

bool CSlideshowBar::OnButtonDown(int x, int y) {
    for (int i = 0; i < kButtonCount; ++i) {
        bool hit = false;
        const bool changed =
            m_buttons[static_cast<size_t>(i)].OnMouseEvent(CVirtualButton::kButtonDown, x, y, &hit);
        if (hit) {
            m_pressed = i;
            return changed;
        }
        if (changed) {
            return true;
        }
    }
    return false;
}

// Without a held button there is no click, so a release whose press began off the buttons is
// ignored.
bool CSlideshowBar::OnButtonUp(int x, int y, int* clicked) {
    *clicked = -1;
    if (m_pressed < 0) {
        return false;
    }
    bool hit = false;
    const bool changed = m_buttons[static_cast<size_t>(m_pressed)].OnMouseEvent(
        CVirtualButton::kButtonUp, x, y, &hit);
    if (hit) {
        *clicked = m_pressed;
    }
    m_pressed = -1;
    // A completed click counts as a change even if the button reports none.
    return changed || hit;
}

void CSlideshowBar::SetPlaying(bool playing) {
    m_buttons[kPause].m_hidden = !playing;
    m_buttons[kPlay].m_hidden = playing;
}

void CSlideshowBar::EnableButton(int index, bool enable) {
    CVirtualButton& b = m_buttons[static_cast<size_t>(index)];
    // Overwrites the whole state, so enabling also puts a pressed button back up.
    b.m_state = enable ? CVirtualButton::kUp : CVirtualButton::kDisabled;
    if (!enable) {
        b.m_hover = false;
    }
}

void CSlideshowBar::EnableDelayButtons(int delay) {
    // Faster means fewer seconds: at 1 only slower is enabled, at 60 only faster.
    EnableButton(kFaster, delay > kShortestDelay);
    EnableButton(kSlower, delay < kLongestDelay);
}

bool CSlideshowBar::IsEnabled(int index) const {
    return m_buttons[static_cast<size_t>(index)].m_state != CVirtualButton::kDisabled;
}
