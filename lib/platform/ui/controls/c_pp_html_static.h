// CPPHtmlStatic: a static that shows its window text as markup of a small HTML subset.
//
//   <font size="90%" color="#rrggbb" face="Verdana"> ... </font>   size a percentage of the
//                                                                    control's font
//   <b> ... </b>     bold
//   <br>             a line break
//   <a href="http://..."> ... </a>   a web link, opened through the installed opener
//   <a msg="3"> ... </a>             posts the callback message (0x8468 unless set) to the
//                                    parent (or the set window) with the number in lParam and
//                                    the control's id in wParam
//
// Attribute values are quoted or bare, with blanks allowed around "="; tag and attribute names
// are matched without case; unknown tags (and `img`) are skipped. Text is laid out in words,
// wrapped at the control's width, with runs of white space shown as one blank; the entities
// &amp; &lt; &gt; &quot; are decoded, others are shown as written. Drawing goes through the
// layer's text output (Pango), in fonts derived from the control's font.
//
// Links take the link colour, the hover colour while the pointer is over them, and the hand
// cursor. Only http and https addresses are opened, and only through the opener the
// application installed (SetLinkOpener); other schemes are logged and ignored. GetWindowText
// answers the markup.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/c_static.h"

namespace ui {

class CPPHtmlStatic : public CStatic {
  public:
    // Background modes.
    static constexpr int kBackgroundParent = 0;    // the parent's WM_CTLCOLORSTATIC brush
    static constexpr int kBackgroundSolid = 1;     // the first colour
    static constexpr int kBackgroundGradient = 2;  // top to middle to bottom through the three
    // Link underlining.
    static constexpr int kUnderlineNever = 0;
    static constexpr int kUnderlineAlways = 1;
    static constexpr int kUnderlineHover = 2;
    static constexpr UINT kDefaultLinkMessage = 0x8468;

    CPPHtmlStatic();
    ~CPPHtmlStatic() override;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    // What opens web links (the application wires the desktop's opener). Null: none.
    using LinkOpener = std::function<void(const std::u16string& address)>;
    static void SetLinkOpener(LinkOpener opener);

    void SetBkColor(COLORREF first, COLORREF second = CLR_DEFAULT, COLORREF third = CLR_DEFAULT);
    void SetBkMode(int mode);
    void SetTextColor(COLORREF colour);
    void SetLinkColors(COLORREF normal, COLORREF hover, int underline = kUnderlineAlways);
    // Where `msg` links post, and with which message; a null window is the parent.
    void SetCallbackMessage(UINT message, HWND target = nullptr);
    // The height of the rendered markup laid out at `width` pixels (the client width when
    // negative).
    int GetTextHeight(int width = -1);

    struct Run;
    struct Fragment;

  protected:
    void PreSubclassWindow() override;
    int OnCreate(CREATESTRUCT* create);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetFontMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcHitTest(CPoint point);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void OnMouseMove(UINT flags, CPoint point);
    void OnMouseLeave();
    void OnLButtonDown(UINT flags, CPoint point);
    void OnDestroy();

  private:
    struct Layout;
    void parse();
    const Layout& layoutFor(int width);
    HFONT fontFor(const Run& run);
    int linkAt(POINT point);
    void freeFonts();

    std::vector<Run> m_runs;
    std::vector<std::u16string> m_links;  // the target of each link, in markup order
    std::unique_ptr<Layout> m_layout;
    struct FontEntry;
    std::vector<FontEntry> m_fonts;
    COLORREF m_background[3];
    int m_backgroundMode = kBackgroundParent;
    COLORREF m_text = RGB(0, 0, 0);
    COLORREF m_link = RGB(0, 0, 255);
    COLORREF m_hover = RGB(255, 0, 0);
    int m_underline = kUnderlineAlways;
    UINT m_message = kDefaultLinkMessage;
    HWND m_target = nullptr;
    int m_hoverLink = -1;
    bool m_tracking = false;
};

}  // namespace ui
