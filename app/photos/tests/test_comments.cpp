// Comments through the store mirror: posted comments, the read position, the unread state of a
// photo and its album, and the search for the first photo with unread comments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/c_comment_info.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/comment/vl_comment.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/image/vl_img.h"
#include "social_fixture.h"

namespace {

using namespace social_test;

class Comments : public ContactsFixture {
  protected:
    // An album whose members may not comment, with one photo.
    void storeClosedAlbum() {
        VlAlbum album;
        album.setPath(VlPath(u"/vl/5/closed"));
        album.setDisplayName(u"Closed");
        album.setAlbumType(6);
        album.addMembership(VlPath(u"/vl/5/root"), VlAlbum::kCollections, 2);
        album.getPermissionSet(VlCollectionObject::kDefaultPermsKey).setPermission(u"comments", 0);
        store(album);
        storeLocalPhoto(u"/vl/5/p2", u"/vl/5/closed");
    }
    // Starts the mirror over an album with one photo; the mirror gives the photo its tile.
    void startWithPhoto() {
        storeBasics();
        storeAlbum(u"/vl/5/a1", u"A1", u"/vl/5/root", 1);
        storeLocalPhoto(u"/vl/5/p1", u"/vl/5/a1");
        storeClosedAlbum();
        start();
        cache->setLoginDisplayName(u"Alice A");
        tile = findPhotoInAlbum(*photo(u"/vl/5/p1"), node(u"/vl/5/a1"));
        ASSERT_NE(tile, nullptr);
        ASSERT_NE(findPhotoInAlbum(*photo(u"/vl/5/p2"), node(u"/vl/5/closed")), nullptr);
    }
    VlPhoto* photo(const char16_t* path) { return cache->getPhotoByPath(VlPath(path)); }
    CAlbum* node(const char16_t* path) { return set.findAlbumByPath(VlPath(path)); }
    // Another user's comment on the photo, stored as a sync download would.
    // with the change id the service gave it.
    void storeForeign(const char16_t* photoPath, const char16_t* albumPath, const char16_t* text,
                      int64_t changeId) {
        VlComment comment(10001, u"Bob", VlPath(albumPath), VlPath(photoPath), text,
                          VlAlbum::kComments, stored(albumPath)->nextCommentNumber());
        VlRecord record(comment.getRecord());
        record.getOrCreateField("ch").setInt64(changeId, vl_record::kKeepFlags);
        ASSERT_EQ(session.saveRecord(record, 0), 0);
        settle();
    }
    std::vector<VlComment*> commentsOf(const char16_t* album) {
        std::vector<VlComment*> out;
        VlRefVector& vector = stored(album)->getComments();
        for (auto it = vector.begin(); it != vector.end(); ++it)
            out.push_back(dynamic_cast<VlComment*>(*it));
        return out;
    }
    std::u16string statusPath() {
        return VlCommentStatus::statusDsId(VlPath(u"/vl/5/a1"), VlPath(u"/vl/5/p1"), session)
            .getText();
    }
    bool unread() {
        return tile->getCommentInfo() != nullptr && tile->getCommentInfo()->isUnread();
    }

    CPhoto* tile = nullptr;
};

TEST_F(Comments, PostedCommentsCarryTheLoginAndTheAlbumsNextNumber) {
    startWithPhoto();
    cache->postComment(*photo(u"/vl/5/p1"), *stored(u"/vl/5/a1"), u"nice <b>light</b>");
    settle();
    cache->postComment(*photo(u"/vl/5/p1"), *stored(u"/vl/5/a1"), u"again");
    settle();

    const std::vector<VlComment*> posted = commentsOf(u"/vl/5/a1");
    ASSERT_EQ(posted.size(), 2u);
    VlRefVector& vector = stored(u"/vl/5/a1")->getComments();
    EXPECT_EQ(vector.getKey(posted[0]).rank, 0u);
    EXPECT_EQ(vector.getKey(posted[1]).rank, 1u);
    const auto first = decoded(posted[0]->getPath().getText());
    EXPECT_EQ(first.at("authorId"), "0 2 5");
    EXPECT_EQ(first.at("authorName"), textField("Alice A"));
    EXPECT_EQ(first.at("comment"), textField("nice  b light /b "));
    EXPECT_EQ(posted[0]->getCommentedObjPath().getText(), u"/vl/5/p1");
    EXPECT_EQ(posted[0]->getContainerPath().getText(), u"/vl/5/a1");

    // The first comment made the user's read position; the tile holds both, read.
    EXPECT_EQ(saves(u"VlCommentStatus"), 1);
    EXPECT_TRUE(storedAt(statusPath()));
    ASSERT_NE(tile->getCommentInfo(), nullptr);
    EXPECT_EQ(tile->getCommentInfo()->getComments().size(), 2u);
    EXPECT_FALSE(unread());
    // Each comment and the arriving read position reached the main dialog.
    EXPECT_EQ(view.count("commentUpdated"), 3);
    EXPECT_EQ(view.count("commentsChanged"), 0);
}

TEST_F(Comments, OthersCommentsAfterTheReadPositionAreUnreadUntilMarkedRead) {
    startWithPhoto();
    cache->postComment(*photo(u"/vl/5/p1"), *stored(u"/vl/5/a1"), u"mine");
    settle();
    // Only the user's own comments: marking read changes nothing.
    const std::string before = decoded(statusPath()).at("chidLastRead");
    markCommentsRead(*tile);
    settle();
    EXPECT_EQ(decoded(statusPath()).at("chidLastRead"), before);

    // A comment where comments are not allowed is not searched for.
    storeForeign(u"/vl/5/p2", u"/vl/5/closed", u"closed", 3);
    EXPECT_EQ(set.findFirstPhotoWithUnreadComments(), nullptr);

    // Change ids compare as signed 64-bit numbers: high half, then the unsigned low half.
    const int64_t hello = (int64_t{1} << 32) + 7;
    storeForeign(u"/vl/5/p1", u"/vl/5/a1", u"hello", hello);
    EXPECT_TRUE(unread());
    EXPECT_TRUE(node(u"/vl/5/a1")->hasUnreadComments());
    EXPECT_EQ(view.count("commentsChanged"), 2);
    EXPECT_EQ(set.findFirstPhotoWithUnreadComments(), tile);
    EXPECT_EQ(tile->getCommentInfo()->latestForeignChangeId(), hello);

    // Read up to the foreign comment: the returning status clears the flags.
    const int buttons = view.count("newCommentsButton");
    markCommentsRead(*tile);
    settle();
    EXPECT_EQ(decoded(statusPath()).at("chidLastRead"), "0 1 " + std::to_string(hello));
    EXPECT_EQ(tile->getCommentInfo()->getLastRead(), hello);
    EXPECT_FALSE(unread());
    EXPECT_FALSE(node(u"/vl/5/a1")->hasUnreadComments());
    EXPECT_EQ(view.count("newCommentsButton"), buttons + 1);
    EXPECT_EQ(set.findFirstPhotoWithUnreadComments(), nullptr);

    // A change id equal to the read position is read; one above it is not.
    storeForeign(u"/vl/5/p1", u"/vl/5/a1", u"same", hello);
    EXPECT_FALSE(unread());
    storeForeign(u"/vl/5/p1", u"/vl/5/a1", u"more", int64_t{0x180000000});
    EXPECT_TRUE(unread());
    EXPECT_EQ(tile->getCommentInfo()->latestForeignChangeId(), int64_t{0x180000000});

    // Removals reach the tile; the last one deletes its comment information.
    for (VlComment* comment : commentsOf(u"/vl/5/a1")) {
        ASSERT_NE(tile->getCommentInfo(), nullptr);
        VlRefVector& vector = stored(u"/vl/5/a1")->getComments();
        vector.erase(vector.find(comment), false);
        settle();
    }
    EXPECT_EQ(tile->getCommentInfo(), nullptr);
    EXPECT_FALSE(node(u"/vl/5/a1")->hasUnreadComments());
}

TEST(CommentInfo, KeepsCommentsInRankedOrderOnce) {
    VlComment comments[4];
    CCommentInfo info;
    struct Step {
        uint32_t rank;
        const char16_t* path;
        bool inserted;
    };
    int i = 0;
    for (const Step& step : {Step{2, u"/vl/5/b", true}, Step{1, u"/vl/5/z", true},
                             Step{2, u"/vl/5/a", true}, Step{2, u"/vl/5/b", false}})
        EXPECT_EQ(info.insertComment({step.rank, VlPath(step.path)}, &comments[i++]),
                  step.inserted);
    std::vector<std::u16string> order;
    for (const auto& entry : info.getComments())
        order.push_back(std::u16string(1, static_cast<char16_t>(u'0' + entry->ref.rank)) +
                        entry->ref.path.getText());
    EXPECT_EQ(order, (std::vector<std::u16string>{u"1/vl/5/z", u"2/vl/5/a", u"2/vl/5/b"}));
    EXPECT_EQ(info.getComments()[2]->comment, &comments[0]);
    EXPECT_TRUE(info.removeComment(&comments[1]));
    EXPECT_FALSE(info.removeComment(&comments[1]));
    EXPECT_EQ(info.getComments().size(), 2u);
}

}  // namespace
