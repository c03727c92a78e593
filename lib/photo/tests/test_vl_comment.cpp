// Comments, comment status and print requests as stored records (decoded by the outside record
// reader) and the DsIds they live at on a client store.
#include "photo/comment/vl_comment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/dsid/vl_ds_id.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/collection_test_support.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/comment/vl_ice_print_request.h"
#include "photo/tests/client_store_support.h"
#include "photo/tests/photo_test_support.h"

namespace {

// An empty subclass gives the tests that need a store a suite name of their own. The fixture's
// session belongs to bucket 3, as the status DsIds below show.
class CommentStoreTest : public vl_photo_test::ClientStoreTest {};

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_photo_test::decodeRecord;

// Gives two lower-case digits per byte, so "A" becomes 41. The loop variable is unsigned because a
// negative char would index before the digit table. The closing zero byte of a path is not part of
// the string, so callers append "00" themselves.
std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Comment, ANewCommentKeepsNoMarkupAndSitsInTheCommentedObjectsBucket) {
    VlComment comment(42, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"a <b>bold</b> idea",
                      u"comments", 4);
    // Each angle bracket becomes one space and the tag names stay. The space before <b> plus the
    // one replacing the bracket make the double space after "a".
    EXPECT_EQ(comment.getComment(), u"a  b bold /b  idea");
    // Before the first save the path is just the bucket of the commented object, 7, and not that
    // of the container, 3.
    EXPECT_EQ(comment.getPath().getText(), u"/vl/7");
    EXPECT_EQ(comment.getCommentTime().microseconds, 0u);
    // The clock may move on between the constructor and this line, so a few seconds of difference
    // are allowed.
    EXPECT_NEAR(static_cast<double>(comment.getCommentTime().seconds),
                static_cast<double>(VlTimestamp::now().seconds), 5.0);

    VlRecord record(comment.getRecord());
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("comment"), "0 5 " + hex("a  b bold /b  idea"));
    EXPECT_EQ(fields.at("authorId"), "0 2 42");
    EXPECT_EQ(fields.at("authorName"), "0 5 " + hex("Ann"));
    EXPECT_EQ(fields.at("containerPath"), "0 7 " + hex("/vl/3/a") + "00");
    EXPECT_EQ(fields.at("commentedObjPath"), "0 7 " + hex("/vl/7/b") + "00");
    // The rank sits under a key built from the container's path, a dollar sign and the vector's
    // name. Its value is the constructor's last argument.
    EXPECT_EQ(fields.at("vm//vl/3/a$comments/rank"), "0 2 4");

    auto back = std::make_unique<VlComment>();
    record.serialize();
    back->load(record);
    EXPECT_EQ(back->getComment(), comment.getComment());
    EXPECT_EQ(back->getCommentTime(), comment.getCommentTime());
    EXPECT_EQ(back->getAuthorId(), 42u);
}

TEST(Comment, RecordsMissingAKeyFailToLoad) {
    struct Case {
        // A factory rather than an object, because the full record and each failing load start
        // from a fresh instance.
        std::function<std::unique_ptr<VlDatastoreObject>()> make;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {[] { return std::make_unique<VlComment>(); },
         {"authorId", "authorName", "commentedObjPath", "containerPath", "comment",
          "creationTime"}},
        {[] { return std::make_unique<VlCommentStatus>(); },
         {"chidLastRead", "commentedObjPath", "containerPath"}},
        {[] { return std::make_unique<VlIcePrintRequest>(); },
         {"status", "photo_path", "dst_path", "width", "height"}},
    };
    for (const Case& c : cases) {
        // A default object already writes the listed keys, so the record is complete until
        // without() takes one away. A load that fails can then be put down to that key.
        const VlRecord full(c.make()->getRecord());
        for (const char* key : c.keys) {
            VlRecord record = without(full, key);
            record.serialize();
            EXPECT_EQ(wideToOsUtf8(exceptionText([&] { c.make()->load(record); })),
                      std::string("exchange of ") + key + " failed with status 2");
        }
    }
    VlIcePrintRequest print;
    print.setStatus(2);
    print.setPhotoPath(VlPath(u"/vl/3/p"));
    print.setDstPath(VlPath(u"/vl/3/cart"));
    // Width comes first. The two sizes differ so that swapped fields would be noticed.
    print.setSize(1800, 1200);
    VlRecord record(print.getRecord());
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("width"), "0 2 1800");
    EXPECT_EQ(fields.at("height"), "0 2 1200");
    EXPECT_EQ(fields.at("status"), "0 2 2");
    EXPECT_EQ(fields.at("dst_path"), "0 7 " + hex("/vl/3/cart") + "00");
}

TEST_F(CommentStoreTest, SavedCommentsGetUniqueDsIdsInTheirBucket) {
    // Both comments share author, container and target, so nothing but the step that assigns the
    // DsId can keep their paths apart.
    VlComment first(3, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"one", u"comments", 0);
    VlComment second(3, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"two", u"comments", 1);
    ASSERT_EQ(session.saveObject(first), 0);
    ASSERT_EQ(session.saveObject(second), 0);
    for (const VlComment* c : {&first, &second}) {
        // Saving writes the final path back into the object: it started as /vl/7 and now has a
        // unique part in the same bucket.
        EXPECT_EQ(c->getPath().getBucketId(), 7);
        EXPECT_FALSE(VlDsId::hasNoUniquePart(c->getPath())) << wideToOsUtf8(c->getPath().getText());
    }
    EXPECT_NE(first.getPath(), second.getPath());
}

TEST_F(CommentStoreTest, CommentStatusLivesAtOneDsIdPerUserAndObject) {
    const VlPath container(u"/vl/9/a");
    const VlPath object(u"/vl/7/b");
    // The bucket is the session user's, 3. The name is made from the object's bucket 7, the
    // container's last part a and the object's last part b; the container's bucket 9 does not
    // appear.
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, session).getText(),
              u"/vl/3/comment_status_7_a_b");
    // The DsId has to be repeatable, because the status is later looked up by computing it again
    // from the same inputs.
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, session),
              VlCommentStatus::statusDsId(container, object, session));
    // A second user on the same volume gets the same name in another bucket, so two readers do not
    // overwrite each other's status.
    VlDatastoreSession other(&volume, callbacks.get());
    other.setPath(VlPath(u"/vl/4"));
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, other).getText(),
              u"/vl/4/comment_status_7_a_b");

    // Before anything is saved the lookup yields null, which callers have to expect.
    EXPECT_EQ(VlAlbum::getCommentStatus(session, container, object), nullptr);
    VlCommentStatus status(container, object, session);
    EXPECT_EQ(status.getPath().getText(), u"/vl/3/comment_status_7_a_b");
    status.setChidLastRead(12);
    ASSERT_EQ(session.saveObject(status), 0);
    // The caller owns the status it gets back, so it is checked here as a separate object from the
    // one that was saved.
    const std::unique_ptr<VlCommentStatus> found =
        VlAlbum::getCommentStatus(session, container, object);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getChidLastRead(), 12);
    EXPECT_EQ(found->getContainerPath(), container);

    // Another kind of record at that DsId is no status.
    VlDatastoreObject squatter;
    squatter.setPath(VlCommentStatus::statusDsId(VlPath(u"/vl/9/c"), object, session));
    ASSERT_EQ(session.saveObject(squatter), 0);
    EXPECT_EQ(VlAlbum::getCommentStatus(session, VlPath(u"/vl/9/c"), object), nullptr);
}

}  // namespace
