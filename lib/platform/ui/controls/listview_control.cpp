// The "SysListView32" class in report mode: a header of columns over rows of items (a text per
// column, item data, the states LVIS_SELECTED and LVIS_FOCUSED), scrolled by whole rows.
//
// LVS_SORTASCENDING/DESCENDING keep the rows in the order of their first texts compared without
// regard to case; a new row goes after the rows that compare equal to it. A click selects the
// row under the pointer (with LVS_EX_FULLROWSELECT anywhere in the row, else on its first
// column); without LVS_SINGLESEL Ctrl+click toggles a row and Shift+click selects the range
// from the focused one. Up/Down/Home/End move the selection. Every state change sends
// LVN_ITEMCHANGED to the parent (WM_NOTIFY with NMLISTVIEW), a click NM_CLICK, a double click
// NM_DBLCLK. A selected row is highlighted across every column with LVS_EX_FULLROWSELECT, else
// over its first column's text; without LVS_SHOWSELALWAYS only while the control has the focus
// (the highlight is grey otherwise).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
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
namespace listview_control {
namespace {

// Width starts at 0, so a column inserted without LVCF_WIDTH takes no room until
// LVM_SETCOLUMNWIDTH gives it some.
struct Column {
    std::u16string title;
    int width = 0;
    int format = LVCFMT_LEFT;
};

// `texts` holds at least one string even while the control has no columns, because insertItem
// sizes it to at least 1. The sort and the highlight code read `texts[0]` unchecked and rely on
// this.
struct Row {
    std::vector<std::u16string> texts;  // one a column
    LPARAM data = 0;
    UINT state = 0;
};

// One instance belongs to one window. ListViewProc allocates it on WM_NCCREATE, keeps its address
// in the window's extra bytes and deletes it on WM_NCDESTROY.
struct ListViewState {
    std::vector<Column> columns;
    std::vector<Row> rows;
    DWORD exStyle = 0;
    // Index of the first row drawn under the header. Scrolling goes through setTop, which keeps it
    // between 0 and the row count less one page.
    int top = 0;
    // The two heights are starting values; WM_CREATE and WM_SETFONT replace them with ones
    // measured from the font. The row height is a divisor in perPage and rowAt, so it must stay
    // above zero.
    int rowHeight = 17;
    int headerHeight = 19;
    // Follows WM_SETFOCUS and WM_KILLFOCUS. Painting reads it to choose between the highlight
    // colours and to decide on the focus frame.
    bool focused = false;
};

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Gives null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so
// callers that can run at either end of the window's life test for null.
ListViewState* stateOf(HWND hwnd) {
    return reinterpret_cast<ListViewState*>(GetWindowLongPtr(hwnd, 0));
}

int count(const ListViewState& s) {
    return static_cast<int>(s.rows.size());
}

// Takes an LRESULT so that a message parameter is checked at full width, before the handlers
// narrow it to int. An index of -1 fails the first test.
bool valid(const ListViewState& s, LRESULT index) {
    return index >= 0 && index < static_cast<LRESULT>(s.rows.size());
}

// Height taken by the header, 0 with LVS_NOCOLUMNHEADER. Row positions, hit testing and page size
// all start from this value, so they shift together when the header is absent.
int header(HWND hwnd, const ListViewState& s) {
    return (styleOf(hwnd) & LVS_NOCOLUMNHEADER) != 0 ? 0 : s.headerHeight;
}

int totalWidth(const ListViewState& s) {
    int width = 0;
    for (const Column& c : s.columns) {
        width += c.width;
    }
    return width;
}

RECT clientOf(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
}

// Counts the rows that fit completely under the header. With a client height of 200, a header of
// 19 and rows of 17, 181 / 17 gives 10. The minimum of 1 covers a window too short for a row,
// where the division gives zero or less, and keeps page scrolling moving.
int perPage(HWND hwnd, const ListViewState& s) {
    return std::max(1, static_cast<int>(clientOf(hwnd).bottom - header(hwnd, s)) / s.rowHeight);
}

// Position relative to the scroll offset: with a header of 19, rows of 17 and top at 3, row 5
// starts at 19 + 2 * 17 = 53 and ends at 70. A row above `top` gets a rectangle above the row
// area. The width is the larger of the columns' total and the client width.
RECT rowRect(HWND hwnd, const ListViewState& s, int index) {
    const int y = header(hwnd, s) + (index - s.top) * s.rowHeight;
    return RECT{0, y, std::max(totalWidth(s), static_cast<int>(clientOf(hwnd).right)),
                y + s.rowHeight};
}

// Sends WM_NOTIFY synchronously, so the parent's handler runs before this returns and may send
// messages back to the control. Callers must therefore finish updating their data first. Without a
// parent nothing is sent.
void notifyParent(HWND hwnd, UINT code, int item, UINT newState = 0, UINT oldState = 0,
                  POINT at = POINT{0, 0}) {
    const HWND parent = GetParent(hwnd);
    if (parent == nullptr) {
        return;
    }
    const ListViewState* s = stateOf(hwnd);
    NMLISTVIEW nm{};
    nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    nm.iItem = item;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = code == LVN_ITEMCHANGED ? LVIF_STATE : 0;
    nm.ptAction = at;
    // Notices about no row in particular pass -1 as the item, which fails the check and leaves
    // lParam at 0.
    nm.lParam = s != nullptr && valid(*s, item) ? s->rows[static_cast<std::size_t>(item)].data : 0;
    SendMessage(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Sets the bits of `mask` to `state` on one row, notifying a change.
void setState(HWND hwnd, ListViewState& s, int index, UINT state, UINT mask) {
    Row& row = s.rows[static_cast<std::size_t>(index)];
    const UINT old = row.state;
    const UINT updated = (old & ~mask) | (state & mask);
    // A call that changes nothing returns before repainting or notifying, so callers can run over
    // all the rows and the parent hears only about those that changed.
    if (updated == old) {
        return;
    }
    // The new state is stored before the parent is told, so a handler that queries the row sees
    // the updated bits. `row` isn't used after the notice, as a handler that inserts or deletes
    // rows could leave the reference dangling.
    row.state = updated;
    InvalidateRect(hwnd, nullptr, TRUE);
    notifyParent(hwnd, LVN_ITEMCHANGED, index, updated, old);
}

void updateScrollBar(HWND hwnd, ListViewState& s) {
    if ((styleOf(hwnd) & LVS_NOSCROLL) != 0) {
        return;
    }
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range is inclusive, hence count - 1. With nPage set to one page, the furthest scroll
    // position is nMax - nPage + 1, which equals the count less one page, the same limit setTop
    // applies.
    info.nMax = std::max(0, count(s) - 1);
    info.nPage = static_cast<UINT>(perPage(hwnd, s));
    info.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

void setTop(HWND hwnd, ListViewState& s, int top) {
    // The limit keeps the last page full: 30 rows at 10 a page allow a top of at most 20. With
    // fewer rows than a page the limit becomes 0. Callers can pass any computed position, even a
    // negative one.
    top = std::clamp(top, 0, std::max(0, count(s) - perPage(hwnd, s)));
    if (top != s.top) {
        s.top = top;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    // Runs even when `top` hasn't moved, because WM_SIZE and LVM_DELETEITEM call this after the
    // page size or the row count has changed, and the bar must show those too.
    updateScrollBar(hwnd, s);
}

// Scrolls by the least amount needed. With top 0 and 10 rows a page, asking for row 12 sets top to
// 12 - 10 + 1 = 3, which makes it the last full row. A row above the view becomes the first one,
// and a row already in view causes no scrolling.
void ensureVisible(HWND hwnd, ListViewState& s, int index) {
    if (index < s.top) {
        setTop(hwnd, s, index);
    } else if (index >= s.top + perPage(hwnd, s)) {
        setTop(hwnd, s, index - perPage(hwnd, s) + 1);
    }
}

// Returns the first row carrying LVIS_FOCUSED, or -1 when there is none. The focus lives in the
// rows' state and not in a separate index, so it moves with its row on inserts and vanishes when
// that row is deleted.
int focusedRow(const ListViewState& s) {
    for (int i = 0; i < count(s); ++i) {
        if ((s.rows[static_cast<std::size_t>(i)].state & LVIS_FOCUSED) != 0) {
            return i;
        }
    }
    return -1;
}

// Folds only A to Z; other characters, accented letters included, compare by their code unit. When
// one text is a prefix of the other the shorter comes first, so "ab" sorts before "ABC". Returns
// -1, 0 or 1.
int compareNoCase(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = lower(a[i]);
        const char16_t y = lower(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

LRESULT insertItem(HWND hwnd, ListViewState& s, const LVITEMW* item) {
    // A row is created through its first column; the texts of the other columns are filled in
    // afterwards with LVM_SETITEM or LVM_SETITEMTEXT.
    if (item == nullptr || item->iSubItem != 0) {
        return -1;
    }
    Row row;
    row.texts.resize(std::max<std::size_t>(1, s.columns.size()));
    if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr) {
        row.texts[0] = item->pszText;
    }
    if ((item->mask & LVIF_PARAM) != 0) {
        row.data = item->lParam;
    }
    // A position past the end appends and a negative one inserts at the front. Under a sort style
    // this value is discarded and the position comes from the text.
    int index = std::clamp(item->iItem, 0, count(s));
    const DWORD style = styleOf(hwnd);
    if ((style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) != 0) {
        const bool ascending = (style & LVS_SORTASCENDING) != 0;
        index = 0;
        // Stops at the first row that must follow the new one. Ascending, inserting "b" into "a",
        // "B", "c" passes "a" and the equal "B" and stops at "c", giving index 2. The scan is
        // linear, and if both sort bits are set ascending wins.
        while (index < count(s)) {
            const int order =
                compareNoCase(s.rows[static_cast<std::size_t>(index)].texts[0], row.texts[0]);
            if (ascending ? order > 0 : order < 0) {
                break;
            }
            ++index;
        }
    }
    // The state is applied after the row is in the list and not written into `row` directly, so it
    // goes through setState and the parent gets LVN_ITEMCHANGED with an index that already refers
    // to the new row.
    const UINT state = (item->mask & LVIF_STATE) != 0 ? (item->state & item->stateMask) : 0;
    s.rows.insert(s.rows.begin() + index, std::move(row));
    InvalidateRect(hwnd, nullptr, TRUE);
    updateScrollBar(hwnd, s);
    if (state != 0) {
        setState(hwnd, s, index, state, LVIS_SELECTED | LVIS_FOCUSED);
    }
    return index;
}

// Changes just the parts named in the item's mask. A bad column index returns FALSE before item
// data or state are touched. State comes last because its notice can re-enter the control, and
// `row` isn't used after that.
LRESULT setItem(HWND hwnd, ListViewState& s, const LVITEMW* item) {
    if (item == nullptr || !valid(s, item->iItem)) {
        return FALSE;
    }
    Row& row = s.rows[static_cast<std::size_t>(item->iItem)];
    if ((item->mask & LVIF_TEXT) != 0) {
        if (item->iSubItem < 0 || item->iSubItem >= static_cast<int>(row.texts.size())) {
            return FALSE;
        }
        row.texts[static_cast<std::size_t>(item->iSubItem)] =
            item->pszText == nullptr ? u"" : item->pszText;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    if ((item->mask & LVIF_PARAM) != 0) {
        row.data = item->lParam;
    }
    if ((item->mask & LVIF_STATE) != 0) {
        setState(hwnd, s, item->iItem, item->state, item->stateMask);
    }
    return TRUE;
}

// Copies the requested parts out to the caller's structure. A column index out of range yields an
// empty text and not a failure; only a null item or a bad row returns FALSE.
LRESULT getItem(const ListViewState& s, LVITEMW* item) {
    if (item == nullptr || !valid(s, item->iItem)) {
        return FALSE;
    }
    const Row& row = s.rows[static_cast<std::size_t>(item->iItem)];
    if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
        const std::u16string empty;
        const std::u16string& text =
            item->iSubItem >= 0 && item->iSubItem < static_cast<int>(row.texts.size())
                ? row.texts[static_cast<std::size_t>(item->iSubItem)]
                : empty;
        // One place is kept for the terminator: with cchTextMax of 10, a text of 20 characters is
        // cut to 9 and the zero goes in at index 9.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::copy_n(text.begin(), n, item->pszText);
        item->pszText[n] = 0;
    }
    if ((item->mask & LVIF_PARAM) != 0) {
        item->lParam = row.data;
    }
    if ((item->mask & LVIF_STATE) != 0) {
        item->state = row.state & item->stateMask;
    }
    return TRUE;
}

// The search begins after the given row, so passing -1 starts at row 0 and passing the last result
// continues from there. Flags combine as "and": LVNI_SELECTED with LVNI_FOCUSED finds a row that
// is both. With neither flag the following row matches at once. Returns -1 at the end.
LRESULT nextItem(const ListViewState& s, int after, UINT flags) {
    for (int i = std::max(-1, after) + 1; i < count(s); ++i) {
        const UINT state = s.rows[static_cast<std::size_t>(i)].state;
        const bool selectedOk = (flags & LVNI_SELECTED) == 0 || (state & LVIS_SELECTED) != 0;
        const bool focusedOk = (flags & LVNI_FOCUSED) == 0 || (state & LVIS_FOCUSED) != 0;
        if (selectedOk && focusedOk) {
            return i;
        }
    }
    return -1;
}

// ---- Input -------------------------------------------------------------------------------------

int rowAt(HWND hwnd, const ListViewState& s, POINT at) {
    if (at.y < header(hwnd, s)) {
        return -1;
    }
    // With a header of 19, rows of 17 and top at 3, a click at y = 60 gives 3 + 41 / 17 = 5. The
    // header test above keeps the dividend from being negative, which would otherwise round
    // towards zero and hit the top row.
    const int index = s.top + (at.y - header(hwnd, s)) / s.rowHeight;
    if (!valid(s, index)) {
        return -1;
    }
    // The same width rule as the focus frame in paint. Without columns the width is 0 and no point
    // hits a row.
    const int width = (s.exStyle & LVS_EX_FULLROWSELECT) != 0
                          ? totalWidth(s)
                          : (s.columns.empty() ? 0 : s.columns[0].width);
    return at.x >= 0 && at.x < width ? index : -1;
}

// Clears the other rows before setting the chosen one, so the parent hears of the deselections
// first. Rows already in the wanted state produce no notice.
void selectOnly(HWND hwnd, ListViewState& s, int index) {
    for (int i = 0; i < count(s) && IsWindow(hwnd); ++i) {
        if (i != index) {
            setState(hwnd, s, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    if (valid(s, index) && IsWindow(hwnd)) {
        setState(hwnd, s, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

// Moves the focus without touching any selection bit, which lets pick build a multiple selection
// and then place the focus. `index` must be valid.
void focusRow(HWND hwnd, ListViewState& s, int index) {
    for (int i = 0; i < count(s); ++i) {
        if (i != index) {
            setState(hwnd, s, i, 0, LVIS_FOCUSED);
        }
    }
    setState(hwnd, s, index, LVIS_FOCUSED, LVIS_FOCUSED);
}

// Shared by mouse and keyboard. LVS_SINGLESEL overrides both modifiers, and Ctrl wins when both
// are down. `index` must refer to an existing row; rowAt and onKey see to that before calling.
void pick(HWND hwnd, ListViewState& s, int index, bool shift, bool ctrl) {
    const bool single = (styleOf(hwnd) & LVS_SINGLESEL) != 0;
    if (single || (!shift && !ctrl)) {
        selectOnly(hwnd, s, index);
    } else if (ctrl) {
        const bool on = (s.rows[static_cast<std::size_t>(index)].state & LVIS_SELECTED) != 0;
        setState(hwnd, s, index, on ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        focusRow(hwnd, s, index);
    } else {
        // Read before focusRow moves the focus, since it is the other end of the range. With no
        // focused row the range starts at row 0. Rows outside it are deselected: focus on 5 and a
        // click on 2 leaves exactly 2 to 5 selected.
        const int from = std::max(0, focusedRow(s));
        for (int i = 0; i < count(s); ++i) {
            const bool inside = i >= std::min(from, index) && i <= std::max(from, index);
            setState(hwnd, s, i, inside ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
        focusRow(hwnd, s, index);
    }
    ensureVisible(hwnd, s, index);
}

// ---- Painting ----------------------------------------------------------------------------------

void drawCell(HDC dc, const std::u16string& text, RECT r, int format) {
    r.left += 6;
    r.right -= 6;
    const UINT align = format == LVCFMT_RIGHT    ? DT_RIGHT
                       : format == LVCFMT_CENTER ? DT_CENTER
                                                 : DT_LEFT;
    DrawText(dc, text, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
}

void paint(HWND hwnd, HDC dc) {
    ListViewState& s = *stateOf(hwnd);
    const RECT client = clientOf(hwnd);
    // The matching RestoreDC at the end brings back the caller's font, background mode and text
    // colour in one step.
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLOREDIT);
    FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const bool showSelection = s.focused || (styleOf(hwnd) & LVS_SHOWSELALWAYS) != 0;
    const bool fullRow = (s.exStyle & LVS_EX_FULLROWSELECT) != 0;
    for (int i = s.top; i < count(s); ++i) {
        const RECT r = rowRect(hwnd, s, i);
        // Rows are drawn while their top edge is inside the client area, so a partly visible last
        // row is painted although perPage doesn't count it.
        if (r.top >= client.bottom) {
            break;
        }
        const Row& row = s.rows[static_cast<std::size_t>(i)];
        // At most one of these two is true for a row: selected means the highlight colours,
        // greySelected the COLOR_BTNFACE band with the ordinary text colour.
        const bool selected = (row.state & LVIS_SELECTED) != 0 && showSelection;
        const bool greySelected = (row.state & LVIS_SELECTED) != 0 && !showSelection;
        int x = 0;
        for (std::size_t c = 0; c < s.columns.size(); ++c) {
            RECT cell{x, r.top, x + s.columns[c].width, r.bottom};
            x = cell.right;
            const bool highlighted = (selected || greySelected) && (fullRow || c == 0);
            if (highlighted && (fullRow || c == 0)) {
                RECT band = cell;
                // The band fits the text and its padding but stops at the column's edge: a text 40
                // wide in a column of 100 gets a band of 52, while in a column of 45 it gets 45.
                if (!fullRow) {
                    const SIZE extent = GetTextExtent(dc, row.texts[0]);
                    band.right =
                        std::min(band.right, static_cast<LONG>(cell.left + extent.cx + 12));
                }
                FillRect(dc, &band, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
            }
            SetTextColor(dc, selected && highlighted ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
            // A row with fewer texts than there are columns draws an empty cell instead of reading
            // past its end.
            drawCell(dc, c < row.texts.size() ? row.texts[c] : std::u16string(), cell,
                     s.columns[c].format);
        }
        if (s.focused && (row.state & LVIS_FOCUSED) != 0) {
            RECT focus{0, r.top,
                       fullRow ? totalWidth(s) : (s.columns.empty() ? 0 : s.columns[0].width),
                       r.bottom};
            DrawFocusFrame(dc, focus);
        }
    }
    if (header(hwnd, s) > 0) {
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        int x = 0;
        for (const Column& c : s.columns) {
            RECT cell{x, 0, x + c.width, s.headerHeight};
            x = cell.right;
            FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
            RECT edge = cell;
            DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
            drawCell(dc, c.title, cell, c.format);
        }
        // Fills the header strip to the right of the last column, so it runs across the whole
        // client width. It is skipped when the columns already reach the edge.
        RECT rest{x, 0, client.right, s.headerHeight};
        if (rest.right > rest.left) {
            FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT);
        }
    }
    RestoreDC(dc, saved);
}

// Works out a target row from the focused one and hands it to pick. The empty check comes first
// because the clamp below needs an upper bound of at least 0.
void onKey(HWND hwnd, ListViewState& s, UINT vk) {
    if (s.rows.empty()) {
        return;
    }
    const int from = focusedRow(s);
    int to = from;
    switch (vk) {
        case VK_UP:
            // With no focused row, `from` is -1. Up then goes to row 0, Down gets there through -1
            // + 1, and Page Up and any step past either end are caught by the clamp below.
            to = from < 0 ? 0 : from - 1;
            break;
        case VK_DOWN:
            to = from + 1;
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = count(s) - 1;
            break;
        case VK_PRIOR:
            to = from - perPage(hwnd, s);
            break;
        case VK_NEXT:
            to = from + perPage(hwnd, s);
            break;
        default:
            return;
    }
    to = std::clamp(to, 0, count(s) - 1);
    // Ctrl is passed as false, so holding it with a movement key doesn't toggle rows; Shift
    // extends from the focused row as it does for a click.
    pick(hwnd, s, to, (GetKeyState(VK_SHIFT) & 0x8000) != 0, false);
}

}  // namespace
}  // namespace listview_control

LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace listview_control;
    ListViewState* state = stateOf(hwnd);
    // Messages arriving before WM_NCCREATE or after WM_NCDESTROY find no state and go to
    // DefWindowProc, so the cases below can use `s` without a null test.
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new ListViewState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ListViewState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // The slot is cleared before the delete, so a later stateOf gives null and not a
            // pointer to freed memory.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE:
        case WM_SETFONT: {
            // DefWindowProc handles WM_SETFONT before the measuring starts, so ControlFont isn't
            // asked until the font message has been processed.
            const LRESULT result =
                message == WM_SETFONT ? DefWindowProc(hwnd, message, wParam, lParam) : 0;
            HDC dc = CreateCompatibleDC(nullptr);
            SelectObject(dc, ControlFont(hwnd));
            TEXTMETRICW metrics{};
            GetTextMetrics(dc, &metrics);
            DeleteDC(dc);
            // A font 16 high gives rows of 20 and a header of 22. The minimum of 16 keeps rows
            // usable with a tiny font and the divisor above zero.
            s.rowHeight = std::max(16, static_cast<int>(metrics.tmHeight) + 4);
            s.headerHeight = metrics.tmHeight + 6;
            InvalidateRect(hwnd, nullptr, TRUE);
            updateScrollBar(hwnd, s);
            return result;
        }
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_SIZE:
            // Passing the current top makes setTop clamp it again. If a taller window raises the
            // page from 10 to 15 rows, a list of 30 scrolled to 20 moves back to 15, so no blank
            // space is left below the last row.
            setTop(hwnd, s, s.top);
            return 0;
        case WM_GETDLGCODE:
            // Asks the dialog manager to leave the arrow keys to the control; otherwise it would
            // use them to move between the dialog's controls.
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s.focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, TRUE);
            notifyParent(hwnd, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, -1);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // SetFocus sends messages and a notice to the parent, whose handler may destroy this
            // window. The state is fetched again because `s` would then refer to a deleted object.
            if ((state = stateOf(hwnd)) == nullptr) {
                return 0;
            }
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const int index = rowAt(hwnd, s, at);
            if (index >= 0) {
                pick(hwnd, s, index, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0);
            } else if ((wParam & (MK_SHIFT | MK_CONTROL)) == 0) {
                for (int i = 0; i < count(s); ++i) {
                    setState(hwnd, s, i, 0, LVIS_SELECTED);  // a click on nothing clears
                }
            }
            if (IsWindow(hwnd)) {
                // Sent after the selection has changed, so the parent's handler sees the new
                // selection. A click that hit no row is reported with item -1.
                notifyParent(hwnd, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, index, 0, 0,
                             at);
            }
            return 0;
        }
        case WM_RBUTTONDOWN: {
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // A right click is reported with the row under it, or -1, and leaves selection and
            // focus as they were.
            notifyParent(hwnd, NM_RCLICK, rowAt(hwnd, s, at), 0, 0, at);
            return 0;
        }
        case WM_KEYDOWN:
            onKey(hwnd, s, static_cast<UINT>(wParam));
            return 0;
        case WM_MOUSEWHEEL: {
            UINT perNotch = 3;
            SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &perNotch, 0);
            // A positive delta means the wheel turned away from the user and lowers `top`: one
            // notch of 120 at 3 lines moves up 3 rows. The 3 set above is the value used if the
            // system setting isn't filled in.
            setTop(hwnd, s,
                   s.top - static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA *
                               static_cast<int>(perNotch));
            return 0;
        }
        case WM_VSCROLL:
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    setTop(hwnd, s, s.top - 1);
                    break;
                case SB_LINEDOWN:
                    setTop(hwnd, s, s.top + 1);
                    break;
                case SB_PAGEUP:
                    setTop(hwnd, s, s.top - perPage(hwnd, s));
                    break;
                case SB_PAGEDOWN:
                    setTop(hwnd, s, s.top + perPage(hwnd, s));
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    setTop(hwnd, s, static_cast<SHORT>(HIWORD(wParam)));
                    break;
                default:
                    break;
            }
            return 0;
        case LVM_GETITEMCOUNT:
            return count(s);
        case LVM_INSERTCOLUMN: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (column == nullptr) {
                return -1;
            }
            Column c;
            if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr) {
                c.title = column->pszText;
            }
            if ((column->mask & LVCF_WIDTH) != 0) {
                c.width = column->cx;
            }
            if ((column->mask & LVCF_FMT) != 0) {
                c.format = column->fmt;
            }
            const int index =
                std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.columns.size()));
            s.columns.insert(s.columns.begin() + index, std::move(c));
            // Keeps texts lined up with columns. The first column takes over the `texts[0]` that
            // rows already have, since 1 < 1 is false. A second column inserted at index 0 puts an
            // empty text in front and moves the old one to column 1.
            for (Row& row : s.rows) {
                if (row.texts.size() < s.columns.size()) {
                    row.texts.insert(
                        row.texts.begin() + std::min<std::size_t>(static_cast<std::size_t>(index),
                                                                  row.texts.size()),
                        std::u16string());
                }
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return index;
        }
        case LVM_SETCOLUMNWIDTH:
            if (wParam >= s.columns.size()) {
                return FALSE;
            }
            s.columns[wParam].width = static_cast<int>(LOWORD(lParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_GETCOLUMNWIDTH:
            return wParam < s.columns.size() ? s.columns[wParam].width : 0;
        case LVM_INSERTITEM:
            return insertItem(hwnd, s, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_SETITEM:
            return setItem(hwnd, s, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_GETITEM:
            return getItem(s, reinterpret_cast<LVITEMW*>(lParam));
        case LVM_SETITEMTEXT: {
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            if (item == nullptr) {
                return FALSE;
            }
            // Works on a copy so the caller's structure isn't altered. The mask is reduced to the
            // text, so stray state or item data in it isn't applied.
            LVITEMW copy = *item;
            copy.iItem = static_cast<int>(wParam);
            copy.mask = LVIF_TEXT;
            return setItem(hwnd, s, &copy);
        }
        case LVM_GETITEMTEXT: {
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            if (item == nullptr || !valid(s, static_cast<LRESULT>(wParam))) {
                return 0;
            }
            item->iItem = static_cast<int>(wParam);
            item->mask = LVIF_TEXT;
            getItem(s, item);
            return item->pszText != nullptr
                       ? static_cast<LRESULT>(std::char_traits<char16_t>::length(item->pszText))
                       : 0;
        }
        case LVM_DELETEITEM:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return FALSE;
            }
            s.rows.erase(s.rows.begin() + static_cast<LONG_PTR>(wParam));
            // Clamps the offset to the shorter list: with 30 rows, 10 a page and top at 20,
            // deleting one brings it to 19. The explicit InvalidateRect is still needed, since
            // setTop repaints only when the offset moves.
            setTop(hwnd, s, s.top);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        // Columns and their widths stay. No LVN_ITEMCHANGED is sent, even if selected rows go
        // away.
        case LVM_DELETEALLITEMS:
            s.rows.clear();
            s.top = 0;
            updateScrollBar(hwnd, s);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (item == nullptr) {
                return FALSE;
            }
            const auto index = static_cast<LRESULT>(static_cast<LONG_PTR>(wParam));
            // An index of -1 applies the change to every row, which is the usual way to select or
            // clear them all.
            if (index == -1) {
                for (int i = 0; i < count(s); ++i) {
                    setState(hwnd, s, i, item->state, item->stateMask);
                }
                return TRUE;
            }
            if (!valid(s, index)) {
                return FALSE;
            }
            // Setting the focus first takes it from the row that had it, so two rows don't both
            // carry LVIS_FOCUSED. The setState that follows applies the remaining bits, such as
            // the selection.
            if ((item->stateMask & item->state & LVIS_FOCUSED) != 0) {
                focusRow(hwnd, s, static_cast<int>(index));
            }
            setState(hwnd, s, static_cast<int>(index), item->state, item->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE:
            return valid(s, static_cast<LRESULT>(wParam))
                       ? static_cast<LRESULT>(s.rows[wParam].state & static_cast<UINT>(lParam))
                       : 0;
        case LVM_GETNEXTITEM:
            return nextItem(s, static_cast<int>(static_cast<LONG_PTR>(wParam)),
                            static_cast<UINT>(lParam));
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(s.rows.begin(), s.rows.end(),
                                 [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD previous = s.exStyle;
            // A mask of 0 means all bits are replaced. Otherwise only the masked bits change, so a
            // caller can switch LVS_EX_FULLROWSELECT without knowing the other styles. The
            // previous value is returned.
            const DWORD mask = wParam == 0 ? 0xFFFFFFFF : static_cast<DWORD>(wParam);
            s.exStyle = (s.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(previous);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return static_cast<LRESULT>(s.exStyle);
        case LVM_ENSUREVISIBLE:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return FALSE;
            }
            ensureVisible(hwnd, s, static_cast<int>(wParam));
            return TRUE;
        case LVM_GETITEMRECT:
            // The rectangle is written through lParam, so a null pointer is refused along with a
            // bad row. A row scrolled out of view still succeeds and gets coordinates outside the
            // visible rows.
            if (!valid(s, static_cast<LRESULT>(wParam)) || lParam == 0) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = rowRect(hwnd, s, static_cast<int>(wParam));
            return TRUE;
        case LVM_GETTOPINDEX:
            return s.top;
        case LVM_GETCOUNTPERPAGE:
            return perPage(hwnd, s);
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
