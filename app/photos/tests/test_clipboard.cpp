// Cut, copy and paste, drag-and-drop of photos and albums with the group-album conversions,
// copies of other users' photos, and the album chooser, through the mirror over a store of user
// 5 whose contact Bob (user 10001) shares albums with the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "ports/album_combo_sink.h"
#include "social_fixture.h"

namespace {

using social_test::PhotoStoreFixture;

// Answers the questions from a list (no when it runs out) and keeps what it was asked.
class AnsweringPrompt : public UserPrompt {
  public:
    void message(const std::u16string& text, const std::u16string& caption, Icon icon) override {
        messages.push_back(caption + u": " + text);
        icons.push_back(icon);
    }
    bool ask(const std::u16string& text, const std::u16string& caption) override {
        questions.push_back(caption + u": " + text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int runNoQuotaDialog() override { return 0; }

    std::deque<bool> answers;
    std::vector<std::u16string> messages;
    std::vector<Icon> icons;
    std::vector<std::u16string> questions;
};

class RecordingCombo : public AlbumComboSink {
  public:
    int AppendItem(const std::u16string& text, int image, int selectedImage, int indent) override {
        EXPECT_EQ(image, selectedImage);
        lines.push_back(std::u16string(static_cast<size_t>(indent) * 2, u' ') + text);
        return static_cast<int>(lines.size()) - 1;
    }
    std::vector<std::u16string> lines;
};

const std::u16string kToGroup =
    u"Convert to Group Album: Are you sure you want to convert this album to a group album?  If "
    u"you have previously shared this album with some contacts, we will send them an email "
    u"inviting them to add their photos to this album.";
const std::u16string kToRegular =
    u"Convert to Regular Album: Are you sure you want to convert this album to a regular "
    u"album?  The selected contacts will not be able to add photos to this album, but they will "
    u"be able to view them.";

// The user's albums A (p1..p4), B (q1..q3) and C, and Bob's "Trip" (bp1) and group album
// "Team" whose members may add photos (bp2).
class Clipboard : public PhotoStoreFixture {
  protected:
    void SetUp() override {
        PhotoStoreFixture::SetUp();
        storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
        storeAlbum(u"/vl/5/b", u"B", u"/vl/5/root", 2);
        storeAlbum(u"/vl/5/c", u"C", u"/vl/5/root", 3);
        VlShareListElem share;
        share.setPath(VlPath(u"/vl/5/share_c"));
        share.setRecipEmail(u"bob@x.org");
        share.setSharerEmail(u"alice@example.com");
        share.addMembership(VlPath(u"/vl/5/c"), VlCollectionObject::kShareList, 1);
        store(share);
        uint32_t rank = 10;
        for (const char16_t* p : {u"/vl/5/p1", u"/vl/5/p2", u"/vl/5/p3", u"/vl/5/p4"})
            storePhoto(p, u"/vl/5/a", rank += 10, 5);
        for (const char16_t* q : {u"/vl/5/q1", u"/vl/5/q2", u"/vl/5/q3"})
            storePhoto(q, u"/vl/5/b", rank += 10, 5);
        // Outer holds Trip, which holds two albums; G is a group album of the user.
        storeAlbum(u"/vl/5/o", u"Outer", u"/vl/5/root", 4);
        storeAlbum(u"/vl/5/t", u"Trip", u"/vl/5/o", 1);
        storeAlbum(u"/vl/5/t1", u"Day 1", u"/vl/5/t", 1);
        storeAlbum(u"/vl/5/t2", u"Day 2", u"/vl/5/t", 2);
        storeAlbum(u"/vl/5/g", u"G", u"/vl/5/root", 5, 6, true);
        storeReceived(u"/vl/10001/trip", u"Trip");
        storeTeam();
        storePhoto(u"/vl/10001/bp1", u"/vl/10001/trip", 10, 10001);
        storePhoto(u"/vl/10001/bp2", u"/vl/10001/team", 10, 10001);
        start();
        settle();
        set.setPrompt(&answers);
        volume.saves.clear();
    }

    // A photo created by `creator` with both file infos, filed in the album at `rank`.
    void storePhoto(const char16_t* path, const char16_t* album, uint32_t rank, int32_t creator) {
        VlPhoto photo;
        photo.setPath(VlPath(path));
        photo.setSourceSize(4000, 3000);
        photo.setSourceFileSize(123456);
        photo.setCreator(creator);
        // Saved before, as every photo synced from elsewhere.
        photo.setChangeId(3);
        photo.setRotation(1, false);
        // The downsized copy is on disk, so that the file cache has nothing to correct.
        VlFileInfo copy;
        copy.setHaveLocalCopy(true);
        copy.setLocalPath(VlPath(osUtf8ToWide(downsized)));
        copy.setCbLocal(4);
        photo.addGlobalFile(u"jpg1600x1200", copy);
        VlFileInfo original;
        photo.addGlobalFile(u"orig", original);
        photo.addMembership(VlPath(album), VlAlbum::kFiles, rank);
        store(photo);
    }
    // Bob's group album whose members may add photos, with the user's received-share record.
    void storeTeam() {
        VlAlbum album;
        album.setPath(VlPath(u"/vl/10001/team"));
        album.setDisplayName(u"Team");
        VlPermissionsSet members;
        members.setPermission(u"files", 3);
        album.getPermsetMap()[u"default_perms"] = members;
        auto record = std::make_unique<VlRecord>(album.getRecord());
        record->getOrCreateField("GroupAlbum").setBool(true);
        album.takeRecord(std::move(record));
        store(album);
        VlReceivedShareInfo info;
        info.addToCollection(album, 5);
        store(info);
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
    std::vector<std::u16string> collections(const char16_t* album) {
        auto vector = VlRefVector::create(VlPath(album), VlAlbum::kCollections, &resultSet);
        vector->open();
        return members(vector.get());
    }
    // The albums whose "files" hold the stored photo, read from its decoded record: the
    // memberships "vm/<album>$files" not marked removed.
    std::set<std::string> filedIn(const std::u16string& photo) {
        const std::map<std::string, std::string> fields = decoded(photo);
        std::set<std::string> albums;
        const std::string tail = "$files/rank";
        for (const auto& [key, value] : fields) {
            if (key.rfind("vm/", 0) != 0 || key.size() <= tail.size() + 3 ||
                key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            const std::string album = key.substr(3, key.size() - 3 - tail.size());
            const auto removed = fields.find("vm/" + album + "$files/rm");
            if (removed != fields.end() && removed->second.back() == '1')
                continue;
            albums.insert(album);
        }
        return albums;
    }
    // Waits for the store group's copies and what they posted to the UI thread.
    void waitForCopies() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (cache->pendingStoreTasks() > 0 && std::chrono::steady_clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
        settle();
    }
    void pick(const char16_t* album, std::vector<const char16_t*> photos) {
        set.clearSelection();
        for (const char16_t* photo : photos)
            set.appendSelection(tile(album, photo), node(album));
    }
    void cut(const char16_t* album, std::vector<const char16_t*> photos) {
        pick(album, photos);
        set.copySelectionToClipboard();
        set.setCut(true);
    }
    void copy(const char16_t* album, std::vector<const char16_t*> photos) {
        pick(album, photos);
        set.copySelectionToClipboard();
        set.setCut(false);
    }
    void pasteInto(const char16_t* album) {
        set.setCurrentAlbum(node(album), true);
        set.paste();
        settle();
    }

    AnsweringPrompt answers;
    vl_test_process::TempDir dir;
    const std::string downsized = [this] {
        const std::string path = dir.file("copy.jpg");
        std::ofstream(path) << "jpeg";
        return path;
    }();
};

// The stored photos of a node's tiles, in order.
std::vector<std::u16string> shown(CAlbum* album) {
    std::vector<std::u16string> out;
    for (CPhoto* photo : album->getPhotos())
        out.push_back(photo->getStoredPhoto() != nullptr
                          ? photo->getStoredPhoto()->getPath().getText()
                          : u"(none)");
    return out;
}

TEST_F(Clipboard, CutPastesOnceAndCopyPastesAgain) {
    cut(u"/vl/5/a", {u"/vl/5/p2"});
    EXPECT_TRUE(set.isCutPhoto(node(u"/vl/5/a"), tile(u"/vl/5/a", u"/vl/5/p2")));
    EXPECT_FALSE(set.isCutPhoto(node(u"/vl/5/a"), tile(u"/vl/5/a", u"/vl/5/p1")));
    pasteInto(u"/vl/5/b");
    EXPECT_EQ(filedIn(u"/vl/5/p2"), (std::set<std::string>{"/vl/5/b"}));
    EXPECT_EQ(shown(node(u"/vl/5/b")),
              (std::vector<std::u16string>{u"/vl/5/q1", u"/vl/5/q2", u"/vl/5/q3", u"/vl/5/p2"}));
    EXPECT_EQ(node(u"/vl/5/a")->getPhotoCount(), 3);
    EXPECT_TRUE(set.getClipboard().empty());
    EXPECT_FALSE(set.isCut());
    // Nothing is left to paste.
    pasteInto(u"/vl/5/c");
    EXPECT_EQ(answers.messages, (std::vector<std::u16string>{u"Warning: Cannot paste here."}));
    EXPECT_TRUE(files(u"/vl/5/c").empty());

    copy(u"/vl/5/b", {u"/vl/5/q1"});
    pasteInto(u"/vl/5/a");
    EXPECT_EQ(decoded(u"/vl/5/c").count("UnannouncedPhotos"), 0u);
    pasteInto(u"/vl/5/c");
    // C is shared: its members are to hear of the new photo.
    EXPECT_EQ(decoded(u"/vl/5/c").at("UnannouncedPhotos"), "0 3 1");
    EXPECT_EQ(filedIn(u"/vl/5/q1"), (std::set<std::string>{"/vl/5/a", "/vl/5/b", "/vl/5/c"}));
    EXPECT_EQ(set.getClipboard().size(), 1u);
    EXPECT_EQ(shown(node(u"/vl/5/c")), (std::vector<std::u16string>{u"/vl/5/q1"}));
}

TEST_F(Clipboard, PhotosThatLeaveTheirAlbumLeaveTheClipboard) {
    copy(u"/vl/5/b", {u"/vl/5/q1", u"/vl/5/q2"});
    stored(u"/vl/5/b")->removeFile(cache->getPhotoByPath(VlPath(u"/vl/5/q1")));
    settle();
    ASSERT_EQ(set.getClipboard().size(), 1u);
    EXPECT_EQ(set.getClipboard()[0].photo, tile(u"/vl/5/b", u"/vl/5/q2"));
    pasteInto(u"/vl/5/c");
    EXPECT_EQ(files(u"/vl/5/c"), (std::vector<std::u16string>{u"/vl/5/q2"}));
}

TEST_F(Clipboard, PastedPhotosLandBeforeTheFirstPhotoNotBeingMoved) {
    cut(u"/vl/5/a", {u"/vl/5/p1", u"/vl/5/p2"});
    // The last pick in the target is where they go.
    pick(u"/vl/5/b", {u"/vl/5/q2"});
    pasteInto(u"/vl/5/b");
    EXPECT_EQ(files(u"/vl/5/b"), (std::vector<std::u16string>{u"/vl/5/q1", u"/vl/5/p1", u"/vl/5/p2",
                                                              u"/vl/5/q2", u"/vl/5/q3"}));

    // Dropped within their album before a photo that is itself moving: they go before the
    // next one that is not.
    pick(u"/vl/5/b", {u"/vl/5/q1", u"/vl/5/q3"});
    set.moveSelectionTo(node(u"/vl/5/b"), false, tile(u"/vl/5/b", u"/vl/5/q3"));
    settle();
    EXPECT_EQ(files(u"/vl/5/b"), (std::vector<std::u16string>{u"/vl/5/p1", u"/vl/5/p2", u"/vl/5/q2",
                                                              u"/vl/5/q1", u"/vl/5/q3"}));
    pick(u"/vl/5/b", {u"/vl/5/p1", u"/vl/5/p2"});
    set.moveSelectionTo(node(u"/vl/5/b"), false, tile(u"/vl/5/b", u"/vl/5/q1"));
    settle();
    EXPECT_EQ(files(u"/vl/5/b"), (std::vector<std::u16string>{u"/vl/5/q2", u"/vl/5/p1", u"/vl/5/p2",
                                                              u"/vl/5/q1", u"/vl/5/q3"}));
    EXPECT_EQ(shown(node(u"/vl/5/b")), files(u"/vl/5/b"));
}

TEST_F(Clipboard, NothingIsPastedIntoAnAlbumThatTakesNoPhotos) {
    const auto before = decoded(u"/vl/10001/trip");
    copy(u"/vl/5/a", {u"/vl/5/p1"});
    pasteInto(u"/vl/10001/trip");
    EXPECT_EQ(answers.messages, (std::vector<std::u16string>{u"Warning: Cannot paste here."}));
    EXPECT_EQ(answers.icons, (std::vector<UserPrompt::Icon>{UserPrompt::Icon::kWarning}));
    waitForCopies();
    EXPECT_TRUE(volume.saves.empty()) << testing::PrintToString(volume.saves);
    EXPECT_EQ(decoded(u"/vl/10001/trip"), before);
    EXPECT_EQ(files(u"/vl/10001/trip"), (std::vector<std::u16string>{u"/vl/10001/bp1"}));
}

// The photo in the album's "files" that is not among `known`.
std::u16string newMember(const std::vector<std::u16string>& members,
                         const std::vector<std::u16string>& known) {
    for (const std::u16string& member : members)
        if (std::find(known.begin(), known.end(), member) == known.end())
            return member;
    return {};
}

TEST_F(Clipboard, OtherUsersPhotosAreCopiedAsNewPhotosNeverMoved) {
    // The source is saved again (its save counter moves on) but keeps every field.
    auto withoutCounter = [this](const char16_t* path) {
        auto fields = decoded(path);
        fields.erase("rsch");
        return fields;
    };
    const auto source = withoutCounter(u"/vl/10001/bp2");
    // Bob's photo in his group album, which the user did not add: a cut only copies it.
    ASSERT_FALSE(tile(u"/vl/10001/team", u"/vl/10001/bp2")->canModify());
    cut(u"/vl/10001/team", {u"/vl/10001/bp2"});
    EXPECT_FALSE(
        set.isCutPhoto(node(u"/vl/10001/team"), tile(u"/vl/10001/team", u"/vl/10001/bp2")));
    pick(u"/vl/5/a", {u"/vl/5/p2"});
    pasteInto(u"/vl/5/a");
    waitForCopies();

    const std::vector<std::u16string> inA = files(u"/vl/5/a");
    const std::u16string made =
        newMember(inA, {u"/vl/5/p1", u"/vl/5/p2", u"/vl/5/p3", u"/vl/5/p4"});
    ASSERT_FALSE(made.empty()) << testing::PrintToString(inA);
    EXPECT_EQ(inA, (std::vector<std::u16string>{u"/vl/5/p1", made, u"/vl/5/p2", u"/vl/5/p3",
                                                u"/vl/5/p4"}));
    EXPECT_EQ(VlPath(made).getBucketId(), 5u);
    const auto copied = decoded(made);
    EXPECT_TRUE(copied.count("global_map/orig"));
    EXPECT_TRUE(copied.count("global_map/jpg1600x1200"));
    EXPECT_EQ(copied.at("iceEditHash"), social_test::textField("NONE"));
    EXPECT_EQ(copied.count("Contributor"), 0u);
    EXPECT_EQ(copied.at("Rotation"), source.at("Rotation"));
    // No originals quota: the copy's original is temporary, the source's untouched.
    EXPECT_EQ(copied.at("global_map/orig/FileDataTemporary"), "0 3 1");
    EXPECT_EQ(filedIn(made), (std::set<std::string>{"/vl/5/a"}));
    EXPECT_EQ(withoutCounter(u"/vl/10001/bp2"), source);
    EXPECT_EQ(files(u"/vl/10001/team"), (std::vector<std::u16string>{u"/vl/10001/bp2"}));
}

TEST_F(Clipboard, PhotosPastedIntoAGroupAlbumOfAnotherUserLieInItsOwnersBucket) {
    copy(u"/vl/5/a", {u"/vl/5/p1"});
    pasteInto(u"/vl/10001/team");
    waitForCopies();
    const std::vector<std::u16string> inTeam = files(u"/vl/10001/team");
    const std::u16string made = newMember(inTeam, {u"/vl/10001/bp2"});
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(VlPath(made).getBucketId(), 10001u);
    const auto copied = decoded(made);
    EXPECT_EQ(copied.at("Contributor"), social_test::textField("alice@example.com"));
    EXPECT_EQ(filedIn(made), (std::set<std::string>{"/vl/10001/team"}));
    EXPECT_EQ(filedIn(u"/vl/5/p1"), (std::set<std::string>{"/vl/5/a"}));
}
TEST_F(Clipboard, ARegularAlbumDroppedOnAGroupNodeBecomesAGroupAlbumAfterAYes) {
    const auto outerBefore = collections(u"/vl/5/o");
    // No: nothing changes.
    set.moveAlbumTo(node(u"/vl/5/t"), set.getOwnGroupsRoot());
    settle();
    EXPECT_EQ(answers.questions, (std::vector<std::u16string>{kToGroup}));
    EXPECT_TRUE(volume.saves.empty()) << testing::PrintToString(volume.saves);
    EXPECT_EQ(collections(u"/vl/5/o"), outerBefore);

    answers.answers = {true};
    set.moveAlbumTo(node(u"/vl/5/t"), set.getOwnGroupsRoot());
    settle();
    EXPECT_EQ(answers.questions.size(), 2u);
    // The sub-albums stay with the former parent; the album goes to the root album as a group
    // album, and its node under "Groups you own".
    EXPECT_EQ(collections(u"/vl/5/o"), (std::vector<std::u16string>{u"/vl/5/t1", u"/vl/5/t2"}));
    EXPECT_TRUE(collections(u"/vl/5/t").empty());
    const auto root = collections(u"/vl/5/root");
    EXPECT_NE(std::find(root.begin(), root.end(), u"/vl/5/t"), root.end());
    EXPECT_EQ(decoded(u"/vl/5/t").at("GroupAlbum"), "0 3 1");
    EXPECT_EQ(node(u"/vl/5/t")->getParent(), set.getOwnGroupsRoot());
    EXPECT_EQ(node(u"/vl/5/t1")->getParent(), node(u"/vl/5/o"));
}

TEST_F(Clipboard, AGroupAlbumDroppedOnTheRootAlbumOnlyLosesItsGroupFlag) {
    // Onto a group node: nothing, not even a question.
    set.moveAlbumTo(node(u"/vl/5/g"), set.getOwnGroupsRoot());
    set.moveAlbumTo(node(u"/vl/5/g"), set.getGroupRoot());
    settle();
    EXPECT_TRUE(answers.questions.empty());
    EXPECT_TRUE(volume.saves.empty());

    const auto rootBefore = collections(u"/vl/5/root");
    answers.answers = {true};
    set.moveAlbumTo(node(u"/vl/5/g"), set.getRootAlbum());
    settle();
    EXPECT_EQ(answers.questions, (std::vector<std::u16string>{kToRegular}));
    EXPECT_EQ(decoded(u"/vl/5/g").at("GroupAlbum"), "0 3 0");
    EXPECT_EQ(collections(u"/vl/5/root"), rootBefore);
    EXPECT_EQ(node(u"/vl/5/g")->getParent(), set.getRootAlbum());
}

TEST_F(Clipboard, RegularAlbumsMoveWithoutAQuestionButNeverBelowThemselves) {
    set.moveAlbumTo(node(u"/vl/5/o"), node(u"/vl/5/t1"));
    set.moveAlbumTo(node(u"/vl/5/o"), node(u"/vl/10001/trip"));
    settle();
    EXPECT_TRUE(volume.saves.empty());

    // A pasted album moves: the album current when copying, into the current album.
    set.setCurrentAlbum(node(u"/vl/5/a"), false);
    set.copySelectionToClipboard();
    EXPECT_EQ(set.getClipboardAlbum(), node(u"/vl/5/a"));
    set.setCurrentAlbum(node(u"/vl/5/t"), false);
    ASSERT_TRUE(set.canPaste());
    set.paste();
    settle();
    EXPECT_TRUE(answers.questions.empty());
    EXPECT_EQ(collections(u"/vl/5/t"),
              (std::vector<std::u16string>{u"/vl/5/t1", u"/vl/5/t2", u"/vl/5/a"}));
    EXPECT_EQ(node(u"/vl/5/a")->getParent(), node(u"/vl/5/t"));
    // Not into itself or below it.
    set.setCurrentAlbum(node(u"/vl/5/a"), false);
    EXPECT_FALSE(set.canPaste());
}

TEST_F(Clipboard, TheAlbumChooserListsTheAlbumsThatTakePhotosIndentedByDepth) {
    RecordingCombo combo;
    set.resetItemIndexes();
    fillAlbumCombo(combo, set.getRootAlbum(), 0, true);
    // The contacts and group roots are skipped and indent nothing; Bob's "Trip" takes no
    // photos, his group album does, as the user's own group album does.
    fillAlbumCombo(combo, set.getContactsRoot(), 0, false);
    fillAlbumCombo(combo, set.getGroupRoot(), 0, false);
    EXPECT_EQ(combo.lines, (std::vector<std::u16string>{u"Albums", u"  A", u"  B", u"  C",
                                                        u"  Outer", u"    Trip", u"      Day 1",
                                                        u"      Day 2", u"G", u"Team"}));
    for (int i = 0; i < static_cast<int>(combo.lines.size()); ++i) {
        CAlbum* found = set.findAlbumByItemIndex(i);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(combo.lines[static_cast<size_t>(i)].substr(
                      combo.lines[static_cast<size_t>(i)].find_first_not_of(u' ')),
                  found->getDisplayName());
    }
    EXPECT_EQ(node(u"/vl/10001/trip")->getItemIndex(), -1);
    EXPECT_EQ(set.findAlbumByItemIndex(9), node(u"/vl/10001/team"));
}
}  // namespace
