// The list box: owner-drawn rows of variable height, extended selection by click, Shift+click
// and Ctrl+click, clearing, redraw switched off, double clicks, sorting and scrolling.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_list_box.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Rows of 20 pixels that record how they were measured and drawn (as 11.126's list does).
class RowList : public CListBox {
  public:
    // Logs the row and supplies the height, which a list with rows of variable height has to ask
    // for. The log shows how often and in what order it asked.
    void MeasureItem(LPMEASUREITEMSTRUCT item) override {
        measured.push_back(item->itemID);
        item->itemHeight = 20;
    }
    // Paints nothing. It keeps the row and its state flags, which is all that the checks need.
    void DrawItem(LPDRAWITEMSTRUCT item) override {
        drawn.emplace_back(item->itemID, item->itemState);
    }
    // The state the row was last drawn with (−1: never drawn).
    int lastState(UINT row) const {
        // Searches from the newest entry backwards, because a row may have been drawn several
        // times with different states.
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
            if (it->first == row) {
                return static_cast<int>(it->second);
            }
        }
        return -1;
    }

    std::vector<UINT> measured;
    std::vector<std::pair<UINT, UINT>> drawn;
};

// The buffer is sized for all rows, the most that can be selected. GetSelItems returns how many
// indices it wrote, and the second resize cuts the vector down to those.
std::vector<int> selected(const CListBox& list) {
    std::vector<int> rows(static_cast<std::size_t>(list.GetCount()));
    rows.resize(
        static_cast<std::size_t>(list.GetSelItems(static_cast<int>(rows.size()), rows.data())));
    return rows;
}

class ListBoxTest : public ::testing::Test {
  protected:
    // The parent window must exist before the spy can be attached to its handle. The list reports
    // to its parent through WM_COMMAND, so the notifications are counted there.
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 500}));
        commands = d.spy(parent.m_hWnd, {WM_COMMAND});
    }
    // Gives the middle of a row in screen coordinates. The rectangle follows the scroll position,
    // so the point has to be asked for again after scrolling.
    POINT rowPoint(const CListBox& list, int row) const {
        RECT r{};
        list.GetItemRect(row, &r);
        return mfc_test::ScreenPoint(list, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    // The high word of wParam holds the notification code. The total runs from the start of the
    // test, which is why the expected numbers grow.
    int count(UINT code) const {
        int n = 0;
        for (const auto& r : commands->records()) {
            n += HIWORD(r.wParam) == code ? 1 : 0;
        }
        return n;
    }

    // Declared first and therefore destroyed last, after the parent window that lives on it.
    test::Desktop d;
    CWnd parent;
    std::shared_ptr<test::Spy> commands;
};

TEST_F(ListBoxTest, OwnerDrawnRowsSelectByClickShiftAndCtrl) {
    RowList list;
    // LBS_HASSTRINGS makes the owner-drawn list keep its texts, so GetText works. LBS_NOTIFY is
    // what makes it report selection changes.
    ASSERT_TRUE(list.Create(LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_EXTENDEDSEL | LBS_NOTIFY |
                                LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_VISIBLE,
                            RECT{10, 10, 210, 150}, &parent, 300));
    for (int i = 0; i < 10; ++i) {
        list.AddString((u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str());
    }
    // Every row is measured once, in the order of insertion.
    EXPECT_EQ(list.measured, (std::vector<UINT>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(list.GetItemHeight(4), 20);
    EXPECT_EQ(list.GetText(4), u"row 4");

    d.click(rowPoint(list, 2));
    EXPECT_EQ(selected(list), (std::vector<int>{2}));
    EXPECT_EQ(count(LBN_SELCHANGE), 1);
    // The plain click on row 2 set the anchor, so Shift extends the selection from there to row 5.
    d.click(rowPoint(list, 5), {test::Mod::Shift});
    EXPECT_EQ(selected(list), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(count(LBN_SELCHANGE), 2);
    d.click(rowPoint(list, 6), {test::Mod::Ctrl});  // on and off again
    d.advance(std::chrono::seconds(1));             // two clicks, not a double click
    d.click(rowPoint(list, 6), {test::Mod::Ctrl});
    d.advance(std::chrono::seconds(1));
    // The list is 140 pixels high and shows seven rows of 20. Row 7 would start at y = 140, just
    // below the edge. With row 3 on top it moves to y = 80.
    list.SetTopIndex(3);
    d.click(rowPoint(list, 7), {test::Mod::Ctrl});
    EXPECT_EQ(selected(list), (std::vector<int>{2, 3, 4, 5, 7}));
    // One notification per click: the plain one, the one with Shift, row 6 on, row 6 off and row 7
    // on.
    EXPECT_EQ(count(LBN_SELCHANGE), 5);

    // Forgets the earlier drawing, so that lastState answers from this repaint alone.
    list.drawn.clear();
    list.Invalidate();
    d.pumpUntilIdle();
    EXPECT_NE(list.lastState(4) & ODS_SELECTED, 0);
    EXPECT_EQ(list.lastState(6) & ODS_SELECTED, 0);
    EXPECT_NE(list.lastState(7) & ODS_SELECTED, 0);
    EXPECT_EQ(list.lastState(1), -1);  // scrolled out of view: not drawn

    // An index of -1 addresses all rows at once.
    list.SetSel(-1, FALSE);
    EXPECT_EQ(list.GetSelCount(), 0);
    EXPECT_EQ(count(LBN_SELCHANGE), 5);  // changes by message do not notify

    d.doubleClick(rowPoint(list, 8));
    EXPECT_EQ(count(LBN_DBLCLK), 1);
}

TEST_F(ListBoxTest, NoPaintArrivesWhileRedrawIsOff) {
    CListBox list;
    ASSERT_TRUE(list.Create(LBS_NOTIFY | WS_VISIBLE, RECT{10, 10, 210, 150}, &parent, 300));
    list.AddString(u"one");
    // Lets the first paint happen before the spy is attached, so that it is not counted.
    d.pumpUntilIdle();
    auto paints = d.spy(list.m_hWnd, {WM_PAINT});
    list.SendMessage(WM_SETREDRAW, FALSE);
    list.AddString(u"two");
    list.Invalidate();
    d.pumpUntilIdle();
    EXPECT_EQ(paints->count(WM_PAINT), 0);
    // Switching redraw on again does not repaint by itself. Whoever switched it off has to
    // invalidate the list, as the next step does.
    list.SendMessage(WM_SETREDRAW, TRUE);
    d.pumpUntilIdle();
    EXPECT_EQ(paints->count(WM_PAINT), 0);
    list.Invalidate();
    d.pumpUntilIdle();
    EXPECT_EQ(paints->count(WM_PAINT), 1);
}

TEST_F(ListBoxTest, SortedTextsAndKeysAndTheWheel) {
    CListBox list;
    ASSERT_TRUE(list.Create(LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_VISIBLE, RECT{10, 10, 210, 80},
                            &parent, 300));
    for (const char16_t* text : {u"delta", u"Bravo", u"alpha", u"Charlie", u"echo", u"foxtrot",
                                 u"golf", u"hotel", u"india"}) {
        list.AddString(text);
    }
    // The order ignores case. A comparison by character code would put "Bravo" and "Charlie"
    // before "alpha".
    EXPECT_EQ(list.GetText(0), u"alpha");
    EXPECT_EQ(list.GetText(1), u"Bravo");
    EXPECT_EQ(list.GetText(2), u"Charlie");
    // A start of -1 searches from the first row, and the match ignores case as the sorting does.
    EXPECT_EQ(list.FindStringExact(-1, u"CHARLIE"), 2);
    EXPECT_NE(list.GetStyle() & WS_VSCROLL, 0u);  // nine rows overflow

    list.SetFocus();
    // Nothing is selected yet, so the first Down selects row 0 and does not skip to row 1.
    d.key(VK_DOWN);
    EXPECT_EQ(list.GetCurSel(), 0);
    d.key(VK_END);
    EXPECT_EQ(list.GetCurSel(), 8);
    // Unlike changes made by message, selection by key does notify, once for each of the two keys.
    EXPECT_EQ(count(LBN_SELCHANGE), 2);
    EXPECT_GT(list.GetTopIndex(), 0);
    d.wheel(d.centerOf(list.m_hWnd), WHEEL_DELTA);
    EXPECT_EQ(list.GetTopIndex(), 1);  // from 4 up three rows

    // A single row fits, so the list takes the scroll bar style away again although it was created
    // with it.
    list.ResetContent();
    list.AddString(u"one");
    EXPECT_EQ(list.GetStyle() & WS_VSCROLL, 0u);
}

}  // namespace
