// The report list view: a sorted single column, item data, removing every selected row by
// searching again after each removal, and the full-row highlight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_list_ctrl.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Supplies a desktop and a parent window for the list views, and two helpers: one turns a row into
// a screen point for the pointer, the other reads back the first column.
class ListCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 600, 500})); }
    // The caller chooses x, so a test can click on the text or far to the right of it. The y is
    // the middle of the row.
    POINT rowPoint(const CListCtrl& list, int row, int x) const {
        RECT r{};
        list.GetItemRect(row, &r, 0);
        return mfc_test::ScreenPoint(list, POINT{x, (r.top + r.bottom) / 2});
    }
    // Reads the rows from top to bottom, so the result shows their current order.
    std::vector<std::u16string> texts(const CListCtrl& list) const {
        std::vector<std::u16string> out;
        for (int i = 0; i < list.GetItemCount(); ++i) {
            out.push_back(list.GetItemText(i, 0));
        }
        return out;
    }

    test::Desktop d;
    CWnd parent;
};

TEST_F(ListCtrlTest, ASortedColumnKeepsCaseBlindOrderAndItemData) {
    CListCtrl list;
    ASSERT_TRUE(
        list.Create(LVS_REPORT | LVS_SINGLESEL | LVS_SORTASCENDING | LVS_SHOWSELALWAYS | WS_VISIBLE,
                    RECT{10, 10, 390, 210}, &parent, 1050));
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.InsertColumn(0, u"Name", LVCFMT_LEFT, 362), 0);
    EXPECT_EQ(list.GetColumnWidth(0), 362);
    int data = 1;
    // The inserts land at 0 (bob), 0 (Alice), 2 (carol) and 1 (alice), with the data 1 to 4 in
    // that order.
    for (const char16_t* name : {u"bob", u"Alice", u"carol", u"alice"}) {
        // The requested index is the end of the list, but the sort style decides the real one. The
        // data must therefore go to the returned index.
        const int at = list.InsertItem(list.GetItemCount(), name);
        ASSERT_GE(at, 0);
        list.SetItemData(at, static_cast<DWORD_PTR>(data++));
    }
    // Ties keep the order they came in.
    EXPECT_EQ(texts(list), (std::vector<std::u16string>{u"Alice", u"alice", u"bob", u"carol"}));
    // Data moves with its row when later inserts shift it: row 0 is Alice with 2, row 1 is alice
    // with 4 and row 3 is carol with 3.
    EXPECT_EQ(list.GetItemData(0), 2u);
    EXPECT_EQ(list.GetItemData(1), 4u);
    EXPECT_EQ(list.GetItemData(3), 3u);

    // A click anywhere in a full-row-select row selects it, and its highlight spans the row.
    d.click(rowPoint(list, 2, 300));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
    d.click(rowPoint(list, 3, 20));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 3);
    EXPECT_EQ(list.GetSelectedCount(), 1u);  // single selection
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(list.m_hWnd);
    RECT row{};
    list.GetItemRect(3, &row, 0);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const int y = row.top + 2;  // inside the focus frame
    // The column covers x = 0 to 361. Pixels 2 and 359 are near its two ends, and 363 is beyond it
    // but still inside the control.
    EXPECT_EQ(image.pixel(2, y), highlight);
    EXPECT_EQ(image.pixel(359, y), highlight);
    EXPECT_NE(image.pixel(363, y), highlight);  // past the column
    RECT other{};
    list.GetItemRect(2, &other, 0);
    // Row 2 was selected by the first click and lost its highlight to the second.
    EXPECT_NE(image.pixel(359, other.top + 2), highlight);
}

TEST_F(ListCtrlTest, RemovingEverySelectedRowBySearchingAgainFindsEachOnce) {
    CListCtrl list;
    // LVS_SINGLESEL is absent here, so clicks with Ctrl add rows to the selection.
    ASSERT_TRUE(list.Create(LVS_REPORT | LVS_SHOWSELALWAYS | WS_VISIBLE, RECT{10, 10, 460, 310},
                            &parent, 1051));
    list.InsertColumn(0, u"Address", LVCFMT_LEFT, 428);
    for (int i = 0; i < 6; ++i) {
        list.InsertItem(i, (u"user" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str());
    }
    d.click(rowPoint(list, 1, 20));
    d.click(rowPoint(list, 3, 20), {test::Mod::Ctrl});
    d.click(rowPoint(list, 4, 20), {test::Mod::Ctrl});
    EXPECT_EQ(list.GetSelectedCount(), 3u);
    std::vector<std::u16string> removed;
    // The search restarts at -1 because a deletion shifts the rows below. After user1 goes, user3
    // is at 2 and user4 at 3. After user3 goes, user4 is at 2.
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i != -1;
         i = list.GetNextItem(-1, LVNI_SELECTED)) {
        removed.push_back(list.GetItemText(i, 0));
        ASSERT_TRUE(list.DeleteItem(i));
        // Ends the test if a deletion selects a further row, which would otherwise keep the loop
        // going past the three chosen ones.
        ASSERT_LE(removed.size(), 3u);
    }
    EXPECT_EQ(removed, (std::vector<std::u16string>{u"user1", u"user3", u"user4"}));
    EXPECT_EQ(texts(list), (std::vector<std::u16string>{u"user0", u"user2", u"user5"}));

    // Shift+click selects the range from the focused row.
    d.click(rowPoint(list, 0, 20));
    // Three rows are left, so the range from row 0 to row 2 takes in all of them.
    d.click(rowPoint(list, 2, 20), {test::Mod::Shift});
    EXPECT_EQ(list.GetSelectedCount(), 3u);
}

}  // namespace
