/*
 * Measures and draws UTF-16 text with Pango on a device context. Text is held as lines that carry
 * an underline flag for each unit; measuring and drawing build their layout in the same way, so
 * the widths used for wrapping and alignment match what is painted. DrawText removes prefixes,
 * splits at line breaks, wraps, shortens with dots, then measures and places each line. ExtTextOut
 * handles a single run placed by the DC's alignment. Pango work is done under one shared lock.
 */
#include "platform/ui/gdi/text_out.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/base/text.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/pango_context.h"

namespace ui {

using namespace gdi;

namespace {

constexpr std::u16string_view kEllipsis = u"...";

// A line of text and which of its units are underlined (mnemonic prefixes).
struct Line {
    std::u16string text;
    // Holds one flag for each unit of `text`; slice() and makeLayout() rely on the two having
    // equal length.
    std::vector<bool> underline;

    Line slice(std::size_t begin, std::size_t end) const {
        return Line{text.substr(begin, end - begin),
                    std::vector<bool>(underline.begin() + begin, underline.begin() + end)};
    }
    void append(std::u16string_view more) {
        text += more;
        underline.resize(text.size(), false);
    }
};

Line plainLine(std::u16string_view text) {
    return Line{std::u16string(text), std::vector<bool>(text.size(), false)};
}

// Characters above U+FFFF take two units, a high one followed by a low one. Cutting between them
// would leave two broken halves, so the code that cuts or converts text checks for them.
bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The display bytes of a line and the byte offset of each unit (one more entry for the end).
struct Utf8Line {
    std::string bytes;
    std::vector<int> offsets;
};

Utf8Line toUtf8(std::u16string_view text) {
    Utf8Line out;
    out.offsets.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        // An unpaired half is converted alone as one unit, so malformed text still moves the loop
        // on.
        const std::size_t units =
            isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]) ? 2 : 1;
        const int offset = static_cast<int>(out.bytes.size());
        // A zero unit would end the shaper's text early; it shows as U+FFFD like other
        // characters that cannot be shown.
        out.bytes +=
            text[i] == 0 ? std::string("\xEF\xBF\xBD") : ToDisplayUtf8(text.substr(i, units));
        // Both halves of a pair get the offset where the character starts. If a pair takes four
        // bytes, "a", the pair and "b" give offsets 0, 1, 1, 5, with 6 added below for the end.
        out.offsets.insert(out.offsets.end(), units, offset);
        i += units;
    }
    out.offsets.push_back(static_cast<int>(out.bytes.size()));
    return out;
}

// Falls back to the default GUI font when the DC's font handle finds none. That may be missing
// too, so callers check for null.
Font* fontOf(Dc& dc) {
    Font* font = findFont(dc.state.font);
    return font != nullptr ? font : findFont(GetStockObject(DEFAULT_GUI_FONT));
}

// A layout of one line in the font; the caller holds pangoLock() and unrefs it.
PangoLayout* makeLayout(const Font& font, const Line& line) {
    PangoLayout* layout = pango_layout_new(pangoContext());
    pango_layout_set_font_description(layout, font.description);
    // Keeps line break characters from starting a second line, as callers place and measure one
    // line at a time.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const Utf8Line utf8 = toUtf8(line.text);
    pango_layout_set_text(layout, utf8.bytes.data(), static_cast<int>(utf8.bytes.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    auto add = [&](PangoAttribute* a, int start, int end) {
        // Pango's ranges are byte positions in the UTF-8 text, not UTF-16 units, hence the offset
        // table. The list takes over the attribute on insertion, so just the list is released.
        a->start_index = static_cast<guint>(start);
        a->end_index = static_cast<guint>(end);
        pango_attr_list_insert(attributes, a);
    };
    const int all = static_cast<int>(utf8.bytes.size());
    if (font.logFont.lfUnderline) {
        add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, all);
    }
    if (font.logFont.lfStrikeOut) {
        add(pango_attr_strikethrough_new(TRUE), 0, all);
    }
    for (std::size_t i = 0; i < line.underline.size(); ++i) {
        if (line.underline[i]) {
            std::size_t end = i + 1;
            // Moves past units that share the start offset, so a mark on the first half of a pair
            // covers the whole character. With offsets 1, 1, 5 the range becomes 1 to 5 instead of
            // the empty 1 to 1. The end entry of the table makes `end` valid for the last unit.
            while (end < line.text.size() && utf8.offsets[end] == utf8.offsets[i]) {
                ++end;
            }
            add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), utf8.offsets[i],
                utf8.offsets[end]);
        }
    }
    pango_layout_set_attributes(layout, attributes);
    // The layout keeps its own reference to the list, so this drops just ours.
    pango_attr_list_unref(attributes);
    return layout;
}

int lineWidth(const Font& font, const Line& line) {
    // Held until the layout is released, as makeLayout() asks.
    std::lock_guard<std::recursive_mutex> lock(pangoLock());
    PangoLayout* layout = makeLayout(font, line);
    PangoRectangle logical;
    // The logical extent counts advance widths, spaces included, rather than the inked area, so
    // runs can be lined up by it.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return pangoPixels(logical.width);
}

// Draws the line with its left end at x and its baseline at `baseline` (logical coordinates).
void drawLine(DrawTarget& target, const Font& font, const Line& line, int x, int baseline,
              COLORREF colour) {
    if (!target.writable() || line.text.empty()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(pangoLock());
    PangoLayout* layout = makeLayout(font, line);
    {
        CairoScope scope(target);
        cairo_t* cr = scope.cr();
        setSourceColour(cr, colour);
        // Pango draws from the layout's top left corner, so the layout's own baseline is taken
        // off. It comes in units of 1/PANGO_SCALE; with a scale of 1024, 12288 units lift the
        // start by 12 pixels.
        cairo_move_to(cr, x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
}

// Fills the text cell (x, top) × (width, tmHeight) with the background colour in OPAQUE mode.
void fillBackground(DrawTarget& target, int x, int top, int width, int height) {
    const DcState& s = target.dc->state;
    if (s.bkMode == OPAQUE && width > 0) {
        fillSurfaceRect(target, target.toSurface(RECT{x, top, x + width, top + height}),
                        s.bkColour);
    }
}

std::u16string_view counted(const char16_t* text, int count) {
    if (text == nullptr) {
        return {};
    }
    // A negative count means the text ends at its zero unit. Otherwise exactly `count` units are
    // taken, and zero units among them reach toUtf8().
    if (count < 0) {
        return std::u16string_view(text);
    }
    return std::u16string_view(text, static_cast<std::size_t>(count));
}

// ---- DrawText steps ----------------------------------------------------------------------------

// Removes mnemonic prefixes: "&&" gives "&", "&x" gives an underlined x, a final "&" goes.
Line stripPrefixes(std::u16string_view text, bool underline) {
    Line line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            line.text += text[i];
            line.underline.push_back(false);
        } else if (i + 1 < text.size()) {
            ++i;
            line.text += text[i];
            // For a surrogate pair this marks the first half alone; makeLayout() widens the
            // underline to the whole character. "&&" is text, not a mnemonic, so its "&" stays
            // plain.
            line.underline.push_back(underline && text[i] != u'&');
        }
    }
    return line;
}

std::vector<Line> splitLines(const Line& text, bool singleLine) {
    std::vector<Line> lines;
    std::size_t start = 0;
    Line current;
    // Runs one step past the last unit so that the end closes the last line like a break does.
    // There is thus at least one line, and "a\n" gives "a" and an empty line.
    for (std::size_t i = 0; i <= text.text.size(); ++i) {
        const bool end = i == text.text.size();
        const char16_t c = end ? 0 : text.text[i];
        if (!end && c != u'\r' && c != u'\n') {
            continue;
        }
        Line piece = text.slice(start, i);
        // In single-line mode the breaks vanish and the pieces are joined without a space: "a\nb"
        // becomes "ab".
        if (singleLine) {
            current.text += piece.text;
            current.underline.insert(current.underline.end(), piece.underline.begin(),
                                     piece.underline.end());
        } else {
            lines.push_back(std::move(piece));
        }
        // Takes "\r\n" as one break; without this it would leave an empty line in between.
        if (!end && c == u'\r' && i + 1 < text.text.size() && text.text[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    if (singleLine) {
        lines.push_back(std::move(current));
    }
    return lines;
}

std::size_t trimmedEnd(const Line& line, std::size_t begin, std::size_t end) {
    while (end > begin && line.text[end - 1] == u' ') {
        --end;
    }
    return end;
}

// The end of the longest piece of [begin, end) that fits `width`: at least one character (a
// surrogate pair whole), so that breaking a word always moves on.
std::size_t fittingEnd(const Font& font, const Line& line, std::size_t begin, std::size_t end,
                       int width) {
    std::size_t low = begin;  // invariant: [begin, low) fits, or low is begin
    std::size_t high = end;
    while (low < high) {
        // Rounding up makes `mid` larger than `low`, so setting low = mid shrinks the range;
        // rounding down would loop forever once the two are one apart.
        const std::size_t mid = (low + high + 1) / 2;
        if (lineWidth(font, line.slice(begin, mid)) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    if (low > begin && low < end && isHigh(line.text[low - 1])) {
        --low;  // never split a surrogate pair
    }
    // Nothing fits, or just half a pair did: take the first character anyway, even if it is wider
    // than `width`.
    if (low == begin) {
        low = begin + (isHigh(line.text[begin]) && begin + 1 < end ? 2 : 1);
    }
    return low;
}

// Breaks a line between words so that each piece fits `width`; spaces at a break are dropped.
// With `breakWords` a word wider than `width` is broken where it no longer fits; otherwise it
// stands alone on a line wider than `width`.
void wrapLine(const Font& font, const Line& line, int width, bool breakWords,
              std::vector<Line>& out) {
    // Greedy filling: each word is measured together with the line so far. With room for five
    // equal characters, "aa bb cc" takes "aa" and "aa bb", finds "aa bb cc" too wide, puts out "aa
    // bb" and starts again at "cc".
    std::size_t lineStart = 0;
    std::size_t lineEnd = 0;  // end of the last word that fits, spaces after it included
    std::size_t i = 0;
    const std::size_t n = line.text.size();
    while (i < n) {
        std::size_t wordEnd = i;
        while (wordEnd < n && line.text[wordEnd] != u' ') {
            ++wordEnd;
        }
        bool fits = lineWidth(font, line.slice(lineStart, wordEnd)) <= width;
        // The condition skips this when the word is the first on its line, where breaking before
        // it would put out an empty piece.
        if (!fits && lineEnd > lineStart) {
            out.push_back(line.slice(lineStart, trimmedEnd(line, lineStart, lineEnd)));
            lineStart = lineEnd;
            // The word now stands at the start of a new line, so it is measured again before
            // deciding to cut it.
            fits = lineWidth(font, line.slice(lineStart, wordEnd)) <= width;
        }
        while (breakWords && !fits) {
            // Each round puts out one piece that fits, or a single character; the rest of the word
            // stays open so that later words can join it.
            const std::size_t cut = fittingEnd(font, line, lineStart, wordEnd, width);
            out.push_back(line.slice(lineStart, cut));
            lineStart = cut;
            fits = lineWidth(font, line.slice(lineStart, wordEnd)) <= width;
        }
        std::size_t next = wordEnd;
        while (next < n && line.text[next] == u' ') {
            ++next;
        }
        lineEnd = next;
        i = next;
    }
    // Puts out the open line. Empty input skips the loop and lands here, so a blank line keeps its
    // place and height.
    out.push_back(line.slice(lineStart, trimmedEnd(line, lineStart, n)));
}

// The line cut at the end, with "..." appended, so that it fits `width`.
Line withEllipsis(const Font& font, const Line& line, int width) {
    if (lineWidth(font, line) <= width) {
        return line;
    }
    auto shortened = [&](std::size_t n) {
        // The dots are measured together with the prefix, so the search finds the longest prefix
        // that still leaves room for them. They carry no underline.
        Line cut = line.slice(0, n);
        cut.append(kEllipsis);
        return cut;
    };
    std::size_t low = 0;  // invariant: a prefix of `low` units fits, or low is 0
    std::size_t high = line.text.size();
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (lineWidth(font, shortened(mid)) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    if (low > 0 && isHigh(line.text[low - 1])) {
        --low;  // never split a surrogate pair
    }
    // If not even one unit fits beside the dots, the result is the dots alone, which may be wider
    // than `width`.
    return shortened(low);
}

}  // namespace

BOOL TextOut(HDC hdc, int x, int y, const char16_t* text, int count) {
    // Any negative count becomes ~0u, which ExtTextOut() reads as "up to the zero unit".
    return ExtTextOut(hdc, x, y, 0, nullptr, text, count < 0 ? ~0u : static_cast<UINT>(count),
                      nullptr);
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                UINT count, const INT* /*dx*/) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return FALSE;
    }
    const DcState& s = target->dc->state;
    // Filling and clipping come before the check for empty text, so a call without text can be
    // used to fill a rectangle.
    if (rect != nullptr && (options & ETO_OPAQUE)) {
        fillSurfaceRect(*target, target->toSurface(*rect), s.bkColour);
    }
    if (rect != nullptr && (options & ETO_CLIPPED)) {
        target->clip.intersect(target->toSurface(*rect));
    }
    const Font* font = fontOf(*target->dc);
    const std::u16string_view run = counted(text, count == ~0u ? -1 : static_cast<int>(count));
    if (font == nullptr || run.empty()) {
        return TRUE;
    }
    const Line line = plainLine(run);
    const int width = lineWidth(*font, line);
    const FontMetrics& m = font->metrics;
    int left = x;
    // TA_CENTER contains the TA_RIGHT bit, so the masked field is compared as a whole; testing the
    // right bit alone would also catch centred text. TA_BASELINE and TA_BOTTOM below overlap in
    // the same way.
    if ((s.textAlign & TA_CENTER) == TA_CENTER) {
        left -= width / 2;
    } else if ((s.textAlign & TA_CENTER) == TA_RIGHT) {
        left -= width;
    }
    // By default y is the top of the text cell, so the baseline lies one ascent lower. With
    // TA_BOTTOM y is the cell's lower edge, one descent below the baseline.
    int baseline = y + m.ascent;
    if ((s.textAlign & TA_BASELINE) == TA_BASELINE) {
        baseline = y;
    } else if ((s.textAlign & TA_BASELINE) == TA_BOTTOM) {
        baseline = y - m.descent;
    }
    // The background goes first, as it would cover the glyphs. Its top is derived from the
    // baseline, so it suits all three vertical alignments.
    fillBackground(*target, left, baseline - m.ascent, width, m.height);
    drawLine(*target, *font, line, left, baseline, s.textColour);
    return TRUE;
}

int DrawText(HDC hdc, const char16_t* text, int count, RECT* rect, UINT format) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    const std::u16string_view source = counted(text, count);
    if (!target || rect == nullptr || source.empty()) {
        return 0;
    }
    const Font* font = fontOf(*target->dc);
    if (font == nullptr) {
        return 0;
    }
    const Line prepared = (format & DT_NOPREFIX)
                              ? plainLine(source)
                              : stripPrefixes(source, (format & DT_HIDEPREFIX) == 0);
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    const int width = rect->right - rect->left;
    std::vector<Line> lines;
    for (const Line& line : splitLines(prepared, singleLine)) {
        // Wrapping applies within each line already split at breaks. DT_EDITCONTROL is what allows
        // a word wider than the rectangle to be cut.
        if ((format & DT_WORDBREAK) && !singleLine) {
            wrapLine(*font, line, width, (format & DT_EDITCONTROL) != 0, lines);
        } else {
            lines.push_back(line);
        }
    }
    if (format & DT_END_ELLIPSIS) {
        for (Line& line : lines) {
            line = withEllipsis(*font, line, width);
        }
    }
    const int lineHeight = font->metrics.height;
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    int top = rect->top;
    if (singleLine && (format & DT_VCENTER)) {
        // For a rectangle 30 high and a line height of 16 the line starts (30 - 16) / 2 = 7 below
        // the top, and the answer below is 7 + 16 = 23.
        top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    } else if (singleLine && (format & DT_BOTTOM)) {
        top = rect->bottom - lineHeight;
    }
    const int answer = top - rect->top + textHeight;
    std::vector<int> widths;
    for (const Line& line : lines) {
        widths.push_back(lineWidth(*font, line));
    }
    if (format & DT_CALCRECT) {
        // `widths` has at least one entry, since splitLines() and wrapLine() each give at least
        // one line; max_element() on an empty list could not be read. The width used for wrapping
        // was taken earlier, so changing `rect` here does not disturb it.
        rect->right = rect->left + *std::max_element(widths.begin(), widths.end());
        rect->bottom = rect->top + textHeight;
        return answer;
    }
    if ((format & DT_NOCLIP) == 0) {
        // Must come before the first line is drawn, so that backgrounds are cut off at the
        // rectangle as well as glyphs.
        target->clip.intersect(target->toSurface(*rect));
    }
    const DcState& s = target->dc->state;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int x = rect->left;
        if (format & DT_CENTER) {
            // Each line is centred by its own width. One that is too wide gets a negative share:
            // 60 in a width of 50 starts 5 left of the rectangle and sticks out equally on both
            // sides.
            x = rect->left + (width - widths[i]) / 2;
        } else if (format & DT_RIGHT) {
            x = rect->right - widths[i];
        }
        const int lineTop = top + static_cast<int>(i) * lineHeight;
        fillBackground(*target, x, lineTop, widths[i], lineHeight);
        drawLine(*target, *font, lines[i], x, lineTop + font->metrics.ascent, s.textColour);
    }
    return answer;
}

BOOL GetTextExtentPoint32(HDC hdc, const char16_t* text, int count, SIZE* size) {
    // Measuring needs the DC and its font but no draw target, unlike the drawing calls.
    Dc* dc = findDc(hdc);
    const Font* font = dc == nullptr ? nullptr : fontOf(*dc);
    if (font == nullptr || size == nullptr) {
        return FALSE;
    }
    const std::u16string_view run = counted(text, count);
    // Line breaks in the text do not split it; the whole run is measured as one line. Empty text
    // still reports the font's height.
    size->cx = run.empty() ? 0 : lineWidth(*font, plainLine(run));
    size->cy = font->metrics.height;
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRICW* metrics) {
    Dc* dc = findDc(hdc);
    const Font* font = dc == nullptr ? nullptr : fontOf(*dc);
    if (font == nullptr || metrics == nullptr) {
        return FALSE;
    }
    const FontMetrics& m = font->metrics;
    const LOGFONTW& lf = font->logFont;
    *metrics = TEXTMETRICW{};
    metrics->tmHeight = m.height;
    metrics->tmAscent = m.ascent;
    metrics->tmDescent = m.descent;
    metrics->tmInternalLeading = m.internalLeading;
    metrics->tmAveCharWidth = m.aveCharWidth;
    metrics->tmMaxCharWidth = m.maxCharWidth;
    // A font asked for without a set weight reports the normal weight rather than zero.
    metrics->tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
    metrics->tmDigitizedAspectX = 96;
    metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = u' ';
    metrics->tmLastChar = 0xFFFC;
    metrics->tmDefaultChar = 0x1F;
    metrics->tmBreakChar = u' ';
    metrics->tmItalic = lf.lfItalic;
    metrics->tmUnderlined = lf.lfUnderline;
    metrics->tmStruckOut = lf.lfStrikeOut;
    metrics->tmPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    metrics->tmCharSet = DEFAULT_CHARSET;
    return TRUE;
}

}  // namespace ui
