// CTaskbarNotifier: a small skinned pop-up with a title and a line of text that slides out of
// the taskbar's edge of the work area, stays a while and slides back.
//
//   notifier.Create(mainFrame, trayWindow);
//   notifier.SetSkin(id); notifier.SetTextFont(); notifier.SetTitle(u"...");
//   notifier.Show(text, 800, 15000, 500, 2);
//
// The taskbar's edge is read from how the work area sits in the screen. The window is shown
// without activation and topmost, and while it slides only its part inside the work area is
// visible. A pointer moving over it keeps it up; a click on the text posts kTextClicked to
// the target and slides it back, a click on the close area only slides it back. When it is
// hidden again the target gets kClosed once. Both carry the notifier (`this`) as an opaque
// value in lParam and 0 in wParam. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_wnd.h"

class CTaskbarNotifier : public ui::CWnd {
  public:
    static constexpr ui::UINT kTextClicked = 0x847B;
    static constexpr ui::UINT kClosed = 0x847C;

    enum State { kHidden = 0, kAppearing = 1, kWaiting = 2, kDisappearing = 3 };
    enum Direction { kDown = 1, kRight = 2, kLeft = 3, kUp = 4 };

    CTaskbarNotifier();
    ~CTaskbarNotifier() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // A hidden pop-up without size owned by `parent`; its reports go to `target`.
    bool Create(ui::CWnd* target, ui::CWnd* parent);
    // Bitmap `id` of the program's own resources becomes the skin and the text rectangle
    // the whole skin; false (nothing changes) when there is no such bitmap.
    bool SetSkin(ui::UINT id);
    // The size the notifier shows at: its skin's, or without one kDefaultSize on the window
    // colour (a window of no size could not be seen).
    ui::CSize GetSize() const;
    static constexpr ui::SIZE kDefaultSize{240, 100};
    // "Verdana" at 8 points: normal, underlined (the text under the pointer) and bold (title).
    void SetTextFont();
    void SetTitle(std::u16string_view title) { m_title = title; }
    void SetTextColor(ui::COLORREF normal, ui::COLORREF hover);
    void SetTextRect(const ui::RECT& rect) { m_textRect = rect; }
    void SetCloseRect(const ui::RECT& rect) { m_closeRect = rect; }
    void SetTitleRect(const ui::RECT& rect) { m_titleRect = rect; }

    // Shows `text`: slides out over `showMs`, stays `stayMs` (0: until clicked) and slides
    // back over `hideMs`, `step` pixels a move. Shown again while sliding back it is fully
    // out at once and stays again.
    void Show(std::u16string_view text, ui::UINT showMs, ui::UINT stayMs, ui::UINT hideMs,
              int step = 2);
    void Hide();

    State GetState() const { return m_state; }
    Direction GetDirection() const { return m_direction; }
    ui::UINT GetShowInterval() const { return m_showInterval; }
    ui::UINT GetHideInterval() const { return m_hideInterval; }
    const std::u16string& GetText() const { return m_text; }

    int OnCreate(ui::CREATESTRUCT* cs);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnPaint();
    ui::BOOL OnSetCursor(ui::CWnd* wnd, ui::UINT hitTest, ui::UINT message);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnMouseLeave();
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnTimer(ui::UINT_PTR id);

  private:
    static constexpr ui::UINT_PTR kAppearTimer = 1;
    static constexpr ui::UINT_PTR kStayTimer = 2;
    static constexpr ui::UINT_PTR kDisappearTimer = 3;

    void findTaskbar();
    ui::CPoint startPosition() const;
    ui::CPoint shownPosition() const;
    // Moves to `to` and shows only the part inside the work area.
    void moveTo(ui::CPoint to, bool topmost);
    // One step from `from` towards `to`, never past it.
    ui::CPoint stepTowards(ui::CPoint from, ui::CPoint to) const;
    void startDisappearing();

    ui::CWnd* m_target = nullptr;
    ui::CBitmap m_skin;
    int m_width = 0;
    int m_height = 0;
    ui::CFont m_font;
    ui::CFont m_underlineFont;
    ui::CFont m_boldFont;
    ui::COLORREF m_textColor;
    ui::COLORREF m_hoverColor;
    ui::COLORREF m_titleColor;
    ui::HCURSOR m_hand = nullptr;
    ui::CRect m_textRect;
    ui::CRect m_closeRect;
    ui::CRect m_titleRect;
    std::u16string m_title;
    std::u16string m_text;
    bool m_hover = false;
    State m_state = kHidden;
    ui::UINT m_showMs = 0;
    ui::UINT m_stayMs = 0;
    ui::UINT m_hideMs = 0;
    int m_step = 2;
    ui::UINT m_showInterval = 0;
    ui::UINT m_hideInterval = 0;
    ui::CRect m_work;
    ui::CPoint m_start;
    ui::CPoint m_position;
    Direction m_direction = kUp;
    bool m_clickedAway = false;
};
