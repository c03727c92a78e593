// Group albums from their context menus: a right click on a group album of the user's own opens
// menu 704, on one the user received menu 707, on "Groups you belong to" menu 706; their Delete,
// Leave Group and Restore Removed Albums ask what they ask and leave the records the store holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "album_menus_fixture.h"
#include "model/c_album.h"
#include "ui/frame/c_photos_doc.h"

using namespace ui;

namespace {

class GroupAlbumMenusTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    // A change of the record as the store's live query announces it to the mirror (this
    // fixture's result set hears of nothing by itself).
    void announce(VlDatastoreObject& record) {
        storeMirror().handleUpdate(&record, false);
        desktop.pumpUntilIdle();
    }
};

TEST_F(GroupAlbumMenusTest, RightClicksOpenTheGroupMenusWithTheirItemsEnabledAsTheAlbumAllows) {
    CAlbum* team = ownGroupAlbum(u"Team");
    CAlbum* club = receivedGroupAlbum(u"/vl/10001/club", u"Club");
    ASSERT_TRUE(team != nullptr && club != nullptr);
    ASSERT_EQ(club->getParent(), albums().getReceivedGroupsRoot());
    ASSERT_EQ(team->getParent(), albums().getOwnGroupsRoot());

    const struct {
        const char* row;
        CAlbum* node;
        std::vector<UINT> ids;  // 0: a separator
        std::vector<UINT> enabled;
        std::vector<UINT> grayed;
    } rows[] = {
        {"own group album",
         team,
         {32926, 32923, 0, 32819, 32818, 32813, 0, 32787, 32840, 32808, 0, 32783, 32820, 0, 32935},
         {CPhotosDoc::kDelete, CPhotosDoc::kRename, CPhotosDoc::kNewGroupAlbum},
         // An empty album: nothing to show or export.
         {CPhotosDoc::kStartSlideshow, CPhotosDoc::kExportAlbum}},
        {"received group album",
         club,
         {32926, 32813, 0, 32787, 32840, 32808, 0, 32783, 0, 32935},
         {CPhotosDoc::kDelete, CPhotosDoc::kNewGroupAlbum},
         {CPhotosDoc::kStartSlideshow, CPhotosDoc::kExportAlbum}},
        {"groups you belong to",
         albums().getReceivedGroupsRoot(),
         {32926, 32788, 0, 32846},
         {CPhotosDoc::kRestoreRemovedAlbums},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const auto items = rightClickRow(row.node);
        EXPECT_EQ(idsOf(items), row.ids);
        EXPECT_EQ(albums().getTreeAlbum(), row.node);
        for (const UINT id : row.enabled) {
            const test::MenuItemView* item = itemOf(items, id);
            ASSERT_NE(item, nullptr) << id;
            EXPECT_FALSE(item->grayed) << id;
        }
        for (const UINT id : row.grayed) {
            const test::MenuItemView* item = itemOf(items, id);
            ASSERT_NE(item, nullptr) << id;
            EXPECT_TRUE(item->grayed) << id;
        }
    }
}

TEST_F(GroupAlbumMenusTest, LeavingAReceivedGroupAlbumAsksAndStoresTheMarkThatRestoreClears) {
    CAlbum* club = receivedGroupAlbum(u"/vl/10001/club", u"Club");
    ASSERT_NE(club, nullptr);
    const VlPath clubPath = club->getPath();
    VlReceivedShareInfo* share = club->getStoredAlbum()->getReceivedShareInfo(3);
    ASSERT_NE(share, nullptr);
    const VlPath record = share->getPath();
    const auto hidden = [&] { return stored(record)["hidden"]; };
    ASSERT_TRUE(waitFor([&] { return hidden() == "0 3 0"; }));

    // No: nothing changes.
    const size_t boxes = desktop.messageBoxes().size();
    desktop.answerMessageBox(test::AnyWindow(), IDNO);
    rightClickRow(club, CPhotosDoc::kDelete);
    ASSERT_EQ(desktop.messageBoxes().size(), boxes + 1);
    EXPECT_EQ(desktop.messageBoxes().back().text,
              u"Are you sure you want to leave this group album?");
    EXPECT_EQ(desktop.messageBoxes().back().caption, u"Leave Group Album");
    EXPECT_NE(albums().findAlbumByPath(clubPath), nullptr);
    EXPECT_EQ(hidden(), "0 3 0");

    // Yes: the record is marked removed; once the store announces the change, the album
    // leaves the tree. Only the mark: the album itself stays in the store.
    desktop.answerMessageBox(test::TextHas(u"leave this group album"), IDYES);
    rightClickRow(club, CPhotosDoc::kDelete);
    ASSERT_TRUE(waitFor([&] { return hidden() == "0 3 1"; }));
    announce(*share);
    EXPECT_EQ(albums().findAlbumByPath(clubPath), nullptr);
    EXPECT_FALSE(stored(clubPath).empty());

    // Restore Removed Albums on "Groups you belong to" clears it and the album comes back.
    rightClickRow(albums().getReceivedGroupsRoot(), CPhotosDoc::kRestoreRemovedAlbums);
    ASSERT_TRUE(waitFor([&] { return hidden() == "0 3 0"; }));
    announce(*share);
    CAlbum* back = albums().findAlbumByPath(clubPath);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getParent(), albums().getReceivedGroupsRoot());
}

TEST_F(GroupAlbumMenusTest, DeletingAnOwnGroupAlbumAsksTheGroupQuestion) {
    CAlbum* team = ownGroupAlbum(u"Team");
    ASSERT_NE(team, nullptr);
    const VlPath path = team->getPath();
    ASSERT_TRUE(waitFor([&] { return !stored(path).empty(); }));

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        std::u16string caption;
        std::u16string question;
        desktop.onModal(test::Caption(u"Delete Album"), [&](HWND w) {
            caption = CWnd::FromHandle(w)->GetWindowText();
            question = photos_ui_test::textOf(GetDlgItem(w, 1110));
            desktop.clickControl(w, yes ? IDOK : IDCANCEL);
        });
        rightClickRow(albums().findAlbumByPath(path), CPhotosDoc::kDelete);
        EXPECT_EQ(caption, u"Delete Album");
        EXPECT_EQ(question,
                  u"Are you sure you want to delete this group album? (Group members will no "
                  u"longer have access to any of the photos in this group album.)");
        if (!yes) {
            EXPECT_NE(albums().findAlbumByPath(path), nullptr);
            EXPECT_FALSE(stored(path).empty());
        }
    }
    EXPECT_EQ(albums().findAlbumByPath(path), nullptr);
    EXPECT_TRUE(waitFor([&] { return stored(path).empty(); }));
}

}  // namespace
