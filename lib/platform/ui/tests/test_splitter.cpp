// The static splitter: pane ids, dragging a bar resizes the columns live through
// TrackColumnSize, a subclass's HitTest and OnDrawSplitter decide what is hit and drawn, and
// cancelled tracking puts the sizes back.
#include <gtest/gtest.h>

#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

using mfc_test::PaneView;

// Records the proposed positions and keeps the base behaviour.
class RecordingSplitter : public CSplitterWnd {
  public:
    // Every x handed to TrackColumnSize in order; an empty list therefore means that no tracking
    // reached the columns.
    std::vector<int> proposed;

  protected:
    void TrackColumnSize(int x, int col) override {
        // Recorded before the base class acts, so the list holds the position as proposed,
        // whatever the base then makes of it.
        proposed.push_back(x);
        CSplitterWnd::TrackColumnSize(x, col);
    }
};

// Its bars cannot be hit (a locked splitter).
class LockedSplitter : public RecordingSplitter {
  protected:
    // The base class uses the answer both for the cursor and for starting a drag, so this one
    // override turns off both.
    int HitTest(CPoint) const override { return noHit; }
};

// Draws its bars by stretching a bitmap over them, and no borders.
class BitmapSplitter : public RecordingSplitter {
  public:
    // Set in the constructor, before the window is created, so the first layout already goes
    // without borders.
    BitmapSplitter() { m_cxBorder = m_cyBorder = 0; }
    CBitmap bar;

  protected:
    void OnDrawSplitter(CDC* dc, ESplitType type, const CRect& rect) override {
        // Calls without a device context, for parts other than a bar, or before a bitmap is loaded
        // go to the base class, so the splitter also draws normally until the test supplies its
        // picture.
        if (dc == nullptr || type != splitBar || bar.m_hObject == nullptr) {
            CSplitterWnd::OnDrawSplitter(dc, type, rect);
            return;
        }
        BITMAP info;
        bar.GetBitmap(&info);
        CDC memory;
        memory.CreateCompatibleDC(dc);
        CBitmap* previous = memory.SelectObject(&bar);
        dc->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0,
                       info.bmWidth, info.bmHeight, SRCCOPY);
        // The bitmap has to leave the memory context before that context goes away at the end of
        // the function; a bitmap can be selected into only one context at a time.
        memory.SelectObject(previous);
    }
};

// A release without movement cancels the tracking (what a subclass may choose to do).
class ClickCancellingSplitter : public RecordingSplitter {
  public:
    // The map is built once, on first use. It names the base class's map first, so messages not
    // listed here are still handled there.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CSplitterWnd::GetThisMessageMap(),
                                    {OnWmLButtonDown(&ClickCancellingSplitter::OnLButtonDown),
                                     OnWmLButtonUp(&ClickCancellingSplitter::OnLButtonUp)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnLButtonDown(UINT flags, CPoint point) {
        // Kept before the base class starts tracking, because the release is judged by its
        // distance from this point.
        m_down = point;
        CSplitterWnd::OnLButtonDown(flags, point);
    }
    void OnLButtonUp(UINT flags, CPoint point) {
        // One pixel on either axis still counts as no movement; two pixels count as a drag.
        const bool moved = std::abs(point.x - m_down.x) > 1 || std::abs(point.y - m_down.y) > 1;
        if (m_bTracking && !moved) {
            // FALSE cancels and restores the sizes. The return matters too, as the base handler
            // would go on to finish the drag as an accepted one.
            StopTracking(FALSE);
            return;
        }
        CSplitterWnd::OnLButtonUp(flags, point);
    }

  private:
    CPoint m_down;
};

// The splitter type is a parameter so that each test gets the same frame around its own subclass.
template <class Splitter>
class SplitFrame : public CFrameWnd {
  public:
    Splitter splitter;

  protected:
    BOOL OnCreateClient(CREATESTRUCT*, CCreateContext* context) override {
        // The chain stops at the first failure, which then fails the creation of the frame. Column
        // 0 starts at 200, the number the drag tests count from.
        return splitter.CreateStatic(this, 1, 2) &&
               splitter.CreateView(0, 0, PaneView::GetThisClass(), CSize(200, 0), context) &&
               splitter.CreateView(0, 1, PaneView::GetThisClass(), CSize(0, 0), context);
    }
};

template <class Splitter>
SplitFrame<Splitter>* makeFrame(test::Desktop& d) {
    auto* frame = new SplitFrame<Splitter>();
    CCreateContext context;
    EXPECT_TRUE(frame->LoadFrame(128, WS_OVERLAPPEDWINDOW, nullptr, &context));
    // Sized and shown before the pump, so the layout has settled when a test reads the column
    // widths.
    frame->MoveWindow(50, 50, 700, 400);
    frame->ShowWindow(SW_SHOW);
    d.pumpUntilIdle();
    return frame;
}

// GetColumnInfo fills two references; the minimum is needed only to make the call.
int columnWidth(const CSplitterWnd& splitter, int col) {
    int current = 0;
    int minimum = 0;
    splitter.GetColumnInfo(col, current, minimum);
    return current;
}

// The middle of the bar right of column 0, on the screen.
POINT barCentre(const CSplitterWnd& splitter) {
    CRect client;
    splitter.GetClientRect(&client);
    // The bar is 7 pixels wide and begins where column 0 ends, so + 3 is its middle: with a width
    // of 200 it covers 200 to 206 and the centre is 203.
    return mfc_test::ScreenPoint(splitter,
                                 POINT{columnWidth(splitter, 0) + 3, client.Height() / 2});
}

TEST(Splitter, PanesHaveTheirRowAndColumnInTheirIds) {
    test::Desktop d;
    SplitFrame<CSplitterWnd>* frame = makeFrame<CSplitterWnd>(d);
    CSplitterWnd grid;
    CCreateContext context;
    // Given an id of its own, since the frame's splitter already holds the default one,
    // AFX_IDW_PANE_FIRST.
    ASSERT_TRUE(grid.CreateStatic(frame, 2, 3, WS_CHILD | WS_VISIBLE, 77));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            ASSERT_TRUE(
                grid.CreateView(row, col, PaneView::GetThisClass(), CSize(50, 50), &context));
            // Each row takes 16 ids, so row 1, column 2 is 16 + 2 = 18 above the first.
            const int id = static_cast<int>(AFX_IDW_PANE_FIRST) + 16 * row + col;
            EXPECT_EQ(grid.IdFromRowCol(row, col), id);
            ASSERT_NE(grid.GetPane(row, col), nullptr);
            EXPECT_EQ(grid.GetPane(row, col)->GetDlgCtrlID(), id);
        }
    }
    // An occupied cell refuses a second view.
    EXPECT_FALSE(grid.CreateView(0, 0, PaneView::GetThisClass(), CSize(50, 50), &context));
    // The splitter has the same id as its own pane 0,0. They do not clash because they have
    // different parents, the frame and the splitter.
    EXPECT_EQ(frame->splitter.GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(frame->splitter.GetPane(0, 1)->GetDlgCtrlID(),
              static_cast<int>(AFX_IDW_PANE_FIRST) + 1);
}

TEST(Splitter, DraggingABarResizesTheColumnsThroughTrackColumnSize) {
    test::Desktop d;
    auto* frame = makeFrame<RecordingSplitter>(d);
    RecordingSplitter& splitter = frame->splitter;
    // An ASSERT, because every number below builds on this starting width.
    ASSERT_EQ(columnWidth(splitter, 0), 200);
    const int rightBefore = columnWidth(splitter, 1);
    d.moveTo(barCentre(splitter));
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_SIZEWE));

    const POINT from = barCentre(splitter);
    d.drag(from, POINT{from.x + 150, from.y});
    ASSERT_FALSE(splitter.proposed.empty());
    // The bar is gripped at 203 and released at 353, yet 350 is proposed: the distance between the
    // grip and the bar's edge is taken off.
    EXPECT_EQ(splitter.proposed.back(), 350);
    EXPECT_EQ(columnWidth(splitter, 0), 350);
    // The frame keeps its size, so what column 0 gains column 1 loses.
    EXPECT_EQ(columnWidth(splitter, 1), rightBefore - 150);
    // Panes sit in their columns, inset by the border.
    EXPECT_EQ(mfc_test::RectInParent(*splitter.GetPane(0, 0)).Width(), 350 - 4);
    // Column 1 begins after column 0 and the 7-pixel bar, and its pane sits 2 further in for the
    // border. The same border on both sides takes the 4 off the left pane's width.
    EXPECT_EQ(mfc_test::RectInParent(*splitter.GetPane(0, 1)).left, 350 + 7 + 2);
}

TEST(Splitter, ASplitterThatHitsNothingShowsTheArrowAndDragsNothing) {
    test::Desktop d;
    auto* frame = makeFrame<LockedSplitter>(d);
    LockedSplitter& splitter = frame->splitter;
    const POINT from = barCentre(splitter);
    d.moveTo(from);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    d.drag(from, POINT{from.x + 150, from.y});
    EXPECT_TRUE(splitter.proposed.empty());
    EXPECT_EQ(columnWidth(splitter, 0), 200);
}

TEST(Splitter, CancelledTrackingPutsTheSizesBack) {
    test::Desktop d;
    auto* frame = makeFrame<ClickCancellingSplitter>(d);
    ClickCancellingSplitter& splitter = frame->splitter;
    const POINT from = barCentre(splitter);
    // A single step of one pixel: enough to move the bar live, but within the tolerance of
    // OnLButtonUp, so the release cancels.
    d.drag(from, POINT{from.x + 1, from.y}, {}, 1);
    EXPECT_FALSE(splitter.proposed.empty());  // it did move live
    EXPECT_EQ(columnWidth(splitter, 0), 200);
    // Without the wait, the next press at the same spot could count as a double click and not
    // arrive as the button-down that starts a drag.
    d.advance(std::chrono::milliseconds(GetDoubleClickTime() + 1));  // not a double click
    // The old grip point is still on the bar only because the cancel put column 0 back to 200; 40
    // more makes the expected 240.
    d.drag(from, POINT{from.x + 40, from.y});
    EXPECT_EQ(columnWidth(splitter, 0), 240);
}

TEST(Splitter, AnOnDrawSplitterOverrideFillsExactlyTheBarRectangle) {
    test::Desktop d;
    ui_test::TempDir dir;
    auto* frame = makeFrame<BitmapSplitter>(d);
    BitmapSplitter& splitter = frame->splitter;
    // A 3 x 3 picture of nine colours the frame does not use (three columns, so that no target
    // pixel's centre falls on a boundary between source pixels).
    std::vector<std::uint8_t> bits;
    // The factors keep each channel inside a byte: the first runs from 20 to 220, the second from
    // 230 down to 70. All nine pixels differ, so a shifted or flipped stretch shows.
    for (int i = 0; i < 9; ++i) {
        bits.insert(bits.end(), {static_cast<std::uint8_t>(20 + 25 * i),
                                 static_cast<std::uint8_t>(230 - 20 * i),
                                 static_cast<std::uint8_t>(i % 2 == 0 ? 40 : 200), 0});
    }
    ASSERT_TRUE(splitter.bar.CreateBitmap(3, 3, 1, 32, bits.data()));
    // The very same bytes are saved as the reference picture, so bitmap and reference cannot drift
    // apart.
    test::Image(3, 3, bits).savePng(dir.file("bar.png"));
    // The frame was already painted while the bar had no bitmap, so it must be drawn again.
    splitter.Invalidate();
    d.pumpUntilIdle();

    CRect client;
    splitter.GetClientRect(&client);
    // Spans the full client height, because this splitter has no borders to leave out.
    CRect bar(columnWidth(splitter, 0), 0, columnWidth(splitter, 0) + 7, client.Height());
    splitter.ClientToScreen(&bar);
    CRect window;
    frame->GetWindowRect(&window);
    // From splitter client to screen to frame window coordinates: the snapshot starts at the
    // frame's outer top-left corner, not at its client area.
    bar.OffsetRect(-window.left, -window.top);
    d.snapshot(frame->m_hWnd).savePng(dir.file("frame.png"));
    // The helper receives the snapshot, the source picture and the bar as left, top, width and
    // height, and must answer "ok".
    EXPECT_EQ(ui_test::oracle("stretched " + dir.file("frame.png") + " " + dir.file("bar.png") +
                              " " + std::to_string(bar.left) + " " + std::to_string(bar.top) + " " +
                              std::to_string(bar.Width()) + " " + std::to_string(bar.Height())),
              "ok");
}

}  // namespace
