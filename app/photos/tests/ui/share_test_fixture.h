// The share dialogs' tests: the headless desktop over the store mirror of user 5 (the social
// fixture) with the user's albums "Summer" (shared with a contact), "Trip" with "Day 1", a
// public album and a group album, and contact Ann Lee (a@x.org, user 10001) with two albums, one
// that may be reshared and one that may not. The main album tree is a plain tree control filled
// from the album set, as the album tree fills its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_share_list_elem.h"
#include "photos_ui_fixture.h"
#include "platform/ui/controls/c_tree_ctrl.h"
#include "platform/ui/dialog/c_dialog.h"
#include "social_fixture.h"
#include "ui/share/share_album_source.h"

namespace share_test {

using social_test::kAccepted;
using social_test::kBlocked;
using social_test::kPending;

// Fills a store with albums, shares and one contact, lets the desktop settle, and copies the
// resulting album set into a plain tree that code under test reads through ShareAlbumSource.
// Albums and tree are joined by handles: insert writes each new item's handle into its album, and
// the root getters read it back from there. The order in SetUp matters, because albums are looked
// up in the set only after start and settle, and the tree is filled last, from what has arrived by
// then. The static helpers turn trees and dialog controls into values that a test can compare.
class ShareFixture : public social_test::ContactsFixture, public ShareAlbumSource {
  protected:
    ShareFixture() { loadBrandingModule(photos_ui_test::sourceBrandingFolder()); }
    ~ShareFixture() override {
        // The hook captures this fixture and calls settle, so it goes before anything it uses is
        // torn down. The branding is unloaded only after the window is destroyed.
        ui::SetIdleHook(nullptr);
        if (m_holder.m_hWnd != nullptr) {
            m_holder.DestroyWindow();
        }
        unloadBrandingModule();
        ui::gdi::ResetFaceMap();
    }

    void SetUp() override {
        storeBasics();
        storeAlbum(u"/vl/5/summer", u"Summer", u"/vl/5/root", 1);
        storeAlbum(u"/vl/5/trip", u"Trip", u"/vl/5/root", 2);
        storeAlbum(u"/vl/5/day1", u"Day 1", u"/vl/5/trip", 1);
        storeAlbum(u"/vl/5/open", u"Open House", u"/vl/5/root", 3);
        storeAlbum(u"/vl/5/team", u"Team", u"/vl/5/root", 4, 6, true);
        shareWith(u"/vl/5/summer", u"/vl/5/s1", u"a@x.org");
        storeReceived(u"/vl/10001/hike", u"Hike");
        storeReceived(u"/vl/10001/diary", u"Diary");
        // Hike is stored again as an album object carrying the reshare flag. Diary gets no such
        // object, which is the difference between the two received albums.
        VlAlbum hike;
        hike.setPath(VlPath(u"/vl/10001/hike"));
        hike.setDisplayName(u"Hike");
        hike.setAlbumType(6);
        hike.setReshare(true);
        store(hike);
        start();
        settle();
        // Ann's albums move under her node once she arrives.
        storeContact(u"/vl/5/ann", u"a@x.org", kAccepted, 1, 10001, u"Ann", u"Lee");
        settle();
        // The call goes straight through the pointer node returns, so the album must already be in
        // the set.
        node(u"/vl/5/open")->setPublic(true, false);
        settle();
        // A modal dialog runs its own message loop, where the test cannot call settle itself; the
        // hook does it there whenever that loop goes idle.
        ui::SetIdleHook([this](ui::LONG) {
            settle();
            return false;
        });
        fillMainTree();
    }

    // `leaf` is the path of the share record itself, and `album` is the collection whose share
    // list it joins.
    void shareWith(const char16_t* album, const char16_t* leaf, const char16_t* recipient,
                   const char16_t* sharer = u"alice@example.com") {
        VlShareListElem element;
        element.setPath(VlPath(leaf));
        element.setRecipEmail(recipient);
        element.setSharerEmail(sharer);
        element.addMembership(VlPath(album), VlCollectionObject::kShareList, 1);
        store(element);
    }

    CAlbum* node(const char16_t* path) { return set.findAlbumByPath(VlPath(path)); }

    // ---- ShareAlbumSource ----
    const ui::CTreeCtrl& albumTree() const override { return m_mainTree; }
    ui::HTREEITEM userRootItem() const override { return itemOf(set.getRootAlbum()); }
    ui::HTREEITEM ownGroupsItem() const override { return itemOf(set.getOwnGroupsRoot()); }
    ui::HTREEITEM receivedGroupsItem() const override {
        return itemOf(set.getReceivedGroupsRoot());
    }
    CAlbum* activeAlbum() const override { return active; }

    // The texts of the tree's items, one per line, indented by two spaces a level; "[x]" marks
    // a checked item.
    static std::u16string render(const ui::CTreeCtrl& tree, ui::HTREEITEM item = nullptr,
                                 int depth = 0) {
        // A given item is rendered together with its later siblings, not alone; null starts at the
        // tree's first root. At depth 1 a checked "Trip" gives "  [x] Trip" and a line break.
        std::u16string text;
        for (item = item != nullptr ? item : tree.GetRootItem(); item != nullptr;
             item = tree.GetNextSiblingItem(item)) {
            text += std::u16string(static_cast<size_t>(depth) * 2, u' ') +
                    (tree.GetCheck(item) ? u"[x] " : u"") + tree.GetItemText(item) + u"\n";
            if (ui::HTREEITEM child = tree.GetChildItem(item)) {
                text += render(tree, child, depth + 1);
            }
        }
        return text;
    }
    static ui::HTREEITEM findText(const ui::CTreeCtrl& tree, const std::u16string& text,
                                  ui::HTREEITEM item = nullptr) {
        // The search is depth first: an item, then its children, then its next sibling. Of several
        // items with the same text the first in that order is returned, and null if there is none.
        for (item = item != nullptr ? item : tree.GetRootItem(); item != nullptr;
             item = tree.GetNextSiblingItem(item)) {
            if (tree.GetItemText(item) == text) {
                return item;
            }
            if (ui::HTREEITEM child = tree.GetChildItem(item)) {
                if (ui::HTREEITEM found = findText(tree, text, child)) {
                    return found;
                }
            }
        }
        return nullptr;
    }
    // A missing control counts as not enabled, so a false result alone does not prove that the
    // control exists.
    static bool enabled(ui::HWND parent, int id) {
        ui::HWND control = ui::GetDlgItem(parent, id);
        return control != nullptr &&
               (ui::GetWindowLong(control, ui::GWL_STYLE) & ui::WS_DISABLED) == 0;
    }
    static std::u16string textOf(ui::HWND parent, int id) {
        ui::CWnd* control = ui::CWnd::FromHandle(ui::GetDlgItem(parent, id));
        return control != nullptr ? control->GetWindowText() : std::u16string();
    }

    ui::test::Desktop desktop;
    ui::CWinApp app{u"Photos tests"};
    // Tests set this to choose what activeAlbum answers.
    CAlbum* active = nullptr;

  private:
    ui::HTREEITEM itemOf(const CAlbum* album) const {
        return album != nullptr ? reinterpret_cast<ui::HTREEITEM>(album->getTreeItem()) : nullptr;
    }
    // The item carries the album pointer as its data and the album keeps the item's handle, so
    // each leads to the other. Appending at the end keeps the order of getChildren.
    void insert(CAlbum* album, ui::HTREEITEM parent) {
        const std::u16string name = album->getDisplayName();
        ui::HTREEITEM item =
            m_mainTree.InsertItem(ui::TVIF_TEXT | ui::TVIF_PARAM, name.c_str(), 0, 0, 0, 0,
                                  reinterpret_cast<ui::LPARAM>(album), parent, ui::TVI_LAST);
        album->setTreeItem(reinterpret_cast<std::uintptr_t>(item));
        for (CAlbumCommon* child : album->getChildren()) {
            insert(static_cast<CAlbum*>(child), item);
        }
    }
    void fillMainTree() {
        m_template = photos_ui_test::dialogTemplate(
            {photos_ui_test::item(u"SysTreeView32", 100, u"", 0, 0, 150, 200, 0)});
        ASSERT_TRUE(m_holder.CreateIndirect(&m_template));
        ASSERT_TRUE(m_mainTree.SubclassDlgItem(100, &m_holder));
        // The roots present become siblings at the top level, which is why render and findText
        // walk siblings from the root item.
        for (CAlbum* root : {set.getRootAlbum(), set.getGroupRoot(), set.getContactsRoot()}) {
            if (root != nullptr) {
                insert(root, ui::TVI_ROOT);
            }
        }
    }

    ui::res::DialogTemplate m_template;
    ui::CDialog m_holder;
    ui::CTreeCtrl m_mainTree;
};

}  // namespace share_test
