// Context menus: each menu's items, and which menu a right click on the album tree and the
// thumbnail grid opens, with the selection it leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "album_menus_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/menu.h"
#include "popup_menu_test_support.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/my_menu.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Keeps one table of expected menu contents by menu id and checks it twice: against what MyMenu
// loads, and against the popup that a right click really opens. The loading test compares ids,
// texts and separators, while the popup tests compare ids and then the selection the click left
// behind. In the popup tests a fixture helper turns a tree row or a photo tile into a screen
// point, the click goes to that point, and the opened items come back for comparison. The last
// test goes one step further and picks a command, to show that the clicked album decides what is
// deleted, not the photo selected in the grid.
struct ContextItem {
    UINT id;  // 0: a separator
    std::u16string text;
};
// The loading test takes an id of 0 as the sign that MF_SEPARATOR must be set, so a real command
// listed here with id 0 would fail there.
const ContextItem kContextSep{0, u""};

// Built on the first call and handed out by reference. Texts are kept per menu because one command
// id can read differently: 32783 is "Delete" in 113 but "Leave Group" in 707. Lookups use at(),
// which throws on an unlisted id instead of comparing with an empty list. The import and preview
// menu tests spell out the ids of 678, 114 and 452 themselves, so a change to those menus has to
// be made there too.
const std::map<UINT, std::vector<ContextItem>>& contextMenus() {
    static const std::map<UINT, std::vector<ContextItem>> menus = {
        {113,
         {{32830, u"New Album"},
          {32923, u"Sort by Date"},
          kContextSep,
          {32819, u"Make Private"},
          {32818, u"Make Public"},
          {32813, u"Share Album..."},
          kContextSep,
          {32787, u"Start Slideshow"},
          {32840, u"Export/Save Album"},
          {32808, u"Copy Web Address"},
          kContextSep,
          {32783, u"Delete"},
          {32820, u"Rename"},
          kContextSep,
          {32935, u"Show Album Properties"}}},
        {114,
         {{32796, u"Set as Desktop Background"},
          kContextSep,
          {32888, u"Order Prints: Add to Cart"},
          {32889, u"Order Prints: Checkout"},
          kContextSep,
          {32849, u"Edit Photo"},
          {32792, u"Rotate Left"},
          {32793, u"Rotate Right"},
          kContextSep,
          {32824, u"New Album From Selection"},
          {32809, u"Set as Web Album Cover"},
          {32808, u"Copy Web Address"},
          kContextSep,
          {32783, u"Delete"},
          {32775, u"Export/Save Photo"},
          kContextSep,
          {32936, u"Show Image Properties"}}},
        {116,
         {{32816, u"Edit Contact"},
          {32846, u"Restore Removed Albums"},
          kContextSep,
          {32783, u"Delete"},
          kContextSep,
          {32935, u"Show Contact Properties"}}},
        {117,
         {{32813, u"Share Album..."},
          kContextSep,
          {32845, u"Mark as Unread"},
          {32808, u"Copy Web Address"},
          kContextSep,
          {32783, u"Delete"},
          {32840, u"Export/Save Album"},
          kContextSep,
          {32935, u"Show Album Properties"}}},
        {118, {{32771, u"New Album"}, {32926, u"New Group Album"}}},
        {451,
         {{32822, u"New Contact"},
          {32921, u"Hide Contacts without Albums"},
          {32829, u"Collapse Contacts"}}},
        {452,
         {{32796, u"Set as Desktop Background"},
          kContextSep,
          {32888, u"Order Prints: Add to Cart"},
          {32889, u"Order Prints: Checkout"},
          kContextSep,
          {32849, u"Edit Photo"},
          {32792, u"Rotate Left"},
          {32793, u"Rotate Right"},
          kContextSep,
          {32809, u"Set as Web Album Cover"},
          kContextSep,
          {32783, u"Delete"},
          {32775, u"Export/Save Photo"},
          kContextSep,
          {32825, u"Show Captions"},
          {32936, u"Show Image Properties"}}},
        {678,
         {{32792, u"Rotate Left"},
          {32793, u"Rotate Right"},
          kContextSep,
          {32781, u"Select All"},
          {32782, u"Clear All"}}},
        {704,
         {{32926, u"New Group Album"},
          {32923, u"Sort by Date"},
          kContextSep,
          {32819, u"Make Private"},
          {32818, u"Make Public"},
          {32813, u"Share Album..."},
          kContextSep,
          {32787, u"Start Slideshow"},
          {32840, u"Export Album"},
          {32808, u"Copy Web Address"},
          kContextSep,
          {32783, u"Delete"},
          {32820, u"Rename"},
          kContextSep,
          {32935, u"Show Album Properties"}}},
        {705, {{32926, u"New Group Album"}, {32935, u"Show Album Properties"}}},
        {706,
         {{32926, u"New Group Album"},
          {32788, u"Show Properties"},
          kContextSep,
          {32846, u"Restore Removed Albums"}}},
        {707,
         {{32926, u"New Group Album"},
          {32813, u"Share Album..."},
          kContextSep,
          {32787, u"Start Slideshow"},
          {32840, u"Export Album"},
          {32808, u"Copy Web Address"},
          kContextSep,
          {32783, u"Leave Group"},
          kContextSep,
          {32935, u"Show Album Properties"}}},
        {731, {{32771, u"New Album"}, {32935, u"Show Album Properties"}}},
    };
    return menus;
}

// Separators stay in the result as 0, so the comparison covers the grouping as well as the
// commands: menu 116 gives 32816, 32846, 0, 32783, 0, 32935.
std::vector<UINT> expectedIds(const std::vector<ContextItem>& items) {
    std::vector<UINT> ids;
    for (const ContextItem& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

TEST(ContextMenuItems, EveryMenuLoadsItsItemsInOrder) {
    test::Desktop d;
    for (const auto& [id, expected] : contextMenus()) {
        SCOPED_TRACE(id);
        MyMenu menu;
        ASSERT_TRUE(menu.LoadMenu(id));
        // The loaded resource is an outer menu whose one submenu is the popup itself, so the items
        // are read one level down.
        ASSERT_EQ(menu.submenus().size(), 1u);
        const auto& items = menu.submenus()[0]->items();
        // The loop below indexes both lists by the expected length, so a shorter loaded menu has
        // to stop the test here. The stop ends the whole test, and menus with higher ids then go
        // unchecked.
        ASSERT_EQ(items.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(items[i]->id, expected[i].id) << "item " << i;
            EXPECT_EQ(items[i]->text, expected[i].text) << "item " << i;
            // Compares in both directions: a command flagged as a separator fails, and so does an
            // id of 0 without the flag.
            EXPECT_EQ((items[i]->flags & MF_SEPARATOR) != 0, expected[i].id == 0) << "item " << i;
        }
    }
}

class ContextMenusTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    using Opened = photos_ui_test::OpenedMenu;
    Opened rightClick(POINT screen) { return photos_ui_test::rightClickMenu(desktop, screen); }

    CTreeCtrlEx& tree() { return CAlbumTree::instance()->albumTree(); }

    // Returns the first match in the order of getAlbums(), or null when no node has that kind. The
    // caller has to check for null, as the row loop below does.
    CAlbum* nodeOfKind(int kind) {
        for (CAlbum* album : albums().getAlbums()) {
            if (album->getKind() == kind) {
                return album;
            }
        }
        return nullptr;
    }

    // A point of the grid on `photo`'s tile (none: on `album`'s free space), in screen
    // coordinates.
    POINT tilePoint(CPhoto* photo, CAlbum* inAlbum = nullptr) {
        CPhotosView* view = CViewWnd::currentView();
        RECT client{};
        GetClientRect(view->GetSafeHwnd(), &client);
        // Probes the client area every 4 pixels, row by row from (2, 2), and takes the first hit.
        // The views's own hit tests are asked, so the tile layout is not repeated here.
        for (int y = 2; y < client.bottom; y += 4) {
            for (int x = 2; x < client.right; x += 4) {
                int yInAlbum = 0;
                CAlbum* album = view->AlbumAtPoint(x, y, &yInAlbum);
                int index = 0;
                // With a photo given, inAlbum is ignored and the photo alone decides. With none,
                // PhotoAtPoint has to return null as well, and the album must be inAlbum, or the
                // free space of a neighbouring album would be taken.
                if (album != nullptr && (photo != nullptr || album == inAlbum) &&
                    view->PhotoAtPoint(x, y, album, yInAlbum, &index) == photo) {
                    // Moves 2 pixels right and down from the probe that hit: a hit at (6, 10)
                    // gives (8, 12), which then becomes a screen point.
                    POINT p{x + 2, y + 2};
                    ClientToScreen(view->GetSafeHwnd(), &p);
                    return p;
                }
            }
        }
        // A helper that returns a value cannot use the ASSERT macros. This marks the test as
        // failed but lets it run on with the point (0, 0), so later failures in the same test may
        // only follow from this one.
        ADD_FAILURE() << "the photo has no tile on the screen";
        return POINT{0, 0};
    }
};

TEST_F(ContextMenusTest, TreeRowsOpenTheMenuOfTheirKindAndSelectTheRow) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    CAlbum* contacts = albums().getContactsRoot();
    ASSERT_NE(contacts, nullptr);
    // Taking front() of an empty list would be undefined, so the contact has to exist before the
    // next line.
    ASSERT_FALSE(contacts->getChildren().empty());
    auto* ann = static_cast<CAlbum*>(contacts->getChildren().front());
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();

    // The nodes are looked up while the array is built, so a missing one shows up as a null inside
    // the loop, under the name of its row. Two kinds of group node share menu 705.
    const struct {
        const char* row;
        CAlbum* node;
        UINT menu;
    } rows[] = {
        {"the user's root", albums().getRootAlbum(), 731},
        {"Contacts", contacts, 451},
        {"a contact", ann, 116},
        {"another user's album", hike, 117},
        {"an own album", trip, 113},
        {"the group albums' root", nodeOfKind(CAlbumCommon::kKindGroupRoot), 705},
        {"groups the user runs", nodeOfKind(CAlbumCommon::kKindOwnGroups), 705},
        {"groups the user belongs to", nodeOfKind(CAlbumCommon::kKindReceivedGroups), 706},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        ASSERT_NE(row.node, nullptr);
        const Opened opened = rightClick(rowPoint(row.node));
        ASSERT_TRUE(opened.shown);
        EXPECT_EQ(idsOf(opened.items), expectedIds(contextMenus().at(row.menu)));
        // The right click has to move the selection itself, since nothing here selects the row
        // beforehand. Each round clicks another node, so a selection left from the round before
        // would not match.
        EXPECT_EQ(tree().GetSelectedItem(), reinterpret_cast<HTREEITEM>(row.node->getTreeItem()));
        // Owner-drawn items carry no text of their own.
        EXPECT_TRUE(opened.items.front().text.empty());
    }

    // Below the last row.
    RECT client{};
    GetClientRect(tree().GetSafeHwnd(), &client);
    // Half the width and 3 pixels above the bottom edge: a client area of 200 by 400 gives (100,
    // 397). The rows must end above that point for this to be free space.
    POINT empty{client.right / 2, client.bottom - 3};
    ClientToScreen(tree().GetSafeHwnd(), &empty);
    const Opened opened = rightClick(empty);
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened.items), expectedIds(contextMenus().at(118)));
}

TEST_F(ContextMenusTest, GridRightClickKeepsAMultipleSelectionOrSelectsThePhoto) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CPhoto* a = storePhoto(u"/vl/3/a", trip);
    CPhoto* b = storePhoto(u"/vl/3/b", trip);
    CPhoto* c = storePhoto(u"/vl/3/c", trip);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // The three clicks below build on each other: two photos selected, then c alone, then none.
    // Changing their order changes what each one proves.
    select(trip, {a, b});
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();

    Opened opened = rightClick(tilePoint(b));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened.items), expectedIds(contextMenus().at(114)));
    // Photo b was already part of the selection, so the click keeps both a and b.
    EXPECT_EQ(albums().getSelectionCount(), 2);

    // Photo c is outside the selection, so the click replaces a and b with c instead of adding it.
    opened = rightClick(tilePoint(c));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened.items), expectedIds(contextMenus().at(114)));
    ASSERT_EQ(albums().getSelectionCount(), 1);
    EXPECT_EQ(albums().getSelectedPhoto(0), c);

    // The album's free space: the selection goes and the album's own menu opens.
    opened = rightClick(tilePoint(nullptr, trip));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened.items), expectedIds(contextMenus().at(113)));
    EXPECT_FALSE(albums().hasSelection());
    EXPECT_EQ(albums().getCurrentAlbum(), trip);
}

TEST_F(ContextMenusTest, DeleteOnTheRowOfTheAlbumWhosePhotoIsSelectedAsksAboutTheAlbum) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CPhoto* a = storePhoto(u"/vl/3/ta", trip);
    ASSERT_NE(storePhoto(u"/vl/3/tb", trip), nullptr);
    ASSERT_NE(a, nullptr);
    // A copy of the path, so the checks after the delete can look the album up without going
    // through trip.
    const VlPath path = trip->getPath();
    // The album must have reached the store first. Otherwise the wait for an empty entry at the
    // end would succeed even if nothing had been deleted.
    ASSERT_TRUE(waitFor([&] { return !stored(path).empty(); }));
    // A photo selected in the grid, which has the focus; the album's row is the tree's
    // selection already.
    CAlbumTree::SelectAlbumItem(trip, tree());
    // The photo is selected after the tree row, and the grid gets the focus last. The assertion
    // below makes sure the row is still selected, so the coming right click does not change the
    // tree's selection.
    select(trip, {a});
    frame().SetActivePane(contentView().viewWnd()->thumbnailView());
    ASSERT_EQ(tree().GetSelectedItem(), reinterpret_cast<HTREEITEM>(trip->getTreeItem()));

    // The photo question ("Delete Photos") would find no script and fail the test.
    std::u16string question;
    // Registered before the command runs, because the dialog opens while the command is being
    // handled. The question is read before OK closes the window.
    desktop.onModal(test::Caption(u"Delete Album"), [&](HWND w) {
        question = photos_ui_test::textOf(GetDlgItem(w, 1110));
        desktop.clickControl(w, IDOK);
    });
    rightClickRow(trip, CPhotosDoc::kDelete);
    EXPECT_EQ(question, u"Are you sure you want to delete this album?");
    // The removal from the store is waited for, not expected at once.
    EXPECT_TRUE(waitFor([&] { return stored(path).empty(); }));
    EXPECT_EQ(albums().findAlbumByPath(path), nullptr);
}

}  // namespace
