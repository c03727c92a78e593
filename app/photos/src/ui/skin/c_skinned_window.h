// CSkinnedWindow: the skin of the interface's dialogs and sheets, a mix-in combined with a window
// class (CSkinnedDialog, CSkinnedPropertySheet). It paints the non-client area from small
// bitmaps instead of the plain frame: edges and corners (ids 32911-32918), the caption icon
// (bitmap 209), the title in the caption font, shortened with "..." to fit, and a painted
// close button whose size follows the caption height h = SM_CXFRAME + SM_CYCAPTION (15 pixels
// up to 27, 20 up to 32, else 25). It also answers the background brushes of the client area
// and its statics (white until SetBkColor).
//
// The close button only changes its look: the owner passes every non-client mouse message on
// to the default processing, whose close box lies on the painted button. A hovered button
// stays lit until the next non-client move.
//
// Nothing happens before Attach, which the owner's OnInitDialog calls once its window exists.
// UI thread only; the object owns its brushes, bitmaps, icon list and font.
#pragma once

#include <array>
#include <string>

#include "draw/c_virtual_button.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"

namespace ui {
class CDC;
class CWnd;
}  // namespace ui

// The background brush of a skinned window or page for a control colour message of `type`:
// CTLCOLOR_DLG and CTLCOLOR_STATIC get `*chosen`, or `white` while none is chosen (a static's
// DC also gets `colour` as its background colour); other controls get null.
ui::HBRUSH SkinBackgroundBrush(ui::CDC* dc, ui::UINT type, ui::COLORREF colour,
                               const ui::CBrush* chosen, const ui::CBrush& white);

class CSkinnedWindow {
  public:
    // Frame bitmaps, in the order of m_frame.
    static constexpr ui::UINT kFrameIds[8] = {32913, 32918, 32914, 32912,
                                              32917, 32915, 32911, 32916};
    static constexpr ui::UINT kIconId = 209;

    explicit CSkinnedWindow(std::u16string title = {});
    virtual ~CSkinnedWindow() = default;
    CSkinnedWindow(const CSkinnedWindow&) = delete;
    CSkinnedWindow& operator=(const CSkinnedWindow&) = delete;

    // Loads the bitmaps, picks the close button's size and images from the caption height,
    // builds the icon list and places the button; answers true.
    virtual bool Attach(ui::HWND hwnd);
    virtual void SetBkColor(ui::COLORREF colour);
    virtual ui::COLORREF GetBkColor() const { return m_bkColour; }
    // Paints frame, icon, title and button into the window's non-client area.
    virtual void DrawFrame(ui::CWnd* owner);
    // The button at (W − 4 − size, 6)-(W − 4, 6 + size), window coordinates.
    virtual void LayoutCaptionButtons(ui::HWND hwnd);
    // A point of the owner's client area in window coordinates (the owners take screen points
    // and convert them first).
    virtual ui::CPoint ClientToFrame(ui::CPoint point);
    // CTLCOLOR_DLG and CTLCOLOR_STATIC: the background brush once set, else white (a static's
    // DC also gets the background colour); null for other controls.
    virtual ui::HBRUSH GetCtlBrush(ui::CDC* dc, ui::CWnd* control, ui::UINT type);
    // The non-client mouse as the close button sees it; each answers whether the frame must be
    // painted again. `point` is a screen point.
    virtual bool OnFrameButtonDown(ui::UINT hit, ui::CPoint point);
    virtual bool OnFrameButtonUp(ui::UINT hit, ui::CPoint point);
    virtual bool OnFrameMouseMove(ui::UINT hit, ui::CPoint point, ui::HWND hwnd);
    // Hooks for owners; the skin never calls them.
    virtual bool OnSkinHook1() { return true; }
    virtual void OnSkinHook2() {}
    virtual void OnSkinHook3() {}
    virtual void OnSkinHook4() {}
    // The client area: `*rect`, the window's proposed rectangle, less 2 left, h top, 3 right
    // and 3 bottom.
    virtual void AdjustClientRect(ui::BOOL valid, ui::RECT* rect, ui::HWND hwnd);

    // The caption height h.
    int captionHeight() const { return m_captionHeight; }
    const CVirtualButton& closeButton() const { return m_closeButton; }

    // The title as the caption shows it in `width` pixels of `dc`'s font: whole when narrower
    // than width − 24, else its longest prefix that is, followed by "..." (a surrogate pair is
    // never split).
    static std::u16string FittedTitle(ui::CDC* dc, const std::u16string& title, int width);

  protected:
    ui::CBrush m_bkBrush;
    ui::CBrush m_whiteBrush;

  public:
    // Owners set it, usually from a string resource, before the frame is painted.
    std::u16string m_title;

  protected:
    std::array<ui::CBitmap, 8> m_frame;
    ui::CImageList m_icon;
    int m_iconWidth = 0;
    int m_iconHeight = 0;
    CVirtualButton m_closeButton;
    int m_buttonSize = 15;
    int m_captionHeight = 0;
    bool m_bkSet = false;
    bool m_buttonPressed = false;
    bool m_tracking = false;
    ui::COLORREF m_bkColour;
    ui::CFont m_captionFont;

  private:
    void drawEdges(ui::CDC* dc, int width, int height);
    void drawTitle(ui::CDC* dc, int width);
};
