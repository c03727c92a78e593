// The "Edit" class: a single-line or multi-line (ES_MULTILINE) text field.
//
// The text is laid out in the control's font with the layer's text measurement: a single-line
// edit shows one line that scrolls sideways to keep the caret in view; a multi-line edit breaks
// its text at line breaks ("\r\n", also a lone "\n") and, unless ES_AUTOHSCROLL, between words
// to fit the width inside the margins, and scrolls by whole lines. Line counts, caret positions
// and hit tests come from that one layout, which painting draws. ES_PASSWORD shows every unit
// as the password character; ES_CENTER and ES_RIGHT align each line; ES_READONLY refuses
// changes from the user; ES_NUMBER refuses typed characters other than digits. The caret is a
// one-pixel line that does not blink.
//
// A change the user makes (typing, Backspace, Delete, cut, paste), WM_SETTEXT and
// EM_REPLACESEL send EN_UPDATE then EN_CHANGE to the parent; focus changes send EN_SETFOCUS and
// EN_KILLFOCUS; a refused character beyond the limit EN_MAXTEXT. The parent colours the field
// through WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC when read-only or disabled).
//
// Keys: arrows, Home and End (with Ctrl: by word, or to the text's ends), Shift to select;
// Delete, Backspace; Ctrl+C/Ctrl+Insert copy, Ctrl+X/Shift+Delete cut, Ctrl+V/Shift+Insert
// paste. Enter inserts a line break in a multi-line edit (a dialog keeps Enter for its default
// button unless the edit has ES_WANTRETURN), Ctrl+Enter always does. Ctrl+A (WM_CHAR 1) and
// the other control characters insert nothing. Mouse: a press places the caret (Shift
// extends), dragging selects, a double click selects the word. The wheel scrolls a multi-line
// edit by the system's lines per notch; a WS_VSCROLL edit keeps its bar, disabled while all
// lines fit.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace edit_control {
namespace {

// Counted in UTF-16 units. replaceSelection alone enforces the limit, so WM_SETTEXT and the
// creation text may exceed it.
constexpr int kDefaultLimit = 30000;
constexpr int kDefaultMargin = 1;
constexpr char16_t kPasswordChar = u'*';

// One shown line: units [start, end) of the text, the next line starting at `next` (after the
// line break or the spaces the line was broken at).
struct Line {
    // For "ab\r\ncd" the lines are {0, 2, 4} and {4, 6, 6}; for "ab cd" wrapped at the space they
    // are {0, 2, 3} and {3, 5, 5}.
    int start = 0;
    int end = 0;
    int next = 0;
    // Pixels of [start, end) as shown. Spaces the line was broken at are not counted, so they do
    // not disturb centring or right alignment.
    int width = 0;
};

// One per window, owned through the pointer in the window's extra bytes: made at WM_NCCREATE,
// deleted at WM_NCDESTROY. Positions are unit boundaries, from 0 to text.size(). `lines` and
// `lineHeight` are a cache of the last layout.
struct EditState {
    std::u16string text;
    int anchor = 0;  // the selection's fixed end
    int caret = 0;   // the selection's moving end, where the caret stands
    int limit = kDefaultLimit;
    int leftMargin = kDefaultMargin;
    int rightMargin = kDefaultMargin;
    int firstLine = 0;  // multi-line: the first line shown
    int xOffset = 0;    // single-line: pixels scrolled to the left
    char16_t passwordChar = kPasswordChar;
    bool focused = false;
    bool dragging = false;
    bool modified = false;
    // Cleared by invalidateText and set by layout. While it is false `lines` may hold indexes that
    // no longer fit the text, so code reading them calls layout first.
    bool layoutValid = false;
    std::vector<Line> lines;
    // A nonzero start value, because visibleLines divides by it and may run before the first
    // layout.
    int lineHeight = 13;
};

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

bool multiLine(HWND hwnd) {
    return (styleOf(hwnd) & ES_MULTILINE) != 0;
}

// Null before WM_NCCREATE has stored the state and again once WM_NCDESTROY has cleared the slot.
EditState* stateOf(HWND hwnd) {
    return reinterpret_cast<EditState*>(GetWindowLongPtr(hwnd, 0));
}

// `i` must be below the text's size. A lone "\r" is no break and stays an ordinary unit of its
// line.
bool isBreak(const std::u16string& text, int i) {
    return text[static_cast<std::size_t>(i)] == u'\n' ||
           (text[static_cast<std::size_t>(i)] == u'\r' &&
            static_cast<std::size_t>(i) + 1 < text.size() &&
            text[static_cast<std::size_t>(i) + 1] == u'\n');
}

// Call it where isBreak answered true: an "\r" there is known to be followed by "\n", hence 2.
int breakLength(const std::u16string& text, int i) {
    return text[static_cast<std::size_t>(i)] == u'\r' ? 2 : 1;
}

// Words are separated by blanks and line breaks alone; punctuation belongs to the word, so "a,b c"
// has two words.
bool isWordUnit(char16_t c) {
    return !(c == u' ' || c == u'\t' || c == u'\r' || c == u'\n');
}

// ---- Measuring and layout ----------------------------------------------------------------------

// A memory DC with the control's font selected, for measuring.
class MeasureDc {
  public:
    // Holds the control's font without owning it; the destructor deletes just the DC. Measuring
    // with the font that paint selects is what makes hit tests agree with the drawing.
    explicit MeasureDc(HWND hwnd) : m_dc(CreateCompatibleDC(nullptr)) {
        SelectObject(m_dc, ControlFont(hwnd));
    }
    ~MeasureDc() { DeleteDC(m_dc); }
    // A copy would delete the same DC twice.
    MeasureDc(const MeasureDc&) = delete;
    MeasureDc& operator=(const MeasureDc&) = delete;
    HDC get() const { return m_dc; }

  private:
    HDC m_dc;
};

// Concerns display: a multi-line edit shows its text even with ES_PASSWORD. copy and cut test the
// style bit itself, so they refuse there too.
bool password(HWND hwnd) {
    return (styleOf(hwnd) & ES_PASSWORD) != 0 && !multiLine(hwnd);
}

// What the line shows (password characters for a password edit).
std::u16string shown(HWND hwnd, const EditState& s, int start, int end) {
    if (password(hwnd)) {
        return std::u16string(static_cast<std::size_t>(end - start), s.passwordChar);
    }
    return s.text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

int widthOf(HDC dc, std::u16string_view text) {
    return text.empty() ? 0 : static_cast<int>(GetTextExtent(dc, text).cx);
}

// The width of units [start, end) as shown. Password characters stand in whole-pixel cells, so
// every one looks the same.
int runWidth(HWND hwnd, const EditState& s, HDC dc, int start, int end) {
    if (password(hwnd)) {
        // Three units of a 7-pixel password character make 21 pixels. drawRun advances by the same
        // step, so the caret and the selection band fall on cell edges.
        return (end - start) * widthOf(dc, std::u16string(1, s.passwordChar));
    }
    return widthOf(dc, shown(hwnd, s, start, end));
}

void drawRun(HWND hwnd, const EditState& s, HDC dc, int x, int y, int start, int end) {
    if (!password(hwnd)) {
        TextOut(dc, x, y, shown(hwnd, s, start, end));
        return;
    }
    const std::u16string cell(1, s.passwordChar);
    const int step = widthOf(dc, cell);
    for (int i = start; i < end; ++i, x += step) {
        TextOut(dc, x, y, cell);
    }
}

RECT formatRect(HWND hwnd, const EditState& s) {
    RECT client{};
    GetClientRect(hwnd, &client);
    client.left += s.leftMargin;
    // Keeps the width from going negative in a tiny window: a client 1 pixel wide with margins of
    // 1 gives left 1 and right 1, a room of 0.
    client.right = std::max(client.left, client.right - s.rightMargin);
    return client;
}

// Breaks the paragraph [start, end) into lines no wider than `width` between words (a word
// wider than the width is broken between units).
void wrapParagraph(HDC dc, const std::u16string& text, int start, int end, int width,
                   std::vector<Line>& out) {
    // With units of equal width and room for five, "aa bb cc" first fits up to "aa bb" and pushes
    // {0, 5, 6}; the rest fits whole and pushes {6, 8, 8}. `end` is the paragraph's end and
    // excludes its line break.
    int lineStart = start;
    while (true) {
        const int full = widthOf(
            dc, std::u16string_view(text).substr(static_cast<std::size_t>(lineStart),
                                                 static_cast<std::size_t>(end - lineStart)));
        // An empty paragraph also ends here with one empty line, so a blank line keeps its row and
        // can hold the caret.
        if (full <= width || lineStart >= end) {
            out.push_back(Line{lineStart, end, end, full});
            return;
        }
        // The longest run of whole words that fits.
        int fitEnd = -1;
        int fitNext = -1;
        int i = lineStart;
        while (i < end) {
            int wordEnd = i;
            while (wordEnd < end && isWordUnit(text[static_cast<std::size_t>(wordEnd)])) {
                ++wordEnd;
            }
            // The blanks after a word are passed over into `next` and not measured, so a word may
            // fill the width exactly and its following space starts no new line.
            int next = wordEnd;
            while (next < end && !isWordUnit(text[static_cast<std::size_t>(next)])) {
                ++next;
            }
            const int w = widthOf(dc, std::u16string_view(text).substr(
                                          static_cast<std::size_t>(lineStart),
                                          static_cast<std::size_t>(wordEnd - lineStart)));
            if (w > width) {
                break;
            }
            fitEnd = wordEnd;
            fitNext = next;
            i = next;
        }
        // True when the first word does not fit (fitEnd still -1) and when just leading blanks
        // did, which count as a word of no length ending at lineStart. Taking at least one unit
        // moves lineStart on, so the loop ends even when the width is less than one character.
        if (fitEnd <= lineStart) {
            // A single word too wide: as many units as fit, at least one.
            int units = 1;
            // Tests one unit more than already taken: with 10-pixel units and a width of 25, two
            // units pass at 20, three fail at 30, and `units` stays 2.
            while (lineStart + units < end &&
                   widthOf(dc, std::u16string_view(text).substr(
                                   static_cast<std::size_t>(lineStart),
                                   static_cast<std::size_t>(units + 1))) <= width) {
                ++units;
            }
            fitEnd = lineStart + units;
            fitNext = fitEnd;
        }
        const int w = widthOf(
            dc, std::u16string_view(text).substr(static_cast<std::size_t>(lineStart),
                                                 static_cast<std::size_t>(fitEnd - lineStart)));
        out.push_back(Line{lineStart, fitEnd, fitNext, w});
        if (fitNext >= end) {
            return;  // trailing spaces hang past the width
        }
        lineStart = fitNext;
    }
}

// Rebuilds `lines` and `lineHeight` unless they are still valid. It leaves at least one line, even
// for empty text, and the indexing and clamping elsewhere rely on that.
void layout(HWND hwnd, EditState& s) {
    if (s.layoutValid) {
        return;
    }
    MeasureDc dc(hwnd);
    TEXTMETRICW metrics{};
    GetTextMetrics(dc.get(), &metrics);
    // At least 1, since indexAt and visibleLines divide by it.
    s.lineHeight = std::max(1, static_cast<int>(metrics.tmHeight));
    s.lines.clear();
    const int length = static_cast<int>(s.text.size());
    if (!multiLine(hwnd)) {
        // A single-line edit does not look for breaks; its one line spans the whole text and may
        // be wider than the window, which xOffset then makes up for.
        s.lines.push_back(Line{0, length, length, runWidth(hwnd, s, dc.get(), 0, length)});
        s.layoutValid = true;
        return;
    }
    const RECT format = formatRect(hwnd, s);
    const bool wrap = (styleOf(hwnd) & ES_AUTOHSCROLL) == 0;
    // The measuring width is kept at 1 or more when the margins use up the client area.
    const int width = std::max(1, static_cast<int>(format.right - format.left));
    int start = 0;
    while (true) {
        int end = start;
        while (end < length && !isBreak(s.text, end)) {
            ++end;
        }
        const std::size_t before = s.lines.size();
        if (wrap) {
            wrapParagraph(dc.get(), s.text, start, end, width, s.lines);
        } else {
            s.lines.push_back(Line{start, end, end, widthOf(dc.get(), shown(hwnd, s, start, end))});
        }
        // Text ending in a break goes round once more with start equal to length, which adds an
        // empty line: "ab\r\n" gives {0, 2, 4} and {4, 4, 4}. The caret can so stand below the
        // last break.
        if (end >= length) {
            break;
        }
        // The paragraph's last line ends at the break; the next starts after it.
        const int next = end + breakLength(s.text, end);
        if (s.lines.size() > before) {
            s.lines.back().next = next;
        }
        start = next;
    }
    s.layoutValid = true;
}

// The line showing the unit boundary `index`: the last line starting at or before it (the end
// of a wrapped line is the start of the next).
int lineOf(HWND hwnd, EditState& s, int index) {
    layout(hwnd, s);
    int found = 0;
    for (std::size_t i = 1; i < s.lines.size() && s.lines[i].start <= index; ++i) {
        found = static_cast<int>(i);
    }
    return found;
}

// The x of a line's first unit in client coordinates.
int lineLeft(HWND hwnd, const EditState& s, const Line& line) {
    // Uses line.width, so the line must come from a valid layout.
    const RECT format = formatRect(hwnd, s);
    const DWORD style = styleOf(hwnd);
    const int room = format.right - format.left;
    int x = format.left;
    if (!multiLine(hwnd)) {
        // A single line that fits is aligned and ignores xOffset: with a room of 100 and a width
        // of 40, centring adds 30 and right alignment 60. A wider line disregards ES_CENTER and
        // ES_RIGHT and moves by xOffset instead.
        if (line.width <= room) {
            if ((style & ES_CENTER) != 0) {
                x += (room - line.width) / 2;
            } else if ((style & ES_RIGHT) != 0) {
                x += room - line.width;
            }
            return x;
        }
        return x - s.xOffset;
    }
    if ((style & ES_CENTER) != 0) {
        x += (room - line.width) / 2;
    } else if ((style & ES_RIGHT) != 0) {
        x += room - line.width;
    }
    return x;
}

int lineTop(HWND hwnd, const EditState& s, int lineIndex) {
    if (!multiLine(hwnd)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        // Centres the one line vertically: a client 21 high with a line height of 13 puts it at 4.
        // A window lower than the line starts it at 0, so the text is cut at the bottom.
        return std::max(0, static_cast<int>(client.bottom - s.lineHeight) / 2);
    }
    // Lines above the first shown one get negative tops.
    return (lineIndex - s.firstLine) * s.lineHeight;
}

// The top left corner of the caret at `index`, in client coordinates; it may lie outside the
// client area when the text is scrolled.
POINT positionOf(HWND hwnd, EditState& s, int index) {
    const int li = lineOf(hwnd, s, index);
    const Line& line = s.lines[static_cast<std::size_t>(li)];
    MeasureDc dc(hwnd);
    // An index among the blanks a line was wrapped at, or inside a line break, is drawn at the
    // line's end.
    const int units = std::clamp(index, line.start, line.end);
    const int x = lineLeft(hwnd, s, line) + runWidth(hwnd, s, dc.get(), line.start, units);
    return POINT{x, lineTop(hwnd, s, li)};
}

// The unit boundary nearest to the client point.
int indexAt(HWND hwnd, EditState& s, POINT at) {
    layout(hwnd, s);
    int li = 0;
    if (multiLine(hwnd)) {
        // A point above the client area means the line before the first shown one. Plain division
        // would round -5 / 13 to 0 and give the first shown line, and dragging upwards would not
        // scroll.
        li = s.firstLine + (at.y >= 0 ? at.y / s.lineHeight : -1);
        li = std::clamp(li, 0, static_cast<int>(s.lines.size()) - 1);
    }
    const Line& line = s.lines[static_cast<std::size_t>(li)];
    MeasureDc dc(hwnd);
    const int left = lineLeft(hwnd, s, line);
    int best = line.start;
    // Starts with the line's left edge and compares strictly, so a tie keeps the earlier boundary.
    // With boundaries at 0, 8 and 16, x = 5 gives the second (distance 3 against 5), while x = 4
    // stays at the first.
    int bestDistance = std::abs(at.x - left);
    for (int i = line.start + 1; i <= line.end; ++i) {
        const int x = left + runWidth(hwnd, s, dc.get(), line.start, i);
        const int distance = std::abs(at.x - x);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
        // Boundaries further on lie further right, so none after the first one past the point can
        // be nearer.
        if (x > at.x) {
            break;
        }
    }
    return best;
}

// Counts whole lines, at least one: 40 pixels at a line height of 13 give 3. paint adds one for
// the line cut off at the bottom.
int visibleLines(HWND hwnd, const EditState& s) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return std::max(1, static_cast<int>(client.bottom) / s.lineHeight);
}

void updateScrollBar(HWND hwnd, EditState& s) {
    if (!multiLine(hwnd) || (styleOf(hwnd) & WS_VSCROLL) == 0) {
        return;
    }
    layout(hwnd, s);
    SCROLLINFO info;
    // SIF_DISABLENOSCROLL greys the bar when every line fits instead of hiding it, so the client
    // width, and with it the wrapping, stays the same.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range counts lines from 0. Ten lines with a page of 4 give nMax 9 and a last thumb
    // position of 9 - 4 + 1 = 6, the same as maxFirstLine.
    info.nMax = static_cast<int>(s.lines.size()) - 1;
    info.nPage = static_cast<UINT>(visibleLines(hwnd, s));
    info.nPos = s.firstLine;
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

int maxFirstLine(HWND hwnd, EditState& s) {
    layout(hwnd, s);
    return std::max(0, static_cast<int>(s.lines.size()) - visibleLines(hwnd, s));
}

// Takes any line number and clamps it, so callers may pass firstLine - 1 at the top or a page
// beyond the end.
void scrollToLine(HWND hwnd, EditState& s, int first) {
    first = std::clamp(first, 0, maxFirstLine(hwnd, s));
    if (first != s.firstLine) {
        s.firstLine = first;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    // Updated even when the first line stays, because after a resize, a font change or an edit the
    // range or the page may differ.
    updateScrollBar(hwnd, s);
}

void scrollCaretIntoView(HWND hwnd, EditState& s) {
    layout(hwnd, s);
    if (multiLine(hwnd)) {
        const int li = lineOf(hwnd, s, s.caret);
        int first = s.firstLine;
        if (li < first) {
            first = li;
        } else if (li >= first + visibleLines(hwnd, s)) {
            first = li - visibleLines(hwnd, s) + 1;
        }
        scrollToLine(hwnd, s, first);
        return;
    }
    const RECT format = formatRect(hwnd, s);
    const int room = format.right - format.left;
    const Line& line = s.lines.front();
    if (line.width <= room) {
        s.xOffset = 0;
        return;
    }
    MeasureDc dc(hwnd);
    const int caretX = runWidth(hwnd, s, dc.get(), 0, s.caret);
    const int before = s.xOffset;
    // Past the right edge the text jumps so that about a third of the room lies ahead of the
    // caret, sparing a scroll for every character. With room 90, line width 300, offset 0 and the
    // caret at 150 the offset becomes 150 - 90 + 30 + 1 = 91, and the caret shows at 59.
    if (caretX - s.xOffset > room - 1) {
        s.xOffset = caretX - room + std::min(room / 3, line.width - caretX) + 1;
    } else if (caretX < s.xOffset) {
        // The same to the left: from offset 91, a caret at 50 gives 50 - 30 = 20 and shows at 30.
        s.xOffset = std::max(0, caretX - room / 3);
    }
    // The extra pixel leaves space for the caret after the last unit: with width 300 and room 90
    // the offset ends at 211, and the caret at 300 shows at 89, the last column inside the
    // margins.
    s.xOffset = std::clamp(s.xOffset, 0, std::max(0, line.width - room + 1));
    if (s.xOffset != before) {
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

// ---- Changing the text and the selection -------------------------------------------------------

void invalidateText(HWND hwnd, EditState& s) {
    s.layoutValid = false;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The anchor may lie after the caret. Both ends are clamped to the text. It neither scrolls nor
// notifies the parent; callers that want the caret in view call scrollCaretIntoView afterwards.
void setSelection(HWND hwnd, EditState& s, int anchor, int caret) {
    const int length = static_cast<int>(s.text.size());
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
    if (anchor != s.anchor || caret != s.caret) {
        s.anchor = anchor;
        s.caret = caret;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

int selStart(const EditState& s) {
    return std::min(s.anchor, s.caret);
}

int selEnd(const EditState& s) {
    return std::max(s.anchor, s.caret);
}

void notifyChange(HWND hwnd) {
    NotifyParent(hwnd, EN_UPDATE);
    // The parent may destroy the control while handling EN_UPDATE.
    if (IsWindow(hwnd)) {
        NotifyParent(hwnd, EN_CHANGE);
    }
}

// Stores the text in the window record too, so the default text messages read it.
void storeText(HWND hwnd, const EditState& s) {
    // Goes straight to DefWindowProc: sending WM_SETTEXT to the window would come back into
    // EditProc, reset the selection and notify the parent.
    DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.text.c_str()));
}

// Replaces the selection with `insert` (cut short at the limit). Answers false when nothing
// changed.
bool replaceSelection(HWND hwnd, EditState& s, std::u16string insert, bool notify) {
    const int start = selStart(s);
    const int end = selEnd(s);
    // The selected units count as free, since they are about to go. With a limit of 10, ten units
    // of text and three selected, the room is 10 - (10 - 3) = 3, so five pasted units are cut to
    // three.
    const int room = s.limit - (static_cast<int>(s.text.size()) - (end - start));
    bool truncated = false;
    if (static_cast<int>(insert.size()) > room) {
        // The room is negative when the text is already over the limit, as after WM_SETTEXT or a
        // lowered limit; nothing is inserted then.
        insert.resize(static_cast<std::size_t>(std::max(0, room)));
        truncated = true;
    }
    // An empty `insert` with a selection goes on below and deletes it, which is how Delete,
    // Backspace, cut and WM_CLEAR work.
    if (start == end && insert.empty()) {
        if (truncated && notify) {
            NotifyParent(hwnd, EN_MAXTEXT);
        }
        return false;
    }
    s.text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), insert);
    s.anchor = s.caret = start + static_cast<int>(insert.size());
    s.modified = true;
    // The window's copy, the layout and the scroll position are brought up to date before the
    // parent hears of the change, so a handler that reads the text or the caret sees the new
    // state.
    storeText(hwnd, s);
    invalidateText(hwnd, s);
    scrollCaretIntoView(hwnd, s);
    updateScrollBar(hwnd, s);
    if (notify) {
        // The parent may destroy the window here, and `s` with it, so from this point the function
        // uses the handle alone. Callers must not touch `s` after a notifying call either.
        notifyChange(hwnd);
        if (truncated && IsWindow(hwnd)) {
            NotifyParent(hwnd, EN_MAXTEXT);
        }
    }
    return true;
}

bool readOnly(HWND hwnd) {
    return (styleOf(hwnd) & ES_READONLY) != 0;
}

void copy(HWND hwnd, const EditState& s) {
    // An empty selection leaves the clipboard as it was, and a password's text is not put there.
    if (selStart(s) == selEnd(s) || (styleOf(hwnd) & ES_PASSWORD) != 0) {
        return;
    }
    if (OpenClipboard(hwnd)) {
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, std::u16string_view(s.text).substr(
                                             static_cast<std::size_t>(selStart(s)),
                                             static_cast<std::size_t>(selEnd(s) - selStart(s))));
        CloseClipboard();
    }
}

void cut(HWND hwnd, EditState& s) {
    // A read-only or password edit does nothing at all here, not even the copy.
    if (readOnly(hwnd) || selStart(s) == selEnd(s) || (styleOf(hwnd) & ES_PASSWORD) != 0) {
        return;
    }
    // Before the removal, which collapses the selection that copy reads.
    copy(hwnd, s);
    replaceSelection(hwnd, s, u"", true);
}

void paste(HWND hwnd, EditState& s) {
    if (readOnly(hwnd)) {
        return;
    }
    std::u16string text;
    if (OpenClipboard(hwnd)) {
        // A clipboard without text counts as an empty string.
        text = GetClipboardData(CF_UNICODETEXT).value_or(u"");
        CloseClipboard();
    }
    if (!multiLine(hwnd)) {
        // One line only: the text up to its first line break.
        const std::size_t stop = text.find_first_of(u"\r\n");
        if (stop != std::u16string::npos) {
            text.resize(stop);
        }
    }
    // An empty insert would delete the selection, so a paste without text leaves it alone. In a
    // single-line edit this also covers a clipboard text that begins with a line break.
    if (!text.empty()) {
        replaceSelection(hwnd, s, text, true);
    }
}

// ---- Keyboard ----------------------------------------------------------------------------------

bool keyDown(UINT vk) {
    // The high bit says the key is down; the low bit, the toggle state, is ignored.
    return (GetKeyState(static_cast<int>(vk)) & 0x8000) != 0;
}

// Passes the blanks before `i`, then the word before them, and stops at its start: in "ab cd" 5
// gives 3, and 3 gives 0. Line breaks count as blanks, so it crosses lines.
int previousWord(const EditState& s, int i) {
    while (i > 0 && !isWordUnit(s.text[static_cast<std::size_t>(i) - 1])) {
        --i;
    }
    while (i > 0 && isWordUnit(s.text[static_cast<std::size_t>(i) - 1])) {
        --i;
    }
    return i;
}

// The mirror case, also ending at the start of a word: in "ab cd" 0 gives 3, and 3 gives 5, the
// text's end.
int nextWord(const EditState& s, int i) {
    const int length = static_cast<int>(s.text.size());
    while (i < length && isWordUnit(s.text[static_cast<std::size_t>(i)])) {
        ++i;
    }
    while (i < length && !isWordUnit(s.text[static_cast<std::size_t>(i)])) {
        ++i;
    }
    return i;
}

// One unit (or a whole line break) back from `i`.
int stepBack(const EditState& s, int i) {
    // In "ab\r\ncd" a step back from 4 lands on 2, so the caret does not come to rest between the
    // two units of a break.
    if (i >= 2 && s.text[static_cast<std::size_t>(i) - 2] == u'\r' &&
        s.text[static_cast<std::size_t>(i) - 1] == u'\n') {
        return i - 2;
    }
    return std::max(0, i - 1);
}

int stepForward(const EditState& s, int i) {
    const int length = static_cast<int>(s.text.size());
    if (i < length && isBreak(s.text, i)) {
        return i + breakLength(s.text, i);
    }
    return std::min(length, i + 1);
}

// The index on line `li` nearest to the caret's x.
int verticalMove(HWND hwnd, EditState& s, int li) {
    // Keeps the column by pixels rather than by units, since characters differ in width. The x is
    // taken from the caret afresh for each move, so passing through a short line shifts the column
    // for the moves after it. positionOf also makes the layout valid before `s.lines` is read.
    const POINT at = positionOf(hwnd, s, s.caret);
    li = std::clamp(li, 0, static_cast<int>(s.lines.size()) - 1);
    const int saved = s.firstLine;
    const int index = indexAt(hwnd, s, POINT{at.x, (li - s.firstLine) * s.lineHeight});
    s.firstLine = saved;
    return index;
}

void moveCaret(HWND hwnd, EditState& s, int to, bool extend) {
    // Without `extend` both ends go to the same place, which drops the selection; with it the
    // anchor stays put.
    setSelection(hwnd, s, extend ? s.anchor : to, to);
    scrollCaretIntoView(hwnd, s);
}

void onKeyDown(HWND hwnd, EditState& s, UINT vk) {
    const bool shift = keyDown(VK_SHIFT);
    const bool ctrl = keyDown(VK_CONTROL);
    // The cases below index `s.lines` directly.
    layout(hwnd, s);
    const int length = static_cast<int>(s.text.size());
    switch (vk) {
        case VK_LEFT:
            // A plain arrow with a selection drops it and goes to its edge without a further step:
            // with 2 to 5 selected, Left goes to 2 and Right to 5. With Ctrl or Shift the move
            // starts from the caret.
            if (!shift && selStart(s) != selEnd(s) && !ctrl) {
                moveCaret(hwnd, s, selStart(s), false);
            } else {
                moveCaret(hwnd, s, ctrl ? previousWord(s, s.caret) : stepBack(s, s.caret), shift);
            }
            break;
        case VK_RIGHT:
            if (!shift && selStart(s) != selEnd(s) && !ctrl) {
                moveCaret(hwnd, s, selEnd(s), false);
            } else {
                moveCaret(hwnd, s, ctrl ? nextWord(s, s.caret) : stepForward(s, s.caret), shift);
            }
            break;
        case VK_UP:
        case VK_DOWN:
            if (multiLine(hwnd)) {
                const int li = lineOf(hwnd, s, s.caret) + (vk == VK_UP ? -1 : 1);
                // Up on the first line and Down on the last do nothing.
                if (li >= 0 && li < static_cast<int>(s.lines.size())) {
                    moveCaret(hwnd, s, verticalMove(hwnd, s, li), shift);
                }
            } else {
                // With a single line, the vertical arrows step through the text like Left and
                // Right.
                moveCaret(hwnd, s, vk == VK_UP ? stepBack(s, s.caret) : stepForward(s, s.caret),
                          shift);
            }
            break;
        case VK_PRIOR:
        case VK_NEXT:
            if (multiLine(hwnd)) {
                const int page = visibleLines(hwnd, s);
                // May run past the last line; verticalMove clamps it, so Page Down near the end
                // stops on that line.
                const int li = lineOf(hwnd, s, s.caret) + (vk == VK_PRIOR ? -page : page);
                moveCaret(hwnd, s, verticalMove(hwnd, s, li), shift);
            }
            break;
        case VK_HOME:
            moveCaret(hwnd, s,
                      ctrl || !multiLine(hwnd)
                          ? 0
                          : s.lines[static_cast<std::size_t>(lineOf(hwnd, s, s.caret))].start,
                      shift);
            break;
        case VK_END:
            moveCaret(hwnd, s,
                      ctrl || !multiLine(hwnd)
                          ? length
                          : s.lines[static_cast<std::size_t>(lineOf(hwnd, s, s.caret))].end,
                      shift);
            break;
        case VK_DELETE:
            if (shift) {
                cut(hwnd, s);
            } else if (!readOnly(hwnd)) {
                if (selStart(s) == selEnd(s)) {
                    if (s.caret >= length) {
                        break;
                    }
                    // Selects what is to be deleted by moving the anchor, so replaceSelection has
                    // one case to handle. At 2 in "ab\r\n" the anchor goes to 4 and the whole
                    // break is removed.
                    s.anchor = ctrl ? nextWord(s, s.caret) : stepForward(s, s.caret);
                }
                replaceSelection(hwnd, s, u"", true);
            }
            break;
        case VK_INSERT:
            if (ctrl) {
                copy(hwnd, s);
            } else if (shift) {
                paste(hwnd, s);
            }
            break;
        default:
            break;
    }
}

void onChar(HWND hwnd, EditState& s, char16_t c) {
    switch (c) {
        // The Ctrl+letter commands arrive as control characters and are handled here; onKeyDown
        // has no case for the letters, so a command runs once.
        case 3:  // Ctrl+C
            copy(hwnd, s);
            return;
        case 22:  // Ctrl+V
            paste(hwnd, s);
            return;
        case 24:  // Ctrl+X
            cut(hwnd, s);
            return;
        case u'\b':
            if (readOnly(hwnd)) {
                return;
            }
            if (selStart(s) == selEnd(s)) {
                if (s.caret == 0) {
                    return;
                }
                // As with Delete, the unit or line break before the caret becomes the selection.
                s.anchor = stepBack(s, s.caret);
            }
            replaceSelection(hwnd, s, u"", true);
            return;
        case u'\r':
        // Ctrl+Enter arrives as "\n". Both keys store "\r\n", the form that the caret steps treat
        // as one break.
        case u'\n':
            if (multiLine(hwnd) && !readOnly(hwnd)) {
                replaceSelection(hwnd, s, u"\r\n", true);
            }
            return;
        case u'\t':
            if (multiLine(hwnd) && !readOnly(hwnd)) {
                replaceSelection(hwnd, s, u"\t", true);
            }
            return;
        default:
            break;
    }
    // 0x7F is what Ctrl+Backspace sends.
    if (c < 0x20 || c == 0x7F || readOnly(hwnd)) {
        return;  // control characters (Ctrl+A among them) insert nothing
    }
    if ((styleOf(hwnd) & ES_NUMBER) != 0 && (c < u'0' || c > u'9')) {
        MessageBeep(0);
        return;
    }
    // False means that the limit left no room; replaceSelection has already sent EN_MAXTEXT, and
    // the beep tells the user.
    if (!replaceSelection(hwnd, s, std::u16string(1, c), true)) {
        MessageBeep(0);
    }
}

// ---- Painting ----------------------------------------------------------------------------------

void paint(HWND hwnd, HDC dc) {
    EditState& s = *stateOf(hwnd);
    layout(hwnd, s);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The DC may be the caller's own (WM_PRINTCLIENT), so font, colours, background mode and
    // clipping are put back at the end.
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const UINT colourMessage = readOnly(hwnd) || !enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    if (HBRUSH brush = ControlColour(hwnd, dc, colourMessage)) {
        FillRect(dc, &client, brush);
    }
    if (!enabled) {
        // After ControlColour, so that the grey wins over the text colour the parent set.
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    // Read once the parent and the disabled state have had their say; it is restored after
    // selected text and also colours the caret.
    const COLORREF textColour = GetTextColor(dc);
    SetBkMode(dc, TRANSPARENT);
    IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
    const bool showSelection = s.focused || (styleOf(hwnd) & ES_NOHIDESEL) != 0;
    const int first = multiLine(hwnd) ? s.firstLine : 0;
    // One line more than fits whole, to draw the part of a line at the bottom edge: 40 pixels at
    // 13 a line draw up to four lines.
    const int last = multiLine(hwnd) ? std::min(static_cast<int>(s.lines.size()),
                                                first + visibleLines(hwnd, s) + 1)
                                     : 1;
    for (int li = first; li < last; ++li) {
        const Line& line = s.lines[static_cast<std::size_t>(li)];
        const int x = lineLeft(hwnd, s, line);
        const int y = lineTop(hwnd, s, li);
        drawRun(hwnd, s, dc, x, y, line.start, line.end);
        // The part of the selection on this line: with units 3 to 10 selected and a line of [5,
        // 8), a is 5 and b is 8. Line breaks and the blanks a line was wrapped at lie outside
        // every line and show no highlight.
        const int a = std::max(selStart(s), line.start);
        const int b = std::min(selEnd(s), line.end);
        if (showSelection && a < b) {
            const int x0 = x + runWidth(hwnd, s, dc, line.start, a);
            const int x1 = x + runWidth(hwnd, s, dc, line.start, b);
            RECT band{x0, y, x1, y + s.lineHeight};
            FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            // The selected run is drawn a second time over the band, at the x measured from the
            // line's start, so it covers the same pixels as the plain text beneath.
            drawRun(hwnd, s, dc, x0, y, a, b);
            SetTextColor(dc, textColour);
        }
    }
    // The caret is part of the painting, which is why focus changes and caret moves invalidate the
    // window.
    if (s.focused) {
        const POINT at = positionOf(hwnd, s, s.caret);
        RECT caret{at.x, at.y, at.x + 1, at.y + s.lineHeight};
        HBRUSH brush = CreateSolidBrush(textColour);
        FillRect(dc, &caret, brush);
        DeleteObject(brush);
    }
    RestoreDC(dc, saved);
}

// ---- Messages ----------------------------------------------------------------------------------

void onVScroll(HWND hwnd, EditState& s, UINT code, int thumb) {
    const int page = visibleLines(hwnd, s);
    switch (code) {
        case SB_LINEUP:
            scrollToLine(hwnd, s, s.firstLine - 1);
            break;
        case SB_LINEDOWN:
            scrollToLine(hwnd, s, s.firstLine + 1);
            break;
        case SB_PAGEUP:
            scrollToLine(hwnd, s, s.firstLine - page);
            break;
        case SB_PAGEDOWN:
            scrollToLine(hwnd, s, s.firstLine + page);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            scrollToLine(hwnd, s, thumb);
            break;
        case SB_TOP:
            scrollToLine(hwnd, s, 0);
            break;
        case SB_BOTTOM:
            scrollToLine(hwnd, s, maxFirstLine(hwnd, s));
            break;
        // Other codes, such as SB_ENDSCROLL, move nothing and send no EN_VSCROLL.
        default:
            return;
    }
    NotifyParent(hwnd, EN_VSCROLL);
}

LRESULT getSelection(const EditState& s, WPARAM wParam, LPARAM lParam) {
    // Either pointer may be null; the packed return value serves callers that pass none.
    if (auto* start = reinterpret_cast<DWORD*>(wParam)) {
        *start = static_cast<DWORD>(selStart(s));
    }
    if (auto* end = reinterpret_cast<DWORD*>(lParam)) {
        *end = static_cast<DWORD>(selEnd(s));
    }
    // Each half holds 16 bits, so a position of 70000 is returned as 65535; the values written
    // through the pointers are not capped.
    return MAKELONG(static_cast<unsigned>(std::min(selStart(s), 0xFFFF)),
                    static_cast<unsigned>(std::min(selEnd(s), 0xFFFF)));
}

void selectRange(HWND hwnd, EditState& s, WPARAM wParam, LPARAM lParam) {
    const int length = static_cast<int>(s.text.size());
    int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
    int end = static_cast<int>(lParam);
    if (start == -1) {
        setSelection(hwnd, s, s.caret, s.caret);  // no selection, the caret stays
        return;
    }
    // A negative end means the text's end, so (0, -1) selects everything with the caret last. A
    // start after the end is kept as it is: (5, 2) puts the anchor at 5 and the caret at 2.
    if (end < 0 || end > length) {
        end = length;
    }
    start = std::clamp(start, 0, length);
    setSelection(hwnd, s, start, end);
}

int lineIndex(HWND hwnd, EditState& s, int line) {
    layout(hwnd, s);
    // A negative line asks for the caret's line; a line past the last answers -1.
    if (line < 0) {
        line = lineOf(hwnd, s, s.caret);
    }
    if (line >= static_cast<int>(s.lines.size())) {
        return -1;
    }
    return s.lines[static_cast<std::size_t>(line)].start;
}

}  // namespace
}  // namespace edit_control

// The class procedure. It creates the state at WM_NCCREATE, keeps it until WM_NCDESTROY and hands
// messages to the functions above. Cases that change text, font, size, margins or style drop the
// layout before measuring again. A notification runs the parent's code at once, which may destroy
// the control, so the cases send it last.
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace edit_control;
    EditState* state = stateOf(hwnd);
    if (state == nullptr) {
        // Messages may arrive before WM_NCCREATE (WM_GETMINMAXINFO does on Windows) and after
        // WM_NCDESTROY has cleared the slot; they get the default handling.
        if (message != WM_NCCREATE) {
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
        auto owned = std::make_unique<EditState>();
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create != nullptr && create->lpszName != nullptr) {
            owned->text = create->lpszName;
        }
        if ((static_cast<DWORD>(create != nullptr ? create->style : 0) & ES_MULTILINE) == 0) {
            // One line: line breaks become part of nothing.
            const std::size_t stop = owned->text.find_first_of(u"\r\n");
            if (stop != std::u16string::npos) {
                owned->text.resize(stop);
            }
        }
        // From here the window owns the state, and WM_NCDESTROY deletes it.
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(owned.release()));
        state = stateOf(hwnd);
        storeText(hwnd, *state);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    EditState& s = *state;
    switch (message) {
        case WM_NCDESTROY: {
            // Cleared before the delete, so a message sent during the default handling finds no
            // state rather than a dangling pointer.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
        case WM_CREATE:
            updateScrollBar(hwnd, s);
            return 0;
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_SIZE:
        case WM_SETFONT: {
            // The default handling records the font, so it runs before the text is measured again.
            const LRESULT result =
                message == WM_SETFONT ? DefWindowProc(hwnd, message, wParam, lParam) : 0;
            invalidateText(hwnd, s);
            // The new layout may have fewer lines; passing the current first line clamps it to
            // them and refreshes the scroll bar.
            scrollToLine(hwnd, s, s.firstLine);
            return result;
        }
        case WM_STYLECHANGED:
            invalidateText(hwnd, s);
            return 0;
        case WM_GETDLGCODE:
            // Asks the dialog for characters and arrow keys but not for Tab or Enter.
            // DLGC_HASSETSEL marks a control that understands EM_SETSEL.
            return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // A null pointer empties the text. The limit is not applied here.
            s.text = text == nullptr ? u"" : text;
            if (!multiLine(hwnd)) {
                const std::size_t stop = s.text.find_first_of(u"\r\n");
                if (stop != std::u16string::npos) {
                    s.text.resize(stop);
                }
            }
            s.anchor = s.caret = 0;
            s.firstLine = 0;
            s.xOffset = 0;
            // Text set by the program counts as unmodified; the flag is cleared before the parent
            // is notified.
            s.modified = false;
            storeText(hwnd, s);
            invalidateText(hwnd, s);
            updateScrollBar(hwnd, s);
            notifyChange(hwnd);
            return TRUE;
        }
        case WM_SETFOCUS:
            s.focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            NotifyParent(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            // Mouse moves after the focus is lost no longer extend the selection.
            s.dragging = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            NotifyParent(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_KEYDOWN:
            onKeyDown(hwnd, s, static_cast<UINT>(wParam));
            return 0;
        case WM_CHAR:
            onChar(hwnd, s, static_cast<char16_t>(wParam));
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // SetFocus sends EN_SETFOCUS to the parent, which may destroy the control. The state
            // is looked up again because `s` would then refer to deleted memory.
            if ((state = stateOf(hwnd)) == nullptr) {
                return 0;
            }
            const int at = indexAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            setSelection(hwnd, s, (wParam & MK_SHIFT) != 0 ? s.anchor : at, at);
            s.dragging = true;
            // With the capture, moves outside the window still arrive, so dragging past an edge
            // goes on selecting and scrolls the text.
            SetCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s.dragging && GetCapture() == hwnd) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                const int index = indexAt(hwnd, s, at);
                setSelection(hwnd, s, s.anchor, index);
                scrollCaretIntoView(hwnd, s);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.dragging) {
                // Cleared first, since ReleaseCapture sends WM_CAPTURECHANGED back to this
                // procedure.
                s.dragging = false;
                if (GetCapture() == hwnd) {
                    ReleaseCapture();
                }
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window taking the capture ends the drag, as no WM_LBUTTONUP may follow.
            s.dragging = false;
            return 0;
        // Arrives because the class is registered with CS_DBLCLKS. The selection grows both ways
        // from the click to the nearest blanks: in "ab cd" a click at 4 selects 3 to 5. Between
        // two blanks it stays empty.
        case WM_LBUTTONDBLCLK: {
            const int at = indexAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            int start = at;
            int end = at;
            const int length = static_cast<int>(s.text.size());
            while (start > 0 && isWordUnit(s.text[static_cast<std::size_t>(start) - 1])) {
                --start;
            }
            while (end < length && isWordUnit(s.text[static_cast<std::size_t>(end)])) {
                ++end;
            }
            setSelection(hwnd, s, start, end);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            if (!multiLine(hwnd)) {
                return DefWindowProc(hwnd, message, wParam, lParam);
            }
            // Stands if the system setting cannot be read.
            UINT perNotch = 3;
            SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &perNotch, 0);
            const int notches = static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA;
            scrollToLine(hwnd, s, s.firstLine - notches * static_cast<int>(perNotch));
            return 0;
        }
        case WM_VSCROLL:
            if (multiLine(hwnd)) {
                onVScroll(hwnd, s, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
            }
            return 0;
        case WM_CUT:
            cut(hwnd, s);
            return 0;
        case WM_COPY:
            copy(hwnd, s);
            return 0;
        case WM_PASTE:
            paste(hwnd, s);
            return 0;
        case WM_CLEAR:
            // The check is made here because replaceSelection does not look at ES_READONLY.
            if (!readOnly(hwnd)) {
                replaceSelection(hwnd, s, u"", true);
            }
            return 0;
        case EM_GETSEL:
            return getSelection(s, wParam, lParam);
        case EM_SETSEL:
            selectRange(hwnd, s, wParam, lParam);
            return 0;
        case EM_REPLACESEL: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // Works on a read-only edit too, as that style binds the user and not the program. A
            // null text deletes the selection.
            replaceSelection(hwnd, s, text == nullptr ? u"" : text, true);
            return 0;
        }
        case EM_SCROLLCARET:
            scrollCaretIntoView(hwnd, s);
            return TRUE;
        case EM_GETLINECOUNT:
            layout(hwnd, s);
            return static_cast<LRESULT>(s.lines.size());
        case EM_LIMITTEXT:
            // 0 asks for the largest limit. Larger values are capped so that they fit the int.
            // Text already longer is kept.
            s.limit =
                wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
            return 0;
        case EM_GETLIMITTEXT:
            return s.limit;
        case EM_SETMARGINS:
            // The left margin comes in the low word and the right in the high word; the flags say
            // which of them to take. Both narrow the wrapping width, hence the new layout.
            if ((wParam & EC_LEFTMARGIN) != 0) {
                s.leftMargin = LOWORD(lParam);
            }
            if ((wParam & EC_RIGHTMARGIN) != 0) {
                s.rightMargin = HIWORD(lParam);
            }
            invalidateText(hwnd, s);
            updateScrollBar(hwnd, s);
            return 0;
        case EM_GETMARGINS:
            return MAKELONG(static_cast<unsigned>(s.leftMargin),
                            static_cast<unsigned>(s.rightMargin));
        case EM_SETREADONLY: {
            const DWORD style = styleOf(hwnd);
            // The style bit is the sole record of the read-only state; readOnly reads it back on
            // each call. The repaint is needed because the parent is asked for its colours with a
            // different message.
            SetWindowLongPtr(hwnd, GWL_STYLE,
                             static_cast<LONG_PTR>(wParam != 0 ? (style | ES_READONLY)
                                                               : (style & ~ES_READONLY)));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case EM_GETFIRSTVISIBLELINE:
            return multiLine(hwnd) ? s.firstLine : 0;
        case EM_LINESCROLL:
            if (multiLine(hwnd)) {
                // lParam counts lines, negative ones upwards. The sideways count in wParam is not
                // used.
                scrollToLine(hwnd, s, s.firstLine + static_cast<int>(lParam));
            }
            return TRUE;
        case EM_LINEINDEX:
            return lineIndex(hwnd, s, static_cast<int>(static_cast<LONG_PTR>(wParam)));
        case EM_LINEFROMCHAR: {
            const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
            // A negative index stands for the caret.
            return lineOf(hwnd, s, index < 0 ? s.caret : index);
        }
        case EM_LINELENGTH: {
            // wParam is a position in the text, not a line number. The length leaves out the line
            // break and the blanks the line was wrapped at.
            const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
            const int li = lineOf(hwnd, s, index < 0 ? s.caret : index);
            const Line& line = s.lines[static_cast<std::size_t>(li)];
            return line.end - line.start;
        }
        case EM_SETPASSWORDCHAR: {
            // 0 turns the password display off and puts the default character back; another value
            // sets the style bit along with the character. The shown width changes either way, so
            // the layout is dropped.
            s.passwordChar = wParam == 0 ? kPasswordChar : static_cast<char16_t>(wParam);
            const DWORD style = styleOf(hwnd);
            SetWindowLongPtr(hwnd, GWL_STYLE,
                             static_cast<LONG_PTR>(wParam != 0 ? (style | ES_PASSWORD)
                                                               : (style & ~ES_PASSWORD)));
            invalidateText(hwnd, s);
            return 0;
        }
        case EM_GETPASSWORDCHAR:
            return (styleOf(hwnd) & ES_PASSWORD) != 0 ? s.passwordChar : 0;
        case EM_GETMODIFY:
            return s.modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            s.modified = wParam != 0;
            return 0;
        case EM_CHARFROMPOS: {
            const int index = indexAt(hwnd, s,
                                      POINT{GET_X_LPARAM(static_cast<LPARAM>(wParam)),
                                            GET_Y_LPARAM(static_cast<LPARAM>(wParam))});
            return MAKELONG(static_cast<unsigned>(index),
                            static_cast<unsigned>(lineOf(hwnd, s, index)));
        }
        case EM_POSFROMCHAR: {
            const POINT at = positionOf(hwnd, s, static_cast<int>(wParam));
            // Coordinates are negative for text scrolled off to the left or the top, so the caller
            // must read each half as a signed 16-bit value.
            return MAKELONG(static_cast<unsigned>(at.x), static_cast<unsigned>(at.y));
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
