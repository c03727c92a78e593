// Set as Desktop Background: the one selected photo's local original (else its 1600-pixel copy,
// downloaded when only the server has it) is decoded, written as "Desktop Background.bmp" in the
// data folder and handed to the desktop's settings program (a recording stand-in first on PATH).
// The file cache is a double behind the background loader's file source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "content_view_albums_fixture.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "platform/user_data_folder.h"
#include "ui/content/vl_set_as_desktop_file_ref_listener.h"
#include "ui/frame/c_photos_doc.h"
#include "web_test_support.h"

using namespace std::chrono_literals;

namespace {

// Runs the real command against a fake file source installed in the bitmap background loader and a
// recording gsettings stub, then checks what came out: the requests the source received, the
// bitmap on disk and the arguments the stub was given. A test fills the fake's maps, stores photos
// in the Trip album, selects them and sends the command. It then pumps the desktop until a
// recorded run or message box marks the end, since the result arrives through posted work. The
// fake's maps and request list share one mutex.
constexpr const char16_t* kOriginal = u"orig";
constexpr const char16_t* kLargeCopy = u"jpg1600x1200";
constexpr const char16_t* kFailedText =
    u"Sorry, there appears to have been a problem whilst setting the desktop background.";

// The file cache as the command sees it: members present here, members only the server has
// (handed over as if downloaded), and every request of a desktop-background listener.
class FakeFileSource : public VlBitmapFileSource {
  public:
    // The defaulted equality lets a test compare the whole request list at once, so an extra,
    // missing or reordered request fails it.
    struct Request {
        std::u16string path;
        std::u16string key;
        uint32_t priority;
        bool operator==(const Request&) const = default;
    };

    void putLocal(const std::u16string& path, const std::u16string& key, const std::string& file) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_local[{path, key}] = file;
    }
    void putOnServer(const std::u16string& path, const std::u16string& key,
                     const std::string& file) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_server[{path, key}] = file;
    }
    // A member whose download will fail.
    void putUnreachable(const std::u16string& path, const std::u16string& key) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_unreachable.insert({path, key});
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

    // Looks in m_local alone and records nothing. A member held only in m_server yields false and
    // leaves the reference untouched.
    bool getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                const VlPath& groupPath, const std::u16string&,
                                const std::u16string& key) override {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_local.find({groupPath.getText(), key});
        if (it == m_local.end())
            return false;
        reference = makeReference(key, it->second);
        return true;
    }
    // True means the listener has been posted an outcome, which may be a failed download; false
    // means nothing was posted. The posts run with m_lock held and the mutex is not recursive, so
    // they must not call back into this source on the same thread.
    bool getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                          const std::u16string& key, uint32_t priority) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (dynamic_cast<VlSetAsDesktopFileRefListener*>(listener) == nullptr)
            return false;  // the grid's thumbnails: none in this store
        // Recorded before any lookup, so requests that end in failure or find nothing are counted
        // too.
        m_requests.push_back({groupPath.getText(), key, priority});
        // Checked ahead of both maps, so an unreachable member fails even if a file is registered
        // under the same path and key.
        if (m_unreachable.count({groupPath.getText(), key}) != 0) {
            listener->postDownloadFailed();
            return true;
        }
        // Local files are tried first: a member in both maps resolves to its local file.
        for (const auto* files : {&m_local, &m_server}) {
            const auto it = files->find({groupPath.getText(), key});
            if (it != files->end()) {
                listener->postFileReference(makeReference(key, it->second));
                return true;
            }
        }
        return false;
    }
    bool cancelFileRefListener(const VlPath&, const std::u16string&, VlFileRefListener*) override {
        return false;
    }

  private:
    // Builds a group with a single member and gives the reference ownership of it. The key must be
    // the same in both places, as the reference finds its file in the group by that key.
    static std::unique_ptr<VlFileReference> makeReference(const std::u16string& key,
                                                          const std::string& file) {
        auto group = std::make_unique<VlFileGroup>();
        VlFileInfo info;
        info.setLocalPath(VlPath(osUtf8ToWide(file)));
        info.setCacheName(u"Cache None");
        group->addGlobalFile(key, info);
        return std::make_unique<VlFileReference>(std::move(group), key);
    }

    std::mutex m_lock;
    // Keyed by group path and member key; the value is a path on disk, not file contents. Nothing
    // checks that the file exists.
    std::map<std::pair<std::u16string, std::u16string>, std::string> m_local;
    std::map<std::pair<std::u16string, std::u16string>, std::string> m_server;
    std::set<std::pair<std::u16string, std::u16string>> m_unreachable;
    std::vector<Request> m_requests;
};

// Returns standard output with any final newline kept. The exit status is dropped, standard error
// is caught only if the command redirects it, and a pipe that cannot be opened gives an empty
// string.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class ContentViewDesktopTest : public photos_ui_test::ContentViewAlbumsFixture {
  protected:
    void SetUp() override {
        const char* data = std::getenv("XDG_DATA_HOME");
        // An unset variable and an empty one are both saved as an empty string, and TearDown
        // unsets the variable in either case.
        m_savedDataHome = data != nullptr ? data : "";
        ::setenv("XDG_DATA_HOME", m_scratch.file("data").c_str(), 1);
        ContentViewAlbumsFixture::SetUp();
        auto files = std::make_unique<FakeFileSource>();
        // The raw pointer is taken before ownership moves to the loader, and is usable only until
        // TearDown installs another source.
        m_files = files.get();
        VlBitmapBGLoader::instance().setFileSourceForTesting(std::move(files));
        // Answers list-keys with two key names and prints nothing for other subcommands.
        m_stubs.add("gsettings",
                    "[ \"$1\" = list-keys ] && printf 'picture-options\\npicture-uri\\n'\n");
        m_trip = makeAlbum(u"Trip");
        ASSERT_NE(m_trip, nullptr);
        // Worked out after XDG_DATA_HOME was redirected, so that the path follows the scratch
        // folder and not the user's own data.
        m_wallpaper = wideToOsUtf8(GetUserDataFolder().getText()) + "/Desktop Background.bmp";
    }
    void TearDown() override {
        // Lets queued work finish while the fake source and the redirected data folder are still
        // in place.
        desktop.pumpUntilIdle();
        VlBitmapBGLoader::instance().setFileSourceForTesting(
            std::make_unique<VlBitmapFileSource>());
        ContentViewAlbumsFixture::TearDown();
        if (m_savedDataHome.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", m_savedDataHome.c_str(), 1);
    }

    // A 64 x 48 JPEG with a gradient, so that a picture turned or flipped on the way shows.
    std::string makeJpeg(const std::string& name) {
        // The gradient is made 48 wide and 64 high, running red to blue downwards; the quarter
        // turn makes it 64 x 48 with the colours running sideways. The name goes inside single
        // quotes in the command, so it must not contain one.
        const std::string path = m_scratch.file(name);
        shell("convert -size 48x64 gradient:red-blue -rotate 90 -quality 90 '" + path + "'");
        return path;
    }

    // ImageMagick's format (its Windows bitmap versions, BMP2 and BMP3, as "BMP") and size.
    static std::string identified(const std::string& path) {
        std::string text = shell("identify -format '%m %w %h' '" + path + "'");
        // "BMP3 64 48" loses the character at index 3 and becomes "BMP 64 48"; text that already
        // has a space there is left as it is.
        if (text.rfind("BMP", 0) == 0 && text.size() > 3 && text[3] != ' ')
            text.erase(3, 1);
        return text;
    }

    bool settingsProgramDone() {
        for (const auto& run : m_stubs.runs("gsettings")) {
            // The four arguments are set, the schema, the key and the value, so index 2 is the
            // key. The picture-options call comes after picture-uri, so seeing it means both have
            // been recorded.
            if (run.size() == 4 && run[2] == "picture-options")
                return true;
        }
        return false;
    }
    // Counts over the whole test, not since the last command, which is why successive failures are
    // awaited as 1, 2 and 3.
    size_t failuresShown() {
        size_t count = 0;
        for (const ui::MessageBoxRecord& box : desktop.messageBoxes()) {
            if (box.text == kFailedText && box.caption == u"Warning")
                ++count;
        }
        return count;
    }
    void setAsDesktop(CPhoto* photo) {
        select(m_trip, {photo});
        // As the menus and Ctrl+K send it.
        frame().SendMessage(ui::WM_COMMAND, CPhotosDoc::kSetAsDesktop, 0);
    }

    vl_test_process::TempDir m_scratch;
    std::string m_savedDataHome;
    photos_ui_test::StubPrograms m_stubs;
    FakeFileSource* m_files = nullptr;
    CAlbum* m_trip = nullptr;
    std::string m_wallpaper;
};

TEST_F(ContentViewDesktopTest, ALocalOriginalBecomesTheWallpaperBitmap) {
    const std::string original = makeJpeg("orig.jpg");
    m_files->putLocal(u"/vl/3/p1", kOriginal, original);
    // This file is never created. Registering it offers the command a choice, so the request list
    // below shows that the original is preferred.
    m_files->putLocal(u"/vl/3/p1", kLargeCopy, m_scratch.file("never-read.jpg"));
    CPhoto* photo = storePhoto(u"/vl/3/p1", m_trip);
    ASSERT_NE(photo, nullptr);

    setAsDesktop(photo);
    ASSERT_TRUE(desktop.pumpUntil([&] { return settingsProgramDone(); }, 30s));
    EXPECT_EQ(m_files->requests(),
              (std::vector<FakeFileSource::Request>{{u"/vl/3/p1", kOriginal, 4}}));
    EXPECT_EQ(identified(m_wallpaper), "BMP 64 48");
    // The pixels are the original's as an outside decoder reads them.
    const std::string reference = m_scratch.file("reference.bmp");
    shell("djpeg -bmp '" + original + "' > '" + reference + "'");
    // The AE metric counts differing pixels and is printed on standard error, hence the
    // redirection; "0" means that no pixel differs.
    EXPECT_EQ(shell("compare -metric AE '" + m_wallpaper + "' '" + reference + "' null: 2>&1"),
              "0");
    // The file name contains a space, which as_uri encodes as %20, so the expected address comes
    // from an independent encoder.
    const std::string uri = shell(
        "python3 -c 'import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri(), end=\"\")' '" +
        m_wallpaper + "'");
    const auto runs = m_stubs.runs("gsettings");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], (std::vector<std::string>{"set", "org.gnome.desktop.background",
                                                 "picture-uri", uri}));
    EXPECT_EQ(runs[2], (std::vector<std::string>{"set", "org.gnome.desktop.background",
                                                 "picture-options", "centered"}));
    EXPECT_EQ(failuresShown(), 0u);
}

TEST_F(ContentViewDesktopTest, ACopyOnlyTheServerHasIsDownloadedAndTheOriginalLeftAlone) {
    m_files->putOnServer(u"/vl/3/p1", kLargeCopy, makeJpeg("large.jpg"));
    // The photo's own record must say that the server has the copy; the fake's server map only
    // supplies the file once it is asked for.
    CPhoto* photo = storePhoto(u"/vl/3/p1", m_trip, [](VlPhoto& stored) {
        VlFileInfo large;
        large.setPresentOnServer(true);
        stored.addGlobalFile(kLargeCopy, large);
    });
    ASSERT_NE(photo, nullptr);

    setAsDesktop(photo);
    ASSERT_TRUE(desktop.pumpUntil([&] { return settingsProgramDone(); }, 30s));
    EXPECT_EQ(m_files->requests(),
              (std::vector<FakeFileSource::Request>{{u"/vl/3/p1", kLargeCopy, 4}}));
    EXPECT_EQ(identified(m_wallpaper), "BMP 64 48");
}

TEST_F(ContentViewDesktopTest, NothingHappensWithoutAFileOrWithTwoPhotosSelected) {
    web_test::LogLines log(u"photos.velmorantdlg");
    m_files->putLocal(u"/vl/3/p2", kOriginal, makeJpeg("two.jpg"));
    CPhoto* missing = storePhoto(u"/vl/3/p1", m_trip);
    CPhoto* present = storePhoto(u"/vl/3/p2", m_trip);
    ASSERT_TRUE(missing && present);

    setAsDesktop(missing);
    // This photo has neither a local file nor a member marked as on the server, so the command
    // stops with a log line before making a request.
    EXPECT_TRUE(log.has(u"Can't Set as Desktop because /vl/3/p1 is not present on server"));

    // The second photo has a usable local original, so only the number of photos selected can stop
    // the command here.
    select(m_trip, {missing, present});
    contentView().SetAsDesktopBackground();
    // Gives wrongly queued work a chance to run before the checks that nothing happened.
    desktop.pumpUntilIdle();
    EXPECT_TRUE(m_files->requests().empty());
    EXPECT_TRUE(m_stubs.runs("gsettings").empty());
    EXPECT_FALSE(std::filesystem::exists(m_wallpaper));
}

TEST_F(ContentViewDesktopTest, FailuresAreShownOnceAndNeverLeaveABrokenWallpaper) {
    // An original that does not decode: nothing is written or set.
    const std::string corrupt = m_scratch.file("corrupt.jpg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(corrupt) << "not a picture";
    m_files->putLocal(u"/vl/3/p1", kOriginal, corrupt);
    // Made now because PATH is later narrowed to the scratch folder, where the image tools are not
    // found.
    m_files->putLocal(u"/vl/3/p2", kOriginal, makeJpeg("good.jpg"));
    CPhoto* broken = storePhoto(u"/vl/3/p1", m_trip);
    CPhoto* good = storePhoto(u"/vl/3/p2", m_trip);
    ASSERT_TRUE(broken && good);

    // The answer is registered before the command that raises the box.
    desktop.answerMessageBox(ui::test::TextHas(u"Sorry, there appears"), ui::IDOK);
    setAsDesktop(broken);
    ASSERT_TRUE(desktop.pumpUntil([&] { return failuresShown() == 1; }, 30s));
    EXPECT_FALSE(std::filesystem::exists(m_wallpaper));
    EXPECT_TRUE(m_stubs.runs("gsettings").empty());

    // No settings program on PATH: the bitmap is written and stays, the failure shown once.
    m_stubs.remove("gsettings");
    ::setenv("PATH", m_scratch.path().c_str(), 1);
    desktop.answerMessageBox(ui::test::TextHas(u"Sorry, there appears"), ui::IDOK);
    setAsDesktop(good);
    ASSERT_TRUE(desktop.pumpUntil([&] { return failuresShown() == 2; }, 30s));
    // Runs whatever is still queued, so a second box for the same failure would raise the count
    // checked next.
    desktop.pumpUntilIdle();
    EXPECT_EQ(failuresShown(), 2u);
    EXPECT_TRUE(std::filesystem::exists(m_wallpaper));

    // A download that fails is a failure the user hears of too.
    m_files->putUnreachable(u"/vl/3/p3", kLargeCopy);
    // Marked as on the server so that the command does request the copy; the fake then reports a
    // failed download instead of a file.
    CPhoto* remote = storePhoto(u"/vl/3/p3", m_trip, [](VlPhoto& stored) {
        VlFileInfo large;
        large.setPresentOnServer(true);
        stored.addGlobalFile(kLargeCopy, large);
    });
    ASSERT_NE(remote, nullptr);
    desktop.answerMessageBox(ui::test::TextHas(u"Sorry, there appears"), ui::IDOK);
    setAsDesktop(remote);
    EXPECT_TRUE(desktop.pumpUntil([&] { return failuresShown() == 3; }, 30s));
}

}  // namespace
