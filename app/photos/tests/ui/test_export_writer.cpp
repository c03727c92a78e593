// The export's names, folders, notices and writer, checked against files on disk with
// ImageMagick, exiftool and djpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/session/vl_datastore_session.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_image.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "status/vl_photos_status_manager.h"
#include "test_support.h"
#include "ui/export/export_names.h"
#include "ui/export/vl_export_file_ref_listener.h"
#include "ui/export/vl_export_status_task.h"

namespace {

using photos_test::quoted;
using photos_test::run;

// The export functions take UTF-16 while std::filesystem and the shell commands take bytes, so
// every path is converted on the way in and again before it is compared.
std::u16string wide(const std::string& text) {
    return osUtf8ToWide(text);
}
std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}

// Gives each test its own temporary folder with an empty "out" inside. The umask belongs to the
// whole process, so it is fixed here and put back in TearDown.
class ExportFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // With 022 a file asked for as 666 ends as 644 and a folder asked for as 777 as 755; the
        // mode checks in the tests rely on these values.
        m_oldMask = ::umask(022);
        // mkdtemp replaces the six X in place, so this must be a writable string; after the call
        // it holds the real path.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vl_export_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once mkdtemp has succeeded. TearDown also runs when an assertion ends SetUp
        // early, and an empty root then gives remove_all nothing to delete.
        m_root = pattern;
        ASSERT_EQ(makeExportFolder(wide(file("out"))), 0);
    }
    void TearDown() override {
        // The error_code overload doesn't throw on file system errors, so the umask is still
        // restored when the clean-up fails.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        ::umask(m_oldMask);
    }
    // The name must be relative: with an absolute one, operator/ drops m_root. A trailing slash in
    // the name is kept.
    std::string file(const std::string& name) const { return (m_root / name).string(); }
    void touch(const std::string& name) const { std::ofstream(file(name)) << "x"; }
    // A 3000 x 2000 JPEG with a camera make.
    std::string makeJpeg(const std::string& name, const std::string& exifArgs = "") const {
        // Quality 92 is the mark of the untouched source in later checks. exifArgs goes into the
        // command unquoted, so it can hold several options.
        const std::string path = file(name);
        run("convert -size 3000x2000 gradient:red-blue -quality 92 " + quoted(path));
        run("exiftool -q -overwrite_original -Make=Testmaker " + exifArgs + " " + quoted(path));
        return path;
    }
    // Octal permissions with the newline that stat prints, hence "644\n" in the comparisons.
    std::string mode(const std::string& path) const { return run("stat -c %a " + quoted(path)); }

    std::filesystem::path m_root;
    mode_t m_oldMask = 0;
};

TEST(ExportNames, CleanComponentsStayInsideTheFolder) {
    // Forbidden characters are dropped first, then dots and spaces at both ends, and the fallback
    // is used if nothing remains. The row with the backslash becomes "....x" and then "x"; ".."
    // becomes empty and so "Album".
    const struct {
        std::u16string name;
        std::u16string expected;
    } cases[] = {
        {u"a/b:c*", u"abc"},       {u"..", u"Album"},
        {u".", u"Album"},          {u"", u"Album"},
        {u" . trip . ", u"trip"},  {u"a\nb.jpg", u"ab.jpg"},
        {u"..\\../x?<>|\"", u"x"}, {u"IMG_0001.jpg", u"IMG_0001.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(cleanPathComponent(c.name, u"Album")), narrow(c.expected))
            << narrow(c.name);
    }
    EXPECT_EQ(narrow(SanitizeFileName(u"a/b\\c\"d:e?f*g<h>i|j")), "abcdefghij");

    // The limit counts UTF-8 bytes, not characters: each é takes two, so this name has 604 bytes.
    // The cut has to come out of the stem, because the extension must survive.
    const std::u16string longName = std::u16string(300, u'\u00e9') + u".jpg";
    const std::string shortened = narrow(cleanPathComponent(longName, u"Photo"));
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - 4), ".jpg");

    EXPECT_TRUE(isInsideFolder(u"/t/out/", u"/t/out/a.jpg"));
    // Comparing the start of the text isn't enough: this path begins with the folder but climbs
    // out of it, and "/t/outside" below shares the same first letters.
    EXPECT_FALSE(isInsideFolder(u"/t/out", u"/t/out/../a.jpg"));
    EXPECT_FALSE(isInsideFolder(u"/t/out", u"/t/out"));
    EXPECT_FALSE(isInsideFolder(u"/t/out", u"/t/outside/a.jpg"));
}

TEST(ExportNames, NoticesReadAsTheUserSeesThem) {
    // The texts are compared byte for byte, including the gap between sentences: the row for one
    // photo that also needs a download has one space after "size.", the others have two. Wording
    // changes with the counts, from "This photo" through "One of these photos" to "2 of these
    // photos".
    const struct {
        int d;
        bool original;
        int m;
        int n;
        const char* text;
    } cases[] = {
        {1, false, 0, 1, "The photo you are exporting must be downloaded first."},
        {2, false, 0, 5,
         "Out of 5 photos to be exported, 2 must be downloaded first.  This may take a few "
         "minutes to complete."},
        {1, true, 1, 1,
         "This photo is no longer available at original size. It will be exported at a lower "
         "resolution and must be downloaded first."},
        {0, true, 1, 3,
         "One of these photos is no longer available at original size.  It will be exported at "
         "a lower resolution."},
        {0, true, 2, 3,
         "2 of these photos are no longer available at original size.  They will be exported at "
         "a lower resolution."},
        {0, true, 1, 1,
         "This photo is no longer available at original size.  It will be exported at a lower "
         "resolution."},
        {2, true, 2, 4,
         "2 of the 4 photos are no longer available at original size.  They will be exported at "
         "a lower resolution and 2 must be downloaded first.  This may take a few minutes to "
         "complete."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(BuildExportNotice(c.d, c.original, c.m, c.n)), c.text)
            << c.d << ' ' << c.original << ' ' << c.m << ' ' << c.n;
    }
}

TEST_F(ExportFolder, TakenNamesGetTheNextNumberBeforeTheExtension) {
    touch("IMG_0001.jpg");
    const std::u16string planned = wide(file("IMG_0001.jpg"));
    // This call only proposes a name and creates nothing, which is why the claim below still gets
    // 001.
    EXPECT_EQ(narrow(MakeUniqueExportPath(planned)), file("IMG_0001001.jpg"));

    std::u16string claimed = planned;
    ASSERT_EQ(claimExportPath(claimed), 0);
    EXPECT_EQ(narrow(claimed), file("IMG_0001001.jpg"));
    // claimExportPath rewrites its argument, so it is reset to the planned name. The first claim
    // left a file behind, so this one moves on to 002.
    claimed = planned;
    ASSERT_EQ(claimExportPath(claimed), 0);
    EXPECT_EQ(narrow(claimed), file("IMG_0001002.jpg"));
    EXPECT_EQ(mode(file("IMG_0001002.jpg")), "644\n");

    // A dot in a folder's name is not the file's extension.
    std::filesystem::create_directory(file("x.y"));
    // The only dot is in the folder part; taking the last dot of the whole path would give
    // "x001.y/scan".
    touch("x.y/scan");
    EXPECT_EQ(narrow(MakeUniqueExportPath(wide(file("x.y/scan")))), file("x.y/scan001"));

    // Two photos planned with one name get two names before anything is written.
    ExportPathPlan plan;
    // No twin.jpg exists on disk, so the second name can only differ because the plan remembers
    // the first.
    const std::u16string twin = wide(file("twin.jpg"));
    EXPECT_EQ(narrow(plan.reserve(twin)), file("twin.jpg"));
    EXPECT_EQ(narrow(plan.reserve(twin)), file("twin001.jpg"));

    // Writers racing for one name each take their own.
    std::vector<std::u16string> names(8, wide(file("race.jpg")));
    // Each thread changes its own element through a reference, so the vector must not be resized
    // until all have been joined.
    std::vector<std::thread> writers;
    for (auto& name : names)
        writers.emplace_back([&name] { claimExportPath(name); });
    for (auto& writer : writers)
        writer.join();
    // A set drops equal strings, so two writers that ended with one path would make it smaller
    // than 8.
    std::set<std::u16string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
}

TEST_F(ExportFolder, FoldersAreMadeForTheUserAndAFileInTheWayIsAnError) {
    const std::string folder = file("Pictures/Velmorant/Trip");
    EXPECT_EQ(makeExportFolder(wide(folder)), 0);
    EXPECT_EQ(mode(folder), "755\n");
    // Parent folders made on the way must get the same mode as the last one.
    EXPECT_EQ(mode(file("Pictures/Velmorant")), "755\n");
    EXPECT_EQ(makeExportFolder(wide(folder)), 0);  // existing is fine

    touch("blocked");
    // The result is 0 or an errno value. For a path below the file, only failure is required, not
    // a particular code.
    EXPECT_EQ(makeExportFolder(wide(file("blocked"))), ENOTDIR);
    EXPECT_NE(makeExportFolder(wide(file("blocked/sub"))), 0);
}

TEST_F(ExportFolder, MediumIsReducedEncodedAndCarriesExifAndCaption) {
    const std::string source = makeJpeg("source.jpg");
    ASSERT_EQ(run("identify -format '%w %h' " + quoted(source)), "3000 2000");
    VlPhoto photo;
    // The setting q is stored as q * 8 + 20, so 7 gives 76, 0 gives 20 and 10 gives 100. The 800 x
    // 600 box is limited by width: 3000 x 2000 shrinks by 800/3000 to 800 x 533.
    const struct {
        int quality;
        const char* expected;
    } cases[] = {{7, "800 533 76"}, {0, "800 533 20"}, {10, "800 533 100"}};
    for (const auto& c : cases) {
        VlImage image;
        image.m_quality = c.quality * 8 + 20;
        image.m_caption = u"Hello";
        auto exif = std::make_unique<VlExifData>();
        exif->values().m_camMake = u"Testmaker";
        image.setExif(std::move(exif));
        // All three rounds plan the same path, and the writer returns the one it really used: the
        // plain name, then 001, then 002. Checks must use the returned path.
        const std::u16string written =
            writeExportFile(wide(source), photo, image, wide(file("out/IMG_0001.jpg")), 800, 600);
        ASSERT_FALSE(written.empty());
        const std::string path = narrow(written);
        EXPECT_EQ(run("identify -format '%w %h %Q' " + quoted(path)), c.expected);
        EXPECT_EQ(mode(path), "644\n");
        // Only the first round finds the plain name free.
        if (c.quality == 7) {
            EXPECT_EQ(path, file("out/IMG_0001.jpg"));
            EXPECT_EQ(run("exiftool -s3 -XPComment " + quoted(path)), "Hello\n");
            EXPECT_EQ(run("exiftool -s3 -Make " + quoted(path)), "Testmaker\n");
        }
    }
    EXPECT_TRUE(std::filesystem::exists(file("out/IMG_0001002.jpg")));
}

TEST_F(ExportFolder, AQuarterTurnIsAppliedOnceNotAgainByViewers) {
    const std::string source = makeJpeg("source.jpg");
    VlPhoto photo;
    photo.setRotation(1, false);
    VlImage image;
    image.m_quality = 76;
    // The turn is given both in the photo and in the image record.
    image.m_rotation = static_cast<int16_t>(photo.getRotation());
    // As a photo imported with Orientation 6 carries it in its record.
    auto exif = std::make_unique<VlExifData>();
    // Orientation 6 tells viewers to turn the picture a quarter. Written out beside pixels that
    // are already turned, it would turn them twice.
    exif->values().m_orient = 6;
    image.setExif(std::move(exif));
    const std::string path =
        narrow(writeExportFile(wide(source), photo, image, wide(file("out/turned.jpg")), 800, 600));
    ASSERT_FALSE(path.empty());
    // With -n exiftool prints the number instead of a description; 1 means upright.
    EXPECT_EQ(run("exiftool -s3 -n -Orientation " + quoted(path)), "1\n");
    // -auto-orient obeys the tag as a viewer would, so a leftover 6 would show up as swapped
    // sides. The expected size is 800 x 533 turned; fitting the turned picture into the box would
    // give 400 x 600.
    EXPECT_EQ(run("convert " + quoted(path) + " -auto-orient -format '%w %h' info:"), "533 800");
}

TEST_F(ExportFolder, OriginalsAreCopiedAndFailuresLeaveNothing) {
    const std::string source = makeJpeg("source.jpg");
    VlPhoto photo;
    // For a photo without edits both negative widths give a byte-for-byte copy; the crop further
    // down is what tells them apart.
    for (int width : {-2, -1}) {
        VlImage image;
        const std::string path = narrow(
            writeExportFile(wide(source), photo, image, wide(file("out/copy.jpg")), width, width));
        ASSERT_FALSE(path.empty());
        // cmp prints nothing when the files match, so the echo turns a match into text that can be
        // compared.
        EXPECT_EQ(run("cmp " + quoted(source) + " " + quoted(path) + " && echo same"), "same\n");
        EXPECT_EQ(mode(path), "644\n");
    }

    // A cropped photo: "without edits" stays the original file, "best for printing" is the
    // cropped picture at full resolution with the encoder's own quality.
    VlPhoto cropped;
    cropped.setSourceSize(3000, 2000);
    // The corners are inclusive: 0 to 1499 is 1500 pixels wide and 0 to 999 is 1000 high.
    cropped.setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 1499, 999));
    cropped.updateMasterEditHash();
    // 92 is the quality makeJpeg gave the source; 85 appears although m_quality is left unset
    // here.
    for (const auto& [width, expected] :
         {std::pair{-2, "3000 2000 92"}, std::pair{-1, "1500 1000 85"}}) {
        VlImage image;
        const std::string path = narrow(writeExportFile(wide(source), cropped, image,
                                                        wide(file("out/crop.jpg")), width, width));
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(run("identify -format '%w %h %Q' " + quoted(path)), expected);
        if (width == -2) {
            EXPECT_EQ(run("cmp " + quoted(source) + " " + quoted(path) + " && echo same"),
                      "same\n");
        }
    }

    // An undecodable source and a missing one write nothing, not even an empty file.
    std::ofstream(file("broken.jpg")) << "not a picture";
    // The two failures take different ways: 800 x 600 has to decode the source, while -2 copies
    // it.
    VlImage image;
    EXPECT_TRUE(
        writeExportFile(wide(file("broken.jpg")), photo, image, wide(file("out/b.jpg")), 800, 600)
            .empty());
    EXPECT_TRUE(
        writeExportFile(wide(file("missing.jpg")), photo, image, wide(file("out/m.jpg")), -2, -2)
            .empty());
    // Claiming a name creates a file, so a failed export must not leave its claim behind.
    EXPECT_FALSE(std::filesystem::exists(file("out/b.jpg")));
    EXPECT_FALSE(std::filesystem::exists(file("out/m.jpg")));
}

TEST_F(ExportFolder, TwoPhotosOfOneNameWrittenTogetherGiveTwoWholeFiles) {
    const std::string first = makeJpeg("a.jpg");
    const std::string second = file("b.jpg");
    // Upright and in other colours, so the two results can't be equal by chance.
    run("convert -size 2000x3000 gradient:green-white -quality 92 " + quoted(second));
    VlPhoto photo;
    std::u16string results[2];
    const std::u16string planned = wide(file("out/IMG_0001.jpg"));
    // Each thread has its own VlImage and its own result slot; the photo and the planned path are
    // shared.
    std::thread one([&] {
        VlImage image;
        image.m_quality = 76;
        results[0] = writeExportFile(wide(first), photo, image, planned, 800, 600);
    });
    std::thread two([&] {
        VlImage image;
        image.m_quality = 76;
        results[1] = writeExportFile(wide(second), photo, image, planned, 800, 600);
    });
    one.join();
    two.join();
    ASSERT_FALSE(results[0].empty());
    ASSERT_FALSE(results[1].empty());
    ASSERT_NE(results[0], results[1]);
    for (const auto& result : results) {
        // djpeg decodes the whole file and also exits non-zero on warnings such as truncated data,
        // so "ok" means a complete picture.
        EXPECT_EQ(run("djpeg " + quoted(narrow(result)) + " >/dev/null && echo ok"), "ok\n");
    }
    // Read from standard input, because sha256sum would otherwise print the file names and the
    // outputs would always differ.
    EXPECT_NE(run("sha256sum < " + quoted(narrow(results[0]))),
              run("sha256sum < " + quoted(narrow(results[1]))));
}

TEST_F(ExportFolder, PlannedNamesFollowTheChosenNaming) {
    ExportNaming common;
    common.folder = wide(file("out"));
    common.commonBase = true;
    common.baseName = u"Trip";
    // With a common base the number starts at 001 even though the plain name is free. Nothing is
    // written between the calls, so the count doesn't come from the disk.
    for (const char* expected : {"out/Trip001.jpg", "out/Trip002.jpg", "out/Trip003.jpg"}) {
        EXPECT_EQ(narrow(buildExportPath(common, u"IMG_0001.jpg", u"Album", false)),
                  file(expected));
    }

    ExportNaming original;
    // The folder ends in a slash here, yet the expected paths contain just one.
    original.folder = wide(file("out/"));
    // The rows share one naming object, so their order matters: Holiday002 follows from Holiday001
    // in the row before. A copy keeps its extension or lack of one, while an encoded export
    // becomes .jpg. "../../etc/x.jpg" loses its slashes and then its leading dots, which leaves
    // "etcx.jpg".
    const struct {
        std::u16string importName;
        bool copy;
        const char* expected;
    } cases[] = {
        {u"IMG_0001.jpg", false, "out/IMG_0001.jpg"},
        {u"IMG_0001.jpg", false, "out/IMG_0001001.jpg"},  // planned twice: two files
        {u"scan.tif", false, "out/scan.jpg"},
        {u"scan.tif", true, "out/scan.tif"},
        {u"README", true, "out/README"},
        {u"", true, "out/Holiday001.jpg"},
        {u"", false, "out/Holiday002.jpg"},
        {u"..", true, "out/Photo"},
        {u"a\nb.jpg", true, "out/ab.jpg"},
        {u"../../etc/x.jpg", true, "out/etcx.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(buildExportPath(original, c.importName, u"Holiday", c.copy)),
                  file(c.expected))
            << narrow(c.importName);
    }
}

TEST_F(ExportFolder, TheDefaultFolderIsTheAlbumsUnderThePicturesFolder) {
    const std::string config = file("config");
    std::filesystem::create_directory(config);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << file("pics") << "\"\n";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old is only
    // compared with null.
    const std::string saved = old == nullptr ? "" : old;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Asks the system's own tool to read the same config. If it isn't installed the output is
    // empty and the comparison below is skipped.
    const std::string pictures =
        run("XDG_CONFIG_HOME=" + quoted(config) + " xdg-user-dir PICTURES 2>/dev/null");
    EXPECT_EQ(narrow(exportDefaultFolder(u"a/b:c*")), file("pics") + "/Velmorant/abc");
    EXPECT_EQ(narrow(exportDefaultFolder(u"..")), file("pics") + "/Velmorant/Album");
    if (!pictures.empty()) {
        EXPECT_EQ(pictures, file("pics") + "\n");
    }
    // Other tests run in this process, so the variable is put back; unset and empty are kept
    // apart.
    if (old == nullptr) {
        ::unsetenv("XDG_CONFIG_HOME");
    } else {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    }
}

TEST(ExportCount, AFailedDownloadEndsItsCountOnce) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    // The manager is shared by the whole process, so the count is compared with its starting value
    // rather than with zero.
    const int32_t before = status.getExports();
    VlDatastoreSession session(nullptr);
    VlPhoto photo;
    VlExportFileRefListener listener(VlPath(u"/photos/1"), photo, u"orig",
                                     std::make_unique<VlImage>(), u"/nowhere/x.jpg", session, 800,
                                     600, nullptr);
    // Creating the listener doesn't add to the count; this call does, and it is already visible on
    // the next line.
    VlExportStatusTask::queue(nullptr, true);
    EXPECT_EQ(status.getExports(), before + 1);
    listener.handleDownloadFailed();
    // A second failure report for the same export must not subtract again, or the count would end
    // at before - 1.
    listener.handleReferenceFailure();
    EXPECT_EQ(status.getExports(), before);
}

}  // namespace
