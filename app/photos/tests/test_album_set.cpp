// The album set as the store mirror builds it from a store: the tree of the user's albums and
// the fixed roots, status texts and share state, albums created, moved and removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/tests/test_metric_support.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "mirror_fixture.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "model/c_third_party_meta_data.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_photo_queries.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "photo/tests/album_test_support.h"
#include "photo/tests/photo_test_support.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/recording_views.h"

namespace {

using photos_test::RecordingAlbumTree;
using photos_test::textField;

// Stands in for the application around the cache. It counts ready posts, gives the cache a clock
// that the test sets by hand, and notes thumbnail requests without loading anything, so a test can
// compare what was asked for.
class StoreHost : public photos_test::SessionDsCacheHost {
  public:
    using SessionDsCacheHost::SessionDsCacheHost;
    void postReady() override { ++readyPosts; }
    uint32_t nowMs() const override { return now; }
    void prefetchThumbnail(VlPhoto& photo, int32_t width, int32_t height) override {
        // The size holds nothing but ASCII digits and an "x", so copying it char by char into
        // UTF-16 loses nothing. A 400 by 300 request for /vl/5/p1 is noted as "/vl/5/p1 400x300".
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        prefetched.push_back(photo.getPath().getText() + u" " +
                             std::u16string(size.begin(), size.end()));
    }

    int readyPosts = 0;
    // Stands still unless a test moves it, so time limits can be checked without waiting.
    uint32_t now = 0;
    // "<photo path> <width>x<height>" of each thumbnail asked for.
    std::vector<std::u16string> prefetched;
};

// The mirror over a store of user 5, its callbacks run on the test's thread (pump).
class MirrorFixture
    : public photos_test::MirrorFixtureBase<StoreHost, photos_test::RecordingMainView> {
  protected:
    // The user's root album with its global preferences.
    void storeRoot() {
        // The root has no parent to be filed under, hence the null. Other albums name its path as
        // their parent, so its text must stay the same here and in the tests.
        storeAlbum(u"/vl/5/root", u"Albums", nullptr, 0, DsCache::kRootAlbumType);
        VlPhotosDesktopGlobalPreferences global;
        global.setPath(VlPath(u"/vl/5/global_prefs"));
        global.setPref(DsCache::kPrefCreatedFirstAlbum, true);
        store(global);
    }
    // The root with album A holding A1, and album B after A.
    void storeTwoBranches() {
        // Ranks count within one parent: A and B are 1 and 2 under the root, while A1 starts again
        // at 1 under A.
        storeRoot();
        storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
        storeAlbum(u"/vl/5/a1", u"A1", u"/vl/5/a", 1);
        storeAlbum(u"/vl/5/b", u"B", u"/vl/5/root", 2);
    }
    // Looks the node up afresh on each call and gives null once it has gone, which the removal
    // tests rely on. A pointer kept from an earlier call shows whether a node is still the same
    // one.
    CAlbum* node(const char16_t* path) { return set.findAlbumByPath(VlPath(path)); }
    // Gives "-" both for a missing node and for a node without a parent, so a caller that must
    // tell them apart checks node() first.
    std::u16string parentName(const char16_t* path) {
        CAlbum* album = node(path);
        return album != nullptr && album->getParent() != nullptr
                   ? album->getParent()->getDisplayName()
                   : u"-";
    }
};

// Trip is stored before bake sale but has the higher rank, so the expected tree, with bake sale
// first, shows that the order of storing does not decide the order of siblings.
TEST_F(MirrorFixture, TheStoresAlbumsBecomeTheTreeWithTheFixedRoots) {
    storeRoot();
    storeAlbum(u"/vl/5/trip", u"Trip", u"/vl/5/root", 2);
    storeAlbum(u"/vl/5/day", u"Day", u"/vl/5/trip", 1);
    storeAlbum(u"/vl/5/morning", u"Morning", u"/vl/5/day", 1);
    storeAlbum(u"/vl/5/bake", u"bake sale", u"/vl/5/root", 1);
    // Filed under the root in the store like Trip, yet expected under "Groups you own": the parent
    // of a node can differ from the parent its album is stored under.
    storeAlbum(u"/vl/5/team", u"Team", u"/vl/5/root", 3, 6, true);
    start();

    // The root and five more albums were loaded, but the host is told once.
    EXPECT_EQ(host.readyPosts, 1);
    EXPECT_EQ(tree.render(),
              u"Group Albums\n"
              u"  Groups you own\n"
              u"    Team\n"
              u"  Groups you belong to\n"
              u"Contacts\n"
              u"Albums\n"
              u"  bake sale\n"
              u"  Trip\n"
              u"    Day\n"
              u"      Morning\n");
    struct Expected {
        const char16_t* path;
        int kind;
        const char16_t* parent;
    };
    // The root's "-" means it has no parent, since the check in the loop has already established
    // that its node exists.
    for (const Expected& e :
         {Expected{u"/vl/5/root", 0, u"-"}, Expected{u"/vl/5/trip", 3, u"Albums"},
          Expected{u"/vl/5/day", 3, u"Trip"}, Expected{u"/vl/5/morning", 3, u"Day"},
          Expected{u"/vl/5/team", 3, u"Groups you own"}}) {
        ASSERT_NE(node(e.path), nullptr) << std::string(e.path, e.path + 12);
        EXPECT_EQ(node(e.path)->getKind(), e.kind);
        EXPECT_EQ(parentName(e.path), e.parent);
        EXPECT_EQ(node(e.path)->getPath().getText(), e.path);
    }
    // Heights and images as the tree control received them.
    std::map<std::u16string, std::pair<int, int>> items;
    // Keyed by text so that the comparison does not depend on item handles or their order. This
    // works because all ten texts differ; two items with the same text would overwrite each other.
    for (const auto& [item, state] : tree.items)
        if (item != RecordingAlbumTree::kRootItem)
            items[state.text] = {state.height, state.image};
    // "Albums" stands at the top level like "Contacts" and "Group Albums" but has the lower height
    // of 20. The five roots carry image -1, the private albums 3 and the group album 15.
    const std::map<std::u16string, std::pair<int, int>> expected{
        {u"Contacts", {33, -1}},
        {u"Group Albums", {33, -1}},
        {u"Groups you own", {20, -1}},
        {u"Groups you belong to", {20, -1}},
        {u"Albums", {20, -1}},
        {u"Trip", {20, 3}},
        {u"Day", {20, 3}},
        {u"Morning", {20, 3}},
        {u"bake sale", {20, 3}},
        {u"Team", {20, 15}},
    };
    EXPECT_EQ(items, expected);
    // Trip holds the album Day but no photos of its own, and subalbums do not add to the count.
    EXPECT_EQ(node(u"/vl/5/trip")->getStatusText(), u"0 Photos | Private");
    EXPECT_TRUE(set.hasAnyOrdinaryAlbum());
}

// Notes the thread it ran on.
class ThreadTask : public VlTask {
  public:
    explicit ThreadTask(std::vector<std::thread::id>& ran) : m_ran(ran) {}
    void execute() override { m_ran.push_back(std::this_thread::get_id()); }

  private:
    // Borrowed from the test and written without a lock. It must outlive the tasks, and tasks
    // sharing it must not run at the same time.
    std::vector<std::thread::id>& m_ran;
};

TEST_F(MirrorFixture, TheUiGroupRunsItsTasksOnTheUiThreadInOrder) {
    start();
    ASSERT_NE(cache->uiGroup(), nullptr);
    std::vector<std::thread::id> ran;
    cache->uiGroup()->addTask(new ThreadTask(ran));
    cache->uiGroup()->addTask(new ThreadTask(ran));
    // Adding a task must not run it on the spot, even though the test is already on the UI thread.
    EXPECT_TRUE(ran.empty()) << "waits for the UI thread";
    pump();
    // The expected vector is two copies of this thread's id, so the check fails if either task did
    // not run or ran on another thread.
    EXPECT_EQ(ran, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

// Each create is followed by pump(), because the node comes from the mirror's callbacks while the
// path is returned by createAlbum() itself.
TEST_F(MirrorFixture, CreatedAlbumsAppearUnderTheirParentAndGroupAlbumsUnderGroupsYouOwn) {
    storeRoot();
    start();
    // The two flags are public first, then group, the order in which the refused-rights test
    // passes its cases.
    const VlPath plain = cache->createAlbum(u"Trip", false, false, VlPath(u"/vl/5/root"));
    pump();
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(set.findAlbumByPath(plain)->getParent(), set.getRootAlbum());
    EXPECT_EQ(set.findAlbumByPath(plain)->getDisplayName(), u"Trip");
    // Its node took the name off the created-paths list.
    EXPECT_FALSE(cache->takeCreatedName(plain.getText()));

    const VlPath group = cache->createAlbum(u"Team", false, true, VlPath(u"/vl/5/root"));
    pump();
    ASSERT_FALSE(group.empty());
    // The same parent path as for Trip leads to a different parent node, because the group flag
    // decides where the node goes.
    EXPECT_EQ(set.findAlbumByPath(group)->getParent(), set.getOwnGroupsRoot());
    EXPECT_TRUE(stored(group.getText().c_str())->isGroupAlbum());

    // Uses the path just returned for Trip as the parent, so a new album can take subalbums at
    // once.
    const VlPath sub = cache->createAlbum(u"Day", true, false, plain);
    pump();
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(set.findAlbumByPath(sub)->getParent(), set.findAlbumByPath(plain));
    EXPECT_TRUE(stored(sub.getText().c_str())->isPublic());

    // Stored in the parents' "collections" too.
    settle();
    // The group album is listed in the root's "collections" although its node sits under "Groups
    // you own". Day is absent because it is filed in Trip.
    EXPECT_EQ(members(stored(u"/vl/5/root")->getCollections()),
              (std::vector<std::u16string>{plain.getText(), group.getText()}));
}

// A group or public album whose rights the store refuses after taking the album itself is not
// created: no path for the caller, no node, and nothing of it left in the parent's
// "collections", as when the album's own save is refused.
TEST_F(MirrorFixture, AnAlbumWhoseRightsAreRefusedIsNotCreated) {
    storeRoot();
    start();
    // Taken after start(), so it covers the fixed roots as well, and any node left over from a
    // refused album would raise it.
    const size_t nodes = set.getAlbums().size();
    struct Case {
        const char* what;
        bool isPublic;
        bool isGroup;
    };
    // One flag per case, so that the rights of a group album and those of a public album are each
    // refused on their own.
    for (const Case& c : {Case{"group", false, true}, Case{"public", true, false}}) {
        SCOPED_TRACE(c.what);
        // The refusal is by record type: the album's own save still succeeds and the request for
        // its rights, sent afterwards, fails. The mirror therefore has something to undo.
        volume.failingType = u"VlPermSetUpdateRequest";
        EXPECT_TRUE(
            cache->createAlbum(u"Team", c.isPublic, c.isGroup, VlPath(u"/vl/5/root")).empty());
        // Lifted before settle() so that the pending work that follows meets a willing store, and
        // so that the next case starts from the same state.
        volume.failingType.clear();
        settle();
        EXPECT_EQ(set.getAlbums().size(), nodes);
        EXPECT_TRUE(members(stored(u"/vl/5/root")->getCollections()).empty());
        // An entry left here would keep the name of an album whose node never arrives to take it.
        EXPECT_TRUE(cache->importState().createdPaths.empty());
    }
    // With the store taking them again, the same album is created.
    const VlPath team = cache->createAlbum(u"Team", true, true, VlPath(u"/vl/5/root"));
    settle();
    ASSERT_FALSE(team.empty());
    EXPECT_TRUE(stored(team.getText().c_str())->isGroupAlbum());
    EXPECT_TRUE(stored(team.getText().c_str())->isPublic());
}

TEST_F(MirrorFixture, CreatingUnderAMissingParentCreatesNothing) {
    storeRoot();
    start();
    // Stored after start() and then removed again, so this path did name an album once. The empty
    // path below is a separate case.
    storeAlbum(u"/vl/5/gone", u"Gone", u"/vl/5/root", 1);
    pump();
    ASSERT_NE(stored(u"/vl/5/gone"), nullptr);
    ASSERT_EQ(resultSet->removeObject(VlPath(u"/vl/5/gone")), 0);
    pump();
    // Storing and removing the parent may have left entries here; from this point on the list
    // holds what the two refused calls write, which must be nothing.
    volume.saves.clear();
    EXPECT_TRUE(cache->createAlbum(u"Lost", false, false, VlPath(u"/vl/5/gone")).empty());
    EXPECT_TRUE(cache->createAlbum(u"Lost", false, false, VlPath()).empty());
    pump();
    EXPECT_TRUE(volume.saves.empty());
    EXPECT_EQ(set.getAlbums().size(), 5u);  // the root album and the four fixed roots
}

// The import flag works once: the first new album uses it up and is selected, and the test never
// resets it itself. The second album finds it cleared and is added without being selected.
TEST_F(MirrorFixture, OnlyTheFirstAlbumCreatedDuringAnImportIsSelected) {
    storeRoot();
    start();
    cache->setImportStarting(true);
    const VlPath first = cache->createAlbum(u"Import 1", false, false, VlPath(u"/vl/5/root"));
    pump();
    const VlPath second = cache->createAlbum(u"Import 2", false, false, VlPath(u"/vl/5/root"));
    pump();
    // Later notices for the same album overwrite earlier ones, so each entry holds the last value
    // sent. Using at() below also fails the test if an album got no notice at all.
    std::map<std::u16string, bool> selected;
    for (const auto& [album, select] : view.photosView.changedNodes)
        selected[album->getPath().getText()] = select;
    EXPECT_TRUE(selected.at(first.getText()));
    EXPECT_FALSE(selected.at(second.getText()));
    EXPECT_FALSE(cache->importStarting());
    EXPECT_TRUE(cache->albumToSelect().empty());
}

TEST_F(MirrorFixture, AMovedAlbumTakesItsSubtreeAndTreeItemsAlong) {
    storeTwoBranches();
    start();
    // Kept from before the move, so that the checks below can tell a moved node from one deleted
    // and built again at the same path.
    CAlbum* moved = node(u"/vl/5/a");
    CAlbum* child = node(u"/vl/5/a1");
    const int layouts = view.photosView.count("refreshLayout");
    // Drops the insertions made while loading, so that the list then shows just those caused by
    // the move.
    tree.inserted.clear();

    stored(u"/vl/5/root")->moveCollection(stored(u"/vl/5/a"), stored(u"/vl/5/b"));
    pump();
    settle();

    EXPECT_EQ(node(u"/vl/5/a"), moved) << "the node itself moved";
    EXPECT_EQ(node(u"/vl/5/a1"), child);
    EXPECT_EQ(parentName(u"/vl/5/a"), u"B");
    EXPECT_EQ(parentName(u"/vl/5/a1"), u"A");
    // A comes before A1 because a child item needs the new item of its parent to hang under.
    EXPECT_EQ(tree.inserted, (std::vector<std::u16string>{u"A", u"A1"}));
    EXPECT_EQ(tree.render(set.getRootAlbum()->getTreeItem()), u"B\n  A\n    A1\n");
    EXPECT_GT(view.photosView.count("refreshLayout"), layouts);
    // The second value is whether to select the node; a moved album is announced without being
    // selected.
    EXPECT_EQ(view.photosView.changedNodes.back(), std::make_pair(moved, false));
    // The store's echo of the moved album reaches the main dialog as an album update.
    EXPECT_NE(std::find(view.updatedAlbums.begin(), view.updatedAlbums.end(), moved),
              view.updatedAlbums.end());
}

// Only A is removed from the store. A1 has to leave the mirror with it, although the test never
// removes A1 itself.
TEST_F(MirrorFixture, ARemovedAlbumTakesItsSubtreeAndTheCurrentAlbumFallsBackToTheRoot) {
    storeTwoBranches();
    start();
    // The current album is a child of the removed one, so the fallback has to look at the whole
    // subtree and not just at the album named in the removal.
    set.setCurrentAlbum(node(u"/vl/5/a1"), false);
    const size_t before = set.getAlbums().size();
    CThirdPartyMetaData::instance().addAlbumName(u"A1");
    CThirdPartyMetaData::instance().addAlbumName(u"B");

    ASSERT_EQ(resultSet->removeObject(VlPath(u"/vl/5/a")), 0);
    pump();

    EXPECT_EQ(node(u"/vl/5/a"), nullptr);
    EXPECT_EQ(node(u"/vl/5/a1"), nullptr);
    EXPECT_NE(node(u"/vl/5/b"), nullptr);
    // Five roots and the albums A, A1 and B make 8 nodes; without A and A1 there are 6.
    EXPECT_EQ(set.getAlbums().size(), before - 2);
    EXPECT_EQ(tree.render(set.getRootAlbum()->getTreeItem()), u"B\n");
    ASSERT_FALSE(tree.selectedAlbums.empty());
    EXPECT_EQ(tree.selectedAlbums.back(), set.getRootAlbum());
    EXPECT_EQ(view.photosView.removedNodes.size(), 2u);
    // Removing a node also forgets its album name, even for a child that went along with its
    // parent, while the name of B, which stays, is kept.
    EXPECT_FALSE(CThirdPartyMetaData::instance().hasAlbumName(u"A1"));
    EXPECT_TRUE(CThirdPartyMetaData::instance().hasAlbumName(u"B"));
    // The instance is shared by the whole process, so B's name would otherwise still be there for
    // later tests.
    CThirdPartyMetaData::instance().clear();
}

TEST_F(MirrorFixture, ForgettingAnAlbumsSelectionMovesTheCurrentAlbum) {
    storeTwoBranches();
    start();
    CAlbum* a = node(u"/vl/5/a");
    CAlbum* a1 = node(u"/vl/5/a1");
    CAlbum* b = node(u"/vl/5/b");
    // Tiles outside any node: the set only keeps their selected flags.
    CPhoto t1, t2, t3;
    CPhoto* p1 = &t1;
    CPhoto* p2 = &t2;
    CPhoto* p3 = &t3;

    set.setCurrentAlbum(a, false);
    // The photo in B is selected first on purpose. Once A's two entries are forgotten, B's is the
    // last one left, and its album should become current.
    set.addToSelection(b, p1);
    set.addToSelection(a, p2);
    set.addToSelection(a, p3);
    EXPECT_EQ(set.getSelectionCount(), 3);
    EXPECT_EQ(a->getSelectedCount(), 2);

    // Entries remain: the album of the last one becomes current.
    const int selectionNotices = view.count("selectionChanged");
    set.forgetAlbumSelection(a);
    // Three entries less the two of A leave one. This must be an ASSERT, because the next line
    // reads entry 0.
    ASSERT_EQ(set.getSelectionCount(), 1);
    EXPECT_EQ(set.getSelection()[0].photo, p1);
    EXPECT_EQ(a->getSelectedCount(), 0);
    EXPECT_EQ(set.getCurrentAlbum(), b);
    EXPECT_GT(view.count("selectionChanged"), selectionNotices);

    // None remain and the node holds the current album: the tree selects the root album.
    set.clearSelection();
    EXPECT_EQ(b->getSelectedCount(), 0);
    // A1 is current but A is what gets forgotten, which shows that a current album further down in
    // the node counts as held by it.
    set.setCurrentAlbum(a1, false);
    set.forgetAlbumSelection(a);
    // Comparing the whole list also proves that no earlier step in this test asked the tree to
    // select anything.
    EXPECT_EQ(tree.selectedAlbums, (std::vector<CAlbum*>{set.getRootAlbum()}));

    // A node apart from the current album leaves it current and the tree alone.
    set.forgetAlbumSelection(b);
    // Still A1 even after the root was selected in the tree: the recording tree notes the request
    // and does not report a selection back to the set.
    EXPECT_EQ(set.getCurrentAlbum(), a1);
    EXPECT_EQ(tree.selectedAlbums.size(), 1u);

    // A new current album loses the selected state of the old one's item.
    tree.items.at(a1->getTreeItem()).state = AlbumTreeSink::kStateSelected;
    set.setCurrentAlbum(b, false);
    // The selected state was put on the item by hand just before, so the 0 can only come from the
    // change of current album.
    EXPECT_EQ(tree.items.at(a1->getTreeItem()).state, 0u);
    EXPECT_EQ(set.getCurrentAlbum(), b);
}

class AlbumSharing : public MirrorFixture {
  protected:
    // Stores a share of the album with `recipient` in its "ShareList".
    void shareWith(const char16_t* album, const char16_t* leaf, const char16_t* recipient,
                   uint32_t rank) {
        // A share is an object of its own that names the album it belongs to, so the album itself
        // need not be changed or stored again to gain one.
        VlShareListElem element;
        element.setPath(VlPath(leaf));
        element.setRecipEmail(recipient);
        element.setSharerEmail(u"alice@x.com");
        element.addMembership(VlPath(album), VlCollectionObject::kShareList, rank);
        store(element);
    }
    void storePublicAlbum(const char16_t* path) {
        VlAlbum album;
        album.setPath(VlPath(path));
        album.setDisplayName(u"Open");
        album.addMembership(VlPath(u"/vl/5/root"), VlAlbum::kCollections, 1);
        // The permission set under the name "public" is what makes the album read as public. It
        // has to be in the map before the album is stored.
        VlPermissionsSet open;
        open.setPermission(u"files", 1);
        album.getPermsetMap()[u"public"] = open;
        store(album);
    }
};

TEST_F(AlbumSharing, StatusTextsNameTheShareState) {
    storeRoot();
    storePublicAlbum(u"/vl/5/open");
    storeAlbum(u"/vl/5/closed", u"Closed", u"/vl/5/root", 2);
    storeAlbum(u"/vl/5/one", u"One", u"/vl/5/root", 3);
    storeAlbum(u"/vl/5/two", u"Two", u"/vl/5/root", 4);
    shareWith(u"/vl/5/one", u"/vl/5/s1", u"bob@x.com", 1);
    shareWith(u"/vl/5/two", u"/vl/5/s2", u"bob@x.com", 1);
    shareWith(u"/vl/5/two", u"/vl/5/s3", u"carol@x.com", 2);
    start();
    for (CAlbum* album : set.getAlbums())
        album->updateStatusText(false, true);
    EXPECT_EQ(node(u"/vl/5/open")->getStatusText(), u"0 Photos | Public");
    EXPECT_EQ(node(u"/vl/5/closed")->getStatusText(), u"0 Photos | Private");
    // One share gives the singular "friend", two give "friends".
    EXPECT_EQ(node(u"/vl/5/one")->getStatusText(), u"0 Photos | Shared to 1 friend");
    EXPECT_EQ(node(u"/vl/5/two")->getStatusText(), u"0 Photos | Shared to 2 friends");
    // A shared album gets image 4, where the private ones in the first test have 3.
    EXPECT_EQ(getAlbumIconIndex(node(u"/vl/5/one")), 4);
    // Binding opened each "ShareList", whose members reached the main dialog.
    EXPECT_EQ(view.count("memberAdded"), 3);
}

// The stored record of every member of the vector, decoded by the outside record reader.
std::vector<std::map<std::string, std::string>> decodedMembers(
    vl_album_test::AlbumTestVolume& volume, VlRefVector& vector) {
    std::vector<std::map<std::string, std::string>> out;
    for (auto it = vector.begin(); it != vector.end(); ++it) {
        std::unique_ptr<VlRecord> record;
        // Read from the volume by path and not through the mirror's objects, so the checks see
        // what was really saved.
        volume.getRecord(VlAuthToken(), it.getPath(), record);
        // An EXPECT records the failure and carries on, and an ASSERT cannot be used in a function
        // that returns a value. The null check below then skips the member, so the result can be
        // shorter than the vector.
        EXPECT_NE(record, nullptr);
        if (record)
            out.push_back(vl_photo_test::decodeRecord(*record));
    }
    return out;
}

// Going private takes two kinds of request: one withdrawal for each share, and a single access
// update for the album as a whole.
TEST_F(AlbumSharing, MakingASharedPublicAlbumPrivateWithdrawsEveryShare) {
    storeRoot();
    storePublicAlbum(u"/vl/5/open");
    shareWith(u"/vl/5/open", u"/vl/5/s1", u"bob@x.com", 1);
    shareWith(u"/vl/5/open", u"/vl/5/s2", u"carol@x.com", 2);
    start();
    CAlbum* album = node(u"/vl/5/open");
    ASSERT_NE(album, nullptr);
    volume.saves.clear();
    album->setPublic(false, true);
    pump();
    settle();

    VlAlbum* open = stored(u"/vl/5/open");
    std::vector<std::string> recipients;
    for (const auto& fields : decodedMembers(volume, open->getPendingUnshares()))
        recipients.push_back(fields.at("recip_name"));
    EXPECT_EQ(recipients,
              (std::vector<std::string>{textField("bob@x.com"), textField("carol@x.com")}));
    const auto updates = decodedMembers(volume, open->getPendingAccessUpdates());
    // Needed before reading entry 0. There is one update even though two people had the album.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].at("permset_map/public/map/files"), "0 2 0");
    EXPECT_FALSE(open->isPublic());
    album->updateStatusText(false, true);
    EXPECT_EQ(album->getStatusText(), u"0 Photos | Private");
}

TEST_F(AlbumSharing, OnlySharedAlbumsAreMarkedAsHoldingUnannouncedPhotos) {
    storeRoot();
    storeAlbum(u"/vl/5/closed", u"Closed", u"/vl/5/root", 1);
    storeAlbum(u"/vl/5/one", u"One", u"/vl/5/root", 2);
    shareWith(u"/vl/5/one", u"/vl/5/s1", u"bob@x.com", 1);
    start();
    volume.saves.clear();
    // The shared album is marked twice on purpose. The private album and the second mark must save
    // nothing, so exactly one save is left.
    for (CAlbum* album : {node(u"/vl/5/closed"), node(u"/vl/5/one"), node(u"/vl/5/one")})
        album->markUnannounced();
    settle();
    EXPECT_FALSE(node(u"/vl/5/closed")->hasUnannouncedPhotos());
    EXPECT_TRUE(node(u"/vl/5/one")->hasUnannouncedPhotos());
    EXPECT_EQ(volume.saves, (std::vector<std::u16string>{u"VlAlbum"})) << "saved once";
    std::unique_ptr<VlDatastoreObject> saved;
    // Fetched again from the session, so that the mark is checked in the stored album as well as
    // in the node.
    session.getObject(VlPath(u"/vl/5/one"), saved);
    ASSERT_NE(dynamic_cast<VlAlbum*>(saved.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<VlAlbum*>(saved.get())->hasUnannouncedPhotos());
}

// Setting the state an album already has must not reach the store, whichever value the second flag
// has.
TEST_F(AlbumSharing, MakingAPrivateAlbumPrivateSavesNothing) {
    storeRoot();
    storeAlbum(u"/vl/5/closed", u"Closed", u"/vl/5/root", 1);
    start();
    volume.saves.clear();
    node(u"/vl/5/closed")->setPublic(false, true);
    node(u"/vl/5/closed")->setPublic(false, false);
    // Nodes without a stored album have nothing to change.
    set.getContactsRoot()->setPublic(true, true);
    pump();
    settle();
    EXPECT_TRUE(volume.saves.empty());
}

// Albums with photos: the tiles of each album node, in "files" order.
class AlbumTiles : public MirrorFixture {
  protected:
    struct Filing {
        const char16_t* album;
        uint32_t rank;
    };
    // Stores a 4000 x 3000 photo of the user, filed in each album at its rank; its downsized
    // copy is here, or else only on the server with its small copy, 4 MB each.
    void storePhoto(const char16_t* path, std::vector<Filing> filings,
                    const char16_t* caption = u"", bool onServerOnly = false) {
        VlPhoto photo;
        photo.setPath(VlPath(path));
        // A 4:3 picture, so fitting it into 400 pixels gives 400 x 300, the size the prefetch
        // check expects.
        photo.setSourceSize(4000, 3000);
        photo.setCaption(caption);
        VlFileInfo copy;
        // The two flags are opposites here: a copy is either on this machine or on the server,
        // never both or neither.
        copy.setHaveLocalCopy(!onServerOnly);
        copy.setPresentOnServer(onServerOnly);
        copy.setCbTotal(4 * 1024 * 1024);
        photo.addGlobalFile(u"jpg1600x1200", copy);
        if (onServerOnly)
            photo.addGlobalFile(u"jpg400x400", copy);
        // One photo object with several memberships, not one copy per album. This is what gives a
        // photo several tiles.
        for (const Filing& filing : filings)
            photo.addMembership(VlPath(filing.album), VlAlbum::kFiles, filing.rank);
        store(photo);
    }
    // The stored photos shown by the node's tiles, in list order.
    std::vector<std::u16string> tiles(const char16_t* album) {
        std::vector<std::u16string> paths;
        // Uses the node without a null check, so the album must have one. Each tile is also
        // checked to point back to the node that lists it.
        for (const CPhoto* tile : node(album)->getPhotos()) {
            EXPECT_EQ(tile->getAlbum(), node(album));
            paths.push_back(tile->getStoredPhoto() != nullptr
                                ? tile->getStoredPhoto()->getPath().getText()
                                : u"(none)");
        }
        return paths;
    }
    VlPhoto* photo(const char16_t* path) { return cache->getPhotoByPath(VlPath(path)); }
    // Needs a photo the cache already knows, as the result of photo() is used directly.
    DsPhotoUserData* tilesOf(const char16_t* path) {
        return DsPhotoUserData::fromObject(*photo(path));
    }
    // Asks the session and not the mirror, so a photo counts as gone when the store no longer has
    // it, not merely when its tiles have disappeared.
    bool inStore(const char16_t* path) {
        std::unique_ptr<VlDatastoreObject> object;
        session.getObject(VlPath(path), object);
        return object != nullptr;
    }
};

TEST_F(AlbumTiles, TilesFollowFilesOrderMovesAndRemovals) {
    storeRoot();
    storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
    storeAlbum(u"/vl/5/b", u"B", u"/vl/5/root", 2);
    storePhoto(u"/vl/5/p1", {{u"/vl/5/a", 20}}, u"one");
    storePhoto(u"/vl/5/p2", {{u"/vl/5/a", 10}});
    storePhoto(u"/vl/5/p3", {{u"/vl/5/a", 30}, {u"/vl/5/b", 10}});
    start();

    EXPECT_EQ(tiles(u"/vl/5/a"),
              (std::vector<std::u16string>{u"/vl/5/p2", u"/vl/5/p1", u"/vl/5/p3"}));
    EXPECT_EQ(tiles(u"/vl/5/b"), (std::vector<std::u16string>{u"/vl/5/p3"}));
    EXPECT_EQ(node(u"/vl/5/a")->getStatusText(), u"3 Photos | Private");
    // The root counts tiles and not distinct photos: three in A and one in B make 4, with p3
    // counted twice.
    EXPECT_EQ(set.getRootAlbum()->getStatusText(), u"4 Photos | Private");
    EXPECT_EQ(node(u"/vl/5/a")->getPhoto(1)->getCaption(), u"one");
    // A photo in two albums has two tiles; only its first tile fetched the thumbnail, fitted
    // to 400 pixels.
    DsPhotoUserData* twice = tilesOf(u"/vl/5/p3");
    ASSERT_EQ(twice->getTileCount(), 2);
    EXPECT_NE(twice->getPhotoAt(0)->getAlbum(), twice->getPhotoAt(1)->getAlbum());
    // An index past the last tile gives null.
    EXPECT_EQ(twice->getPhotoAt(2), nullptr);
    EXPECT_FALSE(twice->isOnlyTileOf(node(u"/vl/5/a")));
    EXPECT_TRUE(tilesOf(u"/vl/5/p1")->isOnlyTileOf(node(u"/vl/5/a")));
    EXPECT_EQ(findPhotoInAlbum(*photo(u"/vl/5/p3"), node(u"/vl/5/b")),
              node(u"/vl/5/b")->getPhoto(0));
    // Sorted because the order of the requests is not what matters here. Four tiles lead to three
    // requests, since p3 is asked for once.
    std::vector<std::u16string> prefetched = host.prefetched;
    std::sort(prefetched.begin(), prefetched.end());
    EXPECT_EQ(prefetched, (std::vector<std::u16string>{u"/vl/5/p1 400x300", u"/vl/5/p2 400x300",
                                                       u"/vl/5/p3 400x300"}));

    // A move keeps the one tile, now at its new rank.
    CPhoto* moved = node(u"/vl/5/a")->getPhoto(0);
    const int removals = view.count("photoRemoved");
    // With both neighbours null the photo goes to the end, so p2 moves from first place to last.
    stored(u"/vl/5/a")->moveFile(photo(u"/vl/5/p2"), nullptr, nullptr);
    settle();
    EXPECT_EQ(tiles(u"/vl/5/a"),
              (std::vector<std::u16string>{u"/vl/5/p1", u"/vl/5/p3", u"/vl/5/p2"}));
    EXPECT_EQ(node(u"/vl/5/a")->getPhoto(2), moved);
    EXPECT_EQ(tilesOf(u"/vl/5/p2")->getTileCount(), 1);
    // The main dialog hears of a move as a removal too, although the tile itself lives on.
    EXPECT_GT(view.count("photoRemoved"), removals);

    // A removal drops the tile from the node, the photo's list and the selection.
    CPhoto* gone = node(u"/vl/5/a")->getPhoto(0);
    set.setCurrentAlbum(node(u"/vl/5/a"), false);
    set.addToSelection(node(u"/vl/5/a"), gone);
    stored(u"/vl/5/a")->removeFile(photo(u"/vl/5/p1"));
    settle();
    EXPECT_EQ(tiles(u"/vl/5/a"), (std::vector<std::u16string>{u"/vl/5/p3", u"/vl/5/p2"}));
    // The photo is still in the store and known to the cache; it merely has no tiles any more.
    EXPECT_EQ(tilesOf(u"/vl/5/p1")->getTileCount(), 0);
    EXPECT_EQ(set.getSelectionCount(), 0);
    EXPECT_EQ(node(u"/vl/5/a")->getSelectedCount(), 0);
    // Counted over the whole test, so a value of 1 also shows that the earlier move did not make
    // its tile leave.
    EXPECT_EQ(view.photosView.count("tileLeaving"), 1);
    EXPECT_EQ(node(u"/vl/5/a")->getStatusText(), u"2 Photos | Private");

    // A photo that leaves the store takes all its tiles along.
    ASSERT_EQ(resultSet->removeObject(VlPath(u"/vl/5/p3")), 0);
    settle();
    EXPECT_EQ(tiles(u"/vl/5/a"), (std::vector<std::u16string>{u"/vl/5/p2"}));
    EXPECT_TRUE(tiles(u"/vl/5/b").empty());
    // Of the 4 tiles at the start, one went with p1 and two with p3. A count of one uses the
    // singular "Photo".
    EXPECT_EQ(set.getRootAlbum()->getStatusText(), u"1 Photo | Private");
}

TEST_F(AlbumTiles, FirstTilesPrecacheServerCopiesWhileTheyFitTheFreeRoom) {
    // Room for two files of 4 MB but not for three: 4 + 4 = 8 MB fits within 10 MB, while 12 MB
    // would not.
    VlFileCacheManager::instance().setCacheLimit(u"Photos", 10LL * 1024 * 1024, false);
    metric_test::LogCapture log(u"photos.dscache", 8);
    storeRoot();
    storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
    storeAlbum(u"/vl/5/b", u"B", u"/vl/5/root", 2);
    storePhoto(u"/vl/5/s1", {{u"/vl/5/a", 1}, {u"/vl/5/b", 1}}, u"", true);
    storePhoto(u"/vl/5/s2", {{u"/vl/5/a", 2}}, u"", true);
    storePhoto(u"/vl/5/s3", {{u"/vl/5/a", 3}}, u"", true);
    start();
    ASSERT_EQ(tiles(u"/vl/5/a").size(), 3u);
    // The photo in two albums is asked for once.
    EXPECT_EQ(log.matching(u"Precaching: ").size(), 2u);
    EXPECT_EQ(log.matching(u"Not precaching file (cache full): /vl/5/s").size(), 1u);
    EXPECT_EQ(cache->precachedBytes(), 8 * 1024 * 1024);
    // The manager is shared by the whole process, so the small limit must not reach other tests.
    VlFileCacheManager::instance().resetForTesting();
}

TEST_F(AlbumTiles, TheCoverFollowsTheAlbumsPhotos) {
    storeRoot();
    storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
    storePhoto(u"/vl/5/p1", {{u"/vl/5/a", 1}});
    storePhoto(u"/vl/5/p2", {{u"/vl/5/a", 2}});
    start();
    settle();
    VlAlbum* album = stored(u"/vl/5/a");
    EXPECT_EQ(album->getCoverPhotoPath().getText(), u"/vl/5/p1") << "an album without a cover";

    // Each change is saved.
    auto savedCover = [&] {
        // Saves run in the background, so reading before they finish could return the previous
        // cover.
        resultSet->waitForAsyncSaves();
        std::unique_ptr<VlDatastoreObject> saved;
        session.getObject(VlPath(u"/vl/5/a"), saved);
        auto* savedAlbum = dynamic_cast<VlAlbum*>(saved.get());
        // "(none)" marks an album that could not be read, which keeps it apart from a stored album
        // whose cover is empty.
        return savedAlbum != nullptr ? savedAlbum->getCoverPhotoPath().getText() : u"(none)";
    };
    EXPECT_EQ(savedCover(), u"/vl/5/p1");

    // Removing the photo that is the cover passes the cover to the one remaining; removing that
    // one too leaves the cover empty.
    album->removeFile(photo(u"/vl/5/p1"));
    settle();
    EXPECT_EQ(album->getCoverPhotoPath().getText(), u"/vl/5/p2");
    EXPECT_EQ(savedCover(), u"/vl/5/p2");
    album->removeFile(photo(u"/vl/5/p2"));
    settle();
    EXPECT_TRUE(album->getCoverPhotoPath().empty());
    EXPECT_EQ(savedCover(), u"");
}

TEST_F(AlbumTiles, BeforeTheLiveResultsPhotoChangesReachTheViewsOncePerSecond) {
    storeRoot();
    storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
    storeAlbum(u"/vl/5/b", u"B", u"/vl/5/root", 2);
    storePhoto(u"/vl/5/p1", {{u"/vl/5/a", 1}, {u"/vl/5/b", 1}});
    // The albums' and the photos' queries run once: the live query never completes.
    cache = std::make_unique<DsCache>(host, kBase);
    // The set is registered before the results are attached, so it is in place when the first
    // albums arrive.
    cache->registerAlbumSet(&set);
    cache->attachResultSet(resultSet);
    albumQuery(session, &resultSet->getQueryListener());
    VlQuery photos(&session);
    photoVariantQuery(photos);
    photos.executeQuery(&resultSet->getQueryListener(), VlQuery::kDefaultNotifyMask);
    pump();
    ASSERT_EQ(tilesOf(u"/vl/5/p1")->getTileCount(), 2);

    view.changedTiles.clear();
    // The first update passes and reports both tiles. The second comes 500 ms later and is held
    // back, so the count stays at 2.
    host.now = 5000;
    photo(u"/vl/5/p1")->setCaption(u"first");
    cache->handleUpdate(photo(u"/vl/5/p1"), false);
    host.now = 5500;
    photo(u"/vl/5/p1")->setCaption(u"second");
    cache->handleUpdate(photo(u"/vl/5/p1"), false);
    EXPECT_EQ(view.changedTiles.size(), 2u) << "both tiles, once";
    // The captions follow every update.
    EXPECT_EQ(node(u"/vl/5/a")->getPhoto(0)->getCaption(), u"second");
    EXPECT_EQ(node(u"/vl/5/b")->getPhoto(0)->getCaption(), u"second");

    // This is 1501 ms after the update that passed and 1001 ms after the one held back, so more
    // than a second whichever is counted from. Both tiles are reported again: 2 + 2 = 4.
    host.now = 6501;
    cache->handleUpdate(photo(u"/vl/5/p1"), false);
    EXPECT_EQ(view.changedTiles.size(), 4u);
}

TEST_F(AlbumTiles, DeletingAnAlbumKeepsPhotosFiledElsewhere) {
    storeTwoBranches();
    // Filed nowhere in the tree: no node, so no tiles.
    storeAlbum(u"/vl/5/loose", u"Loose", nullptr, 0);
    // The photos cover each way of being filed: also in B, in A alone, in the child alone, in both
    // deleted albums, and also in an album without a node. Being filed twice does not save a photo
    // if both albums go.
    storePhoto(u"/vl/5/both", {{u"/vl/5/a", 1}, {u"/vl/5/b", 1}});
    storePhoto(u"/vl/5/only", {{u"/vl/5/a", 2}});
    storePhoto(u"/vl/5/child", {{u"/vl/5/a1", 1}});
    storePhoto(u"/vl/5/twice", {{u"/vl/5/a", 3}, {u"/vl/5/a1", 2}});
    storePhoto(u"/vl/5/hidden", {{u"/vl/5/a", 4}, {u"/vl/5/loose", 1}});
    start();
    ASSERT_EQ(node(u"/vl/5/loose"), nullptr);
    // Four of the five photos; "child" is filed in A1 alone.
    ASSERT_EQ(tiles(u"/vl/5/a").size(), 4u);

    cache->deleteAlbum(*stored(u"/vl/5/a"));
    settle();

    EXPECT_EQ(node(u"/vl/5/a"), nullptr);
    EXPECT_EQ(node(u"/vl/5/a1"), nullptr);
    struct Expected {
        const char16_t* path;
        bool kept;
    };
    // "hidden" has no tile left but stays in the store because Loose still holds it, so the
    // decision must rest on the stored memberships and not on tiles.
    for (const Expected& e : {Expected{u"/vl/5/a", false}, Expected{u"/vl/5/a1", false},
                              Expected{u"/vl/5/only", false}, Expected{u"/vl/5/child", false},
                              Expected{u"/vl/5/twice", false}, Expected{u"/vl/5/both", true},
                              Expected{u"/vl/5/hidden", true}, Expected{u"/vl/5/b", true}})
        EXPECT_EQ(inStore(e.path), e.kept) << wideToOsUtf8(e.path);
    EXPECT_EQ(tiles(u"/vl/5/b"), (std::vector<std::u16string>{u"/vl/5/both"}));
    EXPECT_EQ(tilesOf(u"/vl/5/both")->getTileCount(), 1);
    // Just the tile of "both" in B is counted; "hidden" is kept in the store but is not shown
    // anywhere in the tree.
    EXPECT_EQ(set.getRootAlbum()->getStatusText(), u"1 Photo | Private");
}

}  // namespace
