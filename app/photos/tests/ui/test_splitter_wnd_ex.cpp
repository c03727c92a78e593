// The limited bitmap splitter: column and row limits while a bar is dragged, clicks that change
// nothing, the bar lock, hiding and showing a column, and bars drawn from bitmap 228.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bars_test_support.h"
#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/controls/c_splitter_wnd_ex.h"

using namespace ui;

namespace {

using mfc_test::PaneView;

// Tests call open first, set limits or a bitmap next, and then drive the bars with the mouse. The
// helpers read sizes back from the splitter, so the expected values are what it laid out and not
// what was requested.
class SplitterTest : public photos_ui_test::UiFixture {
  protected:
    // A `rows` × `cols` splitter filling a `width` × `height` pop-up, the first column `first`
    // wide (the first row `first` high when there is one column).
    void open(int width, int height, int first, int rows = 1, int cols = 2) {
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, width, height}));
        ASSERT_TRUE(splitter.CreateStatic(&parent, rows, cols));
        CCreateContext context;
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < cols; ++col) {
                // Only the first column, or the first row of a single column, gets a size. The
                // others start at 0, and the last one takes what is left once the splitter is laid
                // out.
                const CSize size =
                    cols > 1 ? CSize(col == 0 ? first : 0, 0) : CSize(0, row == 0 ? first : 0);
                ASSERT_TRUE(
                    splitter.CreateView(row, col, PaneView::GetThisClass(), size, &context));
            }
        }
        // Sizing comes after the views exist, because this is the step that lays the panes out
        // over the given area.
        splitter.MoveWindow(0, 0, width, height);
        desktop.pumpUntilIdle();
    }
    // Returns the current width alone; the minimum is read because the call fills both values.
    // Tests use it before a drag to find the bar and afterwards to check the result.
    int column(int col) const {
        int current = 0;
        int minimum = 0;
        splitter.GetColumnInfo(col, current, minimum);
        return current;
    }
    int row(int r) const {
        int current = 0;
        int minimum = 0;
        splitter.GetRowInfo(r, current, minimum);
        return current;
    }
    // Drags the bar right of column 0 from 3 pixels inside it to x (splitter coordinates).
    void dragColumnBar(int x, int steps = 8) {
        const int y = 100;
        // The grip point stays 3 pixels inside the bar, so a drag to x asks for a width of x - 3.
        // A drop at 450 gives 447.
        desktop.drag(mfc_test::ScreenPoint(splitter, POINT{column(0) + 3, y}),
                     mfc_test::ScreenPoint(splitter, POINT{x, y}), {}, steps);
        // Lets the double-click time run out, so the next press on the bar counts as a new single
        // click.
        desktop.advance(std::chrono::milliseconds(GetDoubleClickTime() + 1));
    }

    CWnd parent;
    CSplitterWndEx splitter;
};

// One drag: the width of the splitter, the starting width of column 0, the x the pointer is taken
// to and the width column 0 must end with.
struct LimitCase {
    int width;
    int start;
    int dragTo;
    int column0;
};

// Found by GoogleTest through the argument's namespace and used to describe the case in failure
// messages.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.width << " wide, column 0 at " << c.start << ", dragged to " << c.dragTo;
}

class SplitterLimitTest : public SplitterTest, public ::testing::WithParamInterface<LimitCase> {};

// The main frame's limits: column 0 from 200 to 600, column 1 from 400 to 5400; no bar bitmap
// (gap 7).
TEST_P(SplitterLimitTest, ADraggedBarKeepsBothColumnsWithinTheirLimits) {
    const LimitCase c = GetParam();
    open(c.width, 300, c.start);
    ASSERT_TRUE(splitter.SetColumnLimits(0, 200, 600));
    ASSERT_TRUE(splitter.SetColumnLimits(1, 400, 5400));
    dragColumnBar(c.dragTo);
    // At 900 wide a drop at 550 asks for 547, but column 1 needs 400 and the bar 7, so 493
    // remains. At 550 wide the same sum leaves only 143, below column 0's minimum of 200, and 200
    // wins.
    EXPECT_EQ(column(0), c.column0);
    EXPECT_EQ(column(1), c.width - c.column0 - 7);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, SplitterLimitTest,
    ::testing::Values(LimitCase{1200, 300, 150, 200},  // column 0's minimum
                      LimitCase{1200, 300, 900, 600},  // column 0's maximum, though column 1
                                                       // would allow 793
                      LimitCase{1200, 300, 450, 447},  // within every limit
                      LimitCase{900, 300, 550, 493},   // column 1's minimum: exactly 400 left
                      LimitCase{550, 200, 400, 200},   // too narrow: the minimums win,
                      LimitCase{550, 200, 100, 200}),  // column 0's first
    [](const ::testing::TestParamInfo<LimitCase>& info) {
        // Test names must be unique and made of letters, digits or underscores. The start width is
        // not in the name, so two cases with equal width and target would clash.
        return "width" + std::to_string(info.param.width) + "to" +
               std::to_string(info.param.dragTo);
    });

TEST_F(SplitterTest, ADraggedRowBarStopsAtTheRowsMinimum) {
    open(400, 600, 300, 2, 1);
    ASSERT_TRUE(splitter.SetRowLimits(0, 100, -1));
    // Two rows have the indexes 0 and 1, so limits for row 2 are refused.
    EXPECT_FALSE(splitter.SetRowLimits(2, 100, -1));
    const int x = 200;
    // The drag asks for 40 - 3 = 37 pixels, which is raised to the row's minimum of 100. Row 1
    // then gets the remaining 493.
    desktop.drag(mfc_test::ScreenPoint(splitter, POINT{x, 303}),
                 mfc_test::ScreenPoint(splitter, POINT{x, 40}));
    EXPECT_EQ(row(0), 100);
    EXPECT_EQ(row(1), 600 - 100 - 7);
}

TEST_F(SplitterTest, AClickOnABarOrAOnePixelMoveChangesNothing) {
    open(800, 300, 300);
    // The pointer's offset from the grip point and the width expected if column 0 started at 300.
    // The last entry shows that two pixels sideways are enough to move the bar, while two pixels
    // along it do nothing.
    struct Move {
        int dx;
        int dy;
        int column0;
    };
    for (const Move m :
         {Move{0, 0, 300}, Move{1, 0, 300}, Move{-1, 1, 300}, Move{0, 2, 300}, Move{2, 0, 302}}) {
        // Taken afresh in each round from the current width, so the press lands on the bar
        // wherever the last round left it.
        const POINT from = mfc_test::ScreenPoint(splitter, POINT{column(0) + 3, 100});
        const int before = column(0);
        // A single step jumps straight to the end point, so no smaller move comes before it.
        desktop.drag(from, POINT{from.x + m.dx, from.y + m.dy}, {}, 1);
        desktop.advance(std::chrono::milliseconds(GetDoubleClickTime() + 1));
        // Only the difference from 300 matters: 302 stands for two pixels more than before, 300
        // for no change.
        EXPECT_EQ(column(0), before + m.column0 - 300) << m.dx << "," << m.dy;
        EXPECT_EQ(column(1), 800 - column(0) - 7);
        // The mouse must be released again after a plain click as well as after a real drag.
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(SplitterTest, ALockedSplitterNeitherTracksNorShowsTheSplitCursor) {
    open(800, 300, 300);
    const POINT bar = mfc_test::ScreenPoint(splitter, POINT{303, 100});
    desktop.moveTo(bar);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_SIZEWE));
    // Leaves the bar before locking, so that coming back is a new move over it and the cursor is
    // chosen again.
    desktop.moveTo(POINT{bar.x + 100, bar.y});
    splitter.m_bBarsLocked = true;
    desktop.moveTo(bar);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    // Pressing without releasing shows the capture at the moment tracking would begin. The 100
    // pixel move that follows must leave the width alone.
    desktop.press(bar);
    EXPECT_EQ(GetCapture(), nullptr);
    desktop.moveTo(POINT{bar.x + 100, bar.y});
    desktop.release(POINT{bar.x + 100, bar.y});
    EXPECT_EQ(column(0), 300);
}

TEST_F(SplitterTest, AHiddenColumnComesBackAtItsWidthWithItsPaneIds) {
    open(800, 300, 300);
    CWnd* left = splitter.GetPane(0, 0);
    CWnd* right = splitter.GetPane(0, 1);
    // Puts the focus into the column about to be hidden, so the test can see it pass to the pane
    // that remains.
    right->SetFocus();
    // Without an argument the last column is hidden, here column 1. The remaining pane then takes
    // the full 800 pixels, the bar's share included.
    splitter.HideColumn();
    EXPECT_TRUE(splitter.IsColumnHidden());
    EXPECT_EQ(splitter.HiddenColumn(), 1);
    EXPECT_EQ(GetFocus(), left->m_hWnd);
    EXPECT_EQ(splitter.GetColumnCount(), 1);
    EXPECT_FALSE(right->IsWindowVisible());
    EXPECT_EQ(mfc_test::RectInParent(*left), CRect(0, 0, 800, 300));
    // Hiding twice does nothing more.
    splitter.HideColumn();
    EXPECT_EQ(splitter.GetColumnCount(), 1);

    splitter.ShowColumn();
    EXPECT_FALSE(splitter.IsColumnHidden());
    EXPECT_EQ(splitter.GetColumnCount(), 2);
    EXPECT_TRUE(right->IsWindowVisible());
    EXPECT_EQ(column(0), 300);
    EXPECT_EQ(mfc_test::RectInParent(*right), CRect(307, 0, 800, 300));
    // MFC finds panes by control id, numbered from AFX_IDW_PANE_FIRST. Both ids must be back in
    // place, or GetPane would return the wrong window or none.
    EXPECT_EQ(left->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(right->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST) + 1);
    EXPECT_EQ(splitter.GetPane(0, 1), right);
}

TEST_F(SplitterTest, HidingAMiddleColumnMovesTheLaterOnesDownAndBack) {
    open(900, 300, 200, 1, 3);
    // Gives the middle column a width of its own and the last one limits, so that the test can
    // tell whether both travel with their columns.
    splitter.SetColumnInfo(1, 250, 0);
    splitter.SetColumnLimits(2, 100, 700);
    CWnd* middle = splitter.GetPane(0, 1);
    CWnd* last = splitter.GetPane(0, 2);
    splitter.HideColumn(1);
    // Hiding column 1 renumbers the last column from 2 to 1, and its limits move with it. Its pane
    // starts at 207, after 200 pixels of column 0 and a bar of 7.
    EXPECT_EQ(splitter.GetPane(0, 1), last);
    EXPECT_EQ(splitter.GetColumnLimits(1).minimum, 100);
    EXPECT_EQ(mfc_test::RectInParent(*last), CRect(207, 0, 900, 300));
    // Showing reverses the shift: the last pane and its limits return to index 2 and the middle
    // one gets its 250 pixels back.
    splitter.ShowColumn();
    EXPECT_EQ(splitter.GetPane(0, 1), middle);
    EXPECT_EQ(splitter.GetPane(0, 2), last);
    EXPECT_EQ(splitter.GetColumnLimits(2).maximum, 700);
    EXPECT_EQ(column(1), 250);
}

TEST_F(SplitterTest, BarsAreTheBarBitmapStretchedAndItsLargerSideIsTheirSize) {
    vl_test_process::TempDir dir;
    // Three columns of colours the panes do not use, so every stretched column is visible.
    ASSERT_TRUE(photos_ui_test::makeTiles(dir.file("228.png"), 3, 3,
                                          {RGB(200, 30, 40), RGB(20, 160, 60), RGB(30, 40, 210)}));
    // Makes the temporary directory the resource source, so LoadBarBitmap finds the tiles as
    // 228.png. Declared after the directory, it is undone before the directory goes.
    res::ScopedTestResources resources(dir.path());
    ASSERT_TRUE(resources.installed());
    open(600, 300, 250);
    ASSERT_TRUE(splitter.LoadBarBitmap());
    desktop.pumpUntilIdle();
    // The gap is now 9 instead of 7, which leaves 341 for column 1 and starts its pane at 259.
    EXPECT_EQ(column(1), 600 - 250 - 9);
    EXPECT_EQ(mfc_test::RectInParent(*splitter.GetPane(0, 1)).left, 259);
    EXPECT_EQ(mfc_test::RectInParent(*splitter.GetPane(0, 0)), CRect(0, 0, 250, 300));

    const test::Image shot = desktop.snapshot(parent.m_hWnd);
    // Cuts out the bar alone, 9 by 300 between the two panes, to compare it with the tiles
    // stretched to that size.
    ASSERT_TRUE(photos_ui_test::crop(shot, RECT{250, 0, 259, 300}).savePng(dir.file("bar.png")));
    EXPECT_EQ(photos_ui_test::imageOracle("sample " + dir.file("228.png") + " " +
                                          dir.file("bar.png") + " 9 300"),
              "ok");
}

TEST_F(SplitterTest, TheProgramsBarBitmapSetsTheGap) {
    open(600, 300, 250);
    ASSERT_TRUE(splitter.LoadBarBitmap());
    const std::string size =
        photos_ui_test::imageOracle("size " + photos_ui_test::resourceFile("splitter_bar.png"));
    // The answer holds two numbers parted by a space. This reads the second; stoi on the whole
    // string stops at the space and yields the first. The larger one must be the gap.
    const int side = std::stoi(size.substr(size.find(' ') + 1));
    EXPECT_EQ(column(1), 600 - 250 - std::max(side, std::stoi(size)));
}

}  // namespace
