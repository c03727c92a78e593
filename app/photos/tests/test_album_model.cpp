// The album nodes of the interface: album order, the flat index over a subtree, kinds, paths,
// names, ranks and tree icons of every kind of node, the status text of a node without a
// stored album, and the photo list of a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "framework/record/vl_record.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "model/ds_album_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace {

// A mirror that only answers whose albums are the user's.
class IdleHost : public NullDsCacheHost {
  public:
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        return nullptr;
    }
    // The clock stands still, so no result depends on when the test runs.
    uint32_t nowMs() const override { return 0; }
};

// The defaults describe an ordinary album of the user: type 6 under /vl/5. A rank of -1 means
// unranked.
struct Stored {
    const char16_t* name;
    int32_t rank;
    int32_t type = 6;
    const char16_t* path = u"/vl/5/a";
};

// The caller owns the album and nodes merely link to it, so it has to stay alive for as long as a
// test reads names or paths through a node.
std::unique_ptr<VlAlbum> storedAlbum(const Stored& shape) {
    auto album = std::make_unique<VlAlbum>();
    album->setPath(VlPath(shape.path));
    album->setDisplayName(shape.name);
    album->setSortRank(shape.rank);
    album->setAlbumType(shape.type);
    return album;
}

// An entry under "public" is what turns the status text to "Public" and the tree icon to 2.
void makePublic(VlAlbum& album) {
    VlPermissionsSet open;
    open.setPermission(u"files", 1);
    album.getPermsetMap()[u"public"] = open;
}

// Works on a copy of the album's record and hands the copy back through takeRecord, instead of
// changing the record in place.
void makeGroupAlbum(VlAlbum& album) {
    auto record = std::make_unique<VlRecord>(album.getRecord());
    record->getOrCreateField("GroupAlbum").setBool(true);
    album.takeRecord(std::move(record));
}

// Display names of the nodes after sorting them in album order.
std::vector<std::u16string> sortedNames(const std::vector<Stored>& shapes) {
    // Declared before the nodes, so that the nodes are destroyed first and the albums they link to
    // are still there.
    std::vector<std::unique_ptr<VlAlbum>> albums;
    std::vector<std::unique_ptr<CAlbum>> nodes;
    std::vector<CAlbumCommon*> order;
    for (const Stored& shape : shapes) {
        albums.push_back(storedAlbum(shape));
        nodes.push_back(std::make_unique<CAlbum>(nullptr));
        nodes.back()->setStoredAlbum(albums.back().get());
        order.push_back(nodes.back().get());
    }
    // std::sort is not stable, so two nodes that compare equal could come out either way; the
    // callers therefore use lists in which the comparison settles each pair.
    std::sort(order.begin(), order.end(), compareAlbums);
    std::vector<std::u16string> names;
    for (const CAlbumCommon* node : order)
        names.push_back(node->getDisplayName());
    return names;
}

TEST(AlbumOrder, RanksFirstThenNamesIgnoringCaseThenPlainNames) {
    struct Case {
        std::vector<Stored> albums;
        std::vector<std::u16string> expected;
    };
    // In the first list "Alpha" and "alpha" are equal once case is folded, so the plain code units
    // decide and 'A' comes before 'a'. In the second, rank 5 puts "z" ahead of both unranked
    // names. In the last, "a" comes before "ab" because it is a prefix of it.
    const Case cases[] = {
        {{{u"beta", -1}, {u"Alpha", -1}, {u"alpha", -1}}, {u"Alpha", u"alpha", u"beta"}},
        {{{u"a", -1}, {u"z", 5}, {u"B", -1}}, {u"z", u"a", u"B"}},
        {{{u"late", 9}, {u"x", -1}, {u"early", 2}}, {u"early", u"late", u"x"}},
        // Only A-Z fold: 'É' (U+00C9) sorts by its code unit, after every ASCII letter.
        {{{u"\u00c9cole", -1}, {u"ecole", -1}, {u"Zoo", -1}}, {u"ecole", u"Zoo", u"\u00c9cole"}},
        {{{u"ab", -1}, {u"a", -1}, {u"A", -1}}, {u"A", u"a", u"ab"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedNames(c.albums), c.expected);
}

// Names break ties between unranked nodes but not between equal ranks: "a" and "b" at rank 5 are
// equivalent in both directions. A node must not come before itself either, as std::sort relies on
// a strict order.
TEST(AlbumOrder, EqualRanksAreEquivalentAndTheOrderIsStrict) {
    auto five = storedAlbum({u"a", 5});
    auto alsoFive = storedAlbum({u"b", 5});
    auto unranked = storedAlbum({u"c", -1});
    CAlbum a(nullptr), b(nullptr), c(nullptr);
    a.setStoredAlbum(five.get());
    b.setStoredAlbum(alsoFive.get());
    c.setStoredAlbum(unranked.get());
    EXPECT_FALSE(compareAlbums(&a, &b));
    EXPECT_FALSE(compareAlbums(&b, &a));
    EXPECT_TRUE(compareAlbums(&a, &c));
    EXPECT_FALSE(compareAlbums(&c, &a));
    for (const CAlbum* node : {&a, &b, &c})
        EXPECT_FALSE(compareAlbums(node, node));
}

TEST(AlbumOrder, FixedRootsOrderUnderTheirParents) {
    photos_test::RecordingMainView view;
    photos_test::RecordingAlbumTree tree;
    CAlbumSet set(view);
    // The tree is attached before init, so it receives the nodes that init creates.
    set.setTree(&tree, photos_test::RecordingAlbumTree::kRootItem);
    auto root = storedAlbum({u"Albums", -1, 2, u"/vl/5/root"});
    set.init(root.get());
    ASSERT_EQ(set.getGroupRoot()->getChildCount(), 2);
    EXPECT_EQ(set.getGroupRoot()->getChild(0), set.getOwnGroupsRoot());
    EXPECT_EQ(set.getGroupRoot()->getChild(1), set.getReceivedGroupsRoot());
    // The tree sorts its top items by the same ranks: the unranked root album last.
    EXPECT_EQ(tree.render(),
              u"Group Albums\n  Groups you own\n  Groups you belong to\nContacts\nAlbums\n");
}

// A random tree of `count` nodes below `root`, each under a random earlier node.
std::vector<std::unique_ptr<CAlbum>> randomTree(CAlbum& root, int count, std::mt19937& random) {
    // The returned vector owns the nodes and the parents hold plain pointers, so the caller has to
    // keep it for as long as it walks the tree.
    std::vector<std::unique_ptr<CAlbum>> nodes;
    std::vector<CAlbum*> all{&root};
    for (int i = 0; i < count; ++i) {
        nodes.push_back(std::make_unique<CAlbum>(nullptr));
        // Picks among the root and the nodes made so far, so a parent is always older than its
        // child and no loop can arise. The first node can only go below the root.
        std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
        all[pick(random)]->addChild(nodes.back().get());
        all.push_back(nodes.back().get());
    }
    return nodes;
}

// The reference numbering for the flat index: a node comes first, then each child's whole subtree
// in child order. The start node is therefore index 0.
void preOrder(CAlbumCommon* node, std::vector<CAlbumCommon*>& out) {
    out.push_back(node);
    for (CAlbumCommon* child : node->getChildren())
        preOrder(child, out);
}

TEST(AlbumFlatIndex, RoundTripsForEveryDescendantOfRandomTrees) {
    // The fixed seed repeats the same trees on each run. Sizes start at 0, so a root without
    // children can be among them.
    std::mt19937 random(58);
    for (int round = 0; round < 200; ++round) {
        CAlbum root(nullptr);
        std::uniform_int_distribution<int> size(0, 40);
        auto nodes = randomTree(root, size(random), random);
        std::vector<CAlbumCommon*> walk;
        preOrder(&root, walk);
        // The walk includes the root, which does not count as its own descendant.
        ASSERT_EQ(root.countDescendants(), static_cast<int>(walk.size()) - 1);
        for (size_t i = 0; i < walk.size(); ++i) {
            ASSERT_EQ(root.getFlatIndexOf(walk[i]), static_cast<int>(i));
            ASSERT_EQ(root.getAlbumAtFlatIndex(static_cast<int>(i)), walk[i]);
            // A node's own numbering agrees with its subtree's walk.
            std::vector<CAlbumCommon*> below;
            preOrder(walk[i], below);
            ASSERT_EQ(walk[i]->countDescendants(), static_cast<int>(below.size()) - 1);
        }
        // One past the last index gives null, and a node outside the tree gives -1.
        EXPECT_EQ(root.getAlbumAtFlatIndex(static_cast<int>(walk.size())), nullptr);
        CAlbum stranger(nullptr);
        EXPECT_EQ(root.getFlatIndexOf(&stranger), -1);
    }
}

TEST(AlbumNodes, KindPathNameRankAndIconOfEveryKindOfNode) {
    IdleHost host;
    // The mirror belongs to /vl/5, which makes the albums under /vl/7 below someone else's.
    DsCache mirror(host, VlPath(u"/vl/5"));
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    auto rootAlbum = storedAlbum({u"Albums", -1, 2, u"/vl/5/root"});
    set.init(rootAlbum.get());

    auto mine = storedAlbum({u"Mine", 4});
    auto minePublic = storedAlbum({u"Open", -1});
    makePublic(*minePublic);
    auto old = storedAlbum({u"Old", -1, 3});
    auto group = storedAlbum({u"Group", -1});
    makeGroupAlbum(*group);
    auto foreign = storedAlbum({u"Theirs", -1, 6, u"/vl/7/a"});
    auto foreignShared = storedAlbum({u"Shared", -1, 6, u"/vl/7/b"});
    auto odd = storedAlbum({u"Odd", -1, 9});
    VlContact contact;
    contact.setPath(VlPath(u"/vl/5/c1"));

    // Owns the nodes made below. The lambda can return plain pointers because a growing vector
    // moves the unique_ptrs and not the nodes themselves.
    std::vector<std::unique_ptr<CAlbum>> extra;
    auto node = [&](VlAlbum* album) {
        extra.push_back(std::make_unique<CAlbum>(&set));
        extra.back()->setStoredAlbum(album);
        return extra.back().get();
    };
    CAlbum* contactNode = node(nullptr);
    contactNode->setContact(&contact);
    CAlbum* sharedWithMe = node(foreignShared.get());
    // This flag is what sets the node apart from the other foreign album: its icon is 11 instead
    // of 9.
    sharedWithMe->setSharedWithMe(true);

    struct Case {
        CAlbumCommon* node;
        int kind;
        std::u16string path;
        std::u16string name;
        int32_t rank;
        int icon;
    };
    // The fixed roots have plain words as paths and ranks of their own; the contact node takes
    // path and name from its contact; the rest take them from the stored album. An album of type 9
    // still has its path, name and rank but counts as kind -1 without an icon, the same kind as a
    // node with nothing attached.
    const Case cases[] = {
        {set.getContactsRoot(), 1, u"Contacts", u"Contacts", 3, -1},
        {set.getGroupRoot(), 4, u"Groups", u"Group Albums", 2, -1},
        {set.getOwnGroupsRoot(), 5, u"Groups_Mine", u"Groups you own", 0, -1},
        {set.getReceivedGroupsRoot(), 6, u"Groups_Received", u"Groups you belong to", 1, -1},
        {set.getRootAlbum(), 0, u"/vl/5/root", u"Albums", -1, -1},
        {contactNode, 2, u"/vl/5/c1", contact.getDisplayName(), -1, 8},
        {node(mine.get()), 3, u"/vl/5/a", u"Mine", 4, 3},
        {node(minePublic.get()), 3, u"/vl/5/a", u"Open", -1, 2},
        {node(old.get()), 3, u"/vl/5/a", u"Old", -1, 6},
        {node(group.get()), 3, u"/vl/5/a", u"Group", -1, 15},
        {node(foreign.get()), 3, u"/vl/7/a", u"Theirs", -1, 9},
        {sharedWithMe, 3, u"/vl/7/b", u"Shared", -1, 11},
        {node(odd.get()), -1, u"/vl/5/a", u"Odd", -1, -1},
        {node(nullptr), -1, u"", u"", -1, -1},
    };
    for (const Case& c : cases) {
        // Narrowing the name may lose characters, which is harmless as it just labels a failure.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(c.node->getKind(), c.kind);
        EXPECT_EQ(c.node->getPath().getText(), c.path);
        EXPECT_EQ(c.node->getDisplayName(), c.name);
        EXPECT_EQ(getAlbumSortRank(c.node), c.rank);
        EXPECT_EQ(getAlbumIconIndex(c.node), c.icon);
        EXPECT_EQ(c.node->isOrdinaryAlbum(), c.kind == 3);
    }
    EXPECT_TRUE(set.getOwnGroupsRoot()->isGroupRoot());
    EXPECT_FALSE(set.getRootAlbum()->isGroupRoot());
    // The index follows from the order of the node() calls: the contact and shared nodes are 0 and
    // 1, then the braced table, evaluated left to right, adds mine, minePublic, old and group. A
    // new node() call before the group row shifts it.
    EXPECT_TRUE(extra[5]->isGroupNode());  // the group album
    EXPECT_FALSE(extra[5]->isMineNotGroup());
    EXPECT_FALSE(contactNode->isReadOnly());
    EXPECT_TRUE(set.getContactsRoot()->isReadOnly());
    // The fixed roots can be looked up by their word paths like any album.
    EXPECT_TRUE(set.findAlbumByPath(VlPath(u"Groups_Mine")) == set.getOwnGroupsRoot());
}

// The link runs both ways: the node points to its stored album, and user data on the album points
// back to the node. Whichever side goes first has to clear the other's pointer, or it would
// dangle.
TEST(AlbumLink, ANodeForgetsItsStoredAlbumWhenTheRecordGoes) {
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    auto root = storedAlbum({u"Albums", -1, 2, u"/vl/5/root"});
    auto album = storedAlbum({u"Trip", -1});
    CAlbum* rootNode = set.init(root.get());
    CAlbum* node = set.createAlbumNode(album.get(), rootNode, false);
    ASSERT_EQ(albumNodeOf(*album), node);
    EXPECT_EQ(DsAlbumUserData::fromObject(*album)->getAlbum(), album.get());
    // Destroying the record leaves the node in the set, but without an album and with the kind of
    // an unattached node.
    album.reset();
    EXPECT_EQ(node->getStoredAlbum(), nullptr);
    EXPECT_EQ(node->getKind(), CAlbumCommon::kKindOther);
    // A node removed from the set unlinks itself: the record no longer names it.
    auto other = storedAlbum({u"Other", -1});
    // The reverse order: the node goes while the record lives on.
    set.removeAlbum(set.createAlbumNode(other.get(), rootNode, false));
    EXPECT_EQ(albumNodeOf(*other), nullptr);
}

TEST(AlbumMove, ANodeNeverMovesBelowItselfOrIntoNothing) {
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    auto root = storedAlbum({u"Albums", -1, 2, u"/vl/5/root"});
    auto outer = storedAlbum({u"Outer", -1});
    auto inner = storedAlbum({u"Inner", -1});
    CAlbum* rootNode = set.init(root.get());
    CAlbum* outerNode = set.createAlbumNode(outer.get(), rootNode, false);
    CAlbum* innerNode = set.createAlbumNode(inner.get(), outerNode, false);
    // Moving a node below its own child or itself would cut the branch off from the root as a
    // loop, and a null target has no place for it. All three calls leave the tree as it was.
    set.moveAlbum(outerNode, innerNode);
    set.moveAlbum(outerNode, outerNode);
    set.moveAlbum(outerNode, nullptr);
    EXPECT_EQ(outerNode->getParent(), rootNode);
    EXPECT_EQ(innerNode->getParent(), outerNode);
    // The same pair may move the other way: the child leaves its parent and becomes its sibling.
    set.moveAlbum(innerNode, rootNode);
    EXPECT_EQ(innerNode->getParent(), rootNode);
    EXPECT_EQ(outerNode->getChildCount(), 0);
}

TEST(AlbumStatusText, ANewNodeAndRootsCountPhotosWithUnknownSharing) {
    CAlbum fresh(nullptr);
    EXPECT_EQ(fresh.getStatusText(), u"0 Photos | ???");
    EXPECT_EQ(fresh.getCachedShareState(), CAlbumCommon::kSharePrivate);

    auto privateAlbum = storedAlbum({u"p", -1});
    auto publicAlbum = storedAlbum({u"q", -1});
    makePublic(*publicAlbum);
    CAlbum root(nullptr), a(nullptr), b(nullptr);
    a.setStoredAlbum(privateAlbum.get());
    b.setStoredAlbum(publicAlbum.get());
    root.addChild(&a);
    a.addChild(&b);
    b.updateStatusText(false, true);
    EXPECT_EQ(b.getStatusText(), u"0 Photos | Public");
    a.updateStatusText(true, true);
    EXPECT_EQ(a.getStatusText(), u"0 Photos | Private");
    EXPECT_EQ(root.getStatusText(), u"0 Photos | ???");
    // Removing a child recomputes the parent's text without touching its share state.
    a.removeChild(&b);
    EXPECT_EQ(b.getParent(), nullptr);
    EXPECT_EQ(a.indexOfChild(&b), -1);
    EXPECT_EQ(a.getStatusText(), u"0 Photos | Private");
}

// Paths of the stored photos of the node's tiles, in list order.
std::vector<std::u16string> tilePaths(const CAlbumCommon& node) {
    std::vector<std::u16string> paths;
    for (const CPhoto* photo : node.getPhotos())
        paths.push_back(photo->getReference().path.getText());
    return paths;
}

TEST(AlbumPhotoList, KeepsFilesOrderRefusesATwinAndRemovesOnlyItsOwnTile) {
    CAlbum album(nullptr);
    std::vector<std::unique_ptr<CPhoto>> tiles;
    // Each new tile becomes tiles.back(), which the checks below use to reach the tile made last.
    auto tile = [&](uint32_t rank, const char16_t* path) {
        tiles.push_back(std::make_unique<CPhoto>());
        tiles.back()->setReference({rank, VlPath(path)});
        return tiles.back().get();
    };
    // Ranks compare as unsigned numbers, then equal ranks by path.
    CPhoto* high = tile(0x80000000u, u"/vl/5/h");
    CPhoto* b = tile(2, u"/vl/5/b");
    CPhoto* a = tile(2, u"/vl/5/a");
    CPhoto* first = tile(1, u"/vl/5/z");
    for (CPhoto* each : {high, b, a, first})
        EXPECT_TRUE(album.insertPhoto(each));
    EXPECT_EQ(tilePaths(album),
              (std::vector<std::u16string>{u"/vl/5/z", u"/vl/5/a", u"/vl/5/b", u"/vl/5/h"}));
    EXPECT_EQ(a->getAlbum(), &album);
    // The refused tile must be left without an album, and the count must stay at 4.
    EXPECT_FALSE(album.insertPhoto(tile(2, u"/vl/5/a"))) << "same rank and path";
    EXPECT_EQ(tiles.back()->getAlbum(), nullptr);
    EXPECT_EQ(album.getPhotoCount(), 4);
    EXPECT_EQ(album.getPhoto(0), first);
    EXPECT_EQ(album.getPhoto(4), nullptr);
    EXPECT_EQ(album.indexOfPhoto(b), 2);

    // The twin holds a's reference but is not in the list: a stays.
    EXPECT_FALSE(album.removePhoto(tiles.back().get()));
    EXPECT_TRUE(album.containsPhoto(a));
    // A tile whose reference changed since it was inserted still leaves by itself.
    b->setReference({7, VlPath(u"/vl/5/b")});
    EXPECT_TRUE(album.removePhoto(b));
    EXPECT_EQ(b->getAlbum(), nullptr);
    EXPECT_EQ(tilePaths(album), (std::vector<std::u16string>{u"/vl/5/z", u"/vl/5/a", u"/vl/5/h"}));
    // An unknown order inserts at the start.
    album.setPhotoOrder(5);
    // Rank 9 would go to the end in the normal order, so position 0 shows that the rank was not
    // looked at.
    EXPECT_TRUE(album.insertPhoto(tile(9, u"/vl/5/late")));
    EXPECT_EQ(album.getPhoto(0), tiles.back().get());
}

TEST(AlbumPhotoList, NeighboursStopOrWrapAtTheEndsAndAStrangerGivesTheFirst) {
    CAlbum album(nullptr);
    CPhoto p0, p1, p2, stranger;
    for (CPhoto* each : {&p0, &p1, &p2})
        album.appendPhoto(each);
    struct Case {
        CPhoto* from;
        bool wrap;
        CPhoto* next;
        CPhoto* prev;
    };
    // Without wrapping, the ends give null; with it, p2 leads to p0 and back. A photo that is not
    // in the list, or null, gives the first photo in both directions, whatever the wrap flag says.
    for (const Case& c :
         {Case{&p1, false, &p2, &p0}, Case{&p2, false, nullptr, &p1},
          Case{&p0, false, &p1, nullptr}, Case{&p2, true, &p0, &p1}, Case{&p0, true, &p1, &p2},
          Case{&stranger, false, &p0, &p0}, Case{nullptr, true, &p0, &p0}}) {
        EXPECT_EQ(album.getNextPhoto(c.from, c.wrap), c.next) << album.indexOfPhoto(c.from);
        EXPECT_EQ(album.getPrevPhoto(c.from, c.wrap), c.prev) << album.indexOfPhoto(c.from);
    }
    CAlbum empty(nullptr);
    // An empty list has no first photo to fall back on, so the result is null even with wrapping
    // on.
    EXPECT_EQ(empty.getNextPhoto(&p0, true), nullptr);
    EXPECT_EQ(empty.getPrevPhoto(&p0, true), nullptr);
    // The photos are declared after the album and so are destroyed before it; clearing takes them
    // off its list while they still exist.
    album.clearPhotos();
}

TEST(AlbumPhotoList, FirstPhotoOfATreeIsFoundDepthFirstFromTheNodeItself) {
    // Nodes without stored albums keep the order they were added in: a, then b.
    CAlbum root(nullptr), a(nullptr), a1(nullptr), b(nullptr);
    root.addChild(&a);
    root.addChild(&b);
    a.addChild(&a1);
    // Starts as non-null so that the check below proves the search writes null when it finds
    // nothing.
    CAlbumCommon* found = &root;
    CPhoto* photo = nullptr;
    root.findFirstPhoto(&found, &photo);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(photo, nullptr);

    CPhoto inA1, inB, inRoot;
    // b gets its photo before a1 does, so the result has to come from the tree's order and not
    // from the order of adding.
    b.appendPhoto(&inB);
    a1.appendPhoto(&inA1);
    root.findFirstPhoto(&found, &photo);
    EXPECT_EQ(found, &a1);  // a and its subtree come before b
    EXPECT_EQ(photo, &inA1);
    // A node's own photos come before those of its children, so the root now wins over a1.
    root.appendPhoto(&inRoot);
    root.findFirstPhoto(&found, &photo);
    EXPECT_EQ(found, &root);
    EXPECT_EQ(photo, &inRoot);
    for (CAlbum* node : {&root, &a1, &b})
        node->clearPhotos();
}

TEST(AlbumPhotoList, DateOrderSortsByTheStoredPhotosTimes) {
    CAlbum album(nullptr);
    // Set before inserting, as insertPhoto uses the order in force to place each tile.
    album.setPhotoOrder(CAlbumCommon::kOrderDateTaken);
    struct Shot {
        const char16_t* path;
        VlTimestamp taken;
    };
    // Seconds first (signed), then the sub-second part.
    const Shot shots[] = {{u"/vl/5/noon", {43200, 0}},
                          {u"/vl/5/before", {-10, 0}},
                          {u"/vl/5/later", {43200, 5}},
                          {u"/vl/5/dawn", {21600, 999}}};
    std::vector<std::unique_ptr<VlPhoto>> photos;
    std::vector<std::unique_ptr<CPhoto>> tiles;
    for (const Shot& shot : shots) {
        photos.push_back(std::make_unique<VlPhoto>());
        photos.back()->setCreationTime(shot.taken);
        tiles.push_back(std::make_unique<CPhoto>());
        tiles.back()->setStoredPhoto(photos.back().get());
        // The ranks are all equal, and ordering by path would put "later" before "noon", so the
        // expected list can only come from the times. There "dawn" precedes "noon" despite its 999
        // sub-second part, and the 5 puts "later" after "noon".
        tiles.back()->setReference({1, VlPath(shot.path)});
        EXPECT_TRUE(album.insertPhoto(tiles.back().get()));
    }
    EXPECT_EQ(tilePaths(album), (std::vector<std::u16string>{u"/vl/5/before", u"/vl/5/dawn",
                                                             u"/vl/5/noon", u"/vl/5/later"}));
    // Removal finds the tile itself.
    EXPECT_TRUE(album.removePhoto(tiles[0].get()));
    EXPECT_EQ(tilePaths(album),
              (std::vector<std::u16string>{u"/vl/5/before", u"/vl/5/dawn", u"/vl/5/later"}));
}

TEST(AlbumStatusText, CountsFollowPhotosAndMovedSubtrees) {
    auto stored = storedAlbum({u"p", -1});
    CAlbum root(nullptr), a(nullptr), b(nullptr), c(nullptr);
    for (CAlbum* node : {&root, &a, &b, &c})
        node->setStoredAlbum(stored.get());
    root.addChild(&a);
    a.addChild(&b);
    std::vector<std::unique_ptr<CPhoto>> tiles;
    // The growing rank keeps the references distinct. With the path alone, which is the same for
    // all tiles, each insert after the first would be refused as a twin.
    auto add = [&](CAlbum& node, int count) {
        for (int i = 0; i < count; ++i) {
            tiles.push_back(std::make_unique<CPhoto>());
            tiles.back()->setReference({static_cast<uint32_t>(tiles.size()), VlPath(u"/vl/5/x")});
            node.insertPhoto(tiles.back().get());
        }
        node.updateStatusText(false, false);
    };
    add(root, 2);  // a root's own photos are not counted
    add(a, 1);
    add(b, 3);
    add(c, 4);  // not in the tree yet
    EXPECT_EQ(b.getStatusText(), u"3 Photos | Private");
    // With false as the first argument a shows just its own photo, while the root's text already
    // covers the tree below it: 1 + 3 = 4. The four photos of c are missing because c has no
    // parent yet.
    EXPECT_EQ(a.getStatusText(), u"1 Photo | Private");
    EXPECT_EQ(root.getStatusText(), u"4 Photos | Private");
    // With true the text counts the subtree as well: 1 of a and 3 of b.
    a.updateStatusText(true, false);
    EXPECT_EQ(a.getStatusText(), u"4 Photos | Private");

    // A subtree that moves takes its photos along.
    b.addChild(&c);
    // The tree below the root now holds 1 + 3 + 4 = 8 photos.
    a.updateStatusText(true, false);
    EXPECT_EQ(a.getStatusText(), u"8 Photos | Private");
    EXPECT_EQ(root.getStatusText(), u"8 Photos | Private");
    // b moves from a to the root and takes c with it, so a falls back to 1 while the root still
    // has 1 + 7 = 8.
    a.removeChild(&b);
    root.addChild(&b);
    b.updateStatusText(false, false);
    a.updateStatusText(true, false);
    EXPECT_EQ(a.getStatusText(), u"1 Photo | Private");
    EXPECT_EQ(root.getStatusText(), u"8 Photos | Private");
    EXPECT_TRUE(c.hasPhotosInTree());

    // Removing and clearing photos count down to the root.
    c.removePhoto(c.getPhoto(0));
    // No update is called here: removePhoto itself has to carry the new count up through b to the
    // root.
    EXPECT_EQ(root.getStatusText(), u"7 Photos | Private");
    c.clearPhotos();
    a.clearPhotos();
    b.clearPhotos();
    b.updateStatusText(true, false);
    EXPECT_EQ(root.getStatusText(), u"0 Photos | Private");
    EXPECT_FALSE(b.hasPhotosInTree());
    // The tree count includes the node's own photos, unlike the root's status text, which reads 0
    // at the same moment.
    EXPECT_EQ(root.getTreePhotoCount(), 2) << "the root's own photos";
}

}  // namespace
