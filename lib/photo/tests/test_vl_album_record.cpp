// The album's record form as the outside record reader decodes it: the defaults of a new album,
// the round trip of every key, the lenient cover path and the strict keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastore/tests/collection_test_support.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/album/vl_album.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_collection_test::exceptionText;
using vl_collection_test::without;
using vl_photo_test::decodeRecord;

// The record comes back unserialised, so a caller can still add, drop or overwrite fields before
// handing it to loaded().
VlRecord saved(VlAlbum& album) {
    VlRecord record;
    album.save(record);
    return record;
}

// Serialises the caller's own record in place, hence the non-const reference. An exception from
// load() passes straight through, which the strict key checks rely on.
std::unique_ptr<VlAlbum> loaded(VlRecord& record) {
    record.serialize();
    auto album = std::make_unique<VlAlbum>();
    album->load(record);
    return album;
}

TEST(AlbumRecord, ANewAlbumWritesItsDefaults) {
    VlAlbum album;
    VlRecord record = saved(album);
    EXPECT_EQ(wideToOsUtf8(record.getObjectType().getText()),
              "VlAlbum.VlCollectionObject.VlDatastoreObject");
    const auto fields = decodeRecord(record);
    // In a decoded field the second number goes with the kind of value: 1 for the signed rank and
    // type, 3 for a flag, 2 for a permission level. The value itself comes last.
    EXPECT_EQ(fields.at("SortRank"), "0 1 -1");
    EXPECT_EQ(fields.at("AlbumType"), "0 1 6");
    EXPECT_EQ(fields.at("ReadOnly"), "0 3 0");
    // These optional keys stay out of the record of a new album. They are looked up with count()
    // because at() would throw on a missing key.
    for (const char* absent : {"GroupAlbum", "UnannouncedPhotos", "CoverPhotoPath",
                               "permset_map/public", "permset_map/anon"}) {
        EXPECT_EQ(fields.count(absent), 0u) << absent;
    }
    EXPECT_EQ(fields.at("permset_map/default_perms/map/files"), "0 2 1");
    EXPECT_EQ(fields.at("permset_map/default_perms/map/comments"), "0 2 3");
    EXPECT_EQ(fields.at("permset_map/default_perms/map/ShareList"), "0 2 1");
    EXPECT_EQ(fields.at("permset_map/default_perms/col_perms"), "0 2 1");
    EXPECT_EQ(album.getRefVectorNames().size(), 8u);  // the collection's five and ours
}

TEST(AlbumRecord, EveryKeyRoundTripsAndOptionalFlagsKeepTheirFieldFlags) {
    VlAlbum album;
    album.setSortRank(4);
    album.setAlbumType(2);
    album.setReadOnly(true);
    album.setUnannouncedPhotos(true);
    album.setCoverPhotoPath(VlPath(u"/vl/3/obj_9"));
    VlRecord record = saved(album);
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("UnannouncedPhotos"), "0 3 1");
    // Just the four characters ahead of the value are compared, since the path follows them as
    // hex. Its text is checked after the reload below.
    EXPECT_EQ(fields.at("CoverPhotoPath").substr(0, 4), "0 7 ");

    const auto back = loaded(record);
    EXPECT_EQ(back->getSortRank(), 4);
    EXPECT_EQ(back->getAlbumType(), 2);
    EXPECT_TRUE(back->isReadOnly());
    EXPECT_TRUE(back->hasUnannouncedPhotos());
    EXPECT_FALSE(back->isGroupAlbum());
    EXPECT_EQ(back->getCoverPhotoPath().getText(), u"/vl/3/obj_9");

    // A cleared cover stays in the record as an empty path rather than vanishing.
    back->setCoverPhotoPath(VlPath());
    // Saving over a copy of the first record means the CoverPhotoPath field already exists when
    // the empty path is written. A new album, by contrast, writes no such field.
    VlRecord again = record;
    back->save(again);
    EXPECT_TRUE(again.getField("CoverPhotoPath").isValid());
    EXPECT_TRUE(loaded(again)->getCoverPhotoPath().getText().empty());
}

TEST(AlbumRecord, ACoverThatIsNoPathLoadsAsNone) {
    VlAlbum album;
    VlRecord record = saved(album);
    // An unsigned integer stands where a path belongs. The load still has to succeed and leave the
    // cover empty.
    record.getOrCreateField("CoverPhotoPath").setUInt32(7);
    EXPECT_TRUE(loaded(record)->getCoverPhotoPath().getText().empty());
}

TEST(AlbumRecord, StrictKeysFailTheLoad) {
    VlAlbum album;
    const VlRecord full = saved(album);
    for (const char* key : {"SortRank", "AlbumType", "ReadOnly"}) {
        // The full record is copied without one key, so a single key is missing in each round.
        // Status 2 reports the absent key.
        VlRecord record = without(full, key);
        EXPECT_EQ(wideToOsUtf8(exceptionText([&] { loaded(record); })),
                  std::string("exchange of ") + key + " failed with status 2");
    }
    VlRecord wrongKind = full;
    // The key is present but holds a flag instead of a signed number, which gives status 1 rather
    // than 2.
    wrongKind.getField("SortRank").setBool(true);
    EXPECT_EQ(exceptionText([&] { loaded(wrongKind); }),
              u"exchange of SortRank failed with status 1");
}

}  // namespace
