// Measuring and drawing menu items, in pop-ups and in the menu bar: owner-drawn items through
// their owner, the others in the layer's plain look (menu font, highlight colours, a check
// mark column, the shortcut right-aligned, an arrow for submenus).
#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/menu/menu_internal.h"
#include "platform/ui/menu/menu_table.h"

namespace ui::menu {
namespace {

// Columns of a pop-up's text items: the check mark on the left, the submenu arrow on the
// right, a gap before the shortcut; padding on each side of a bar item's text.
constexpr int kCheckColumn = 18;
constexpr int kArrowColumn = 16;
constexpr int kShortcutGap = 16;
constexpr int kBarPadding = 6;

// Non-null just while MeasureItem waits on the owner's WM_MEASUREITEM; the previous value is put
// back afterwards.
HMENU s_measuring = nullptr;

// The menu font, bold for the default item; deleted with the object.
class MenuFont {
  public:
    // The bold weight goes into a local LOGFONTW, so the stock menu font description stays as it
    // was.
    explicit MenuFont(bool bold) {
        LOGFONTW logFont = StockMenuLogFont();
        if (bold) {
            logFont.lfWeight = FW_BOLD;
        }
        m_font = CreateFontIndirect(&logFont);
    }
    ~MenuFont() { DeleteObject(m_font); }
    // Two copies would hold the same HFONT and delete it twice.
    MenuFont(const MenuFont&) = delete;
    MenuFont& operator=(const MenuFont&) = delete;
    HFONT handle() const { return m_font; }

  private:
    HFONT m_font;
};

struct Parts {
    std::u16string label;
    std::u16string shortcut;
};

// Cuts at the first tab: "Open\tCtrl+O" gives the label "Open" and the shortcut "Ctrl+O". Later
// tabs stay in the shortcut; with no tab the shortcut is empty.
Parts split(const std::u16string& text) {
    const std::size_t tab = text.find(u'\t');
    if (tab == std::u16string::npos) {
        return Parts{text, u""};
    }
    return Parts{text.substr(0, tab), text.substr(tab + 1)};
}

// Measures in the font selected into `dc`, so the caller selects the menu font first. DT_CALCRECT
// makes DrawText size `r` instead of drawing.
int textWidth(HDC dc, const std::u16string& text) {
    if (text.empty()) {
        return 0;
    }
    RECT r{0, 0, 0, 0};
    DrawText(dc, text, &r, DT_SINGLELINE | DT_CALCRECT);
    return r.right - r.left;
}

// Null for an unknown menu or an index outside its items. The pointer leads into the menu's
// vector, so inserting or erasing items can invalidate it; look it up again, or work on a copy,
// once a message has gone to the owner.
Item* itemAt(HMENU menu, int index) {
    Menu* m = FindMenu(menu);
    if (m == nullptr || index < 0 || static_cast<std::size_t>(index) >= m->items.size()) {
        return nullptr;
    }
    return &m->items[static_cast<std::size_t>(index)];
}

UINT ownerDrawState(const Item& item, bool selected) {
    UINT state = selected ? ODS_SELECTED : 0;
    state |= (item.flags & MF_GRAYED) == MF_GRAYED ? ODS_GRAYED : 0;
    state |= (item.flags & MF_DISABLED) != 0 ? ODS_DISABLED : 0;
    state |= (item.flags & MF_CHECKED) != 0 ? ODS_CHECKED : 0;
    state |= (item.flags & MF_DEFAULT) != 0 ? ODS_DEFAULT : 0;
    return state;
}

void drawOwnerItem(HWND owner, HMENU menu, const Item& item, HDC dc, const RECT& rect,
                   bool selected) {
    // Owner-drawn items get the regular weight even when they are the default; the owner learns of
    // that through ODS_DEFAULT. Font and colours are just presets: nothing is filled here, the
    // background is the owner's job.
    MenuFont font(false);
    const int saved = SaveDC(dc);
    SelectObject(dc, font.handle());
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    // For ODT_MENU the hwndItem field carries the menu handle, hence the cast, and the control id
    // is 0.
    DRAWITEMSTRUCT dis{ODT_MENU,
                       0,
                       ItemReportedId(item),
                       ODA_DRAWENTIRE,
                       ownerDrawState(item, selected),
                       reinterpret_cast<HWND>(menu),
                       dc,
                       rect,
                       item.data};
    SendMessage(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
    // Undoes whatever the owner selected or set, and takes `font` out of the DC before its
    // destructor deletes it.
    RestoreDC(dc, saved);
}

// The check mark: a 7 × 7 tick whose column k is lit on three rows, descending then rising.
void drawCheck(HDC dc, int left, int top, COLORREF colour) {
    for (int k = 0; k < 7; ++k) {
        // For k = 0 to 6 `first` runs 2, 3, 4, 3, 2, 1, 0, so the tick turns at column 2. With the
        // -1 below, its pixels lie from top - 1 to top + 5.
        const int first = k <= 2 ? k + 2 : 8 - k - 2;
        for (int row = first; row < first + 3; ++row) {
            SetPixel(dc, left + k, top + row - 1, colour);
        }
    }
}

// A small triangle pointing right, 4 pixels wide and 7 high, centred on `middle`.
void drawArrow(HDC dc, int left, int middle, COLORREF colour) {
    for (int i = 0; i < 4; ++i) {
        // The columns are 7, 5, 3 and 1 pixels high for i = 0 to 3.
        for (int y = middle - 3 + i; y <= middle + 3 - i; ++y) {
            SetPixel(dc, left + i, y, colour);
        }
    }
}

void drawSeparator(HDC dc, const RECT& rect) {
    const int middle = (rect.top + rect.bottom) / 2;
    // Inset by a pixel at both ends. A rect from 20 to 30 gives middle 25 and an edge rectangle
    // from 24 to 26, of which BF_TOP draws the top side.
    RECT line{rect.left + 1, middle - 1, rect.right - 1, middle + 1};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
}

// Paints a background just for a selected item; otherwise the caller must have filled it already,
// as PaintBar does. Separators return before the highlight, so they don't show as selected.
void drawPlainItem(const Item& item, HDC dc, const RECT& rect, bool selected, bool bar) {
    if (IsSeparator(item)) {
        drawSeparator(dc, rect);
        return;
    }
    // Separators are gone by now, so this means MF_GRAYED or MF_DISABLED: both look gray, and gray
    // text wins over the highlight colour.
    const bool grayed = !IsEnabled(item);
    if (selected) {
        FillRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    const COLORREF text = grayed     ? GetSysColor(COLOR_GRAYTEXT)
                          : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                     : GetSysColor(COLOR_MENUTEXT);
    MenuFont font((item.flags & MF_DEFAULT) != 0);
    const int saved = SaveDC(dc);
    SelectObject(dc, font.handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    const Parts parts = split(item.text);
    // A bar item shows its label alone; shortcut, check mark and arrow are left out, and
    // MeasureItem reserves no width for them.
    if (bar) {
        RECT r = rect;
        DrawText(dc, parts.label, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        RestoreDC(dc, saved);
        return;
    }
    const int middle = (rect.top + rect.bottom) / 2;
    if ((item.flags & MF_CHECKED) != 0) {
        // (18 - 7) / 2 = 5, so the tick covers pixels 5 to 11 of its column.
        drawCheck(dc, rect.left + (kCheckColumn - 7) / 2, middle - 3, text);
    }
    // Label and shortcut share this rectangle, one at each end; the kShortcutGap added in
    // MeasureItem keeps them apart.
    RECT label{rect.left + kCheckColumn, rect.top, rect.right - kArrowColumn, rect.bottom};
    DrawText(dc, parts.label, &label, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (!parts.shortcut.empty()) {
        DrawText(dc, parts.shortcut, &label, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    }
    if ((item.flags & MF_POPUP) != 0) {
        // Starting 6 pixels into the 16-pixel column, the 4-pixel arrow leaves 6 free on its
        // right.
        drawArrow(dc, rect.right - kArrowColumn + 6, middle, text);
    }
    RestoreDC(dc, saved);
}

}  // namespace

HMENU MenuBeingMeasured() {
    return s_measuring;
}

// Returns an empty size for a missing item. Owner-drawn sizes are cached in the item, while text
// items are measured anew on each call.
SIZE MeasureItem(HWND owner, HMENU menu, int index, bool bar) {
    Item* item = itemAt(menu, index);
    if (item == nullptr) {
        return SIZE{0, 0};
    }
    const int rowHeight = GetSystemMetrics(SM_CYMENU);
    if ((item->flags & MF_OWNERDRAW) != 0) {
        if (!item->measured) {
            // Width and height start at 0, so an owner that leaves them alone gets an empty item.
            MEASUREITEMSTRUCT mis{ODT_MENU, 0, ItemReportedId(*item), 0, 0, item->data};
            // The handler may itself cause another menu to be measured; restoring `outer` keeps
            // MenuBeingMeasured right for the interrupted one.
            const HMENU outer = s_measuring;
            s_measuring = menu;
            SendMessage(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
            s_measuring = outer;
            // The handler can add or delete items, which may leave the old pointer dangling, so
            // the item is fetched again before the size is stored.
            if ((item = itemAt(menu, index)) == nullptr) {
                return SIZE{0, 0};  // the owner changed the menu meanwhile
            }
            item->measuredSize =
                SIZE{static_cast<LONG>(mis.itemWidth), static_cast<LONG>(mis.itemHeight)};
            item->measured = true;
        }
        return item->measuredSize;
    }
    if (IsSeparator(*item)) {
        // Separators ask for no width: in a pop-up they take half a row, in a bar no space.
        return SIZE{0, bar ? rowHeight : rowHeight / 2};
    }
    HDC dc = GetDC(nullptr);
    MenuFont font((item->flags & MF_DEFAULT) != 0);
    const HGDIOBJ old = SelectObject(dc, font.handle());
    const Parts parts = split(item->text);
    int width;
    if (bar) {
        width = textWidth(dc, parts.label) + 2 * kBarPadding;
    } else {
        // Check and arrow columns count even when unused, so labels line up. A 40-pixel label
        // gives 18 + 40 + 16 = 74; a 30-pixel shortcut makes it 74 + 16 + 30 = 120.
        width = kCheckColumn + textWidth(dc, parts.label) + kArrowColumn;
        if (!parts.shortcut.empty()) {
            width += kShortcutGap + textWidth(dc, parts.shortcut);
        }
    }
    // The font must leave the DC before the DC is released and MenuFont deletes it.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{width, rowHeight};
}

void DrawItem(HWND owner, HMENU menu, int index, HDC dc, const RECT& rect, bool selected,
              bool bar) {
    const Item* item = itemAt(menu, index);
    if (item == nullptr) {
        return;
    }
    if ((item->flags & MF_OWNERDRAW) != 0) {
        const Item copy = *item;  // the owner may change the menu while drawing
        drawOwnerItem(owner, menu, copy, dc, rect, selected);
        return;
    }
    drawPlainItem(*item, dc, rect, selected, bar);
}

HBRUSH MenuBackground(HMENU menu) {
    const Menu* m = FindMenu(menu);
    if (m != nullptr && m->info.hbrBack != nullptr) {
        return m->info.hbrBack;
    }
    return GetSysColorBrush(COLOR_MENU);
}

// Places items left to right without wrapping: from x = 10, widths 50 and 40 give 10-60 and
// 60-100. Rectangle i belongs to item i. An unknown menu counts as -1 items and yields an empty
// list.
std::vector<RECT> LayoutBar(HWND hwnd, HMENU menu, const RECT& band) {
    std::vector<RECT> rects;
    const int count = GetMenuItemCount(menu);
    int x = band.left;
    for (int i = 0; i < count; ++i) {
        const SIZE size = MeasureItem(hwnd, menu, i, true);
        rects.push_back(RECT{x, band.top, x + size.cx, band.bottom});
        x += size.cx;
    }
    return rects;
}

void PaintBar(HWND hwnd, HMENU menu, HDC dc, const RECT& band, int selected) {
    // Items wider than the band run past its right edge in LayoutBar; the clip cuts them off. It
    // stays on `dc` after the return.
    IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
    FillRect(dc, &band, MenuBackground(menu));
    const std::vector<RECT> rects = LayoutBar(hwnd, menu, band);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        DrawItem(hwnd, menu, static_cast<int>(i), dc, rects[i], static_cast<int>(i) == selected,
                 true);
    }
}

}  // namespace ui::menu
