// CScrollViewEx: the base of every scrolling pane of the main window. It draws its own skinned
// scroll bars in the non-client area from bitmaps, keeps the scroll position itself (no system
// scroll information) and scrolls by lines, pages, keys, the wheel and, for subclasses that drag
// things, by the pointer overshooting an edge.
//
// A subclass installs its bitmap set(s) when it is created (SetScrollBarBitmaps), sets the bar's
// wanted flag, forces a non-client layout (SetWindowPos with SWP_FRAMECHANGED), and calls
// SetContentSize whenever its content extent changes. Positions are content coordinates at the
// client's left/top edge and stay within 0 .. content minus client.
//
// Timers: kRepeatTimerId repeats a held arrow or track press; kAutoScrollTimerId drives
// drag-edge scrolling. UI thread only. Views are made with new (they delete themselves when
// their window goes); the bitmaps are released with the object.
#pragma once

#include <array>

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_view.h"

// The 13 bitmap resource ids of one bar (index order: track; thumb start cap, middle, end cap;
// hot thumb start cap, middle, end cap; first arrow normal, pressed, hot; second arrow normal,
// pressed, hot), then the thumb's minimum length and the start of its travel.
struct ScrollBarBitmapIds {
    std::array<ui::UINT, 13> ids{};
    int minThumbLength = 0;
    int thumbTravelStart = 0;
};

class CScrollViewEx : public ui::CView {
  public:
    // Bitmap indexes inside a bar's set.
    enum BitmapIndex {
        kTrack = 0,
        kThumbStart = 1,
        kThumbMiddle = 2,
        kThumbEnd = 3,
        kHotThumbStart = 4,
        kHotThumbMiddle = 5,
        kHotThumbEnd = 6,
        kFirstArrow = 7,
        kFirstArrowPressed = 8,
        kFirstArrowHot = 9,
        kSecondArrow = 10,
        kSecondArrowPressed = 11,
        kSecondArrowHot = 12,
        kBitmapCount = 13
    };
    // Scroll-bar parts: pressed part, hot part and the answer of HitTestScrollBar.
    enum Part {
        kNone = 0,
        kVThumb = 1,
        kUpArrow = 2,
        kDownArrow = 3,
        kPageUp = 4,
        kPageDown = 5,
        kHThumb = 6,
        kLeftArrow = 7,
        kRightArrow = 8,
        kPageLeft = 9,
        kPageRight = 10
    };
    static constexpr ui::UINT_PTR kRepeatTimerId = 100;
    static constexpr ui::UINT_PTR kAutoScrollTimerId = 5000;
    // Drag-edge scrolling asks for 1 ms; the layer's timers fire no faster than their floor.
    static constexpr ui::UINT kAutoScrollPeriod = 1;
    // ScrollWindowEx flags of every scroll: children moved, area invalidated and erased.
    static constexpr ui::UINT kScrollFlags = 7;

    // The two bitmap sets of the views: the vertical bar (thumbnail grid and other panes) and
    // the horizontal bar (thumbnail strip). Both use arrow inset kSetArrowInset.
    static const ScrollBarBitmapIds kVerticalSet;
    static const ScrollBarBitmapIds kHorizontalSet;
    static constexpr int kSetArrowInset = 10;

    // One bar. first = left or up, second = right or down; rects are window coordinates,
    // which equal client coordinates because these views have no border.
    struct ScrollBar {
        std::array<ui::CBitmap, kBitmapCount> bitmaps;
        ui::CRect barRect;
        ui::CRect trackRect;
        ui::CRect thumbRect;
        ui::CRect firstArrowRect;
        ui::CRect secondArrowRect;
        bool visible = false;
        bool wanted = false;
        int minThumbLength = 0;
        int thumbTravelStart = 0;
        int thumbTravelEnd = 0;
        bool loaded() const { return bitmaps[kTrack].m_hObject != nullptr; }
    };

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Moves the content: the position becomes the old one minus the delta, clamped to
    // 0 .. content minus client (client from the window's client rectangle). Only one axis moves
    // a call: vertical when dy is not 0, else horizontal. Nothing happens when the position stays.
    // Otherwise the client area is scrolled with ScrollWindowEx(flags), the thumb follows and
    // its bar is redrawn.
    virtual void ScrollBy(int dx, int dy, ui::UINT flags = kScrollFlags);
    void ScrollTo(int x, int y);
    // To the vertical end.
    void ScrollToEnd();
    // Stores the content extent; a change forces a new non-client layout.
    void SetContentSize(int width, int height);
    // Loads the 13 bitmaps of `ids` into one bar and stores its thumb bounds and the arrow inset.
    // At 32 bits a pixel or more the caps are premultiplied and drawn with their alpha. Does not
    // set the bar's wanted flag. Missing bitmaps leave the bar unloaded (never laid out or drawn).
    void SetScrollBarBitmaps(int arrowInset, const ScrollBarBitmapIds& ids, bool vertical);
    // The part under (x, y), client coordinates; arrows reach `arrow inset` pixels outward and
    // the thumb grows by it at both ends.
    int HitTestScrollBar(int x, int y) const;
    // Paints one bar (only a visible, loaded one) through a double buffer.
    void DrawScrollBar(bool vertical);
    // The thumb's leading edge for a scroll position, and back. 0 when the bar is not visible
    // or the thumb has no travel.
    int ThumbPosFromScrollPos(bool vertical, int pos) const;
    int ScrollPosFromThumbPos(int thumb, bool vertical) const;
    // Multiplies blue, green and red of every pixel by its alpha / 255 (truncating), in place.
    static void PremultiplyBitmapAlpha(ui::CBitmap& bitmap);

    // Drag-edge scrolling: the subclass tells where the pointer is (client coordinates) and
    // in which direction (VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN) it left the client area.
    void StartAutoScroll(ui::UINT direction, int x, int y);
    void StopAutoScroll();
    // Scrolls by the pointer's overshoot past the client edge in the stored direction / divisor.
    void AutoScrollStep(int divisor);
    bool IsAutoScrolling() const { return m_nAutoScrollCount != 0; }

    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;

    // State, for subclasses and tests.
    int GetScrollX() const { return m_nScrollX; }
    int GetScrollY() const { return m_nScrollY; }
    int GetContentWidth() const { return m_nContentWidth; }
    int GetContentHeight() const { return m_nContentHeight; }
    int GetClientWidth() const { return m_nClientWidth; }
    int GetClientHeight() const { return m_nClientHeight; }
    int GetPressedPart() const { return m_nPressedPart; }
    int GetHotPart() const { return m_nHotPart; }
    bool IsAlphaBlending() const { return m_bAlphaBlend; }
    ScrollBar& verticalBar() { return m_vBar; }
    ScrollBar& horizontalBar() { return m_hBar; }
    const ScrollBar& verticalBar() const { return m_vBar; }
    const ScrollBar& horizontalBar() const { return m_hBar; }
    // Forces a new non-client layout (SWP_FRAMECHANGED without moving or sizing).
    void RecalcBars();

  protected:
    CScrollViewEx() = default;

    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    ui::LRESULT OnNcHitTest(ui::CPoint screen);
    void OnNcMouseMove(ui::UINT hit, ui::CPoint screen);
    void OnNcMouseLeave();
    void OnNcLButtonDown(ui::UINT hit, ui::CPoint screen);
    void OnNcLButtonDblClk(ui::UINT hit, ui::CPoint screen);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnNcCalcSize(ui::BOOL calcValidRects, ui::NCCALCSIZE_PARAMS* params);
    void OnNcPaint();
    void OnTimer(ui::UINT_PTR id);
    void OnCaptureChanged(ui::CWnd* wnd);

    int m_nClientWidth = 0;
    int m_nClientHeight = 0;
    int m_nContentWidth = 0;
    int m_nContentHeight = 0;
    int m_nScrollX = 0;
    int m_nScrollY = 0;
    ScrollBar m_hBar;
    ScrollBar m_vBar;
    int m_nPressedPart = kNone;
    int m_nHotPart = kNone;
    int m_nDragOffset = 0;
    int m_nLineStep = 20;
    int m_nPageStep = 100;
    ui::UINT m_nRepeatPeriod = 200;
    bool m_bAlphaBlend = false;
    int m_nArrowInset = 0;
    ui::UINT m_nAutoScrollDirection = 0;
    int m_nAutoScrollCount = 0;
    int m_nLastPointerX = 0;
    int m_nLastPointerY = 0;

  private:
    // The step of an arrow or track part (one press or one repeat tick).
    void StepPart(int part);
    void LayoutVerticalBar();
    void LayoutHorizontalBar();
    void RedrawVisibleBars();
};
