// The albums fixture with what the command and context-menu tests share: commands sent to the
// frame, right clicks on album tree rows that read the menu that opened and choose one of its
// items (or none), records read back from the store, and group albums of the user's own and
// of another user's.
//
//   class MyTest : public photos_ui_test::AlbumMenusFixture {};
//   TEST_F(MyTest, ...) {
//       CAlbum* club = receivedGroupAlbum(u"/vl/10001/club", u"Club");
//       const auto menu = rightClickRow(club, CPhotosDoc::kDelete);   // the items it showed
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content_view_albums_fixture.h"
#include "datastore/collection/vl_received_share_info.h"
#include "dialogs_test_support.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/menu.h"
#include "popup_menu_test_support.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"

namespace photos_ui_test {

class AlbumMenusFixture : public ContentViewAlbumsFixture {
  protected:
    void command(ui::UINT id) {
        frame().SendMessage(ui::WM_COMMAND, id, 0);
        desktop.pumpUntilIdle();
    }
    // Saves reach the store from the result set's worker.
    bool waitFor(const std::function<bool()>& condition) {
        return desktop.pumpUntil(condition, std::chrono::seconds(30));
    }
    // The record at `path` as the store holds it (empty: none).
    std::map<std::string, std::string> stored(const VlPath& path) {
        return storedFields(store(), path);
    }
    // How many albums file the stored photo (memberships not marked removed).
    int albumsFiling(const std::u16string& path) {
        const auto fields = stored(VlPath(path));
        const std::string suffix = "$files";
        int count = 0;
        for (const auto& [key, value] : fields) {
            if (key.size() > suffix.size() &&
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                fields.count(key + "/rm") == 0) {
                ++count;
            }
        }
        return count;
    }

    // The centre of the album's row in the album tree, in screen coordinates.
    ui::POINT rowPoint(const CAlbum* album) {
        CTreeCtrlEx& tree = CAlbumTree::instance()->albumTree();
        ui::RECT r{};
        EXPECT_TRUE(
            tree.GetItemRect(reinterpret_cast<ui::HTREEITEM>(album->getTreeItem()), &r, TRUE));
        ui::POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ui::ClientToScreen(tree.GetSafeHwnd(), &p);
        return p;
    }

    // Right-clicks the album's tree row and answers the items of the menu that opened (none:
    // no menu opened); `choose` (0: none) is then chosen and its command run.
    std::vector<ui::test::MenuItemView> rightClickRow(const CAlbum* album, ui::UINT choose = 0) {
        frame().SetActiveWindow();
        desktop.pumpUntilIdle();
        std::vector<ui::test::MenuItemView> items;
        desktop.onMenu([&](ui::HMENU popup) {
            items = desktop.menuItems(popup);
            if (choose != 0) {
                desktop.chooseMenuItem(popup, choose);
            } else {
                ui::EndMenu();
            }
        });
        desktop.rightClick(rowPoint(album));
        desktop.pumpUntilIdle();
        return items;
    }
    static std::vector<ui::UINT> idsOf(const std::vector<ui::test::MenuItemView>& items) {
        return menuIds(items);
    }
    static const ui::test::MenuItemView* itemOf(const std::vector<ui::test::MenuItemView>& items,
                                                ui::UINT id) {
        for (const auto& item : items) {
            if (!item.separator && item.id == id) {
                return &item;
            }
        }
        return nullptr;
    }

    // A group album of the user's own under "Groups you own".
    CAlbum* ownGroupAlbum(const std::u16string& name) {
        const VlPath path =
            storeMirror().createAlbum(name, false, true, albums().getRootAlbum()->getPath());
        waitFor([&] { return albums().findAlbumByPath(path) != nullptr; });
        return albums().findAlbumByPath(path);
    }

    // A group album of Ann's (user 10001) that the user received, under "Groups you belong
    // to".
    CAlbum* receivedGroupAlbum(const std::u16string& path, const std::u16string& name) {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(6);
        album->setGroupAlbum(true, true, store().session);
        VlAlbum* live = album.get();
        add(std::move(album));
        auto share = std::make_unique<VlReceivedShareInfo>();
        share->addToCollection(*live, 3);
        add(std::move(share));
        waitFor([&] { return albums().findAlbumByPath(VlPath(path)) != nullptr; });
        return albums().findAlbumByPath(VlPath(path));
    }
};

}  // namespace photos_ui_test
