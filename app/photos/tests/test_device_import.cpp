/*
 * Runs the device import walk over a generated card folder, reached both through gphoto2's disk
 * port and as a plain folder, and checks the results against gphoto2, exiftool, djpeg and cmp. A
 * provider factory supplies the device manager; the walk takes that manager with a device id and
 * reports pictures, transfers and its end to a callback that records them. The fixture installs
 * the factory and the environment before a manager is made and withdraws them afterwards. The last
 * tests cover name splitting, the walk as a task on a thread pool, and the default factory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/c_wia_import_callback.h"
#include "device/wia_device.h"
#include "device/wia_import_task.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/device/vl_folder_device_provider.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"
#include "test_support.h"

namespace fs = std::filesystem;
using photos_test::quoted;
using photos_test::run;

namespace {

// The same text has to appear in the device id, in the provider's list of named cameras and on the
// client's command line, or the walk and the client would not address the same camera.
constexpr const char* kCameraModel = "Directory Browse";

// A file that cannot be opened gives an empty string, not an error, so a failed read shows up only
// in the comparison that follows.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}

// For the root /x this gives "gphoto2:Directory Browse@disk:/x": model before the "@", port after
// it. The part after "gphoto2:" matches the pair that providers() registers.
std::u16string cameraId(const fs::path& root) {
    return osUtf8ToWide(std::string("gphoto2:") + kCameraModel + "@disk:" + root.string());
}

std::u16string folderId(const fs::path& root) {
    return osUtf8ToWide("folder:" + root.string());
}

// What a walk reported, in order.
class RecordingCallback : public CWiaImportCallback {
  public:
    // The key is the name and extension joined again with a dot, the form in which the transfer
    // tests select pictures. It holds no folder, so equal names in different folders would share a
    // key.
    struct Found {
        std::string key;
        std::vector<uint8_t> pixels;
        int32_t width;
        int32_t height;
        std::string deviceId;
        bool flag;
    };
    // A snapshot taken inside the callback, because the temporary file no longer exists once the
    // walk has returned.
    struct Transferred {
        std::string file;
        std::string destination;
        std::string bytes;      // the temporary file's content during the call
        mode_t fileMode = 0;    // and its permissions
        mode_t folderMode = 0;  // and its folder's
        bool flag = false;
    };

    // Reads the content and permissions first, then copies, then runs the test's hook, and records
    // the entry last. A hook that removes files therefore cannot disturb the snapshot, and it does
    // not yet find the current picture in the transferred list.
    void OnImageTransferred(const std::u16string& file, const std::u16string& destination,
                            bool flag) override {
        Transferred t;
        t.file = narrow(file);
        t.destination = narrow(destination);
        t.bytes = readBytes(t.file);
        struct stat info {};
        if (::stat(t.file.c_str(), &info) == 0) {
            // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. If stat
            // fails the mode stays 0 and the comparison with the expected permissions fails.
            t.fileMode = info.st_mode & 07777;
        }
        if (::stat(fs::path(t.file).parent_path().c_str(), &info) == 0) {
            t.folderMode = info.st_mode & 07777;
        }
        t.flag = flag;
        if (copyToDestination) {
            std::error_code error;
            // The overload with an error code keeps a failed copy from throwing through the walk
            // that made this call; it becomes a test failure instead.
            fs::copy_file(t.file, t.destination, fs::copy_options::overwrite_existing, error);
            EXPECT_FALSE(error) << t.destination;
        }
        if (onTransfer) {
            onTransfer(t);
        }
        noteThread();
        transferred.push_back(std::move(t));
    }
    bool OnItemFound(std::vector<uint8_t> thumbnail, int32_t width, int32_t height,
                     const std::u16string& name, const std::u16string& extension,
                     const std::u16string& deviceId, bool flag) override {
        found.push_back({narrow(name) + "." + narrow(extension), std::move(thumbnail), width,
                         height, narrow(deviceId), flag});
        noteThread();
        // False asks the walk to stop; the tests then expect it to end with -1.
        return answer;
    }
    void OnWalkDone(int32_t result) override {
        // Has to come before the guard below: noteThread() takes the same mutex, which is not
        // recursive, so calling it with the lock held would deadlock.
        noteThread();
        const std::lock_guard<std::mutex> guard(m_lock);
        done.push_back(result);
        m_doneChanged.notify_all();
    }

    std::vector<std::string> foundKeys() const {
        std::vector<std::string> keys;
        for (const Found& f : found) {
            keys.push_back(f.key);
        }
        return keys;
    }
    const Found* find(const std::string& key) const {
        for (const Found& f : found) {
            if (f.key == key) {
                return &f;
            }
        }
        return nullptr;
    }
    // Returns false after 60 seconds without an end report. The predicate is checked before
    // waiting, so an end that arrived earlier is not missed. The found and transferred lists are
    // filled without the lock, so when the walk runs on another thread they may be read only after
    // this has returned true.
    bool waitDone() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_doneChanged.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return !done.empty(); });
    }
    // Counts the three kinds of callback together, so zero proves that the walk reported nothing,
    // not even its end.
    int callbackCount() const {
        return static_cast<int>(found.size() + transferred.size() + done.size());
    }

    bool answer = true;
    bool copyToDestination = false;
    // Runs on the walking thread while the temporary file still exists. Left empty, it is skipped.
    std::function<void(const Transferred&)> onTransfer;
    std::vector<Found> found;
    std::vector<Transferred> transferred;
    std::vector<int32_t> done;
    // A set, so that any number of callbacks from one thread leaves a single entry.
    std::set<std::thread::id> threads;

  private:
    void noteThread() {
        const std::lock_guard<std::mutex> guard(m_lock);
        threads.insert(std::this_thread::get_id());
    }
    std::mutex m_lock;
    std::condition_variable m_doneChanged;
};

// The pixel area of a bottom-up 24-bit BMP, with its size.
struct BmpPixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

BmpPixels readBmp(const std::string& bmp) {
    BmpPixels out;
    // 54 bytes are the 14-byte file header and the 40-byte info header. Anything shorter, or
    // without the "BM" mark, comes back with size 0 x 0 and no pixels.
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) {
        return out;
    }
    // Each char goes through uint8_t first, because a signed char above 0x7f would otherwise be
    // sign-extended and spoil the higher bytes.
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 3])) << 24;
    };
    const uint32_t offset = le32(10);
    out.width = static_cast<int32_t>(le32(18));
    out.height = static_cast<int32_t>(le32(22));
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 + 3)
    // & ~3 = 16. The padding stays in the pixels, so the thumbnails compared with them must carry
    // it too.
    const size_t stride = (static_cast<size_t>(out.width) * 3 + 3) & ~size_t{3};
    const size_t size = stride * static_cast<size_t>(out.height);
    // A truncated file keeps the size from its header but gets no pixels.
    if (offset + size <= bmp.size()) {
        out.pixels.assign(bmp.begin() + offset, bmp.begin() + offset + size);
    }
    return out;
}

// The thumbnail as exiftool extracts it and djpeg decodes it.
BmpPixels oracleThumbnail(const fs::path& picture) {
    return readBmp(
        run("exiftool -b -ThumbnailImage " + quoted(picture.string()) + " | djpeg -bmp"));
}

// The files the camera client lists for the Directory Browse camera on `root`, in its order,
// restricted to picture extensions.
std::vector<std::string> clientListing(const fs::path& root) {
    const std::string out = run("gphoto2 --camera " + quoted(kCameraModel) + " --port " +
                                quoted("disk:" + root.string()) + " --list-files 2>/dev/null");
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    const std::set<std::string> pictures = {"jpg", "jpeg", "jp2", "jp2000", "bmp"};
    while (std::getline(lines, line)) {
        // The client's picture rows begin with "#"; folder headings and blank lines are passed
        // over.
        if (line.empty() || line[0] != '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string number;
        std::string name;
        // Extraction stops at white space, so this listing suits only cards whose picture names
        // contain no spaces.
        fields >> number >> name;
        // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole name counts as the
        // extension and is not found in the set. Only this copy is lowered; the name keeps its
        // case.
        std::string extension = name.substr(name.rfind('.') + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (pictures.count(extension) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Lists folders as well as files, relative to the root and leaving out symbolic links. The result
// is sorted because directory iteration has no defined order, and callers compare whole lists.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_symlink()) {
            files.push_back(fs::relative(it->path(), root).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Gives a test a fresh card, a private TMPDIR and a factory offering the card's camera and the
// media roots. The helpers make a new manager for each walk, so changes to the card or the roots
// between walks are picked up.
class DeviceImportTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        m_card = m_dir / "media" / "CARD";
        fs::create_directories(m_card.parent_path());
        makeFixture("card", m_card);
        m_temp = m_dir / "tmp";
        fs::create_directories(m_temp);
        // The old value is copied into a string before setenv, which may invalidate the pointer.
        // The separate flag tells an unset variable from an empty one, so that TearDown can
        // restore either state.
        const char* previous = std::getenv("TMPDIR");
        m_previousTmp = previous == nullptr ? "" : previous;
        m_hadTmp = previous != nullptr;
        ::setenv("TMPDIR", m_temp.c_str(), 1);
        // Only the disk port driver: the tests neither probe the machine's USB and serial
        // ports nor load the USB driver, whose library keeps an allocation it never frees.
        const fs::path drivers = m_dir / "port-drivers";
        fs::create_directories(drivers);
        fs::create_symlink(fs::path(VL_GPHOTO2_PORT_DRIVERS) / "disk.so", drivers / "disk.so");
        ::setenv("IOLIBS", drivers.c_str(), 1);
        // The lambda holds this fixture and reads its members when a manager is made, not now, so
        // a test may still set the media roots. TearDown has to withdraw it before the fixture is
        // destroyed.
        setWiaProviderFactory([this] { return providers(); });
    }
    void TearDown() override {
        setWiaProviderFactory(nullptr);
        ::unsetenv("IOLIBS");
        if (m_hadTmp) {
            ::setenv("TMPDIR", m_previousTmp.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // The fatal check only returns from this helper; a caller goes on even if the script failed,
    // with the failure already recorded.
    static void makeFixture(const std::string& kind, const fs::path& root) {
        const std::string command =
            std::string(VL_PYTHON) + " " +
            quoted(std::string(VL_SOURCE_DIR) + "/lib/platform/os/tests/device_fixture.py") + " " +
            kind + " " + quoted(root.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A new set of providers on every call, with the card path and the media roots as they stand
    // at that moment.
    std::vector<std::unique_ptr<vl_os::DeviceProvider>> providers() const {
        std::vector<std::unique_ptr<vl_os::DeviceProvider>> list;
        list.push_back(std::make_unique<vl_os::Gphoto2DeviceProvider>(
            false, std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera>{
                       {kCameraModel, "disk:" + m_card.string()}}));
        list.push_back(std::make_unique<vl_os::FolderDeviceProvider>(m_mediaRoots));
        return list;
    }

    std::unique_ptr<WiaDeviceManager> manager() {
        std::unique_ptr<WiaDeviceManager> made;
        EXPECT_EQ(createWiaDeviceManager(&made), 0);
        return made;
    }

    // The third argument set to true makes the walk report items through OnItemFound; no keys and
    // no destination are needed.
    int32_t list(RecordingCallback& callback, const std::u16string& id) {
        auto made = manager();
        return walkWiaDevice(made.get(), &callback, true, true, id, {}, u"");
    }
    // With false as the third argument the walk hands over files instead. An empty key set selects
    // every picture.
    int32_t transfer(RecordingCallback& callback, const std::u16string& id,
                     const std::set<std::u16string>& keys, const std::u16string& destination) {
        auto made = manager();
        return walkWiaDevice(made.get(), &callback, false, true, id, keys, destination);
    }

    fs::path m_card;
    fs::path m_temp;
    // Empty unless a test fills it. Folder ids still open then: the tests walk the card by its
    // path without naming any root.
    std::vector<fs::path> m_mediaRoots;
    std::string m_previousTmp;
    bool m_hadTmp = false;
};

// The camera library's listing, through our walk, equals its own client's: the same pictures in
// the same depth-first order.
TEST_F(DeviceImportTest, CameraListingEqualsTheCameraClient) {
    const std::vector<std::string> expected = clientListing(m_card);
    // The client's output is pinned as well, so that a client that failed and printed nothing
    // could not agree with an empty walk.
    ASSERT_EQ(expected, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.jpg", "IMG_0003.JPG",
                                                  "deep.jpeg"}));
    RecordingCallback callback;
    EXPECT_EQ(list(callback, cameraId(m_card)), 0);
    EXPECT_EQ(callback.foundKeys(), expected);
    EXPECT_EQ(callback.done, std::vector<int32_t>{0});
    for (const auto& found : callback.found) {
        EXPECT_EQ(found.deviceId, narrow(cameraId(m_card)));
        EXPECT_TRUE(found.flag);
    }
}

// The medium's own walk gives the camera's pictures plus those the camera driver hides (BMP and
// names starting with "."), in the same order.
TEST_F(DeviceImportTest, FolderWalkGivesTheCameraWalksPictures) {
    RecordingCallback camera;
    RecordingCallback folder;
    EXPECT_EQ(list(camera, cameraId(m_card)), 0);
    EXPECT_EQ(list(folder, folderId(m_card)), 0);
    EXPECT_EQ(folder.foundKeys(),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.jpg", "_.jpg", "pic.bmp",
                                        "IMG_0003.JPG", "deep.jpeg"}));
    // Once the two pictures that only the folder walk sees are removed, the remaining lists must
    // match element by element, which checks the order too.
    std::vector<std::string> shared = folder.foundKeys();
    std::erase_if(shared,
                  [](const std::string& key) { return key == "_.jpg" || key == "pic.bmp"; });
    EXPECT_EQ(shared, camera.foundKeys());
}

// Thumbnails equal exiftool's extracted thumbnail decoded by djpeg, through both providers; a
// picture without one gives nothing.
TEST_F(DeviceImportTest, ThumbnailsEqualTheExtractedExifThumbnail) {
    const std::map<std::string, fs::path> withThumbnail = {
        {"IMG_0001.JPG", m_card / "DCIM/100TEST/IMG_0001.JPG"},
        {"deep.jpeg", m_card / "DCIM/101TEST/sub/deep.jpeg"}};
    for (const std::u16string& id : {cameraId(m_card), folderId(m_card)}) {
        SCOPED_TRACE(narrow(id));
        RecordingCallback callback;
        ASSERT_EQ(list(callback, id), 0);
        for (const auto& [key, file] : withThumbnail) {
            SCOPED_TRACE(key);
            const BmpPixels expected = oracleThumbnail(file);
            // Guards the comparison: if the tools produced nothing, an empty expectation would
            // match a walk that found no thumbnail.
            ASSERT_GT(expected.width, 0);
            const RecordingCallback::Found* found = callback.find(key);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->width, expected.width);
            EXPECT_EQ(found->height, expected.height);
            // Compared inside EXPECT_TRUE, so a mismatch does not print the whole pixel arrays.
            EXPECT_TRUE(found->pixels == expected.pixels);
        }
        // Having no thumbnail does not hide a picture: it is still reported, with empty pixels and
        // a size of 0 x 0.
        for (const char* key : {"IMG_0002.jpg", "IMG_0003.JPG"}) {
            const RecordingCallback::Found* found = callback.find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_TRUE(found->pixels.empty());
            EXPECT_EQ(found->width, 0);
            EXPECT_EQ(found->height, 0);
        }
    }
}

// Selected keys compare exactly; the temporary file is private, byte-identical to the picture,
// and gone once the callback returns; the destination is the folder text followed directly by
// the key.
TEST_F(DeviceImportTest, TransferHandsOverTheChosenPictures) {
    const fs::path original = m_card / "DCIM/100TEST/IMG_0001.JPG";
    for (const std::u16string& id : {cameraId(m_card), folderId(m_card)}) {
        SCOPED_TRACE(narrow(id));
        RecordingCallback one;
        // The destination deliberately does not end in a slash: "/albums/x-" and the key must give
        // "/albums/x-IMG_0001.JPG", with no separator added.
        EXPECT_EQ(transfer(one, id, {u"IMG_0001.JPG"}, u"/albums/x-"), 0);
        ASSERT_EQ(one.transferred.size(), 1u);
        const auto& t = one.transferred[0];
        EXPECT_EQ(t.destination, "/albums/x-IMG_0001.JPG");
        EXPECT_TRUE(t.flag);
        EXPECT_EQ(t.fileMode, 0600);
        EXPECT_EQ(t.folderMode, 0700);
        // rfind with position 0 can match only at the start, so this checks that the file lies
        // below the fixture's TMPDIR.
        EXPECT_EQ(t.file.rfind(m_temp.string() + "/", 0), 0u) << t.file;
        EXPECT_FALSE(fs::exists(t.file));
        EXPECT_EQ(one.done, std::vector<int32_t>{0});
        // The outside oracle: cmp on what the callback saw.
        const fs::path copy = m_dir / "copy.jpg";
        std::ofstream(copy, std::ios::binary) << t.bytes;
        EXPECT_EQ(
            std::system(
                ("cmp -s " + quoted(copy.string()) + " " + quoted(original.string())).c_str()),
            0);

        RecordingCallback wrongCase;
        // A key that matches nothing is not an error: the walk returns 0, reports a normal end and
        // transfers nothing.
        EXPECT_EQ(transfer(wrongCase, id, {u"img_0001.jpg"}, u"/d/"), 0);
        EXPECT_TRUE(wrongCase.transferred.empty());
        EXPECT_EQ(wrongCase.done, std::vector<int32_t>{0});
    }

    RecordingCallback all;
    EXPECT_EQ(transfer(all, cameraId(m_card), {}, u"/d/"), 0);
    std::vector<std::string> destinations;
    for (const auto& t : all.transferred) {
        destinations.push_back(t.destination);
    }
    EXPECT_EQ(destinations, (std::vector<std::string>{"/d/IMG_0001.JPG", "/d/IMG_0002.jpg",
                                                      "/d/IMG_0003.JPG", "/d/deep.jpeg"}));
    // Every temporary file and the walk's folder are gone.
    EXPECT_TRUE(fs::is_empty(m_temp));
}

TEST_F(DeviceImportTest, WalkControl) {
    for (const std::u16string& id : {cameraId(m_card), folderId(m_card)}) {
        SCOPED_TRACE(narrow(id));
        // A false answer on the first picture ends every level.
        RecordingCallback stop;
        stop.answer = false;
        EXPECT_EQ(list(stop, id), -1);
        EXPECT_EQ(stop.found.size(), 1u);
        EXPECT_EQ(stop.done, std::vector<int32_t>{-1});
    }
    // Devices that cannot be opened: no callback at all.
    for (const std::u16string& id :
         {osUtf8ToWide("gphoto2:No Such Camera@disk:" + m_card.string()),
          std::u16string(u"gphoto2:"), osUtf8ToWide("folder:" + (m_dir / "missing").string()),
          std::u16string(u"folder:relative"), std::u16string(u"scanner:1")}) {
        SCOPED_TRACE(narrow(id));
        // One recorder serves both the listing and the transfer, so the zero count below covers
        // the two calls together.
        RecordingCallback none;
        EXPECT_EQ(list(none, id), kWiaNoDeviceAvailable);
        EXPECT_EQ(transfer(none, id, {}, u"/d/"), kWiaNoDeviceAvailable);
        EXPECT_EQ(none.callbackCount(), 0);
    }
    RecordingCallback none;
    // A null manager is refused before the device is looked at: the folder id given here is a
    // valid one.
    EXPECT_EQ(walkWiaDevice(nullptr, &none, true, false, folderId(m_card), {}, u""),
              kWiaInvalidArgument);
    EXPECT_EQ(createWiaDeviceManager(nullptr), kWiaInvalidArgument);
    EXPECT_EQ(none.callbackCount(), 0);
}

// A picture that disappears after its folder was listed ends the transfer with -1.
TEST_F(DeviceImportTest, PictureRemovedBeforeItsTransferEndsTheWalk) {
    const fs::path second = m_card / "DCIM/100TEST/IMG_0002.jpg";
    // Kept in memory because the hook deletes the file, and the second provider's pass needs the
    // card complete again.
    const std::string saved = readBytes(second);
    for (const std::u16string& id : {cameraId(m_card), folderId(m_card)}) {
        SCOPED_TRACE(narrow(id));
        RecordingCallback callback;
        // Runs during the first picture's transfer and removes the next one, so exactly one
        // transfer is recorded before the walk fails. Removing a file that is already gone would
        // not throw.
        callback.onTransfer = [&](const RecordingCallback::Transferred&) { fs::remove(second); };
        EXPECT_EQ(transfer(callback, id, {}, u"/d/"), -1);
        EXPECT_EQ(callback.transferred.size(), 1u);
        EXPECT_EQ(callback.done, std::vector<int32_t>{-1});
        std::ofstream(second, std::ios::binary) << saved;
    }
    EXPECT_TRUE(fs::is_empty(m_temp));
}

TEST_F(DeviceImportTest, DevicesAreMappedByName) {
    const fs::path first = m_dir / "root1";
    const fs::path second = m_dir / "root2";
    // "CARD" exists under both roots, and the later root's folder is the one expected in the map.
    // "NODCIM" has no DCIM folder and must not appear as a device.
    for (const fs::path& medium : {first / "CARD" / "DCIM", second / "CARD" / "DCIM",
                                   second / "NODCIM" / "Pictures", second / "OTHER" / "DCIM"}) {
        fs::create_directories(medium);
    }
    std::ofstream(first / "FILE") << "x";
    // Set before manager() is called, since the providers receive a copy of the roots when they
    // are made. The absent root and the plain file in the first root must be ignored without an
    // error.
    m_mediaRoots = {first, m_dir / "absent", second};
    auto made = manager();
    std::map<std::u16string, std::u16string> devices;
    EXPECT_EQ(listWiaDevices(made.get(), devices), 0);
    EXPECT_EQ(devices,
              (std::map<std::u16string, std::u16string>{{u"CARD", folderId(second / "CARD")},
                                                        {u"Directory Browse", cameraId(m_card)},
                                                        {u"OTHER", folderId(second / "OTHER")}}));
    EXPECT_EQ(listWiaDevices(nullptr, devices), kWiaInvalidArgument);
}

// Hostile names stay inside the destination folder, a lying preview gives nothing, a link loop
// ends, and nothing is written but the destination's files.
TEST_F(DeviceImportTest, HostileMediumStaysContained) {
    const fs::path medium = m_dir / "media" / "EVIL";
    makeFixture("hostile", medium);
    const fs::path destination = m_dir / "dest";
    fs::create_directories(destination);
    // Taken once the destination folder exists, so that folder is in both lists. The scratch
    // folder also contains TMPDIR, so a temporary file left behind would show up in the later
    // list.
    const std::vector<std::string> before = filesUnder(m_dir);

    RecordingCallback listed;
    EXPECT_EQ(list(listed, folderId(medium)), 0);
    EXPECT_EQ(listed.foundKeys(),
              (std::vector<std::string>{"_.jpg", "liar.jpg", "line\nbreak.jpg", "a.jpg"}));
    // The picture with the lying preview is still listed; only its thumbnail is withheld.
    const RecordingCallback::Found* liar = listed.find("liar.jpg");
    ASSERT_NE(liar, nullptr);
    EXPECT_TRUE(liar->pixels.empty());
    EXPECT_EQ(liar->width, 0);

    RecordingCallback transferred;
    // The files are really copied, so the listing afterwards shows where the destination texts
    // lead on disk.
    transferred.copyToDestination = true;
    EXPECT_EQ(transfer(transferred, folderId(medium), {}, osUtf8ToWide(destination.string() + "/")),
              0);
    ASSERT_EQ(transferred.transferred.size(), 4u);
    for (const auto& t : transferred.transferred) {
        // Folds any ".." in the text without touching the disk, so a name that climbed out of the
        // folder would show a different parent.
        const fs::path target = fs::path(t.destination).lexically_normal();
        EXPECT_EQ(target.parent_path(), destination) << t.destination;
    }
    std::vector<std::string> after = filesUnder(m_dir);
    std::vector<std::string> expected = before;
    for (const char* name : {"dest/_.jpg", "dest/liar.jpg", "dest/line\nbreak.jpg", "dest/a.jpg"}) {
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    // "..jpg" splits at its last dot into the name "." and the extension "jpg"; the name is
    // replaced by "_", while the content must be the original file's.
    EXPECT_EQ(readBytes(destination / "_.jpg"), readBytes(medium / "DCIM/..jpg"));
    EXPECT_EQ(readBytes(destination / "line\nbreak.jpg"),
              readBytes(medium / "DCIM/line\nbreak.jpg"));
}

// A device that nests folders without end cannot hold the walk: folders below the depth limit
// are passed over, everything above it is reported.
TEST_F(DeviceImportTest, FoldersBelowTheDepthLimitArePassedOver) {
    fs::path folder = m_dir / "media" / "DEEP";
    fs::create_directories(folder);
    // Puts one picture on each level, f0.jpg in the top folder, f1.jpg one folder down and so on,
    // and goes six levels past the last one that is reported. With the limit N, the pictures f0 to
    // f(N-1) are expected, which makes N in all.
    for (int depth = 0; depth <= kWiaMaxFolderDepth + 5; ++depth) {
        std::ofstream(folder / ("f" + std::to_string(depth) + ".jpg")) << "not decodable";
        folder /= "d";
        fs::create_directory(folder);
    }
    RecordingCallback callback;
    EXPECT_EQ(list(callback, folderId(m_dir / "media" / "DEEP")), 0);
    ASSERT_EQ(callback.found.size(), static_cast<size_t>(kWiaMaxFolderDepth));
    EXPECT_EQ(callback.found.back().key, "f" + std::to_string(kWiaMaxFolderDepth - 1) + ".jpg");
    // The text in these files is no image, yet they are reported by name, without pixels.
    EXPECT_TRUE(callback.found.back().pixels.empty());
}

TEST(WiaItemNameTest, SplitsAndNeutralisesNames) {
    struct Case {
        std::string fileName;
        std::u16string name;
        std::u16string extension;
    };
    // The last dot separates the extension, so "archive.tar.jpg" keeps "archive.tar". A name that
    // is empty, "." or ".." becomes "_", and so does each slash or null character, while a line
    // break stays. The null case passes its length of 8, because a plain literal would end at the
    // null. The two UTF-8 bytes c3 a9 become the single character U+00E9.
    const Case cases[] = {
        {"IMG_0001.JPG", u"IMG_0001", u"JPG"},
        {"archive.tar.jpg", u"archive.tar", u"jpg"},
        {"..jpg", u"_", u"jpg"},
        {"...jpg", u"_", u"jpg"},
        {".jpg", u"_", u"jpg"},
        {"noext", u"noext", u""},
        {"a/b.j/pg", u"a_b", u"j_pg"},
        {std::string("nu\0l.jpg", 8), u"nu_l", u"jpg"},
        {"line\nbreak.jpg", u"line\nbreak", u"jpg"},
        {"caf\xc3\xa9.jpg", u"caf\u00e9", u"jpg"},
    };
    for (const Case& c : cases) {
        std::u16string name;
        std::u16string extension;
        splitWiaItemName(c.fileName, name, extension);
        EXPECT_EQ(name, c.name) << c.fileName;
        EXPECT_EQ(extension, c.extension) << c.fileName;
    }
}

// Adds nothing to the fixture; it only gives the task test a suite name of its own.
class WiaImportTaskTest : public DeviceImportTest {};

// The task walks on the pool's one thread, where every callback comes; without providers it
// ends without a callback.
TEST_F(WiaImportTaskTest, RunsOnTheGivenPool) {
    VlThreadTaskManager pool(u"WiaImportTaskTest");
    pool.setNumThreads(1);
    pool.start();
    RecordingCallback callback;
    std::thread::id worker;
    // Remembers the thread that makes the transfer call, to be compared with the threads of all
    // the callbacks once the walk is over.
    callback.onTransfer = [&](const RecordingCallback::Transferred&) {
        worker = std::this_thread::get_id();
        EXPECT_TRUE(pool.isOwnThread());
    };
    {
        WiaImportTask task(&pool, &callback, false, true, cameraId(m_card), {u"deep.jpeg"}, u"/d/");
        task.schedule();
        // Waiting here makes it safe to read the recorded lists afterwards, and shows that the
        // walk ended by itself and not through the cancel() below.
        ASSERT_TRUE(callback.waitDone());
        task.cancel();
    }
    EXPECT_EQ(callback.done, std::vector<int32_t>{0});
    ASSERT_EQ(callback.transferred.size(), 1u);
    EXPECT_EQ(callback.transferred[0].destination, "/d/deep.jpeg");
    // One entry equal to the worker means that the transfer and the end report both came from the
    // pool's thread.
    EXPECT_EQ(callback.threads, std::set<std::thread::id>{worker});
    EXPECT_NE(worker, std::this_thread::get_id());

    // A factory that returns no providers is a failure to create the manager, unlike providers
    // that find no devices, which give a manager with an empty list.
    setWiaProviderFactory([] { return std::vector<std::unique_ptr<vl_os::DeviceProvider>>(); });
    std::unique_ptr<WiaDeviceManager> none;
    EXPECT_EQ(createWiaDeviceManager(&none), kWiaClassNotRegistered);
    EXPECT_EQ(none, nullptr);
    // waitDone() would run into its timeout here, as no end is ever reported; stopping the pool is
    // what shows that the task has finished.
    RecordingCallback silent;
    {
        WiaImportTask task(&pool, &silent, false, true, cameraId(m_card), {}, u"/d/");
        task.schedule();
        pool.stop();  // returns once the queue, this task included, has run
    }
    EXPECT_EQ(silent.callbackCount(), 0);
}

// A test that installs no factory, or restores the default, sees the test programs' stand-in
// devices: nothing of the machine is probed.
TEST(WiaStandInDevices, TheDefaultInTestsIsNoDeviceOfTheMachine) {
    // Only the difference matters: earlier tests in the same process may already have raised this
    // counter.
    const int before = realWiaProviderSetsMade();
    // Null selects the default factory. Creation must still succeed with it, and the device list
    // must be empty.
    setWiaProviderFactory(nullptr);
    std::unique_ptr<WiaDeviceManager> manager;
    ASSERT_EQ(createWiaDeviceManager(&manager), 0);
    std::map<std::u16string, std::u16string> devices;
    ASSERT_EQ(listWiaDevices(manager.get(), devices), 0);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(realWiaProviderSetsMade(), before);
}

}  // namespace
