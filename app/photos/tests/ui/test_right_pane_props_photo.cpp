// The photo pane of the properties pane: its markup against an oracle built from the markup's fixed
// literals and exiftool's reading, the summary of several photos, the web address and embed tag
// with the click-to-select edits, and the backup controls with their confirmation. The pane is made
// on its own over the light main-window fixture's content view; records are placed in user 3's
// store as a sync download would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/acl/vl_permissions_set.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_jpg_exif.h"
#include "ink_test_support.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"
#include "photo/tests/photo_test_support.h"
#include "platform/imaging/exif/exif_segment.h"
#include "platform/imaging/exif/exif_tiff_reader.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/text_out.h"
#include "right_pane_test_support.h"
#include "ui/content/c_right_wnd.h"
#include "ui/notices/c_backup_notices.h"
#include "ui/panes/c_compressed_warning_dlg.h"
#include "ui/panes/c_image_properties_view.h"
#include "web_test_support.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// These tests drive a live properties pane and compare what it shows with independently derived
// values. Facts about a photo become a datastore record, the album set turns the record into a
// selectable photo, and the pane is handed the selection and fills its markup and controls from
// it. Markup is compared with a Python script's output, while titles, sizes and check states are
// compared with literals. Clicks go through the simulated desktop, so the answer to a dialog or
// message box has to be registered before the click that opens it. State set up in one step, such
// as quota, album and photos, must be in place before the selection is handed over.
constexpr const char16_t* kPhotoAlbum = u"/vl/3/trip";
constexpr const char16_t* kPhotoHike = u"/vl/10001/hike";
constexpr const char* kWebHost = "web.example:8080";
// The login setup is given this as the user's display name, and the web address expected from the
// pane carries it as its user part.
const std::string kDisplayName = "alicepix";

// What a placed photo's record holds.
struct PhotoFacts {
    std::u16string importPath = u"C:\\pics\\a.jpg";
    int32_t width = 640;
    int32_t height = 480;
    int32_t rotation = 0;
    // The photo's recorded source size, kept apart from originalBytes, the size of the original's
    // file record. The summary test sets them differently: 700 KB each here adds up to a total of
    // 2100 KB, while the backed-up size comes from originalBytes.
    uint32_t size = 200 * 1024;
    bool hasOriginal = true;
    // With these defaults a placed photo counts as backed up: its original is synced, not
    // temporary and present on the server. Tests change single flags to leave that state.
    bool synced = true;
    bool temporary = false;
    bool present = true;
    uint32_t originalBytes = 200 * 1024;
    // This member makes the struct move-only, so callers hand facts to placePhoto with std::move
    // or as a temporary and build fresh ones for each photo.
    std::unique_ptr<VlExifData> exif;
};

// Writes the facts to a temporary file, runs the oracle script on it in the given mode ("single"
// or "summary") and returns its standard output. A non-zero exit is recorded as a failure with the
// script's error text, but the output is still returned, so the caller's comparison runs as well.
std::string oracleOutput(const std::string& mode, const std::string& json) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("facts.json");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the script opens it.
    std::ofstream(file) << json;
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/properties_photo.py", mode, file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Quotes a string for the oracle's JSON. Only the quote and the backslash are escaped, so C:\pics
// turns into C:\\pics; other UTF-8 bytes pass through, and control characters would give invalid
// JSON.
std::string jsonText(const std::u16string& text) {
    std::string out = "\"";
    for (char c : wideToOsUtf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The command goes through a shell because the callers rely on its quoting, for example around tag
// assignments that contain spaces or a hash sign.
std::string sh(const std::string& command) {
    const auto result = vl_test_process::run("/bin/sh", {"-c", command});
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err;
    return result.out;
}

// Tests call the helpers in a fixed order: quota first where it matters, then album, photos and
// selection. Only then do the pane's controls hold anything worth checking.
class PhotoPropertiesTest : public photos_ui_test::RightPaneFixture {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);  // EXIF times are shown as local time
        ::tzset();
        m_login = std::make_unique<web_test::WebLoginSetup>(kWebHost, "", u"alice", u"s3cret",
                                                            osUtf8ToWide(kDisplayName));
        CContactSet::resetForTests();
        finishStartup();
        // The first-album hint would come up at readiness over an empty store.
        contentView().setFirstAlbumHintShown();
        // Ann has to be in the store before becomeReady runs, and the preference to show all
        // contacts is set in its callback. Albums and photos are placed later, by the test bodies.
        if (m_withContact) {
            placeAnn();
        }
        becomeReady([this](VlPhotosDesktopGlobalPreferences& global) {
            if (m_withContact) {
                global.setPref(DsCache::kPrefShowAllContacts, true);
            }
        });
        m_pane = new CImagePropertiesView;
        // A failure here is fatal in SetUp, so GoogleTest skips the test body and no test works on
        // a pane without a window.
        ASSERT_TRUE(m_pane->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE,
                                   CRect(0, 0, 206, 600), &contentView(),
                                   CImagePropertiesView::kViewId, nullptr));
        // Over the content view's own children, so that clicks reach it.
        m_pane->BringWindowToTop();
        desktop.pumpUntilIdle();
    }
    void TearDown() override {
        // The failing-control index is static and outlives the test that sets it. Without this
        // reset the next test's pane could not be made in SetUp.
        CImagePropertiesView::setFailControlForTesting(-1);
        CContactSet::resetForTests();
    }

    // The accepted contact Ann (user 10001), whose albums the user receives.
    void placeAnn() {
        storeMirror().setLoginUserName(u"me@x.org");
        placeContactGroups();
        placeContact(u"/vl/3/ann", u"ann@x.org", 10001, u"Ann", u"Lee");
    }
    // Ann's album with the user's received-share record.
    CAlbum* placeHike() {
        // The received album needs Ann's contact in the store, so this is for the fixture that
        // sets m_withContact.
        placeReceivedAlbum(kPhotoHike, u"Hike");
        return albums().findAlbumByPath(VlPath(kPhotoHike));
    }

    CAlbumSet& albums() { return contentView().albumSet(); }
    CImagePropertiesView& pane() { return *m_pane; }
    // The plan's quota, also where the quota manager reads it: through the volume manager, over
    // which the test's store is installed (the process's manager made first), so that the
    // quota decides as in the program (without it every original is refused).
    void reachQuota(int64_t quota) {
        VlVolumeManager::instance();
        store().startFileCache();
        VlQuotaManager::instance().resetForTesting();
        // The limit goes to two places: the quota manager, which decides whether an original is
        // accepted, and the fixture's quota, set on the next line. Both get the same number so
        // that they cannot disagree.
        EXPECT_TRUE(VlQuotaManager::instance().initQuota(DsCache::kQuotaResourceType, 3, quota));
        setQuota(quota, 0);
    }

    // The user's album; `publicRead` opens its photos to everybody, `anonRead` to viewers of
    // its address.
    CAlbum* placeAlbum(const char16_t* path, bool publicRead = false, bool anonRead = false) {
        // Builds the record, places it and then looks the album up again, because the tests need
        // the album set's own object and not the record. The lookup can return null, which callers
        // check with a fatal assertion.
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(u"Trip");
        album->setAlbumType(6);
        // Membership in the user's root collection hangs the album under the user's own albums.
        album->addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 1);
        VlPermissionsSet read;
        // Both grants hold just the files permission. With both, the tests expect the share state
        // to be public; with the anonymous one alone, the album is not closed to anonymous viewers
        // yet has no address to show; with neither, it is closed.
        read.setPermission(u"files", 1);
        if (publicRead) {
            album->getPermsetMap()[u"public"] = read;
        }
        if (anonRead) {
            album->getPermsetMap()[u"anon"] = read;
        }
        place(std::move(album));
        return albums().findAlbumByPath(VlPath(path));
    }
    // The rank fixes the photo's place in the album: tests place rank 1, 2, 3 and read the photos
    // back as getPhoto(0), getPhoto(1), getPhoto(2). Passing false for pump leaves message
    // processing to the caller, which then has to pump before it counts or selects photos.
    void placePhoto(const std::u16string& path, PhotoFacts facts, uint32_t rank, bool pump = true,
                    const char16_t* album = kPhotoAlbum) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->addMembership(VlPath(album), VlAlbum::kFiles, rank);
        photo->setImportPath(VlPath(facts.importPath));
        photo->setSourceSize(facts.width, facts.height);
        photo->setSourceFileSize(facts.size);
        photo->setRotation(facts.rotation, false);
        if (facts.exif) {
            // The EXIF data moves into the photo, so the facts no longer hold it afterwards.
            photo->setExif(std::move(facts.exif));
        }
        if (facts.hasOriginal) {
            VlFileInfo original;
            // This is the size the quota and the backed-up sum go by, and it may differ from the
            // source size set above.
            original.setCbTotal(facts.originalBytes);
            original.setFileDataSynced(facts.synced);
            original.setFileDataTemporary(facts.temporary);
            original.setPresentOnServer(facts.present);
            original.setExtension(u".jpg");
            photo->addGlobalFile(VlImg::kVariantOriginal, original);
        }
        place(std::move(photo), pump);
    }
    VlPhoto* stored(const std::u16string& path) {
        // Returns the result set's own object, not a copy: a change made through it is seen by the
        // pane on its next update. The result is null if the path is absent or holds something
        // other than a photo.
        return dynamic_cast<VlPhoto*>(store().resultSet->getObject(VlPath(path)));
    }
    // Selects photos 0..count-1 of the album and hands the selection to the pane.
    void select(CAlbum* album, int count) {
        // The album's tree row makes it the active album, whose address the pane shows.
        if (albums().tree() != nullptr) {
            albums().tree()->SelectAlbumItem(album);
        }
        // Starts from an empty selection, so a count of 0 ends with the album active and nothing
        // selected.
        albums().clearSelection();
        for (int i = 0; i < count; ++i) {
            // The third argument is false for the first photo and true for the rest, so the later
            // ones join the selection instead of replacing it.
            albums().selectPhoto(album->getPhoto(i), album, i > 0, false);
        }
        // Work queued by the selection is finished before the pane reads the album set.
        desktop.pumpUntilIdle();
        pane().SetSelection(&albums());
    }
    // Converted to UTF-8 so that it can be compared byte for byte with the oracle's output.
    std::string markup() { return wideToOsUtf8(pane().html().GetWindowText()); }
    std::u16string text(CWnd& w) { return w.GetWindowText(); }
    bool visible(CWnd& w) { return (w.GetStyle() & WS_VISIBLE) != 0; }
    void clickBackupBox() {
        desktop.clickControl(pane().m_hWnd, CImagePropertiesView::kBackupCheckId);
    }
    // The original's flag as stored once the asynchronous save has landed.
    bool storedTemporary(const std::u16string& path) {
        // Reads the photo anew from the session on every poll instead of using the result set's
        // object, so it sees what was saved. It returns as soon as the flag is set and gives false
        // after 30 seconds, which makes it fit for confirming a release; expecting false would
        // cost the full wait.
        bool temporary = false;
        desktop.pumpUntil(
            [&] {
                std::unique_ptr<VlDatastoreObject> object;
                if (store().session.getObject(VlPath(path), object) != 0) {
                    return false;
                }
                auto* photo = dynamic_cast<VlPhoto*>(object.get());
                const VlFileInfo* original =
                    photo != nullptr ? photo->getFileInfo(VlImg::kVariantOriginal) : nullptr;
                temporary = original != nullptr && original->isFileDataTemporary();
                return temporary;
            },
            30s);
        return temporary;
    }

    std::unique_ptr<web_test::WebLoginSetup> m_login;
    CImagePropertiesView* m_pane = nullptr;
    // Read by SetUp. GoogleTest constructs the fixture before it calls SetUp, so a derived class
    // can set this in its constructor.
    bool m_withContact = false;
};

class ReceivedPhotoPropertiesTest : public PhotoPropertiesTest {
  protected:
    ReceivedPhotoPropertiesTest() { m_withContact = true; }
};

// ---- Markup ------------------------------------------------------------------------------------

// A JPEG with the twelve EXIF fields the pane shows, written by exiftool, and its EXIF as the
// program's reader takes it.
std::unique_ptr<VlExifData> exifOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    vl_exif::ExifSegment segment;
    vl_exif::ExifTiffContents contents;
    // The segment's offset and length limit the second reader to the EXIF part of the file. If
    // either step fails, the test is marked failed and null is returned, which places the photo
    // without EXIF.
    if (!vl_exif::findExifSegment(bytes.data(), bytes.size(), segment) ||
        !vl_exif::readExifTiff(bytes.data() + segment.offset, segment.length, contents)) {
        ADD_FAILURE() << "no EXIF in " << file;
        return nullptr;
    }
    VlExifValues values;
    std::u16string caption;
    // The caption is a required output of the import and is dropped here; only the values go into
    // the result.
    importExifFields(contents.packets.data(), contents.packets.size(), values, caption);
    return std::make_unique<VlExifData>(values);
}

TEST_F(PhotoPropertiesTest, OnePhotosMarkupMatchesTheOracleWithItsTextsEscaped) {
    vl_test_process::TempDir dir;
    const std::string jpeg = dir.file("shot.jpg");
    // The image is 64 x 48 while the record says 640 x 480, so a pane that took its dimensions
    // from the file instead of the record would fail the comparison.
    sh("convert -size 64x48 xc:'#3366aa' " + jpeg);
    // The hash sign after a tag name makes exiftool take the raw number, so Flash is stored as 16
    // without going through its descriptive text.
    sh("exiftool -q -overwrite_original '-EXIF:DateTimeOriginal=2021:07:04 15:42:10' "
       "-EXIF:Make=Testmaker '-EXIF:Model=TM 1' -EXIF:ExposureTime=1/125 -EXIF:FNumber=2.8 "
       "-EXIF:FocalLength=5.8 -EXIF:ISO=200 '-EXIF:Flash#=16' -EXIF:ExposureCompensation=-0.33 "
       "'-EXIF:ExposureProgram#=2' '-EXIF:MeteringMode#=5' '-EXIF:WhiteBalance#=0' " +
       jpeg);

    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    struct Case {
        const char* what;
        std::u16string importPath;
        int rotation;
        uint32_t size;
        bool exif;
    };
    // The sizes cover different magnitudes: 1536 KB is one and a half megabytes, 1000 bytes is
    // less than one kilobyte, and 0 is the lower edge. Rotation 1 should turn 640 x 480 into 480 x
    // 640.
    const Case cases[] = {
        {"EXIF, markup characters in the name", u"C:\\pics\\a<b&c.jpg", 0, 1536 * 1024, true},
        {"no EXIF: only name and sizes have values", u"/home/u/plain.jpg", 0, 1000, false},
        {"a quarter turn swaps the size", u"/home/u/turned.jpg", 1, 3 * 1024 * 1024, false},
        {"no import path reads unknown", u"", 2, 0, false},
    };
    int rank = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoFacts facts;
        facts.importPath = c.importPath;
        facts.rotation = c.rotation;
        facts.size = c.size;
        facts.width = 640;
        facts.height = 480;
        if (c.exif) {
            facts.exif = exifOf(jpeg);
        }
        // The rank numbers the path as well, so the four cases leave photos p1 to p4 side by side
        // in one album.
        const std::u16string path = u"/vl/3/p" + osUtf8ToWide(std::to_string(rank));
        placePhoto(path, std::move(facts), static_cast<uint32_t>(rank));
        // Activates the album with nothing selected; the next line then picks just the photo of
        // this case, which stands at index rank - 1 behind those of the earlier cases.
        select(trip, 0);
        albums().selectPhoto(trip->getPhoto(rank - 1), trip, false, false);
        pane().SetSelection(&albums());
        ++rank;

        std::ostringstream json;
        // A null file tells the oracle that there is no EXIF to read. Width and height are passed
        // as recorded, before rotation, so the swap has to be worked out separately on each side.
        json << "{\"file\": " << (c.exif ? "\"" + jpeg + "\"" : "null")
             << ", \"import_path\": " << jsonText(c.importPath) << ", \"width\": 640"
             << ", \"height\": 480, \"rotation\": " << c.rotation << ", \"size\": " << c.size
             << "}";
        EXPECT_EQ(markup(), oracleOutput("single", json.str()));
    }
}

TEST_F(PhotoPropertiesTest, InAGroupAlbumTheContributorComesFirst) {
    auto album = std::make_unique<VlAlbum>();
    album->setPath(VlPath(kPhotoAlbum));
    album->setDisplayName(u"Team");
    album->setAlbumType(6);
    album->addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 1);
    // The group flag is set on a copy of the album's record, which then replaces the record in the
    // album. It has to happen before the album is placed, since the album set builds its album
    // from what is stored.
    auto record = std::make_unique<VlRecord>(album->getRecord());
    record->getOrCreateField("GroupAlbum").setBool(true);
    album->takeRecord(std::move(record));
    place(std::move(album));
    CAlbum* team = albums().findAlbumByPath(VlPath(kPhotoAlbum));
    ASSERT_NE(team, nullptr);
    ASSERT_TRUE(team->isGroupAlbum());

    // Built by hand because placePhoto has no way to set a contributor.
    auto photo = std::make_unique<VlPhoto>();
    photo->setPath(VlPath(u"/vl/3/p1"));
    photo->addMembership(VlPath(kPhotoAlbum), VlAlbum::kFiles, 1);
    photo->setImportPath(VlPath(u"/home/u/team.jpg"));
    photo->setSourceSize(800, 600);
    photo->setSourceFileSize(4096);
    // Nobody in the contacts has the address, so the address itself is the name.
    photo->setContributor(u"a<b@x.org");
    place(std::move(photo));
    select(team, 1);
    EXPECT_EQ(markup(), oracleOutput("single",
                                     "{\"import_path\": \"/home/u/team.jpg\", \"width\": 800, "
                                     "\"height\": 600, \"rotation\": 0, \"size\": 4096, "
                                     "\"group\": true, \"added_by\": \"a<b@x.org\"}"));
}

TEST_F(PhotoPropertiesTest, SeveralOwnPhotosShowTheSummaryAndTheBackedUpSize) {
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    // Two backed up (300 KB + 723 KB = 1023 KB), one only kept as a compressed copy.
    const uint32_t originals[] = {300 * 1024, 723 * 1024, 500 * 1024};
    // The temporary flag marks an original that is not kept on the server. The third photo's 500
    // KB must therefore stay out of the backed-up sum, although the photo still counts in the
    // total of 3 x 700 KB = 2100 KB.
    const bool temporary[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        PhotoFacts facts;
        facts.originalBytes = originals[i];
        facts.temporary = temporary[i];
        facts.size = 700 * 1024;
        placePhoto(u"/vl/3/p" + osUtf8ToWide(std::to_string(i + 1)), std::move(facts),
                   static_cast<uint32_t>(i + 1));
    }
    select(trip, 3);
    EXPECT_EQ(markup(),
              oracleOutput("summary", "{\"count\": 3, \"backed\": 2, \"total_kb\": 2100}"));
    EXPECT_EQ(text(pane().backupSizeValue()), u"1023 KB");
    // Several own photos get the pair of buttons; the check box and the address field belong to a
    // single photo and are hidden.
    EXPECT_TRUE(visible(pane().backupAllButton()));
    EXPECT_TRUE(visible(pane().backupNoneButton()));
    EXPECT_FALSE(visible(pane().backupCheck()));
    EXPECT_FALSE(visible(pane().urlEdit()));

    // One more KB backed up crosses into megabytes.
    stored(u"/vl/3/p1")->getFileInfo(VlImg::kVariantOriginal)->setCbTotal(301 * 1024);
    // The selection is unchanged, so a plain update must read the record again: 301 + 723 = 1024
    // KB, which is 1.00 MB.
    pane().UpdateContents();
    EXPECT_EQ(text(pane().backupSizeValue()), u"1.00 MB");
}

TEST_F(PhotoPropertiesTest, SizesOfAHugeSelectionAddUpWithoutWrapping) {
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    // 1000 photos of 5 MB are 5,242,880,000 bytes, more than the 4,294,967,296 that 32 bits can
    // count. A wrapped sum would read 904.00 MB instead of 5000.00 MB.
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        PhotoFacts facts;
        facts.originalBytes = 5u * 1024 * 1024;
        facts.size = 5u * 1024 * 1024;
        // Not pumping after each of the 1000 photos saves time; the single pump after the loop
        // lets the album take them all in, and the count is checked before anything is selected.
        placePhoto(u"/vl/3/p" + osUtf8ToWide(std::to_string(i + 1)), std::move(facts),
                   static_cast<uint32_t>(i + 1), false);
    }
    desktop.pumpUntilIdle();
    ASSERT_EQ(trip->getPhotoCount(), kCount);
    select(trip, kCount);
    EXPECT_EQ(text(pane().backupSizeValue()), u"5000.00 MB");
    EXPECT_EQ(markup(), oracleOutput("summary",
                                     "{\"count\": 1000, \"backed\": 1000, \"total_kb\": 5120000}"));
}

TEST_F(ReceivedPhotoPropertiesTest, ReceivedPhotosShowWhatSizeIsAvailable) {
    CAlbum* hike = placeHike();
    ASSERT_NE(hike, nullptr);
    // The whole test depends on this: the pane chooses its texts for received photos by whose
    // album they are in.
    ASSERT_FALSE(hike->isMine());
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    PhotoFacts received;
    received.originalBytes = 2048 * 1024;
    placePhoto(u"/vl/10001/h1", std::move(received), 1, true, kPhotoHike);
    PhotoFacts compressed;
    // An original whose data is not synced is what makes the pane call the photo compressed,
    // whatever size its record holds.
    compressed.synced = false;
    placePhoto(u"/vl/10001/h2", std::move(compressed), 2, true, kPhotoHike);
    placePhoto(u"/vl/3/p1", PhotoFacts{}, 1);
    ASSERT_EQ(hike->getPhotoCount(), 2);

    struct Case {
        const char* what;
        // Each pair is an album and the index of a photo in it, so that one selection can span two
        // albums.
        std::vector<std::pair<CAlbum*, int>> photos;
        const char16_t* title;
        const char16_t* value;
    };
    // The mixed selection has to stay last, because the markup check after the loop reads what the
    // final case leaves selected. Its size is 2048 + 200 = 2248 KB, and 2248 / 1024 = 2.195, shown
    // as 2.20 MB.
    const Case cases[] = {
        {"one received original", {{hike, 0}}, u"Available Size:", u"Original"},
        {"one compressed copy", {{hike, 1}}, u"Available Size:", u"Compressed"},
        // 2048 KB of Ann's original and 200 KB of the user's.
        {"the user's and Ann's", {{trip, 0}, {hike, 0}}, u"Total Size", u"2.20 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        albums().clearSelection();
        for (size_t i = 0; i < c.photos.size(); ++i) {
            CAlbum* album = c.photos[i].first;
            albums().selectPhoto(album->getPhoto(c.photos[i].second), album, i > 0, false);
        }
        pane().SetSelection(&albums());
        EXPECT_EQ(pane().GetTitle(),
                  u"To save this photo to your PC, click File > Export/Save Photos.");
        EXPECT_EQ(text(pane().availableTitle()), c.title);
        EXPECT_EQ(text(pane().availableValue()), c.value);
        EXPECT_TRUE(visible(pane().availableValue()));
        EXPECT_FALSE(visible(pane().backupCheck()));
        EXPECT_FALSE(visible(pane().backupAllButton()));
        EXPECT_FALSE(visible(pane().urlEdit()));
    }
    // Several photos of which not all are the user's: nothing between the font tags.
    EXPECT_EQ(markup(), "<font size=\"90%\" face=\"Verdana\"></font>");
}

// ---- Address and tag ---------------------------------------------------------------------------

TEST_F(PhotoPropertiesTest, APublicAlbumsPhotoShowsItsAddressAndEmbedTag) {
    CAlbum* trip = placeAlbum(kPhotoAlbum, true, true);
    ASSERT_NE(trip, nullptr);
    // Guards the setup: the address is expected for a public album, and the two grants have to add
    // up to that state.
    ASSERT_EQ(trip->getShareState(), CAlbumCommon::kSharePublic);
    placePhoto(u"/vl/3/p1", PhotoFacts{}, 1);
    select(trip, 1);
    // Host and user name come from the login set up in SetUp; the album and photo parts are the
    // datastore paths as they stand, with their slashes not encoded.
    const std::string url = std::string("http://") + kWebHost + "/redirect/desktop/1.0/user/" +
                            kDisplayName + "/photos?album=/vl/3/trip&photo=/vl/3/p1&size=image";
    EXPECT_EQ(wideToOsUtf8(text(pane().urlEdit())), url);
    EXPECT_EQ(wideToOsUtf8(text(pane().tagEdit())), std::string("<a href=\"http://") + kWebHost +
                                                        "\" target=\"_blank\"><img src=\"" + url +
                                                        "\" border=\"0\" alt=\"Photos\"></a>");

    // A click selects the whole text; a drag keeps the dragged part.
    const int length = static_cast<int>(text(pane().urlEdit()).size());
    desktop.click(desktop.centerOf(pane().urlEdit().m_hWnd));
    desktop.pumpUntilIdle();
    int start = -1;
    int end = -1;
    pane().urlEdit().GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, length);

    CRect tag;
    pane().tagEdit().GetWindowRect(&tag);
    // The drag covers 37 pixels from near the left edge, enough for some characters but not for
    // the whole tag. The selection must therefore be neither empty nor complete.
    desktop.drag(POINT{tag.left + 3, tag.CenterPoint().y},
                 POINT{tag.left + 40, tag.CenterPoint().y});
    desktop.pumpUntilIdle();
    pane().tagEdit().GetSel(start, end);
    EXPECT_LT(end - start, static_cast<int>(text(pane().tagEdit()).size()));
    EXPECT_GT(end - start, 0);
}

TEST_F(PhotoPropertiesTest, APrivateAlbumHasNoAddress) {
    struct Case {
        const char16_t* album;
        bool anonRead;
        const char16_t* shown;
    };
    // Both albums lack public read and so have no address, but the wording depends on whether
    // anonymous viewers are let in.
    const Case cases[] = {
        {u"/vl/3/closed", false, u"n/a for private albums"},
        {u"/vl/3/unlisted", true, u"(Unavailable for private albums)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.album));
        CAlbum* album = placeAlbum(c.album, false, c.anonRead);
        ASSERT_NE(album, nullptr);
        ASSERT_EQ(album->isClosedToAnonymous(), !c.anonRead);
        auto photo = std::make_unique<VlPhoto>();
        // Appending a letter gives each case its own photo path, such as /vl/3/closedp, so the two
        // cases do not share a record.
        photo->setPath(VlPath(std::u16string(c.album) + u"p"));
        photo->addMembership(VlPath(c.album), VlAlbum::kFiles, 1);
        place(std::move(photo));
        select(album, 1);
        EXPECT_EQ(text(pane().urlEdit()), c.shown);
        EXPECT_EQ(text(pane().tagEdit()), c.shown);
        if (c.anonRead) {
            continue;  // the longer text scrolls in its field
        }
        // The closed album's text shows whole, clear of the field's border: its ink spans
        // the text's width in the field's font.
        desktop.pumpUntilIdle();
        for (CUrlEdit* field : {&pane().urlEdit(), &pane().tagEdit()}) {
            // The scan leaves out the outermost pixel on each side, so that the border is not
            // taken for ink.
            const test::Image shot = desktop.snapshot(field->m_hWnd);
            const auto [first, last] =
                photos_ui_test::inkColumns(shot, RECT{1, 1, shot.width() - 1, shot.height() - 1});
            HDC dc = GetDC(field->m_hWnd);
            // The width must be measured in the field's own font, as a fresh device context starts
            // with the default one. The old font is selected back before the context is released.
            const HGDIOBJ old = SelectObject(dc, field->GetFont()->GetSafeHandle());
            const int width = GetTextExtent(dc, c.shown).cx;
            SelectObject(dc, old);
            ReleaseDC(field->m_hWnd, dc);
            ASSERT_GE(first, 0) << "nothing drawn";
            // The scan starts at column 1 and ends at width - 2, so ink from column 2 to width - 3
            // means that one clear column remains between text and border on either side.
            EXPECT_GE(first, 2);
            EXPECT_LE(last, shot.width() - 3);
            // Glyphs' side bearings take a pixel or two off each end.
            EXPECT_GE(last - first + 1, width - 4);
        }
    }
}

// ---- Backup of originals -----------------------------------------------------------------------

TEST_F(PhotoPropertiesTest, TheHeaderFollowsTheOriginalsState) {
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    struct Case {
        bool synced, temporary, present;
        const char16_t* title;
        int check;
    };
    // The cases differ in the server flag and the temporary flag. An original that is not yet on
    // the server still shows a ticked box, since it is going to be backed up; only the temporary
    // one is unticked.
    const Case cases[] = {
        {true, false, true, u"This photo has been automatically backed up to our server.", 1},
        {true, false, false, u"This photo will be backed up to our server.", 1},
        {true, true, true,
         u"Backing up originals lets you back up, restore, and share full-resolution photos.", 0},
    };
    int rank = 1;
    for (const Case& c : cases) {
        PhotoFacts facts;
        facts.synced = c.synced;
        facts.temporary = c.temporary;
        facts.present = c.present;
        placePhoto(u"/vl/3/p" + osUtf8ToWide(std::to_string(rank)), std::move(facts),
                   static_cast<uint32_t>(rank));
        albums().selectPhoto(trip->getPhoto(rank - 1), trip, false, false);
        pane().SetSelection(&albums());
        EXPECT_EQ(pane().GetTitle(), c.title);
        EXPECT_EQ(pane().backupCheck().GetCheck(), c.check);
        ++rank;
    }
}

TEST_F(PhotoPropertiesTest, ClearingTheBoxOnALimitedPlanAsksFirst) {
    // A positive limit, here 1 GB, gives quota kind 1. Other tests use -1 for an unlimited plan,
    // kind 0, and 0 for no quota, kind 2.
    setQuota(1ll << 30, 0);
    ASSERT_EQ(storeMirror().getOriginalsQuotaKind(), 1);
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    placePhoto(u"/vl/3/p1", PhotoFacts{}, 1);
    placePhoto(u"/vl/3/p2", PhotoFacts{}, 2);
    select(trip, 1);
    ASSERT_EQ(pane().backupCheck().GetCheck(), BST_CHECKED);

    // No: nothing changes and the box is ticked again.
    std::u16string message;
    // The handler is registered first because the click opens a modal dialog and would otherwise
    // wait for an answer. It copies the message while the dialog still exists, then cancels.
    desktop.onModal(test::Caption(u"Please Confirm"), [&](HWND w) {
        message =
            CWnd::FromHandle(GetDlgItem(w, CCompressedWarningDlg::kMessageId))->GetWindowText();
        desktop.clickControl(w, IDCANCEL);
    });
    clickBackupBox();
    desktop.pumpUntilIdle();
    EXPECT_EQ(message,
              u"If you uncheck \"back up original\", you can only turn it on again if you have not "
              u"moved or deleted the original file on your PC.\nDo you want to continue?");
    EXPECT_EQ(pane().backupCheck().GetCheck(), BST_CHECKED);
    EXPECT_FALSE(stored(u"/vl/3/p1")->getFileInfo(VlImg::kVariantOriginal)->isFileDataTemporary());

    // Yes with "Don't show this again": released, and the preference stored off.
    desktop.onModal(test::Caption(u"Please Confirm"), [&](HWND w) {
        desktop.clickControl(w, CCompressedWarningDlg::kDontShowAgainId);
        desktop.clickControl(w, IDOK);
    });
    clickBackupBox();
    // The save is asynchronous, so the test waits for the stored flag before it looks at the
    // preference.
    EXPECT_TRUE(storedTemporary(u"/vl/3/p1"));
    EXPECT_FALSE(desktopPreferences().showCompressedWarning);
    // Checks the stored record as well as the preference in memory, since a change kept only in
    // memory would be lost at the next start.
    const auto fields =
        main_frame_test::storedFields(store().session, desktopPreferences().getPath());
    EXPECT_EQ(main_frame_test::payloadOf(fields, "PREF_SHOW_COMPRESSED_WARNING"), "0");

    // Later releases ask nothing.
    albums().selectPhoto(trip->getPhoto(1), trip, false, false);
    pane().SetSelection(&albums());
    ASSERT_EQ(pane().backupCheck().GetCheck(), BST_CHECKED);
    // No dialog is expected now. If one did appear, this handler would close it, so the test would
    // fail on the flag instead of hanging.
    bool asked = false;
    desktop.onModal(test::Caption(u"Please Confirm"), [&](HWND w) {
        asked = true;
        desktop.clickControl(w, IDCANCEL);
    });
    clickBackupBox();
    EXPECT_TRUE(storedTemporary(u"/vl/3/p2"));
    EXPECT_FALSE(asked);
}

TEST_F(PhotoPropertiesTest, AnUnlimitedPlanKeepsEveryOriginal) {
    setQuota(-1, 0);
    ASSERT_EQ(storeMirror().getOriginalsQuotaKind(), 0);
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    placePhoto(u"/vl/3/p1", PhotoFacts{}, 1);
    placePhoto(u"/vl/3/p2", PhotoFacts{}, 2);
    select(trip, 1);
    desktop.answerMessageBox(test::TextHas(u"unlimited backup plan"), IDOK);
    clickBackupBox();
    desktop.pumpUntilIdle();
    // The list of message boxes grows through the test, which is why the second part expects two
    // and looks at index 1.
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You are subscribed to the unlimited backup plan so this box will always remain "
              u"checked.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    EXPECT_EQ(pane().backupCheck().GetCheck(), BST_CHECKED);

    select(trip, 2);
    desktop.answerMessageBox(test::TextHas(u"unlimited backup plan"), IDOK);
    desktop.clickControl(pane().m_hWnd, CImagePropertiesView::kBackupNoneId);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    EXPECT_EQ(desktop.messageBoxes()[1].text,
              u"You are subscribed to the unlimited backup plan so all your original photos will "
              u"be backed up automatically.");
    // Neither the check box nor the button for backing up none may release an original on this
    // plan, so the flag must still be clear after both.
    EXPECT_FALSE(stored(u"/vl/3/p1")->getFileInfo(VlImg::kVariantOriginal)->isFileDataTemporary());
}

TEST_F(PhotoPropertiesTest, WithoutQuotaForOriginalsTickingShowsTheNoticeAndEndsUnticked) {
    setQuota(0, 0);
    ASSERT_EQ(storeMirror().getOriginalsQuotaKind(), 2);
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    PhotoFacts facts;
    // The box has to start out unticked, so that the click is an attempt to turn the backup on.
    facts.temporary = true;
    placePhoto(u"/vl/3/p1", std::move(facts), 1);
    select(trip, 1);
    ASSERT_EQ(pane().backupCheck().GetCheck(), BST_UNCHECKED);
    bool shown = false;
    desktop.onModal(test::Caption(u"Back up originals online"), [&](HWND w) {
        shown = true;
        desktop.clickControl(w, IDCANCEL);
    });
    clickBackupBox();
    desktop.pumpUntilIdle();
    EXPECT_TRUE(shown);
    EXPECT_EQ(pane().backupCheck().GetCheck(), BST_UNCHECKED);
}

TEST_F(PhotoPropertiesTest, TheInfoButtonExplainsThePlan) {
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    placePhoto(u"/vl/3/p1", PhotoFacts{}, 1);
    select(trip, 1);
    // Only the notice of a limited plan offers its limited-time term.
    const struct {
        int64_t quota;
        bool limitedTerm;
    } cases[] = {{-1, false}, {1ll << 30, true}, {0, true}};
    // The same photo and pane serve all three plans; only the quota changes between clicks, so the
    // button has to look at the plan each time it is pressed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quota);
        setQuota(c.quota, 0);
        bool shown = false;
        bool term = false;
        desktop.onModal(test::Caption(u"Back up originals online"), [&](HWND w) {
            shown = true;
            // Looks the control up by its ID in whichever notice opened; null means that the
            // notice does not have it. Only the unlimited plan is expected to lack it.
            term = GetDlgItem(w, CBackupOrigsFreeWithQuotaDialog::kLimitedTerm) != nullptr;
            desktop.clickControl(w, IDOK);
        });
        desktop.clickControl(pane().m_hWnd, CImagePropertiesView::kBackupInfoId);
        desktop.pumpUntilIdle();
        EXPECT_TRUE(shown);
        EXPECT_EQ(term, c.limitedTerm);
    }
}

TEST_F(PhotoPropertiesTest, MissingOriginalsAreNamed) {
    // The quota has to admit the originals, or they would be refused for lack of space and the
    // missing files would not be reported.
    reachQuota(1ll << 30);
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    for (int i = 0; i < 2; ++i) {
        PhotoFacts facts;
        facts.temporary = true;
        // Neither path exists, so reading the source file has to fail. The two names differ to
        // show that the joint message lists both.
        facts.importPath = i == 0 ? u"/nowhere/a.jpg" : u"/nowhere/b.jpg";
        placePhoto(u"/vl/3/p" + osUtf8ToWide(std::to_string(i + 1)), std::move(facts),
                   static_cast<uint32_t>(i + 1));
    }

    // One photo: its import path, and the box back to what is stored.
    select(trip, 1);
    desktop.answerMessageBox(test::TextHas(u"cannot be found"), IDOK);
    clickBackupBox();
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"The original file cannot be found at /nowhere/a.jpg. Please reimport this file "
              u"to backup the original.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Photos");
    // The failed attempt leaves the photo as it was, so the box shows the truth.
    const VlFileInfo* original = stored(u"/vl/3/p1")->getFileInfo(VlImg::kVariantOriginal);
    EXPECT_TRUE(original->isFileDataTemporary());
    EXPECT_EQ(pane().backupCheck().GetCheck(), BST_UNCHECKED);

    // Both: one message naming both.
    select(trip, 2);
    desktop.answerMessageBox(test::TextHas(u"could not be found"), IDOK);
    desktop.clickControl(pane().m_hWnd, CImagePropertiesView::kBackupAllId);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    // For several photos the message gives just the file names, in selection order, where the
    // message for one photo gives the full path.
    EXPECT_EQ(desktop.messageBoxes()[1].text,
              u"The following files could not be found:  a.jpg, b.jpg.  Please reimport them to "
              u"back up the originals.");
    EXPECT_EQ(desktop.messageBoxes()[1].type, static_cast<UINT>(MB_OK));
}

// The quota refuses the original (200 KB against 100 KB): the account is reported full, no
// message calls the file missing, and the photo and the box stay as they were.
TEST_F(PhotoPropertiesTest, AnOriginalTheQuotaRefusesLeavesTheBoxUnticked) {
    reachQuota(100 * 1024);
    CAlbum* trip = placeAlbum(kPhotoAlbum);
    ASSERT_NE(trip, nullptr);
    vl_test_process::TempDir dir;
    const std::string source = dir.file("a.jpg");
    // The source file exists and has the full 200 KB, so the only thing that can stop the backup
    // is the limit of 100 KB.
    std::ofstream(source) << std::string(200 * 1024, 'x');
    PhotoFacts facts;
    facts.temporary = true;
    facts.synced = false;
    facts.importPath = osUtf8ToWide(source);
    placePhoto(u"/vl/3/p1", std::move(facts), 1);
    select(trip, 1);
    ASSERT_EQ(pane().backupCheck().GetCheck(), BST_UNCHECKED);
    // The decoded record is kept so that any field changed by the refused attempt shows up, not
    // just the temporary flag.
    const auto before = vl_photo_test::decodeRecord(stored(u"/vl/3/p1")->getRecord());
    clickBackupBox();
    desktop.pumpUntilIdle();
    EXPECT_TRUE(storeMirror().accountReportedFull());
    EXPECT_TRUE(desktop.messageBoxes().empty());
    EXPECT_EQ(pane().backupCheck().GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(vl_photo_test::decodeRecord(stored(u"/vl/3/p1")->getRecord()), before);
}

TEST_F(PhotoPropertiesTest, APaneWhoseControlCannotBeMadeIsNotMade) {
    // The index selects which control fails to be made. Trying several checks that Create reports
    // failure early and late in the sequence, not just for the first control.
    for (int index : {0, 4, 12}) {
        SCOPED_TRACE(index);
        CImagePropertiesView::setFailControlForTesting(index);
        auto* failing = new CImagePropertiesView;
        EXPECT_FALSE(failing->Create(nullptr, u"", WS_CHILD, CRect(0, 0, 206, 600),
                                     contentView().rightWnd(), CImagePropertiesView::kViewId,
                                     nullptr));
    }
}

}  // namespace
