// The share dialogs' check-box album tree and the copy of album-tree items between trees, on the
// headless desktop over the store mirror (which tells the user's albums from other people's).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/c_album.h"
#include "photo/album/vl_album.h"
#include "photos_ui_fixture.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/c_dialog.h"
#include "ui/share/c_check_box_tree_ctrl.h"

using namespace ui;
using photos_ui_test::item;

namespace {

// The id ties the control in the dialog template to the object that subclasses it. The plain
// second tree uses the next number.
constexpr int kTree = 1136;

// Album nodes outside any album set: the user's own (under /vl/3) or another user's, which may
// or may not be reshared.
class AlbumNodes {
  public:
    // Both objects stay owned here, and the node keeps a bare pointer to its stored album. Holding
    // them through `unique_ptr` keeps their addresses fixed while the vectors grow, so returned
    // pointers stay valid as long as this object lives.
    CAlbum* add(const std::u16string& name, const std::u16string& path, bool reshare = false) {
        auto stored = std::make_unique<VlAlbum>();
        stored->setPath(VlPath(path));
        stored->setAlbumType(6);
        stored->setReshare(reshare);
        auto node = std::make_unique<CAlbum>(nullptr);
        node->setName(name);
        node->setStoredAlbum(stored.get());
        m_stored.push_back(std::move(stored));
        m_nodes.push_back(std::move(node));
        return m_nodes.back().get();
    }

  private:
    // Declared before `m_nodes`, so the nodes are destroyed first and never outlive the albums
    // they point to.
    std::vector<std::unique_ptr<VlAlbum>> m_stored;
    std::vector<std::unique_ptr<CAlbum>> m_nodes;
};

class CheckBoxTreeTest : public photos_ui_test::UiFixture {
  protected:
    // Sets up the mirror, then the dialog, then attaches the two tree objects to its controls.
    // `SubclassDlgItem` needs existing windows, so it has to follow `CreateIndirect`.
    void open(bool shareableOnly) {
        mirror();
        // The restriction is a constructor argument, so the tree is built here and `tree` is null
        // until `open` has run.
        tree = std::make_unique<CCheckBoxTreeCtrl>(shareableOnly);
        dialogTemplate = photos_ui_test::dialogTemplate(
            {item(u"SysTreeView32", kTree, u"", 5, 5, 180, 120,
                  WS_VISIBLE | TVS_CHECKBOXES | TVS_HASBUTTONS | TVS_LINESATROOT),
             item(u"SysTreeView32", kTree + 1, u"", 190, 5, 100, 120, WS_VISIBLE)});
        ASSERT_TRUE(dialog.CreateIndirect(&dialogTemplate));
        ASSERT_TRUE(tree->SubclassDlgItem(kTree, &dialog));
        ASSERT_TRUE(other.SubclassDlgItem(kTree + 1, &dialog));
        dialog.ShowWindow(SW_SHOW);
        desktop.pumpUntilIdle();
    }
    // The album's address travels as the item data, so the album must outlive the item. Images 3
    // and 4 differ so that the copy test can tell the normal picture from the selected one, and
    // `TVI_LAST` keeps siblings in the order of insertion.
    HTREEITEM insert(CTreeCtrl& target, CAlbum* album, HTREEITEM parent = TVI_ROOT) {
        const std::u16string name = album->getName();
        return target.InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE,
                                 name.c_str(), 3, 4, 0, 0, reinterpret_cast<LPARAM>(album), parent,
                                 TVI_LAST);
    }
    // Finds a point to click for an item, on its check box or 4 pixels into its text. The item
    // must be in view, as its rectangle comes from the current layout.
    POINT screenPoint(HTREEITEM treeItem, bool checkBox) {
        RECT label{};
        tree->GetItemRect(treeItem, &label, TRUE);
        POINT at{checkBox ? label.left - 24 : label.left + 4, (label.top + label.bottom) / 2};
        UINT flags = 0;
        tree->HitTest(CPoint(at.x, at.y), &flags);
        // Walk left from the label until the check box is hit.
        while (checkBox && flags != TVHT_ONITEMSTATEICON && at.x < label.left) {
            ++at.x;
            tree->HitTest(CPoint(at.x, at.y), &flags);
        }
        // The rectangle and the hit test work in the tree's client coordinates, while
        // `desktop.click` takes screen coordinates.
        ClientToScreen(tree->m_hWnd, &at);
        return at;
    }
    // The darkest grey level of the item's label: text drawn in (150, 150, 150) never goes below
    // 150 however its edges are smoothed, black text does.
    int darkestInLabel(HTREEITEM treeItem) {
        RECT label{};
        tree->GetItemRect(treeItem, &label, TRUE);
        const auto image = desktop.snapshot(tree->m_hWnd);
        // Starting at white means that a label without drawn text reports a high value, not a dark
        // one.
        int darkest = 255;
        for (int y = label.top; y < label.bottom; ++y) {
            for (int x = label.left; x < label.right; ++x) {
                const COLORREF c = image.pixel(x, y);
                darkest =
                    std::min({darkest, int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c))});
            }
        }
        return darkest;
    }

    // Declared first and so destroyed last, after the trees whose items hold pointers to these
    // albums.
    AlbumNodes nodes;
    res::DialogTemplate dialogTemplate;
    CDialog dialog;
    std::unique_ptr<CCheckBoxTreeCtrl> tree;
    CTreeCtrl other;
};

TEST_F(CheckBoxTreeTest, CopiesAnItemWithItsSubtreeOrOnlyItsChildrenExpanded) {
    open(false);
    CAlbum* root = nodes.add(u"Me", u"/vl/3/root");
    CAlbum* trip = nodes.add(u"Trip", u"/vl/3/trip");
    CAlbum* day = nodes.add(u"Day 1", u"/vl/3/day1");
    CAlbum* summer = nodes.add(u"Summer", u"/vl/3/summer");
    HTREEITEM source = insert(other, root);
    // The inner call inserts Trip under Me and returns its handle, which becomes the parent of Day
    // 1. The tree is then Me with Trip and Summer, and Day 1 below Trip.
    insert(other, day, insert(other, trip, source));
    insert(other, summer, source);

    // With true the source item itself is copied too, which gives 4 items under one root, and the
    // new root is returned.
    HTREEITEM copied = copyTreeSubtree(other, source, *tree, true);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(tree->GetCount(), 4u);
    EXPECT_EQ(tree->GetRootItem(), copied);
    EXPECT_EQ(tree->GetNextSiblingItem(copied), nullptr);
    // The copy carries the same album pointer: both trees refer to one node, and no album is
    // duplicated.
    EXPECT_EQ(tree->GetItemData(copied), reinterpret_cast<DWORD_PTR>(root));
    HTREEITEM tripCopy = tree->GetChildItem(copied);
    ASSERT_NE(tripCopy, nullptr);
    EXPECT_EQ(tree->GetItemText(tripCopy), u"Trip");
    EXPECT_EQ(tree->GetItemText(tree->GetChildItem(tripCopy)), u"Day 1");
    EXPECT_EQ(tree->GetItemText(tree->GetNextSiblingItem(tripCopy)), u"Summer");
    // Both items that have children must be open after the copy.
    EXPECT_NE(tree->GetItemState(copied, TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
    EXPECT_NE(tree->GetItemState(tripCopy, TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
    int image = 0;
    int selectedImage = 0;
    tree->GetItemImage(tripCopy, image, selectedImage);
    EXPECT_EQ(image, 3);
    EXPECT_EQ(selectedImage, 4);

    tree->DeleteAllItems();
    // With false Me is left out: its children become root items, 3 in all, and the first of them
    // is returned. Day 1 must still hang below Trip.
    HTREEITEM first = copyTreeSubtree(other, source, *tree, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tree->GetItemText(first), u"Trip");
    EXPECT_EQ(tree->GetItemText(tree->GetNextSiblingItem(first)), u"Summer");
    EXPECT_EQ(tree->GetParentItem(tree->GetChildItem(first)), first);
    EXPECT_EQ(tree->GetCount(), 3u);

    tree->DeleteAllItems();
    // The inner call adds a second Trip to the source tree, this time without children. Leaving
    // out the item itself then leaves nothing to copy, so the result is null and the target stays
    // empty.
    EXPECT_EQ(copyTreeSubtree(other, insert(other, trip), *tree, false), nullptr);
    EXPECT_EQ(tree->GetCount(), 0u);
}

TEST_F(CheckBoxTreeTest, AlbumsThatMayNotBeSharedAreGreyAndIgnoreClicks) {
    open(true);
    // One album for each case: the user's own, another user's that may be reshared, and another
    // user's that may not.
    HTREEITEM mine = insert(*tree, nodes.add(u"Summer", u"/vl/3/summer"));
    HTREEITEM reshare = insert(*tree, nodes.add(u"Open", u"/vl/9/open", true));
    HTREEITEM locked = insert(*tree, nodes.add(u"Closed", u"/vl/9/closed", false));
    desktop.pumpUntilIdle();

    const int lockedDarkest = darkestInLabel(locked);
    EXPECT_GE(lockedDarkest, 150);
    // The upper bound proves that text was drawn at all, since a blank label would also pass the
    // check for at least 150.
    EXPECT_LT(lockedDarkest, 200);
    EXPECT_LT(darkestInLabel(mine), 100);
    EXPECT_LT(darkestInLabel(reshare), 100);

    // A refused click must change neither the check nor the selection, wherever on the item it
    // lands.
    for (bool checkBox : {true, false}) {
        SCOPED_TRACE(checkBox ? "check box" : "label");
        desktop.click(screenPoint(locked, checkBox));
        desktop.pumpUntilIdle();
        EXPECT_FALSE(tree->GetCheck(locked));
        EXPECT_NE(tree->GetSelectedItem(), locked);
    }
    // The counterpart on an allowed album: one click on the box both checks the item and selects
    // it.
    desktop.click(screenPoint(reshare, true));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(tree->GetCheck(reshare));
    EXPECT_EQ(tree->GetSelectedItem(), reshare);
    desktop.click(screenPoint(mine, false));
    desktop.pumpUntilIdle();
    EXPECT_EQ(tree->GetSelectedItem(), mine);
}

TEST_F(CheckBoxTreeTest, WithoutTheRestrictionNothingIsGrey) {
    open(false);
    // The same kind of album that was refused above, now in a tree built without the restriction:
    // its text is black and its box takes the click.
    HTREEITEM locked = insert(*tree, nodes.add(u"Closed", u"/vl/9/closed", false));
    desktop.pumpUntilIdle();
    EXPECT_LT(darkestInLabel(locked), 100);
    desktop.click(screenPoint(locked, true));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(tree->GetCheck(locked));
}

}  // namespace
