// Image and photo records: their record form as the outside record reader decodes it, the
// texts and size maps of the property pane, the variants against the file tests and quotas of
// the file groups, and a photo's edits carried through a sync merge to another computer.
#include "photo/image/vl_img.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "datastore/query/vl_test_op.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_photo_test::decodeRecord;

// The class names run from the most derived to the base; this is the object type a saved photo
// must carry.
constexpr const char* kPhotoChain = "VlPhoto.VlImg.VlFileGroup.VlDatastoreObject";

// The image is taken by reference so that save runs for its real class: a VlPhoto passed here is
// written with the photo's type chain and sub-records, which a copy into a VlImg would lose.
VlRecord saved(VlImg& image) {
    VlRecord record;
    image.save(record);
    return record;
}

// The record is serialized anew on each call, so tests can change fields between loads. An
// exception from load passes through to the caller, which the strict-key test relies on.
std::unique_ptr<VlPhoto> loaded(VlRecord& record) {
    record.serialize();
    auto photo = std::make_unique<VlPhoto>();
    photo->load(record);
    return photo;
}

// The two flags are easy to swap: synced says whether the file's data takes part in the sync,
// presentOnServer whether it has already arrived there. A local copy is assumed throughout.
VlFileInfo member(uint32_t size, bool synced, bool presentOnServer) {
    VlFileInfo info;
    info.setExtension(u".jpg");
    info.setCbTotal(size);
    info.setFileDataSynced(synced);
    info.setHaveLocalCopy(true);
    info.setPresentOnServer(presentOnServer);
    return info;
}

TEST(PhotoRecord, ANewImageWritesOnlyWhatItMust) {
    VlPhoto photo;
    photo.setImportPath(VlPath(u"/home/ann/Pictures/a.jpg"));
    VlRecord record = saved(photo);
    EXPECT_EQ(std::string(wideToOsUtf8(record.getObjectType().getText())), kPhotoChain);
    const auto fields = decodeRecord(record);
    // These fields are left out of a fresh record altogether, while the ones checked below are
    // written even at their defaults.
    for (const char* absent :
         {"PreferredVariant", "Contributor", "localEditHash", "ImportInProgress", "Exif",
          "editCrop", "editRedEye", "editSharpen"}) {
        EXPECT_EQ(fields.count(absent), 0u) << absent;
    }
    // A decoded field reads "flags kind payload". Here the flags are 0, kind 5 is text, and the
    // payload is its UTF-8 bytes in hex: 4e 4f 4e 45. An empty text therefore ends in a bare
    // space, as in the next line.
    EXPECT_EQ(fields.at("iceEditHash"), "0 5 4e4f4e45");  // "NONE"
    EXPECT_EQ(fields.at("masterEditHash"), "0 5 ");
    EXPECT_EQ(fields.at("Rotation"), "0 1 0");
    EXPECT_EQ(fields.at("SourceFileSize"), "0 2 0");
    EXPECT_EQ(fields.at("VariantRoot"), "0 5 ");
    EXPECT_EQ(fields.at("Caption"), "0 5 ");

    // A plain image never carries the sub-records, although it owns the slots.
    VlImg image;
    image.setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 9, 9));
    VlRecord imageRecord = saved(image);
    EXPECT_FALSE(imageRecord.getField("editCrop").isValid());
}

TEST(PhotoRecord, LocalFieldsCarryFlagOneAndEveryValueRoundTrips) {
    VlPhoto photo;
    photo.setImportInProgress(true);
    photo.setLocalEditHash(u"ABC");
    photo.setCaption(u"Beach \u00E9t\u00E9");
    photo.setSourceSize(3000, 2000);
    // 4000000000 lies above the signed 32-bit limit of 2147483647 but below the unsigned one, so a
    // signed step on the way to the record or back would show as a negative size.
    photo.setSourceFileSize(4000000000u);
    photo.setContributor(u"ann");
    photo.setPreferredVariantDownsized();
    photo.setEdit(std::make_unique<VlPhotoEditSharpen>(1));
    photo.setRotation(3, false);
    VlRecord record = saved(photo);
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("ImportInProgress"), "1 3 1");
    EXPECT_EQ(fields.at("localEditHash"), "1 5 414243");
    // Just the flags and kind are checked here; the hash itself is compared after loading, against
    // the photo's own.
    EXPECT_EQ(fields.at("masterEditHash").substr(0, 4), "0 5 ");
    // The hex spells jpg1600x1200, the name that setPreferredVariantDownsized stores.
    EXPECT_EQ(fields.at("PreferredVariant"), "0 5 6a7067313630307831323030");
    EXPECT_EQ(fields.at("Contributor"), "0 5 616e6e");
    EXPECT_EQ(fields.at("SourceFileSize"), "0 2 4000000000");

    const auto back = loaded(record);
    EXPECT_TRUE(back->isImportInProgress());
    EXPECT_EQ(back->getLocalEditHash(), u"ABC");
    EXPECT_EQ(back->getCaption(), photo.getCaption());
    EXPECT_EQ(back->getSourceWidth(), 3000);
    EXPECT_EQ(back->getSourceHeight(), 2000);
    EXPECT_EQ(back->getSourceFileSize(), 4000000000u);
    EXPECT_EQ(back->getContributor(), u"ann");
    EXPECT_EQ(back->getPreferredVariant(), u"jpg1600x1200");
    EXPECT_EQ(back->getRotation(), 3);
    EXPECT_EQ(back->getMasterEditHash(), photo.getMasterEditHash());
    EXPECT_EQ(back->getEdit<VlPhotoEditSharpen>()->m_type, 1u);
}

TEST(PhotoRecord, PreferredVariantAndSubrecordsLoadLeniently) {
    VlPhoto photo;
    photo.setEdit(std::make_unique<VlPhotoEditCrop>(1, 2, 3, 4));
    photo.setExif(std::make_unique<VlExifData>());
    photo.updateMasterEditHash();
    VlRecord record = saved(photo);
    // Sub-records carry flag 8; an EXIF record with nothing set is still a sub-record.
    auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("editCrop"), "8 6 record");
    EXPECT_EQ(fields.at("Exif"), "8 6 record");
    // Fields inside a sub-record are reached by a path, and carry their own flags: the sub-record
    // has 8, its "left" has 0.
    EXPECT_EQ(fields.at("editCrop/left"), "0 2 1");

    // A number where the variant should be loads as "orig".
    record.getOrCreateField("PreferredVariant").setInt64(5);
    EXPECT_EQ(loaded(record)->getPreferredVariant(), u"orig");

    // A null crop is no crop; saving without a crop over a record that has one stores null.
    VlPhoto uncropped;
    // The photo is loaded from the record it will be saved over, so the field already exists. That
    // is why save has to store a null: leaving the field alone would keep the old crop, whereas a
    // fresh record simply goes without it.
    uncropped.load(record);
    ASSERT_NE(uncropped.getEdit<VlPhotoEditCrop>(), nullptr);
    uncropped.removeEdit(VlPhotoEditKind::kCrop);
    uncropped.save(record);
    fields = decodeRecord(record);
    // The field keeps its flag 8 and its kind becomes 0, null.
    EXPECT_EQ(fields.at("editCrop"), "8 0 null");
    const auto back = loaded(record);
    EXPECT_EQ(back->getEdit<VlPhotoEditCrop>(), nullptr);
    EXPECT_NE(back->getExif(), nullptr);

    // A field holding no record, or a record of another class, leaves the slot empty.
    record.getOrCreateField("editCrop").setInt64(7);
    VlRecord other;
    VlPhotoEditSharpen(3).save(other);
    // A sharpen record is put under two keys that expect other classes. The key decides the slot
    // and the class must fit it, so the record is not moved to the sharpen slot either.
    record.getOrCreateField("editDeskew").setSubrecord(other);
    record.getOrCreateField("Exif").setSubrecord(other);
    const auto lenient = loaded(record);
    EXPECT_EQ(lenient->getEdit<VlPhotoEditCrop>(), nullptr);
    EXPECT_EQ(lenient->getEdit(VlPhotoEditKind::kDeskew), nullptr);
    EXPECT_EQ(lenient->getEdit(VlPhotoEditKind::kSharpen), nullptr);
    EXPECT_EQ(lenient->getExif(), nullptr);
    // Filling such a slot replaces the foreign record rather than writing into it.
    VlExifValues exif;
    exif.m_flash = 25;
    lenient->setExif(std::make_unique<VlExifData>(exif));
    lenient->setEdit(std::make_unique<VlPhotoEditDeskew>(4));
    // Saving goes over the record that still holds the sharpen data under "editDeskew" and "Exif".
    lenient->save(record);
    const auto again = loaded(record);
    ASSERT_NE(again->getExif(), nullptr);
    EXPECT_EQ(again->getExif()->values(), exif);
    ASSERT_NE(again->getEdit<VlPhotoEditDeskew>(), nullptr);
    EXPECT_EQ(again->getEdit<VlPhotoEditDeskew>()->m_value, 4);
    // A "type" under "Exif" would be a leftover of the sharpen record, showing that the EXIF
    // fields had been added to it.
    EXPECT_EQ(decodeRecord(record).count("Exif/type"), 0u);
}

TEST(PhotoRecord, StrictKeysFailTheLoad) {
    VlPhoto photo;
    photo.setEdit(std::make_unique<VlPhotoEditCrop>(1, 2, 3, 4));
    VlRecord record = saved(photo);
    // The crop is built by hand with its proper class name, so it passes the class check and the
    // load gets as far as the missing "left".
    VlRecord crop;
    crop.setObjectType(VlObjectType(u"VlPhotoEditCrop"), true);
    for (const char* key : {"top", "right", "bottom"}) {
        crop.getOrCreateField(key).setUInt32(1);
    }
    // Over the saved crop, "left" stays as a null field (another kind); over a null field
    // the new sub-record has no "left" at all.
    record.getOrCreateField("editCrop").setSubrecord(crop);
    // The order of the messages follows the state of the record: the first pass finds "left"
    // present as null, which is status 1, and the reset at the end of that pass leaves it absent,
    // which is status 2.
    for (const char16_t* message :
         {u"exchange of left failed with status 1", u"exchange of left failed with status 2"}) {
        try {
            loaded(record);
            // Without this line a load that does not throw would pass the test silently.
            ADD_FAILURE() << "the photo loaded without the crop's left";
        } catch (const VlRecordException& e) {
            EXPECT_EQ(e.getMessage(), message);
        }
        record.getOrCreateField("editCrop").setValue(VlValue());
        record.getOrCreateField("editCrop").setSubrecord(crop);
    }

    // A strict field of the image itself, of another kind.
    VlPhoto plain;
    VlRecord plainRecord = saved(plain);
    // The text "1" would read as a valid rotation, but the kind has to match; nothing is
    // converted.
    plainRecord.getOrCreateField("Rotation").setString(u"1");
    try {
        loaded(plainRecord);
        ADD_FAILURE() << "the photo loaded with a text rotation";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of Rotation failed with status 1");
    }
}

TEST(ImageTexts, RotationSizesAndNames) {
    VlImg image;
    // Rotations are quarter turns reduced to 0..3. The % operator keeps the sign in C++, so -1 % 4
    // is -1 and has to be brought up to 3. INT32_MIN is a multiple of 4 and gives 0; it cannot be
    // negated without overflow. INT32_MAX is one less than a multiple of 4 and gives 3.
    const struct {
        int32_t in;
        int32_t out;
    } rotations[] = {{-1, 3}, {4, 0}, {7, 3}, {5, 1}, {-8, 0}, {INT32_MIN, 0}, {INT32_MAX, 3}};
    for (const auto& r : rotations) {
        image.setRotation(r.in, false);
        EXPECT_EQ(image.getRotation(), r.out) << r.in;
    }

    // Below 1048576 bytes the size is given in whole KB, rounded down: 1048575 / 1024 is 1023.99
    // and shows 1023. From there on it is MB with three significant digits: 5000000 / 1048576 is
    // 4.768 and shows 4.77. The largest size is just under 4096 MB, which needs the exponent form
    // at that precision.
    const struct {
        uint32_t size;
        const char16_t* text;
    } sizes[] = {{0, u"unknown"},
                 {1023, u"0 KB"},
                 {1048575, u"1023 KB"},
                 {1048576, u"1 MB"},
                 {1572864, u"1.5 MB"},
                 {5000000, u"4.77 MB"},
                 {4294967295u, u"4.1e+03 MB"}};
    for (const auto& s : sizes) {
        image.setSourceFileSize(s.size);
        EXPECT_EQ(image.formatFileSize(), s.text) << s.size;
    }

    image.setSourceSize(3000, 2000);
    // An odd number of quarter turns swaps width and height; the half turn below leaves them in
    // place.
    image.setRotation(1, false);
    EXPECT_EQ(image.formatDimensions(), u"2000 X 3000");
    image.setRotation(2, false);
    EXPECT_EQ(image.formatDimensions(), u"3000 X 2000");

    // The name starts after the last separator of either sort. The mixed path tells this apart
    // from looking for backslashes first, which would give "d/e.jpg"; a path with no separator is
    // its own name.
    for (const auto& [path, name] :
         {std::pair{u"/home/ann/Pictures/a b.jpg", u"a b.jpg"},
          std::pair{u"C:\\Photos\\x.JPG", u"x.JPG"}, std::pair{u"/mnt/c\\d/e.jpg", u"e.jpg"},
          std::pair{u"plain.jpg", u"plain.jpg"}}) {
        image.setImportPath(VlPath(path));
        EXPECT_EQ(image.getImportFileName(), name);
    }
}

TEST(ImageTexts, SizesMapBetweenSourceAndEditedImage) {
    VlImg image;
    image.setSourceSize(2000, 1000);
    // The pair is the size at which the uncropped source is shown, and is changed in place to the
    // size of the edited image. With no crop and no rotation it stays as it is.
    int32_t w = 400, h = 200;
    image.getEditedSize(w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);

    // Right and bottom belong to the crop, so 0..999 by 0..499 is 1000 by 500, half the source
    // each way. 400 * 1000 / 2000 gives 200 and 200 * 500 / 1000 gives 100.
    image.setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 999, 499));
    w = 400, h = 200;
    image.getEditedSize(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // The sizes from the call above are fed straight back, and the inverse has to return the 400
    // by 200 they came from.
    image.getSourceSizeForEdited(w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);

    // The crop is applied before the turn: 400 by 200 shrinks to 200 by 100 and is then swapped to
    // 100 by 200. The inverse has to swap first and scale afterwards.
    image.setRotation(1, false);
    w = 400, h = 200;
    image.getEditedSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 200);
    image.getSourceSizeForEdited(w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);
    // The inverse caps at the whole source.
    w = 5000, h = 5000;
    // The turn and crop still apply: 5000 by 5000 would scale to 10000 by 10000, and each side is
    // cut to its own limit, 2000 and 1000.
    image.getSourceSizeForEdited(w, h);
    EXPECT_EQ(w, 2000);
    EXPECT_EQ(h, 1000);

    // A record from elsewhere with no source size or an inverted crop gives sizes, not faults.
    VlImg odd;
    // With a source of 0 by 0 a plain scale would divide by zero. The bottom 0 is above the top
    // 10, so 0 - 10 + 1 in unsigned 32-bit arithmetic would wrap to 4294967287 instead of going
    // negative.
    odd.setEdit(std::make_unique<VlPhotoEditCrop>(10, 10, 4294967295u, 0));
    w = 400, h = 200;
    odd.getEditedSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = 0, h = 0;
    odd.getSourceSizeForEdited(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(ImageEdits, WhatCountsAsEditsAndCopies) {
    VlPhoto redEyeOnly;
    redEyeOnly.setEdit(std::make_unique<VlPhotoEditRedEye>(1, 0, 1));
    // Red-eye correction has its own query and does not make hasEdits true by itself.
    EXPECT_FALSE(redEyeOnly.hasEdits());
    EXPECT_TRUE(redEyeOnly.hasDeskewOrRedEye());

    VlPhoto straight;
    // A deskew of 0 changes nothing and does not count although the slot is filled; -3 counts, so
    // the test is for a value other than zero, not above it.
    straight.setEdit(std::make_unique<VlPhotoEditDeskew>(0));
    EXPECT_FALSE(straight.hasEdits());
    EXPECT_FALSE(straight.hasDeskewOrRedEye());
    straight.setEdit(std::make_unique<VlPhotoEditDeskew>(-3));
    EXPECT_TRUE(straight.hasDeskewOrRedEye());
    straight.setRotation(2, false);
    EXPECT_TRUE(straight.hasEdits());
    // The rotation goes back to 0 first, so that it cannot be what makes hasEdits true in the next
    // check.
    straight.setRotation(0, false);
    straight.setEdit(std::make_unique<VlPhotoEditToGrayscale>());
    EXPECT_TRUE(straight.hasEdits());

    // Copying from a photo without edits clears ours and takes its rotation and sizes.
    VlPhoto source;
    source.setRotation(3, false);
    source.setSourceSize(640, 480);
    source.setLocalEditHash(u"L");
    source.setPreferredVariantDownsized();
    VlPhoto target;
    target.setEdit(std::make_unique<VlPhotoEditCrop>(1, 2, 3, 4));
    target.setEdit(std::make_unique<VlPhotoEditRedEye>(1, 0, 1));
    VlExifValues exif;
    exif.m_flash = 25;
    target.setExif(std::make_unique<VlExifData>(exif));
    // The target starts with edits the source lacks, so copying has to empty slots as well as fill
    // them.
    target.copyEditsFrom(source);
    for (int i = 0; i < kPhotoEditKindCount; ++i) {
        EXPECT_EQ(target.getEdit(static_cast<VlPhotoEditKind>(i)), nullptr) << i;
    }
    EXPECT_EQ(target.getRotation(), 3);
    EXPECT_EQ(target.getSourceWidth(), 640);
    EXPECT_EQ(target.getLocalEditHash(), u"L");
    EXPECT_EQ(target.getPreferredVariant(), u"jpg1600x1200");
    EXPECT_NE(target.getExif(), nullptr);  // EXIF data is not an edit
    // The stored hash of the target is compared with one computed afresh from the source. They
    // agree although the target has EXIF data and the source has none, so that data does not enter
    // the hash.
    EXPECT_EQ(target.getMasterEditHash(), source.computeEditHash());

    // Copies are deep: the red-eye regions come along and belong to the copy.
    auto redEye = std::make_unique<VlPhotoEditRedEye>(2, 1, 3);
    redEye->addRegion(1, 2, 3, 4);
    // The move leaves redEye null; the regions have to be added before this point.
    source.setEdit(std::move(redEye));
    source.setEdit(std::make_unique<VlPhotoEditManualBrightness>(-7, 2));
    // The source's stored hash is refreshed after the two new edits, because the check below reads
    // the stored one on both sides.
    source.updateMasterEditHash();
    target.copyEditsFrom(source);
    EXPECT_EQ(target.getMasterEditHash(), source.getMasterEditHash());
    // Different addresses show that the target has its own object; sharing one would let a change
    // to either photo reach the other.
    ASSERT_NE(target.getEdit<VlPhotoEditRedEye>(), source.getEdit<VlPhotoEditRedEye>());
    EXPECT_EQ(target.getEdit<VlPhotoEditRedEye>()->getRegions().size(), 1u);
    EXPECT_FALSE(target.getEdit<VlPhotoEditRedEye>()->getSelectedRegion().has_value());

    target.clearEdits();
    // The rotation is kept when the edits are cleared, and the description still names it.
    EXPECT_EQ(target.computeEditDescription(), "rot3");
    EXPECT_NE(target.getExif(), nullptr);
    // Without edits, removing one is nothing; a photo with edits loaded from a record without
    // any has none afterwards.
    target.removeEdit(VlPhotoEditKind::kCrop);
    EXPECT_EQ(target.getEdit<VlPhotoEditCrop>(), nullptr);
    VlPhoto bare;
    VlRecord bareRecord = saved(bare);
    // The load goes into a photo that already holds edits and hashes. A new object, as the helper
    // loaded() makes, could not show that load empties the slots and resets the fields the record
    // leaves out.
    source.load(bareRecord);
    for (int i = 0; i < kPhotoEditKindCount; ++i) {
        EXPECT_EQ(source.getEdit(static_cast<VlPhotoEditKind>(i)), nullptr) << i;
    }
    EXPECT_FALSE(source.hasEdits());
    // Its hashes are the record's defaults again, not those it held before.
    EXPECT_EQ(source.getLocalEditHash(), u"");
    EXPECT_EQ(source.getMasterEditHash(), u"");
    // This hash alone has the word NONE as its default; the other two fall back to the empty
    // string.
    EXPECT_EQ(source.getIceEditHash(), u"NONE");
    source.setIceEditHash(u"A1");
    VlRecord hashed = saved(source);
    EXPECT_EQ(decodeRecord(hashed).at("iceEditHash"), "0 5 4131");
}

TEST(ImageTime, TheCaptureTimeOrdersPhotosWhenThereIsOne) {
    VlPhoto photo;
    photo.setCreationTime(VlTimestamp{1700000000, 250000});
    EXPECT_EQ(photo.getPhotoTime(), (VlTimestamp{1700000000, 250000}));
    VlExifValues exif;
    // A sub-second without a capture date must not leak into the result: the creation time is
    // returned whole, with its own 250000.
    exif.m_subSec = 42;
    photo.setExif(std::make_unique<VlExifData>(exif));
    EXPECT_EQ(photo.getPhotoTime(), (VlTimestamp{1700000000, 250000}));  // no capture time
    exif.m_origDate = 1173270896;
    photo.setExif(std::make_unique<VlExifData>(exif));
    // Once there is a date both parts come from the EXIF data, and the 42 is passed on unscaled.
    EXPECT_EQ(photo.getPhotoTime(), (VlTimestamp{1173270896, 42}));
}

// A photo as the import makes it: the original and the downsized copy are global members (they
// sync and upload), the rendering of the edits is local.
std::unique_ptr<VlPhoto> importedPhoto(uint32_t originalSize, bool originalSynced) {
    // The three sizes differ, so an impact figure tells which file was counted. None of the files
    // is on the server yet, and originalSynced affects the original alone.
    auto photo = std::make_unique<VlPhoto>();
    photo->setPath(VlPath(u"/vl/5/100"));
    photo->setImportPath(VlPath(u"/home/ann/a.jpg"));
    photo->setFs(true);
    photo->addGlobalFile(VlImg::kVariantOriginal, member(originalSize, originalSynced, false));
    photo->addGlobalFile(VlImg::kVariantDownsized, member(300, true, false));
    photo->addLocalFile(VlImg::kVariantEdited, member(900, true, false));
    return photo;
}

TEST(PhotoVariants, OnlyTheGlobalVariantsUploadAndCount) {
    const auto upload = VlFileGroup::makeFileUploadTest();
    auto photo = importedPhoto(5000, true);
    VlRecord record = saved(*photo);
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.count("global_map/orig"), 1u);
    EXPECT_EQ(fields.count("global_map/jpg1600x1200"), 1u);
    EXPECT_EQ(fields.count("local_map/edited"), 1u);
    // The local map as a whole carries flag 1, which is what keeps it out of a sync merge.
    EXPECT_EQ(fields.at("local_map").substr(0, 2), "1 ");
    EXPECT_TRUE(upload->test(record));

    // Each global variant on its own passes; the local rendering never does.
    const struct {
        bool origOnServer;
        bool downsizedOnServer;
        bool passes;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    // One global variant missing on the server is enough to pass. In the last case both are there
    // and the test fails, even though the edited file still has a local copy that is not on the
    // server.
    for (const auto& c : cases) {
        // getFileInfo gives access to the entry inside the photo, so the change is in place; the
        // record has to be saved again to show it.
        photo->getFileInfo(VlImg::kVariantOriginal)->setPresentOnServer(c.origOnServer);
        photo->getFileInfo(VlImg::kVariantDownsized)->setPresentOnServer(c.downsizedOnServer);
        VlRecord r = saved(*photo);
        EXPECT_EQ(upload->test(r), c.passes) << c.origOnServer << c.downsizedOnServer;
    }

    // The quota counts the original, or the downsized copy when the original is not synced.
    VlQuotaManager& quota = VlQuotaManager::instance();
    // Both are output arguments; starting from -1 shows a call that leaves them unset.
    int32_t type = -1;
    int64_t impact = -1;
    quota.getRecordImpact(saved(*importedPhoto(5000, true)), false, 5, type, impact);
    EXPECT_EQ(type, vl_quota::kResourcePermOrigJpg);
    EXPECT_EQ(impact, 5000);
    // An unsynced original drops out and the 300 bytes of the downsized copy count instead, under
    // another resource type. The 900 bytes of the edited file appear in neither result.
    quota.getRecordImpact(saved(*importedPhoto(5000, false)), false, 5, type, impact);
    EXPECT_EQ(type, vl_quota::kResourceDownsizedJpg);
    EXPECT_EQ(impact, 300);
}

TEST(PhotoSync, EditsArriveOnAnotherComputerWithTheirHashAndWithoutLocalFields) {
    VlPhoto photo;
    photo.setPath(VlPath(u"/vl/5/100"));
    photo.setImportPath(VlPath(u"/home/ann/a.jpg"));
    photo.setImportInProgress(true);
    photo.setLocalEditHash(u"OLD");
    photo.addLocalFile(VlImg::kVariantEdited, member(900, true, false));
    VlExifValues exif;
    exif.m_origDate = 1173270896;
    exif.m_camMake = u"NIKON CORPORATION";
    photo.setExif(std::make_unique<VlExifData>(exif));
    auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 0, 1);
    redEye->addRegion(12, 5, 40, 33);
    photo.setEdit(std::move(redEye));
    photo.setEdit(std::make_unique<VlPhotoEditCrop>(10, 20, 630, 460));
    photo.setEdit(std::make_unique<VlPhotoEditManualSaturation>(-20));
    photo.setRotation(1, false);
    // The hash is taken after the last edit and the rotation, since it must describe the state
    // that is saved.
    const std::u16string hash = photo.getMasterEditHash();
    ASSERT_EQ(hash.size(), 32u);
    VlRecord client = saved(photo);
    client.serialize();

    // Client A's record over the server's copy, then the server's over client B's.
    VlRecord server;
    // The second record is merged into the third. The server starts empty, so what it holds
    // afterwards came from the client.
    VlRecord::resolveConflicts({VlConflictContext::kSyncUpload, 1}, client, server);
    server.serialize();
    const auto onServer = decodeRecord(server);
    // Local fields must be absent on the server, not merely null or at a default.
    EXPECT_EQ(onServer.count("localEditHash"), 0u);
    EXPECT_EQ(onServer.count("ImportInProgress"), 0u);
    EXPECT_EQ(onServer.count("local_map"), 0u);
    // The region's key is its four numbers in the order given to addRegion, each padded to five
    // digits: 12, 5, 40 and 33.
    EXPECT_EQ(onServer.count("editRedEye/redEyeRegions/00012000050004000033"), 1u);
    VlRecord clientB;
    VlRecord::resolveConflicts({VlConflictContext::kSyncDownload, 2}, server, clientB);
    // The class is chosen from the type stored in the record, so the cast below also checks that
    // the type survived both merges. The object stays owned by arrived; onB is just a view of it.
    const std::unique_ptr<VlDatastoreObject> arrived =
        VlDatastoreObject::createFromRecord(&clientB);
    auto* onB = dynamic_cast<VlPhoto*>(arrived.get());
    ASSERT_NE(onB, nullptr);
    EXPECT_EQ(onB->getMasterEditHash(), hash);
    // The stored hash could arrive intact while the edits did not, so it is also computed again
    // from the edits that came through.
    EXPECT_EQ(onB->computeEditHash(), hash);
    // Client B gets the default here, not the "OLD" that client A holds.
    EXPECT_EQ(onB->getLocalEditHash(), u"");
    EXPECT_FALSE(onB->isImportInProgress());
    ASSERT_NE(onB->getExif(), nullptr);
    // The EXIF data is compared by value, as the hash does not cover it.
    EXPECT_EQ(onB->getExif()->values(), exif);
}

}  // namespace
