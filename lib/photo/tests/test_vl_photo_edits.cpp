// The photo edits and the edit hash: description texts and digests checked against
// tests/oracles/photo_edit_hash.py (the code table and md5sum), and the red-eye region set in
// its record form as the outside record reader decodes it.
#include "photo/image/vl_photo_edits.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/image/vl_img.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_photo_test::decodeRecord;

// One edit set: applied to a photo, and spelled for the oracle.
struct EditSet {
    VlPhoto photo;
    // The same edits in the oracle's spelling: each edit is a name followed by its values, and
    // semicolons separate the edits, as in "crop 10 20 630 460;rotation 1".
    std::string line;

    // Keeps the photo and its spelling in step. The edit moves into the photo, and its spelled
    // form is appended, with a semicolon only when the line already holds something.
    template <class Edit>
    void add(std::unique_ptr<Edit> edit, const std::string& spelled) {
        photo.setEdit(std::move(edit));
        line += (line.empty() ? "" : ";") + spelled;
    }
};

// Puts a space before each value, the first included, so the result can be appended straight to an
// edit's name: {10, 20} gives " 10 20". The 64-bit type lets 4294967295 and -2147483648 both print
// exactly.
std::string join(const std::vector<int64_t>& values) {
    std::string text;
    for (int64_t v : values) {
        text += " " + std::to_string(v);
    }
    return text;
}

// "TEXT HASH" per set, "-" for empty.
std::vector<std::string> oracleLines(const std::vector<std::string>& sets) {
    // Position alone links a set to its answer, so callers check the number of lines before they
    // index into them. A set without edits still takes up a line, an empty one.
    std::string input;
    for (const std::string& set : sets) {
        input += set + "\n";
    }
    std::istringstream output(vl_test::runOracle("photo_edit_hash.py", input));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Renders a photo the way the oracle prints a set, so the two can be compared as whole strings.
// Each part has its own "-" when empty, which makes a photo without edits "- -".
std::string ours(const VlImg& image) {
    const std::string text = image.computeEditDescription();
    const std::string hash = wideToOsUtf8(image.computeEditHash());
    return (text.empty() ? "-" : text) + " " + (hash.empty() ? "-" : hash);
}

TEST(EditHash, TheExamplesGiveTheirDigests) {
    VlPhoto cropped;
    cropped.setEdit(std::make_unique<VlPhotoEditCrop>(10, 20, 630, 460));
    cropped.setRotation(1, false);
    // The crop's values follow its prefix without separators, so 10, 20, 630, 460 read as
    // cro1020630460, and the rotation comes after them.
    EXPECT_EQ(ours(cropped), "cro1020630460rot1 2B07F298832A119D301E699445D18D3D");
    // The master hash is current after setEdit and setRotation, with no call to
    // updateMasterEditHash and even though the rotation was set without notification.
    EXPECT_EQ(cropped.getMasterEditHash(), u"2B07F298832A119D301E699445D18D3D");

    VlPhoto colour;
    colour.setEdit(std::make_unique<VlPhotoEditAutoColor>());
    colour.setEdit(std::make_unique<VlPhotoEditDeskew>(-15));
    // Auto colour has no values and adds only its prefix, aco; deskew adds des and its signed
    // value, -15.
    EXPECT_EQ(ours(colour), "acodes-15 56C9531B35014256D09FD00D6FE16967");

    VlPhoto turned;
    turned.setRotation(2, false);
    EXPECT_EQ(ours(turned), "rot2 6D6138366FAAD120F7DEBD01C4627C29");

    VlPhoto redEye;
    redEye.setEdit(std::make_unique<VlPhotoEditRedEye>(1, 0, 1));
    EXPECT_EQ(ours(redEye), "red101 46301895F33B356FD7268B77EE9606CE");

    // No edits, or EXIF data alone, hash to the empty text.
    VlPhoto plain;
    EXPECT_EQ(ours(plain), "- -");
    EXPECT_EQ(plain.getMasterEditHash(), u"");
    VlExifValues exif;
    // An orientation in the EXIF data must not be taken for a rotation edit, which would show up
    // as a rot part in the text.
    exif.m_orient = 6;
    plain.setExif(std::make_unique<VlExifData>(exif));
    plain.updateMasterEditHash();
    EXPECT_EQ(ours(plain), "- -");

    // The order of the text does not follow the order the edits were made in.
    VlPhoto sharpenFirst, cropFirst;
    sharpenFirst.setEdit(std::make_unique<VlPhotoEditSharpen>(2));
    sharpenFirst.setEdit(std::make_unique<VlPhotoEditCrop>(1, 2, 3, 4));
    cropFirst.setEdit(std::make_unique<VlPhotoEditCrop>(1, 2, 3, 4));
    cropFirst.setEdit(std::make_unique<VlPhotoEditSharpen>(2));
    // Sharpen comes before crop in the text although cropFirst sets them the other way round.
    EXPECT_EQ(sharpenFirst.computeEditDescription(), "sha2cro1234");
    EXPECT_EQ(sharpenFirst.computeEditHash(), cropFirst.computeEditHash());

    VlPhoto manual;
    // 4000000000 does not fit a signed 32-bit integer, so the expected text also shows that the
    // first value is printed as unsigned, while the -5 after it keeps its sign.
    manual.setEdit(std::make_unique<VlPhotoEditManualColor>(4000000000u, -5, 0, 7));
    EXPECT_EQ(manual.computeEditDescription(), "mco4000000000-507");

    // The fixed examples agree with the oracle too.
    const std::vector<std::string> spelled = {
        "crop 10 20 630 460;rotation 1", "autoColor;deskew -15", "rotation 2", "redeye 1 0 1", "",
        "manualColor 4000000000 -5 0 7"};
    // The sets are spelled in the order of the indexes checked below. Index 4 is the empty line,
    // which the oracle has to answer with "- -".
    const std::vector<std::string> expected = oracleLines(spelled);
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(expected[0], ours(cropped));
    EXPECT_EQ(expected[1], ours(colour));
    EXPECT_EQ(expected[2], ours(turned));
    EXPECT_EQ(expected[3], ours(redEye));
    EXPECT_EQ(expected[4], ours(plain));
    EXPECT_EQ(expected[5], ours(manual));
    const std::u16string hash = cropped.computeEditHash();
    // An MD5 digest has 16 bytes and so 32 hex digits. The search below finds no other character,
    // which rules out lower-case letters too.
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
}

TEST(EditHash, RandomEditSetsAgreeWithTheOracle) {
    // The fixed seed gives the same sets on each run, so a failing set can be reproduced.
    std::mt19937 rng(35);
    auto chance = [&] { return rng() % 2 == 0; };
    // Unsigned values over their whole range, signed ones around zero and at the extremes.
    auto u = [&]() -> int64_t {
        // One draw in four gives 0, one a value below 100, one the largest 32-bit value, and one
        // any 32-bit number.
        const uint32_t pick = rng() % 4;
        return pick == 0 ? 0 : pick == 1 ? rng() % 100 : pick == 2 ? 4294967295u : rng();
    };
    auto s = [&]() -> int64_t {
        // A quarter of the draws give the lowest 32-bit value, a quarter the highest, and the rest
        // -200 to 200, as rng() % 401 lies in 0 to 400. The cast comes before the subtraction
        // because an unsigned result would wrap instead of going below zero.
        const uint32_t pick = rng() % 4;
        return pick == 0   ? -2147483647 - 1
               : pick == 1 ? 2147483647
                           : static_cast<int64_t>(rng() % 401) - 200;
    };
    // Stays at or below 99999, the largest coordinate a region key can hold, so addRegion refuses
    // none of these. Half of the draws are below 100 and need padding with zeros in the key.
    auto coordinate = [&]() -> uint32_t { return rng() % 2 == 0 ? rng() % 100 : rng() % 100000; };

    constexpr int kSets = 300;
    std::vector<std::unique_ptr<EditSet>> sets;
    std::vector<std::string> lines;
    for (int n = 0; n < kSets; ++n) {
        // Each kind of edit below joins the set with a chance of one in two. Its values are drawn
        // into variables first because they are needed twice, for the edit and for its spelling.
        auto set = std::make_unique<EditSet>();
        if (chance()) {
            const int64_t m = u(), g = u(), d = u();
            auto edit = std::make_unique<VlPhotoEditRedEye>(
                static_cast<uint32_t>(m), static_cast<uint32_t>(g), static_cast<uint32_t>(d));
            std::string spelled = "redeye" + join({m, g, d});
            const int regions = static_cast<int>(rng() % 4);
            std::vector<uint32_t> last;
            for (int r = 0; r < regions; ++r) {
                std::vector<uint32_t> q = {coordinate(), coordinate(), coordinate(), coordinate()};
                // The spelling lists a repeated rectangle again, while the photo keeps a single
                // key for it. The two descriptions must still agree.
                if (!last.empty() && chance()) {
                    q = last;  // the same rectangle again
                }
                last = q;
                edit->addRegion(q[0], q[1], q[2], q[3]);
                spelled += join({q[0], q[1], q[2], q[3]});
            }
            set->add(std::move(edit), spelled);
        }
        if (chance())
            set->add(std::make_unique<VlPhotoEditAutoColor>(), "autoColor");
        if (chance())
            set->add(std::make_unique<VlPhotoEditAutoLightness>(), "autoLightness");
        if (chance()) {
            const int64_t lo = s(), hi = s();
            set->add(std::make_unique<VlPhotoEditAutoLevels>(lo, hi),
                     "autoLevels" + join({lo, hi}));
        }
        if (chance()) {
            const int64_t lo = s(), hi = s();
            set->add(std::make_unique<VlPhotoEditAutoContrast>(lo, hi),
                     "autoContrast" + join({lo, hi}));
        }
        if (chance()) {
            const int64_t c = u(), r = s(), g = s(), b = s();
            set->add(std::make_unique<VlPhotoEditManualColor>(c, r, g, b),
                     "manualColor" + join({c, r, g, b}));
        }
        if (chance()) {
            const int64_t v = u();
            set->add(std::make_unique<VlPhotoEditManualShadows>(v), "shadows" + join({v}));
        }
        if (chance()) {
            const int64_t v = u();
            set->add(std::make_unique<VlPhotoEditManualHighlights>(v), "highlights" + join({v}));
        }
        if (chance()) {
            // The first value may be negative; the second is drawn from the unsigned range. The
            // contrast edit below follows the same pattern.
            const int64_t v = s(), c = u();
            set->add(std::make_unique<VlPhotoEditManualBrightness>(v, c),
                     "brightness" + join({v, c}));
        }
        if (chance()) {
            const int64_t v = s(), c = u();
            set->add(std::make_unique<VlPhotoEditManualContrast>(v, c), "contrast" + join({v, c}));
        }
        if (chance()) {
            const int64_t v = s();
            set->add(std::make_unique<VlPhotoEditManualSaturation>(v), "saturation" + join({v}));
        }
        if (chance()) {
            const int64_t v = u();
            set->add(std::make_unique<VlPhotoEditSharpen>(v), "sharpen" + join({v}));
        }
        if (chance()) {
            const int64_t l = u(), t = u(), r = u(), b = u();
            set->add(std::make_unique<VlPhotoEditCrop>(l, t, r, b), "crop" + join({l, t, r, b}));
        }
        if (chance()) {
            const int64_t v = s();
            set->add(std::make_unique<VlPhotoEditDeskew>(v), "deskew" + join({v}));
        }
        if (chance())
            set->add(std::make_unique<VlPhotoEditToGrayscale>(), "toGrayscale");
        // Gives -4 to 4, so turns outside the range the photo keeps are tried as well.
        const int32_t rotation = static_cast<int32_t>(rng() % 9) - 4;
        set->photo.setRotation(rotation, false);
        // The rotation is read back from the photo because setRotation brings it into range, and
        // the oracle must be told the turn the photo really holds. It is appended even when it is
        // 0, so no line in this test is empty.
        set->line += (set->line.empty() ? "" : ";") + std::string("rotation ") +
                     std::to_string(set->photo.getRotation());
        lines.push_back(set->line);
        sets.push_back(std::move(set));
    }
    // One oracle run answers all the sets, after the loop has collected their lines.
    const std::vector<std::string> expected = oracleLines(lines);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kSets));
    for (int n = 0; n < kSets; ++n) {
        // Adds the set's spelling to each failure in this round, ready to be given to the oracle
        // by itself.
        SCOPED_TRACE(lines[n]);
        EXPECT_EQ(ours(sets[n]->photo), expected[n]);
        // Saved and loaded, the edits describe themselves the same way.
        VlRecord record;
        sets[n]->photo.save(record);
        record.serialize();
        // A fresh photo, so whatever it describes must have come out of the record. The extreme
        // signed and unsigned values have to survive the trip as well.
        VlPhoto loaded;
        loaded.load(record);
        EXPECT_EQ(ours(loaded), expected[n]);
    }
}

TEST(RedEyeRegions, KeysAreStoredInTheirSubrecord) {
    VlPhoto photo;
    auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 0, 1);
    // Each coordinate is padded to five digits and the four are joined, so 12, 5, 40, 33 become
    // 00012, 00005, 00040, 00033 in one key of 20 digits.
    EXPECT_TRUE(redEye->addRegion(12, 5, 40, 33));
    // Adding the same rectangle again still returns true: the result tells that the region was
    // accepted, not that the set grew.
    EXPECT_TRUE(redEye->addRegion(12, 5, 40, 33));
    EXPECT_EQ(redEye->getRegions().size(), 1u);
    EXPECT_EQ(*redEye->getSelectedRegion(), u"00012000050004000033");
    // The edit moves into the photo here, so the checks made through redEye have to come before
    // this line.
    photo.setEdit(std::move(redEye));
    VlRecord record;
    photo.save(record);
    const auto fields = decodeRecord(record);
    // Bool false; flag 128 leaves the (new) field's flags at 0.
    EXPECT_EQ(fields.at("editRedEye/redEyeRegions/00012000050004000033"), "0 3 0");
    // A decoded field reads as flags, type and value. These settings are unsigned integers of type
    // 2, where the region above is a Bool of type 3.
    EXPECT_EQ(fields.at("editRedEye/method"), "0 2 1");
    EXPECT_EQ(fields.at("editRedEye/glare"), "0 2 0");
    EXPECT_EQ(fields.at("editRedEye/darkness"), "0 2 1");
    // The trailing slash in the prefix limits the count to fields inside the region set, so a
    // second field from the repeated add would show.
    size_t regionFields = 0;
    for (const auto& [path, value] : fields) {
        regionFields += path.starts_with("editRedEye/redEyeRegions/");
    }
    EXPECT_EQ(regionFields, 1u);

    // A red-eye edit without regions writes no region set.
    VlPhoto bare;
    bare.setEdit(std::make_unique<VlPhotoEditRedEye>(1, 0, 1));
    VlRecord bareRecord;
    bare.save(bareRecord);
    EXPECT_EQ(decodeRecord(bareRecord).count("editRedEye/redEyeRegions"), 0u);
}

TEST(RedEyeRegions, SelectionRemovalCopiesAndValues) {
    VlPhotoEditRedEye edit(1, 0, 1);
    edit.addRegion(300, 200, 340, 230);
    edit.addRegion(12, 5, 40, 33);
    // Set order is the text order: the later, smaller rectangle comes first.
    EXPECT_EQ(*edit.getRegions().begin(), u"00012000050004000033");
    const std::u16string key = *edit.getRegions().begin();
    // The index picks one five-digit group of the key: index 1 is 00005, which reads as 5.
    EXPECT_EQ(VlPhotoEditRedEye::getRegionValue(key, 0), 12);
    EXPECT_EQ(VlPhotoEditRedEye::getRegionValue(key, 1), 5);
    EXPECT_EQ(VlPhotoEditRedEye::getRegionValue(key, 2), 40);
    EXPECT_EQ(VlPhotoEditRedEye::getRegionValue(key, 3), 33);

    const VlPhotoEditRedEye copy(edit);
    // A copy takes over the regions and the settings but not the selection, although the last
    // region added is still selected in the original.
    EXPECT_FALSE(copy.getSelectedRegion().has_value());
    EXPECT_EQ(copy.getRegions(), edit.getRegions());
    EXPECT_EQ(copy.m_darkness, 1u);

    // The first call removes the selected region, the one added last, and clears the selection.
    // The second then finds nothing selected and must leave the remaining region alone.
    edit.removeSelectedRegion();
    edit.removeSelectedRegion();
    ASSERT_EQ(edit.getRegions().size(), 1u);
    EXPECT_EQ(*edit.getRegions().begin(), u"00300002000034000230");
    EXPECT_FALSE(edit.getSelectedRegion().has_value());

    // The copy is a copy: removing from it leaves the original alone.
    VlPhotoEditRedEye second(copy);
    // Adding a region selects it, so the removal below takes out just this one and second is back
    // to the two regions it was copied with.
    second.addRegion(1, 1, 2, 2);
    second.removeSelectedRegion();
    EXPECT_EQ(second.getRegions(), copy.getRegions());
}

TEST(RedEyeRegions, CoordinatesBeyondTheKeyAreRefusedAndBadKeysSkipped) {
    // The capture has to exist before the refused calls, whose error messages are checked below.
    vl_photo_test::LogCapture log(u"photo.vlphoto", kLogError);
    VlPhotoEditRedEye edit(1, 0, 1);
    edit.addRegion(1, 2, 3, 4);
    // 99999 is the largest number that fits the five digits of a key; 100000 is the first to be
    // refused.
    EXPECT_TRUE(edit.addRegion(99999, 0, 99999, 0));
    const auto before = edit.getRegions();
    EXPECT_FALSE(edit.addRegion(100000, 5, 40, 33));
    // One coordinate out of range is enough for a refusal, here the last of the four.
    EXPECT_FALSE(edit.addRegion(12, 5, 40, 4294967295u));
    EXPECT_EQ(edit.getRegions(), before);
    // A refused call leaves the selection alone as well as the set: the last accepted rectangle
    // stays selected.
    EXPECT_EQ(*edit.getSelectedRegion(), u"99999000009999900000");
    EXPECT_TRUE(log.contains(u"addRegion: region 100000,5,40,33 exceeds 99999, not added"));

    // A record synced from elsewhere with keys that cannot be read back.
    VlPhoto photo;
    photo.setEdit(std::make_unique<VlPhotoEditRedEye>(edit));
    VlRecord record;
    photo.save(record);
    VlRecord regions(VlRecord::kUnbound);
    VlRecord redEye(VlRecord::kUnbound);
    // The sub-records are opened from the outside in, so that the fields added to regions end up
    // inside record.
    ASSERT_TRUE(record.getField("editRedEye").openSubrecord(redEye));
    ASSERT_TRUE(redEye.getField("redEyeRegions").openSubrecord(regions));
    // The keys are a digit short, a digit long, and of the right length but with a letter or a
    // minus sign in them, so checking the length would not be enough to sort them out.
    for (const char* bad : {"0001200005000400003", "000120000500040000333", "0001200005000400003x",
                            "-0012000050004000033"}) {
        regions.getOrCreateField(bad).setBool(false);
    }
    record.serialize();
    VlPhoto loaded;
    loaded.load(record);
    ASSERT_NE(loaded.getEdit<VlPhotoEditRedEye>(), nullptr);
    EXPECT_EQ(loaded.getEdit<VlPhotoEditRedEye>()->getRegions(), before);
    EXPECT_FALSE(loaded.getEdit<VlPhotoEditRedEye>()->getSelectedRegion().has_value());
    // The skipped keys must not reach the hash either, so it equals that of the photo that never
    // had them.
    EXPECT_EQ(loaded.computeEditHash(), photo.computeEditHash());

    // A region set that is no sub-record loads as no regions.
    VlRecord reopened(VlRecord::kUnbound);
    ASSERT_TRUE(record.getField("editRedEye").openSubrecord(reopened));
    // Overwrites the field with an integer, so that it no longer holds a sub-record.
    reopened.getField("redEyeRegions").setInt64(7);
    record.serialize();
    // The photo still holds the regions of the earlier load, so the empty set below also shows
    // that load replaces them instead of keeping them.
    loaded.load(record);
    EXPECT_TRUE(loaded.getEdit<VlPhotoEditRedEye>()->getRegions().empty());
}

}  // namespace
