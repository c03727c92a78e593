// The album tree control on its own, as the album set's tree on a small pane: items in album
// order, album drags (moves, refusals, edge scrolling), photo drag feedback and drops, files from
// other programs, the root buttons' tooltips and the subtree copy, over the store mirror of user
// 5 (the social fixture) with albums nested three deep, a group album and contact Ann Lee
// (user 10001) whose "Hike" may be reshared.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photos_ui_fixture.h"
#include "platform/ui/controls/c_tree_ctrl.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "social_fixture.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_scroll_view_ex.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// The tree's pane: a scroll view whose content is the tree, as tall as its rows.
class TreePane : public CScrollViewEx {
  public:
    void OnDraw(CDC*) override {}
    void PostNcDestroy() override {}  // a member of the test
    void ScrollBy(int dx, int dy, UINT flags = kScrollFlags) override {
        scrolls.emplace_back(dx, dy);
        CScrollViewEx::ScrollBy(dx, dy, flags);
    }
    std::vector<std::pair<int, int>> scrolls;
};

class TreeCtrlTest : public social_test::ContactsFixture {
  protected:
    TreeCtrlTest() { loadBrandingModule(photos_ui_test::sourceBrandingFolder()); }
    ~TreeCtrlTest() override {
        ui::SetIdleHook(nullptr);
        if (holder.m_hWnd != nullptr) {
            holder.DestroyWindow();
        }
        unloadBrandingModule();
        ui::gdi::ResetFaceMap();
    }

    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(holder, RECT{0, 0, 300, 400}));
        ASSERT_TRUE(pane.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 400}, &holder,
                                1, nullptr));
        ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 300, 400}, &pane, 1001));
        tree.SetIndentPerLevel(15);
        tree.setAlbumSet(&set);
        set.setTree(&tree, 0);

        storeBasics();
        storeAlbum(u"/vl/5/a", u"Alps", u"/vl/5/root", 1);
        storeAlbum(u"/vl/5/b", u"Beach", u"/vl/5/root", 2);
        storeAlbum(u"/vl/5/b1", u"Day 1", u"/vl/5/b", 1);
        storeAlbum(u"/vl/5/b2", u"Morning", u"/vl/5/b1", 1);
        storeAlbum(u"/vl/5/team", u"Team", u"/vl/5/root", 3, 6, true);
        storeLocalPhoto(u"/vl/5/p1", u"/vl/5/a");
        storeLocalPhoto(u"/vl/5/p2", u"/vl/5/a");
        storeReceived(u"/vl/10001/hike", u"Hike");
        // Ann's group album, closed to the members' photos.
        storeReceived(u"/vl/10001/club", u"Club", true, true);
        VlAlbum hike;
        hike.setPath(VlPath(u"/vl/10001/hike"));
        hike.setDisplayName(u"Hike");
        hike.setAlbumType(6);
        hike.setReshare(true);
        store(hike);
        start();
        settle();
        storeContact(u"/vl/5/ann", u"a@x.org", social_test::kAccepted, 1, 10001, u"Ann", u"Lee");
        storeContact(u"/vl/5/cy", u"c@x.org", social_test::kAccepted, 2, 10002, u"Cy", u"Ode");
        settle();
        ui::SetIdleHook([this](ui::LONG) {
            settle();
            return false;
        });
        for (HTREEITEM root = tree.GetRootItem(); root != nullptr;
             root = tree.GetNextSiblingItem(root)) {
            tree.ExpandAll(root);
        }
        desktop.pumpUntilIdle();
    }

    CAlbum* node(const char16_t* path) { return set.findAlbumByPath(VlPath(path)); }
    CPhoto* tile(const char16_t* album, const char16_t* photo) {
        VlPhoto* stored = cache->getPhotoByPath(VlPath(photo));
        return stored != nullptr ? findPhotoInAlbum(*stored, node(album)) : nullptr;
    }
    // The photos of the stored album's "files", in order.
    std::vector<std::u16string> files(const char16_t* album) {
        auto vector = VlRefVector::create(VlPath(album), VlAlbum::kFiles, &resultSet);
        vector->open();
        return members(vector.get());
    }
    // Drags the two photos of "Alps" over the row of `target` and drops them.
    void dropPhotosOn(const char16_t* target, UINT keys) {
        set.clearSelection();
        for (const char16_t* photo : {u"/vl/5/p1", u"/vl/5/p2"}) {
            set.appendSelection(tile(u"/vl/5/a", photo), node(u"/vl/5/a"));
        }
        CRect row;
        ASSERT_TRUE(tree.GetItemRect(itemOf(node(target)), &row, FALSE));
        tree.DragOverPhotos(keys, row.left + 100, row.bottom - 5);
        tree.DropPhotos(keys);
        settle();
    }
    HTREEITEM itemOf(const CAlbumCommon* album) const {
        return album != nullptr
                   ? reinterpret_cast<HTREEITEM>(static_cast<const CAlbum*>(album)->getTreeItem())
                   : nullptr;
    }
    CAlbum* contactNode(const char16_t* path) {
        VlContact* person = contact(path);
        return person != nullptr ? set.getContactNode(*person) : nullptr;
    }
    // The middle of the item's row text, on the screen.
    POINT pointOn(HTREEITEM item) {
        CRect row;
        EXPECT_TRUE(tree.GetItemRect(item, &row, FALSE));
        POINT p{row.left + 120, row.bottom - 10};
        tree.ClientToScreen(&p);
        return p;
    }
    // Presses on `from`, moves past the threshold and on to `to` without releasing.
    void dragTo(HTREEITEM from, HTREEITEM to) {
        const POINT start = pointOn(from);
        desktop.press(start);
        desktop.moveTo(POINT{start.x + 8, start.y + 8});
        desktop.moveTo(pointOn(to));
    }

    // Texts, images and item data of every row, indented two spaces a level.
    static std::string render(const CTreeCtrl& from, HTREEITEM item, int depth = 0,
                              bool siblings = true) {
        std::string text;
        for (; item != nullptr; item = siblings ? from.GetNextSiblingItem(item) : nullptr) {
            int image = -1;
            int selected = -1;
            from.GetItemImage(item, image, selected);
            const std::u16string name = from.GetItemText(item);
            text += std::string(static_cast<size_t>(depth) * 2, ' ') +
                    std::string(name.begin(), name.end()) + " " + std::to_string(image) + "/" +
                    std::to_string(selected) + " " + std::to_string(from.GetItemData(item) != 0) +
                    "\n";
            text += render(from, from.GetChildItem(item), depth + 1);
        }
        return text;
    }

    ui::test::Desktop desktop;
    ui::CWinApp app{u"Photos tests"};
    CWnd holder;
    TreePane pane;
    CTreeCtrlEx tree;
};

TEST_F(TreeCtrlTest, TheAlbumSetsRowsCarryTheirNodesInAlbumOrder) {
    EXPECT_EQ(CTreeCtrlEx::instance(), &tree);
    const HTREEITEM root = tree.GetUserRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, itemOf(set.getRootAlbum()));
    std::vector<std::u16string> children;
    for (HTREEITEM child = tree.GetChildItem(root); child != nullptr;
         child = tree.GetNextSiblingItem(child)) {
        children.push_back(tree.GetItemText(child));
        EXPECT_EQ(reinterpret_cast<CAlbum*>(tree.GetItemData(child))->getTreeItem(),
                  reinterpret_cast<std::uintptr_t>(child));
    }
    // Ranks 1 and 2; the sort keeps them whatever order the rows came in. The group album
    // "Team" is under "Groups you own".
    EXPECT_EQ(children, (std::vector<std::u16string>{u"Alps", u"Beach"}));
    EXPECT_EQ(tree.GetParentItem(itemOf(node(u"/vl/5/team"))), itemOf(set.getOwnGroupsRoot()));
    tree.SortChildrenCB(root);
    std::vector<std::u16string> again;
    for (HTREEITEM child = tree.GetChildItem(root); child != nullptr;
         child = tree.GetNextSiblingItem(child)) {
        again.push_back(tree.GetItemText(child));
    }
    EXPECT_EQ(again, children);
    // The fixed roots come by rank: "Group Albums" (2) before "Contacts" (3).
    EXPECT_EQ(tree.GetNextSiblingItem(itemOf(set.getGroupRoot())), itemOf(set.getContactsRoot()));
}

// Whatever rank the user's root album carries (-1 is what a new album has), the top rows stay
// in their places: the root, "Group Albums", "Contacts". The view sizes its content from the
// root's row on, so a fixed row sorted above the root could never be scrolled to.
TEST_F(TreeCtrlTest, TheFixedRowsKeepTheirPlacesWhateverTheRootsRank) {
    const auto topRows = [this] {
        std::vector<HTREEITEM> rows;
        for (HTREEITEM row = tree.GetRootItem(); row != nullptr;
             row = tree.GetNextSiblingItem(row)) {
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<HTREEITEM> places{itemOf(set.getRootAlbum()), itemOf(set.getGroupRoot()),
                                        itemOf(set.getContactsRoot())};
    for (const int32_t rank : {-1, 0, 2, 3, 7}) {
        SCOPED_TRACE(rank);
        set.getRootAlbum()->getStoredAlbum()->setSortRank(rank);
        tree.SortChildrenCB(TVI_ROOT);
        EXPECT_EQ(topRows(), places);
        // Every row, the last contact's included, lies within the rows the view counts.
        int rows = 0;
        for (HTREEITEM row = tree.GetRootItem(); row != nullptr;
             row = tree.GetNextVisibleItem(row)) {
            ++rows;
        }
        EXPECT_EQ(tree.CountVisibleFrom(tree.GetUserRootItem()), rows);
    }
}

// A drag whose capture another window takes ends at once: no drop highlight, no edge
// scrolling, and the release that follows moves nothing.
TEST_F(TreeCtrlTest, ADragThatLosesTheCaptureEndsAtOnce) {
    CAlbum* alps = node(u"/vl/5/a");
    CAlbum* beach = node(u"/vl/5/b");
    ASSERT_NE(alps, nullptr);
    ASSERT_NE(beach, nullptr);
    dragTo(itemOf(alps), itemOf(beach));
    ASSERT_TRUE(tree.isDragging());
    ASSERT_EQ(tree.dropTarget(), itemOf(beach));
    CWnd other;
    ASSERT_TRUE(mfc_test::MakePopup(other, RECT{320, 0, 420, 100}));
    other.SetCapture();
    EXPECT_FALSE(tree.isDragging());
    EXPECT_EQ(tree.dropTarget(), nullptr);
    EXPECT_EQ(tree.GetDropHilightItem(), nullptr);
    EXPECT_FALSE(pane.IsAutoScrolling());
    ui::ReleaseCapture();
    // The button comes up over "Beach" after the loss: a plain move and release, no drop.
    desktop.moveTo(pointOn(itemOf(beach)));
    EXPECT_FALSE(tree.isDragging());
    desktop.release(pointOn(itemOf(beach)));
    settle();
    EXPECT_EQ(node(u"/vl/5/a")->getParent(), set.getRootAlbum());
    other.DestroyWindow();
}

TEST_F(TreeCtrlTest, AnAlbumDraggedOntoAnotherMovesThere) {
    CAlbum* alps = node(u"/vl/5/a");
    CAlbum* beach = node(u"/vl/5/b");
    ASSERT_NE(alps, nullptr);
    ASSERT_NE(beach, nullptr);
    dragTo(itemOf(alps), itemOf(beach));
    EXPECT_TRUE(tree.isDragging());
    EXPECT_EQ(tree.dropTarget(), itemOf(beach));
    EXPECT_EQ(ui::GetCursor(), tree.arrowCursor());
    desktop.release(pointOn(itemOf(beach)));
    settle();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(tree.isDragging());
    EXPECT_EQ(tree.dropTarget(), nullptr);
    EXPECT_EQ(node(u"/vl/5/a")->getParent(), node(u"/vl/5/b"));
    EXPECT_EQ(tree.GetParentItem(itemOf(node(u"/vl/5/a"))), itemOf(node(u"/vl/5/b")));
}

TEST_F(TreeCtrlTest, AnAlbumCannotGoIntoItsOwnSubtreeAndOntoItselfDoesNothing) {
    CAlbum* beach = node(u"/vl/5/b");
    CAlbum* morning = node(u"/vl/5/b2");
    ASSERT_NE(morning, nullptr);
    dragTo(itemOf(beach), itemOf(morning));
    EXPECT_TRUE(tree.isDragging());
    EXPECT_EQ(tree.dropTarget(), nullptr);
    EXPECT_EQ(ui::GetCursor(), tree.noDropCursor());
    desktop.release(pointOn(itemOf(morning)));
    settle();
    EXPECT_EQ(node(u"/vl/5/b")->getParent(), set.getRootAlbum());

    desktop.advance(1000ms);  // the next press is no double click
    dragTo(itemOf(beach), itemOf(beach));
    EXPECT_EQ(tree.dropTarget(), itemOf(beach));
    desktop.release(pointOn(itemOf(beach)));
    settle();
    EXPECT_EQ(node(u"/vl/5/b")->getParent(), set.getRootAlbum());
    EXPECT_EQ(node(u"/vl/5/b1")->getParent(), node(u"/vl/5/b"));
}

TEST_F(TreeCtrlTest, AReshareableAlbumGoesToOtherContactsButNotToItsOwner) {
    CAlbum* hike = node(u"/vl/10001/hike");
    CAlbum* ann = contactNode(u"/vl/5/ann");
    CAlbum* cy = contactNode(u"/vl/5/cy");
    ASSERT_NE(hike, nullptr);
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(cy, nullptr);
    ASSERT_NE(itemOf(cy), nullptr);
    dragTo(itemOf(hike), itemOf(ann));
    EXPECT_TRUE(tree.isDragging());
    EXPECT_EQ(tree.dropTarget(), nullptr);
    EXPECT_EQ(ui::GetCursor(), tree.noDropCursor());
    desktop.moveTo(pointOn(itemOf(cy)));
    EXPECT_EQ(tree.dropTarget(), itemOf(cy));
    EXPECT_EQ(ui::GetCursor(), tree.arrowCursor());
    // Not onto an album: it is not the user's to move.
    desktop.moveTo(pointOn(itemOf(node(u"/vl/5/a"))));
    EXPECT_EQ(tree.dropTarget(), nullptr);
    desktop.release(pointOn(itemOf(node(u"/vl/5/a"))));
    EXPECT_EQ(node(u"/vl/10001/hike")->getParent(), ann);
}

TEST_F(TreeCtrlTest, DraggingBelowThePaneScrollsItUntilTheRelease) {
    // The pane ends 14 pixels below the row of "Alps"; the tree is 400 pixels tall.
    const HTREEITEM alps = itemOf(node(u"/vl/5/a"));
    CRect alpsRow;
    ASSERT_TRUE(tree.GetItemRect(alps, &alpsRow, FALSE));
    const int paneHeight = alpsRow.bottom + 14;
    pane.MoveWindow(0, 0, 300, paneHeight);
    pane.SetScrollBarBitmaps(CScrollViewEx::kSetArrowInset, CScrollViewEx::kVerticalSet, true);
    pane.verticalBar().wanted = true;
    pane.SetContentSize(284, 400);
    desktop.pumpUntilIdle();
    const POINT start = pointOn(alps);
    desktop.press(start);
    desktop.moveTo(POINT{start.x, start.y + 8});
    POINT below{start.x, 0};
    pane.ClientToScreen(&below);
    below.y += paneHeight + 30;  // 30 below the pane
    desktop.moveTo(below);
    ASSERT_TRUE(tree.isDragging());
    EXPECT_TRUE(pane.IsAutoScrolling());
    pane.scrolls.clear();
    desktop.advance(16ms);
    ASSERT_FALSE(pane.scrolls.empty());
    EXPECT_EQ(pane.scrolls.front(), std::make_pair(0, -6));
    desktop.release(below);
    EXPECT_FALSE(pane.IsAutoScrolling());
}

TEST_F(TreeCtrlTest, PhotosDraggedOverRowsShowWhetherTheyCopyMoveOrCannotDrop) {
    const HTREEITEM alps = itemOf(node(u"/vl/5/a"));
    CRect row;
    ASSERT_TRUE(tree.GetItemRect(alps, &row, FALSE));
    tree.DragOverPhotos(0, row.left + 100, row.bottom - 5);
    EXPECT_EQ(tree.dropTarget(), alps);
    EXPECT_TRUE(tree.isPhotoDrag());
    EXPECT_EQ(ui::GetCursor(), tree.copyCursor());
    EXPECT_NE(tree.copyCursor(), nullptr);
    tree.DragOverPhotos(MK_SHIFT, row.left + 100, row.bottom - 5);
    EXPECT_EQ(ui::GetCursor(), tree.arrowCursor());

    const HTREEITEM contacts = itemOf(set.getContactsRoot());
    ASSERT_TRUE(tree.GetItemRect(contacts, &row, FALSE));
    tree.DragOverPhotos(0, row.left + 100, row.bottom - 5);
    EXPECT_EQ(tree.dropTarget(), nullptr);
    EXPECT_FALSE(tree.isPhotoDrag());
    EXPECT_EQ(ui::GetCursor(), tree.noDropCursor());
    // A drop without a target moves nothing and leaves the state clear.
    tree.DropPhotos(0);
    EXPECT_EQ(tree.dropTarget(), nullptr);
}

TEST_F(TreeCtrlTest, DroppedPhotosAreCopiedAndWithShiftMoved) {
    ASSERT_NE(tile(u"/vl/5/a", u"/vl/5/p1"), nullptr);
    dropPhotosOn(u"/vl/5/b", 0);
    const std::vector<std::u16string> both = {u"/vl/5/p1", u"/vl/5/p2"};
    EXPECT_EQ(files(u"/vl/5/b"), both);
    EXPECT_EQ(files(u"/vl/5/a"), both);
    EXPECT_FALSE(tree.isPhotoDrag());

    dropPhotosOn(u"/vl/5/b1", MK_SHIFT);
    EXPECT_EQ(files(u"/vl/5/b1"), both);
    EXPECT_EQ(files(u"/vl/5/a"), std::vector<std::u16string>{});
}

TEST_F(TreeCtrlTest, FilesDroppedOnAGroupAlbumClosedToPhotosAreRefusedWithAWarning) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("Trip"));
    CAlbum* club = node(u"/vl/10001/club");
    ASSERT_NE(club, nullptr);
    ASSERT_TRUE(club->isGroupAlbum());
    ASSERT_FALSE(club->canAddPhotos());
    desktop.answerMessageBox(ui::test::AnyWindow(), IDOK);
    desktop.dropFiles(pointOn(itemOf(club)), {osUtf8ToWide(dir.file("Trip"))});
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    const auto& box = desktop.messageBoxes()[0];
    EXPECT_EQ(box.text,
              u"You cannot add photos to this group album because the owner has disabled new "
              u"contributions.");
    EXPECT_EQ(box.caption, u"Warning");
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(tree.oleDropTarget(), nullptr);
    settle();
    EXPECT_EQ(files(u"/vl/10001/club"), std::vector<std::u16string>{});
}

TEST_F(TreeCtrlTest, FilesOverRowsThatTakeNoPhotosGoToTheUsersRoot) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("Trip"));
    const std::u16string folder = osUtf8ToWide(dir.file("Trip"));
    COleDataObject none;
    EXPECT_EQ(tree.OnOleDragEnter(&none, 0, CPoint(10, 10)), DROPEFFECT_NONE);
    EXPECT_EQ(tree.OnOleDragOver(&none, 0, CPoint(10, 10)), DROPEFFECT_NONE);

    COleDataObject files({folder});
    EXPECT_EQ(tree.OnOleDragEnter(&files, 0, CPoint(10, 10)), DROPEFFECT_COPY);
    CRect row;
    ASSERT_TRUE(tree.GetItemRect(itemOf(set.getContactsRoot()), &row, FALSE));
    EXPECT_EQ(tree.OnOleDragOver(&files, 0, CPoint(row.left + 50, row.bottom - 5)),
              DROPEFFECT_COPY);
    EXPECT_EQ(tree.oleDropTarget(), tree.GetUserRootItem());
    const HTREEITEM alps = itemOf(node(u"/vl/5/a"));
    ASSERT_TRUE(tree.GetItemRect(alps, &row, FALSE));
    tree.OnOleDragOver(&files, 0, CPoint(row.left + 50, row.bottom - 5));
    EXPECT_EQ(tree.oleDropTarget(), alps);
    tree.OnOleDragLeave();
    EXPECT_EQ(tree.oleDropTarget(), nullptr);
}

TEST_F(TreeCtrlTest, TheRootButtonsSitOnTheirRowsWithTheirTips) {
    tree.PlaceButtons();
    const HTREEITEM rows[3] = {tree.GetUserRootItem(), itemOf(set.getGroupRoot()),
                               itemOf(set.getContactsRoot())};
    const char16_t* tips[3] = {u"New album", u"New group album", u"Address book"};
    CRect client;
    tree.GetClientRect(&client);
    for (int i = 0; i < 3; ++i) {
        CRect row;
        ASSERT_TRUE(tree.GetItemRect(rows[i], &row, FALSE));
        const CRect& rect = tree.button(i).m_rect;
        EXPECT_FALSE(tree.button(i).m_hidden);
        EXPECT_EQ(rect.Width(), 18);
        EXPECT_EQ(rect.Height(), 18);
        EXPECT_EQ(rect.right, row.right - 9);
        // Centred on the drawn row, the bottom 20 pixels of the taller root rows.
        EXPECT_EQ(rect.top, row.bottom - 20 + 1);
        EXPECT_EQ(rect.bottom, row.bottom - 1);
        TOOLINFO info{};
        EXPECT_EQ(tree.OnToolHitTest(rect.CenterPoint(), &info), 0);
        EXPECT_EQ(std::u16string(info.lpszText), tips[i]);
    }
    TOOLINFO none{};
    EXPECT_EQ(tree.OnToolHitTest(CPoint(1, 1), &none), -1);
}

TEST_F(TreeCtrlTest, TheSubtreeCopyTakesTextsImagesAndDataWithOrWithoutTheItem) {
    CWnd other;
    ASSERT_TRUE(mfc_test::MakePopup(other, RECT{400, 0, 600, 300}));
    CTreeCtrl copy;
    ASSERT_TRUE(copy.Create(WS_VISIBLE, RECT{0, 0, 200, 300}, &other, 7));
    const HTREEITEM root = tree.GetUserRootItem();
    tree.CopySubtreeTo(copy, root, true);
    const std::string whole = render(copy, copy.GetRootItem());
    EXPECT_EQ(whole, render(tree, root, 0, false));
    EXPECT_NE(whole.find("      Morning"), std::string::npos) << whole;
    // Every copied item with children is expanded.
    const HTREEITEM copiedRoot = copy.GetRootItem();
    EXPECT_NE(copy.GetItemState(copiedRoot, TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
    EXPECT_EQ(copy.GetItemData(copiedRoot), tree.GetItemData(root));

    copy.DeleteAllItems();
    tree.CopySubtreeTo(copy, root, false);
    EXPECT_EQ(render(copy, copy.GetRootItem()), render(tree, tree.GetChildItem(root)));
    other.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(TreeCtrlTest, MarkingReadOnAContactClearsItsAlbumsAndUnreadMarksAReceivedAlbum) {
    CAlbum* hike = node(u"/vl/10001/hike");
    CAlbum* ann = contactNode(u"/vl/5/ann");
    ASSERT_NE(ann, nullptr);
    tree.SelectItem(itemOf(ann));
    tree.SetSelectedReadState(true);
    settle();
    EXPECT_FALSE(hike->isUnread());
    tree.SelectItem(itemOf(hike));
    tree.SetSelectedReadState(false);
    settle();
    EXPECT_TRUE(hike->isUnread());
    // Unread on the user's own album changes nothing.
    tree.SelectItem(itemOf(node(u"/vl/5/a")));
    tree.SetSelectedReadState(false);
    EXPECT_FALSE(node(u"/vl/5/a")->isUnread());
    tree.SelectItem(itemOf(ann));
    tree.SetSelectedReadState(true);
    settle();
    EXPECT_FALSE(hike->isUnread());
}

}  // namespace
