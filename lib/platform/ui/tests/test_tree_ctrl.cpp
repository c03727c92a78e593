// The tree view: selection notifications and their veto, collapsing over the selection, the
// visible walk, sorting with an application comparison, check boxes and the NM_CLICK order,
// custom and standard drawing (pixels read by Pillow), row heights, and a subclass that
// watches the control's messages through WindowProc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/controls/c_tree_ctrl.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// A parent that records the tree's notifications and may veto a selection change or answer
// NM_CLICK with its own handler.
class TreeParent : public CWnd {
  public:
    struct Heard {
        UINT code;
        UINT action;
        HTREEITEM item;
    };
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (CWnd::OnNotify(wParam, lParam, result)) {
            return TRUE;
        }
        const auto* header = reinterpret_cast<NMHDR*>(lParam);
        const auto* tree = reinterpret_cast<NMTREEVIEW*>(lParam);
        const bool treeRecord = header->code == TVN_SELCHANGING || header->code == TVN_SELCHANGED ||
                                header->code == TVN_ITEMEXPANDED;
        heard.push_back({header->code, treeRecord ? tree->action : 0,
                         treeRecord ? tree->itemNew.hItem : nullptr});
        *result = 0;
        if (header->code == TVN_SELCHANGING && veto) {
            *result = TRUE;
        }
        if (header->code == NM_CLICK && onClick) {
            onClick();
        }
        return TRUE;
    }
    int count(UINT code) const {
        return static_cast<int>(std::count_if(heard.begin(), heard.end(),
                                              [code](const Heard& h) { return h.code == code; }));
    }
    const Heard& last(UINT code) const {
        static const Heard none{0, 0, nullptr};
        for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
            if (it->code == code) {
                return *it;
            }
        }
        return none;
    }

    std::vector<Heard> heard;
    bool veto = false;
    std::function<void()> onClick;
};

class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 500})); }
    void make(CTreeCtrl& tree, DWORD style, RECT rect = RECT{10, 10, 310, 310}) {
        ASSERT_TRUE(tree.Create(style | WS_VISIBLE | WS_TABSTOP, rect, &parent, 1136));
    }
    // A point of `item`'s row in screen coordinates: `x` pixels from the label's left edge.
    POINT labelPoint(const CTreeCtrl& tree, HTREEITEM item, int x) const {
        RECT label{};
        EXPECT_TRUE(tree.GetItemRect(item, &label, TRUE));
        return mfc_test::ScreenPoint(tree, POINT{label.left + x, (label.top + label.bottom) / 2});
    }

    test::Desktop d;
    TreeParent parent;
};

// ---- Model and notifications --------------------------------------------------------------------

TEST_F(TreeTest, SelectingAgainAfterClearingNotifiesAgainAndAParentMayVeto) {
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS);
    const HTREEITEM a = tree.InsertItem(u"Albums");
    const HTREEITEM a1 = tree.InsertItem(u"Summer", a);
    const HTREEITEM b = tree.InsertItem(u"Contacts");
    tree.Expand(a, TVE_EXPAND);

    EXPECT_TRUE(tree.SelectItem(a1));
    EXPECT_TRUE(tree.SelectItem(a1));  // already the caret: nothing to tell
    EXPECT_EQ(parent.count(TVN_SELCHANGED), 1);
    EXPECT_TRUE(tree.SelectItem(nullptr));
    EXPECT_TRUE(tree.SelectItem(a1));
    EXPECT_EQ(parent.count(TVN_SELCHANGED), 3);
    EXPECT_EQ(parent.last(TVN_SELCHANGED).item, a1);
    EXPECT_EQ(tree.GetItemState(a1, TVIS_SELECTED), TVIS_SELECTED);

    parent.veto = true;
    EXPECT_FALSE(tree.SelectItem(b));
    EXPECT_EQ(tree.GetSelectedItem(), a1);
    EXPECT_EQ(parent.count(TVN_SELCHANGED), 3);
    EXPECT_EQ(tree.GetItemState(b, TVIS_SELECTED), 0u);
    parent.veto = false;

    // A mouse click on a label selects by mouse; the arrow keys by keyboard.
    d.click(labelPoint(tree, b, 4));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_EQ(parent.last(TVN_SELCHANGED).action, TVC_BYMOUSE);
    d.key(VK_UP);
    EXPECT_EQ(tree.GetSelectedItem(), a1);
    EXPECT_EQ(parent.last(TVN_SELCHANGED).action, TVC_BYKEYBOARD);
    EXPECT_EQ(parent.count(TVN_KEYDOWN), 1);

    // A double click on a label toggles its branch; a right click is only reported.
    d.doubleClick(labelPoint(tree, a, 4));
    EXPECT_EQ(parent.count(NM_DBLCLK), 1);
    EXPECT_EQ(tree.GetItemState(a, TVIS_EXPANDED), 0u);
    d.rightClick(labelPoint(tree, b, 4));
    EXPECT_EQ(parent.count(NM_RCLICK), 1);
}

TEST_F(TreeTest, CollapsingTheSelectedRowsParentByItsGlyphSelectsTheParentByMouse) {
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT | TVS_HASLINES);
    const HTREEITEM a = tree.InsertItem(u"Albums");
    const HTREEITEM a1 = tree.InsertItem(u"Summer", a);
    tree.InsertItem(u"Winter", a);
    tree.Expand(a, TVE_EXPAND);
    tree.SelectItem(a1);
    parent.heard.clear();

    RECT row{};
    ASSERT_TRUE(tree.GetItemRect(a, &row, FALSE));
    UINT flags = 0;
    const POINT glyph{static_cast<LONG>(tree.GetIndent() / 2), (row.top + row.bottom) / 2};
    EXPECT_EQ(tree.HitTest(glyph, &flags), a);
    EXPECT_EQ(flags, TVHT_ONITEMBUTTON);
    d.click(mfc_test::ScreenPoint(tree, glyph));

    EXPECT_EQ(tree.GetItemState(a, TVIS_EXPANDED), 0u);
    EXPECT_EQ(tree.GetSelectedItem(), a);
    EXPECT_EQ(parent.count(TVN_SELCHANGED), 1);
    EXPECT_EQ(parent.last(TVN_SELCHANGED).action, TVC_BYMOUSE);
    EXPECT_EQ(parent.last(TVN_SELCHANGED).item, a);
    EXPECT_EQ(parent.last(TVN_ITEMEXPANDED).item, a);
    RECT hidden{};
    EXPECT_FALSE(tree.GetItemRect(a1, &hidden, FALSE)) << "a row of a collapsed branch";
}

TEST_F(TreeTest, TheVisibleWalkVisitsOnlyRowsOfExpandedBranches) {
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT);
    const HTREEITEM a = tree.InsertItem(u"a");
    const HTREEITEM a1 = tree.InsertItem(u"a1", a);
    const HTREEITEM a1x = tree.InsertItem(u"a1x", a1);
    const HTREEITEM a2 = tree.InsertItem(u"a2", a);
    const HTREEITEM b = tree.InsertItem(u"b");
    tree.InsertItem(u"b1", b);
    const HTREEITEM c = tree.InsertItem(u"c");
    tree.Expand(a, TVE_EXPAND);
    tree.Expand(a1, TVE_EXPAND);
    tree.Expand(a1, TVE_COLLAPSE);  // a1x hides again

    std::vector<HTREEITEM> walk;
    for (HTREEITEM i = tree.GetFirstVisibleItem(); i != nullptr; i = tree.GetNextVisibleItem(i)) {
        walk.push_back(i);
        ASSERT_LE(walk.size(), 10u);
    }
    EXPECT_EQ(walk, (std::vector<HTREEITEM>{a, a1, a2, b, c}));
    EXPECT_EQ(tree.GetNextVisibleItem(a1x), nullptr);
    EXPECT_EQ(tree.GetParentItem(a1x), a1);
    EXPECT_EQ(tree.GetParentItem(a), nullptr);
    EXPECT_EQ(tree.GetNextSiblingItem(a1), a2);
    EXPECT_EQ(tree.GetChildItem(b) != nullptr, true);
    EXPECT_EQ(tree.GetCount(), 7u);
}

// The album order: ranked albums before unranked ones, ranks ascending, unranked ones by name
// without case. Like the application's own, it answers "greater" both ways for equal ranks.
struct Album {
    int rank;  // -1: unranked
    std::u16string name;
};

int CALLBACK_compareAlbums(LPARAM first, LPARAM second, LPARAM) {
    const auto* a = reinterpret_cast<const Album*>(first);
    const auto* b = reinterpret_cast<const Album*>(second);
    if (a->rank >= 0 && b->rank >= 0) {
        return a->rank < b->rank ? -1 : 1;
    }
    if (a->rank >= 0 || b->rank >= 0) {
        return a->rank >= 0 ? -1 : 1;
    }
    std::u16string x = a->name;
    std::u16string y = b->name;
    for (auto* s : {&x, &y}) {
        for (char16_t& ch : *s) {
            if (ch >= u'A' && ch <= u'Z') {
                ch = static_cast<char16_t>(ch - u'A' + u'a');
            }
        }
    }
    return x < y ? -1 : (x == y ? 0 : 1);
}

int alwaysGreater(LPARAM, LPARAM, LPARAM) {
    return 1;
}

TEST_F(TreeTest, SortingChildrenWithTheAlbumComparisonOrdersEachCase) {
    struct Case {
        std::vector<Album> albums;
        std::vector<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {{{-1, u"zoo"}, {-1, u"Apple"}, {-1, u"banana"}}, {u"Apple", u"banana", u"zoo"}},
        {{{-1, u"aaa"}, {2, u"two"}, {0, u"zero"}, {-1, u"Bee"}},
         {u"zero", u"two", u"aaa", u"Bee"}},
        {{{3, u"c"}, {1, u"a"}, {3, u"d"}, {1, u"b"}}, {u"a", u"b", u"c", u"d"}},
        {{{-1, u"same"}, {-1, u"Same"}, {5, u"x"}}, {u"x", u"same", u"Same"}},
        {{}, {}},
        {{{-1, u"only"}}, {u"only"}},
    };
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT);
    for (const Case& c : cases) {
        tree.DeleteAllItems();
        const HTREEITEM root = tree.InsertItem(u"Albums");
        for (const Album& album : c.albums) {
            tree.InsertItem(TVIF_TEXT | TVIF_PARAM, album.name.c_str(), 0, 0, 0, 0,
                            reinterpret_cast<LPARAM>(&album), root, TVI_LAST);
        }
        TVSORTCB sort;
        sort.hParent = root;
        sort.lpfnCompare = CALLBACK_compareAlbums;
        EXPECT_TRUE(tree.SortChildrenCB(&sort));
        std::vector<std::u16string> order;
        for (HTREEITEM i = tree.GetChildItem(root); i != nullptr; i = tree.GetNextSiblingItem(i)) {
            order.push_back(tree.GetItemText(i));
        }
        EXPECT_EQ(order, c.expected);

        // A comparison that always answers "greater" still ends with every child once.
        sort.lpfnCompare = alwaysGreater;
        EXPECT_TRUE(tree.SortChildrenCB(&sort));
        std::vector<std::u16string> again;
        for (HTREEITEM i = tree.GetChildItem(root); i != nullptr; i = tree.GetNextSiblingItem(i)) {
            again.push_back(tree.GetItemText(i));
        }
        std::sort(again.begin(), again.end());
        std::vector<std::u16string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(again, expected);
    }
}

// ---- Check boxes
// ---------------------------------------------------------------------------------

TEST_F(TreeTest, ACheckBoxClickIsHeardBeforeTheToggleSoAHandlerSettingItBackGetsOneToggle) {
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES | TVS_SHOWSELALWAYS);
    const HTREEITEM album = tree.InsertItem(u"Summer");
    const HTREEITEM child = tree.InsertItem(u"Beach", album);
    tree.Expand(album, TVE_EXPAND);
    EXPECT_FALSE(tree.GetCheck(album));

    // The sharing wizard's rule: the new state goes to the item and its subtree, and the
    // item's own check is set back because the control toggles it after the click.
    UINT flags = 0;
    BOOL checkWhenHeard = -1;
    parent.onClick = [&] {
        POINT at{};
        GetCursorPos(&at);
        tree.ScreenToClient(&at);
        const HTREEITEM hit = tree.HitTest(at, &flags);
        checkWhenHeard = tree.GetCheck(hit);
        if (flags == TVHT_ONITEMSTATEICON) {
            const BOOL old = tree.GetCheck(hit);
            tree.SetCheck(hit, !old);
            tree.SetCheck(tree.GetChildItem(hit), !old);
            tree.SetCheck(hit, old);
        }
    };
    d.click(labelPoint(tree, album, -8));
    EXPECT_EQ(flags, 0x40u);
    EXPECT_FALSE(checkWhenHeard) << "NM_CLICK comes before the control's toggle";
    EXPECT_TRUE(tree.GetCheck(album));
    EXPECT_TRUE(tree.GetCheck(child));

    // A label click answers a bit of TVHT_ONITEM and leaves the check alone.
    d.click(labelPoint(tree, album, 4));
    EXPECT_NE(flags & 0x46u, 0u);
    EXPECT_NE(flags, 0x40u);
    EXPECT_TRUE(tree.GetCheck(album));
    EXPECT_EQ(tree.GetSelectedItem(), album);

    // Without a handler the control toggles by itself.
    parent.onClick = nullptr;
    d.click(labelPoint(tree, child, -8));
    EXPECT_FALSE(tree.GetCheck(child));

    // The boxes are drawn: a tick in the checked one, none in the other.
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(tree.m_hWnd);
    auto inkInBox = [&](HTREEITEM item) {
        RECT label{};
        tree.GetItemRect(item, &label, TRUE);
        const int cx = label.left - 8;
        const int cy = (label.top + label.bottom) / 2;
        int dark = 0;
        for (int y = cy - 4; y <= cy + 4; ++y) {
            for (int x = cx - 4; x <= cx + 4; ++x) {
                dark += image.pixel(x, y) == RGB(0, 0, 0) ? 1 : 0;
            }
        }
        return dark;
    };
    EXPECT_GT(inkInBox(album), 5);
    EXPECT_EQ(inkInBox(child), 0);
}

// ---- Drawing
// ---------------------------------------------------------------------------------------

// Greys the text of rows whose item data is 2, as the sharing tree greys albums that may not
// be shared.
class GreyingTree : public CTreeCtrl {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CTreeCtrl::GetThisMessageMap(),
                                    {OnNotifyReflect(NM_CUSTOMDRAW, &GreyingTree::OnCustomDraw)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    void OnCustomDraw(NMHDR* header, LRESULT* result) {
        auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
        *result = CDRF_DODEFAULT;
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
            *result = CDRF_NOTIFYITEMDRAW;
        } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.lItemlParam == 2) {
            cd->clrText = 0x969696;
        }
    }
};

// The distinct colours of `area` of `image`, as Pillow reads them from a saved PNG.
std::string areaColours(const test::Image& image, const RECT& area, const std::string& path) {
    std::vector<std::uint8_t> pixels;
    for (int y = area.top; y < area.bottom; ++y) {
        const auto row = image.pixels().begin() +
                         (static_cast<std::ptrdiff_t>(y) * image.width() + area.left) * 4;
        pixels.insert(pixels.end(), row, row + (area.right - area.left) * 4);
    }
    EXPECT_TRUE(test::Image(area.right - area.left, area.bottom - area.top, pixels).savePng(path));
    return " " + ui_test::oracle("colours " + path) + " ";
}

// The smallest red value among the colours `areaColours` answered.
int darkest(const std::string& colours) {
    int least = 256;
    std::size_t at = 0;
    while ((at = colours.find(' ', at)) != std::string::npos && at + 1 < colours.size()) {
        least = std::min(least, std::atoi(colours.c_str() + at + 1));
        ++at;
    }
    return least;
}

TEST_F(TreeTest, CustomDrawGreysOneRowsTextAndTheStandardLookShowsButtons) {
    ui_test::TempDir dir;
    GreyingTree tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT | TVS_HASLINES);
    tree.SetBkColor(RGB(234, 239, 242));
    const HTREEITEM mine =
        tree.InsertItem(TVIF_TEXT | TVIF_PARAM, u"My Albums", 0, 0, 0, 0, 1, TVI_ROOT, TVI_LAST);
    const HTREEITEM theirs =
        tree.InsertItem(TVIF_TEXT | TVIF_PARAM, u"Shared Album", 0, 0, 0, 0, 2, TVI_ROOT, TVI_LAST);
    tree.InsertItem(u"Child", mine);
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(tree.m_hWnd);

    RECT mineRow{};
    RECT theirRow{};
    tree.GetItemRect(mine, &mineRow, TRUE);
    tree.GetItemRect(theirs, &theirRow, TRUE);
    // The labels' text: the greyed row has (150,150,150) and nothing darker; the other black.
    const std::string grey = areaColours(image, theirRow, dir.file("theirs.png"));
    const std::string black = areaColours(image, mineRow, dir.file("mine.png"));
    EXPECT_NE(grey.find(" 150,150,150 "), std::string::npos) << grey;
    EXPECT_EQ(grey.find(" 0,0,0 "), std::string::npos) << grey;
    EXPECT_EQ(darkest(grey), 150) << grey;
    EXPECT_NE(black.find(" 0,0,0 "), std::string::npos) << black;

    EXPECT_EQ(image.pixel(290, 290), RGB(234, 239, 242)) << "the background colour";

    // The collapsed branch shows a plus in a grey box; the leaf row has no box.
    const int indent = static_cast<int>(tree.GetIndent());
    const int cy = (mineRow.top + mineRow.bottom) / 2;
    const int cx = indent / 2;
    EXPECT_EQ(image.pixel(cx, cy), RGB(0, 0, 0));      // the plus' centre
    EXPECT_EQ(image.pixel(cx, cy - 2), RGB(0, 0, 0));  // its vertical bar
    EXPECT_EQ(image.pixel(cx - 4, cy), RGB(128, 128, 128));
    const int leafY = (theirRow.top + theirRow.bottom) / 2;
    EXPECT_NE(image.pixel(cx - 4, leafY), RGB(128, 128, 128));
}

TEST_F(TreeTest, ItemHeightsAndIntegralHeightsSetTheRowPitch) {
    CTreeCtrl tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT);
    std::vector<HTREEITEM> items;
    for (const char16_t* text : {u"one", u"two", u"three"}) {
        items.push_back(tree.InsertItem(text));
    }
    for (const SHORT height : {SHORT{20}, SHORT{33}}) {
        tree.SetItemHeight(height);
        EXPECT_EQ(tree.GetItemHeight(), height);
        for (int i = 0; i < 3; ++i) {
            RECT r{};
            ASSERT_TRUE(tree.GetItemRect(items[static_cast<std::size_t>(i)], &r, FALSE));
            EXPECT_EQ(r.top, i * height);
            EXPECT_EQ(r.bottom - r.top, height);
        }
    }
    // A base height of 1 with integral heights mixes rows of 20 and 33 in one tree.
    tree.SetItemHeight(0);
    EXPECT_EQ(tree.GetItemHeight(), 1);
    tree.SetItemIntegral(items[0], 20);
    tree.SetItemIntegral(items[1], 33);
    tree.SetItemIntegral(items[2], 20);
    RECT r{};
    tree.GetItemRect(items[2], &r, FALSE);
    EXPECT_EQ(r.top, 53);
    EXPECT_EQ(r.bottom, 73);
}

TEST_F(TreeTest, NoScrollShowsNoScrollBarWithAHundredRows) {
    for (const bool noScroll : {true, false}) {
        CTreeCtrl tree;
        make(tree, TVS_HASBUTTONS | (noScroll ? TVS_NOSCROLL : 0));
        for (int i = 0; i < 100; ++i) {
            tree.InsertItem(
                (u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10))).c_str());
        }
        d.pumpUntilIdle();
        RECT client{};
        tree.GetClientRect(&client);
        EXPECT_EQ((tree.GetStyle() & WS_VSCROLL) != 0, !noScroll);
        EXPECT_EQ(client.right == 300, noScroll);
        tree.DestroyWindow();
    }
}

// ---- A subclass watching the procedure
// -----------------------------------------------------------

const UINT kTreeSizeMessage = RegisterWindowMessage(u"VLM_TREE_SIZE_TEST");

// Posts a registered message to the parent after each insertion, deletion and expansion that
// succeeded, and after a selection of a row whose parent was collapsed.
class SizeWatchingTree : public CTreeCtrl {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        bool hiddenBefore = false;
        if (message == TVM_SELECTITEM && wParam == TVGN_CARET && lParam != 0) {
            const HTREEITEM up = GetParentItem(reinterpret_cast<HTREEITEM>(lParam));
            hiddenBefore = up != nullptr && GetItemState(up, TVIS_EXPANDED) == 0;
        }
        const LRESULT result = CTreeCtrl::WindowProc(message, wParam, lParam);
        const bool grew =
            (message == TVM_INSERTITEM || message == TVM_DELETEITEM || message == TVM_EXPAND) &&
            result != 0;
        if (grew || (message == TVM_SELECTITEM && result != 0 && hiddenBefore)) {
            GetParent()->PostMessage(kTreeSizeMessage);
        }
        return result;
    }
};

TEST_F(TreeTest, AWindowProcOverrideSeesEachSuccessfulOperationAndNoFailedOne) {
    SizeWatchingTree tree;
    make(tree, TVS_HASBUTTONS | TVS_LINESATROOT);
    const auto spy = d.spy(parent.m_hWnd, {kTreeSizeMessage});
    const HTREEITEM a = tree.InsertItem(u"a");
    const HTREEITEM a1 = tree.InsertItem(u"a1", a);
    d.pumpUntilIdle();
    EXPECT_EQ(spy->count(kTreeSizeMessage), 2);

    EXPECT_TRUE(tree.SelectItem(a1));  // under a collapsed parent: it shows
    d.pumpUntilIdle();
    EXPECT_EQ(spy->count(kTreeSizeMessage), 3);
    EXPECT_NE(tree.GetItemState(a, TVIS_EXPANDED), 0u);
    EXPECT_TRUE(tree.SelectItem(a));  // its parent is the root: nothing to resize
    d.pumpUntilIdle();
    EXPECT_EQ(spy->count(kTreeSizeMessage), 3);

    EXPECT_TRUE(tree.Expand(a, TVE_COLLAPSE));
    EXPECT_TRUE(tree.DeleteItem(a1));
    d.pumpUntilIdle();
    EXPECT_EQ(spy->count(kTreeSizeMessage), 5);

    EXPECT_FALSE(tree.DeleteItem(a1));  // dead: nothing happens, nothing is posted
    EXPECT_FALSE(tree.Expand(a1, TVE_EXPAND));
    d.pumpUntilIdle();
    EXPECT_EQ(spy->count(kTreeSizeMessage), 5);
}

}  // namespace
