// CListBoxEx: an owner-drawn, multiple-selection list box whose rows carry a record: an optional
// icon (drawn transparent over white), a bold face, and a disabled state that draws the row in
// the button-shadow colour and never lets it stay selected.
//
// The box owns the records of its rows: a row added with InsertRow is deleted with its record
// by DeleteRow, ResetRows or the box's destruction. The template's list box uses
// LBS_OWNERDRAWVARIABLE, LBS_HASSTRINGS, LBS_EXTENDEDSEL, LBS_NOINTEGRALHEIGHT and LBS_NOTIFY.
// LBN_SELCHANGE reaches the box reflected and then the parent as well. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/c_list_box.h"
#include "platform/ui/gdi/c_gdi_object.h"

class VlDatastoreObject;

class CListBoxEx : public ui::CListBox {
  public:
    // Icon ids with a meaning of their own.
    static constexpr ui::UINT kNoIcon = 0;
    static constexpr ui::UINT kIndentOnly = 1;

    struct Row {
        ui::UINT icon = kNoIcon;
        // Drawn instead of the icon while the row is selected; 0: the icon.
        ui::UINT selectedIcon = 0;
        bool disabled = false;
        bool bold = false;
        // The row's contact or contact list (borrowed), for the boxes that list them.
        VlDatastoreObject* object = nullptr;
    };

    CListBoxEx();
    ~CListBoxEx() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Inserts `text` at `index` (-1: at the end) with its record; the new index, or LB_ERR.
    int InsertRow(int index, const std::u16string& text, std::unique_ptr<Row> row);
    // The row's record; none out of range or for a row added without one.
    Row* GetRow(int index) const;
    // Removes the row and deletes its record.
    void DeleteRow(int index);
    // Removes every row and deletes every record.
    void ResetRows();
    // The selected rows, in ascending order.
    std::vector<int> GetSelectedRows() const;

    void MeasureItem(ui::LPMEASUREITEMSTRUCT item) override;
    void DrawItem(ui::LPDRAWITEMSTRUCT item) override;

    ui::HBRUSH CtlColor(ui::CDC* dc, ui::UINT type);
    ui::BOOL OnReflectSelChange();
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);

    ui::COLORREF m_selectedTextColour;
    ui::COLORREF m_textColour;
    ui::COLORREF m_selectionColour;
    int m_iconWidth = 10;
    int m_iconHeight = 16;
    int m_iconLeftMargin = 4;
    int m_iconTopMargin = 2;
    int m_rowHeight = 2 * 2 + 16;
    // A row drawn as unselected until the selection next changes (-1: none): the row a key
    // press leaves, so that it does not flash before the list moves the selection.
    int m_pendingRow = -1;

  private:
    void drawIcon(ui::CDC& dc, ui::UINT id, const ui::RECT& rowRect);

    ui::CBrush m_background;
    // The brush of a disabled list, kept while the list paints with it.
    ui::CBrush m_disabledBackground;
    std::vector<std::unique_ptr<Row>> m_rows;
};
