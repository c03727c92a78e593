// CXColorStatic: a static text control with its own text and background colours, font, margins
// and optional icon. Its text is drawn as written: an "&" shows as itself and underlines
// nothing. Alignment follows the static's style (SS_CENTER, SS_RIGHT; SS_CENTERIMAGE centres
// one line vertically, otherwise the text wraps).
//
// The owner sets the text colour, margins and icon directly and redraws. UI thread only; the
// control owns its font and brush.
#pragma once

#include "platform/ui/controls/c_static.h"
#include "platform/ui/gdi/c_gdi_object.h"

class CXColorStatic : public ui::CStatic {
  public:
    CXColorStatic();

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The font's LOGFONT becomes the control's font (weight as ApplyLogFont says).
    void SetFont(ui::CFont* font, ui::BOOL redraw = TRUE);
    // "Verdana" at 9 points of the display's vertical dpi.
    void SetDefaultFont();
    // The control's font again at weight 700.
    void SetBold();
    void SetBackgroundColor(ui::COLORREF colour);
    // Replaces the control's font: `logFont` with weight 700 when bold is set or it is bold
    // already, else 400; redraws at once when asked.
    void ApplyLogFont(ui::LOGFONTW logFont, bool redraw);

    ui::CFont& font() { return m_font; }

    void OnPaint();
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

  protected:
    void PreSubclassWindow() override;

  private:
    ui::CFont m_font;

  public:
    ui::COLORREF m_textColour;

  private:
    ui::COLORREF m_bkColour;
    ui::CBrush m_bkBrush;
    bool m_bold = false;

  public:
    int m_xMargin = 0;
    int m_yMargin = 0;
    ui::HICON m_icon = nullptr;
};
