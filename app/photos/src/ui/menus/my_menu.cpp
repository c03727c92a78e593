#include "ui/menus/my_menu.h"

#include <algorithm>
#include <cwctype>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/res/resource_module.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kSelectedFill = RGB(150, 150, 150);
constexpr COLORREF kTitleHot = RGB(180, 180, 180);
constexpr COLORREF kTitleBorder = RGB(158, 158, 158);
// Bar titles sit right of the frame's border; the pointer is moved by the same amount.
constexpr int kBarLeft = 6;
// Room around a pop-up item's text: the label starts this far right of the icon column, the
// text ends as far left of the item's right edge, and a shortcut keeps at least this gap from
// its label.
constexpr int kTextLeft = 9;
constexpr int kTextRight = 9;
constexpr int kShortcutGap = 12;
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT;

HWND mainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main != nullptr ? main->GetSafeHwnd() : nullptr;
}

// The font the frame draws its menus with; null (the stock menu font) until the frame made it.
// Items are measured in this same font, so what is drawn fits.
HFONT frameFont() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame == nullptr) {
        return nullptr;
    }
    return static_cast<HFONT>(frame->menuFont().GetSafeHandle());
}

// A DC of the main window with `font` selected for as long as it lives; without one, the stock
// menu font, made for the purpose.
class MenuFontDC {
  public:
    explicit MenuFontDC(HFONT font = nullptr) : m_hwnd(mainWindow()), m_dc(GetDC(m_hwnd)) {
        if (font == nullptr) {
            NONCLIENTMETRICSW metrics{};
            metrics.cbSize = sizeof metrics;
            LOGFONTW logFont =
                SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
                    ? metrics.lfMenuFont
                    : StockMenuLogFont();
            m_made = CreateFontIndirect(&logFont);
            font = m_made;
        }
        m_old = SelectObject(m_dc, font);
    }
    ~MenuFontDC() {
        SelectObject(m_dc, m_old);
        if (m_made != nullptr) {
            DeleteObject(m_made);
        }
        ReleaseDC(m_hwnd, m_dc);
    }
    MenuFontDC(const MenuFontDC&) = delete;
    MenuFontDC& operator=(const MenuFontDC&) = delete;
    int width(const std::u16string& text) const {
        return text.empty() ? 0 : GetTextExtent(m_dc, text).cx;
    }

  private:
    HWND m_hwnd;
    HDC m_dc;
    HFONT m_made = nullptr;
    HGDIOBJ m_old = nullptr;
};

struct SplitText {
    std::u16string label;
    std::u16string shortcut;
    bool hasTab = false;
};

SplitText splitText(const std::u16string& text) {
    const std::size_t tab = text.find(u'\t');
    if (tab == std::u16string::npos) {
        return {text, u"", false};
    }
    return {text.substr(0, tab), text.substr(tab + 1), true};
}

// The text as DrawText shows it: "&&" is one "&", any other "&" marks the next letter.
std::u16string withoutPrefixes(const std::u16string& text) {
    std::u16string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            shown += text[i];
        } else if (i + 1 < text.size()) {
            shown += text[++i];
        }
    }
    return shown;
}

std::u16string upper(std::u16string text) {
    for (char16_t& c : text) {
        c = static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
    }
    return text;
}

LPCWSTR asItemData(MyMenuData* record) {
    return reinterpret_cast<LPCWSTR>(record);
}

void fillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void frameSolid(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
}

// A 7 × 7 tick whose column k is lit on rows k + 2..k + 4 while it descends (k ≤ 2) and on
// rows 6 − k..8 − k while it rises.
void drawCheckMark(HDC dc, int left, int top, COLORREF colour) {
    for (int k = 0; k < 7; ++k) {
        const int first = k <= 2 ? k + 2 : 8 - k - 2;
        for (int row = first; row <= first + 2; ++row) {
            SetPixel(dc, left + k, top + row, colour);
        }
    }
}

bool insideClip(HDC dc, const RECT& rect) {
    RECT clip{};
    if (GetClipBox(dc, &clip) == 0 || IsRectEmpty(&clip)) {
        return false;
    }
    return rect.left >= clip.left && rect.top >= clip.top && rect.right <= clip.right &&
           rect.bottom <= clip.bottom;
}

}  // namespace

MyMenuData::~MyMenuData() = default;

MyMenu::MyMenu() = default;

MyMenu::~MyMenu() {
    // The popups' handles go with this menu's handle (CMenu destroys it): the popup objects
    // let go of theirs first so nothing is destroyed twice.
    for (auto& sub : m_submenus) {
        sub->Detach();
    }
    m_submenus.clear();
    m_items.clear();
}

int MyMenu::GetOSKind() {
    static const int kind = [] {
        const DWORD version = GetVersion();
        const int major = static_cast<int>(version & 0xFF);
        if ((version & 0x80000000u) != 0) {
            return major >= 4 ? 1 : 0;
        }
        return major >= 4 ? 3 : 2;
    }();
    return kind;
}

bool MyMenu::LoadMenu(UINT id) {
    const res::MenuTemplate* tmpl = FindMenuTemplate(AfxGetResourceHandle(), id);
    return tmpl != nullptr && LoadMenuIndirect(*tmpl);
}

bool MyMenu::LoadMenuIndirect(const res::MenuTemplate& menuTemplate) {
    const res::MenuTemplate* tmpl = &menuTemplate;
    if (m_hMenu != nullptr || !CreateMenu()) {
        return false;
    }
    // Each open level, and whether the popup that opened it was the last of its own parent's
    // level (then closing it closes the parent too).
    struct Level {
        MyMenu* menu;
        bool lastOfParent;
    };
    std::vector<Level> stack{{this, false}};
    for (const res::MenuItemTemplate& item : *tmpl) {
        const bool end = (item.option & MF_END) != 0;
        const UINT flags = item.option & ~MF_END;
        MyMenu* top = stack.back().menu;
        if ((flags & MF_POPUP) != 0) {
            auto sub = std::make_unique<MyMenu>();
            sub->m_checkBitmaps[0] = m_checkBitmaps[0];
            sub->m_checkBitmaps[1] = m_checkBitmaps[1];
            if (!sub->CreatePopupMenu()) {
                return false;
            }
            MyMenu* opened = sub.get();
            top->AppendItem(item.text, flags, reinterpret_cast<UINT_PTR>(opened->m_hMenu));
            top->m_submenus.push_back(std::move(sub));
            stack.push_back({opened, end});
            continue;
        }
        top->AppendItem(item.text, flags, item.id);
        if (!end) {
            continue;
        }
        // One end marker closes its level and every level it was the last item of.
        while (stack.size() > 1) {
            const Level closed = stack.back();
            closed.menu->alignShortcuts();
            stack.pop_back();
            if (!closed.lastOfParent) {
                break;
            }
        }
    }
    while (stack.size() > 1) {  // a template cut short still leaves aligned popups
        stack.back().menu->alignShortcuts();
        stack.pop_back();
    }
    return plainTopLevelItems();
}

bool MyMenu::plainTopLevelItems() {
    bool ok = true;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        MyMenuData& record = *m_items[i];
        if ((record.flags & MF_POPUP) != 0) {
            continue;
        }
        const UINT position = static_cast<UINT>(i);
        if ((record.flags & MF_SEPARATOR) != 0) {
            ok = ModifyMenu(position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr) && ok;
        } else {
            std::u16string text = record.text;
            ok = ModifyMenu(position, MF_BYPOSITION | MF_STRING, record.id,
                            reinterpret_cast<LPCWSTR>(text.c_str())) &&
                 ok;
        }
        record.flags = MF_BYPOSITION;
    }
    return ok;
}

MyMenuData* MyMenu::appendRecord(const std::u16string& text, UINT flags, UINT_PTR id) {
    auto record = std::make_unique<MyMenuData>();
    record->setText(text);
    record->flags = flags;
    record->id = id;
    MyMenuData* raw = record.get();
    m_items.push_back(std::move(record));
    return raw;
}

void MyMenu::AppendItem(const std::u16string& text, UINT flags, UINT_PTR id) {
    flags = id == 0 ? (MF_SEPARATOR | MF_OWNERDRAW) : (flags | MF_OWNERDRAW);
    MyMenuData* record = appendRecord(text, flags, id);
    AppendMenu(flags, id, asItemData(record));
}

MyMenuData* MyMenu::ModifyItem(UINT position, UINT flags, UINT_PTR id, const std::u16string& text) {
    if (position >= m_items.size()) {
        return nullptr;
    }
    auto record = std::make_unique<MyMenuData>();
    record->setText(text);
    record->flags = flags;
    record->id = id;
    MyMenuData* raw = record.get();
    const UINT how = MF_BYPOSITION | (flags & ~MF_BYCOMMAND);
    if ((flags & MF_OWNERDRAW) != 0) {
        ModifyMenu(position, how, id, asItemData(raw));
    } else {
        ModifyMenu(position, how & ~MF_STRING, id, nullptr);
    }
    m_items[position] = std::move(record);
    return raw;
}

MyMenuData* MyMenu::FindItemByText(const std::u16string& text) {
    for (auto& sub : m_submenus) {
        if (MyMenuData* found = sub->FindItemByText(text)) {
            return found;
        }
    }
    for (auto& record : m_items) {
        if (record->text == text) {
            return record.get();
        }
    }
    return nullptr;
}

bool MyMenu::SetItemText(const std::u16string& newText, const std::u16string& oldText) {
    MyMenuData* record = FindItemByText(oldText);
    if (record == nullptr) {
        return false;
    }
    record->setText(newText);
    record->iconIndex = -1;
    record->bitmapId = -1;
    return true;
}

MyMenu* MyMenu::findSubmenu(HMENU handle) {
    if (m_hMenu == handle) {
        return this;
    }
    for (auto& sub : m_submenus) {
        if (MyMenu* found = sub->findSubmenu(handle)) {
            return found;
        }
    }
    return nullptr;
}

void MyMenu::alignShortcuts() {
    // Padding in the system menu font: it only widens the measured label (the shortcut is
    // drawn right-aligned), so the items still fit the font they are drawn in.
    MenuFontDC measure;
    int widest = 0;
    for (const auto& record : m_items) {
        if ((record->flags & MF_SEPARATOR) == 0) {
            widest = std::max(widest, measure.width(splitText(record->text).label + u" "));
        }
    }
    for (auto& record : m_items) {
        SplitText parts = splitText(record->text);
        if (!parts.hasTab) {
            continue;
        }
        while (measure.width(parts.label) < widest && parts.label.size() < MyMenuData::kMaxText) {
            parts.label += u' ';
        }
        record->setText(parts.label + u"\t" + parts.shortcut);
    }
}

void MyMenu::SyncItems() {
    for (auto& record : m_items) {
        record->taken = false;
    }
    // The first record not yet taken that `match` accepts.
    auto takeFree = [this](auto match) -> MyMenuData* {
        for (auto& record : m_items) {
            if (!record->taken && match(*record)) {
                record->taken = true;
                return record.get();
            }
        }
        return nullptr;
    };
    std::vector<MyMenuData*> order;
    const int count = static_cast<int>(GetMenuItemCount());
    for (int pos = 0; pos < count; ++pos) {
        const UINT position = static_cast<UINT>(pos);
        const UINT state = GetMenuState(position, MF_BYPOSITION) & kStateFlags;
        const std::u16string text = MenuString(m_hMenu, position, MF_BYPOSITION);
        const HMENU sub = ui::GetSubMenu(m_hMenu, pos);
        UINT flags = 0;
        UINT_PTR id = 0;
        if (sub != nullptr) {
            id = reinterpret_cast<UINT_PTR>(sub);
            flags = state | MF_POPUP | MF_OWNERDRAW | MF_BYPOSITION;
        } else if ((GetMenuState(position, MF_BYPOSITION) & MF_SEPARATOR) != 0) {
            flags = state | MF_SEPARATOR | MF_OWNERDRAW | MF_BYPOSITION;
        } else {
            id = GetMenuItemID(pos);
            flags = state | MF_OWNERDRAW | MF_BYPOSITION;
        }
        MyMenuData* record =
            takeFree([id](const MyMenuData& candidate) { return candidate.id == id; });
        if (record == nullptr) {
            record = appendRecord(u"", flags, id);
            record->taken = true;
        }
        record->flags = flags;
        if (!text.empty()) {
            record->setText(text);
        }
        ModifyMenu(position, flags, id, asItemData(record));
        order.push_back(record);
    }
    std::vector<std::unique_ptr<MyMenuData>> kept;
    for (MyMenuData* wanted : order) {
        for (auto& record : m_items) {
            if (record.get() == wanted) {
                kept.push_back(std::move(record));
                break;
            }
        }
    }
    m_items = std::move(kept);  // records left free go here
}

LRESULT MyMenu::FindMnemonic(UINT key) {
    const std::u16string needle = upper(std::u16string(u"&") + static_cast<char16_t>(key));
    if (GetMenuItemCount() != m_items.size()) {
        SyncItems();
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (upper(m_items[i]->text).find(needle) != std::u16string::npos) {
            return MAKELRESULT(static_cast<unsigned>(i), MNC_EXECUTE);
        }
    }
    return 0;
}

bool MyMenu::isBarTitle(const MyMenuData& data) const {
    return (data.flags & MF_POPUP) != 0 && ui::GetMenu(mainWindow()) == m_hMenu;
}

void MyMenu::MeasureItem(LPMEASUREITEMSTRUCT item) {
    const auto* data = reinterpret_cast<const MyMenuData*>(item->itemData);
    if (data == nullptr) {
        return;
    }
    if ((data->flags & MF_SEPARATOR) != 0) {
        item->itemWidth = 0;
        item->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU) / 2);
        return;
    }
    MenuFontDC measure(frameFont());
    int width = 0;
    if (isBarTitle(*data)) {
        // A title of the menu bar: its text and the bar's own spacing.
        width = measure.width(data->text) + 2 * m_iconWidth + 1;
        if (data->text == u"&File") {
            width += 4;
        }
    } else {
        // A pop-up item: the room DrawItem leaves on both sides of the text, and the gap
        // between the (padded) label and the right-aligned shortcut. The prefix "&" is not
        // drawn, so it is not measured.
        const SplitText parts = splitText(data->text);
        width = m_iconWidth + kTextLeft + measure.width(withoutPrefixes(parts.label)) + kTextRight +
                m_iconWidth;
        if (!parts.shortcut.empty()) {
            width += kShortcutGap + measure.width(withoutPrefixes(parts.shortcut));
        }
    }
    item->itemWidth = static_cast<UINT>(width);
    item->itemHeight = static_cast<UINT>(std::max(GetSystemMetrics(SM_CYMENU), m_iconHeight + 4));
}

void MyMenu::drawItemColours(const DRAWITEMSTRUCT& item, const MyMenuData& data, RECT& rect,
                             COLORREF& border, COLORREF& fill, COLORREF& text) const {
    border = kWhite;
    fill = kSelectedFill;
    text = kBlack;
    if ((data.flags & MF_POPUP) == 0) {
        return;
    }
    // A title of the menu bar. Item rectangles of the bar are in window coordinates; the
    // pointer, in client coordinates, is moved by the frame's border and top band to match.
    CMainFrame* frame = CMainFrame::instance();
    const int topBand =
        (frame != nullptr ? frame->captionHeight() + frame->menuBarHeight() : 0) + 2;
    POINT pointer{};
    GetCursorPos(&pointer);
    ScreenToClient(mainWindow(), &pointer);
    pointer.x += kBarLeft;
    pointer.y += topBand;
    const bool inBar = item.rcItem.bottom <= topBand;
    if (PtInRect(&item.rcItem, pointer)) {
        border = fill = kTitleHot;
        text = kWhite;
    } else if (inBar) {
        border = kTitleBorder;
        fill = kTitleHot;
        text = kWhite;
    }
    if (inBar && rect.left < kBarLeft) {
        rect.left = kBarLeft;
    }
}

void MyMenu::drawIconColumn(const DRAWITEMSTRUCT& item, const MyMenuData& data, COLORREF) const {
    // No item of this program carries an icon or a bitmap; ticked items get the drawn mark.
    if ((item.itemState & ODS_CHECKED) == 0 || data.iconIndex >= 0 || data.bitmapId >= 0) {
        return;
    }
    const RECT& r = item.rcItem;
    const int height = r.bottom - r.top;
    const int offset = std::max(0, (height - m_iconHeight - 4) / 2);
    RECT square{r.left + 1, r.top + offset + 2, r.left + 1 + m_iconWidth,
                r.top + offset + 2 + m_iconHeight};
    if (m_iconWidth > 0 && m_iconHeight > 0) {
        fillSolid(item.hDC, square, GetSysColor(COLOR_MENU));
        DrawEdge(item.hDC, &square, BDR_SUNKENOUTER, BF_RECT);
    }
    const COLORREF ink = GetSysColor(COLOR_MENUTEXT);
    if (m_checkBitmaps[0] != nullptr || m_checkBitmaps[1] != nullptr) {
        HBRUSH brush = CreateSolidBrush(ink);
        const HGDIOBJ oldBrush = SelectObject(item.hDC, brush);
        Ellipse(item.hDC, square.left + 5, square.top + 4, square.left + 11, square.top + 10);
        SelectObject(item.hDC, oldBrush);
        DeleteObject(brush);
        return;
    }
    // Without an icon column the square is empty and the tick would hang below a row of the
    // menu's height; it is centred in the row instead.
    int markTop = square.top + 4;
    if (markTop + 7 > r.bottom) {
        markTop = r.top + (height - 7) / 2;
    }
    const RECT mark{square.left + 4, markTop, square.left + 11, markTop + 7};
    if (insideClip(item.hDC, mark)) {
        drawCheckMark(item.hDC, mark.left, mark.top, ink);
    }
}

void MyMenu::DrawItem(LPDRAWITEMSTRUCT item) {
    const auto* data = reinterpret_cast<const MyMenuData*>(item->itemData);
    if (data == nullptr) {
        return;
    }
    HDC dc = item->hDC;
    const int saved = SaveDC(dc);
    RECT rect = item->rcItem;
    if ((data->flags & MF_SEPARATOR) != 0) {
        fillSolid(dc, rect, kWhite);
        RECT line = rect;
        line.top = (rect.top + rect.bottom) / 2;
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        RestoreDC(dc, saved);
        return;
    }
    COLORREF border = kWhite;
    COLORREF fill = kSelectedFill;
    COLORREF textColour = kBlack;
    drawItemColours(*item, *data, rect, border, fill, textColour);
    const SplitText parts = splitText(data->text);
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const bool checked = (item->itemState & ODS_CHECKED) != 0;
    if (!selected) {
        fillSolid(dc, rect, border);
        frameSolid(dc, rect, border);
    } else {
        RECT selection = rect;
        if (checked || data->iconIndex >= 0) {
            selection.left += m_iconWidth + 5;
        }
        fillSolid(dc, selection, fill);
        textColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    drawIconColumn(*item, *data, border);

    // A bar title is laid out by the bar; a pop-up item keeps its right margin.
    RECT textRect{rect.left + m_iconWidth + kTextLeft, rect.top,
                  rect.right - (parts.shortcut.empty() ? 0 : m_iconWidth) -
                      (isBarTitle(*data) ? 0 : kTextRight),
                  rect.bottom};
    SetBkMode(dc, TRANSPARENT);
    if (HFONT font = frameFont()) {
        SelectObject(dc, font);
    }
    auto drawTexts = [&](const RECT& box, COLORREF colour) {
        SetTextColor(dc, colour);
        RECT labelBox = box;
        DrawText(dc, parts.label, &labelBox, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (!parts.shortcut.empty()) {
            RECT shortcutBox = box;
            DrawText(dc, parts.shortcut, &shortcutBox, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        }
    };
    const bool disabled = (item->itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
    if (!disabled) {
        drawTexts(textRect, textColour);
    } else if (selected) {
        drawTexts(textRect, border);
    } else {
        RECT etched = textRect;
        OffsetRect(&etched, 1, 1);
        drawTexts(etched, GetSysColor(COLOR_3DHIGHLIGHT));
        drawTexts(textRect, GetSysColor(COLOR_GRAYTEXT));
    }
    RestoreDC(dc, saved);
}
