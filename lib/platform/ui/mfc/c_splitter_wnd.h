// CSplitterWnd: a static splitter, a grid of up to 16 × 16 panes separated by bars the user
// drags.
//
// Geometry. Each column has an ideal, a minimum and a current width (rows likewise). Laying out
// (RecalcLayout, on every WM_SIZE) gives every column but the last its ideal width (0 when the
// ideal is below the minimum: the column is not shown), as far as the room goes, and the last
// column the rest; between two columns lies a gap of m_cxSplitterGap pixels, on which the bar
// (m_cxSplitter wide, centred) is drawn; each pane sits in its cell inset by m_cxBorder, with a
// border drawn around it when that is not 0. Pane (row, column) is the child with id
// AFX_IDW_PANE_FIRST + 16 · row + column.
//
// Tracking. A press on a bar (HitTest) starts tracking (StartTracking): each pointer move
// proposes the bar's new left (top) edge, TrackColumnSize (TrackRowSize) turns it into the
// column's new ideal width (the base: the proposed edge less the pane's left edge; below the
// column's minimum, 0), and the panes are laid out at once, live. Releasing the button accepts
// (StopTracking(TRUE)); StopTracking(FALSE), or losing the capture, puts the sizes from before
// the press back. Over a bar the pointer shows the sizing cursor, elsewhere the arrow; a
// subclass whose HitTest answers noHit therefore shows the arrow and tracks nothing.
//
// Drawing. WM_PAINT draws every bar, crossing and pane border through OnDrawSplitter, which a
// subclass overrides to draw them its own way (a null DC there means "invalidate the
// rectangle"). A splitter is usually a member of its frame: it does not delete itself.
#pragma once

#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

struct CCreateContext;

class CSplitterWnd : public CWnd {
  public:
    CSplitterWnd() = default;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    enum HitTestValue {
        noHit = 0,
        vSplitterBox = 1,
        hSplitterBox = 2,
        bothSplitterBox = 3,
        vSplitterBar1 = 101,          // the bar below row 0 (…115)
        hSplitterBar1 = 201,          // the bar right of column 0 (…215)
        splitterIntersection1 = 301,  // + 15 · row + column (…525)
    };
    enum ESplitType { splitBox, splitBar, splitIntersection, splitBorder };

    struct CRowColInfo {
        int nMinSize;
        int nIdealSize;
        int nCurSize;
    };

    // FALSE for more than 16 rows or columns, or when the window cannot be made.
    virtual BOOL CreateStatic(CWnd* parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                              UINT id = AFX_IDW_PANE_FIRST);
    // A pane of class `viewClass` (a view, or a frame) at (row, col); its size becomes the
    // column's ideal width and the row's ideal height.
    virtual BOOL CreateView(int row, int col, const CRuntimeClass* viewClass, SIZE initialSize,
                            CCreateContext* context);

    int GetRowCount() const { return m_nRows; }
    int GetColumnCount() const { return m_nCols; }
    void GetRowInfo(int row, int& current, int& minimum) const;
    void SetRowInfo(int row, int ideal, int minimum);
    void GetColumnInfo(int col, int& current, int& minimum) const;
    void SetColumnInfo(int col, int ideal, int minimum);
    CWnd* GetPane(int row, int col) const;
    int IdFromRowCol(int row, int col) const;
    BOOL IsChildPane(CWnd* wnd, int* row, int* col);
    virtual void RecalcLayout();
    // The frame's active view when it is one of the panes, else the pane with the focus.
    virtual CWnd* GetActivePane(int* row = nullptr, int* col = nullptr);
    // Makes the pane (`wnd`, or the one at row, col) the frame's active view, or gives it the
    // focus when it is not a view.
    virtual void SetActivePane(int row, int col, CWnd* wnd = nullptr);

  protected:
    virtual int HitTest(CPoint pt) const;
    virtual void OnDrawSplitter(CDC* dc, ESplitType type, const CRect& rect);
    // `x`: the proposed left edge of the bar right of column `col` (client coordinates).
    virtual void TrackColumnSize(int x, int col);
    virtual void TrackRowSize(int y, int row);
    virtual void StartTracking(int hit);
    virtual void StopTracking(BOOL accept);

    void OnLButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT message);
    void OnPaint();
    void OnSize(UINT type, int cx, int cy);
    void OnCaptureChanged(CWnd* wnd);

    // The cell (pane with its border) of (row, col), and the bar after column `col` / row `row`
    // across the whole client area.
    CRect CellRect(int row, int col) const;
    CRect ColumnBarRect(int col) const;
    CRect RowBarRect(int row) const;

    int m_nMaxRows = 0;
    int m_nMaxCols = 0;
    int m_nRows = 0;
    int m_nCols = 0;
    int m_cxSplitter = 7;
    int m_cySplitter = 7;
    int m_cxSplitterGap = 7;
    int m_cySplitterGap = 7;
    int m_cxBorder = 2;
    int m_cyBorder = 2;
    std::vector<CRowColInfo> m_pColInfo;
    std::vector<CRowColInfo> m_pRowInfo;

    BOOL m_bTracking = FALSE;
    int m_htTrack = noHit;
    CPoint m_ptTrackOffset;

  private:
    // Where column `col` (row `row`) starts.
    int columnLeft(int col) const;
    int rowTop(int row) const;
    // Where the gap after column `col` (row `row`) begins.
    int columnGap(int col) const;
    int rowGap(int row) const;
    void setSplitCursor(int hit) const;

    std::vector<int> m_savedColumns;  // ideal sizes when tracking started
    std::vector<int> m_savedRows;
};

}  // namespace ui
