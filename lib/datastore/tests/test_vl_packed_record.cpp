// VlPackedRecord and the packed cached record of VlDatastoreObject: what unpacks is the very
// bytes that were packed (revisions, unknown and null fields included), packing refuses what it
// could lose or not save on, and an object saves into its unpacked record as into the original.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_packed_record.h"
#include "framework/record/vl_record.h"

namespace {

// A stored photo-like record in its parsed form: the object's fields, a field the class does not
// know, a null field, a sub-record and revisions, `seed` varying the values.
VlRecord storedRecord(int seed, const char16_t* type = u"VlDatastoreObject") {
    VlRecord record;
    record.setObjectType(VlObjectType(type));
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'a' + seed % 26));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/5/" + n));
    record.getOrCreateField("dn").setString(u"Photo " + n + n + n);
    record.getOrCreateField("ch").setInt64(1000 + seed);
    record.getOrCreateField("d").setBool(false);
    record.getOrCreateField("zz").setString(u"kept by nobody's class");
    record.getOrCreateField("gone").setOptionalPath(nullptr);
    VlRecord member;
    member.getOrCreateField("cb_total").setUInt32(static_cast<uint32_t>(4096 * seed));
    member.getOrCreateField("Extension").setString(u".jpg");
    record.getOrCreateField("global_map").setSubrecord(member);
    record.getField("dn").setRevision(VlRevision{7, static_cast<uint32_t>(seed), 7, 9});
    record.serialize();
    return record;
}

std::string bytesOf(VlRecord& record) {
    record.serialize();
    return std::string(reinterpret_cast<const char*>(record.getBuffer()->data()),
                       record.getBuffer()->size());
}

}  // namespace

TEST(VlPackedRecord, UnpacksToTheBytesThatWerePackedAndPacksSmall) {
    // The first record of a type is its dictionary; later ones are packed against it, and a
    // record of another type gets a dictionary of its own.
    for (const auto& [seed, type] : {std::pair{0, u"VlDatastoreObject"},
                                     {1, u"VlDatastoreObject"},
                                     {25, u"VlDatastoreObject"},
                                     {3, u"VlPackedTestOther"}}) {
        VlRecord record = storedRecord(seed, type);
        const std::string before = bytesOf(record);
        std::unique_ptr<VlPackedRecord> packed = VlPackedRecord::pack(record);
        ASSERT_NE(packed, nullptr) << seed;
        EXPECT_EQ(packed->size(), before.size());
        EXPECT_LT(packed->packedSize() * 2, before.size()) << seed;
        record = VlRecord();  // the original bytes go

        std::unique_ptr<VlRecord> unpacked = packed->unpack();
        EXPECT_TRUE(unpacked->isInParsedForm());
        EXPECT_EQ(unpacked->getObjectType().getText(), type);
        EXPECT_EQ(bytesOf(*unpacked), before) << seed;
        // Unpacked twice, the same again.
        EXPECT_EQ(bytesOf(*packed->unpack()), before) << seed;
    }
}

TEST(VlPackedRecord, RefusesWhatItCouldLoseOrNotSaveOn) {
    VlRecord changed = storedRecord(2);
    changed.getOrCreateField("dn").setString(u"edited after it was read");
    EXPECT_EQ(VlPackedRecord::pack(changed), nullptr) << "changed since parsed";

    VlRecord built;
    built.getOrCreateField("p").setPath(VlPath(u"/vl/5/x"));
    EXPECT_EQ(VlPackedRecord::pack(built), nullptr) << "never parsed";

    VlRecord shared = storedRecord(4);
    const VlRecord copy(shared);
    EXPECT_EQ(VlPackedRecord::pack(shared), nullptr) << "bytes shared with a copy";

    VlRecord large = storedRecord(5);
    large.getOrCreateField("big").setString(std::u16string(VlPackedRecord::kMaxPackedSize, u'x'));
    large.serialize();
    EXPECT_EQ(VlPackedRecord::pack(large), nullptr) << "larger than a packed record may be";

    EXPECT_EQ(VlPackedRecord::pack(VlRecord(VlRecord::kUnbound)), nullptr) << "unbound";
}

TEST(VlPackedRecord, ObjectSavesIntoItsUnpackedRecordAsIntoTheOriginal) {
    VlRecord stored = storedRecord(6);
    VlDatastoreObject kept;
    kept.takeRecord(std::make_unique<VlRecord>(stored));
    VlDatastoreObject packed;
    packed.takeRecord(std::make_unique<VlRecord>(storedRecord(6)));
    ASSERT_TRUE(packed.packRecord());
    EXPECT_EQ(packed.getDisplayName(), u"Photo ggg");

    // The same change saved by both: the same fields, flags and revisions, byte for byte.
    kept.setDisplayName(u"Renamed");
    packed.setDisplayName(u"Renamed");
    EXPECT_EQ(bytesOf(packed.getRecord()), bytesOf(kept.getRecord()));
    EXPECT_EQ(packed.getRecord().getField("zz").isValid(), true);

    // A record taken later replaces the packed one.
    VlDatastoreObject replaced;
    replaced.takeRecord(std::make_unique<VlRecord>(storedRecord(7)));
    ASSERT_TRUE(replaced.packRecord());
    replaced.takeRecord(std::make_unique<VlRecord>(storedRecord(8)));
    EXPECT_EQ(replaced.getChangeId(), 1008);
    VlRecord eight = storedRecord(8);
    EXPECT_EQ(bytesOf(*replaced.releaseRecord()), bytesOf(eight));

    // A record built in memory stays as it is.
    VlDatastoreObject fresh;
    fresh.setPath(VlPath(u"/vl/5/new"));
    fresh.getRecord();
    EXPECT_FALSE(fresh.packRecord());
    EXPECT_EQ(VlDatastoreObject::getPath(fresh.getRecord()).getText(), u"/vl/5/new");
}
