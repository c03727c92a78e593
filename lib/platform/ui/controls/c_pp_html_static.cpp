/*
 * Shows a static control's text as a small HTML subset (br, font, b and a) with clickable links.
 * The window text is the source: parse turns it into m_runs and m_links, layoutFor breaks the runs
 * into placed fragments for one width, and painting, height queries and link hit tests share that
 * cached layout. Fragments name their run by index, so the layout must be dropped whenever the
 * runs change. Fonts are created on demand and owned through m_fonts. A click either posts a
 * number to a window or passes a web address to an opener shared by all these controls.
 */
#include "platform/ui/controls/c_pp_html_static.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "framework/log/vl_log.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui {

// A fragment of text in one style; `lineBreak` runs carry no text.
struct CPPHtmlStatic::Run {
    std::u16string text;
    bool lineBreak = false;
    std::u16string face;  // empty: the control's
    // Relative to the height of the control's font; nested font tags multiply.
    int sizePercent = 100;
    // Unset means the control's text colour at the time of painting, so SetTextColor needs no new
    // parse.
    std::optional<COLORREF> colour;
    bool bold = false;
    // Index into m_links, or -1 for text outside a link.
    int link = -1;
};

// A run's text on one line, where it is drawn.
struct CPPHtmlStatic::Fragment {
    RECT rect{};
    std::u16string text;
    // Index into m_runs, valid only until the next parse.
    std::size_t run = 0;
};

// The result of layoutFor for one width. Fragments are stored line by line in client coordinates,
// and colours are left out, so a colour change needs only a repaint.
struct CPPHtmlStatic::Layout {
    int width = -1;
    int height = 0;
    std::vector<Fragment> fragments;
};

// One cached font with the values it was looked up by. The underlined and plain forms of a link
// are separate entries, so hovering switches between them without creating fonts each time.
struct CPPHtmlStatic::FontEntry {
    std::u16string face;
    LONG height = 0;
    bool bold = false;
    bool underline = false;
    HFONT font = nullptr;
};

namespace {

VlLogger* log() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui");
    return s_log;
}

// A single function for the whole process, built on first use; until SetLinkOpener fills it,
// clicks on web links are only logged.
CPPHtmlStatic::LinkOpener& opener() {
    static CPPHtmlStatic::LinkOpener s_opener;
    return s_opener;
}

// Changes ASCII letters only, which is enough for tag names, attribute names, hex digits and
// address schemes.
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string lowered(std::u16string_view text) {
    std::u16string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

// Decodes the four entities the markup uses; anything else stays as written.
std::u16string decodeEntities(std::u16string_view text) {
    static const std::pair<std::u16string_view, char16_t> kEntities[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == u'&') {
            // Each position is decoded once and the result is not scanned again: &amp;lt; becomes
            // &lt; and stays that way.
            for (const auto& [name, c] : kEntities) {
                if (text.substr(i, name.size()) == name) {
                    out.push_back(c);
                    i += name.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// A tag after parsing: name and attribute keys are in lower case, and attribute values have their
// entities decoded.
struct Tag {
    std::u16string name;
    bool closing = false;
    std::map<std::u16string, std::u16string> attributes;
};

// Takes the text between the angle brackets. Quotes round values are optional, a key without '='
// gets an empty value, and a repeated key keeps its last value.
Tag parseTag(std::u16string_view inside) {
    Tag tag;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < inside.size() && isSpace(inside[i])) {
            ++i;
        }
    };
    skipSpace();
    if (i < inside.size() && inside[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t nameStart = i;
    // Stopping at '/' lets a br tag closed with a slash still give the name "br".
    while (i < inside.size() && !isSpace(inside[i]) && inside[i] != u'/') {
        ++i;
    }
    tag.name = lowered(inside.substr(nameStart, i - nameStart));
    while (i < inside.size()) {
        skipSpace();
        const std::size_t keyStart = i;
        while (i < inside.size() && !isSpace(inside[i]) && inside[i] != u'=' && inside[i] != u'/') {
            ++i;
        }
        // Nothing was read as a key, so a stray '/' or '=' stands here, or the end was reached.
        // Stepping over it keeps the loop from running forever.
        if (i == keyStart) {
            ++i;
            continue;
        }
        const std::u16string key = lowered(inside.substr(keyStart, i - keyStart));
        skipSpace();
        std::u16string value;
        if (i < inside.size() && inside[i] == u'=') {
            ++i;
            skipSpace();
            if (i < inside.size() && (inside[i] == u'"' || inside[i] == u'\'')) {
                const char16_t quote = inside[i++];
                const std::size_t end = inside.find(quote, i);
                // Without a closing quote the value runs to the end of the tag. The index may then
                // end up one past the size, which the bounds checks in the loops allow for.
                const std::size_t stop = end == std::u16string_view::npos ? inside.size() : end;
                value = inside.substr(i, stop - i);
                i = stop + 1;
            } else {
                const std::size_t start = i;
                // An unquoted value ends only at a blank, so the slashes of an address stay in it.
                while (i < inside.size() && !isSpace(inside[i])) {
                    ++i;
                }
                value = inside.substr(start, i - start);
            }
        }
        tag.attributes[key] = decodeEntities(value);
    }
    return tag;
}

// Accepts exactly '#' and six hex digits; short forms and colour names give no colour, and the tag
// then leaves the colour as it was.
std::optional<COLORREF> parseColour(std::u16string_view text) {
    if (text.size() != 7 || text[0] != u'#') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char16_t c = lower(text[i]);
        const int digit =
            c >= u'0' && c <= u'9' ? c - u'0' : (c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    // The digits come as red, green, blue, while a COLORREF holds red in its low byte: #FF8000
    // gives red 255, green 128, blue 0, stored as 0x0080FF.
    return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// Reads an unsigned decimal number with optional blanks round it and '%' after it, so "150%" gives
// 150. Signs, other characters and empty text give no value.
std::optional<int> parseNumber(std::u16string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isSpace(text.back()) || text.back() == u'%')) {
        text.remove_suffix(1);
    }
    // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isWebAddress(const std::u16string& address) {
    const std::u16string low = lowered(address);
    // A search limited to position 0 is a prefix test, made on a lowered copy so that the scheme's
    // case does not matter.
    return low.rfind(u"http://", 0) == 0 || low.rfind(u"https://", 0) == 0;
}

// The style a tag opened, to be restored when it closes.
struct Open {
    std::u16string name;
    CPPHtmlStatic::Run style;
};

}  // namespace

CPPHtmlStatic::CPPHtmlStatic()
    : m_background{GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE),
                   GetSysColor(COLOR_BTNFACE)} {}

// Covers fonts still held when the object ends; after OnDestroy the list is already empty and this
// does nothing.
CPPHtmlStatic::~CPPHtmlStatic() {
    freeFonts();
}

const CRuntimeClass* CPPHtmlStatic::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPPHtmlStatic>("CPPHtmlStatic", CStatic::GetThisClass());
    return &c;
}

const CRuntimeClass* CPPHtmlStatic::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPPHtmlStatic::GetThisMessageMap() {
    // The base map is linked in, so messages without an entry here are looked up in CStatic's.
    static const MessageMap map{CStatic::GetThisMessageMap(),
                                {
                                    ui::OnWmCreate(&CPPHtmlStatic::OnCreate),
                                    ui::OnWmPaint(&CPPHtmlStatic::OnPaint),
                                    ui::OnWmEraseBkgnd(&CPPHtmlStatic::OnEraseBkgnd),
                                    ui::OnMessage(WM_SETTEXT, &CPPHtmlStatic::OnSetText),
                                    ui::OnMessage(WM_SETFONT, &CPPHtmlStatic::OnSetFontMessage),
                                    ui::OnWmNcHitTest(&CPPHtmlStatic::OnNcHitTest),
                                    ui::OnWmSetCursor(&CPPHtmlStatic::OnSetCursor),
                                    ui::OnWmMouseMove(&CPPHtmlStatic::OnMouseMove),
                                    ui::OnWmMouseLeave(&CPPHtmlStatic::OnMouseLeave),
                                    ui::OnWmLButtonDown(&CPPHtmlStatic::OnLButtonDown),
                                    ui::OnWmDestroy(&CPPHtmlStatic::OnDestroy),
                                }};
    return &map;
}

const MessageMap* CPPHtmlStatic::GetMessageMap() const {
    return GetThisMessageMap();
}

void CPPHtmlStatic::SetLinkOpener(LinkOpener linkOpener) {
    opener() = std::move(linkOpener);
}

// ---- Settings ----------------------------------------------------------------------------------

void CPPHtmlStatic::SetBkColor(COLORREF first, COLORREF second, COLORREF third) {
    m_background[0] = first;
    // Missing colours repeat the one before: one colour fills all three places, and red with blue
    // gives red, blue, blue.
    m_background[1] = second == CLR_DEFAULT ? first : second;
    m_background[2] = third == CLR_DEFAULT ? m_background[1] : third;
    // Settings may be made before the window exists; there is nothing to repaint then.
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CPPHtmlStatic::SetBkMode(int mode) {
    m_backgroundMode = mode;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CPPHtmlStatic::SetTextColor(COLORREF colour) {
    m_text = colour;
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

void CPPHtmlStatic::SetLinkColors(COLORREF normal, COLORREF hover, int underline) {
    m_link = normal;
    m_hover = hover;
    m_underline = underline;
    // The underline mode decides which font a link is measured with, so the cached layout may no
    // longer match.
    m_layout.reset();
    if (m_hWnd != nullptr) {
        Invalidate();
    }
}

// A null target means the parent window, looked up at the time of the click.
void CPPHtmlStatic::SetCallbackMessage(UINT message, HWND target) {
    m_message = message;
    m_target = target;
}

int CPPHtmlStatic::GetTextHeight(int width) {
    if (width < 0) {
        CRect client;
        GetClientRect(&client);
        width = client.Width();
    }
    // Only one layout is cached, so asking for a width other than the client's replaces it and the
    // next paint lays the text out again.
    return layoutFor(width).height;
}

// ---- Markup ------------------------------------------------------------------------------------

void CPPHtmlStatic::parse() {
    // Everything taken from the old text goes first, the hovered link included, because its index
    // would point into the new m_links. This also makes repeated calls harmless.
    m_runs.clear();
    m_links.clear();
    m_layout.reset();
    m_hoverLink = -1;
    const std::u16string markup = GetWindowText();
    std::vector<Open> open;
    Run style;
    std::u16string pending;
    bool lastWasSpace = true;  // leading blanks of a line are dropped
    // Ends the current run. It must be called before `style` changes, or text already read would
    // take the new style. Entities are decoded only here, after tags were found, so an escaped '<'
    // can never open a tag.
    auto flush = [&] {
        if (!pending.empty()) {
            Run run = style;
            run.text = decodeEntities(pending);
            m_runs.push_back(std::move(run));
            pending.clear();
        }
    };
    for (std::size_t i = 0; i < markup.size();) {
        const char16_t c = markup[i];
        if (c == u'<') {
            const std::size_t end = markup.find(u'>', i);
            // A '<' with no '>' after it falls through and is kept as ordinary text.
            if (end != std::u16string::npos) {
                const Tag tag = parseTag(std::u16string_view(markup).substr(i + 1, end - i - 1));
                i = end + 1;
                if (tag.name == u"br") {
                    flush();
                    Run lineBreak = style;
                    lineBreak.lineBreak = true;
                    m_runs.push_back(std::move(lineBreak));
                    // Blanks after a break are dropped like those at the start of the text.
                    lastWasSpace = true;
                    continue;
                }
                if (tag.name != u"font" && tag.name != u"b" && tag.name != u"a") {
                    // No flush here, so the text on both sides of an unknown tag stays in one run.
                    continue;  // not part of the subset (img included)
                }
                flush();
                if (tag.closing) {
                    // Searches from the newest open tag for the same name, and restores the style
                    // from before it was opened. Tags opened inside it are dropped too: closing b
                    // in b, font, text also ends the font. A closing tag with no partner changes
                    // nothing.
                    for (auto it = open.rbegin(); it != open.rend(); ++it) {
                        if (it->name == tag.name) {
                            style = it->style;
                            // The base of a reverse iterator lies one past its element, so the
                            // step of one makes the erase start at the matched tag itself.
                            open.erase(std::next(it).base(), open.end());
                            break;
                        }
                    }
                    continue;
                }
                // The style is saved before the tag changes it, since this copy is what closing
                // restores.
                open.push_back({tag.name, style});
                if (tag.name == u"b") {
                    style.bold = true;
                } else if (tag.name == u"font") {
                    if (const auto it = tag.attributes.find(u"size"); it != tag.attributes.end()) {
                        if (const auto pct = parseNumber(it->second); pct && *pct > 0) {
                            // Sizes multiply when nested: 150 inside the plain size gives 150, and
                            // 50 inside that gives 75.
                            style.sizePercent = style.sizePercent * *pct / 100;
                        }
                    }
                    if (const auto it = tag.attributes.find(u"color"); it != tag.attributes.end()) {
                        if (const auto colour = parseColour(it->second)) {
                            style.colour = colour;
                        }
                    }
                    if (const auto it = tag.attributes.find(u"face"); it != tag.attributes.end()) {
                        style.face = it->second;
                    }
                } else {
                    std::u16string target;
                    // A msg attribute wins over href. The prefix marks the target for
                    // OnLButtonDown, which tells the two kinds apart by it.
                    if (const auto it = tag.attributes.find(u"msg"); it != tag.attributes.end()) {
                        target = u"msg:" + it->second;
                    } else if (const auto href = tag.attributes.find(u"href");
                               href != tag.attributes.end()) {
                        target = href->second;
                    }
                    style.link = static_cast<int>(m_links.size());
                    // Added even when neither attribute is present, so that style.link always has
                    // an entry.
                    m_links.push_back(target);
                }
                continue;
            }
        }
        if (isSpace(c)) {
            // Runs of blanks, line ends included, shrink to one space. The flag survives style
            // tags, so a blank before and another after a b tag still give one.
            if (!lastWasSpace) {
                pending.push_back(u' ');
            }
            lastWasSpace = true;
        } else {
            pending.push_back(c);
            lastWasSpace = false;
        }
        ++i;
    }
    flush();
}

// The text given at creation, or held by a static taken over from a template, is markup too.
int CPPHtmlStatic::OnCreate(CREATESTRUCT*) {
    // The base class handles the message first, so that parse reads the text afterwards.
    const int result = static_cast<int>(Default());
    parse();
    return result;
}

void CPPHtmlStatic::PreSubclassWindow() {
    CStatic::PreSubclassWindow();
    parse();
}

LRESULT CPPHtmlStatic::OnSetText(WPARAM, LPARAM) {
    // Default stores the new text, and parse reads it back with GetWindowText; in the other order
    // the old markup would be shown.
    const LRESULT result = Default();
    parse();
    Invalidate();
    return result;
}

LRESULT CPPHtmlStatic::OnSetFontMessage(WPARAM, LPARAM) {
    const LRESULT result = Default();
    // Cached fonts take their face and height from the control's font, so all are outdated, and so
    // are the widths measured with them.
    freeFonts();
    m_layout.reset();
    return result;
}

// ---- Layout ------------------------------------------------------------------------------------

HFONT CPPHtmlStatic::fontFor(const Run& run) {
    // Derives the run's font from the control's font, and looks in the cache before creating one.
    // The caller must not delete the handle, because m_fonts owns it.
    LOGFONTW base{};
    const HFONT controlFont = controls::ControlFont(m_hWnd);
    GetObject(controlFont, sizeof base, &base);
    const std::u16string face = run.face.empty() ? std::u16string(base.lfFaceName) : run.face;
    LONG height = base.lfHeight == 0 ? -11 : base.lfHeight;
    // Scales and rounds to the nearest unit, halves away from zero, for either sign: -11 at 150
    // gives (-1650 - 50) / 100 = -17. The wider type keeps the product from overflowing.
    height = static_cast<LONG>(
        (static_cast<long long>(height) * run.sizePercent - (height < 0 ? 50 : -50)) / 100);
    // Height 0 would ask for the default size, so a tiny font becomes 1 unit high instead.
    if (height == 0) {
        height = -1;
    }
    const bool underline =
        run.link >= 0 && (m_underline == kUnderlineAlways ||
                          (m_underline == kUnderlineHover && run.link == m_hoverLink));
    for (const FontEntry& entry : m_fonts) {
        if (entry.face == face && entry.height == height && entry.bold == run.bold &&
            entry.underline == underline) {
            return entry.font;
        }
    }
    LOGFONTW logFont = base;
    logFont.lfHeight = height;
    logFont.lfWeight = run.bold ? FW_BOLD : FW_NORMAL;
    logFont.lfUnderline = underline ? 1 : 0;
    // A LOGFONT holds a face name of up to 31 units and a null; longer names are cut. The cache
    // entry keeps the full name, so the next lookup still matches.
    const std::size_t length = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
    std::copy_n(face.begin(), length, logFont.lfFaceName);
    logFont.lfFaceName[length] = 0;
    FontEntry entry{face, height, run.bold, underline, CreateFontIndirect(&logFont)};
    m_fonts.push_back(entry);
    return entry.font;
}

void CPPHtmlStatic::freeFonts() {
    for (const FontEntry& entry : m_fonts) {
        DeleteObject(entry.font);
    }
    // Clearing the list lets OnDestroy and the destructor both call this without deleting a font
    // twice.
    m_fonts.clear();
}

const CPPHtmlStatic::Layout& CPPHtmlStatic::layoutFor(int width) {
    // The reference returned stays valid only until m_layout is reset or another width is laid
    // out.
    if (m_layout && m_layout->width == width) {
        return *m_layout;
    }
    auto layout = std::make_unique<Layout>();
    layout->width = width;
    HDC dc = CreateCompatibleDC(nullptr);
    // The saved state brings back the DC's first font at the end, so no cached font is still
    // selected when the DC is deleted.
    const int saved = SaveDC(dc);
    struct Pending {
        Fragment fragment;
        int ascent;
    };
    std::vector<Pending> line;
    int top = 0;
    int x = 0;
    int lineAscent = 0;
    int lineDescent = 0;
    auto metricsOf = [&](HFONT font) {
        SelectObject(dc, font);
        TEXTMETRICW tm{};
        GetTextMetrics(dc, &tm);
        return tm;
    };
    auto finishLine = [&](const Run& styleForEmpty) {
        // A line with no text still takes the height of its break's font, so two breaks in a row
        // leave a blank line.
        if (line.empty()) {
            const TEXTMETRICW tm = metricsOf(fontFor(styleForEmpty));
            lineAscent = std::max(lineAscent, static_cast<int>(tm.tmAscent));
            lineDescent = std::max(lineDescent, static_cast<int>(tm.tmDescent));
        }
        for (Pending& p : line) {
            // Puts all fragments on one baseline: with ascents of 12 and 20 on a line, the smaller
            // text moves down by 8. This has to wait until the line is complete, as a later word
            // may raise the ascent.
            const int shift = lineAscent - p.ascent;
            p.fragment.rect.top += top + shift;
            p.fragment.rect.bottom += top + shift;
            layout->fragments.push_back(std::move(p.fragment));
        }
        top += lineAscent + lineDescent;
        line.clear();
        x = 0;
        lineAscent = 0;
        lineDescent = 0;
    };
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        const Run& run = m_runs[r];
        if (run.lineBreak) {
            finishLine(run);
            continue;
        }
        const TEXTMETRICW tm = metricsOf(fontFor(run));
        // Words and the blanks after them, so a line may break at each blank.
        std::size_t i = 0;
        while (i < run.text.size()) {
            std::size_t end = run.text.find(u' ', i);
            // The blank belongs to the word before it.
            end = end == std::u16string::npos ? run.text.size() : end + 1;
            std::u16string word = run.text.substr(i, end - i);
            i = end;
            std::u16string_view visible = word;
            while (!visible.empty() && visible.back() == u' ') {
                visible.remove_suffix(1);
            }
            const SIZE visibleSize = GetTextExtent(dc, visible);
            // The blank after a word may hang over the edge. With width 100 and x at 60, a word of
            // 38 (42 with its blank) stays, and x becomes 102, so the next word wraps. At x 0
            // nothing wraps, so a word wider than the control still gets a line.
            if (x > 0 && x + visibleSize.cx > width && !visible.empty()) {
                finishLine(run);
                SelectObject(dc, fontFor(run));
            }
            if (x == 0 && visible.empty()) {
                continue;  // a blank at the start of a line
            }
            const SIZE size = GetTextExtent(dc, word);
            lineAscent = std::max(lineAscent, static_cast<int>(tm.tmAscent));
            lineDescent = std::max(lineDescent, static_cast<int>(tm.tmDescent));
            // Words of the same run on the same line join one fragment, which keeps them to a
            // single TextOut and one hit area.
            if (!line.empty() && line.back().fragment.run == r) {
                line.back().fragment.text += word;
                line.back().fragment.rect.right = x + size.cx;
            } else {
                Fragment fragment;
                fragment.rect = RECT{x, 0, x + size.cx, static_cast<LONG>(tm.tmHeight)};
                fragment.text = word;
                fragment.run = r;
                line.push_back({std::move(fragment), static_cast<int>(tm.tmAscent)});
            }
            x += size.cx;
        }
    }
    // A last line, or the empty one a final line break opens.
    if (!line.empty() || (!m_runs.empty() && m_runs.back().lineBreak)) {
        finishLine(m_runs.back());
    }
    layout->height = top;
    RestoreDC(dc, saved);
    DeleteDC(dc);
    m_layout = std::move(layout);
    return *m_layout;
}

// Answers the index of the link under a client point, or -1. Right and bottom edges are excluded,
// so neighbouring fragments never both match.
int CPPHtmlStatic::linkAt(POINT point) {
    CRect client;
    GetClientRect(&client);
    for (const Fragment& fragment : layoutFor(client.Width()).fragments) {
        const Run& run = m_runs[fragment.run];
        if (run.link >= 0 && point.x >= fragment.rect.left && point.x < fragment.rect.right &&
            point.y >= fragment.rect.top && point.y < fragment.rect.bottom) {
            return run.link;
        }
    }
    return -1;
}

// ---- Painting ----------------------------------------------------------------------------------

BOOL CPPHtmlStatic::OnEraseBkgnd(CDC*) {
    return TRUE;  // the paint fills the background
}

void CPPHtmlStatic::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    CRect client;
    GetClientRect(&client);
    const int saved = SaveDC(dc);
    if (m_backgroundMode == kBackgroundSolid) {
        HBRUSH brush = CreateSolidBrush(m_background[0]);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
    } else if (m_backgroundMode == kBackgroundGradient) {
        // At least one row and, below, a half of at least 1, so a very low control does not divide
        // by zero.
        const int height = std::max(1, client.Height());
        for (int y = 0; y < height; ++y) {
            // The first colour at the top, the second in the middle, the third at the bottom.
            const bool upper = y * 2 < height;
            const COLORREF a = upper ? m_background[0] : m_background[1];
            const COLORREF b = upper ? m_background[1] : m_background[2];
            const int half = std::max(1, height / 2);
            // Counts rows from the start of the half. At height 100, row 25 is 25/50 of the way
            // from the first colour to the second, and row 75 equally far from the second to the
            // third.
            const int t = upper ? y : y - half;
            auto mix = [&](int ca, int cb) { return ca + (cb - ca) * t / half; };
            HBRUSH brush = CreateSolidBrush(RGB(mix(GetRValue(a), GetRValue(b)),
                                                mix(GetGValue(a), GetGValue(b)),
                                                mix(GetBValue(a), GetBValue(b))));
            const RECT row{client.left, y, client.right, y + 1};
            FillRect(dc, &row, brush);
            DeleteObject(brush);
        }
    } else {
        // The brush is only borrowed, so unlike the ones above it is not deleted.
        HBRUSH brush = controls::ControlColour(m_hWnd, dc, WM_CTLCOLORSTATIC);
        FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
    }
    // The qualifier picks the drawing function; without it the member of the same name, which sets
    // the control's background mode, would be called.
    ui::SetBkMode(dc, TRANSPARENT);
    const Layout& layout = layoutFor(client.Width());
    for (const Fragment& fragment : layout.fragments) {
        const Run& run = m_runs[fragment.run];
        SelectObject(dc, fontFor(run));
        COLORREF colour = run.colour.value_or(m_text);
        // Inside a link the link colours replace the colour of a font tag.
        if (run.link >= 0) {
            colour = run.link == m_hoverLink ? m_hover : m_link;
        }
        ui::SetTextColor(dc, colour);
        TextOut(dc, fragment.rect.left, fragment.rect.top, fragment.text);
    }
    // Takes the cached font out of the DC before painting ends.
    RestoreDC(dc, saved);
    EndPaint(m_hWnd, &ps);
}

// ---- Input -------------------------------------------------------------------------------------

LRESULT CPPHtmlStatic::OnNcHitTest(CPoint) {
    return HTCLIENT;  // links take clicks without SS_NOTIFY
}

BOOL CPPHtmlStatic::OnSetCursor(CWnd*, UINT hitTest, UINT) {
    // WM_SETCURSOR carries no coordinates, so the position is fetched and turned into client
    // coordinates for linkAt.
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(&at);
    if (hitTest == HTCLIENT && linkAt(at) >= 0) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
    }
    return static_cast<BOOL>(Default());
}

void CPPHtmlStatic::OnMouseMove(UINT, CPoint point) {
    const int link = linkAt(point);
    if (link != m_hoverLink) {
        m_hoverLink = link;
        // In this mode the hovered link changes font, so its text is measured again; otherwise
        // only the colour changes and a repaint is enough.
        if (m_underline == kUnderlineHover) {
            m_layout.reset();
        }
        Invalidate();
    }
    if (!m_tracking) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
        // A leave request is used up when WM_MOUSELEAVE arrives, so it is made once per visit. If
        // it fails, the flag stays false and the next move tries again.
        m_tracking = TrackMouseEvent(&track) != FALSE;
    }
}

void CPPHtmlStatic::OnMouseLeave() {
    // Lets the next mouse move ask for a new leave message.
    m_tracking = false;
    if (m_hoverLink >= 0) {
        m_hoverLink = -1;
        if (m_underline == kUnderlineHover) {
            m_layout.reset();
        }
        Invalidate();
    }
}

void CPPHtmlStatic::OnLButtonDown(UINT, CPoint point) {
    const int link = linkAt(point);
    if (link < 0) {
        return;
    }
    // A copy, because the opener may run code that sets new text, and parse would then clear
    // m_links while the string is in use.
    const std::u16string target = m_links[static_cast<std::size_t>(link)];
    if (target.rfind(u"msg:", 0) == 0) {
        // Skips the four units of the prefix: "msg:12" posts 12 in lParam with the control's id in
        // wParam. A target that is not a number posts nothing.
        const auto number = parseNumber(std::u16string_view(target).substr(4));
        const HWND to = m_target != nullptr ? m_target : ui::GetParent(m_hWnd);
        if (number && to != nullptr) {
            ui::PostMessage(to, m_message, static_cast<WPARAM>(GetDlgCtrlID()), *number);
        }
        return;
    }
    // Other schemes never reach the opener; the click is logged and dropped.
    if (!isWebAddress(target)) {
        VL_LOG(log(), kLogWarning,
               u"html static: link \"" << target << u"\" is not a web address; ignored");
        return;
    }
    if (!opener()) {
        VL_LOG(log(), kLogWarning, u"html static: no opener for \"" << target << u"\"");
        return;
    }
    opener()(target);
}

void CPPHtmlStatic::OnDestroy() {
    Default();
    // The fonts go with the window, not only with the object, which may live on after it.
    freeFonts();
    m_layout.reset();
}

}  // namespace ui
