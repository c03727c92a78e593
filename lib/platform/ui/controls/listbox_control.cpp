// The "ListBox" class: a vertical list of items (text, item data), scrolled by whole items.
//
// Selection: one item (the default), several toggled by clicks (LBS_MULTIPLESEL), or extended
// (LBS_EXTENDEDSEL: a click selects one item, Shift+click the range from the anchor, Ctrl+click
// toggles one). A click or a key that changes the selection sends one LBN_SELCHANGE, a double
// click LBN_DBLCLK, focus changes LBN_SETFOCUS/LBN_KILLFOCUS, all with LBS_NOTIFY only;
// selection changes made by messages send nothing.
//
// Owner-drawn boxes (LBS_OWNERDRAWFIXED, LBS_OWNERDRAWVARIABLE) ask their parent for item
// heights with WM_MEASUREITEM (once for fixed heights, for every added item for variable ones)
// and have every item drawn with WM_DRAWITEM (ODS_SELECTED for selected items, ODS_FOCUS for the
// caret item while focused); without LBS_HASSTRINGS the added "text" is the item data. Others
// draw their text in the parent's WM_CTLCOLORLISTBOX colours, selected items highlighted.
// LBS_SORT keeps texts in order without regard to case.
//
// A WS_VSCROLL box shows its bar while the items overflow; the wheel scrolls by the system's
// lines per notch. A box that is a pop-up window (a combo box's drop list) notifies its owner.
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
namespace listbox_control {
namespace {

// One row of the list. `text` stays empty in an owner-drawn box without LBS_HASSTRINGS, where the
// added value goes into `data` instead.
struct Item {
    std::u16string text;
    UINT_PTR data = 0;
    bool selected = false;
    // Set when the item is inserted, but heightOf reads it only with LBS_OWNERDRAWVARIABLE; other
    // boxes take ListState::itemHeight for every row.
    int height = 0;
};

// Per-window state, allocated on WM_NCCREATE and freed on WM_NCDESTROY. All positions are item
// indexes, so inserting and removing must shift `caret` and `anchor` to keep them on the same
// items.
struct ListState {
    std::vector<Item> items;
    // First item shown. setTop keeps it between 0 and maxTop, so 0 is also its value for an empty
    // list.
    int top = 0;
    // Item that the keyboard moves from, or -1 when there is none. It is separate from the
    // selection: a box can have a caret on an unselected item.
    int caret = -1;
    // Fixed end of a Shift range, or -1. Shift+click leaves it alone so that successive ranges
    // grow and shrink from the same item.
    int anchor = -1;
    int itemHeight = 0;  // fixed heights (and the default)
    bool focused = false;
    bool scrollBar = false;  // created with WS_VSCROLL: shows the bar while items overflow
};

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// The pointer lives in the window's extra bytes at offset 0. It is null before WM_NCCREATE and
// again from WM_NCDESTROY on, which ListBoxProc checks before anything else.
ListState* stateOf(HWND hwnd) {
    return reinterpret_cast<ListState*>(GetWindowLongPtr(hwnd, 0));
}

bool ownerDraw(HWND hwnd) {
    return (styleOf(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}

bool variableHeights(HWND hwnd) {
    return (styleOf(hwnd) & LBS_OWNERDRAWVARIABLE) != 0;
}

// Decides how the lParam of an added item is read: as a string pointer or as plain item data.
// Boxes that are not owner-drawn hold strings whatever LBS_HASSTRINGS says.
bool hasStrings(HWND hwnd) {
    return !ownerDraw(hwnd) || (styleOf(hwnd) & LBS_HASSTRINGS) != 0;
}

bool multiple(HWND hwnd) {
    return (styleOf(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

bool extended(HWND hwnd) {
    return (styleOf(hwnd) & LBS_EXTENDEDSEL) != 0;
}

// Callers do this as their last step, because the parent may do anything in its handler, including
// destroying the box and with it the ListState.
void notify(HWND hwnd, UINT code) {
    if ((styleOf(hwnd) & LBS_NOTIFY) != 0) {
        NotifyParent(hwnd, code);
    }
}

// Takes an LRESULT so that a message's WPARAM can be tested before narrowing: a WPARAM of -1
// arrives as a negative number and is refused. Handlers index `items` with wParam only after this
// test.
bool valid(const ListState& s, LRESULT index) {
    return index >= 0 && index < static_cast<LRESULT>(s.items.size());
}

int count(const ListState& s) {
    return static_cast<int>(s.items.size());
}

int fontHeight(HWND hwnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(hwnd));
    TEXTMETRICW metrics{};
    GetTextMetrics(dc, &metrics);
    DeleteDC(dc);
    // At least 1, since a row height of 0 would let the scans over rows run without ever using up
    // any room.
    return std::max(1, static_cast<int>(metrics.tmHeight));
}

// The one place that chooses between per-item and common heights. An invalid index in a
// variable-height box gets the common height.
int heightOf(HWND hwnd, const ListState& s, int index) {
    if (variableHeights(hwnd) && valid(s, index)) {
        return s.items[static_cast<std::size_t>(index)].height;
    }
    return s.itemHeight;
}

// Asks the parent for a row height. The struct goes out with `fallback` already in itemHeight, so
// that value stands if there is no parent or the parent leaves the field alone; an answer of 0
// becomes 1.
int measure(HWND hwnd, int index, UINT_PTR data, int fallback) {
    RECT client{};
    GetClientRect(hwnd, &client);
    MEASUREITEMSTRUCT m{ODT_LISTBOX,
                        static_cast<UINT>(GetDlgCtrlID(hwnd)),
                        static_cast<UINT>(std::max(index, 0)),
                        static_cast<UINT>(client.right),
                        static_cast<UINT>(fallback),
                        data};
    if (const HWND parent = GetParent(hwnd)) {
        SendMessage(parent, WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
    }
    return std::max(1, static_cast<int>(m.itemHeight));
}

RECT clientOf(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
}

// The rectangle of an item (client coordinates; above the top or below the bottom when not
// shown).
RECT itemRect(HWND hwnd, const ListState& s, int index) {
    int y = 0;
    // Sums the heights between the top row and the item, downwards or upwards. With rows of 16 and
    // top 3, item 5 starts at y = 32 and item 1 at y = -32.
    if (index >= s.top) {
        for (int i = s.top; i < index; ++i) {
            y += heightOf(hwnd, s, i);
        }
    } else {
        for (int i = index; i < s.top; ++i) {
            y -= heightOf(hwnd, s, i);
        }
    }
    return RECT{0, y, clientOf(hwnd).right, y + heightOf(hwnd, s, index)};
}

// Items wholly shown from `top` (at least one).
int fullyVisible(HWND hwnd, const ListState& s, int top) {
    const int room = clientOf(hwnd).bottom;
    int y = 0;
    int n = 0;
    for (int i = top; i < count(s); ++i) {
        y += heightOf(hwnd, s, i);
        // A row that is cut off at the bottom does not count: with 40 pixels of room and rows of
        // 16, the third row would end at 48, so the result is 2.
        if (y > room) {
            break;
        }
        ++n;
    }
    // The minimum of 1 keeps paging and ensureVisible working when even the first row is taller
    // than the window.
    return std::max(1, n);
}

// Largest useful `top`: walks up from the last item while whole rows still fit, so that scrolling
// to the end leaves no avoidable blank space. Ten rows of 16 in 80 pixels give 5.
int maxTop(HWND hwnd, const ListState& s) {
    const int room = clientOf(hwnd).bottom;
    int y = 0;
    int top = count(s);
    while (top > 0 && y + heightOf(hwnd, s, top - 1) <= room) {
        y += heightOf(hwnd, s, top - 1);
        --top;
    }
    // If not even the last item fits, the loop leaves `top` at the count, which is no item; this
    // brings it back to the last one, or to 0 for an empty list.
    return std::min(top, std::max(0, count(s) - 1));
}

void updateScrollBar(HWND hwnd, ListState& s) {
    if (!s.scrollBar) {
        return;
    }
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range counts items, not pixels. Ten items with five shown give a range of 0 to 9 and a
    // page of 5, so the thumb's last position is 9 - 5 + 1 = 5, the same as maxTop for equal
    // heights.
    info.nMax = std::max(0, count(s) - 1);
    info.nPage = static_cast<UINT>(fullyVisible(hwnd, s, s.top));
    info.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

// Scrolling goes through here, so callers may pass any number, negative or past the end, and have
// it clamped. The bar is refreshed even when `top` stays the same, because the page size may have
// changed.
void setTop(HWND hwnd, ListState& s, int top) {
    top = std::clamp(top, 0, maxTop(hwnd, s));
    if (top != s.top) {
        s.top = top;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    updateScrollBar(hwnd, s);
}

void ensureVisible(HWND hwnd, ListState& s, int index) {
    if (!valid(s, index)) {
        return;
    }
    if (index < s.top) {
        setTop(hwnd, s, index);
        return;
    }
    int top = s.top;
    // Steps down one item at a time because with variable heights the number of rows that fit
    // depends on where the view starts. With five equal rows shown from 0, item 7 stops the loop
    // at top 3, where it is the last whole row.
    while (top < index && index >= top + fullyVisible(hwnd, s, top)) {
        ++top;
    }
    setTop(hwnd, s, top);
}

void changed(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Selects `index` and clears the rest; -1 matches no item and so clears everything. Returns
// whether any item really changed, which click uses to decide on LBN_SELCHANGE.
bool selectOnly(ListState& s, int index) {
    bool any = false;
    for (int i = 0; i < count(s); ++i) {
        const bool on = i == index;
        Item& item = s.items[static_cast<std::size_t>(i)];
        any = any || item.selected != on;
        item.selected = on;
    }
    return any;
}

// Sets the items from `from` to `to`, both included and in either order, to `on`. Items outside
// keep their state unless `clearOthers` is set. Returns whether anything changed.
bool selectRange(ListState& s, int from, int to, bool on, bool clearOthers) {
    if (from > to) {
        std::swap(from, to);
    }
    bool any = false;
    for (int i = 0; i < count(s); ++i) {
        Item& item = s.items[static_cast<std::size_t>(i)];
        const bool inside = i >= from && i <= to;
        if (!inside && !clearOthers) {
            continue;
        }
        const bool want = inside ? on : false;
        any = any || item.selected != want;
        item.selected = want;
    }
    return any;
}

// Lowest selected index, or -1. In a single-selection box at most one item is selected, so this is
// the selection itself.
int currentSelection(const ListState& s) {
    for (int i = 0; i < count(s); ++i) {
        if (s.items[static_cast<std::size_t>(i)].selected) {
            return i;
        }
    }
    return -1;
}

// ---- Adding and removing -----------------------------------------------------------------------

bool lessNoCase(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) {
        // Folds only A to Z; other characters compare by their code unit. Sorting and
        // LB_FINDSTRINGEXACT share this order, so both agree on which texts are equal.
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

// Returns the index where the item ended up, which for a sorted box can differ from the one asked
// for. Only LB_ADDSTRING passes `sortable`; LB_INSERTSTRING puts the item where it is told, even
// under LBS_SORT.
LRESULT insert(HWND hwnd, ListState& s, int index, LPARAM lParam, bool sortable) {
    Item item;
    if (hasStrings(hwnd)) {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        item.text = text == nullptr ? u"" : text;
    } else {
        item.data = static_cast<UINT_PTR>(lParam);
    }
    if (sortable && (styleOf(hwnd) & LBS_SORT) != 0 && hasStrings(hwnd)) {
        index = 0;
        // Stops at the first item that sorts after the new one, so equal texts stay in the order
        // they were added. Adding "APPLE" to "Apple", "pear" passes the first, stops at the second
        // and gives index 1.
        while (index < count(s) &&
               !lessNoCase(item.text, s.items[static_cast<std::size_t>(index)].text)) {
            ++index;
        }
    } else if (index < 0 || index > count(s)) {
        // A negative index or one past the end means append; LB_ADDSTRING relies on this by
        // passing -1.
        index = count(s);
    }
    item.height = s.itemHeight;
    if (variableHeights(hwnd)) {
        // The parent is asked before the item joins the list, with the index it is about to get,
        // so the stored height is ready before any row position is computed from it.
        item.height = measure(hwnd, index, item.data, s.itemHeight);
    }
    s.items.insert(s.items.begin() + index, std::move(item));
    // An index at or after the insertion point moves down by one to stay on its item: caret 2
    // becomes 3 after an insertion at 2. A value of -1 is below every index and stays.
    if (s.caret >= index) {
        ++s.caret;
    }
    if (s.anchor >= index) {
        ++s.anchor;
    }
    changed(hwnd);
    updateScrollBar(hwnd, s);
    return index;
}

// Returns the number of items left, or LB_ERR for a bad index. The selection goes with the deleted
// item; no neighbour is selected in its place.
LRESULT remove(HWND hwnd, ListState& s, LRESULT index) {
    if (!valid(s, index)) {
        return LB_ERR;
    }
    const int i = static_cast<int>(index);
    s.items.erase(s.items.begin() + i);
    // Checked after the erase, so count(s) is the new count. A caret on the deleted item passes to
    // the item that takes its index, or to the new last one: deleting item 4 of five moves caret 4
    // to 3. Deleting the only item gives -1.
    if (s.caret > i || s.caret >= count(s)) {
        --s.caret;
    }
    if (s.anchor > i || s.anchor >= count(s)) {
        --s.anchor;
    }
    s.top = std::clamp(s.top, 0, maxTop(hwnd, s));
    changed(hwnd);
    updateScrollBar(hwnd, s);
    return count(s);
}

// ---- Painting ----------------------------------------------------------------------------------

void paintItem(HWND hwnd, const ListState& s, HDC dc, int index, const RECT& r) {
    const Item& item = s.items[static_cast<std::size_t>(index)];
    const bool focusItem = s.focused && index == s.caret;
    if (ownerDraw(hwnd)) {
        UINT state = item.selected ? ODS_SELECTED : 0;
        state |= focusItem ? ODS_FOCUS : 0;
        state |= IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        DRAWITEMSTRUCT draw{ODT_LISTBOX,
                            static_cast<UINT>(GetDlgCtrlID(hwnd)),
                            static_cast<UINT>(index),
                            ODA_DRAWENTIRE,
                            state,
                            hwnd,
                            dc,
                            r,
                            item.data};
        // The parent may select its own pens, fonts and colours into the DC; saving and restoring
        // around the message keeps them from reaching the next row.
        const int saved = SaveDC(dc);
        if (const HWND parent = GetParent(hwnd)) {
            SendMessage(parent, WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
        }
        RestoreDC(dc, saved);
        return;
    }
    const COLORREF text = GetTextColor(dc);
    if (item.selected) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    RECT box = r;
    box.left += 2;
    DrawText(dc, item.text, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    // The same DC draws the following rows, so the highlight text colour must be undone here or
    // unselected rows after a selected one would use it.
    SetTextColor(dc, text);
    if (focusItem) {
        DrawFocusFrame(dc, r);
    }
}

void paint(HWND hwnd, HDC dc) {
    ListState& s = *stateOf(hwnd);
    const RECT client = clientOf(hwnd);
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    if (HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLORLISTBOX)) {
        FillRect(dc, &client, brush);
    }
    // Must come after the WM_CTLCOLORLISTBOX request, in which the parent may set a text colour of
    // its own that would replace the grey.
    if (!IsWindowEnabled(hwnd)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    // Otherwise the text would paint its own background box over the highlight or the parent's
    // brush.
    SetBkMode(dc, TRANSPARENT);
    int y = 0;
    // Runs until a row starts below the window, so a row cut off at the bottom is drawn too: 40
    // pixels with rows of 16 show rows at 0, 16 and 32.
    for (int i = s.top; i < count(s) && y < client.bottom; ++i) {
        const RECT r{0, y, client.right, y + heightOf(hwnd, s, i)};
        paintItem(hwnd, s, dc, i, r);
        y = r.bottom;
    }
    RestoreDC(dc, saved);
}

// ---- Input -------------------------------------------------------------------------------------

int itemAt(HWND hwnd, const ListState& s, POINT at) {
    if (at.y < 0) {
        return -1;
    }
    int y = 0;
    for (int i = s.top; i < count(s); ++i) {
        y += heightOf(hwnd, s, i);
        if (at.y < y) {
            return i;
        }
    }
    return -1;
}

// Common path for mouse and keyboard selection; `index` must be valid. It updates selection,
// anchor and caret, scrolls the item into view and only then notifies, so the parent sees the
// finished state.
void click(HWND hwnd, ListState& s, int index, bool shift, bool ctrl) {
    bool any = false;
    if (!multiple(hwnd)) {
        any = selectOnly(s, index);
        s.anchor = index;
    } else if (!extended(hwnd)) {
        Item& item = s.items[static_cast<std::size_t>(index)];
        item.selected = !item.selected;
        s.anchor = index;
        any = true;
    } else if (shift) {
        const int anchor = valid(s, s.anchor) ? s.anchor : index;
        // With anchor 2, Shift+click on 5 selects 2 to 5, and a further Shift+click on 3 leaves 2
        // to 3. With Ctrl held as well, items outside the range keep their selection.
        any = selectRange(s, anchor, index, true, !ctrl);
    } else if (ctrl) {
        Item& item = s.items[static_cast<std::size_t>(index)];
        item.selected = !item.selected;
        s.anchor = index;
        any = true;
    } else {
        any = selectOnly(s, index);
        s.anchor = index;
    }
    const bool moved = s.caret != index;
    s.caret = index;
    // A caret move needs a repaint for the focus frame even if the selection is the same, but it
    // sends no LBN_SELCHANGE.
    if (any || moved) {
        changed(hwnd);
    }
    ensureVisible(hwnd, s, index);
    if (any) {
        notify(hwnd, LBN_SELCHANGE);
    }
}

bool keyDown(UINT vk) {
    return (GetKeyState(static_cast<int>(vk)) & 0x8000) != 0;
}

void onKey(HWND hwnd, ListState& s, UINT vk) {
    if (s.items.empty()) {
        return;
    }
    // Without a caret, Up and Down go to item 0 rather than one step away from it, and Space acts
    // on item 0.
    const int from = valid(s, s.caret) ? s.caret : 0;
    const int page = fullyVisible(hwnd, s, s.top);
    int to = from;
    switch (vk) {
        case VK_UP:
            to = valid(s, s.caret) ? from - 1 : 0;
            break;
        case VK_DOWN:
            to = valid(s, s.caret) ? from + 1 : 0;
            break;
        case VK_PRIOR:
            // One row less than a page, so that a row of the old view stays in sight: with five
            // rows shown, Page Down from item 0 goes to item 4. A one-row page still moves by one.
            to = from - std::max(1, page - 1);
            break;
        case VK_NEXT:
            to = from + std::max(1, page - 1);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = count(s) - 1;
            break;
        case VK_SPACE:
            if (multiple(hwnd)) {
                // Passing Ctrl makes an extended box toggle the caret item instead of selecting it
                // alone; a plain LBS_MULTIPLESEL box toggles either way.
                click(hwnd, s, from, false, true);
            }
            return;
        default:
            return;
    }
    // At either end the target is the caret item again, so click finds no change there if that
    // item is already the only one selected, and nothing is sent.
    to = std::clamp(to, 0, count(s) - 1);
    if (multiple(hwnd) && !extended(hwnd)) {
        s.caret = to;  // the caret moves; Space toggles
        changed(hwnd);
        ensureVisible(hwnd, s, to);
        return;
    }
    click(hwnd, s, to, keyDown(VK_SHIFT), false);
}

// Returns the length without the terminator, or the size of the item data for a box without
// strings. The caller's buffer must hold one character more than the length; a null buffer only
// gets the return value.
LRESULT getText(const ListState& s, WPARAM index, LPARAM buffer, bool strings) {
    if (!valid(s, static_cast<LRESULT>(index))) {
        return LB_ERR;
    }
    const Item& item = s.items[index];
    if (!strings) {
        if (auto* out = reinterpret_cast<UINT_PTR*>(buffer)) {
            *out = item.data;
        }
        return sizeof(UINT_PTR);
    }
    if (auto* out = reinterpret_cast<WCHAR*>(buffer)) {
        std::copy(item.text.begin(), item.text.end(), out);
        out[item.text.size()] = 0;
    }
    return static_cast<LRESULT>(item.text.size());
}

}  // namespace
}  // namespace listbox_control

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace listbox_control;
    ListState* state = stateOf(hwnd);
    // Messages that arrive before WM_NCCREATE or after the state is freed take this path to the
    // default handling.
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new ListState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ListState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // Cleared before the delete so that any message handled during the final DefWindowProc
            // call finds no state instead of a freed one.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE:
            s.scrollBar = (styleOf(hwnd) & WS_VSCROLL) != 0;
            s.itemHeight = fontHeight(hwnd);
            // The font height is set first because it serves as the fallback answer.
            // Variable-height boxes are not asked here but once per item, in insert.
            if ((styleOf(hwnd) & LBS_OWNERDRAWFIXED) != 0) {
                s.itemHeight = measure(hwnd, 0, 0, s.itemHeight);
            }
            updateScrollBar(hwnd, s);
            return 0;
        case WM_SETFONT: {
            const LRESULT result = DefWindowProc(hwnd, message, wParam, lParam);
            // Heights of owner-drawn rows come from the parent or LB_SETITEMHEIGHT, so a new font
            // leaves them as they are.
            if (!ownerDraw(hwnd)) {
                s.itemHeight = fontHeight(hwnd);
                for (Item& item : s.items) {
                    item.height = s.itemHeight;
                }
            }
            changed(hwnd);
            return result;
        }
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_SIZE:
            // Clamps the same top again for the new size: with ten items and top 5, growing from
            // five to eight rows moves the top to 2 instead of leaving blank space at the end.
            setTop(hwnd, s, s.top);
            return 0;
        case WM_GETDLGCODE:
            // Tells a dialog to leave the arrow keys and characters to the box instead of using
            // them for its own navigation.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            s.focused = true;
            // Gives the keyboard a starting point at the selected item when no caret has been set.
            if (!valid(s, s.caret) && currentSelection(s) >= 0) {
                s.caret = currentSelection(s);
            }
            changed(hwnd);
            notify(hwnd, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            changed(hwnd);
            notify(hwnd, LBN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            changed(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // A pop-up box has no WS_CHILD and leaves the focus where it is, so clicking in a drop
            // list does not take it from another window.
            if ((GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) != 0 && GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // SetFocus runs WM_SETFOCUS at once, and the parent's LBN_SETFOCUS handler may destroy
            // the box. `s` would then refer to freed memory, so the pointer is read again before
            // it is used.
            if ((state = stateOf(hwnd)) == nullptr) {
                return 0;
            }
            const int index = itemAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (index < 0) {
                return 0;
            }
            // The second press of a double click is a click as well.
            click(hwnd, s, index, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0);
            // The LBN_SELCHANGE sent by click may have led the parent to destroy the window.
            if (message == WM_LBUTTONDBLCLK && IsWindow(hwnd)) {
                notify(hwnd, LBN_DBLCLK);
            }
            return 0;
        }
        case WM_KEYDOWN:
            onKey(hwnd, s, static_cast<UINT>(wParam));
            return 0;
        case WM_MOUSEWHEEL: {
            // Keeps a value of 3 in case the system call does not fill it in.
            UINT perNotch = 3;
            SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &perNotch, 0);
            const int notches = static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA;
            setTop(hwnd, s, s.top - notches * static_cast<int>(perNotch));
            return 0;
        }
        case WM_VSCROLL: {
            const int page = fullyVisible(hwnd, s, s.top);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    setTop(hwnd, s, s.top - 1);
                    break;
                case SB_LINEDOWN:
                    setTop(hwnd, s, s.top + 1);
                    break;
                case SB_PAGEUP:
                    setTop(hwnd, s, s.top - page);
                    break;
                case SB_PAGEDOWN:
                    setTop(hwnd, s, s.top + page);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    setTop(hwnd, s, static_cast<SHORT>(HIWORD(wParam)));
                    break;
                default:
                    break;
            }
            return 0;
        }
        case LB_ADDSTRING:
            return insert(hwnd, s, -1, lParam, true);
        case LB_INSERTSTRING:
            return insert(hwnd, s, static_cast<int>(static_cast<LONG_PTR>(wParam)), lParam, false);
        case LB_DELETESTRING:
            return remove(hwnd, s, static_cast<LRESULT>(wParam));
        case LB_RESETCONTENT:
            s.items.clear();
            s.top = 0;
            s.caret = -1;
            s.anchor = -1;
            changed(hwnd);
            updateScrollBar(hwnd, s);
            return 0;
        case LB_GETCOUNT:
            return count(s);
        case LB_GETTEXT:
            return getText(s, wParam, lParam, hasStrings(hwnd));
        case LB_GETTEXTLEN:
            return valid(s, static_cast<LRESULT>(wParam))
                       ? static_cast<LRESULT>(s.items[wParam].text.size())
                       : LB_ERR;
        case LB_SETCURSEL: {
            if (multiple(hwnd)) {
                return LB_ERR;
            }
            const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
            // An invalid index, usually -1, clears the selection. The caret stays where it was,
            // and the answer is LB_ERR although the clearing took place.
            selectOnly(s, valid(s, index) ? index : -1);
            if (valid(s, index)) {
                s.caret = index;
                ensureVisible(hwnd, s, index);
            }
            changed(hwnd);
            return valid(s, index) ? index : LB_ERR;
        }
        case LB_GETCURSEL:
            // With several items possibly selected there is no single answer, so the caret item is
            // reported, selected or not.
            if (multiple(hwnd)) {
                return valid(s, s.caret) ? s.caret : LB_ERR;
            }
            return currentSelection(s);
        case LB_SETSEL: {
            if (!multiple(hwnd)) {
                return LB_ERR;
            }
            const auto index = static_cast<LRESULT>(static_cast<LONG_PTR>(lParam));
            // Here the index is in lParam and the new state in wParam; -1 stands for all items.
            if (index == -1) {
                selectRange(s, 0, count(s) - 1, wParam != 0, true);
            } else if (valid(s, index)) {
                s.items[static_cast<std::size_t>(index)].selected = wParam != 0;
            } else {
                return LB_ERR;
            }
            changed(hwnd);
            return LB_OKAY;
        }
        case LB_SELITEMRANGE:
            if (!multiple(hwnd)) {
                return LB_ERR;
            }
            // The low word is the first item and the high word the last. Both are cut to the last
            // item, and items outside the range keep their state.
            selectRange(s, std::min<int>(LOWORD(lParam), count(s) - 1),
                        std::min<int>(HIWORD(lParam), count(s) - 1), wParam != 0, false);
            changed(hwnd);
            return LB_OKAY;
        case LB_GETSEL:
            return valid(s, static_cast<LRESULT>(wParam)) ? (s.items[wParam].selected ? 1 : 0)
                                                          : LB_ERR;
        case LB_GETSELCOUNT: {
            if (!multiple(hwnd)) {
                return LB_ERR;
            }
            return std::count_if(s.items.begin(), s.items.end(),
                                 [](const Item& i) { return i.selected; });
        }
        case LB_GETSELITEMS: {
            if (!multiple(hwnd)) {
                return LB_ERR;
            }
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            // Fills in ascending order and stops after wParam entries, so the caller's array is
            // never overrun. With a null array it only counts, up to the same limit.
            for (int i = 0; i < count(s) && n < static_cast<int>(wParam); ++i) {
                if (s.items[static_cast<std::size_t>(i)].selected) {
                    if (out != nullptr) {
                        out[n] = i;
                    }
                    ++n;
                }
            }
            return n;
        }
        case LB_SETITEMDATA:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return LB_ERR;
            }
            s.items[wParam].data = static_cast<UINT_PTR>(lParam);
            return LB_OKAY;
        case LB_GETITEMDATA:
            return valid(s, static_cast<LRESULT>(wParam))
                       ? static_cast<LRESULT>(s.items[wParam].data)
                       : LB_ERR;
        case LB_SETITEMHEIGHT: {
            // Only variable-height boxes use the index in wParam; in others the new height applies
            // to every row. A height of 0 is raised to 1.
            const int height = std::max(1, static_cast<int>(LOWORD(lParam)));
            if (variableHeights(hwnd)) {
                if (!valid(s, static_cast<LRESULT>(wParam))) {
                    return LB_ERR;
                }
                s.items[wParam].height = height;
            } else {
                s.itemHeight = height;
            }
            changed(hwnd);
            updateScrollBar(hwnd, s);
            return LB_OKAY;
        }
        case LB_GETITEMHEIGHT:
            return heightOf(hwnd, s, static_cast<int>(wParam));
        case LB_GETTOPINDEX:
            return s.top;
        case LB_SETTOPINDEX:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return LB_ERR;
            }
            setTop(hwnd, s, static_cast<int>(wParam));
            return LB_OKAY;
        case LB_GETITEMRECT:
            if (!valid(s, static_cast<LRESULT>(wParam)) || lParam == 0) {
                return LB_ERR;
            }
            *reinterpret_cast<RECT*>(lParam) = itemRect(hwnd, s, static_cast<int>(wParam));
            return LB_OKAY;
        case LB_ITEMFROMPOINT: {
            const int index = itemAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (index >= 0) {
                // The low word holds the item and the high word tells whether the point missed the
                // rows (1) or hit one (0).
                return MAKELONG(static_cast<unsigned>(index), 0);
            }
            return MAKELONG(static_cast<unsigned>(std::max(0, count(s) - 1)), 1);
        }
        case LB_FINDSTRINGEXACT: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            const std::u16string wanted = text == nullptr ? u"" : text;
            const int n = count(s);
            const int after = static_cast<int>(static_cast<LONG_PTR>(wParam));
            for (int k = 1; k <= n; ++k) {
                // Starts after the given item and wraps round, testing that item last: with five
                // items and a start of 2 the order is 3, 4, 0, 1, 2. Any negative start counts as
                // -1, so the search begins at item 0.
                const int i = ((after < 0 ? -1 : after) + k) % n;
                const Item& item = s.items[static_cast<std::size_t>(i)];
                // Neither text sorting before the other means they are equal apart from the case
                // of A to Z.
                if (!lessNoCase(item.text, wanted) && !lessNoCase(wanted, item.text)) {
                    return i;
                }
            }
            return LB_ERR;
        }
        case LB_GETCARETINDEX:
            return s.caret;
        case LB_SETCARETINDEX:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return LB_ERR;
            }
            // Moves only the caret; the selection and the anchor are untouched, and nothing is
            // sent to the parent.
            s.caret = static_cast<int>(wParam);
            ensureVisible(hwnd, s, s.caret);
            changed(hwnd);
            return LB_OKAY;
        case LB_GETANCHORINDEX:
            return s.anchor;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
