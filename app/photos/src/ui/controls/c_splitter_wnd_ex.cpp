/*
 * Extends the splitter with size limits, a hideable column, a bitmap bar and clicks that resize
 * nothing. Drags reach TrackColumnSize or TrackRowSize, which correct the bar position before the
 * base class stores it. Hiding a column renumbers the panes and rotates the column data so that
 * the hidden column comes last, just past the reduced m_nCols; showing it reverses this. Pane ids,
 * m_pColInfo and m_colLimits must therefore always be reordered together.
 */
#include "ui/controls/c_splitter_wnd_ex.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/gdi/c_dc.h"

using namespace ui;

namespace {

// The bar position between two neighbouring lines (columns or rows), from `start` (where the
// first line's pane begins) to `end` (where the second line's pane ends, less the gap), kept
// within the limits of both lines. The limits are applied from the weakest to the strongest,
// so that when all four can hold the result is the nearest allowed position, and when they
// cannot the minimums win, the first line's first.
int limitPosition(int position, int start, int end, CSplitterWndEx::SizeLimits first,
                  CSplitterWndEx::SizeLimits second) {
    // A negative limit means none. The second line's size is `end - position`, so its maximum
    // gives a lowest position and its minimum a highest one. With start 0, end 200, a first
    // minimum of 150 and a second minimum of 100, position 120 becomes 100 and then 150: the first
    // line gets its size and the second keeps 50.
    if (second.maximum >= 0) {
        position = std::max(position, end - second.maximum);
    }
    if (first.maximum >= 0) {
        position = std::min(position, start + first.maximum);
    }
    if (second.minimum >= 0) {
        position = std::min(position, end - second.minimum);
    }
    if (first.minimum >= 0) {
        position = std::max(position, start + first.minimum);
    }
    return position;
}

// Rotates one item to the back and keeps the order of the rest: A B C with index 0 becomes B C A.
// An index outside the vector changes nothing.
template <class T>
void moveToEnd(std::vector<T>& items, std::size_t index) {
    if (index < items.size()) {
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(index),
                    items.begin() + static_cast<std::ptrdiff_t>(index) + 1, items.end());
    }
}

// The inverse of moveToEnd for the same index: B C A with index 0 becomes A B C again.
template <class T>
void moveFromEnd(std::vector<T>& items, std::size_t index) {
    if (index < items.size()) {
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(index), items.end() - 1,
                    items.end());
    }
}

}  // namespace

CSplitterWndEx::CSplitterWndEx() {
    m_cxBorder = m_cyBorder = 0;
}

const MessageMap* CSplitterWndEx::GetThisMessageMap() {
    static const MessageMap map{CSplitterWnd::GetThisMessageMap(),
                                {
                                    OnWmLButtonDown(&CSplitterWndEx::OnLButtonDown),
                                    OnWmMouseMove(&CSplitterWndEx::OnMouseMove),
                                    OnWmLButtonUp(&CSplitterWndEx::OnLButtonUp),
                                }};
    return &map;
}

const MessageMap* CSplitterWndEx::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CSplitterWndEx::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id) {
    // A negative count is raised to 0 first, since the cast would turn it into a huge size.
    m_rowLimits.assign(static_cast<std::size_t>(std::max(rows, 0)), SizeLimits{});
    m_colLimits.assign(static_cast<std::size_t>(std::max(cols, 0)), SizeLimits{});
    return CSplitterWnd::CreateStatic(parent, rows, cols, style, id);
}

bool CSplitterWndEx::LoadBarBitmap() {
    CBitmap bar;
    if (!bar.LoadBitmap(kBarBitmapId)) {
        return false;
    }
    BITMAP info{};
    bar.GetBitmap(&info);
    // One thickness serves vertical and horizontal bars alike, so the larger side is taken: a
    // bitmap of 6 by 1 gives bars of 6.
    const int size = std::max(info.bmWidth, info.bmHeight);
    m_bmBar.DeleteObject();
    m_bmBar.Attach(bar.Detach());
    m_cxSplitter = m_cySplitter = m_cxSplitterGap = m_cySplitterGap = size;
    // Before the window exists there is no layout to redo; the sizes are simply kept for later.
    if (m_hWnd != nullptr) {
        RecalcLayout();
    }
    return true;
}

// ---- Limits ------------------------------------------------------------------------------------

bool CSplitterWndEx::SetColumnLimits(int col, int minimum, int maximum) {
    // The check uses the vector's size, not m_nCols. While a column is hidden, indexes follow the
    // visible order and the last one addresses the hidden column.
    if (col < 0 || static_cast<std::size_t>(col) >= m_colLimits.size()) {
        return false;
    }
    m_colLimits[static_cast<std::size_t>(col)] = SizeLimits{minimum, maximum};
    return true;
}

bool CSplitterWndEx::SetRowLimits(int row, int minimum, int maximum) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowLimits.size()) {
        return false;
    }
    m_rowLimits[static_cast<std::size_t>(row)] = SizeLimits{minimum, maximum};
    return true;
}

CSplitterWndEx::SizeLimits CSplitterWndEx::GetColumnLimits(int col) const {
    return col >= 0 && static_cast<std::size_t>(col) < m_colLimits.size()
               ? m_colLimits[static_cast<std::size_t>(col)]
               : SizeLimits{};
}

CSplitterWndEx::SizeLimits CSplitterWndEx::GetRowLimits(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < m_rowLimits.size()
               ? m_rowLimits[static_cast<std::size_t>(row)]
               : SizeLimits{};
}

void CSplitterWndEx::TrackColumnSize(int x, int col) {
    // The last column has no right neighbour to share space with, so its position passes
    // unchanged.
    if (col + 1 < m_nCols) {
        const int left = CellRect(0, col).left + m_cxBorder;
        const int right = CellRect(0, col + 1).right - m_cxBorder;
        // The gap is taken off the end because the bar lies between the panes: `right -
        // m_cxSplitterGap - x` is what remains for the second column.
        x = limitPosition(x, left, right - m_cxSplitterGap, GetColumnLimits(col),
                          GetColumnLimits(col + 1));
    }
    CSplitterWnd::TrackColumnSize(x, col);
}

void CSplitterWndEx::TrackRowSize(int y, int row) {
    if (row + 1 < m_nRows) {
        const int top = CellRect(row, 0).top + m_cyBorder;
        const int bottom = CellRect(row + 1, 0).bottom - m_cyBorder;
        y = limitPosition(y, top, bottom - m_cySplitterGap, GetRowLimits(row),
                          GetRowLimits(row + 1));
    }
    CSplitterWnd::TrackRowSize(y, row);
}

// ---- Hiding a column ---------------------------------------------------------------------------

void CSplitterWndEx::HideColumn(int col) {
    // One column can be hidden at a time, since a single index and width are remembered, and the
    // last visible one has to stay.
    if (m_bColumnHidden || m_nCols <= 1 || col < 0 || col >= m_nCols) {
        return;
    }
    int activeRow = 0;
    int activeCol = 0;
    // Activation moves to a neighbour while the ids still match the old column order.
    if (GetActivePane(&activeRow, &activeCol) != nullptr && activeCol == col) {
        SetActivePane(activeRow, col == 0 ? 1 : 0);
    }
    const int last = m_nCols - 1;
    for (int row = 0; row < m_nRows; ++row) {
        // Fetched before the renumbering, because its id is about to be given to the next pane.
        // Hiding column 0 of A B C gives B id column 0, C column 1 and finally A column 2.
        CWnd* hidden = GetPane(row, col);
        // Ids are looked up from the lowest up, so a pane never meets the id it leaves.
        for (int c = col + 1; c <= last; ++c) {
            if (CWnd* pane = GetPane(row, c)) {
                pane->SetDlgCtrlID(IdFromRowCol(row, c - 1));
            }
        }
        if (hidden != nullptr) {
            hidden->ShowWindow(SW_HIDE);
            hidden->SetDlgCtrlID(IdFromRowCol(row, last));
        }
    }
    m_nHiddenColWidth = m_pColInfo[static_cast<std::size_t>(col)].nIdealSize;
    moveToEnd(m_pColInfo, static_cast<std::size_t>(col));
    moveToEnd(m_colLimits, static_cast<std::size_t>(col));
    m_nHiddenCol = col;
    m_bColumnHidden = true;
    // Lowered after the loop and the rotations, which work with the full set of columns, but
    // before the layout, which should leave the hidden one out.
    --m_nCols;
    RecalcLayout();
}

void CSplitterWndEx::ShowColumn() {
    if (!m_bColumnHidden) {
        return;
    }
    const int col = m_nHiddenCol;
    const int last = m_nCols;  // the hidden panes' index
    // Raised first, so that the hidden panes' index counts as a column again.
    ++m_nCols;
    for (int row = 0; row < m_nRows; ++row) {
        CWnd* hidden = GetPane(row, last);
        // Runs from the highest column down, the reverse of HideColumn, so each pane moves to an
        // id that has already been vacated or belongs to the hidden pane fetched above.
        for (int c = last - 1; c >= col; --c) {
            if (CWnd* pane = GetPane(row, c)) {
                pane->SetDlgCtrlID(IdFromRowCol(row, c + 1));
            }
        }
        if (hidden != nullptr) {
            hidden->SetDlgCtrlID(IdFromRowCol(row, col));
            // Shows the pane without activating it, so the focus stays where it is.
            hidden->ShowWindow(SW_SHOWNA);
        }
    }
    moveFromEnd(m_pColInfo, static_cast<std::size_t>(col));
    moveFromEnd(m_colLimits, static_cast<std::size_t>(col));
    // Follows the rotation, as index `col` refers to the returning column only from then on.
    m_pColInfo[static_cast<std::size_t>(col)].nIdealSize = m_nHiddenColWidth;
    m_bColumnHidden = false;
    m_nHiddenCol = -1;
    RecalcLayout();
}

// ---- Bars --------------------------------------------------------------------------------------

int CSplitterWndEx::HitTest(CPoint pt) const {
    // While the bars are locked, no point counts as being on one.
    return m_bBarsLocked ? noHit : CSplitterWnd::HitTest(pt);
}

void CSplitterWndEx::OnDrawSplitter(CDC* dc, ESplitType type, const CRect& rect) {
    // Borders are not painted. A null DC is a request without drawing and goes to the base class
    // below.
    if (dc != nullptr && type == splitBorder) {
        return;
    }
    if (dc == nullptr || type != splitBar || m_bmBar.GetSafeHandle() == nullptr) {
        CSplitterWnd::OnDrawSplitter(dc, type, rect);
        return;
    }
    BITMAP info{};
    m_bmBar.GetBitmap(&info);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* previous = memory.SelectObject(&m_bmBar);
    // Stretches the whole bitmap over the bar, so one small image serves any length.
    dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0, info.bmWidth,
                   info.bmHeight, SRCCOPY);
    memory.SelectObject(previous);
}

void CSplitterWndEx::OnLButtonDown(UINT flags, CPoint point) {
    m_ptDown = point;
    // Set before the base class handles the press, so each press starts out as a click.
    m_bNotMoved = true;
    CSplitterWnd::OnLButtonDown(flags, point);
}

void CSplitterWndEx::OnMouseMove(UINT flags, CPoint point) {
    // A shift of one pixel on either axis still counts as a click. Once cleared, the flag stays
    // cleared until the next press, even if the pointer returns.
    if (m_bTracking && (std::abs(point.x - m_ptDown.x) > 1 || std::abs(point.y - m_ptDown.y) > 1)) {
        m_bNotMoved = false;
    }
    CSplitterWnd::OnMouseMove(flags, point);
}

void CSplitterWndEx::OnLButtonUp(UINT flags, CPoint point) {
    if (m_bTracking && m_bNotMoved) {
        StopTracking(FALSE);  // a click on the bar: the sizes of the press come back
        return;
    }
    CSplitterWnd::OnLButtonUp(flags, point);
}
