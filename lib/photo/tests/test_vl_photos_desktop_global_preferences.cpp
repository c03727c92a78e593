// The global preferences record as the outside record reader decodes it: only preferences that
// differ from their defaults are written, and the index accessors map to the right keys.
#include <gtest/gtest.h>

#include <string>

#include "framework/record/vl_record.h"
#include "framework/record/vl_record_format.h"
#include "framework/value/vl_value.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "photo/tests/photo_test_support.h"

namespace {

using vl_photo_test::decodeRecord;

// Listed in index order, the numbers the tests below use: 0 is PREF_SHOWALLCONTACTS, 3 the delay
// and 8 PREF_SHOW_COMMENT_ICONS.
constexpr const char* kKeys[] = {
    "PREF_SHOWALLCONTACTS",    "PREF_CREATEDFIRSTALBUM",      "PREF_LOOP_SLIDESHOW",
    "PREF_DELAY_IN_SLIDESHOW", "PREF_MAKE_NEW_ALBUMS_PUBLIC", "PREF_UPLOAD_ORIGINALS",
    "PREF_IGNORE_RAW",         "PREF_SHOW_CAPTIONS",          "PREF_SHOW_COMMENT_ICONS"};

// The preference fields of the record the preferences write into an empty record.
std::map<std::string, std::string> prefFields(VlPhotosDesktopGlobalPreferences& prefs) {
    VlRecord record;
    // The record starts empty, so a preference found in it was written by this save.
    prefs.save(record);
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : decodeRecord(record)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It drops the fields that belong to the datastore object itself.
        if (name.rfind("PREF_", 0) == 0) {
            fields[name] = value;
        }
    }
    return fields;
}

// A record with the datastore object's fields and no preference.
VlRecord baseRecord() {
    VlRecord record;
    // Preferences at their defaults are not written, which leaves just the object's own fields.
    VlPhotosDesktopGlobalPreferences().save(record);
    return record;
}

TEST(GlobalPreferences, AnEmptyRecordLoadsTheDefaultsAndADefaultRecordWritesNoPreference) {
    VlRecord empty = baseRecord();
    VlPhotosDesktopGlobalPreferences prefs;
    // Both values are moved off their defaults, true and 3, so the checks pass only if load resets
    // what the record does not hold.
    prefs.setPref(0, false);
    prefs.setDelayInSlideshow(9);
    prefs.load(empty);
    // Index 3 is the delay, for which the boolean accessor answers false; its real default is
    // checked separately below.
    const bool expected[] = {true, false, true, false, false, false, false, true, true};
    for (int index = 0; index < 9; ++index) {
        EXPECT_EQ(prefs.getPref(index), expected[index]) << index;
    }
    EXPECT_EQ(prefs.getDelayInSlideshow(), 3);
    EXPECT_TRUE(prefFields(prefs).empty());
}

TEST(GlobalPreferences, EachIndexWritesItsOwnKeyOnly) {
    // Index 3 is the delay, which the boolean accessors leave alone.
    const struct {
        int index;
        bool value;
        const char* key;  // nullptr: nothing is written
    } cases[] = {
        {1, true, "PREF_CREATEDFIRSTALBUM"},
        {3, true, nullptr},
        {5, true, "PREF_UPLOAD_ORIGINALS"},
        {6, true, "PREF_IGNORE_RAW"},
        {0, false, "PREF_SHOWALLCONTACTS"},
        {8, false, "PREF_SHOW_COMMENT_ICONS"},
        {-1, true, nullptr},
        {9, true, nullptr},
    };
    for (const auto& c : cases) {
        VlPhotosDesktopGlobalPreferences prefs;
        // In the rows that name a key the value is the opposite of the default, since a value
        // equal to the default would write nothing.
        prefs.setPref(c.index, c.value);
        const auto fields = prefFields(prefs);
        // The indexes -1 and 9 lie outside the list and 3 is not a boolean. setPref ignores all
        // three, so getPref answers false although true was passed in.
        if (c.key == nullptr) {
            EXPECT_TRUE(fields.empty()) << c.index;
            EXPECT_FALSE(prefs.getPref(c.index)) << c.index;
            continue;
        }
        ASSERT_EQ(fields.size(), 1u) << c.index;
        EXPECT_EQ(fields.at(c.key), std::string("0 3 ") + (c.value ? "1" : "0")) << c.index;
        EXPECT_EQ(prefs.getPref(c.index), c.value);
    }
}

TEST(GlobalPreferences, StoredFieldsKeepTheirFlagsAndTheDelayTakesANewFieldsFlags) {
    VlRecord record = baseRecord();
    for (const char* key : kKeys) {
        if (std::string(key) == "PREF_DELAY_IN_SLIDESHOW") {
            // The delay is stored as an integer and the others as Bool. Each field gets the flag
            // 0x04, so that a save that resets the flags can be told from one that keeps them.
            record.getOrCreateField(key).setValue(VlValue(int32_t{3}), 0x04);
        } else {
            record.getOrCreateField(key).setBool(false, 0x04);
        }
    }
    VlPhotosDesktopGlobalPreferences prefs;
    prefs.load(record);
    EXPECT_FALSE(prefs.getPref(0));
    prefs.setPref(0, true);
    prefs.setDelayInSlideshow(5);
    // Saves into the record it was loaded from, so the fields already exist and carry flags.
    prefs.save(record);
    const auto fields = decodeRecord(record);
    EXPECT_EQ(fields.at("PREF_SHOWALLCONTACTS"), "4 3 1");
    // A stored field stays even at its default: this one is false, was not changed, and keeps its
    // flags of 4.
    EXPECT_EQ(fields.at("PREF_IGNORE_RAW"), "4 3 0");
    // The delay's flags drop from 4 to 0, unlike those of the booleans; type 1 is the integer and
    // 5 the new value.
    EXPECT_EQ(fields.at("PREF_DELAY_IN_SLIDESHOW"), "0 1 5");
}

}  // namespace
