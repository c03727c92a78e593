/*
 * Keeps a record beside each row of a native list box and paints the row from it. The list box
 * stores a raw pointer to the record as item data while m_rows owns the record, so rows must be
 * added and removed through the methods here to keep the two in step. Painting, selection and
 * deletion find the record through GetRow. m_pendingRow links key handling to painting: OnKeyDown
 * sets it before the selection moves, and DrawItem then paints that row as unselected.
 */
#include "ui/contacts/c_list_box_ex.h"

#include <algorithm>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/window_types.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/message_map.h"

using namespace ui;

CListBoxEx::CListBoxEx()
    : m_selectedTextColour(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_textColour(GetSysColor(COLOR_WINDOWTEXT)),
      m_selectionColour(GetSysColor(COLOR_HIGHLIGHT)),
      m_background(GetSysColor(COLOR_WINDOW)),
      m_disabledBackground(GetSysColor(COLOR_INACTIVEBORDER)) {}

CListBoxEx::~CListBoxEx() = default;

const MessageMap* CListBoxEx::GetThisMessageMap() {
    static const MessageMap map{
        CListBox::GetThisMessageMap(),
        {OnWmCtlColorReflect(&CListBoxEx::CtlColor),
         OnControlReflectEx(LBN_SELCHANGE, &CListBoxEx::OnReflectSelChange),
         OnWmKeyDown(&CListBoxEx::OnKeyDown), OnWmMouseWheel(&CListBoxEx::OnMouseWheel)}};
    return &map;
}

const MessageMap* CListBoxEx::GetMessageMap() const {
    return GetThisMessageMap();
}

int CListBoxEx::InsertRow(int index, const std::u16string& text, std::unique_ptr<Row> row) {
    const int at = InsertString(index, reinterpret_cast<LPCWSTR>(text.c_str()));
    // On failure nothing is stored, and the record is freed with `row` on return.
    if (at < 0) {
        return at;
    }
    // The raw pointer has to be taken before the move below, which leaves `row` empty.
    SetItemDataPtr(at, row.get());
    m_rows.push_back(std::move(row));
    return at;
}

CListBoxEx::Row* CListBoxEx::GetRow(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    void* data = GetItemDataPtr(index);
    // A failed lookup comes back as LB_ERR cast to a pointer, which is not null and must not be
    // used as a record.
    if (data == reinterpret_cast<void*>(static_cast<intptr_t>(LB_ERR))) {
        return nullptr;
    }
    return static_cast<Row*>(data);
}

void CListBoxEx::DeleteRow(int index) {
    // The record is looked up while the index still means this row; after DeleteString it would
    // belong to the next one. A null record matches nothing in m_rows.
    Row* row = GetRow(index);
    if (index < 0 || index >= GetCount()) {
        return;
    }
    // The pending index follows its row. With row 5 pending, deleting row 2 makes it 4, deleting
    // row 5 makes it -1, and deleting row 7 leaves it alone.
    if (m_pendingRow == index) {
        m_pendingRow = -1;
    } else if (m_pendingRow > index) {
        --m_pendingRow;
    }
    DeleteString(static_cast<UINT>(index));
    std::erase_if(m_rows, [row](const std::unique_ptr<Row>& owned) { return owned.get() == row; });
}

void CListBoxEx::ResetRows() {
    ResetContent();
    m_rows.clear();
    m_pendingRow = -1;
}

std::vector<int> CListBoxEx::GetSelectedRows() const {
    // GetSelCount gives LB_ERR (-1) for a single-selection box; without the clamp it would turn
    // into a huge size.
    std::vector<int> rows(static_cast<size_t>(std::max(GetSelCount(), 0)));
    if (!rows.empty()) {
        rows.resize(static_cast<size_t>(GetSelItems(static_cast<int>(rows.size()), rows.data())));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CListBoxEx::MeasureItem(LPMEASUREITEMSTRUCT item) {
    item->itemWidth = 200;
    item->itemHeight = static_cast<UINT>(m_rowHeight);
}

void CListBoxEx::DrawItem(LPDRAWITEMSTRUCT item) {
    const int index = static_cast<int>(item->itemID);
    Row* row = GetRow(index);
    if (row == nullptr) {
        return;
    }
    bool selected = (item->itemState & ODS_SELECTED) != 0;
    if (m_pendingRow >= 0 && GetRow(m_pendingRow) == row) {
        selected = false;
    }
    CDC* dc = CDC::FromHandle(item->hDC);
    const RECT& rect = item->rcItem;

    if (selected && !row->disabled) {
        CBrush selection(m_selectionColour);
        dc->FillRect(&rect, &selection);
    } else {
        dc->FillRect(&rect, &m_background);
    }

    LOGFONTW logFont{};
    CFont* listFont = GetFont();
    if (listFont != nullptr) {
        listFont->GetLogFont(&logFont);
    }
    // The row's font is the list's own with the weight replaced, so a bold row keeps the same face
    // and size.
    logFont.lfWeight = row->bold ? 700 : 400;
    CFont font;
    font.CreateFontIndirect(&logFont);
    CFont* oldFont = dc->SelectObject(&font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(row->disabled ? GetSysColor(COLOR_BTNSHADOW)
                                   : (selected ? m_selectedTextColour : m_textColour));
    const std::u16string text = GetText(index);
    // kIndentOnly takes this branch too, so its text lines up with rows that have icons: with the
    // default sizes it starts 10 + 2 * 4 = 18 pixels in, against 5 for kNoIcon.
    if (row->icon != kNoIcon) {
        dc->TextOut(rect.left + m_iconWidth + 2 * m_iconLeftMargin, rect.top + m_iconTopMargin + 1,
                    text);
    } else {
        dc->TextOut(rect.left + 5, rect.top, text);
    }
    // The local font must leave the DC before it is destroyed at the end of the method.
    dc->SelectObject(oldFont);

    UINT icon = row->icon;
    if ((item->itemAction & ODA_SELECT) != 0 && selected && !row->disabled &&
        row->selectedIcon != 0) {
        icon = row->selectedIcon;
    }
    if (icon != kNoIcon && icon != kIndentOnly) {
        drawIcon(*dc, icon, rect);
    }
}

void CListBoxEx::drawIcon(CDC& dc, UINT id, const RECT& rowRect) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(id)) {
        return;
    }
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&bitmap);
    dc.TransparentBlt(rowRect.left + m_iconLeftMargin, rowRect.top + m_iconTopMargin, m_iconWidth,
                      m_iconHeight, &memory, 0, 0, m_iconWidth, m_iconHeight, RGB(255, 255, 255));
    memory.SelectObject(old);
}

HBRUSH CListBoxEx::CtlColor(CDC*, UINT) {
    return IsWindowEnabled() ? static_cast<HBRUSH>(m_background)
                             : static_cast<HBRUSH>(m_disabledBackground);
}

BOOL CListBoxEx::OnReflectSelChange() {
    for (int index : GetSelectedRows()) {
        if (index == m_pendingRow) {
            m_pendingRow = -1;
            Invalidate();
        }
        Row* row = GetRow(index);
        if (row != nullptr && row->disabled) {
            // SetSel sends no LBN_SELCHANGE, so this does not run the handler again. The loop
            // walks a copy of the selection and is not disturbed.
            SetSel(index, FALSE);
        }
    }
    // The parent hears of the change as well.
    return FALSE;
}

void CListBoxEx::OnKeyDown(UINT key, UINT, UINT) {
    // Shift and Ctrl alone do not move the selection, so no row is marked for them. The mark must
    // be set before Default, which lets the list box act on the key.
    if (key != VK_SHIFT && key != VK_CONTROL) {
        const std::vector<int> selected = GetSelectedRows();
        if (!selected.empty()) {
            m_pendingRow = selected.front();
        }
    }
    Default();
}

BOOL CListBoxEx::OnMouseWheel(UINT, short, CPoint) {
    // The list scrolls with drawing off, then draws once: no row flickers on the way.
    SetRedraw(FALSE);
    const BOOL scrolled = static_cast<BOOL>(Default());
    SetRedraw(TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
    return scrolled;
}
