// The "ComboBox" class, as a drop-down list (CBS_DROPDOWNLIST; the other kinds behave alike, no
// edit field): a field showing the selected item with an arrow button, and a list that opens
// as a pop-up window of its own ("ComboLBox") below the control.
//
// The height the control is created with, less the field's, is the most the open list takes;
// the control itself keeps the field's height (font height + 8, or the owner's measure for
// owner-drawn combos). A press on the field opens the list (CBN_DROPDOWN) and the combo holds
// the pointer while it is open: moving over the list marks an item, pressing or releasing on
// an item chooses it (CBN_SELCHANGE when the selection changes, CBN_SELENDOK, then the list
// closes with CBN_CLOSEUP); a press elsewhere, Escape or the focus leaving close it without a
// choice (CBN_SELENDCANCEL, CBN_CLOSEUP). While closed, Up/Down/Home/End change the selection
// with CBN_SELCHANGE; F4 or Alt+Down opens the list, Enter in the open list chooses.
//
// Owner-drawn combos (CBS_OWNERDRAWFIXED/VARIABLE) have the field (itemState ODS_COMBOBOXEDIT)
// and every list item drawn by the parent with WM_DRAWITEM; without CBS_HASSTRINGS the added
// "text" is the item data. CBS_SORT keeps texts in order without regard to case.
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
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace combo_control {
namespace {

// Class name of the pop-up window, registered by ensureListClass before the first list is created.
constexpr const char16_t* kListClass = u"ComboLBox";
// Tells an owner-drawing parent that it is drawing the field and not a list row, since both arrive
// as WM_DRAWITEM for the same control.
constexpr UINT kFieldState = ODS_COMBOBOXEDIT;

// One entry. In a combo without strings, text stays empty and data holds what the caller passed as
// the "text".
struct ComboItem {
    std::u16string text;
    UINT_PTR data = 0;
};

// Everything a combo remembers, allocated at WM_NCCREATE, kept in the window's extra bytes and
// deleted at WM_NCDESTROY. The list window has no copy of its own and reads this one when it
// paints.
struct ComboState {
    std::vector<ComboItem> items;
    // -1 means no selection. Insertions and deletions shift it so that it stays on the same item.
    int selected = -1;
    int hot = -1;  // the marked item of the open list
    // Never below 1, because listRows and listItemAt divide by it.
    int itemHeight = 13;
    // The most the open list may take, including 2 pixels for its border.
    int dropHeight = 100;
    // Non-null exactly while the list counts as open, so this is the test for the open state
    // throughout.
    HWND list = nullptr;  // the open list
    int listTop = 0;      // the first item the open list shows
    bool focused = false;
    // Set by the press that opens the list and cleared by the next release. It lets one drag from
    // the field into the list choose an item.
    bool pressedOnField = false;
};

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Null before WM_NCCREATE and after WM_NCDESTROY. Code that has just notified the parent compares
// this with its own state address to learn whether the combo still exists.
ComboState* stateOf(HWND hwnd) {
    return reinterpret_cast<ComboState*>(GetWindowLongPtr(hwnd, 0));
}

bool ownerDraw(HWND hwnd) {
    return (styleOf(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}

// A combo that draws itself always has strings. An owner-drawn one has them only with
// CBS_HASSTRINGS.
bool hasStrings(HWND hwnd) {
    return !ownerDraw(hwnd) || (styleOf(hwnd) & CBS_HASSTRINGS) != 0;
}

int count(const ComboState& s) {
    return static_cast<int>(s.items.size());
}

// Takes an LRESULT so that a message's wParam can be checked before any narrowing. A wParam of -1
// turns negative and is refused.
bool valid(const ComboState& s, LRESULT index) {
    return index >= 0 && index < static_cast<LRESULT>(s.items.size());
}

// Measures in a temporary memory DC, so it works before the window is ever painted. The floor of 1
// keeps the item height usable as a divisor even if no metrics come back.
int fontHeight(HWND hwnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(hwnd));
    TEXTMETRICW metrics{};
    GetTextMetrics(dc, &metrics);
    DeleteDC(dc);
    return std::max(1, static_cast<int>(metrics.tmHeight));
}

// Asks the parent for a height. The struct starts out with the fallback, so a parent that leaves
// it untouched gets the font height, and an answer of 0 becomes 1.
int measure(HWND hwnd, int itemId, int fallback) {
    MEASUREITEMSTRUCT m{ODT_COMBOBOX,
                        static_cast<UINT>(GetDlgCtrlID(hwnd)),
                        static_cast<UINT>(itemId),
                        0,
                        static_cast<UINT>(fallback),
                        0};
    if (const HWND parent = GetParent(hwnd)) {
        SendMessage(parent, WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
    }
    return std::max(1, static_cast<int>(m.itemHeight));
}

// The 8 extra pixels cover the 3 that paintField insets at top and bottom plus 2 to spare: items
// 13 high give a field of 21 with 15 left for the text.
int fieldHeight(const ComboState& s) {
    return s.itemHeight + 8;
}

RECT clientOf(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
}

// Stays 2 pixels inside the client area to leave the sunken edge visible. With a client width of
// 100 and a scroll bar width of 17 the button runs from 81 to 98. In a very narrow combo its left
// side stops at the client's.
RECT buttonRect(HWND hwnd) {
    const RECT client = clientOf(hwnd);
    const int width = GetSystemMetrics(SM_CXVSCROLL);
    return RECT{std::max(client.left, client.right - 2 - width), client.top + 2, client.right - 2,
                client.bottom - 2};
}

// ---- Drawing -----------------------------------------------------------------------------------

void drawItem(HWND hwnd, const ComboState& s, HDC dc, int index, const RECT& r, UINT state) {
    if (ownerDraw(hwnd)) {
        // An index of -1, an empty field, reaches the parent as the largest UINT with item data 0,
        // so the parent has to expect an itemID that names no item.
        DRAWITEMSTRUCT draw{ODT_COMBOBOX,
                            static_cast<UINT>(GetDlgCtrlID(hwnd)),
                            static_cast<UINT>(index),
                            ODA_DRAWENTIRE,
                            state,
                            hwnd,
                            dc,
                            r,
                            valid(s, index) ? s.items[static_cast<std::size_t>(index)].data : 0};
        // The parent may select fonts, colours or a clip region into the DC. Saving and restoring
        // keeps those from leaking into the next row.
        const int saved = SaveDC(dc);
        if (const HWND parent = GetParent(hwnd)) {
            SendMessage(parent, WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
        }
        RestoreDC(dc, saved);
        return;
    }
    const bool selected = (state & ODS_SELECTED) != 0;
    const COLORREF text = GetTextColor(dc);
    // Only a selected item gets a background here. For the others the caller has already filled
    // the whole area.
    if (selected) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    if (valid(s, index)) {
        RECT box = r;
        box.left += 2;
        DrawText(dc, s.items[static_cast<std::size_t>(index)].text, &box,
                 DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    }
    // The DC is shared by all rows of the list, so the highlight colour must not carry over to the
    // next one.
    SetTextColor(dc, text);
}

void drawArrow(HDC dc, const RECT& r, bool enabled) {
    const COLORREF colour = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    const int cx = (r.left + r.right) / 2;
    const int cy = (r.top + r.bottom) / 2;
    // Four rows of 7, 5, 3 and 1 pixels, from cy - 2 down to cy + 1, make a triangle pointing
    // down.
    for (int k = 0; k < 4; ++k) {
        for (int d = -(3 - k); d <= 3 - k; ++d) {
            SetPixel(dc, cx + d, cy - 2 + k, colour);
        }
    }
}

void paintField(HWND hwnd, HDC dc) {
    const ComboState& s = *stateOf(hwnd);
    const RECT client = clientOf(hwnd);
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // The parent may choose the brush and set DC colours in the same call. The disabled text
    // colour is set afterwards so that it wins over the parent's.
    HBRUSH brush = ControlColour(hwnd, dc, WM_CTLCOLOREDIT);
    FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_WINDOW));
    if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    SetBkMode(dc, TRANSPARENT);
    RECT edge = client;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    const RECT button = buttonRect(hwnd);
    RECT face = button;
    FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &face, s.list != nullptr ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    drawArrow(dc, button, enabled);
    RECT field{client.left + 3, client.top + 3, button.left - 1, client.bottom - 3};
    UINT state = kFieldState;
    // While the list is open the highlight belongs to its marked row, so the field is drawn plain
    // until the list closes.
    if (s.focused && s.list == nullptr) {
        state |= ODS_SELECTED | ODS_FOCUS;
    }
    state |= enabled ? 0 : ODS_DISABLED;
    drawItem(hwnd, s, dc, s.selected, field, state);
    // An owner-drawing parent gets ODS_FOCUS and draws its own focus mark, so none is added here.
    if (s.focused && s.list == nullptr && !ownerDraw(hwnd)) {
        DrawFocusFrame(dc, field);
    }
    RestoreDC(dc, saved);
}

// ---- The open list -----------------------------------------------------------------------------

int listRows(const ComboState& s) {
    const int fits = std::max(1, (s.dropHeight - 2) / s.itemHeight);
    return std::max(1, std::min(count(s), fits));
}

void paintList(HWND list, HDC dc) {
    // The list window keeps its combo's handle in its extra bytes. Until openList has stored it,
    // or once the combo is gone, there is nothing to paint.
    const auto combo = reinterpret_cast<HWND>(GetWindowLongPtr(list, 0));
    ComboState* s = IsWindow(combo) ? stateOf(combo) : nullptr;
    if (s == nullptr) {
        return;
    }
    RECT client{};
    GetClientRect(list, &client);
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(combo));
    HBRUSH brush = ControlColour(combo, dc, WM_CTLCOLORLISTBOX);
    FillRect(dc, &client, brush != nullptr ? brush : GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    for (int row = 0; row < listRows(*s); ++row) {
        const int index = s->listTop + row;
        if (!valid(*s, index)) {
            break;
        }
        const RECT r{0, row * s->itemHeight, client.right, (row + 1) * s->itemHeight};
        drawItem(combo, *s, dc, index, r, index == s->hot ? ODS_SELECTED | ODS_FOCUS : 0);
    }
    RestoreDC(dc, saved);
}

LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paintList(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // paintList fills the whole client area itself, so erasing first would only cause flicker.
        case WM_ERASEBKGND:
            return 1;
        // A click must not activate the list: the combo would lose the focus, and WM_KILLFOCUS
        // closes the list.
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

void ensureListClass() {
    static bool s_done = false;
    if (s_done) {
        return;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ListProc;
    // Room for the combo's handle, which openList stores at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kListClass;
    // Registration is marked done only on success, so a failed attempt is repeated the next time a
    // list opens.
    s_done = RegisterLayerClass(&wc) != 0;
}

// The parent may respond by changing or even destroying the combo. Callers that still need the
// state afterwards check it again first.
void notify(HWND hwnd, UINT code) {
    NotifyParent(hwnd, code);
}

// Scrolls by as little as brings the marked item into view. With 20 items, 7 rows, listTop 0 and
// hot 10, listTop becomes 10 - 7 + 1 = 4. The inner max keeps the upper limit from falling below
// 0, which std::clamp requires.
void keepHotVisible(ComboState& s) {
    const int rows = listRows(s);
    if (s.hot >= 0 && s.hot < s.listTop) {
        s.listTop = s.hot;
    } else if (s.hot >= s.listTop + rows) {
        s.listTop = s.hot - rows + 1;
    }
    s.listTop = std::clamp(s.listTop, 0, std::max(0, count(s) - rows));
}

void openList(HWND hwnd, ComboState& s) {
    if (s.list != nullptr || s.items.empty()) {
        return;
    }
    notify(hwnd, CBN_DROPDOWN);
    // The handler may have destroyed the combo. Only the address of s is compared, so nothing is
    // read from a deleted state.
    if (!IsWindow(hwnd) || stateOf(hwnd) != &s) {
        return;
    }
    ensureListClass();
    RECT window{};
    GetWindowRect(hwnd, &window);
    // Worked out after CBN_DROPDOWN, so items the parent adds while handling it are counted. The 2
    // pixels are the top and bottom border.
    const int height = listRows(s) * s.itemHeight + 2;
    const HWND list = CreateWindowEx(
        WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kListClass, u"", WS_POPUP | WS_BORDER, window.left,
        window.bottom, window.right - window.left, height, hwnd, nullptr, nullptr, nullptr);
    if (list == nullptr) {
        return;
    }
    SetWindowLongPtr(list, 0, reinterpret_cast<LONG_PTR>(hwnd));
    s.list = list;
    s.hot = s.selected;
    s.listTop = 0;
    keepHotVisible(s);
    // Shown without activation, so the focus and with it the keyboard stay with the combo.
    ShowWindow(list, SW_SHOWNA);
    // With the capture, presses and moves over the list or anywhere else arrive at the combo, in
    // its own client coordinates. The list window handles no mouse input of its own.
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Closes the list and reports it, with CBN_SELENDCANCEL first unless an item was chosen. Does
// nothing when the list is already closed, so callers need not check.
void closeList(HWND hwnd, ComboState& s, bool chose) {
    if (s.list == nullptr) {
        return;
    }
    const HWND list = s.list;
    // Cleared before anything else happens, because ReleaseCapture sends WM_CAPTURECHANGED, which
    // calls closeList again. That inner call finds no list and returns, so the parent is told only
    // once.
    s.list = nullptr;
    s.pressedOnField = false;
    DestroyWindow(list);
    if (GetCapture() == hwnd) {
        ReleaseCapture();
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (!chose) {
        notify(hwnd, CBN_SELENDCANCEL);
    }
    if (IsWindow(hwnd)) {
        notify(hwnd, CBN_CLOSEUP);
    }
}

// Makes an item the selection and closes the list if it is open. The order is CBN_SELCHANGE if the
// index differs, then CBN_SELENDOK, then CBN_CLOSEUP.
void choose(HWND hwnd, ComboState& s, int index) {
    const bool changed = index != s.selected;
    // Stored before the parent is notified, so that CB_GETCURSEL gives the new index inside its
    // CBN_SELCHANGE handler.
    s.selected = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (changed) {
        notify(hwnd, CBN_SELCHANGE);
    }
    // The CBN_SELCHANGE handler may have destroyed the combo or closed the list, so both are
    // checked before going on. The same goes for the handler of CBN_SELENDOK below.
    if (IsWindow(hwnd) && stateOf(hwnd) == &s && s.list != nullptr) {
        notify(hwnd, CBN_SELENDOK);
        if (IsWindow(hwnd) && stateOf(hwnd) == &s) {
            closeList(hwnd, s, true);
        }
    }
}

// The list item under a point of the combo's client area, or -1.
int listItemAt(HWND hwnd, const ComboState& s, POINT client) {
    if (s.list == nullptr) {
        return -1;
    }
    // Combo and list are separate windows, so the point goes through screen coordinates to get
    // from one client area to the other.
    POINT screen = client;
    ClientToScreen(hwnd, &screen);
    RECT listRect{};
    GetWindowRect(s.list, &listRect);
    if (!PtInRect(&listRect, screen)) {
        return -1;
    }
    POINT inList = screen;
    ScreenToClient(s.list, &inList);
    const int index = s.listTop + inList.y / s.itemHeight;
    // The sign has to be tested as well: on the top border inList.y is -1, and -1 / 13 rounds to
    // 0, which would pass for the first row. Further down, y = 28 with items 13 high is row 2, or
    // item 6 when listTop is 4.
    return valid(s, index) && inList.y >= 0 ? index : -1;
}

void setHot(ComboState& s, int index) {
    // Mouse moves within one row end here, so the list is repainted only when the mark really
    // moves.
    if (index != s.hot) {
        s.hot = index;
        keepHotVisible(s);
        if (s.list != nullptr) {
            InvalidateRect(s.list, nullptr, TRUE);
        }
    }
}

// With the list open, keys move the mark and leave the selection alone until Enter or F4. With it
// closed, they change the selection directly.
void onKey(HWND hwnd, ComboState& s, UINT vk) {
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    if (s.list != nullptr) {
        switch (vk) {
            case VK_ESCAPE:
                closeList(hwnd, s, false);
                return;
            case VK_RETURN:
            case VK_F4:
                // With nothing marked there is nothing to choose, so the key closes the list as a
                // cancel.
                if (valid(s, s.hot)) {
                    choose(hwnd, s, s.hot);
                } else {
                    closeList(hwnd, s, false);
                }
                return;
            case VK_UP:
                // With no mark yet, hot is -1 and both Up and Down lead to item 0. At either end
                // the mark stays where it is and does not wrap.
                setHot(s, std::max(0, s.hot - 1));
                return;
            case VK_DOWN:
                setHot(s, std::min(count(s) - 1, s.hot + 1));
                return;
            default:
                return;
        }
    }
    if (vk == VK_F4 || (alt && vk == VK_DOWN)) {
        openList(hwnd, s);
        return;
    }
    if (s.items.empty()) {
        return;
    }
    int to = s.selected;
    switch (vk) {
        case VK_UP:
        case VK_LEFT:
            to = std::max(0, s.selected - 1);
            break;
        case VK_DOWN:
        case VK_RIGHT:
            to = std::min(count(s) - 1, s.selected + 1);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = count(s) - 1;
            break;
        default:
            return;
    }
    // Pressing Home on the first item, for example, changes nothing and sends no CBN_SELCHANGE.
    if (to != s.selected) {
        s.selected = to;
        InvalidateRect(hwnd, nullptr, TRUE);
        notify(hwnd, CBN_SELCHANGE);
    }
}

// Folds only A to Z; other letters, accented ones included, compare by their code units. Two texts
// count as equal when neither is less than the other, which is how CB_FINDSTRINGEXACT uses it.
bool lessNoCase(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

// Serves both CB_ADDSTRING and CB_INSERTSTRING and returns the index the item ended up at. An
// index out of range, such as -1, means the end.
LRESULT insert(HWND hwnd, ComboState& s, int index, LPARAM lParam, bool sortable) {
    ComboItem item;
    if (hasStrings(hwnd)) {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        // The text is copied, so the caller's buffer is not needed after the call. A null pointer
        // gives an empty text.
        item.text = text == nullptr ? u"" : text;
    } else {
        item.data = static_cast<UINT_PTR>(lParam);
    }
    if (sortable && (styleOf(hwnd) & CBS_SORT) != 0 && hasStrings(hwnd)) {
        // Skips every item that is not greater, so a new text lands behind its equals: adding
        // "PEAR" to "apple", "Pear" returns 2. This relies on the existing items being in order
        // already.
        index = 0;
        while (index < count(s) &&
               !lessNoCase(item.text, s.items[static_cast<std::size_t>(index)].text)) {
            ++index;
        }
    } else if (index < 0 || index > count(s)) {
        index = count(s);
    }
    s.items.insert(s.items.begin() + index, std::move(item));
    // Keeps the selection on the same item: with item 1 selected, inserting at 0 or 1 makes it 2.
    // Without a selection, -1 is below any index and stays.
    if (s.selected >= index) {
        ++s.selected;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return index;
}

}  // namespace
}  // namespace combo_control

LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace combo_control;
    ComboState* state = stateOf(hwnd);
    // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no state and get the
    // default handling.
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new ComboState));
            // A combo box's scroll-bar styles are its list's, which scrolls on its own: the
            // field keeps no window scroll bar, which would stand beside it like a spin control.
            SetWindowLongPtr(
                hwnd, GWL_STYLE,
                GetWindowLongPtr(hwnd, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL | WS_HSCROLL));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ComboState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // The list paints from this state, so it goes first. The pointer is cleared before the
            // delete so that stateOf cannot hand out a deleted state.
            if (s.list != nullptr && IsWindow(s.list)) {
                DestroyWindow(s.list);
            }
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            s.itemHeight = fontHeight(hwnd);
            if (ownerDraw(hwnd)) {
                s.itemHeight = measure(hwnd, 0, s.itemHeight);
            }
            // Created 121 high with items of 13, the field takes 21 and leaves 100 for the list. A
            // combo created too low still gets room for one row and the border.
            s.dropHeight = std::max(s.itemHeight + 2, create->cy - fieldHeight(s));
            // Shrinks the window from the height it was created with to the field alone. That
            // height is lost afterwards, so dropHeight has to be taken first.
            SetWindowPos(hwnd, nullptr, 0, 0, create->cx, fieldHeight(s),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paintField);
        case WM_GETDLGCODE:
            // While the list is open, Enter and Escape must come here and not press a dialog's
            // default or cancel button. When it is closed they are left to the dialog.
            return s.list != nullptr ? DLGC_WANTALLKEYS : DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            s.focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            notify(hwnd, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            // Leaving counts as a cancel, so the parent gets CBN_SELENDCANCEL and CBN_CLOSEUP
            // before CBN_KILLFOCUS.
            closeList(hwnd, s, false);
            InvalidateRect(hwnd, nullptr, TRUE);
            notify(hwnd, CBN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
        // The second of two quick presses arrives as a double click and has to count as an
        // ordinary press.
        case WM_LBUTTONDBLCLK: {
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (s.list != nullptr) {
                const int index = listItemAt(hwnd, s, at);
                const RECT client = clientOf(hwnd);
                if (index >= 0) {
                    choose(hwnd, s, index);
                } else if (!PtInRect(&client, at)) {
                    closeList(hwnd, s, false);  // a press elsewhere
                } else {
                    closeList(hwnd, s, false);  // the field again
                }
                return 0;
            }
            if (GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // Taking the focus notifies the parent, whose handler may destroy the combo. The state
            // is fetched again before s is used.
            if ((state = stateOf(hwnd)) == nullptr) {
                return 0;
            }
            s.pressedOnField = true;
            openList(hwnd, s);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s.list != nullptr) {
                const int index =
                    listItemAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                // Off the list the last mark stays, so Enter still has an item to choose.
                if (index >= 0) {
                    setHot(s, index);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.list != nullptr) {
                const int index =
                    listItemAt(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                if (index >= 0 && s.pressedOnField) {
                    choose(hwnd, s, index);  // pressed on the field, dragged into the list
                    return 0;
                }
                // The opening click ended without reaching an item, so the list stays open and the
                // next press decides.
                s.pressedOnField = false;
                if (GetCapture() != hwnd) {
                    SetCapture(hwnd);  // keep the pointer while the list stays open
                }
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the pointer, so the list could no longer follow it and is
            // closed. Taking the capture again while holding it names this window and is ignored.
            if (s.list != nullptr && reinterpret_cast<HWND>(lParam) != hwnd) {
                closeList(hwnd, s, false);
            }
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Other Alt combinations keep their system meaning. Without this, Alt+F4 would reach
            // onKey as F4 and open the list instead of closing the window.
            if (message == WM_SYSKEYDOWN && wParam != VK_DOWN && wParam != VK_UP) {
                return DefWindowProc(hwnd, message, wParam, lParam);
            }
            onKey(hwnd, s, static_cast<UINT>(wParam));
            return 0;
        case WM_MOUSEWHEEL:
            if (s.list == nullptr && !s.items.empty()) {
                // Each wheel message counts as one key press, Up when turned forward, so it
                // changes the selection and sends CBN_SELCHANGE as the arrow keys do.
                onKey(hwnd, s, static_cast<SHORT>(HIWORD(wParam)) > 0 ? VK_UP : VK_DOWN);
            }
            return 0;
        case CB_ADDSTRING:
            return insert(hwnd, s, -1, lParam, true);
        case CB_INSERTSTRING:
            // The caller's position is used as given, even with CBS_SORT.
            return insert(hwnd, s, static_cast<int>(static_cast<LONG_PTR>(wParam)), lParam, false);
        case CB_DELETESTRING: {
            const auto index = static_cast<LRESULT>(wParam);
            if (!valid(s, index)) {
                return CB_ERR;
            }
            s.items.erase(s.items.begin() + index);
            // Deleting the selected item leaves no selection. Deleting one before it moves the
            // index along, so 3 becomes 2 when item 1 goes. The parent is not notified of either.
            if (s.selected == index) {
                s.selected = -1;
            } else if (s.selected > index) {
                --s.selected;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return count(s);
        }
        case CB_RESETCONTENT:
            // Closed while the items still exist, so the parent can still read them when it
            // handles the closing notifications.
            closeList(hwnd, s, false);
            s.items.clear();
            s.selected = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case CB_GETCOUNT:
            return count(s);
        case CB_GETLBTEXT: {
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return CB_ERR;
            }
            const ComboItem& item = s.items[wParam];
            // Without strings the buffer receives the item data and the result is its size in
            // bytes, not a text length.
            if (!hasStrings(hwnd)) {
                if (auto* out = reinterpret_cast<UINT_PTR*>(lParam)) {
                    *out = item.data;
                }
                return sizeof(UINT_PTR);
            }
            if (auto* out = reinterpret_cast<WCHAR*>(lParam)) {
                // No length is passed in, so the caller's buffer must hold the text and a
                // terminating zero: CB_GETLBTEXTLEN plus one characters.
                std::copy(item.text.begin(), item.text.end(), out);
                out[item.text.size()] = 0;
            }
            return static_cast<LRESULT>(item.text.size());
        }
        case CB_GETLBTEXTLEN:
            return valid(s, static_cast<LRESULT>(wParam))
                       ? static_cast<LRESULT>(s.items[wParam].text.size())
                       : CB_ERR;
        case CB_SETCURSEL: {
            const auto index = static_cast<LRESULT>(static_cast<LONG_PTR>(wParam));
            // An invalid index, including -1, clears the selection and returns CB_ERR. A selection
            // set by message sends no CBN_SELCHANGE.
            s.selected = valid(s, index) ? static_cast<int>(index) : -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return valid(s, index) ? index : CB_ERR;
        }
        case CB_GETCURSEL:
            return s.selected;
        case CB_SETITEMDATA:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return CB_ERR;
            }
            s.items[wParam].data = static_cast<UINT_PTR>(lParam);
            return 0;
        case CB_GETITEMDATA:
            // Item data of -1 looks the same as CB_ERR, so a caller storing such values has to
            // check the index itself.
            return valid(s, static_cast<LRESULT>(wParam))
                       ? static_cast<LRESULT>(s.items[wParam].data)
                       : CB_ERR;
        case CB_SHOWDROPDOWN:
            if (wParam != 0) {
                openList(hwnd, s);
            } else {
                closeList(hwnd, s, false);
            }
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return s.list != nullptr ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (rect == nullptr) {
                return CB_ERR;
            }
            GetWindowRect(hwnd, rect);
            // Adds the height the list has or would have if opened now, so the answer is useful
            // while closed too: a field of 21 with three items of 13 gives 21 + 41 = 62.
            rect->bottom += listRows(s) * s.itemHeight + 2;
            return TRUE;
        }
        case CB_FINDSTRINGEXACT: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            const std::u16string wanted = text == nullptr ? u"" : text;
            const int n = count(s);
            const int after = static_cast<int>(static_cast<LONG_PTR>(wParam));
            for (int k = 1; k <= n; ++k) {
                // Starts behind the given index and wraps round, testing that index last: after 2
                // among 4 items the order is 3, 0, 1, 2. Any negative start counts as -1 and
                // begins at item 0. An empty combo skips the loop, so there is no division by
                // zero.
                const int i = ((after < 0 ? -1 : after) + k) % n;
                const ComboItem& item = s.items[static_cast<std::size_t>(i)];
                if (!lessNoCase(item.text, wanted) && !lessNoCase(wanted, item.text)) {
                    return i;
                }
            }
            return CB_ERR;
        }
        case CB_SETITEMHEIGHT:
            s.itemHeight = std::max(1, static_cast<int>(LOWORD(lParam)));
            // Field and list share one item height. Index -1 addresses the field, and only then is
            // the window resized to match.
            if (static_cast<int>(static_cast<LONG_PTR>(wParam)) == -1) {
                RECT window{};
                GetWindowRect(hwnd, &window);
                SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left, fieldHeight(s),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case CB_GETITEMHEIGHT:
            return s.itemHeight;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
