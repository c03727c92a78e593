/*
 * Runs a button that has no window of its own: it is painted into the caller's DC and fed mouse
 * events by the caller. SetBitmaps fills an image list of up to four slots, OnMouseEvent updates
 * the hover, pressed and checked state, and Draw turns that state into a slot through chosenImage
 * or, in text mode, into a text colour. m_rect serves as image size, drawing place and hit area,
 * so it needs its size before SetBitmaps is called.
 */
#include "draw/c_virtual_button.h"

#include "platform/res_lookup.h"
#include "platform/ui/gdi/c_dc.h"

using namespace ui;

void CVirtualButton::SetBitmaps(UINT id0, UINT id1, UINT id2, UINT id3) {
    const UINT ids[4] = {id0, id1, id2, id3};
    CBitmap bitmaps[4];
    for (int i = 0; i < 4; ++i) {
        // The fourth image is optional: id 0 there means none and is not looked up, while the
        // first three are tried whatever their id.
        m_hasImage[i] = (i < 3 || ids[i] != 0) && loadResBitmap(ids[i], bitmaps[i]);
    }
    m_imageList.DeleteImageList();
    m_imageList.Create(m_rect.Width(), m_rect.Height(), ILC_COLOR32, 4, 0);
    // Images keep their slot's index: a bitmap that did not load before one that did is stood
    // in for by a blank image, which is never chosen.
    int last = 3;
    // Missing images at the end need no blank. If slots 0 and 2 loaded, `last` is 2, slot 1 gets a
    // blank and slot 2 keeps its index.
    while (last >= 0 && !m_hasImage[last]) {
        --last;
    }
    for (int i = 0; i <= last; ++i) {
        if (!m_hasImage[i]) {
            bitmaps[i].CreateBitmap(m_rect.Width(), m_rect.Height(), 1, 32, nullptr);
        }
        m_imageList.Add(&bitmaps[i], static_cast<CBitmap*>(nullptr));
    }
}

int CVirtualButton::chosenImage() const {
    if (m_state == kDisabled) {
        return imageOrFirst(3);
    }
    // In toggle mode, away from the pointer, slot 0 shows the checked look and slot 1 the
    // unchecked one; without an image in slot 1 both use slot 0.
    if (m_toggleMode) {
        if (m_hover) {
            return m_checked || m_state == kPressed ? imageOrFirst(3) : imageOrFirst(2);
        }
        return !m_checked && m_hasImage[1] ? 1 : 0;
    }
    if (m_hover && m_state == kPressed) {
        return 0;
    }
    if (m_hover && m_state == kUp) {
        return imageOrFirst(2);
    }
    // Also reached when the button is pressed but the pointer has moved off it, so the pressed
    // look disappears until the pointer returns.
    return imageOrFirst(1);
}

void CVirtualButton::Draw(CDC* dc) {
    if (m_hidden) {
        return;
    }
    if (m_textMode) {
        CFont* oldFont = m_font != nullptr ? dc->SelectObject(m_font) : nullptr;
        const COLORREF oldColour = dc->SetTextColor(m_hover ? m_hoverTextColour : m_textColour);
        const int oldMode = dc->SetBkMode(TRANSPARENT);
        // DrawText gets a copy, so m_rect, which the hit test uses, cannot be changed by it.
        CRect rect = m_rect;
        dc->DrawText(m_text, &rect, DT_CENTER | DT_VCENTER);
        dc->SetBkMode(oldMode);
        dc->SetTextColor(oldColour);
        if (oldFont != nullptr) {
            dc->SelectObject(oldFont);
        }
        return;
    }
    m_imageList.Draw(dc, chosenImage(), m_rect.TopLeft(), ILD_NORMAL);
}

bool CVirtualButton::OnMouseEvent(int event, int x, int y, bool* hit) {
    if (hit != nullptr) {
        *hit = false;
    }
    if (m_hidden || m_state == kDisabled) {
        return false;
    }
    const bool inside = m_rect.PtInRect(CPoint(x, y));
    switch (event) {
        case kMouseMove:
            // Answers true only when the pointer crosses the edge, so moves within or outside the
            // button report nothing.
            if (inside != m_hover) {
                m_hover = inside;
                return true;
            }
            return false;
        case kButtonDown:
            if (m_state != kUp || !inside) {
                return false;
            }
            m_state = kPressed;
            break;
        case kButtonUp:
            if (m_state != kPressed) {
                return false;
            }
            // Released before the position is checked, so letting go outside cancels the click:
            // the button is up again, nothing is toggled and the answer is false.
            m_state = kUp;
            if (!inside) {
                return false;
            }
            if (m_toggleMode) {
                m_checked = !m_checked;
            }
            break;
        default:
            return false;
    }
    if (hit != nullptr) {
        *hit = true;
    }
    return true;
}
