// CVirtualButton: a button without a window of its own. The owner window keeps its rectangle,
// forwards mouse events to it and asks it to draw into the owner's device context; the button
// answers whether it needs redrawing and whether it took a press or completed a click.
//
// UI thread only. The owner keeps buttons by value; a button releases its image list with
// itself. The font of text mode is the owner's and must outlive every Draw.
#pragma once

#include <array>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/c_image_list.h"

namespace ui {
class CDC;
class CFont;
}  // namespace ui

class CVirtualButton {
  public:
    // The button's states; 2 is not used.
    static constexpr int kPressed = 0;
    static constexpr int kUp = 1;
    static constexpr int kDisabled = 3;

    // The events OnMouseEvent takes.
    static constexpr int kButtonDown = 0;
    static constexpr int kButtonUp = 1;
    static constexpr int kMouseMove = 2;

    CVirtualButton() = default;
    virtual ~CVirtualButton() = default;
    CVirtualButton(const CVirtualButton&) = delete;
    CVirtualButton& operator=(const CVirtualButton&) = delete;

    // Loads the program's bitmaps `id0`..`id3` (images 0 pressed or checked, 1 up, 2 hover,
    // 3 disabled or checked-in-hover; `id3` only when non-zero), records which loaded and puts
    // them into a new 32-bit image list of the rectangle's size, in that order. The rectangle
    // must be set first; a bitmap that fails to load leaves its image unused.
    void SetBitmaps(ui::UINT id0, ui::UINT id1, ui::UINT id2, ui::UINT id3);

    // Draws nothing when hidden. Text mode: the text centred in the rectangle in the font, in the
    // hover text colour while hovering, else the text colour, on a transparent background. Image
    // mode: the chosen image (chosenImage) at the rectangle's top-left corner.
    void Draw(ui::CDC* dc);

    // `event` is kButtonDown, kButtonUp or kMouseMove at (x, y) in the owner's client
    // coordinates. Answers whether the button must be redrawn; `*hit` (may be null) tells the
    // owner that the button took the press (down) or completed a click (up).
    bool OnMouseEvent(int event, int x, int y, bool* hit);

    // The image Draw shows in image mode for the current state, toggle mode, hover and checked.
    int chosenImage() const;

    ui::CRect m_rect;
    ui::CImageList m_imageList;
    int m_state = kUp;
    std::array<bool, 4> m_hasImage{};
    bool m_checked = false;
    bool m_hover = false;
    bool m_hidden = false;
    bool m_toggleMode = false;
    bool m_textMode = false;
    std::u16string m_text;
    ui::CFont* m_font = nullptr;
    ui::COLORREF m_hoverTextColour = ui::RGB(255, 255, 255);
    ui::COLORREF m_textColour = ui::RGB(255, 255, 255);

  private:
    // Image `index` when it was loaded, else image 0.
    int imageOrFirst(int index) const { return m_hasImage[index] ? index : 0; }
};
