// Comments, comment status and print requests as stored records (decoded by the outside record
// reader), the DsIds they live at on a client store, and the store mirror's two queries as a
// predicate table over hand-built photos and as a run over a store.
#include "photo/comment/vl_comment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/collection_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_photo_queries.h"
#include "photo/image/vl_img.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_photo_test::decodeRecord;

std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A client store over memory that serves every path, with its session at user 3's bucket.
class ClientStoreTest : public ::testing::Test {
  protected:
    ClientStoreTest() {
        volume.setDatabase(std::make_unique<VlMemDatabase>());
        volume.setVolumeId(2);
        volume.open();
        session.open(vl_volume_test::superuserToken());
        session.setPath(VlPath(u"/vl/3"));
    }

    VlLocalVolume volume;
    vl_session_test::Pool callbacks{2};
    VlDatastoreSession session{&volume, callbacks.get()};
};

TEST(Comment, ANewCommentKeepsNoMarkupAndSitsInTheCommentedObjectsBucket) {
    VlComment comment(42, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"a <b>bold</b> idea",
                      u"comments", 4);
    EXPECT_EQ(comment.getComment(), u"a  b bold /b  idea");
    EXPECT_EQ(comment.getPath().getText(), u"/vl/7");
    EXPECT_EQ(comment.getCommentTime().microseconds, 0u);
    EXPECT_NEAR(static_cast<double>(comment.getCommentTime().seconds),
                static_cast<double>(VlTimestamp::now().seconds), 5.0);

    VlRecord record(comment.getRecord());
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("comment"), "0 5 " + hex("a  b bold /b  idea"));
    EXPECT_EQ(fields.at("authorId"), "0 2 42");
    EXPECT_EQ(fields.at("authorName"), "0 5 " + hex("Ann"));
    EXPECT_EQ(fields.at("containerPath"), "0 7 " + hex("/vl/3/a") + "00");
    EXPECT_EQ(fields.at("commentedObjPath"), "0 7 " + hex("/vl/7/b") + "00");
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
    print.setSize(1800, 1200);
    VlRecord record(print.getRecord());
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("width"), "0 2 1800");
    EXPECT_EQ(fields.at("height"), "0 2 1200");
    EXPECT_EQ(fields.at("status"), "0 2 2");
    EXPECT_EQ(fields.at("dst_path"), "0 7 " + hex("/vl/3/cart") + "00");
}

TEST_F(ClientStoreTest, SavedCommentsGetUniqueDsIdsInTheirBucket) {
    VlComment first(3, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"one", u"comments", 0);
    VlComment second(3, u"Ann", VlPath(u"/vl/3/a"), VlPath(u"/vl/7/b"), u"two", u"comments", 1);
    ASSERT_EQ(session.saveObject(first), 0);
    ASSERT_EQ(session.saveObject(second), 0);
    for (const VlComment* c : {&first, &second}) {
        EXPECT_EQ(c->getPath().getBucketId(), 7);
        EXPECT_FALSE(VlDsId::hasNoUniquePart(c->getPath())) << wideToOsUtf8(c->getPath().getText());
    }
    EXPECT_NE(first.getPath(), second.getPath());
}

TEST_F(ClientStoreTest, CommentStatusLivesAtOneDsIdPerUserAndObject) {
    const VlPath container(u"/vl/9/a");
    const VlPath object(u"/vl/7/b");
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, session).getText(),
              u"/vl/3/comment_status_7_a_b");
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, session),
              VlCommentStatus::statusDsId(container, object, session));
    VlDatastoreSession other(&volume, callbacks.get());
    other.setPath(VlPath(u"/vl/4"));
    EXPECT_EQ(VlCommentStatus::statusDsId(container, object, other).getText(),
              u"/vl/4/comment_status_7_a_b");

    EXPECT_EQ(VlAlbum::getCommentStatus(session, container, object), nullptr);
    VlCommentStatus status(container, object, session);
    EXPECT_EQ(status.getPath().getText(), u"/vl/3/comment_status_7_a_b");
    status.setChidLastRead(12);
    ASSERT_EQ(session.saveObject(status), 0);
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

// A member of a photo: where its copy is and whether the server has it.
struct Member {
    const char16_t* key;
    bool local;     // a copy here (in the global map, or the local map with `inLocalMap`)
    bool onServer;  // in the global map
    bool inLocalMap = false;
};

// The preferred variant: the photo's default ("orig", no field), downsized, or a field that
// names the original.
enum Preferred { kDefault, kDownsized, kOrigField };

VlRecord photoRecord(const std::vector<Member>& members, Preferred preferred, bool replica) {
    VlPhoto photo;
    photo.setPath(VlPath(u"/vl/3/p"));
    if (preferred == kDownsized) {
        photo.setPreferredVariantDownsized();
    }
    for (const Member& m : members) {
        VlFileInfo info;
        info.setExtension(u".jpg");
        info.setHaveLocalCopy(m.local);
        info.setPresentOnServer(m.onServer);
        if (m.inLocalMap) {
            photo.addLocalFile(m.key, info);
        } else {
            photo.addGlobalFile(m.key, info);
        }
    }
    VlRecord record(photo.getRecord());
    if (replica) {
        record.getOrCreateField("local_replica").setBool(true);
    }
    if (preferred == kOrigField) {
        record.getOrCreateField("PreferredVariant").setString(u"orig");
    }
    return record;
}

TEST(PhotoQueries, TheFullMirrorHoldsPhotosWithAFileToShowAndEveryAlbum) {
    VlQuery query;
    photoVariantQuery(query);
    EXPECT_EQ(query.getName(), u"dscache-full");
    EXPECT_EQ(query.getPath().getText(), u"/");
    struct Case {
        const char* what;
        VlRecord record;
        bool in;
    };
    const Case cases[] = {
        {"orig here, preferred", photoRecord({{u"orig", true, false}}, kOrigField, false), true},
        {"orig here, preferred by default", photoRecord({{u"orig", true, false}}, kDefault, false),
         true},
        {"orig only on the server", photoRecord({{u"orig", false, true}}, kOrigField, false),
         false},
        {"orig here, downsized preferred, no downsized copy",
         photoRecord({{u"orig", true, true}}, kDownsized, false), false},
        {"the same, a local replica", photoRecord({{u"orig", true, true}}, kDownsized, true), true},
        {"downsized here", photoRecord({{u"jpg1600x1200", true, false}}, kDownsized, false), true},
        {"downsized here in the local map",
         photoRecord({{u"jpg1600x1200", true, false, true}}, kDownsized, false), true},
        {"both sizes on the server",
         photoRecord({{u"jpg1600x1200", false, true}, {u"jpg400x400", false, true}}, kDownsized,
                     false),
         true},
        {"only the downsized on the server",
         photoRecord({{u"jpg1600x1200", false, true}}, kDownsized, false), false},
        {"no file", photoRecord({}, kDefault, false), false},
        {"an album", VlRecord(VlAlbum().getRecord()), true},
        {"a contact", VlRecord(VlContact().getRecord()), false},
    };
    for (const Case& c : cases) {
        VlRecord record(c.record);
        record.serialize();
        EXPECT_EQ(query.matchTestSpecs(record, nullptr), c.in) << c.what;
    }
}

TEST_F(ClientStoreTest, TheAlbumsQueryDeliversAlbumsAndContactsOnly) {
    VlAlbum album;
    album.setPath(VlPath(u"/vl/3/album"));
    VlContact contact;
    contact.setPath(VlPath(u"/vl/3/contact"));
    VlPhoto photo;
    photo.setPath(VlPath(u"/vl/3/photo"));
    VlComment comment(3, u"Ann", album.getPath(), album.getPath(), u"hi", u"comments", 0);
    for (VlDatastoreObject* object :
         std::vector<VlDatastoreObject*>{&album, &contact, &photo, &comment}) {
        ASSERT_EQ(session.saveObject(*object), 0);
    }
    vl_volume_test::RecordingListener listener(session);
    albumQuery(session, &listener);
    std::vector<std::u16string> events = listener.events();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::u16string>{u"complete", u"update /vl/3/album",
                                                   u"update /vl/3/contact"}));
}

}  // namespace
