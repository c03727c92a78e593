// CSlideshowBar: the slideshow's translucent control bar: its rectangle at the bottom centre of
// the screen, the ten windowless buttons (exit, previous, play, pause, next, rotate left and
// right, captions, faster, slower) with their pictures, the three separators and the delay text.
// The bar draws itself and says which button a click completed; the slideshow acts on it.
//
// UI thread only; the fonts are the slideshow's and must outlive every Draw.
#pragma once

#include <array>
#include <string>

#include "draw/c_virtual_button.h"
#include "platform/ui/gdi/c_gdi_object.h"

class CSlideshowBar {
  public:
    enum Button {
        kExit = 0,
        kPrevious = 1,
        kPlay = 2,
        kPause = 3,
        kNext = 4,
        kRotateLeft = 5,
        kRotateRight = 6,
        kCaptions = 7,
        kFaster = 8,
        kSlower = 9,
        kButtonCount = 10,
    };
    static constexpr int kWidth = 427;
    static constexpr int kHeight = 40;
    // The bar's alpha when fully shown; only then is its outline drawn.
    static constexpr int kShownAlpha = 218;
    static constexpr ui::COLORREF kFill = ui::RGB(67, 67, 67);
    static constexpr ui::COLORREF kOutline = ui::RGB(102, 102, 102);
    static constexpr ui::UINT kSeparatorBitmap = 283;
    static constexpr int kSeparatorX[3] = {46, 152, 270};
    // The delays the show accepts, in seconds.
    static constexpr int kShortestDelay = 1;
    static constexpr int kLongestDelay = 60;

    // Places the bar for a screen of the size and loads the buttons' and separator's pictures;
    // `delay` (1..60) sets which of faster and slower start disabled.
    void Create(int screenWidth, int screenHeight, int delay);

    const ui::CRect& rect() const { return m_rect; }
    CVirtualButton& button(int index) { return m_buttons[static_cast<size_t>(index)]; }

    // The bar at `alpha` (nothing at 0): fill, outline, separators, "Delay:" and the delay, and
    // the buttons, into `dc` in screen coordinates.
    void Draw(ui::CDC* dc, int alpha, int delay, ui::CFont* font);

    // The delay as the bar writes it: "1 second", "5 seconds".
    static std::u16string DelayText(int delay);

    // Mouse handling. Each answers whether a look changed. A press is offered to the buttons in
    // index order and the first that takes it is held; the release goes to the held button
    // only, and `*clicked` (set to -1 first) receives its index when it completed a click.
    bool OnMove(int x, int y);
    bool OnButtonDown(int x, int y);
    bool OnButtonUp(int x, int y, int* clicked);
    int pressedButton() const { return m_pressed; }

    void SetPlaying(bool playing);
    void EnableButton(int index, bool enable);
    // Faster and slower enabled unless `delay` is already at their end of the range.
    void EnableDelayButtons(int delay);
    bool IsEnabled(int index) const;

  private:
    ui::CRect m_rect;
    std::array<CVirtualButton, kButtonCount> m_buttons;
    ui::CBitmap m_separator;
    int m_pressed = -1;
};
