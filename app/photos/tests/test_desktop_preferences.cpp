// The desktop preferences record: default window placement, the fields a fresh record writes
// (decoded by the independent record reader), optional fields and the registered factory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_field.h"
#include "framework/record/vl_record_field_iterator.h"
#include "framework/tests/test_process_util.h"
#include "framework/value/vl_value.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "test_support.h"

namespace {

const std::string kOracle = std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py";

// Gives two lowercase digits per byte, high half first, so "PREF" becomes "50524546". The loop
// variable is unsigned because a negative char would index before the digit table.
std::string hexText(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The oracle's dump lines of the fields, by field name: "<flags> ... <kind> <payload>".
std::map<std::string, std::string> decodeFields(VlRecord& record) {
    // Must come before the writes below, which take their bytes from the record's buffer.
    record.serialize();
    vl_test_process::TempDir dir;
    const std::string file = dir.file("prefs.rec");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader process opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.getBuffer()->data()),
               static_cast<std::streamsize>(record.getBuffer()->size()));
    const auto decoded = vl_test_process::run(VL_PYTHON, {kOracle, "tree", file});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(decoded.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "field " is six characters, so the name starts at index 6 and runs to the next space.
        // "field 5052 0 0" is stored under "5052" with the value "0 0". Names come out as hex,
        // which is why callers look them up through hexText().
        if (line.rfind("field ", 0) == 0) {
            const std::size_t nameEnd = line.find(' ', 6);
            fields[line.substr(6, nameEnd - 6)] = line.substr(nameEnd + 1);
        }
    }
    return fields;
}

TEST(DesktopPreferences, DefaultWindowRectangleInsetFollowsTheScreenWidth) {
    struct Case {
        ui::SIZE screen;
        ui::RECT rect;
    };
    // The expected insets fit (width - 845) / 2, rounded down and held between 0 and 200: 1024
    // gives 89, 846 gives 0, 847 gives 1, and 1280 would give 217 but stays at 200. The inset is
    // taken from all four sides, so 1280 x 1024 ends at 1080 and 824. The height plays no part in
    // choosing it.
    const Case cases[] = {
        {{1024, 768}, {89, 89, 935, 679}},     {{800, 600}, {0, 0, 800, 600}},
        {{1280, 1024}, {200, 200, 1080, 824}}, {{1920, 1200}, {200, 200, 1720, 1000}},
        {{845, 700}, {0, 0, 845, 700}},        {{846, 700}, {0, 0, 846, 700}},
        {{847, 700}, {1, 1, 846, 699}},
    };
    for (const Case& c : cases) {
        const VlPhotosDesktopPreferences prefs(c.screen);
        const ui::RECT r = prefs.mainFrameRect;
        EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<int>{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}))
            << c.screen.cx << "x" << c.screen.cy;
    }
}

TEST(DesktopPreferences, NormalizeRectOrdersBothAxes) {
    // Both axes are reversed here: left 30 and right 10 change places, and so do top 40 and bottom
    // 20. The second rectangle is already ordered and has to come back unchanged.
    const ui::RECT r = normalizeRect(ui::RECT{30, 40, 10, 20});
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int>{10, 20, 30, 40}));
    const ui::RECT same = normalizeRect(ui::RECT{1, 2, 3, 4});
    EXPECT_EQ((std::vector<int>{same.left, same.top, same.right, same.bottom}),
              (std::vector<int>{1, 2, 3, 4}));
}

TEST(DesktopPreferences, FreshRecordWritesOnlyMandatoryFieldsAndChangesAddTheirOwn) {
    const char* const mandatory[] = {"PREF_ALBUMLISTVIEW_THUMBNAILSLIDER",
                                     "PREF_THUMBNAILVIEW_THUMBNAILSLIDER",
                                     "PREF_MAINFRAME_SPLITTER",
                                     "PREF_MAINFRAME_LEFT",
                                     "PREF_MAINFRAME_RIGHT",
                                     "PREF_MAINFRAME_TOP",
                                     "PREF_MAINFRAME_BOTTOM",
                                     "PREF_NAVFRAME_SPLITTER",
                                     "PREF_NAVFRAME_COLLAPSED",
                                     "PREF_ALBUMTREE_SEL",
                                     "PREF_SHOW_PROPERTIES_PANE",
                                     "PREF_UPDATE_DATE",
                                     "PREF_SHOW_COMPRESSED_WARNING",
                                     "PREF_SAVE_IMPORTED_PHOTOS_PATH"};
    const char* const optional[] = {"PREF_SHOW_POST_SHARE_DLG",
                                    "PREF_SHOW_POST_IMPORT_DLG",
                                    "PREF_SHOWED_BALLOON_TIP",
                                    "PREF_SHOW_GROUP_ALBUM_CREATED_DLG",
                                    "PREF_SHOW_REMOVE_PHOTO_DLG",
                                    "PREF_CURR_QUOTA_LEVEL",
                                    "PREF_CURR_QUOTA",
                                    "PREF_SHOWTIPSONSTARTUP",
                                    "PREF_SHOWIMPORTUPLOADCHOICES"};

    VlPhotosDesktopPreferences fresh(ui::SIZE{1024, 768});
    VlRecord record;
    fresh.save(record);
    auto fields = decodeFields(record);
    // Presence is tested with count(), because operator[] would insert an empty entry for a
    // missing name and so hide its absence from later checks.
    for (const char* key : mandatory) {
        EXPECT_TRUE(fields.count(hexText(key))) << key;
    }
    for (const char* key : optional) {
        EXPECT_FALSE(fields.count(hexText(key))) << key;
    }
    // Integers as signed values, the rectangle of this screen.
    EXPECT_EQ(fields[hexText("PREF_MAINFRAME_LEFT")], "0 0 0 0 0 1 89");
    // The sixth number is the kind and the rest is the payload: kind 1 with 89 for the integer
    // above, kind 3 with 0 for this false flag.
    EXPECT_EQ(fields[hexText("PREF_NAVFRAME_COLLAPSED")], "0 0 0 0 0 3 0");

    // The user turns off the post-import dialog and the quota becomes known.
    fresh.showPostImportDialog = false;
    fresh.quotaLevel = 1;
    fresh.quota = 5;
    // A second record is filled so that the first one keeps lacking the quota fields, which the
    // last load of this test relies on.
    VlRecord changed;
    fresh.save(changed);
    fields = decodeFields(changed);
    // Written with the flags 0x80, which keeps a field's stored flags: a new field stores 0.
    EXPECT_EQ(fields[hexText("PREF_SHOW_POST_IMPORT_DLG")], "0 0 0 0 0 3 0");
    EXPECT_EQ(fields[hexText("PREF_CURR_QUOTA_LEVEL")], "0 0 0 0 0 1 1");
    EXPECT_EQ(fields[hexText("PREF_CURR_QUOTA")], "0 0 0 0 0 1 5");
    // The post-share dialog still has its default, so changing other optional settings must not
    // bring its field along.
    EXPECT_FALSE(fields.count(hexText("PREF_SHOW_POST_SHARE_DLG")));

    // Built for another screen on purpose: 800 x 600 would give left 0 and bottom 600, so the 89
    // and 679 expected below can only come from the record.
    VlPhotosDesktopPreferences loaded(ui::SIZE{800, 600});
    loaded.load(changed);
    EXPECT_FALSE(loaded.showPostImportDialog);
    EXPECT_TRUE(loaded.showPostShareDialog);
    EXPECT_EQ(loaded.quotaLevel, 1);
    EXPECT_EQ(loaded.quota, 5);
    EXPECT_EQ(loaded.mainFrameRect.left, 89);
    EXPECT_EQ(loaded.mainFrameRect.bottom, 679);

    // A record without the quota fields loads the level as not yet known.
    loaded.load(record);
    // The object still held level 1 and quota 5 from the previous load, so load() has to reset
    // absent optional settings to their defaults and not merely skip them.
    EXPECT_EQ(loaded.quotaLevel, -1);
    EXPECT_EQ(loaded.quota, 0);
    EXPECT_TRUE(loaded.showPostImportDialog);
}

TEST(DesktopPreferences, RecordWithoutAMandatoryFieldDoesNotLoad) {
    VlPhotosDesktopPreferences full(ui::SIZE{1024, 768});
    VlRecord saved;
    full.save(saved);
    // The same record without the window's left edge.
    VlRecord partial;
    // The type is carried over so that the copy differs from the saved record in its fields alone.
    partial.setObjectType(saved.getObjectType());
    // Copies field by field with the stored flags, passing over the left edge. A field whose value
    // cannot be read would be dropped as well.
    for (VlRecordFieldIterator it(saved); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        VlValue value;
        if (std::string(field.getName()) != "PREF_MAINFRAME_LEFT" && field.getValue(value)) {
            partial.getOrCreateField(field.getName()).setValue(value, field.getFlags());
        }
    }
    VlPhotosDesktopPreferences loaded(ui::SIZE{800, 600});
    // Caught by hand so that the message can be compared: it has to name the missing field.
    // ADD_FAILURE is reached only if load() returns normally.
    try {
        loaded.load(partial);
        ADD_FAILURE() << "loaded without PREF_MAINFRAME_LEFT";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of PREF_MAINFRAME_LEFT failed with status 2");
    }
}

TEST(DesktopPreferences, ObjectManagerCreatesTheRecordWithItsDefaults) {
    auto object = VlObjectManager::instance().createObject(u"VlPhotosDesktopPreferences");
    // A fatal check, as the lines below dereference the object. The cast after it proves that the
    // name produced this very class.
    ASSERT_NE(object, nullptr);
    auto* prefs = dynamic_cast<VlPhotosDesktopPreferences*>(object.get());
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->albumListSlider, 158);
    EXPECT_EQ(prefs->thumbnailSlider, 158);
    EXPECT_EQ(prefs->mainFrameSplitter, 200);
    EXPECT_EQ(prefs->navFrameSplitter, 320);
    EXPECT_TRUE(prefs->showCompressedWarning);
    EXPECT_FALSE(prefs->showedBalloonTip);
    EXPECT_EQ(prefs->quotaLevel, -1);
    EXPECT_EQ(prefs->getSaveImportedPhotosPath(), u"");
    // Without a host the screen is taken as 1280 x 800.
    EXPECT_EQ(prefs->mainFrameRect.left, 200);
    // The width of 1280 gives the full inset of 200, so the bottom edge is 800 - 200 = 600.
    EXPECT_EQ(prefs->mainFrameRect.bottom, 600);
}

}  // namespace
