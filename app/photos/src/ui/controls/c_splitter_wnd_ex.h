// CSplitterWndEx: the static splitter of the main window. Its bars are drawn from bitmap 228 of
// the program's resources, every column and row keeps within a minimum and a maximum size while
// a bar is dragged, one column can be hidden and shown again at its former width, the owner can
// lock the bars, and a click on a bar without movement changes nothing.
//
// Sizes. Bars and gaps are 7 pixels until LoadBarBitmap succeeds, then the larger side of the
// bitmap; panes have no border. Limits are written by the owner after creation (a negative
// value is no limit). While a bar is dragged the proposed position is kept inside the interval
// all four limits of the two neighbouring columns (rows) allow; when the window is too small
// for all of them the minimums win, the first column's (row's) first.
//
// Clicks. A release while the pointer has moved no more than one pixel from the press (in x and
// y) cancels the tracking: the panes get back the sizes they had at the press.
//
// UI thread only; like its base, the splitter is a member of its owner and does not delete
// itself.
#pragma once

#include <vector>

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_splitter_wnd.h"

class CSplitterWndEx : public ui::CSplitterWnd {
  public:
    // The bar bitmap's resource id.
    static constexpr ui::UINT kBarBitmapId = 228;

    struct SizeLimits {
        int minimum = -1;  // negative: no limit
        int maximum = -1;
    };

    CSplitterWndEx();

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Makes room for the limits of `rows` rows and `cols` columns (none set), then creates
    // as the base does.
    ui::BOOL CreateStatic(ui::CWnd* parent, int rows, int cols,
                          ui::DWORD style = ui::WS_CHILD | ui::WS_VISIBLE,
                          ui::UINT id = ui::AFX_IDW_PANE_FIRST) override;

    // Loads bitmap 228; bars and gaps become the larger of its width and height. False (sizes
    // unchanged) when the program has no such bitmap.
    bool LoadBarBitmap();

    // The limits of a column or row; false for an index the splitter was not created with.
    bool SetColumnLimits(int col, int minimum, int maximum);
    bool SetRowLimits(int row, int minimum, int maximum);
    SizeLimits GetColumnLimits(int col) const;
    SizeLimits GetRowLimits(int row) const;

    // Hides column `col` (1 unless said otherwise): when the active pane lies in it, the pane
    // of column 0 of its row (column 1 when hiding column 0) becomes active; its panes are
    // hidden, the columns after it move down one index (panes, ids, sizes and limits) and the
    // others share the width. Nothing when a column is hidden already or it is the only one.
    void HideColumn(int col = 1);
    // Shows the hidden column again at its place with its panes, ids, ideal width and limits.
    void ShowColumn();
    bool IsColumnHidden() const { return m_bColumnHidden; }
    int HiddenColumn() const { return m_nHiddenCol; }

    // While set, no point of the splitter is a bar: nothing can be dragged or clicked and the
    // pointer keeps the arrow.
    bool m_bBarsLocked = false;

  protected:
    int HitTest(ui::CPoint pt) const override;
    void OnDrawSplitter(ui::CDC* dc, ESplitType type, const ui::CRect& rect) override;
    void TrackColumnSize(int x, int col) override;
    void TrackRowSize(int y, int row) override;

    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);

  private:
    ui::CBitmap m_bmBar;
    std::vector<SizeLimits> m_colLimits;
    std::vector<SizeLimits> m_rowLimits;
    bool m_bColumnHidden = false;
    int m_nHiddenCol = -1;
    int m_nHiddenColWidth = 0;
    ui::CPoint m_ptDown;
    bool m_bNotMoved = false;
};
