// CControlBar: a bar a frame lays out along one of its sides (CFrameWnd::RecalcLayout).
//
// The bar's CBRS_* style (m_dwStyle) says which side (CBRS_ALIGN_*) and which of its edges get
// a border line (CBRS_BORDER_*, drawn in its client area when it paints). At each layout the
// frame asks CalcFixedLayout(TRUE, horizontal) for the bar's size, cut to the room left, and
// places the bar against its side of that room; the base answers the whole length along its
// side and no thickness. Commands, notifications and owner-draw messages the bar's own map
// does not handle go on to its owner (the frame), so the controls on a bar command the frame.
// A bar is deleted after WM_NCDESTROY only when m_bAutoDelete is set.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

inline constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
inline constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
inline constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
inline constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD CBRS_BORDER_ANY = 0x0F00;
inline constexpr DWORD CBRS_BORDER_3D = 0x0080;
inline constexpr DWORD CBRS_ORIENT_HORZ = CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM;
inline constexpr DWORD CBRS_ORIENT_VERT = CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT;
// Every bar style bit (the rest of a creation style is the window's).
inline constexpr DWORD CBRS_ALL = 0x0040FFFF;

class CControlBar : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    // The bar's size for a layout; `stretch` asks it to fill its side.
    virtual CSize CalcFixedLayout(BOOL stretch, BOOL horizontal);
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD style) { m_dwStyle = style & CBRS_ALL; }

    // Places the bar (when it has WS_VISIBLE) against its side of `remaining` (client
    // coordinates of its parent) and takes its size from it.
    void PlaceInParent(RECT& remaining);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    DWORD m_dwStyle = 0;
    BOOL m_bAutoDelete = FALSE;

  protected:
    CControlBar() = default;

    void OnPaint();
    // Paints the bar's client area: the base draws the border lines of m_dwStyle.
    virtual void DoPaint(CDC* dc);
    virtual void DrawBorders(CDC* dc, CRect& rect);
};

}  // namespace ui
