// The store mirror's two queries: "dscache-full" as a predicate table over hand-built photos,
// and "dscache-albums" run over a client store.
#include "photo/comment/vl_photo_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/query/vl_query.h"
#include "framework/record/vl_record.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/image/vl_img.h"
#include "photo/tests/client_store_support.h"

namespace {

class PhotoQueriesStoreTest : public vl_photo_test::ClientStoreTest {};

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

// Builds the photo through its own setters, then adds to the record the two fields that are
// written by name here, local_replica and PreferredVariant. With kDefault neither the photo nor
// the record is given a preference.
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
        // The flag chooses only the map; the local and onServer marks go into the file info in
        // both cases.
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
    // Spells out what the default already implies, so that a field naming the original and a
    // missing field can be shown to give the same answer.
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
        // Whether the query should let the record in.
        bool in;
    };
    // The preferred variant decides. An original here does not help a photo that prefers the
    // downsized one, unless the photo is a local replica. With no copy here, jpg1600x1200 on the
    // server counts only together with jpg400x400, and an original on the server is not enough. A
    // copy in the local map counts like one in the global map.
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
        // The cases are const, so a copy is made that can be serialized before the query's specs
        // are matched against it.
        VlRecord record(c.record);
        record.serialize();
        EXPECT_EQ(query.matchTestSpecs(record, nullptr), c.in) << c.what;
    }
}

TEST_F(PhotoQueriesStoreTest, TheAlbumsQueryDeliversAlbumsAndContactsOnly) {
    VlAlbum album;
    album.setPath(VlPath(u"/vl/3/album"));
    VlContact contact;
    contact.setPath(VlPath(u"/vl/3/contact"));
    VlPhoto photo;
    photo.setPath(VlPath(u"/vl/3/photo"));
    // The comment is given the album's path, yet it must stay out of the results, as must the
    // photo: four objects are saved and two updates are expected.
    VlComment comment(3, u"Ann", album.getPath(), album.getPath(), u"hi", u"comments", 0);
    for (VlDatastoreObject* object :
         std::vector<VlDatastoreObject*>{&album, &contact, &photo, &comment}) {
        ASSERT_EQ(session.saveObject(*object), 0);
    }
    vl_volume_test::RecordingListener listener(session);
    albumQuery(session, &listener);
    std::vector<std::u16string> events = listener.events();
    // Sorting makes the check independent of the order of delivery. It puts "complete" first by
    // spelling alone, so the list says nothing about when that event came. Comparing whole lists
    // also catches a second update for the same object.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::u16string>{u"complete", u"update /vl/3/album",
                                                   u"update /vl/3/contact"}));
}

}  // namespace
