// Importing photos: the downsized copy's size rule, folder names, which files are importable,
// storing real pictures into a store (checked with djpeg, identify and db5.3_dump), the folder
// walk, cancelling, the originals quota and the question before quitting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_task_group.h"
#include "framework/tests/test_metric_support.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_journal.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/tests/photo_test_support.h"
#include "platform/res_lookup.h"
#include "ports/main_frame_sink.h"
#include "ports/user_prompt.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "support/mirror_store.h"
#include "support/null_ds_cache_host.h"
#include "test_support.h"

namespace {

// The shell command's output, its errors included.
std::string run(const std::string& command) {
    // The redirection is added to the end of the text, so in a pipeline or a list joined by ";"
    // the shell applies it to the last command alone. For a single command such as djpeg it puts a
    // warning into the returned text, which is why comparing with an empty string also proves that
    // nothing was complained about.
    return photos_test::run(command + " 2>&1");
}

// The decoder is a Python script run as a separate process, so its reading of a record shares no
// code with VlRecord and can disagree with it.
const std::string kOracle = std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py";

// Two lowercase digits a byte, high half first, so "At" becomes "4174". This has to match the
// decoder's output digit for digit, as the tests compare the texts. Taking the bytes as unsigned
// keeps the index into the digits from going negative for bytes above 0x7f.
std::string hexText(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of hexText(): "4174" gives "At". An odd last digit is dropped by the loop's bound,
// and a pair that does not start with a hex digit makes std::stoi throw, which ends the test.
std::string unhexText(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One record of the decoder's tree dump at `indent`: its "type" line and field lines, then the
// dumps of its record fields in field order, one level deeper.
void readTreeRecord(const std::vector<std::string>& lines, size_t& next, size_t indent,
                    const std::string& prefix, std::map<std::string, std::string>& fields) {
    // The indent is what separates the levels: a line counts as this record's when it has exactly
    // this margin before the word. A nested record's lines have two more spaces, so they do not
    // match here and end the loop below.
    const std::string margin(indent, ' ');
    if (next < lines.size() && lines[next].rfind(margin + "type ", 0) == 0)
        ++next;
    std::vector<std::string> records;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // `next` is shared with the calls further down and moves past each line taken, which lets a
    // sibling record go on where the one before it stopped.
    while (next < lines.size() && lines[next].rfind(margin + "field ", 0) == 0) {
        // The 6 is the length of "field ". Of the seven words that follow, the first is the name
        // in hex and the last the kind; the four between and the flags are read just to get past
        // them.
        std::istringstream words(lines[next++].substr(indent + 6));
        std::string name, flags, mv, mn, cv, cn, kind, payload;
        words >> name >> flags >> mv >> mn >> cv >> cn >> kind;
        // The rest of the line keeps the space before the payload, so joining it to the kind gives
        // texts such as "3 1". That is the form in which the tests write their expected values.
        std::getline(words, payload);
        fields[prefix + unhexText(name)] = kind + payload;
        // Kind 6 is a nested record. Its dump comes after the last field line of this level, so
        // the name is put aside and the dump is read below, in the same order. The prefix then
        // grows by a step, as in "global_map/" and "global_map/orig/".
        if (kind == "6")
            records.push_back(unhexText(name));
    }
    for (const std::string& record : records)
        readTreeRecord(lines, next, indent + 2, prefix + record + "/", fields);
}

// The independent decoder's reading of a record: "<kind> <payload>" by field path, nested
// records' fields as "outer/inner".
std::map<std::string, std::string> oracleFieldsOf(const std::string& bytes,
                                                  const std::string& folder) {
    // The same file name is used for each record, and opening it truncates what the last call
    // left. The stream below is a temporary, so it is flushed and closed at the end of its
    // statement, before the decoder opens the file.
    const std::string file = folder + "/photo.rec";
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto decoded = vl_test_process::run(VL_PYTHON, {kOracle, "tree", file});
    // An ASSERT cannot be used in a function that returns a value. After a failure here the map
    // holds whatever could be read from the output, and the caller's comparisons go on.
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<std::string> lines;
    std::istringstream text(decoded.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    std::map<std::string, std::string> fields;
    size_t next = 0;
    readTreeRecord(lines, next, 0, "", fields);
    return fields;
}

std::map<std::string, std::string> oracleFields(VlRecord& record, const std::string& folder) {
    // Serializing comes first because the bytes handed to the decoder are those of the record's
    // buffer. The buffer may hold NUL bytes, so the string is built from a pointer and a length.
    record.serialize();
    return oracleFieldsOf(std::string(reinterpret_cast<const char*>(record.getBuffer()->data()),
                                      record.getBuffer()->size()),
                          folder);
}

// Reverses db5.3_dump -p's printable form: a doubled backslash is one, a backslash and two hex
// digits a byte.
std::string unprintable(const std::string& text) {
    // The doubled backslash has to be tested before the hex form. In `\\41` the first two
    // characters give one backslash and "41" stays as text; read the other way, the second
    // backslash would start a byte. `a\00b` gives three bytes: a, NUL and b. A backslash with too
    // little after it is copied as it stands.
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// Gives downsizedSize() the source's size and the size of the bitmap really decoded, which may be
// smaller, and expects the copy's size in return. A copy is made smaller but not larger, and the
// shorter side is cut down to a whole number.
TEST(ImportSizeRule, LongerSideBecomesExactly1600InIntegers) {
    struct Case {
        int32_t w, h, decodedW, decodedH, expectW, expectH;
    };
    // The shorter side is side * 1600 / longer: 1000 * 1600 / 2249 is 711.4 and gives 711, and 1 *
    // 1600 / 1601 is just below one and gives 0. A picture whose longer side is at most 1600 keeps
    // its size, as 800 x 600 does.
    const Case cases[] = {
        {4000, 3000, 4000, 3000, 1600, 1200}, {3000, 4000, 3000, 4000, 1200, 1600},
        {2592, 1944, 2592, 1944, 1600, 1200},  // single precision would give 1599 x 1199
        {2249, 1000, 2249, 1000, 1600, 711},  {1000, 1000, 1000, 1000, 1000, 1000},
        {800, 600, 800, 600, 800, 600},       {2000, 1000, 2000, 1000, 1600, 800},
        {4000, 3000, 2000, 1500, 1600, 1200},  // reduced decode still large enough
        {4000, 3000, 1000, 750, 1000, 750},    // never larger than the decoded bitmap
        {1601, 1, 1601, 1, 1600, 0},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        downsizedSize(c.w, c.h, c.decodedW, c.decodedH, w, h);
        EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
    }
    // Every camera width from 1601 to 10000 with a 4:3 picture keeps its longer side at 1600.
    for (int32_t side = 1601; side <= 10000; ++side) {
        // The height is the width times three quarters in integers, 1200 for 1601, so the width is
        // the longer side throughout and must come out as 1600 exactly. Rounding that is right for
        // common camera sizes may still miss by one at some width, hence the sweep.
        int32_t w = 0, h = 0;
        downsizedSize(side, side * 3 / 4, side, side * 3 / 4, w, h);
        // An ASSERT, so that a wrong rule stops at the first bad width and does not report
        // thousands of them.
        ASSERT_EQ(w, 1600) << side;
    }
}

TEST(ImportNames, FolderNamesAndImportableFiles) {
    EXPECT_EQ(importFolderName(u"/home/a/Trip"), u"Trip");
    // Only the slash separates folders here. A backslash is an ordinary character of the name, so
    // "x\y" must come back whole and not as "y".
    EXPECT_EQ(importFolderName(u"/home/a/x\\y"), u"x\\y");
    // The root has no last part, so its name is empty.
    EXPECT_EQ(importFolderName(u"/"), u"");
    struct Case {
        const char16_t* path;
        bool importable;
    };
    // The extension decides, without regard to case, and it is taken from the last part of the
    // path: the dot in "/p.jpg/a" belongs to a folder and makes nothing importable. A trailing dot
    // is an empty extension and is refused as well.
    const Case cases[] = {{u"/p/a.jpg", true},  {u"/p/a.JPEG", true}, {u"/p/a.Bmp", true},
                          {u"/p/a.jp2", true},  {u"/p/a.txt", false}, {u"/p/a", false},
                          {u"/p.jpg/a", false}, {u"/p/a.", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsImportableImageFile(VlDataLocator(u"file", c.path)), c.importable)
            << wideToOsUtf8(c.path);
}

// Records what the user was told and asked.
class RecordingPrompt : public UserPrompt {
  public:
    void message(const std::u16string& text, const std::u16string&, Icon) override {
        messages.push_back(text);
        // The thread is kept beside each text so that a test can prove that a message raised by a
        // store on a pool thread was shown on the UI thread.
        messageThreads.push_back(std::this_thread::get_id());
    }
    bool ask(const std::u16string& text, const std::u16string& caption) override {
        questions.push_back(text);
        captions.push_back(caption);
        // The answer is fixed by the test before the question comes. It starts as false, which is
        // No, so a question the test did not expect does not let the program quit.
        return answer;
    }
    int runNoQuotaDialog() override {
        ++noQuotaDialogs;
        // As the tests below use it, 0 leaves the preference alone and 1 stops the choice from
        // being offered again. The count shows whether the dialog was opened at all.
        return noQuotaAnswer;
    }
    std::vector<std::u16string> messages;
    std::vector<std::thread::id> messageThreads;
    std::vector<std::u16string> questions;
    std::vector<std::u16string> captions;
    bool answer = false;
    int noQuotaDialogs = 0;
    int noQuotaAnswer = 0;
};

// The main frame: brought forward or quitting, as the test says.
class FakeFrame : public MainFrameSink {
  public:
    // Reports each message as delivered and drops it; the payload is destroyed with the parameter.
    // The tests look at the mirror's state and the prompt, not at posted messages.
    bool post(ui::UINT, ui::WPARAM, ui::LPARAM, std::unique_ptr<ui::MsgPayload>) override {
        return true;
    }
    uint32_t handleInstanceRequest(uint32_t, uint32_t, uint32_t) override { return 0; }
    void setImportFlag(bool) override {}
    void bringToFront() override { ++broughtForward; }
    bool isQuitting() override { return quitting.load(); }
    void setStatusText(const std::u16string&) override {}
    int broughtForward = 0;
    // Atomic because the test sets it on its own thread while an import may ask for it from
    // another.
    std::atomic<bool> quitting{false};
};

// A store of user 3 whose callbacks run on a UI task manager that the test thread drains; files
// under a temporary folder; thumbnails in a Berkeley DB database; a mirror with its root album.
class ImportRig : public photos_test::MirrorStore {
  public:
    // An empty folder is passed on to MirrorStore as it is; the full-disk tests pass one of their
    // own, part of which lies on a small file system. The base is built first and the members
    // next, so prompt and frame exist by the time the body takes their addresses.
    explicit ImportRig(const std::string& folder = {}) : MirrorStore(folder) {
        DsCache::ImportInterface seams;
        seams.prompt = &prompt;
        seams.mainFrame = &frame;
        // Records the album each time its node is told of something new. The check that this
        // happens on the UI thread is also what lets the vector do without a lock, as the test
        // thread is that thread.
        seams.markUnannounced = [this](const VlPath& album) {
            unannounced.push_back(album);
            EXPECT_TRUE(ui.isOwnThread());
        };
        // The seams go in when the mirror is started, so it has them from its first callback. They
        // hold plain pointers into this rig, which therefore has to outlive the mirror.
        startMirror(std::make_unique<NullDsCacheHost>(), seams);
    }
    // The mirror goes before the seams it calls.
    ~ImportRig() { cache.reset(); }

    // Drains the UI queue until `done` or ten seconds have passed.
    template <typename Pred>
    bool pumpUntil(Pred done) {
        // The test thread plays the UI thread: what the pool threads hand over runs in the
        // handleEvent() calls here and nowhere else. A test that stops pumping therefore holds up
        // a store that needs the UI thread, which the cancel tests use on purpose.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ui.handleEvent();
            // The short sleep gives the pool threads time to work and keeps the loop from spinning
            // on a full processor core.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more drain, as the condition can turn true while callbacks are still queued. For the
        // same reason a condition that is true from the start makes this function a plain drain of
        // the queue.
        ui.handleEvent();
        return true;
    }
    // Waits until the stores have ended and what they saved is in the store.
    bool idle() {
        // Both counts are needed. The first is of store tasks not yet finished, the second of
        // imports the status manager still shows, and they need not reach zero at the same moment.
        const bool ended = pumpUntil([&] {
            return cache->pendingStoreTasks() == 0 &&
                   VlPhotosStatusManager::instance().getImports() == 0;
        });
        // Saves run on after the store tasks have ended, so reading through the session without
        // this wait could miss a photo. It is done after a timeout too, so the result has to be
        // checked by the caller.
        resultSet->waitForAsyncSaves();
        return ended;
    }

    // The path that comes back is empty when the album could not be created. Most callers assert
    // that it is not; the full-disk test relies on the empty path as proof that a save was
    // refused.
    VlPath makeAlbum(const std::u16string& name) {
        return cache->createAlbum(name, false, false, VlPath(u"/vl/3/root"));
    }
    // Opens a vector of its own for each call, so the answer is the album's membership at that
    // moment. The paths come in the vector's order, which the name-order test compares directly.
    std::vector<VlPath> albumFiles(const VlPath& album) {
        std::vector<VlPath> paths;
        auto files = VlRefVector::create(album, VlAlbum::kFiles, &resultSet);
        files->open();
        for (auto it = files->begin(); it != files->end(); ++it)
            paths.push_back(it.getPath());
        return paths;
    }
    // Photo tiles in every album node.
    int tilesInSet() const {
        // Counts tiles, not photos: a photo shown in two albums would count twice. This is the
        // view's side of an import, to be set against albumFiles(), which is the data's side.
        int count = 0;
        for (const CAlbum* node : albumSet.getAlbums())
            count += node->getPhotoCount();
        return count;
    }
    // Regular files under the file store's folder.
    size_t storedFiles() const {
        // Counts files at any depth and of any name, so a half-written or temporary file would
        // show up too. That makes 0 a strong statement after a failed import.
        size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(files))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
    // Photo thumbnail records in the thumbnail store.
    int thumbnailRecords() {
        // The database is closed first because db5.3_dump opens it from another process and has to
        // find it complete on disk. It is opened again right after, so the store can be used on.
        thumbnails->close();
        // The backslashes are halved twice: the C++ literal gives the shell jpg\\00, and grep
        // reads the pair as one backslash. The lines counted are thus those holding jpg\00, the
        // end of a photo's thumbnail key. grep -c prints 0 when there are none, so the conversion
        // below has a number to read.
        const std::string count =
            run("cd '" + thumbs + "' && db5.3_dump -p default_db.bdb | grep -c 'jpg\\\\00'");
        thumbnails->open();
        return std::stoi(count);
    }
    // Makes a picture with ImageMagick from `args`, which may name its size, content and type. The
    // name may contain folders, and these are created first. The path is put in single quotes for
    // the shell, so a name must not contain one.
    std::string image(const std::string& name, const std::string& args) {
        const std::string path = source.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        run("convert " + args + " '" + path + "'");
        return path;
    }

    // The pictures to import lie in a folder of their own, apart from the file store's, so
    // storedFiles() does not count them.
    vl_test_process::TempDir source;
    RecordingPrompt prompt;
    FakeFrame frame;
    // An album appears once for each notice and in the order they came, so repeats matter to the
    // test that compares this.
    std::vector<VlPath> unannounced;
};

// Inherits the rig so that the tests can use its members by name, and gets a fresh store for each
// test. The full-disk tests build ImportRig themselves instead, since they must choose its folder
// and destroy it half way through.
class ImportStore : public ::testing::Test, public ImportRig {};

// Follows five pictures of different shapes through the import and checks each result by a way of
// its own: the live tiles, the photo read back through the session, the record as the decoder sees
// it, the copy with djpeg and identify, and the thumbnail as it lies in Berkeley DB.
TEST_F(ImportStore, StoresTheDownsizedCopyTheThumbnailAndTheRecord) {
    const std::string big = image("big.jpg", "-size 4000x3000 gradient:red-blue");
    // The rotation is applied to the pixels, so this file is 1944 wide and 2592 high and its
    // height is the side that becomes 1600.
    const std::string tall = image("tall.jpg", "-size 2592x1944 plasma:fractal -rotate 90");
    const std::string wide = image("wide.jpg", "-size 2592x1944 gradient:green-white");
    const std::string small = image("small.jpg", "-size 800x600 xc:gray");
    const std::string bmp =
        image("pic.bmp", "-size 2000x1000 gradient:yellow-black -type TrueColor");
    // Orientation 6 and the comment are written into the file's metadata and leave the pixels
    // alone: the picture is still 800 x 600. They are expected back as rotation 1 and as the
    // caption, on this photo alone.
    run("exiftool -q -overwrite_original -Orientation#=6 -XPComment='At the lake' '" + small + "'");
    const VlPath album = makeAlbum(u"Trip");
    ASSERT_FALSE(album.empty());
    cache->beginImport(false, false);
    struct Expect {
        std::string path;
        int copyW, copyH, thumbW, thumbH;
    };
    // The thumbnail keeps the picture's shape with its longer side at 400. 2000 x 1000 gives a
    // copy of 1600 x 800 and a thumbnail of 400 x 200; 800 x 600 is copied at its own size, yet
    // its thumbnail is still brought down to 400 x 300.
    const Expect expects[] = {{big, 1600, 1200, 400, 300},
                              {tall, 1200, 1600, 300, 400},
                              {wide, 1600, 1200, 400, 300},
                              {small, 800, 600, 400, 300},
                              {bmp, 1600, 800, 400, 200}};
    for (const Expect& e : expects)
        cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(e.path)), album, VlPath());
    ASSERT_TRUE(idle());
    const std::vector<VlPath> stored = albumFiles(album);
    ASSERT_EQ(stored.size(), 5u);
    // Each photo showed up as a tile of the album's node, which took it off the created
    // paths; the first one stored was to be selected.
    ASSERT_NE(albumSet.findAlbumByPath(album), nullptr);
    EXPECT_EQ(albumSet.findAlbumByPath(album)->getPhotoCount(), 5);
    EXPECT_TRUE(cache->importState().createdPaths.empty());
    EXPECT_TRUE(cache->importState().albumToSelect.empty());
    // Five tiles were added, and exactly one of them may ask for the selection. Otherwise it would
    // jump from photo to photo while the import runs.
    EXPECT_EQ(std::count_if(view.addedTiles.begin(), view.addedTiles.end(),
                            [](const auto& added) { return added.select; }),
              1);

    int checked = 0;
    for (const VlPath& path : stored) {
        std::unique_ptr<VlDatastoreObject> object;
        ASSERT_EQ(session.getObject(path, object), 0);
        auto* photo = dynamic_cast<VlPhoto*>(object.get());
        ASSERT_NE(photo, nullptr);
        // The import path tells which source a photo came from, so the checks do not depend on the
        // order in which the album lists them.
        const std::string sourcePath = wideToOsUtf8(photo->getImportPath().getText());
        const Expect* e = nullptr;
        for (const Expect& candidate : expects)
            if (candidate.path == sourcePath)
                e = &candidate;
        ASSERT_NE(e, nullptr) << sourcePath;
        EXPECT_EQ(std::to_string(photo->getSourceWidth()) + "x" +
                      std::to_string(photo->getSourceHeight()),
                  run("identify -format %wx%h '" + sourcePath + "'"));
        EXPECT_EQ(photo->getSourceFileSize(), std::filesystem::file_size(sourcePath));

        // The variant's name is a fixed label, not the size of the picture in it: the 1200 x 1600
        // copy and the 800 x 600 one are found under it too.
        const VlFileInfo* copy = photo->getFileInfo(u"jpg1600x1200");
        const VlFileInfo* original = photo->getFileInfo(u"orig");
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(original, nullptr);
        // These two and no others: a further variant would be one more file to keep and to send.
        EXPECT_EQ(photo->getGlobalMap().size(), 2u);
        EXPECT_EQ(copy->getUploadPriority(), 3u);
        EXPECT_EQ(copy->getCacheName(), u"Photos");
        EXPECT_TRUE(copy->isFileDataSynced());
        EXPECT_EQ(original->getUploadPriority(), 0u);
        EXPECT_EQ(original->getCacheName(), VlFileInfo::kCacheNone);
        // The original is not copied. Its variant points at the file where the user keeps it,
        // while the downsized copy is a file of the store, at the path that constructFilePath()
        // gives.
        EXPECT_EQ(wideToOsUtf8(original->getLocalPath().getText()), sourcePath);
        EXPECT_TRUE(original->isFileDataSynced());
        EXPECT_TRUE(original->isFileDataTemporary());

        const std::string copyPath = wideToOsUtf8(copy->getLocalPath().getText());
        VlPath constructed;
        ASSERT_TRUE(photo->constructFilePath(constructed, u"jpg1600x1200", &session));
        EXPECT_EQ(copyPath, wideToOsUtf8(constructed.getText()));
        // djpeg writes the pixels away and is silent when the whole file decodes. A truncated or
        // damaged copy makes it print a warning, which run() returns.
        EXPECT_EQ(run("djpeg -outfile /dev/null '" + copyPath + "'"), "") << copyPath;
        EXPECT_EQ(run("identify -format %wx%h '" + copyPath + "'"),
                  std::to_string(e->copyW) + "x" + std::to_string(e->copyH));
        // The stored record as an independent decoder reads it.
        auto fields = oracleFields(photo->getRecord(), dir.path());
        // A path is of kind 7 and stored with its closing NUL, hence the "00" after the digits:
        // "/a" is "7 2f6100". Texts are of kind 5 and have no such ending here.
        const auto path = [](const std::string& text) { return "7 " + hexText(text) + "00"; };
        EXPECT_EQ(fields["global_map/orig/LocalPath"], path(sourcePath));
        EXPECT_EQ(fields["global_map/orig/FileDataSynced"], "3 1");
        EXPECT_EQ(fields["global_map/orig/FileDataTemporary"], "3 1");
        // Absent fields are tested with count(), because reading them with operator[] would add
        // them to the map as empty texts.
        EXPECT_EQ(fields.count("global_map/orig/UploadPriority"), 0u) << "0, the default";
        EXPECT_EQ(fields.count("global_map/orig/CacheName"), 0u) << "no cache, the default";
        // What the original was at its import, so that nothing else goes up as it.
        const std::string digest = run("openssl dgst -sha256 -r '" + sourcePath + "'");
        // openssl -r prints the digest, a space and the file's name, so what stands before the
        // first space is the digest. The record holds it as text in hex digits, and the decoder
        // prints that text in hex again, hence the second conversion.
        EXPECT_EQ(fields["global_map/orig/LocalFileDigest"],
                  "5 " + hexText(digest.substr(0, digest.find(' '))));
        // The copy carries no digest; the import records one for the original alone.
        EXPECT_EQ(fields.count("global_map/jpg1600x1200/LocalFileDigest"), 0u);
        EXPECT_EQ(fields["global_map/jpg1600x1200/CacheName"], "5 " + hexText("Photos"));
        EXPECT_EQ(fields["global_map/jpg1600x1200/UploadPriority"], "2 3");
        EXPECT_EQ(fields["global_map/jpg1600x1200/FileDataSynced"], "3 1");
        EXPECT_EQ(fields["global_map/jpg1600x1200/LocalPath"], path(copyPath));
        EXPECT_EQ(fields.count("local_map"), 0u);
        EXPECT_EQ(fields["SourceWidth"], "1 " + run("identify -format %w '" + sourcePath + "'"));
        EXPECT_EQ(fields["SourceHeight"], "1 " + run("identify -format %h '" + sourcePath + "'"));
        // stat ends its output with a newline, which has to go before the comparison; the format
        // given to identify above prints none.
        EXPECT_EQ(fields["SourceFileSize"],
                  "2 " + run("stat -c %s '" + sourcePath + "' | tr -d '\\n'"));
        EXPECT_EQ(fields["import_path"], path(sourcePath));
        // Once in step with the server, either variant alone still to send makes it an upload.
        const auto upload = VlFileGroup::makeFileUploadTest();
        // The photo is the test's own object, loaded through the session, and the changes below
        // are saved into a local record. The store and the other checks are not touched by them.
        photo->setFs(true);
        const struct {
            bool origSent, copySent, uploads;
        } sends[] = {
            {false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
        for (const auto& send : sends) {
            photo->getFileInfo(u"orig")->setPresentOnServer(send.origSent);
            photo->getFileInfo(u"jpg1600x1200")->setPresentOnServer(send.copySent);
            // The test looks at a record and not at the object, so the photo is saved anew after
            // each change of the two flags.
            VlRecord record;
            photo->save(record);
            EXPECT_EQ(upload->test(record), send.uploads) << send.origSent << send.copySent;
        }
        if (e->path == small) {
            EXPECT_EQ(fields["Rotation"], "1 1");
            EXPECT_EQ(fields["Caption"], "5 " + hexText("At the lake"));
            EXPECT_EQ(photo->getRotation(), 1);
            EXPECT_EQ(photo->getCaption(), u"At the lake");
        }
        ++checked;
    }
    EXPECT_EQ(checked, 5);

    // Closed for the same reason as in thumbnailRecords(), and it stays closed until the end of
    // the test because db5.3_verify reads the same file.
    thumbnails->close();
    const std::string dump = run("cd '" + thumbs + "' && db5.3_dump -p default_db.bdb");
    std::vector<std::string> thumbSizes;
    for (const VlPath& path : stored) {
        // In the dump a key and its value are two lines, each starting with a space. The text
        // searched for begins with the newline before the key and ends with the space before the
        // value, so the first byte after the match is the first byte of the value.
        const std::string key = "\n " + wideToOsUtf8(path.getText()) + ".jpg\\00\n ";
        const size_t at = dump.find(key);
        ASSERT_NE(at, std::string::npos) << dump.substr(0, 400);
        const size_t start = at + key.size();
        const std::string value = unprintable(dump.substr(start, dump.find('\n', start) - start));
        ASSERT_GT(value.size(), 10u);
        // The length is given because the literal contains NUL bytes and would otherwise end at
        // the first of them. The first eight bytes are the block before the picture, and ff d8 is
        // the marker that starts a JPEG.
        EXPECT_EQ(value.substr(0, 10), std::string("\x08\0\0\0\x01\0\0\0\xff\xd8", 10))
            << "the empty signature block, then the JPEG";
        const std::string jpeg = dir.file("thumb.jpg");
        std::FILE* out = std::fopen(jpeg.c_str(), "wb");
        // Skips the eight bytes checked above, so that the file holds the JPEG alone.
        std::fwrite(value.data() + 8, 1, value.size() - 8, out);
        std::fclose(out);
        // Opening an image with Pillow reads just its header; load() decodes the pixels, so a
        // damaged thumbnail fails here. The traceback or message is then not a size and breaks the
        // comparison.
        thumbSizes.push_back(run(std::string(VL_PYTHON) +
                                 " -c \"from PIL import Image; im = Image.open('" + jpeg +
                                 "'); im.load(); print('%dx%d' % im.size, end='')\""));
    }
    // Sorted as texts so that the order of the photos in the album does not matter: "300x400"
    // comes before "400x200" and that before "400x300".
    std::sort(thumbSizes.begin(), thumbSizes.end());
    EXPECT_EQ(thumbSizes,
              (std::vector<std::string>{"300x400", "400x200", "400x300", "400x300", "400x300"}));
    EXPECT_EQ(run("cd '" + thumbs + "' && db5.3_verify -q default_db.bdb; echo rc=$?"), "rc=0\n");
    // The store's own environment, closed, verifies as well.
    cache.reset();
    // Taken down from the user to the used: first the mirror, then the result set, then the
    // volume. After that the databases are closed and can be read from outside.
    VlResultSet::destroy(&resultSet);
    volume.close();
    int databases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(storeEnv)) {
        // The environment's folder holds other files of Berkeley DB besides the databases, and
        // db5.3_verify reads databases.
        if (entry.path().extension() != ".bdb")
            continue;
        ++databases;
        EXPECT_EQ(run("cd '" + storeEnv + "' && db5.3_verify -q '" +
                      entry.path().filename().string() + "'; echo rc=$?"),
                  "rc=0\n")
            << entry.path();
    }
    // Without this the loop could pass by finding nothing to verify.
    EXPECT_GE(databases, 1);
    thumbnails->open();
}

// A "raw" format that decodes JPEG data: enough to see what the import does with RAW files.
class RawStandIn : public VlDataFormatHandler {
  public:
    // Takes the extension "raw" and hands the loading and saving to the JPEG handler. The import
    // thus sees a format named "raw" whose data can still be decoded.
    RawStandIn() : VlDataFormatHandler(u"raw", {u"raw"}) {}
    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override { return jpeg()->newLoader(); }
    std::unique_ptr<VlDataFormatSaver> newSaver() const override { return jpeg()->newSaver(); }

  private:
    static VlDataFormatHandler* jpeg() {
        // Looked up by a made-up file name, since the handler is chosen by extension. The manager
        // keeps the handler, so the pointer is used at once and not stored.
        return VlDataFormatManager::instance().findHandler(VlDataLocator(u"file", u"x.jpg"));
    }
};

TEST_F(ImportStore, RawSourcesPreferTheCopyAndOtherUsersAlbumsGetTheirBucket) {
    // The manager is shared by the whole program, so the extra format would stay for the tests
    // that follow. It is taken out again below, but not before idle() has returned, as the stores
    // on the pool threads may still be using it.
    VlDataFormatManager::instance().registerHandler(std::make_unique<RawStandIn>());
    cache->setLoginUserName(u"alice");
    const std::string jpeg = image("one.jpg", "-size 64x48 xc:green");
    const std::string raw = source.file("one.raw");
    // The same JPEG bytes under another extension: what differs between the two photos comes from
    // the format, not from the picture.
    std::filesystem::copy_file(jpeg, raw);
    // An album of user 5, shared with this user.
    auto theirs = std::make_unique<VlAlbum>();
    theirs->setPath(VlPath(u"/vl/5/group"));
    theirs->setAlbumType(DsCache::kOrdinaryAlbumType);
    // The album is saved and then given to the result set, which takes it over, so it is both in
    // the store and live in the mirror before a photo is queued for it.
    ASSERT_EQ(VlResultSet::saveObject(&resultSet, *theirs), 0);
    VlResultSet::addObject(&resultSet, std::move(theirs));
    const VlPath mine = makeAlbum(u"Mine");

    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(raw)), mine, VlPath());
    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(jpeg)), VlPath(u"/vl/5/group"), VlPath());
    ASSERT_TRUE(idle());
    VlDataFormatManager::instance().resetForTesting();

    const std::vector<VlPath> ownFiles = albumFiles(mine);
    ASSERT_EQ(ownFiles.size(), 1u);
    std::unique_ptr<VlDatastoreObject> object;
    ASSERT_EQ(session.getObject(ownFiles[0], object), 0);
    // For the raw source the JPEG copy is the variant to show, while the ordinary JPEG in the
    // other album prefers its original.
    EXPECT_EQ(dynamic_cast<VlPhoto&>(*object).getPreferredVariant(), u"jpg1600x1200");
    EXPECT_EQ(dynamic_cast<VlPhoto&>(*object).getContributor(), u"");
    EXPECT_EQ(dynamic_cast<VlPhoto&>(*object).getFileInfo(u"orig")->getExtension(), u".raw");

    const std::vector<VlPath> theirFiles = albumFiles(VlPath(u"/vl/5/group"));
    ASSERT_EQ(theirFiles.size(), 1u);
    // The photo's path takes the bucket of the album it goes into, 5 from "/vl/5/group", and not
    // that of the user importing it. The contributor's name says who added it; in one's own album
    // it stays empty.
    EXPECT_EQ(theirFiles[0].getBucketId(), 5);
    ASSERT_EQ(session.getObject(theirFiles[0], object), 0);
    EXPECT_EQ(dynamic_cast<VlPhoto&>(*object).getContributor(), u"alice");
    EXPECT_EQ(dynamic_cast<VlPhoto&>(*object).getPreferredVariant(), u"orig");
}

// Two stores fail at different points: one file has the right extension but cannot be decoded, the
// other is decoded and then vanishes before its file is linked. Neither may leave a record, a copy
// or a thumbnail, and each has its own reason in the status.
TEST_F(ImportStore, FailuresStoreNothingAndLeaveNothingBehind) {
    const VlPath album = makeAlbum(u"Trip");
    const std::string text = source.file("x.jpg");
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    const std::string gone = image("gone.jpg", "-size 100x80 xc:red");
    // The hook is called for the photos that reach the link, so it compares the path and removes
    // just the one file. It refers to locals of this test, which is sound because idle() waits for
    // the stores before they go out of scope.
    cache->beforeLinkHook = [&](const VlPath& path) {
        if (wideToOsUtf8(path.getText()) == gone)
            std::filesystem::remove(gone);
    };
    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(text)), album, VlPath());
    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(gone)), album, VlPath());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(albumFiles(album).empty());
    // The file that vanished is told by a message of its own. The one that could not be read is
    // only counted, so there is one message for two failures.
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], u"File does not exist at " + osUtf8ToWide(gone));
    EXPECT_EQ(prompt.messageThreads[0], std::this_thread::get_id()) << "on the UI thread";
    EXPECT_EQ(storedFiles(), 0u);
    EXPECT_EQ(thumbnailRecords(), 0);
    // Both are told, with their reasons, once the import has ended.
    auto notStored = VlPhotosStatusManager::instance().getNotStored();
    // The two stores can end in either order, so the reasons are sorted before they are compared.
    std::sort(notStored.begin(), notStored.end());
    EXPECT_EQ(notStored, (std::vector<std::pair<std::u16string, int32_t>>{
                             {u"could not be read", 1}, {u"could not be saved", 1}}));
    EXPECT_NE(VlPhotosStatusManager::instance().getStatusLine().find(u".  2 photos not stored ("),
              std::u16string::npos);
}

TEST_F(ImportStore, AlbumDeletedWhileStoresAreQueuedStoresNothingMore) {
    const VlPath album = makeAlbum(u"Trip");
    const std::string one = image("one.jpg", "-size 640x480 xc:blue");
    std::vector<std::string> sources;
    for (int i = 0; i < 20; ++i) {
        // Twenty paths with the same content, so that each is a photo of its own without the cost
        // of drawing it.
        sources.push_back(source.file("p" + std::to_string(i) + ".jpg"));
        std::filesystem::copy_file(one, sources.back());
    }
    // The album leaves its parent once the first photo's files are written. The stores that
    // get there meanwhile wait until it has left: counted before, they would check the album
    // while it is still in place and store into it.
    std::once_flag leave;
    std::atomic<int> reached{0};
    cache->beforeAddObjectHook = [&](const VlPath&) {
        // call_once does more here than run the block once: the other threads that arrive wait
        // until the first has finished it. No store can therefore go on to its check of the album
        // before the album has left.
        std::call_once(leave, [&] {
            auto parent =
                VlRefVector::create(VlPath(u"/vl/3/root"), VlAlbum::kCollections, &resultSet);
            parent->open();
            parent->erase(parent->find(album), true);
        });
        ++reached;
    };
    for (const std::string& s : sources)
        cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(s)), album, VlPath());
    ASSERT_TRUE(idle());
    // Makes sure that at least one store came as far as having its files written. Without that,
    // the empty folder below would prove nothing about cleaning up.
    EXPECT_GE(reached.load(), 1);
    EXPECT_TRUE(albumFiles(album).empty());
    EXPECT_EQ(VlPhotosStatusManager::instance().getImports(), 0);
    // The files written before the album left must be gone again, and the thumbnails with them.
    EXPECT_EQ(storedFiles(), 0u);
    EXPECT_EQ(thumbnailRecords(), 0);
}

TEST_F(ImportStore, RefusedQuotaAsksOncePerImportAndKeepsOriginalsTemporary) {
    // The quota manager finds no metrics record for the user: every original is refused.
    int dialogs = 0;
    // The seams are read from the mirror, changed and set back, so the prompt, the frame and the
    // album notice installed by the rig stay in place.
    DsCache::ImportInterface seams = cache->importInterface();
    seams.isBackupOriginalsOn = [] { return true; };
    seams.showAccountFullDialog = [&] { ++dialogs; };
    cache->setImportInterface(seams);
    const VlPath album = makeAlbum(u"Trip");
    const std::string one = image("one.jpg", "-size 64x48 xc:blue");
    for (int round = 1; round <= 2; ++round) {
        // Each beginImport() allows the question once more. In a round three originals are refused
        // and one dialog is shown, so the count is 1 after the first round and 2 after the second.
        cache->beginImport(false, false);
        for (int i = 0; i < 3; ++i) {
            const std::string copy =
                source.file("r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg");
            std::filesystem::copy_file(one, copy);
            cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(copy)), album, VlPath());
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(dialogs, round);
    }
    const std::vector<VlPath> stored = albumFiles(album);
    // Two rounds of three: a refused original does not keep the photo from being stored. It stays
    // marked as temporary, and the photo still has its copy.
    ASSERT_EQ(stored.size(), 6u);
    for (const VlPath& path : stored) {
        std::unique_ptr<VlDatastoreObject> object;
        ASSERT_EQ(session.getObject(path, object), 0);
        auto* photo = dynamic_cast<VlPhoto*>(object.get());
        ASSERT_NE(photo, nullptr);
        EXPECT_TRUE(photo->getFileInfo(u"orig")->isFileDataTemporary());
    }
}

// Builds a tree with each case the walk has to handle: a folder with a photo deep below folders
// without any, an empty folder, a file that only looks like a picture, a link back to the top and
// a path of great length.
TEST_F(ImportStore, FolderWalkMakesOneAlbumPerFolderWithPhotos) {
    image("A/B/C/photo.jpg", "-size 64x48 xc:green");
    std::filesystem::create_directories(source.file("A/empty"));
    {
        std::FILE* f = std::fopen(source.file("A/x.jpg").c_str(), "w");
        std::fputs("text", f);
        std::fclose(f);
    }
    // The link leads from inside B back to A. A walk that followed it would go round without end,
    // or find the same photo again and raise the count of tiles below.
    std::filesystem::create_directory_symlink(source.file("A"), source.file("A/B/loop"));
    // A deep folder whose paths pass 300 characters.
    std::string deep = "A/deep";
    for (int i = 0; i < 8; ++i)
        deep += "/" + std::string(40, static_cast<char>('a' + i));
    image(deep + "/far.jpg", "-size 32x32 xc:red");

    // As the walk tests together show, the first flag asks for the subfolders and the second for
    // an album made for the folder itself inside the given one. With the second flag false the
    // folder's own photos go straight into the given album.
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("A"))), true, true,
                             VlPath(u"/vl/3/root"));
    ASSERT_TRUE(pumpUntil([&] {
        return cache->pendingStoreTasks() == 0 &&
               VlPhotosStatusManager::instance().getImports() == 0 &&
               VlPhotosStatusManager::instance().getScans() == 0;
    }));
    // A inside the root, B inside A, C inside B, in that order; the photo in C.
    auto childrenOf = [&](const VlPath& owner) {
        // Albums are looked up in the mirror by path and a path without a live album is left out,
        // so the sizes checked below count albums the mirror really has.
        std::vector<VlAlbum*> albums;
        auto vector = VlRefVector::create(owner, VlAlbum::kCollections, &resultSet);
        vector->open();
        for (auto it = vector->begin(); it != vector->end(); ++it)
            if (VlAlbum* a = cache->getAlbum(it.getPath()))
                albums.push_back(a);
        return albums;
    };
    auto rootChildren = childrenOf(VlPath(u"/vl/3/root"));
    ASSERT_EQ(rootChildren.size(), 1u);
    EXPECT_EQ(rootChildren[0]->getDisplayName(), u"A");
    std::vector<std::u16string> underA;
    VlAlbum* b = nullptr;
    for (VlAlbum* a : childrenOf(rootChildren[0]->getPath())) {
        underA.push_back(a->getDisplayName());
        if (a->getDisplayName() == u"B")
            b = a;
    }
    // A and B hold no stored photo of their own and still have albums, because a folder below them
    // has one. The empty folder has nothing below it and gets none.
    EXPECT_EQ(underA.size(), 2u) << "B and deep; no album for the empty folder";
    ASSERT_NE(b, nullptr);
    auto underB = childrenOf(b->getPath());
    ASSERT_EQ(underB.size(), 1u);
    EXPECT_EQ(underB[0]->getDisplayName(), u"C");
    EXPECT_EQ(albumFiles(underB[0]->getPath()).size(), 1u);
    // The text file named x.jpg passes the test of extensions but cannot be read, so it adds no
    // tile.
    EXPECT_EQ(tilesInSet(), 2) << "the C photo and the far one";
    EXPECT_TRUE(cache->importState().createdPaths.empty()) << "every album and photo showed up";
}

TEST_F(ImportStore, AFolderIsImportedInNameOrderWithoutRegardToCase) {
    // Made in a shuffled order, so that the file system's own order is not name order.
    for (const char* name : {"PORTRAIT_2.jpg", "IMG_1007.jpg", "img_1003.JPG", "PORTRAIT_1.jpg",
                             "IMG_1002.jpg", "beach.jpg"})
        image(std::string("N/") + name, "-size 16x12 xc:green");
    const VlPath album = makeAlbum(u"N");
    // The second flag is false, so the photos land in the album made above and can be read from it
    // in order.
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("N"))), true, false, album);
    ASSERT_TRUE(pumpUntil([&] {
        return cache->pendingStoreTasks() == 0 &&
               VlPhotosStatusManager::instance().getImports() == 0 &&
               VlPhotosStatusManager::instance().getScans() == 0;
    }));
    resultSet->waitForAsyncSaves();
    std::vector<std::u16string> names;
    for (const VlPath& path : albumFiles(album)) {
        std::unique_ptr<VlDatastoreObject> object;
        ASSERT_EQ(session.getObject(path, object), 0);
        auto* photo = dynamic_cast<VlPhoto*>(object.get());
        ASSERT_NE(photo, nullptr);
        // The import name keeps the case it has on disk, so the comparison shows both the order
        // and that no name was changed.
        names.push_back(photo->getImportFileName());
    }
    // Comparing by character code would put the lowercase names after "PORTRAIT_2.jpg". Here
    // "beach.jpg" comes first and "img_1003.JPG" stands between 1002 and 1007.
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"beach.jpg", u"IMG_1002.jpg", u"img_1003.JPG",
                                           u"IMG_1007.jpg", u"PORTRAIT_1.jpg", u"PORTRAIT_2.jpg"}));
}

TEST_F(ImportStore, NotRecursivePutsTheFolderPhotosIntoOneAlbum) {
    image("F/one.jpg", "-size 64x48 xc:green");
    image("F/sub/two.jpg", "-size 64x48 xc:green");
    // Without subfolders F/sub is not entered, so two.jpg stays out and one tile is all there is.
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("F"))), false, true,
                             VlPath(u"/vl/3/root"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(tilesInSet(), 1);
    EXPECT_EQ(VlPhotosStatusManager::instance().getScans(), 0);
    // A quitting program walks nowhere.
    frame.quitting = true;
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("F"))), true, false,
                             VlPath(u"/vl/3/root"));
    // The same folder would give two photos with its subfolders, so an unchanged count shows that
    // the walk did not take place.
    ASSERT_TRUE(idle());
    EXPECT_EQ(tilesInSet(), 1);
    // Set back so that the last case is refused for its empty album and not because the program is
    // quitting.
    frame.quitting = false;
    // An empty target album refuses the walk.
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("F"))), true, false, VlPath());
    ASSERT_TRUE(idle());
    EXPECT_EQ(tilesInSet(), 1);
}

TEST_F(ImportStore, CancelReturnsAtOnceWhileAStoreWaitsForTheUiThread) {
    const VlPath album = makeAlbum(u"Trip");
    std::vector<std::string> sources;
    const std::string one = image("one.jpg", "-size 64x48 xc:green");
    // Enough files that many are still queued when the first store reaches the hook. The upper
    // bound at the end of the test depends on this.
    for (int i = 0; i < 200; ++i) {
        sources.push_back(source.file("c" + std::to_string(i) + ".jpg"));
        std::filesystem::copy_file(one, sources.back());
    }
    std::atomic<int> held{0};
    cache->beforeAddObjectHook = [&](const VlPath&) { ++held; };
    for (const std::string& s : sources)
        cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(s)), album, VlPath());
    // Wait (without draining the UI queue) until a store is about to hand its photo over: it
    // then waits for this thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sleeps without calling handleEvent(), so the store stays blocked on its hand-over. The time
    // limit keeps the test from hanging if no store ever arrives, and the ASSERT after the loop
    // then reports it.
    while (held.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(held.load(), 0);
    const auto before = std::chrono::steady_clock::now();
    cache->cancelImport();
    // A cancel that waited for the running store would never return, since that store waits for
    // this very thread. The five seconds only allow for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "did not wait for the running store";
    // The UI queue is drained for the first time here, which lets the held store finish. Work that
    // has begun is completed; what was still queued is dropped, hence a count of at least 1 and
    // below 200.
    ASSERT_TRUE(idle());
    const size_t stored = albumFiles(album).size();
    EXPECT_GE(stored, 1u) << "the held store completed";
    EXPECT_LT(stored, 200u) << "queued stores vanished";
    EXPECT_EQ(VlPhotosStatusManager::instance().getImports(), 0);
}

TEST_F(ImportStore, CancelEndsAWalkWaitingForItsAlbum) {
    const std::string one = image("W/one.jpg", "-size 64x48 xc:green");
    for (int i = 0; i < 50; ++i)
        std::filesystem::copy_file(one, source.file("W/w" + std::to_string(i) + ".jpg"));
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("W"))), true, true,
                             VlPath(u"/vl/3/root"));
    // Without the UI thread the walk cannot get its album: it waits for this thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache->runningWalks() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // An ASSERT, because if no walk were running the cancel below would have nothing to end and
    // the zero tiles would prove nothing.
    ASSERT_EQ(cache->runningWalks(), 1u);
    cache->cancelImport();
    // The walk can leave its wait only when the UI queue is drained, so its count is part of the
    // condition. It then has to notice the cancel before it queues any of the 51 files.
    ASSERT_TRUE(pumpUntil([&] {
        return cache->pendingStoreTasks() == 0 && cache->runningWalks() == 0 &&
               VlPhotosStatusManager::instance().getImports() == 0 &&
               VlPhotosStatusManager::instance().getScans() == 0;
    }));
    EXPECT_EQ(tilesInSet(), 0) << "no file was queued";
}

// The service refuses a pushed copy larger than a copy can be: every copy the import makes passes,
// the largest of them too (noise in the largest frame, 1600 pixels square, which the encoder cannot
// shrink; and noise the resampler brings down from a larger frame).
TEST_F(ImportStore, ItsLargestCopiesFitWhatTheServiceTakesAsCopies) {
    const std::string square =
        image("square.bmp", "-size 1600x1600 xc:gray +noise Random -type TrueColor");
    // This one is brought down to 1600 x 1200, so it has fewer pixels than the square but went
    // through the resampler. BMP sources keep the noise as drawn until the import itself encodes
    // it.
    const std::string large =
        image("large.bmp", "-size 4000x3000 xc:gray +noise Random -type TrueColor");
    const VlPath album = makeAlbum(u"Noise");
    ASSERT_FALSE(album.empty());
    cache->beginImport(false, false);
    // The loop's `source` is a path and hides the rig's folder of the same name.
    for (const std::string& source : {square, large})
        cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(source)), album, VlPath());
    ASSERT_TRUE(idle());
    const std::vector<VlPath> stored = albumFiles(album);
    ASSERT_EQ(stored.size(), 2u);
    std::uintmax_t largest = 0;
    for (const VlPath& path : stored) {
        std::unique_ptr<VlDatastoreObject> object;
        ASSERT_EQ(session.getObject(path, object), 0);
        const VlFileInfo* copy = dynamic_cast<VlPhoto&>(*object).getFileInfo(u"jpg1600x1200");
        ASSERT_NE(copy, nullptr);
        const std::uintmax_t size =
            std::filesystem::file_size(wideToOsUtf8(copy->getLocalPath().getText()));
        // The size in the record is the size on disk, so a limit tested against the record holds
        // for the file as well.
        EXPECT_EQ(size, copy->getCbTotal());
        largest = std::max(largest, size);
    }
    // Noise at the program's quality: well over a megabyte, still within the bound.
    EXPECT_GT(largest, std::uintmax_t{1} << 20);
    EXPECT_LE(largest, static_cast<std::uintmax_t>(VlQuotaManager::kLargestDownsizedBytes));
    ::testing::Test::RecordProperty("largest_copy_bytes", std::to_string(largest));
}

TEST_F(ImportStore, OriginalsQuotaKindsAndKeepingOriginals) {
    struct Case {
        int64_t quota;
        int kind;
    };
    // Before the account's resource metrics have come, nothing is known of its quota: neither
    // none nor unlimited.
    EXPECT_EQ(cache->getOriginalsQuotaKind(), DsCache::kOriginalsQuotaUnknown);
    // A quota of -1 means unlimited and is kind 0, a positive number is kind 1, and 0 means no
    // room for originals and is kind 2. The metrics are handed in through handleAdd(), as if the
    // store had just reported them.
    for (const Case& c : {Case{-1, 0}, Case{500LL * 1024 * 1024, 1}, Case{0, 2}}) {
        VlResourceMetrics metrics;
        metrics.setPath(VlPath(u"/vl/3/quota"));
        metrics.setQuota(DsCache::kQuotaResourceType, c.quota);
        cache->handleAdd(&metrics, true);
        EXPECT_EQ(cache->getOriginalsQuotaKind(), c.kind) << c.quota;
    }
    const std::string src = image("keep.jpg", "-size 64x48 xc:green");
    VlPhoto photo;
    // This photo is built by hand and not saved, so a failing getObject() further down proves that
    // the calls before it saved nothing.
    photo.setPath(VlPath(u"/vl/3/p1"));
    EXPECT_FALSE(cache->markOriginalTemporary(photo)) << "no original";
    EXPECT_FALSE(cache->keepOriginal(photo));
    VlFileInfo original;
    original.setFileDataTemporary(true);
    photo.addGlobalFile(u"orig", original);
    photo.setImportPath(VlPath(osUtf8ToWide(src)));
    // True means that the original is temporary now, whether or not this call made it so. Nothing
    // changed, so nothing is saved.
    EXPECT_TRUE(cache->markOriginalTemporary(photo));
    resultSet->waitForAsyncSaves();
    std::unique_ptr<VlDatastoreObject> stored;
    EXPECT_NE(session.getObject(photo.getPath(), stored), 0) << "already temporary: nothing saved";

    std::filesystem::remove(src);
    EXPECT_FALSE(cache->keepOriginal(photo)) << "source gone";
    resultSet->waitForAsyncSaves();
    EXPECT_NE(session.getObject(photo.getPath(), stored), 0) << "nothing saved";

    VlFileInfo* orig = photo.getFileInfo(u"orig");
    // The flags are set by hand to make the original permanent. Keeping it then succeeds although
    // the source is gone, as there is nothing left to fetch or to save.
    orig->setFileDataTemporary(false);
    orig->setFileDataSynced(true);
    EXPECT_TRUE(cache->keepOriginal(photo));
    resultSet->waitForAsyncSaves();
    EXPECT_NE(session.getObject(photo.getPath(), stored), 0) << "permanent: nothing saved";

    // Making a permanent original temporary saves the photo.
    EXPECT_TRUE(cache->markOriginalTemporary(photo));
    resultSet->waitForAsyncSaves();
    // The first call that changes something is also the first that puts the photo into the store.
    ASSERT_EQ(session.getObject(photo.getPath(), stored), 0);
    EXPECT_TRUE(dynamic_cast<VlPhoto&>(*stored).getFileInfo(u"orig")->isFileDataTemporary());
}

// An original that cannot be kept, for quota or because its source has gone, leaves the photo
// exactly as it was: the stored record and the live object the pane shows and later saves store.
TEST_F(ImportStore, AnOriginalThatCannotBeKeptLeavesThePhotoAsItWas) {
    // The quota manager reads the user's metrics through the volume manager: made first, so
    // that the test's store, installed over it, serves its session.
    VlVolumeManager::instance();
    startFileCache();
    VlQuotaManager& quota = VlQuotaManager::instance();
    quota.resetForTesting();
    const std::string src = image("keep.jpg", "-size 64x48 xc:green");
    const auto size = static_cast<int64_t>(std::filesystem::file_size(src));
    // The quota is one byte too small for this picture and large enough for a smaller one, so the
    // refusal comes from its size and not from an account without any quota.
    ASSERT_TRUE(quota.initQuota(DsCache::kQuotaResourceType, 3, size - 1));
    ASSERT_TRUE(quota.checkQuota(3, 1)) << "the quota admits smaller originals";

    auto placed = std::make_unique<VlPhoto>();
    placed->setPath(VlPath(u"/vl/3/p1"));
    placed->setImportPath(VlPath(osUtf8ToWide(src)));
    placed->setSourceFileSize(size);
    VlFileInfo original;
    original.setExtension(u".jpg");
    original.setFileDataTemporary(true);
    placed->addGlobalFile(u"orig", original);
    // Saved through the session first and then handed to the result set, so that there is a stored
    // record and a live object to compare. The result set owns the object from then on, and `live`
    // just points to it.
    ASSERT_EQ(session.saveObject(*placed), 0);
    auto* live = dynamic_cast<VlPhoto*>(
        VlResultSet::addObject(resultSet->getOwnerHandle(), std::move(placed)));
    ASSERT_NE(live, nullptr);
    const auto storedFields = [&] {
        std::unique_ptr<VlDatastoreObject> stored;
        EXPECT_EQ(session.getObject(live->getPath(), stored), 0);
        return stored ? vl_photo_test::decodeRecord(stored->getRecord())
                      : std::map<std::string, std::string>{};
    };
    const auto storedBefore = storedFields();
    const auto liveBefore = vl_photo_test::decodeRecord(live->getRecord());
    // Two empty maps would compare as equal, so the later checks mean something only if there was
    // a record to begin with.
    ASSERT_FALSE(storedBefore.empty());

    int dialogs = 0;
    DsCache::ImportInterface seams = cache->importInterface();
    seams.showAccountFullDialog = [&] { ++dialogs; };
    cache->setImportInterface(seams);
    struct Case {
        const char* what;
        bool removeSource;
        int dialogs;
    };
    // The order matters: the first case needs the file, the second deletes it. In the second the
    // quota is raised to four times the size, so no dialog may come and the account is not
    // reported as full.
    for (const Case& c : {Case{"refused for quota", false, 1}, Case{"source gone", true, 0}}) {
        SCOPED_TRACE(c.what);
        dialogs = 0;
        // The report that the account is full outlasts a call, so it is cleared to let each case
        // show its own result.
        cache->clearAccountFull();
        if (c.removeSource) {
            // Room for it now: only the missing source refuses.
            ASSERT_TRUE(quota.initQuota(DsCache::kQuotaResourceType, 3, size * 4));
            std::filesystem::remove(src);
        }
        EXPECT_FALSE(cache->keepOriginal(*live));
        EXPECT_EQ(cache->accountReportedFull(), c.dialogs == 1);
        // The dialog is shown through the UI queue, so the queue is drained once before the
        // dialogs are counted.
        pumpUntil([] { return true; });
        EXPECT_EQ(dialogs, c.dialogs);
        resultSet->waitForAsyncSaves();
        const VlFileInfo* kept = live->getFileInfo(u"orig");
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->isFileDataTemporary());
        EXPECT_FALSE(kept->isFileDataSynced());
        EXPECT_FALSE(kept->hasLocalCopy());
        // The whole records are compared and not just the flags above, so that any field left half
        // changed is found, in the live object as well as in the store.
        EXPECT_EQ(vl_photo_test::decodeRecord(live->getRecord()), liveBefore);
        EXPECT_EQ(storedFields(), storedBefore);
    }
    // The quota manager is shared by the whole program, and the limit set here would otherwise
    // apply to the next test.
    quota.resetForTesting();
}

// Originals the sync held back together are told once, in one message naming their files as
// missing or changed with what can be done about each kind, and counted as not backed up;
// pointed at the folder they went to, the mirror links again those that hold the bytes imported,
// and only those; pointed at the folder above, it says which folder to select.
TEST_F(ImportStore, OriginalsNotBackedUpAreToldAndFoundWhereTheyWent) {
    // Plasma is drawn at random, so the three pictures differ in content although their sizes are
    // equal. Finding an original by its bytes depends on that.
    const std::string a = image("Trip/a.jpg", "-size 64x48 plasma:fractal");
    const std::string b = image("Trip/b.jpg", "-size 64x48 plasma:fractal");
    const std::string c = image("Home/c.jpg", "-size 64x48 plasma:fractal");
    const VlPath album = makeAlbum(u"Trip");
    cache->beginImport(false, false);
    for (const std::string& file : {a, b, c})
        cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(file)), album, VlPath());
    ASSERT_TRUE(idle());
    std::map<std::string, VlPath> photoOf;
    // Photos are told apart by the file they came from, as the album gives only paths that the
    // store has made up.
    for (const VlPath& path : albumFiles(album))
        photoOf[wideToOsUtf8(cache->getPhotoByPath(path)->getImportPath().getText())] = path;
    ASSERT_EQ(photoOf.size(), 3u);

    // The folder moved; in its new place b is another picture of b's name and size; c was
    // edited where it lies.
    const std::string moved = source.file("Trip 2019");
    std::filesystem::rename(source.file("Trip"), moved);
    std::string otherBytes = vl_test_process::readFile(moved + "/b.jpg");
    // Changes one byte and leaves the name and the length as they were, so b can be told from the
    // imported picture by its bytes alone.
    otherBytes[otherBytes.size() / 2] ^= 0x5A;
    std::ofstream(moved + "/b.jpg", std::ios::binary | std::ios::trunc) << otherBytes;
    run("convert '" + c + "' -negate '" + c + "'");
    const auto notice = [&](const std::string& file, vl_local_file::State state) {
        return VlUnavailableUpload{photoOf[file], u"orig", VlPath(osUtf8ToWide(file)), state};
    };
    for (int run = 0; run < 2; ++run) {
        // A later sync run finds the same again: told once.
        std::thread sync([&] {
            // The third entry is about a downsized copy, not an original. It must neither be
            // counted nor named, which is why the count is 3 for four entries.
            cache->uploadsUnavailable(
                {notice(a, vl_local_file::State::kMissing),
                 notice(b, vl_local_file::State::kMissing),
                 VlUnavailableUpload{photoOf[a], u"jpg1600x1200", VlPath(u"/x"),
                                     vl_local_file::State::kMissing},
                 notice(c, vl_local_file::State::kChanged)});
        });
        // Joined before the queue is drained, so the call must not wait for the UI thread: if it
        // did, the test would stand still here.
        sync.join();
        ASSERT_TRUE(pumpUntil(
            [&] { return VlPhotosStatusManager::instance().getOriginalsNotBackedUp() == 3; }));
        // On the second pass the count is 3 already and the wait returns at once. Draining once
        // more gives a wrongly repeated message the chance to appear.
        pumpUntil([] { return true; });
    }
    ASSERT_EQ(prompt.messages.size(), 1u);
    // Missing files are listed first, then the changed one, each with its own words, and the
    // advice for the two kinds follows in the same order. The fixed parts are loaded from the
    // resources, so a change of wording there does not break the test.
    EXPECT_EQ(prompt.messages[0], loadResString(3974) + u"\n\n" + osUtf8ToWide(a) +
                                      u": the file is missing\n" + osUtf8ToWide(b) +
                                      u": the file is missing\n" + osUtf8ToWide(c) +
                                      u": the file has changed since it was imported\n\n" +
                                      loadResString(3977) + u"\n\n" + loadResString(3461));

    // The folder above the one they went to holds them only further down: none is found there,
    // and the person learns which folder to select.
    std::optional<DsCache::FoundOriginals> above;
    // The result arrives later through the UI queue. The optional tells "not answered yet" from
    // "answered and nothing found", which an empty list could not.
    cache->findMovedOriginals(VlPath(osUtf8ToWide(source.path())),
                              [&](const DsCache::FoundOriginals& found) { above = found; });
    ASSERT_TRUE(pumpUntil([&] { return above.has_value(); }));
    EXPECT_EQ(above->lookedFor, 3u);
    EXPECT_TRUE(above->found.empty());
    EXPECT_EQ(DsCache::foundOriginalsHint(*above), loadResString(3463));

    std::optional<DsCache::FoundOriginals> outcome;
    cache->findMovedOriginals(VlPath(osUtf8ToWide(moved)),
                              [&](const DsCache::FoundOriginals& found) { outcome = found; });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->lookedFor, 3u);
    // a is the one match. b is there under its name but with other bytes, and c was never in this
    // folder.
    ASSERT_EQ(outcome->found.size(), 1u);
    EXPECT_EQ(outcome->found[0].photo, photoOf[a]);
    EXPECT_EQ(wideToOsUtf8(outcome->found[0].file.getText()), moved + "/a.jpg");
    // Linking a takes it off the list, so 3 becomes 2 in the status and in the mirror's own list
    // alike.
    EXPECT_EQ(VlPhotosStatusManager::instance().getOriginalsNotBackedUp(), 2);
    ASSERT_EQ(cache->unavailableOriginals().size(), 2u);
    resultSet->waitForAsyncSaves();
    std::unique_ptr<VlDatastoreObject> stored;
    ASSERT_EQ(session.getObject(photoOf[a], stored), 0);
    auto* photo = dynamic_cast<VlPhoto*>(stored.get());
    ASSERT_NE(photo, nullptr);
    const VlFileInfo* original = photo->getFileInfo(u"orig");
    EXPECT_EQ(wideToOsUtf8(original->getLocalPath().getText()), moved + "/a.jpg");
    // Both paths move together, the original's local path and the photo's import path, so a later
    // look at either finds the file.
    EXPECT_EQ(wideToOsUtf8(photo->getImportPath().getText()), moved + "/a.jpg");
    EXPECT_TRUE(original->hasLocalCopy());
    EXPECT_EQ(vl_local_file::check(*original, true), vl_local_file::State::kSame);
    // The two originals still on the list would otherwise be counted in the status that the next
    // test sees.
    VlPhotosStatusManager::instance().resetForTesting();
}

TEST_F(ImportStore, FilesWithoutAnAlbumGoIntoOneAlbumNamedAfterTheFirstFolder) {
    const std::string trip = image("Trip/a.jpg", "-size 64x48 xc:green");
    const std::string other = image("Other/b.jpg", "-size 64x48 xc:green");
    cache->beginImport(false, false);
    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(trip)), VlPath(), VlPath());
    // An empty album path asks for the import's own album. The first file made it and gave it its
    // folder's name, "Trip"; the second lies in another folder and still goes into the same album.
    cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(other)), VlPath(), VlPath());
    ASSERT_TRUE(idle());
    const DsCache::ImportState state = cache->importState();
    VlAlbum* album = cache->getAlbum(state.importAlbum);
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->getDisplayName(), u"Trip");
    EXPECT_EQ(albumFiles(state.importAlbum).size(), 2u);
    // Making the import's album took the import's start: its node was created selected, and
    // the first photo stored into it had its tile created selected; nothing is left to select.
    CAlbum* node = albumSet.findAlbumByPath(state.importAlbum);
    // The node has to exist for the comparisons below to mean anything, as the pointer itself is
    // searched for among the changed nodes.
    ASSERT_NE(node, nullptr);
    EXPECT_NE(std::find(view.photosView.changedNodes.begin(), view.photosView.changedNodes.end(),
                        std::make_pair(node, true)),
              view.photosView.changedNodes.end());
    ASSERT_EQ(node->getPhotoCount(), 2);
    int selected = 0;
    for (const auto& added : view.addedTiles) {
        EXPECT_EQ(added.album, node);
        selected += added.select ? 1 : 0;
    }
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(state.albumToSelect.empty());
    EXPECT_FALSE(state.importStarting);
    // One notice for each of the two photos, so the same album stands in the list twice.
    EXPECT_EQ(unannounced, (std::vector<VlPath>{state.importAlbum, state.importAlbum}))
        << "the album's node hears of each new photo";
}

TEST_F(ImportStore, PrecachesServerCopiesWhileTheyFitTheFreeRoom) {
    // Room for 10 MB and copies of 4 MB: the first two make 8 MB and fit, the third would make 12
    // MB and is refused. The room has to shrink with each request, not only when a file has
    // arrived.
    VlFileCacheManager::instance().setCacheLimit(u"Photos", 10LL * 1024 * 1024, false);
    metric_test::LogCapture log(u"photos.dscache", 8);
    int requested = 0;
    for (int i = 1; i <= 3; ++i) {
        VlFileInfo copy;
        copy.setPresentOnServer(true);
        // On the server and not here: a copy in this state is worth fetching ahead of time.
        copy.setHaveLocalCopy(false);
        copy.setCbTotal(4 * 1024 * 1024);
        copy.setCacheName(u"Photos");
        VlPhoto photo;
        // Gives the photos the names pc1, pc2 and pc3; the log check below names the third.
        photo.setPath(VlPath(u"/vl/3/pc" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
        photo.addGlobalFile(u"jpg1600x1200", copy);
        requested += cache->precachePhoto(photo) ? 1 : 0;
    }
    EXPECT_EQ(requested, 2);
    EXPECT_EQ(log.matching(u"Precaching: ").size(), 2u);
    EXPECT_EQ(log.matching(u"Not precaching file (cache full): /vl/3/pc3").size(), 1u);
    // The limit was set in a manager shared by the whole program, so it is undone for the tests
    // that follow.
    VlFileCacheManager::instance().resetForTesting();
}

TEST_F(ImportStore, QuitAsksWhileWorkIsPending) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    EXPECT_TRUE(cache->confirmQuit());
    EXPECT_TRUE(prompt.questions.empty()) << "nothing pending";

    VlFileInfo pending;
    // The data is here and complete and is not marked as present on the server, which makes this
    // copy an upload still to be done.
    pending.setHaveLocalCopy(true);
    pending.setFileDataSynced(true);
    VlPhoto uploading;
    uploading.setPath(VlPath(u"/vl/3/uploading"));
    uploading.addGlobalFile(u"jpg1600x1200", pending);
    status.updatePhotoFiles(uploading);
    prompt.answer = false;
    // The answer decides: No returns false and the program stays. With nothing pending, as above,
    // the result is true without a question.
    EXPECT_FALSE(cache->confirmQuit()) << "No keeps the program running";
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0], loadResString(790));
    EXPECT_EQ(prompt.captions[0], loadResString(237));

    // Two stores held in the group: 788 even with uploads pending.
    VlTaskGroup* group = cache->storeGroup();
    group->cancelPending();  // stopped: added tasks wait
    const VlPath album = makeAlbum(u"Trip");
    // The files need not exist, since the stores are held and do not look at them until the group
    // is started again. What counts for the question is that two are pending.
    cache->queueStoreNewPhoto(VlPath(u"/nowhere/a.jpg"), album, VlPath());
    cache->queueStoreNewPhoto(VlPath(u"/nowhere/b.jpg"), album, VlPath());
    prompt.answer = true;
    EXPECT_TRUE(cache->confirmQuit());
    EXPECT_EQ(prompt.questions.back(),
              u"Some of your photos have not finished importing. Are you sure you want to quit "
              u"now?");
    // The held stores must be let go, or idle() would wait for them until its time is up. They
    // then fail for want of their files.
    group->start();
    ASSERT_TRUE(idle());
}

TEST_F(ImportStore, BeginImportOffersTheNoQuotaChoiceOnlyWhenThereIsNoQuota) {
    VlResourceMetrics metrics;
    metrics.setPath(VlPath(u"/vl/3/quota"));
    metrics.setQuota(DsCache::kQuotaResourceType, -1);
    cache->handleAdd(&metrics, true);
    EXPECT_TRUE(cache->beginImport(true, true));
    EXPECT_EQ(prompt.noQuotaDialogs, 0) << "unlimited: nothing asked";
    EXPECT_EQ(frame.broughtForward, 0);

    metrics.setQuota(DsCache::kQuotaResourceType, 0);
    cache->handleUpdate(&metrics, true);
    prompt.noQuotaAnswer = 0;
    // The second flag says whether a dialog may be shown. Without it the import goes ahead, and
    // the user is not asked even though there is no quota.
    EXPECT_TRUE(cache->beginImport(true, false));
    EXPECT_EQ(prompt.noQuotaDialogs, 0) << "may not show a dialog";
    EXPECT_TRUE(cache->beginImport(true, true));
    EXPECT_EQ(prompt.noQuotaDialogs, 1);
    // The window was brought forward once, for the one dialog shown so far, so that the user sees
    // what is being asked.
    EXPECT_EQ(frame.broughtForward, 1);
    EXPECT_TRUE(cache->getDesktopPreferences()->showImportUploadChoices);
    std::unique_ptr<VlDatastoreObject> none;
    // Answering 0 changes no preference, so no preferences record is written and the choice will
    // be offered again.
    EXPECT_NE(session.getObject(DsCache::desktopPreferencesDsId(3, 2), none), 0) << "nothing saved";
    prompt.noQuotaAnswer = 1;
    EXPECT_TRUE(cache->beginImport(true, true));
    EXPECT_EQ(prompt.noQuotaDialogs, 2);
    // The change shows at once in the live preferences, and the record read below shows that it
    // was saved as well. The next import must then start without asking.
    EXPECT_FALSE(cache->getDesktopPreferences()->showImportUploadChoices);
    std::unique_ptr<VlDatastoreObject> stored;
    ASSERT_EQ(session.getObject(DsCache::desktopPreferencesDsId(3, 2), stored), 0);
    auto* saved = dynamic_cast<VlPhotosDesktopPreferences*>(stored.get());
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->showImportUploadChoices) << "saved";
    EXPECT_TRUE(cache->beginImport(true, true));
    EXPECT_EQ(prompt.noQuotaDialogs, 2) << "not offered again";
}

TEST(ImportJournal, TellsTheFilesQueuedAndNeverEnded) {
    vl_test_process::TempDir dir;
    const std::string path = dir.file("import_3.journal");
    {
        // Destroyed at the end of this block to stand for a process that has gone. The list stays
        // on disk, as it is what the next object reads.
        ImportJournal journal;
        journal.setPath(path);
        for (const char16_t* file : {u"/p/a.jpg", u"/p/b.jpg", u"/p/c.jpg"})
            journal.queued(file);
        // Either call takes a file off the list: stored() for a, whose task did not get to its
        // end, and ended() for b. Just c was queued and had neither.
        journal.stored(u"/p/a.jpg");  // committed; its task had not ended yet
        journal.ended(u"/p/b.jpg");
        // The process dies here, in the middle of a line.
    }
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A line without its newline is one that was cut short while being written. Its path is
    // incomplete, so "/p/d.jp" must not be reported as unfinished.
    std::ofstream(path, std::ios::app) << "+/p/d.jp";
    ImportJournal next;
    next.setPath(path);
    // Hands over the unfinished files and removes the list in the same step, so a second call
    // gives nothing and the same files are not told twice.
    EXPECT_EQ(next.takeUnfinished(), std::vector<std::u16string>{u"/p/c.jpg"});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(next.takeUnfinished().empty());
    // An import whose every file has ended leaves no list.
    next.queued(u"/p/e.jpg");
    next.queued(u"/p/f.jpg");
    next.ended(u"/p/f.jpg");
    // The list stays while one of its files is unfinished: f has ended here and e has not. With
    // the last of them the file itself goes.
    EXPECT_TRUE(std::filesystem::exists(path));
    next.ended(u"/p/e.jpg");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Photos stored from many pool threads at once, the pool at its shipped size: none is lost to
// the store's lock conflicts.
TEST_F(ImportStore, EveryPhotoOfALargeImportIsStored) {
    // Three rounds of 300 make 900 stores. Lock conflicts depend on timing, so one small import
    // could pass by luck.
    constexpr int kFiles = 300;
    const std::string seed = image("seed.jpg", "-size 320x240 plasma:fractal");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const VlPath album = makeAlbum(u"Batch " + osUtf8ToWide(std::to_string(round)));
        ASSERT_FALSE(album.empty());
        cache->beginImport(false, false);
        for (int i = 0; i < kFiles; ++i) {
            const std::string file =
                source.file("r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg");
            std::filesystem::copy_file(seed, file);
            cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(file)), album, VlPath());
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(albumFiles(album).size(), size_t{kFiles});
        // The count of photos alone would show a loss but not whether it was told. Zero here means
        // that no store gave up.
        EXPECT_EQ(VlPhotosStatusManager::instance().getNotStoredCount(), 0);
    }
    EXPECT_EQ(thumbnailRecords(), 3 * kFiles);
}

// A tmpfs of `size` mounted on the folder `at` for the object's life; mounted() is false when
// the test is not root or the mount is refused.
class SmallFileSystem {
  public:
    // The folder is created first, since a mount needs one to cover. The user is checked before
    // the mount is tried, so without root the file system is not touched and the test can skip
    // itself.
    SmallFileSystem(const std::string& size, std::string at) : m_at(std::move(at)) {
        const std::string options = "size=" + size + ",mode=0700";
        std::filesystem::create_directories(m_at);
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_at.c_str(), "tmpfs",
                                                MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        // The lazy form takes the mount away from the folder tree at once, even if a file on it is
        // still open.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time, so copying is ruled out.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }

  private:
    std::string m_at;
    bool m_mounted = false;
};

// The lines of the file writer's and the store's loggers while it lives.
class StorageLog {
  public:
    explicit StorageLog(std::initializer_list<const char16_t*> names = {
                            u"graphics.vlfileio", u"datastore.bdb.database"}) {
        for (const char16_t* name : names) {
            VlLogger* logger = VlLogManager::instance().getLogger(name);
            auto capture = std::make_unique<vl_test::CaptureAppender>();
            // The logger takes over the appender, so the plain pointer has to be kept before the
            // move. It stays good until the destructor removes the appenders.
            m_captures.push_back(capture.get());
            logger->addAppender(std::move(capture));
            logger->setLevel(kLogWarning);
            m_loggers.push_back(logger);
        }
    }
    ~StorageLog() {
        for (VlLogger* logger : m_loggers) {
            // Removes every appender of the logger, not just the one added here, and with them the
            // captured lines. The level is unset too, so the next test starts without either.
            logger->removeAppenders();
            logger->setLevel(kLogUnset);
        }
    }
    StorageLog(const StorageLog&) = delete;
    StorageLog& operator=(const StorageLog&) = delete;

    bool contains(std::u16string_view text) {
        return std::any_of(m_captures.begin(), m_captures.end(),
                           [&](vl_test::CaptureAppender* lines) { return lines->contains(text); });
    }
    size_t count(std::u16string_view text) {
        size_t found = 0;
        // Counts lines and not occurrences: a line that holds the text twice counts once.
        for (vl_test::CaptureAppender* capture : m_captures)
            for (const std::u16string& line : capture->lines())
                found += line.find(text) != std::u16string::npos ? 1 : 0;
        return found;
    }

  private:
    std::vector<VlLogger*> m_loggers;
    std::vector<vl_test::CaptureAppender*> m_captures;
};

// The records of a closed store's database, by key text, read with db5.3_dump.
std::map<std::string, std::string> dumpedRecords(const std::string& env) {
    // The store has to be closed by now, or the database file might lack records that are still in
    // memory or in the log.
    const std::string dump = run("cd '" + env + "' && db5.3_dump -p default_db.bdb");
    std::map<std::string, std::string> records;
    // The dump's header ends with that line, which is 11 characters long with its newline; the
    // first key follows directly.
    std::istringstream lines(dump.substr(dump.find("HEADER=END\n") + 11));
    for (std::string key, value; std::getline(lines, key) && std::getline(lines, value);) {
        // Keys and values start with a space, so the first line without one is the end of the
        // data.
        if (key.empty() || key[0] != ' ')
            break;
        std::string text = unprintable(key.substr(1));
        // A key is stored with its closing NUL, which is taken off so that the map can be searched
        // with the plain path text.
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        records[text] = unprintable(value.substr(1));
    }
    return records;
}

// An import into a data folder whose file system fills part way: what was shown as stored is
// stored whole (record and album entry in one record), the rest is counted and told. Either the
// photos' files fill the disk first, or the store's commits fail while the files still fit.
TEST(ImportFullDisk, PhotosShownAsStoredAreWholeAndTheOthersAreTold) {
    struct Case {
        const char* small;  // the folder of the data folder on the small file system
        const char* size;
        const char* failing;  // the failure the log must show, if one is certain
    };
    // In the first case the whole data folder lies on 6 MB and the photos' files use it up. In the
    // second only the "store" folder is small, 96 KB, so the files still fit while the database
    // cannot commit; error 28 is Linux's "no space left on device".
    const Case cases[] = {{"", "6m", nullptr}, {"store", "96k", "commit failed. bdb error: 28"}};
    constexpr int kFiles = 40;
    vl_test_process::TempDir sources;
    const std::string seed = sources.file("seed.jpg");
    // The noise and the high quality make the file large, so that forty photos need more than the
    // small file system has.
    run("convert -size 1024x768 plasma:fractal +noise Gaussian -quality 95 '" + seed + "'");
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(sources.file("p" + std::to_string(i) + ".jpg"));
        std::filesystem::copy_file(seed, files.back());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.small);
        vl_test_process::TempDir data;
        // Declared after the data folder and so destroyed before it: the mount is gone when the
        // folder below it is removed. It also has to be in place before the rig creates its files
        // there.
        SmallFileSystem small(c.size, data.path() + "/" + c.small);
        if (!small.mounted())
            GTEST_SKIP() << "needs root to mount a small file system";

        // Copied out of the block below because the rig and its store are gone when these are
        // checked, and they have to be: the tools read the files of a closed store.
        VlPath album;
        std::set<std::u16string> shown;
        int tiles = 0;
        std::vector<std::pair<std::u16string, int32_t>> notStored;
        std::u16string line;
        {
            StorageLog log;
            // Built after the log and so destroyed before it, which means that the lines of the
            // store's closing are captured as well.
            ImportRig rig(data.path());
            album = rig.makeAlbum(u"Trip");
            ASSERT_FALSE(album.empty());
            rig.cache->beginImport(false, false);
            for (const std::string& file : files)
                rig.cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(file)), album, VlPath());
            ASSERT_TRUE(rig.idle());
            for (const VlPath& path : rig.albumFiles(album))
                shown.insert(path.getText());
            tiles = rig.tilesInSet();
            notStored = VlPhotosStatusManager::instance().getNotStored();
            line = VlPhotosStatusManager::instance().getStatusLine();
            if (c.failing != nullptr) {
                EXPECT_TRUE(log.contains(osUtf8ToWide(c.failing)));
            }
        }
        ASSERT_EQ(notStored.size(), 1u) << "one reason";
        EXPECT_EQ(notStored[0].first, u"disk full");
        const int32_t missing = notStored[0].second;
        std::printf("%s on the small file system: %zu photos shown as stored, %d not stored\n",
                    *c.small != 0 ? c.small : "data folder", shown.size(), missing);
        EXPECT_GT(missing, 0) << "the file system filled";
        EXPECT_FALSE(shown.empty()) << "only part way";
        // The album's entries and its tiles must agree: a tile without an entry would show a photo
        // that a restart loses.
        EXPECT_EQ(static_cast<int>(shown.size()), tiles);
        // Each of the forty files is either shown or counted as not stored; none disappears
        // without a word.
        EXPECT_EQ(static_cast<int>(shown.size()) + missing, kFiles);
        EXPECT_NE(line.find(u".  " + osUtf8ToWide(std::to_string(missing)) +
                            u" photos not stored (disk full)"),
                  std::u16string::npos)
            << wideToOsUtf8(line);

        // A start with room: the data folder copied to a file system that does not fill,
        // recovered, then read with Berkeley DB's own tools and the independent record decoder.
        vl_test_process::TempDir roomy;
        // Copying "/." takes the folder's whole content, and empty output means that cp had
        // nothing to complain about.
        ASSERT_EQ(run("cp -a '" + data.path() + "/.' '" + roomy.path() + "/'"), "");
        { photos_test::MirrorStore restarted(roomy.path()); }
        const std::string env = roomy.path() + "/store";
        EXPECT_EQ(run("cd '" + env + "' && db5.3_verify -q default_db.bdb; echo rc=$?"), "rc=0\n");
        std::set<std::u16string> photos;
        for (const auto& [key, bytes] : dumpedRecords(env)) {
            const std::map<std::string, std::string> fields = oracleFieldsOf(bytes, roomy.path());
            // The database holds albums and other objects too; a photo is known by its source
            // width.
            if (fields.count("SourceWidth") == 0)
                continue;  // not a photo
            photos.insert(osUtf8ToWide(key));
            // Its album entry: a "files" membership of the album.
            bool inAlbum = false;
            // A photo's memberships are the fields below "vm/" in its own record, and the decoder
            // prints them in hex, so the album's path is searched for in hex. Record and entry are
            // saved together because they are one record.
            for (const auto& [name, value] : fields)
                inAlbum |= name.rfind("vm/", 0) == 0 &&
                           value.find(hexText(wideToOsUtf8(album.getText()))) != std::string::npos;
            EXPECT_TRUE(inAlbum) << key;
        }
        // Equal sets say two things: no photo shown as stored was lost in the restart, and none
        // reported as not stored has turned up in the database.
        EXPECT_EQ(photos, shown);
    }
}

// Fills the file system of `path` with the file `path` until it takes no more bytes.
void fillDisk(const std::string& path) {
    // The file is left behind full of zeros; removing it is how the caller makes room again.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    // Blocks of 64 KB fill most of the space quickly. Once not one more byte of a block is taken,
    // single bytes use up the remainder, until write() fails for want of space.
    const std::string block(1 << 16, '\0');
    for (size_t size : {block.size(), size_t{1}})  // then what is left below one block
        while (::write(fd, block.data(), size) > 0) {
        }
    ::close(fd);
}

// Find Moved Originals while the store's disk is full: the first link the store refuses stands
// for the others, which are held without a save of their own; all are told not saved, and all
// are linked on the retry beat once there is room again, without a restart.
TEST(ImportFullDisk, MovedOriginalsFoundOnAFullDiskAreHeldAfterOneRefusedSave) {
    constexpr int kOriginals = 3;
    vl_test_process::TempDir data;
    // Just the store's folder is small. The photos' files have room, so what fails below is the
    // save of a link and not the writing of a picture.
    SmallFileSystem small("1m", data.path() + "/store");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    StorageLog log({u"photos.dscache"});
    // StorageLog has set this logger to warnings; raising it to errors keeps lesser lines out of
    // the count.
    VlLogManager::instance().getLogger(u"photos.dscache")->setLevel(kLogError);
    ImportRig rig(data.path());
    const VlPath album = rig.makeAlbum(u"Trip");
    rig.cache->beginImport(false, false);
    for (int i = 0; i < kOriginals; ++i) {
        const std::string file =
            rig.image("Trip/p" + std::to_string(i) + ".jpg", "-size 64x48 plasma:fractal");
        rig.cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(file)), album, VlPath());
    }
    ASSERT_TRUE(rig.idle());
    std::vector<VlUnavailableUpload> notices;
    // Builds what the sync would report, one missing original for each photo, with the import path
    // as the place where it was. The folder is moved afterwards, so by the time the report is made
    // it is true.
    for (const VlPath& path : rig.albumFiles(album))
        notices.push_back({path, u"orig", rig.cache->getPhotoByPath(path)->getImportPath(),
                           vl_local_file::State::kMissing});
    ASSERT_EQ(notices.size(), size_t{kOriginals});
    const std::string moved = rig.source.file("Trip 2019");
    std::filesystem::rename(rig.source.file("Trip"), moved);
    // Reported from another thread, as the sync would, and joined before the queue is drained
    // here.
    std::thread([&] { rig.cache->uploadsUnavailable(notices); }).join();
    ASSERT_TRUE(rig.pumpUntil(
        [] { return VlPhotosStatusManager::instance().getOriginalsNotBackedUp() == kOriginals; }));

    // Full, and a save of more than a page refused, so that no small save fits in what the
    // file system gave the store's log before.
    const std::string fill = data.path() + "/store/fill";
    fillDisk(fill);
    // An empty path means that the album was not saved. The name of more than 4096 characters
    // makes the record too large for the little room the log may still have had.
    ASSERT_TRUE(rig.makeAlbum(u"Blocked " + std::u16string(4096, u'b')).empty());
    // That refusal may have left lines of its own, so the count starts here and the later
    // difference belongs to the search alone.
    const size_t refusedBefore = log.count(u"could not be saved there");
    std::optional<DsCache::FoundOriginals> outcome;
    rig.cache->findMovedOriginals(VlPath(osUtf8ToWide(moved)),
                                  [&](const DsCache::FoundOriginals& found) { outcome = found; });
    ASSERT_TRUE(rig.pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->lookedFor, size_t{kOriginals});
    EXPECT_TRUE(outcome->found.empty());
    EXPECT_EQ(outcome->notSaved.size(), size_t{kOriginals});
    // Three originals were found but just one save was tried and refused; the other two were held
    // without a try. All three are still listed as not saved, so the person hears of each.
    EXPECT_EQ(log.count(u"could not be saved there") - refusedBefore, 1u);
    EXPECT_EQ(rig.cache->unavailableOriginals().size(), size_t{kOriginals});

    std::filesystem::remove(fill);
    // Nothing is asked of the mirror after the room is back: draining the queue is enough for it
    // to try again and link the held originals.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.cache->unavailableOriginals().empty(); }));
    EXPECT_EQ(VlPhotosStatusManager::instance().getOriginalsNotBackedUp(), 0);
    rig.resultSet->waitForAsyncSaves();
    for (const VlUnavailableUpload& notice : notices) {
        std::unique_ptr<VlDatastoreObject> stored;
        ASSERT_EQ(rig.session.getObject(notice.groupPath, stored), 0);
        auto* photo = dynamic_cast<VlPhoto*>(stored.get());
        ASSERT_NE(photo, nullptr);
        // Each photo must point at its own file in the new folder, so the name is taken from the
        // old path: "Trip/p0.jpg" has to become "Trip 2019/p0.jpg".
        EXPECT_EQ(wideToOsUtf8(photo->getFileInfo(u"orig")->getLocalPath().getText()),
                  moved + "/" + wideToOsUtf8(notice.localPath.getLeaf()));
    }
}

}  // namespace
