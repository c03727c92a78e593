// The photos of an album in a live store: inserting, moving between albums, sorting by photo
// time (ranks decoded from the stored records by the outside reader), the cover photo and the
// numbering of comments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "photo/comment/vl_comment.h"
#include "photo/tests/album_test_support.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_album_test::AlbumFixture;
using vl_photo_test::decodeRecord;
using Paths = std::vector<std::u16string>;

// Adds to the live store a reading of ranks from the saved record, so that a test can compare the
// stored order with the order the live album shows.
class AlbumOrderTest : public AlbumFixture {
  protected:
    // The rank of the photo in the album's "files" as its stored record says.
    int64_t storedRank(const VlPath& photo, const VlAlbum& album) {
        // The record must already be in the volume, since the pointer is dereferenced unchecked;
        // after asynchronous saves, call settle() first.
        const auto fields = decodeRecord(*stored(photo));
        // The album's path starts with a slash, so the key has two in a row:
        // "vm//vl/5/a$files/rank" for the album /vl/5/a.
        const std::string key = "vm/" + wideToOsUtf8(album.getPath().getText()) + "$files/rank";
        const auto found = fields.find(key);
        EXPECT_NE(found, fields.end()) << key;
        // A decoded value reads "<flags> <kind> <payload>". Skipping four characters leaves the
        // payload as long as flags and kind have one digit each: "0 3 1" gives 1.
        return found == fields.end() ? -1 : std::stoll(found->second.substr(4));
    }
};

TEST_F(AlbumOrderTest, InsertingAMemberMovesIt) {
    VlAlbum* album = this->album(u"/vl/5/a");
    VlPhoto* p1 = photo(u"/vl/5/p1");
    VlPhoto* p2 = photo(u"/vl/5/p2");
    VlPhoto* p3 = photo(u"/vl/5/p3");
    album->insertFile(p1, nullptr);
    album->insertFile(p3, nullptr);
    album->insertFile(p2, p3);
    EXPECT_EQ(members(album->getFiles()), (Paths{u"/vl/5/p1", u"/vl/5/p2", u"/vl/5/p3"}));
    // p3 is already a member, so it must change place and not appear twice: p1, p2, p3 becomes p3,
    // p1, p2.
    album->insertFile(p3, p1);
    EXPECT_EQ(members(album->getFiles()), (Paths{u"/vl/5/p3", u"/vl/5/p1", u"/vl/5/p2"}));
    EXPECT_EQ(album->findFile(p1).getPath().getText(), u"/vl/5/p1");
    album->removeFile(p1);
    album->removeFile(p1);  // no longer a member: nothing
    settle();
    EXPECT_EQ(members(album->getFiles()), (Paths{u"/vl/5/p3", u"/vl/5/p2"}));
    // Ranks are compared only with each other, so the test does not depend on the values the album
    // picks.
    EXPECT_LT(storedRank(p3->getPath(), *album), storedRank(p2->getPath(), *album));
}

TEST_F(AlbumOrderTest, MovingToAnAlbumThatHoldsThePhotoReordersItThere) {
    VlAlbum* from = album(u"/vl/5/from");
    VlAlbum* to = album(u"/vl/5/to");
    VlPhoto* p1 = photo(u"/vl/5/p1");
    VlPhoto* p2 = photo(u"/vl/5/p2");
    VlPhoto* p3 = photo(u"/vl/5/p3");
    from->insertFile(p1, nullptr);
    from->insertFile(p2, nullptr);
    to->insertFile(p1, nullptr);
    to->insertFile(p3, nullptr);

    // The target already holds p1 ahead of p3. With no photo to land before, p1 goes to the end,
    // which turns p1, p3 into p3, p1 without a second entry.
    from->moveFile(p1, to, nullptr);
    EXPECT_EQ(members(from->getFiles()), (Paths{u"/vl/5/p2"}));
    EXPECT_EQ(members(to->getFiles()), (Paths{u"/vl/5/p3", u"/vl/5/p1"}));

    // A photo the target does not hold leaves here and lands before `before` there.
    from->moveFile(p2, to, p3);
    EXPECT_TRUE(members(from->getFiles()).empty());
    EXPECT_EQ(members(to->getFiles()), (Paths{u"/vl/5/p2", u"/vl/5/p3", u"/vl/5/p1"}));
    // Within the album itself.
    to->moveFile(p1, nullptr, p2);
    EXPECT_EQ(members(to->getFiles()), (Paths{u"/vl/5/p1", u"/vl/5/p2", u"/vl/5/p3"}));
    settle();
    // Leaving an album does not erase every trace of it from the photo's record: an "rm" field
    // with payload 1 stays under the old album's key.
    EXPECT_EQ(decodeRecord(*stored(p2->getPath())).at("vm//vl/5/from$files/rm"), "0 3 1");
}

TEST_F(AlbumOrderTest, SubAlbumsMoveToTheEndOfTheTarget) {
    VlAlbum* root = album(u"/vl/5/root");
    VlAlbum* other = album(u"/vl/5/other");
    VlAlbum* s1 = album(u"/vl/5/s1");
    VlAlbum* s2 = album(u"/vl/5/s2");
    root->getCollections().append(s1, true);
    root->getCollections().append(s2, true);
    // s2 sits in both albums, so the checks below also show that moving s1 leaves the other
    // sub-album's memberships alone.
    other->getCollections().append(s2, true);
    // A null target means the same album, so s1 only moves behind s2.
    root->moveCollection(s1, nullptr);
    EXPECT_EQ(members(root->getCollections()), (Paths{u"/vl/5/s2", u"/vl/5/s1"}));
    root->moveCollection(s1, other);
    EXPECT_EQ(members(root->getCollections()), (Paths{u"/vl/5/s2"}));
    EXPECT_EQ(members(other->getCollections()), (Paths{u"/vl/5/s2", u"/vl/5/s1"}));
}

TEST_F(AlbumOrderTest, SortingOrdersByExifTimeElseCreationTimeAndStoresTheRanks) {
    VlAlbum* album = this->album(u"/vl/5/a");
    VlPhoto* late = photo(u"/vl/5/late", 300);
    VlPhoto* early = photo(u"/vl/5/early", 100);
    // Created last, but taken between the two.
    auto taken = std::make_unique<VlPhoto>();
    taken->setPath(VlPath(u"/vl/5/taken"));
    // By creation time this photo would sort last (100, 300, 900); its EXIF time of 200 must win
    // and put it between the other two.
    taken->setCreationTime(VlTimestamp{900, 0});
    taken->setExif(std::make_unique<VlExifData>());
    taken->getExif()->values().m_origDate = 200;
    VlPhoto* middle = live(std::move(taken));
    ASSERT_NE(middle, nullptr);
    for (VlPhoto* p : {late, early, middle}) {
        album->insertFile(p, nullptr);
    }
    settle();
    // The photos went in as 300, 100, 200, so the album starts out of order and the sort has work
    // to do.
    EXPECT_FALSE(album->isSortedByTime());
    album->sortFilesByTime();
    pump();
    EXPECT_TRUE(album->isSortedByTime());
    EXPECT_EQ(members(album->getFiles()), (Paths{u"/vl/5/early", u"/vl/5/taken", u"/vl/5/late"}));
    const int64_t first = storedRank(early->getPath(), *album);
    const int64_t second = storedRank(middle->getPath(), *album);
    const int64_t third = storedRank(late->getPath(), *album);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    // A sorted album saves nothing.
    const int saves = volume.getCounts().saves;
    album->sortFilesByTime();
    // Waiting here lets a late asynchronous save reach the counter before it is compared; without
    // it an unwanted save could go unnoticed.
    settle();
    EXPECT_EQ(volume.getCounts().saves, saves);
}

TEST_F(AlbumOrderTest, RemovingTheCoverPicksTheNextPhotoOrClearsIt) {
    VlAlbum* album = this->album(u"/vl/5/a");
    VlPhoto* p1 = photo(u"/vl/5/p1");
    VlPhoto* p2 = photo(u"/vl/5/p2");
    album->insertFile(p1, nullptr);
    album->insertFile(p2, nullptr);
    album->updateCoverPhoto(true, nullptr, session);
    EXPECT_EQ(album->getCoverPhotoPath().getText(), u"/vl/5/p1");

    album->removeFile(p1);
    // The photo is taken out before the cover is updated, so the new cover is chosen from the
    // members that remain, here p2.
    album->updateCoverPhoto(false, p1, session);
    EXPECT_EQ(album->getCoverPhotoPath().getText(), u"/vl/5/p2");
    album->removeFile(p2);
    album->updateCoverPhoto(true, p2, session);
    EXPECT_TRUE(album->getCoverPhotoPath().empty());
    settle();
    // A cleared cover is still stored as a field, with payload 00; at() would throw if the field
    // were absent.
    EXPECT_EQ(decodeRecord(*stored(album->getPath())).at("CoverPhotoPath"), "0 7 00");

    // Only the owner keeps the cover of its album.
    auto foreign = std::make_unique<VlAlbum>();
    foreign->setPath(VlPath(u"/vl/6/shared"));
    foreign->setCoverPhotoPath(VlPath(u"/vl/6/p"));
    VlPhoto removed;
    removed.setPath(VlPath(u"/vl/6/p"));
    // The removed photo is this album's cover, so an owner's update would have to replace or clear
    // it. The album lies in bucket 6 and the session's base path in bucket 5, so the cover must
    // stay.
    foreign->updateCoverPhoto(true, &removed, session);
    EXPECT_EQ(foreign->getCoverPhotoPath().getText(), u"/vl/6/p");
    EXPECT_FALSE(foreign->isOwnedBy(&session));
    // A null session owns nothing, and asking with one must not crash.
    EXPECT_FALSE(foreign->isOwnedBy(nullptr));
}

TEST_F(AlbumOrderTest, CommentsAreNumberedFromTheLastRank) {
    VlAlbum* album = this->album(u"/vl/5/a");
    EXPECT_EQ(album->nextCommentNumber(), 0u);
    for (uint32_t expected : {0u, 1u, 2u}) {
        const uint32_t rank = album->nextCommentNumber();
        EXPECT_EQ(rank, expected);
        VlComment comment(3, u"Ann", album->getPath(), album->getPath(), u"nice", u"comments",
                          rank);
        ASSERT_EQ(session.saveObject(comment), 0);
        // The next number is taken from the live album, so the echo of the saved comment has to
        // arrive before the loop asks again.
        pump();
    }
    EXPECT_EQ(album->getComments().size(), 3u);

    VlAlbum* other = this->album(u"/vl/5/b");
    VlComment seventh(3, u"Ann", other->getPath(), other->getPath(), u"x", u"comments", 7);
    ASSERT_EQ(session.saveObject(seventh), 0);
    pump();
    // One comment of rank 7 gives 8, where counting the comments would give 1 and could later
    // reuse a rank.
    EXPECT_EQ(other->nextCommentNumber(), 8u);
}

}  // namespace
