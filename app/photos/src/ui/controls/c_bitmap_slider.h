// CBitmapSlider: a slider drawn entirely from bitmaps of the program's resources, a channel and
// a thumb, each in a normal, an active and a disabled form. It tells its parent window about
// movement by posting messages (WPARAM the control id, LPARAM the position):
//   kMovingMessage (0x8466)    while the thumb is dragged, each time the position changes;
//   kReleasedMessage (0x8467)  when the left button is released, and after every key change.
//
// Geometry along the travel (x for a horizontal slider, y with heights and the top and bottom
// margins for a vertical one): the thumb's centre runs from margin left + thumb width / 2 to
// width − margin right − thumb width / 2. With an empty range (minimum = maximum) or no travel
// (a thumb as wide as the room between the margins) every point means the minimum and the
// thumb stays at the start of its travel.
//
// The owner sets the range (m_nMin, m_nMax), page, channel offset, margins and orientation
// directly, and may make a channel or thumb draw through a mask (m_bTransparentChannel with
// m_bmChannelMask and m_bmChannelActiveMask; m_bTransparentThumb with m_bmThumbMask and
// m_bmThumbActiveMask: the mask is combined with SRCAND, then the image with SRCPAINT) after
// setting the bitmaps. UI thread only; the control owns its bitmaps.
#pragma once

#include "platform/ui/controls/c_static.h"
#include "platform/ui/gdi/c_gdi_object.h"

class CBitmapSlider : public ui::CStatic {
  public:
    static constexpr ui::UINT kMovingMessage = 0x8466;
    static constexpr ui::UINT kReleasedMessage = 0x8467;

    CBitmapSlider() = default;
    ~CBitmapSlider() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Loads the three channel bitmaps from the program's resources; on any failure keeps none
    // of them and answers FALSE. On success the channel's size is the normal bitmap's, and the
    // client rectangle is read.
    ui::BOOL SetChannelBitmaps(ui::UINT normalId, ui::UINT activeId, ui::UINT disabledId);
    // The same for the thumb; without a channel the slider's size is its client size.
    ui::BOOL SetThumbBitmaps(ui::UINT normalId, ui::UINT activeId, ui::UINT disabledId);

    // Clamps `value` into the range (the maximum first, then the minimum, so a minimum above the
    // maximum wins), stores it and repaints; answers the stored position. Posts nothing.
    int SetPos(int value);
    int GetPos() const { return m_nPos; }
    // Disabling during a drag ends the drag and releases the mouse.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_bEnabled; }

    int m_nMax = 100;
    int m_nMin = 0;
    int m_nPage = 20;
    int m_nChannelOffset = 0;  // where a horizontal channel is drawn in y (x for a vertical one)
    int m_nMarginLeft = 0;
    int m_nMarginRight = 0;
    int m_nMarginTop = 0;
    int m_nMarginBottom = 0;
    bool m_bVertical = false;
    bool m_bTransparentChannel = false;
    bool m_bTransparentThumb = false;
    ui::CBitmap m_bmChannelMask;
    ui::CBitmap m_bmChannelActiveMask;
    ui::CBitmap m_bmThumbMask;
    ui::CBitmap m_bmThumbActiveMask;

  protected:
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnPaint();
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    ui::UINT OnGetDlgCode();
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnSetFocus(ui::CWnd* old);
    void OnKillFocus(ui::CWnd* next);
    void OnDestroy();

  private:
    // The travel axis: the coordinate of a point, the slider's length, the thumb's length and
    // the margins at both ends.
    int along(ui::CPoint point) const { return m_bVertical ? point.y : point.x; }
    int length() const { return m_bVertical ? m_nHeight : m_nWidth; }
    int thumbLength() const { return m_bVertical ? m_nThumbHeight : m_nThumbWidth; }
    int marginStart() const { return m_bVertical ? m_nMarginTop : m_nMarginLeft; }
    int marginEnd() const { return m_bVertical ? m_nMarginBottom : m_nMarginRight; }
    // The point of the thumb's centre for a position, and the position of a point.
    int pointOf(int position) const;
    int positionAt(int point) const;
    void postToParent(ui::UINT message) const;

    void drawChannel(ui::CDC& dc);
    void drawThumb(ui::CDC& dc);
    void saveThumbBackground(ui::CDC& dc, int x, int y);
    void deleteChannelAndThumb();

    int m_nPos = 0;
    int m_nDragStartPosition = 0;
    ui::CRect m_rcClient;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    int m_nThumbBgX = -1;
    int m_nThumbBgY = -1;
    int m_nMouseOffset = 0;
    bool m_bHasActiveChannel = false;
    bool m_bHasActiveThumb = false;
    bool m_bHasChannel = false;
    bool m_bHasThumb = false;
    bool m_bDragging = false;
    bool m_bFocus = false;
    bool m_bEnabled = true;
    ui::CBitmap m_bmChannel;
    ui::CBitmap m_bmChannelActive;
    ui::CBitmap m_bmChannelDisabled;
    ui::CBitmap m_bmThumb;
    ui::CBitmap m_bmThumbActive;
    ui::CBitmap m_bmThumbDisabled;
    ui::CBitmap m_bmThumbBackground;
};
