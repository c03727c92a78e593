/*
 * Splits a window into a grid of child panes and lets the user drag the bars between them. Ideal
 * sizes are the input: CreateView, SetColumnInfo, SetRowInfo and the drag handlers write them, and
 * RecalcLayout turns them into current sizes, from which pane placement, hit testing and painting
 * all derive their coordinates. A drag passes one hit code from HitTest through StartTracking to
 * the mouse-move handler, which changes ideal sizes and lays out again until StopTracking keeps or
 * restores them. CreateStatic has to come first, since it sizes the row and column tables that the
 * other methods index.
 */
#include "platform/ui/mfc/c_splitter_wnd.h"

#include <algorithm>

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/mfc/c_window_dc.h"

namespace ui {
namespace {

// Pane ids hold the column in steps of 16 per row, so a larger grid would give two panes the same
// id.
constexpr int kMaxPanes = 16;

// Current sizes along one direction: every line but the last gets its ideal size (none when
// that is below its minimum) as far as the room goes, the last one the rest.
void layoutLines(std::vector<CSplitterWnd::CRowColInfo>& lines, int count, int room, int gap) {
    // With room 300, gap 7 and ideals 100, 50 (minimum 60) and anything for the last, the sizes
    // come out as 100, 0 and 186: 300 − 100 − 7 = 193, then 193 − 0 − 7 = 186. A hidden line still
    // costs its gap, which leaves its bar there to be dragged open again.
    int left = std::max(0, room);
    for (int i = 0; i < count; ++i) {
        CSplitterWnd::CRowColInfo& line = lines[static_cast<std::size_t>(i)];
        if (i == count - 1) {
            line.nCurSize = left;
            break;
        }
        // The zero is written back to the ideal size, so a line hidden here stays hidden when the
        // window grows, until a drag or a setter gives it a new ideal.
        if (line.nIdealSize < line.nMinSize) {
            line.nIdealSize = 0;  // too small to be seen
        }
        // Clamping to the room left changes only the current size; the ideal survives a small
        // window and applies again once there is room.
        line.nCurSize = std::clamp(line.nIdealSize, 0, left);
        left -= line.nCurSize;
        // Taking no more than what is left keeps the room from going negative, which would make
        // the next clamp's bounds invalid.
        left -= std::min(gap, left);
    }
}

}  // namespace

const CRuntimeClass* CSplitterWnd::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CSplitterWnd>("CSplitterWnd", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CSplitterWnd::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSplitterWnd::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    OnWmLButtonDown(&CSplitterWnd::OnLButtonDown),
                                    OnWmMouseMove(&CSplitterWnd::OnMouseMove),
                                    OnWmLButtonUp(&CSplitterWnd::OnLButtonUp),
                                    OnWmSetCursor(&CSplitterWnd::OnSetCursor),
                                    OnWmPaint(&CSplitterWnd::OnPaint),
                                    OnWmSize(&CSplitterWnd::OnSize),
                                    OnWmCaptureChanged(&CSplitterWnd::OnCaptureChanged),
                                }};
    return &map;
}

const MessageMap* CSplitterWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation ----------------------------------------------------------------------------------

BOOL CSplitterWnd::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id) {
    if (parent == nullptr || rows < 1 || cols < 1 || rows > kMaxPanes || cols > kMaxPanes) {
        return FALSE;
    }
    // The counts and tables are filled before the window is made, so a WM_SIZE arriving during
    // creation finds a complete grid. The current size of −1 marks a line not yet laid out; the
    // geometry helpers count it as 0.
    m_nRows = m_nMaxRows = rows;
    m_nCols = m_nMaxCols = cols;
    m_pRowInfo.assign(static_cast<std::size_t>(rows), CRowColInfo{0, 0, -1});
    m_pColInfo.assign(static_cast<std::size_t>(cols), CRowColInfo{0, 0, -1});
    const LPCWSTR className = AfxRegisterWndClass(CS_DBLCLKS);
    return CreateEx(0, className, nullptr, style, 0, 0, 0, 0, parent->m_hWnd,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CSplitterWnd::CreateView(int row, int col, const CRuntimeClass* viewClass, SIZE initialSize,
                              CCreateContext* context) {
    if (row < 0 || row >= m_nRows || col < 0 || col >= m_nCols || viewClass == nullptr ||
        GetPane(row, col) != nullptr) {
        return FALSE;
    }
    // Panes of one column share its width and panes of one row its height, so the last CreateView
    // for a column or row decides its ideal size.
    m_pColInfo[static_cast<std::size_t>(col)].nIdealSize = initialSize.cx;
    m_pRowInfo[static_cast<std::size_t>(row)].nIdealSize = initialSize.cy;
    CObject* object = viewClass->CreateObject();
    // The cast gives null both for a class without a factory and for an object that is not a
    // window; the delete covers both, as deleting null does nothing.
    auto* pane = dynamic_cast<CWnd*>(object);
    if (pane == nullptr) {
        delete object;
        return FALSE;
    }
    // The pane starts at the client origin with its initial size; the next RecalcLayout moves it
    // into its cell. WS_BORDER is taken out of its style because the splitter paints the pane
    // borders itself.
    const RECT rect{0, 0, initialSize.cx, initialSize.cy};
    // A pane that cannot be made has deleted itself (PostNcDestroy).
    return pane->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW & ~WS_BORDER, rect, this,
                        static_cast<UINT>(IdFromRowCol(row, col)), context);
}

// ---- Panes and sizes ---------------------------------------------------------------------------

int CSplitterWnd::IdFromRowCol(int row, int col) const {
    // Pane (2, 3) gets AFX_IDW_PANE_FIRST + 35. Neither index is checked here, and a column of 16
    // or more would run into the next row's ids.
    return static_cast<int>(AFX_IDW_PANE_FIRST) + row * 16 + col;
}

CWnd* CSplitterWnd::GetPane(int row, int col) const {
    return FromHandle(ui::GetDlgItem(m_hWnd, IdFromRowCol(row, col)));
}

BOOL CSplitterWnd::IsChildPane(CWnd* wnd, int* row, int* col) {
    // Only direct children count: a control inside a pane is not itself a pane. On FALSE, `row`
    // and `col` are left untouched.
    if (wnd == nullptr || ui::GetParent(wnd->m_hWnd) != m_hWnd) {
        return FALSE;
    }
    const int offset = wnd->GetDlgCtrlID() - static_cast<int>(AFX_IDW_PANE_FIRST);
    // Reverses IdFromRowCol: offset 35 is row 2, column 3. The column needs its own test, since in
    // a 2 × 2 grid offset 5 passes as row 0 but names column 5.
    if (offset < 0 || offset / 16 >= m_nRows || offset % 16 >= m_nCols) {
        return FALSE;
    }
    if (row != nullptr) {
        *row = offset / 16;
    }
    if (col != nullptr) {
        *col = offset % 16;
    }
    return TRUE;
}

void CSplitterWnd::GetRowInfo(int row, int& current, int& minimum) const {
    // at() throws std::out_of_range for a row outside the grid, here and in the other three size
    // accessors.
    const CRowColInfo& info = m_pRowInfo.at(static_cast<std::size_t>(row));
    current = info.nCurSize;
    minimum = info.nMinSize;
}

void CSplitterWnd::SetRowInfo(int row, int ideal, int minimum) {
    CRowColInfo& info = m_pRowInfo.at(static_cast<std::size_t>(row));
    // Only the wishes change here; the panes keep their places until the next RecalcLayout.
    info.nIdealSize = ideal;
    info.nMinSize = minimum;
}

void CSplitterWnd::GetColumnInfo(int col, int& current, int& minimum) const {
    const CRowColInfo& info = m_pColInfo.at(static_cast<std::size_t>(col));
    current = info.nCurSize;
    minimum = info.nMinSize;
}

void CSplitterWnd::SetColumnInfo(int col, int ideal, int minimum) {
    CRowColInfo& info = m_pColInfo.at(static_cast<std::size_t>(col));
    info.nIdealSize = ideal;
    info.nMinSize = minimum;
}

CWnd* CSplitterWnd::GetActivePane(int* row, int* col) {
    CWnd* pane = nullptr;
    if (CFrameWnd* frame = GetParentFrame()) {
        pane = frame->GetActiveView();
    }
    // The frame's active view may lie outside this splitter, so it has to pass the pane test
    // before the focus window is tried. The focus window must be the pane itself, not a child of
    // it.
    if (pane == nullptr || !IsChildPane(pane, row, col)) {
        pane = GetFocus();
        if (pane == nullptr || !IsChildPane(pane, row, col)) {
            return nullptr;
        }
    }
    return pane;
}

void CSplitterWnd::SetActivePane(int row, int col, CWnd* wnd) {
    // A given `wnd` wins over `row` and `col`, which are then not looked at.
    CWnd* pane = wnd != nullptr ? wnd : GetPane(row, col);
    if (pane == nullptr) {
        return;
    }
    CFrameWnd* frame = GetParentFrame();
    // The run-time class check is what makes the static_cast to CView valid; other panes, such as
    // frames, just take the focus.
    if (frame != nullptr && pane->IsKindOf(CView::GetThisClass())) {
        frame->SetActiveView(static_cast<CView*>(pane));
    } else {
        pane->SetFocus();
    }
}

// ---- Layout ------------------------------------------------------------------------------------

int CSplitterWnd::columnLeft(int col) const {
    int x = 0;
    for (int c = 0; c < col; ++c) {
        // With widths 100 and 50 and a gap of 7, column 2 starts at 100 + 7 + 50 + 7 = 164. Sizes
        // not yet laid out are −1 and count as 0.
        x += std::max(0, m_pColInfo[static_cast<std::size_t>(c)].nCurSize) + m_cxSplitterGap;
    }
    return x;
}

int CSplitterWnd::rowTop(int row) const {
    int y = 0;
    for (int r = 0; r < row; ++r) {
        y += std::max(0, m_pRowInfo[static_cast<std::size_t>(r)].nCurSize) + m_cySplitterGap;
    }
    return y;
}

int CSplitterWnd::columnGap(int col) const {
    return columnLeft(col) + std::max(0, m_pColInfo[static_cast<std::size_t>(col)].nCurSize);
}

int CSplitterWnd::rowGap(int row) const {
    return rowTop(row) + std::max(0, m_pRowInfo[static_cast<std::size_t>(row)].nCurSize);
}

CRect CSplitterWnd::CellRect(int row, int col) const {
    const int x = columnLeft(col);
    const int y = rowTop(row);
    return CRect(x, y, x + std::max(0, m_pColInfo[static_cast<std::size_t>(col)].nCurSize),
                 y + std::max(0, m_pRowInfo[static_cast<std::size_t>(row)].nCurSize));
}

CRect CSplitterWnd::ColumnBarRect(int col) const {
    CRect client;
    GetClientRect(&client);
    // The bar is never wider than its gap, so it cannot cover the panes. A 5 pixel bar in a 7
    // pixel gap starts 1 pixel in.
    const int width = std::min(m_cxSplitter, m_cxSplitterGap);
    const int left = columnGap(col) + (m_cxSplitterGap - width) / 2;
    return CRect(left, client.top, left + width, client.bottom);
}

CRect CSplitterWnd::RowBarRect(int row) const {
    CRect client;
    GetClientRect(&client);
    const int height = std::min(m_cySplitter, m_cySplitterGap);
    const int top = rowGap(row) + (m_cySplitterGap - height) / 2;
    return CRect(client.left, top, client.right, top + height);
}

void CSplitterWnd::RecalcLayout() {
    // Size messages can come before CreateStatic has set up a grid, and callers may ask for a
    // layout without a window.
    if (m_hWnd == nullptr || m_nCols == 0 || m_nRows == 0) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    layoutLines(m_pColInfo, m_nCols, client.Width(), m_cxSplitterGap);
    layoutLines(m_pRowInfo, m_nRows, client.Height(), m_cySplitterGap);
    for (int row = 0; row < m_nRows; ++row) {
        for (int col = 0; col < m_nCols; ++col) {
            // Cells without a pane are skipped but keep their space, so panes can be created one
            // at a time.
            const HWND pane = ui::GetDlgItem(m_hWnd, IdFromRowCol(row, col));
            if (pane == nullptr) {
                continue;
            }
            CRect cell = CellRect(row, col);
            // A hidden column's cell has width 0, and the default border of 2 on each side makes
            // that −4; the max below brings it back to 0.
            cell.DeflateRect(m_cxBorder, m_cyBorder);
            ui::MoveWindow(pane, cell.left, cell.top, std::max(0, cell.Width()),
                           std::max(0, cell.Height()), TRUE);
        }
    }
    // The bars and borders are painted by the splitter itself, so moving the panes is not enough
    // to redraw them at their new places.
    Invalidate(TRUE);
}

void CSplitterWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    // Minimising keeps the last layout instead of squeezing the panes into an empty client area.
    if (type != SIZE_MINIMIZED) {
        RecalcLayout();
    }
}

// ---- Hit testing and tracking ------------------------------------------------------------------

int CSplitterWnd::HitTest(CPoint pt) const {
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(pt)) {
        return noHit;
    }
    int col = -1;
    // The last column has no gap after it, hence c + 1. The whole gap is tested, not just the bar
    // drawn in it, so a thin bar is still easy to grab.
    for (int c = 0; c + 1 < m_nCols; ++c) {
        const int gapLeft = columnGap(c);
        if (pt.x >= gapLeft && pt.x < gapLeft + m_cxSplitterGap) {
            col = c;
        }
    }
    int row = -1;
    for (int r = 0; r + 1 < m_nRows; ++r) {
        const int gapTop = rowGap(r);
        if (pt.y >= gapTop && pt.y < gapTop + m_cySplitterGap) {
            row = r;
        }
    }
    // Crossings are tested first because such a point lies in both a row gap and a column gap. Row
    // 1, column 2 gives 301 + 15 + 2 = 318; 15 is enough because 16 columns have 15 gaps.
    if (col >= 0 && row >= 0) {
        return splitterIntersection1 + row * 15 + col;
    }
    if (row >= 0) {
        return vSplitterBar1 + row;
    }
    if (col >= 0) {
        return hSplitterBar1 + col;
    }
    return noHit;
}

void CSplitterWnd::setSplitCursor(int hit) const {
    StandardCursorId cursor = IDC_ARROW;
    // The codes are tested from the highest range down; in the other order a crossing would
    // already match the first bar test.
    if (hit >= splitterIntersection1) {
        cursor = IDC_SIZEALL;
    } else if (hit >= hSplitterBar1) {
        cursor = IDC_SIZEWE;
    } else if (hit >= vSplitterBar1) {
        cursor = IDC_SIZENS;
    }
    SetCursor(LoadCursor(nullptr, cursor));
}

void CSplitterWnd::StartTracking(int hit) {
    // Anything below the first bar code, noHit included, starts nothing, so the button handler can
    // pass on HitTest's answer unchecked.
    if (hit < vSplitterBar1 || m_bTracking) {
        return;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    // The proposed edge is where the gap begins, wherever on the bar the press was.
    CPoint gap(cursor.x, cursor.y);
    if (hit >= splitterIntersection1) {
        const int index = hit - splitterIntersection1;
        gap = CPoint(columnGap(index % 15), rowGap(index / 15));
    } else if (hit >= hSplitterBar1) {
        gap.x = columnGap(hit - hSplitterBar1);
    } else {
        gap.y = rowGap(hit - vSplitterBar1);
    }
    // Remembers where in the gap the press landed, so the bar does not jump: a gap at 100 pressed
    // at 103 gives 3, and a later pointer at 123 proposes 120. For a single bar the other axis
    // gets 0.
    m_ptTrackOffset = CPoint(cursor.x - gap.x, cursor.y - gap.y);
    m_savedColumns.clear();
    m_savedRows.clear();
    // Ideal sizes are saved, not current ones, because they are what a drag overwrites and what
    // RecalcLayout works from.
    for (const CRowColInfo& c : m_pColInfo) {
        m_savedColumns.push_back(c.nIdealSize);
    }
    for (const CRowColInfo& r : m_pRowInfo) {
        m_savedRows.push_back(r.nIdealSize);
    }
    m_htTrack = hit;
    m_bTracking = TRUE;
    SetCapture();
    setSplitCursor(hit);
}

void CSplitterWnd::StopTracking(BOOL accept) {
    if (!m_bTracking) {
        return;
    }
    m_bTracking = FALSE;  // before the capture goes, which calls here again
    // When tracking ends because the capture was lost, another window may hold it now, and that
    // one must keep it.
    if (GetCapture() == this) {
        ReleaseCapture();
    }
    // Accepting needs no work on the sizes, as each move has already stored and laid them out.
    if (!accept) {
        for (std::size_t i = 0; i < m_savedColumns.size() && i < m_pColInfo.size(); ++i) {
            m_pColInfo[i].nIdealSize = m_savedColumns[i];
        }
        for (std::size_t i = 0; i < m_savedRows.size() && i < m_pRowInfo.size(); ++i) {
            m_pRowInfo[i].nIdealSize = m_savedRows[i];
        }
        RecalcLayout();
    }
    m_htTrack = noHit;
}

void CSplitterWnd::TrackColumnSize(int x, int col) {
    CRowColInfo& info = m_pColInfo[static_cast<std::size_t>(col)];
    // `x` is where the gap should begin, so the distance from the column's left edge is its width.
    // A column starting at 107 with edge 157 gets 50; with a minimum of 60 it gets 0. Dragging
    // left of the start gives a negative width, which a minimum of 0 also turns into 0.
    const int width = x - columnLeft(col);
    info.nIdealSize = width < info.nMinSize ? 0 : width;  // below its minimum the column goes
}

void CSplitterWnd::TrackRowSize(int y, int row) {
    CRowColInfo& info = m_pRowInfo[static_cast<std::size_t>(row)];
    const int height = y - rowTop(row);
    info.nIdealSize = height < info.nMinSize ? 0 : height;
}

void CSplitterWnd::OnLButtonDown(UINT, CPoint point) {
    if (!m_bTracking) {
        StartTracking(HitTest(point));
    }
}

void CSplitterWnd::OnMouseMove(UINT, CPoint point) {
    if (!m_bTracking) {
        setSplitCursor(HitTest(point));
        return;
    }
    // Taking off the press offset turns the pointer position into the gap's start, which is what
    // TrackColumnSize and TrackRowSize expect.
    const CPoint edge = point - m_ptTrackOffset;
    if (m_htTrack >= splitterIntersection1) {
        // Undoes HitTest's coding: index 17 is column 2, row 1. Both sizes are set before the
        // single RecalcLayout below, so a crossing moves in one step.
        const int index = m_htTrack - splitterIntersection1;
        TrackColumnSize(edge.x, index % 15);
        TrackRowSize(edge.y, index / 15);
    } else if (m_htTrack >= hSplitterBar1) {
        TrackColumnSize(edge.x, m_htTrack - hSplitterBar1);
    } else {
        TrackRowSize(edge.y, m_htTrack - vSplitterBar1);
    }
    RecalcLayout();
}

void CSplitterWnd::OnLButtonUp(UINT, CPoint) {
    // Harmless without a drag, since StopTracking returns at once when nothing is tracked.
    StopTracking(TRUE);
}

void CSplitterWnd::OnCaptureChanged(CWnd* wnd) {
    // An accepted drag clears m_bTracking before it releases the capture, so the message that
    // follows does not undo it here.
    if (m_bTracking && wnd != this) {
        StopTracking(FALSE);
    }
}

BOOL CSplitterWnd::OnSetCursor(CWnd* wnd, UINT hit, UINT message) {
    // Non-client hits, windows other than the splitter and a running drag go to the base class.
    if (hit == HTCLIENT && wnd == this && !m_bTracking) {
        return TRUE;  // the pointer's move chooses it (OnMouseMove)
    }
    return CWnd::OnSetCursor(wnd, hit, message);
}

// ---- Drawing -----------------------------------------------------------------------------------

void CSplitterWnd::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // Each bar runs across the whole client area, so the crossings are painted after both sets of
    // bars to cover the edge lines that meet there.
    for (int col = 0; col + 1 < m_nCols; ++col) {
        OnDrawSplitter(&dc, splitBar, ColumnBarRect(col));
    }
    for (int row = 0; row + 1 < m_nRows; ++row) {
        OnDrawSplitter(&dc, splitBar, RowBarRect(row));
    }
    for (int row = 0; row + 1 < m_nRows; ++row) {
        for (int col = 0; col + 1 < m_nCols; ++col) {
            CRect crossing;
            const CRect across = ColumnBarRect(col);
            const CRect down = RowBarRect(row);
            crossing.IntersectRect(&across, &down);
            OnDrawSplitter(&dc, splitIntersection, crossing);
        }
    }
    // With both border widths at 0 the cells are left alone, and OnDrawSplitter gets no
    // splitBorder call.
    if (m_cxBorder > 0 || m_cyBorder > 0) {
        for (int row = 0; row < m_nRows; ++row) {
            for (int col = 0; col < m_nCols; ++col) {
                OnDrawSplitter(&dc, splitBorder, CellRect(row, col));
            }
        }
    }
}

void CSplitterWnd::OnDrawSplitter(CDC* dc, ESplitType type, const CRect& rect) {
    if (dc == nullptr) {
        RedrawWindow(&rect, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN);
        return;
    }
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    if (type == splitBorder) {
        // Two nested one-pixel frames make up the 2 pixels of the default border. Returning before
        // the fill leaves the cell's inside unpainted.
        dc->Draw3dRect(&rect, shadow, highlight);
        CRect inner = rect;
        inner.DeflateRect(1, 1);
        dc->Draw3dRect(&inner, GetSysColor(COLOR_3DDKSHADOW), face);
        return;
    }
    dc->FillSolidRect(&rect, face);
    // A bar of 2 pixels or less stays flat, since its edges would leave no face between them;
    // crossings stay flat too.
    if (type == splitBar && rect.Width() > 2 && rect.Height() > 2) {
        dc->Draw3dRect(&rect, highlight, shadow);
    }
}

}  // namespace ui
