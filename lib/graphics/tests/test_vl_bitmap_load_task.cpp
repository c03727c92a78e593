// Load tasks on the loader's running pools over a real client store and file cache: the choice
// of variant, the "edited" file and the thumbnail record they keep, downloads through a double
// of the file cache, failures, and a stress run of paint passes.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/tests/file_cache_test_support.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_path_list.h"
#include "graphics/edit/vl_photo_edit_ops.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "graphics/tests/format_test_support.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"

using vl_cache_test::requestFor;
using vl_cache_test::RequestOptions;
using vl_file_cache_test::Member;
using vl_file_cache_test::wide;
using vl_session_test::LogCapture;

namespace {

// Variant keys as the store and the log use them: the sized JPEG that most photos here carry, and
// the member that holds a rendering with the edits applied.
constexpr const char16_t* kLarge = u"jpg1600x1200";
constexpr const char16_t* kEdited = u"edited";

// Forwards every operation to the imaging kit and counts the calls.
class CountingOps : public VlPhotoEditOps {
  public:
    // Atomic because load tasks edit on pool threads while the test reads and resets the count. A
    // count of zero after a load shows that no edit was applied.
    std::atomic<int> calls{0};
    // The real kit does the work, so the rendered files have true sizes and can be checked with an
    // outside decoder.
    VlPhotoEditOps& kit = kitPhotoEditOps();

    void redEyeRemoval(const VlBitmap& s, VlBitmap& d, int32_t m, int32_t g, int32_t k,
                       const VlRect& r) override {
        ++calls;
        kit.redEyeRemoval(s, d, m, g, k, r);
    }
    void deskew(const VlBitmap& s, VlBitmap& d, int32_t a, bool b) override {
        ++calls;
        kit.deskew(s, d, a, b);
    }
    void autoColorLightness(const VlBitmap& s, VlBitmap& d, int32_t m) override {
        ++calls;
        kit.autoColorLightness(s, d, m);
    }
    void autoLevels(const VlBitmap& s, VlBitmap& d, int32_t m, double l, double h) override {
        ++calls;
        kit.autoLevels(s, d, m, l, h);
    }
    void manualColor(const VlBitmap& s, VlBitmap& d, int32_t c, int32_t r, int32_t g,
                     int32_t b) override {
        ++calls;
        kit.manualColor(s, d, c, r, g, b);
    }
    void manualLightness(const VlBitmap& s, VlBitmap& d, int32_t a, int32_t b) override {
        ++calls;
        kit.manualLightness(s, d, a, b);
    }
    void manualBCGAdjust(const VlBitmap& s, VlBitmap& d, int32_t b, int32_t c, int32_t v,
                         double g) override {
        ++calls;
        kit.manualBCGAdjust(s, d, b, c, v, g);
    }
    void saturate(const VlBitmap& s, VlBitmap& d, double x) override {
        ++calls;
        kit.saturate(s, d, x);
    }
    void sharpen(const VlBitmap& s, VlBitmap& d) override {
        ++calls;
        kit.sharpen(s, d);
    }
    void crop(const VlBitmap& s, const VlRect& r, VlBitmap& d) override {
        ++calls;
        kit.crop(s, r, d);
    }
    void toGrayscale(const VlBitmap& s, VlBitmap& d) override {
        ++calls;
        kit.toGrayscale(s, d);
    }
    void rotate(const VlBitmap& s, VlBitmap& d, int32_t i) override {
        ++calls;
        kit.rotate(s, d, i);
    }
};

// The file cache as the loader sees it: local files come from the real manager; downloads are
// held until the test delivers them (a reference on the listener's pool), fails them, or the
// request is refused.
class FileCacheDouble : public VlBitmapFileSource {
  public:
    // What the loader passed in, kept so that a download can be answered later. The listener is a
    // borrowed pointer; it is used once, by finishOldest(), and dropped when the request is
    // withdrawn.
    struct Download {
        VlFileRefListener* listener;
        VlPath path;
        std::u16string key;
        uint32_t priority;
    };

    bool getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                const VlPath& groupPath, const std::u16string& cacheName,
                                const std::u16string& key) override {
        // The real lookup runs before the lock is taken, so a slow store read does not hold up
        // other pool threads or the test's queries.
        const bool found =
            VlBitmapFileSource::getCachedFileReference(reference, groupPath, cacheName, key);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Logs the key with its outcome, such as "edited no", so a test can check both which
            // variants were tried and in which order.
            m_asked.push_back(key + (found ? u" yes" : u" no"));
            if (found && key == hookKey) {
                // The hook is moved out under the lock but called after it is released. A hook
                // that reached this double again, directly or through a load, would otherwise
                // block on the non-recursive mutex.
                hook = std::move(afterReference);
            }
        }
        if (hook) {
            hook();
        }
        return found;
    }
    bool getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                          const std::u16string& key, uint32_t priority) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Logged before the refusal check, so requested() also counts refused requests while
        // pending() holds just the accepted ones.
        m_requested.push_back({listener, groupPath, key, priority});
        if (refuse) {
            return false;
        }
        m_pending.push_back({listener, groupPath, key, priority});
        return true;
    }
    bool cancelFileRefListener(const VlPath& groupPath, const std::u16string& key,
                               VlFileRefListener* listener) override {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            // All three values must match, since one listener pointer or one photo path alone does
            // not identify a request. A false result means that the download was not pending, for
            // instance because finishOldest() has already taken it out.
            if (it->listener == listener && it->path == groupPath && it->key == key) {
                m_pending.erase(it);
                ++m_withdrawn;
                return true;
            }
        }
        return false;
    }

    // The oldest pending download: delivered (the member is local by now) or failed.
    bool finishOldest(bool succeed) {
        Download d;
        {
            // The entry is copied and removed in one locked step, so a concurrent cancel either
            // withdraws it or finds it gone. The answer is posted after unlocking, which leaves
            // the listener free to call back into this double.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_pending.empty()) {
                return false;
            }
            d = m_pending.front();
            m_pending.erase(m_pending.begin());
        }
        std::unique_ptr<VlFileReference> reference;
        // A reference from makeDownloaded wins. If it is unset or returns null, the real file
        // cache is asked for the member, which a test must have made local beforehand.
        if (succeed && makeDownloaded) {
            reference = makeDownloaded(d.path, d.key);
        }
        // With succeed false both halves are false and the listener hears of a failure. The same
        // happens when success was asked for but neither source has a reference, so each download
        // taken from the list gets exactly one answer.
        if (reference || (succeed && VlBitmapFileSource::getCachedFileReference(
                                         reference, d.path, u"Photos", d.key))) {
            d.listener->postFileReference(std::move(reference));
        } else {
            d.listener->postDownloadFailed();
        }
        // True means that a download was answered, even with a failure; false is kept for an empty
        // list, which tells a polling caller to wait.
        return true;
    }

    // The queries return copies, so a test can examine them while pool threads go on adding
    // entries.
    std::vector<Download> requested() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requested;
    }
    std::vector<std::u16string> asked() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pending.size();
    }
    int withdrawn() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_withdrawn;
    }
    // Clears the two logs but not the pending downloads or the withdrawn count, which describe
    // requests that may still be live.
    void clearLog() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_asked.clear();
        m_requested.clear();
    }

    // Atomic because tests switch it without taking m_lock while tasks may be running. The other
    // settings here are plain objects and have to be set before the tasks or threads that read
    // them start.
    std::atomic<bool> refuse{false};
    std::u16string hookKey;
    std::function<void()> afterReference;  // runs once, on the pool thread
    // When set, makes the reference a successful download delivers.
    std::function<std::unique_ptr<VlFileReference>(const VlPath&, const std::u16string&)>
        makeDownloaded;

  private:
    std::mutex m_lock;
    std::vector<std::u16string> m_asked;
    std::vector<Download> m_requested;
    std::vector<Download> m_pending;
    int m_withdrawn = 0;
};

class RecordingView : public VlBitmapTaskCallback {
  public:
    void bitmapReady() override {
        ++calls;
        // Compares the calling thread with the one that built the fixture, which also runs the
        // test body and pumps the events. A call made straight from a pool thread is counted in
        // offThread.
        if (std::this_thread::get_id() != ui) {
            ++offThread;
        }
    }
    std::thread::id ui = std::this_thread::get_id();
    int calls = 0;
    int offThread = 0;
};

std::unique_ptr<VlBitmap> gradient(int32_t width, int32_t height) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormat24Swapped, width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Horizontal and vertical ramps give the encoder and the edits varying content.
            // Integer division keeps the values in range: at width 1600 the last column is 1599 *
            // 255 / 1600 = 254.
            bitmap->setPixel({static_cast<uint8_t>(x * 255 / width),
                              static_cast<uint8_t>(y * 255 / height), 90, 255},
                             x, y);
        }
    }
    return bitmap;
}

// Width and height of a JPEG file as djpeg decodes it (0 x 0 when it refuses).
std::pair<int, int> djpegSize(const std::string& file) {
    // Without output options djpeg writes a PNM image to standard output, whose header for a
    // colour picture reads "P6", width, height, maximum. Reading three whitespace-separated fields
    // is enough: "P6 1600 1200 255" gives 1600 x 1200.
    const auto result = vl_test_process::run("/usr/bin/djpeg", {file});
    if (result.exitCode != 0) {
        return {0, 0};
    }
    std::istringstream in(result.out);
    std::string magic;
    int width = 0;
    int height = 0;
    in >> magic >> width >> height;
    return {width, height};
}

// The defaults describe an edited photo that prefers a downsized variant and has its large JPEG on
// disk and on the server. Each test names just the fields that differ; corruptLarge has an effect
// only together with largeLocal.
struct PhotoSetup {
    bool edits = true;
    bool preferOrig = false;
    bool origLocal = false;
    bool largeLocal = true;
    bool largeOnServer = true;
    bool corruptLarge = false;
};

class LoadTaskTest : public vl_file_cache_test::StoreFixture {
  protected:
    void SetUp() override {
        // The store and the file cache manager come first because the later steps need them, such
        // as the cache limit that is set through the session.
        startStore();
        startManager();
        thumbnails = vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" +
                                                         thumbDir.path() + "\"");
        ASSERT_NE(thumbnails, nullptr);
        ASSERT_EQ(thumbnails->open(), 0);
        VlBitmapBGLoader::resetForTesting(true);
        auto source = std::make_unique<FileCacheDouble>();
        // The raw pointer is taken before ownership moves to the loader, and tests use it to steer
        // the double. It must not be used once the loader has let go of its source.
        files = source.get();
        loader().setFileSourceForTesting(std::move(source));
        // The loader gets the address of a fixture member, so its pools have to be stopped before
        // the fixture is destroyed; TearDown() does this first.
        loader().setEditOpsForTesting(&ops);
        // A fixed memory size keeps the cache limits, and so what gets evicted, independent of the
        // machine that runs the test.
        VlBitmapCache::setPhysicalMemoryForTesting(512 * vl_cache_test::kMiB);
        VlBitmapCache::resetAllForTesting();
        VlBitmapCache::setCacheLimit(0.75, session.get());
        // Both path lists outlive a single test. An entry left by an earlier one would change how
        // a photo of the same path is loaded or saved here.
        unreadableBitmapPaths().clearForTesting();
        failedSavePaths().clearForTesting();
        VlMFCEventTaskManager::instance().init(&waker);
    }
    void TearDown() override {
        // Stopping the pools first means that no task can post another event, so the loop below
        // really empties the queue. Only then are the loader, the waker and the caches taken down,
        // since queued events may still refer to them.
        loader().stopPoolsForTesting();
        while (VlMFCEventTaskManager::instance().handleEvent() != 0) {
        }
        VlBitmapBGLoader::resetForTesting(false);
        VlMFCEventTaskManager::instance().detach(&waker);
        VlBitmapCache::resetAllForTesting();
        VlBitmapCache::setPhysicalMemoryForTesting(std::nullopt);
        // TearDown() also runs after a failed assertion in SetUp(), in which case the database may
        // be missing or closed.
        if (thumbnails != nullptr && thumbnails->isOpen()) {
            thumbnails->close();
        }
        // Moves the thumbnail configuration off the temporary folder, which is deleted with the
        // fixture.
        vl_format_test::configureThumbnails("type=\"MemDb\"");
    }

    static VlBitmapBGLoader& loader() { return VlBitmapBGLoader::instance(); }

    void writeJpeg(const std::string& file, int32_t width, int32_t height) {
        // The download folders of a new photo do not exist yet, and storing the image needs its
        // parent folder. A failed assertion here ends this helper but not the test that called it.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        VlImage image;
        ASSERT_EQ(VlDataFormatManager::instance().store(VlDataLocator(u"file", wide(file)), image,
                                                        *gradient(width, height)),
                  0);
    }
    VlFileInfo member(const std::u16string& path, const std::u16string& key, bool local,
                      bool onServer) {
        const std::string file = downloadPath(path, key);
        // For a local member the size is read from disk and file_size() throws if the file is
        // missing, so the file has to be written before this is called. A member that is not local
        // gets a nominal size of 5000 bytes.
        const uint32_t size =
            local ? static_cast<uint32_t>(std::filesystem::file_size(file)) : 5000;
        return vl_file_cache_test::memberInfo(
            Member{.key = key, .size = size, .local = local, .onServer = onServer},
            VlPath(wide(file)));
    }

    // A 4000 x 3000 photo (edited with automatic colour and sharpening unless told otherwise),
    // saved and read back as the views hold it.
    std::unique_ptr<VlPhoto> savePhoto(const std::u16string& path, const PhotoSetup& setup = {}) {
        VlPhoto photo;
        photo.setPath(VlPath(path));
        photo.setExtension(u".jpg");
        photo.setSourceSize(4000, 3000);
        if (setup.edits) {
            photo.setEdit(std::make_unique<VlPhotoEditAutoColor>());
            photo.setEdit(std::make_unique<VlPhotoEditSharpen>());
            // Has to follow the last setEdit(), so that the stored hash covers both edits.
            photo.updateMasterEditHash();
        }
        if (!setup.preferOrig) {
            photo.setPreferredVariantDownsized();
        }
        if (setup.largeLocal) {
            writeJpeg(downloadPath(path, kLarge), 1600, 1200);
            if (setup.corruptLarge) {
                // The JPEG's first bytes, then damage the decoder refuses.
                const std::string file = downloadPath(path, kLarge);
                std::string bytes(std::filesystem::file_size(file), '\0');
                std::ifstream(file, std::ios::binary).read(bytes.data(), bytes.size());
                // Filling instead of cutting keeps the file's length, so the size that member()
                // records below still agrees with the disk and the fault shows up only in
                // decoding.
                std::fill(bytes.begin() + 20, bytes.end(), '\x55');
                std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            }
        }
        // Added even when the file is not local: the member's flags are what tell the loader
        // whether a download is worth asking for.
        photo.addGlobalFile(kLarge, member(path, kLarge, setup.largeLocal, setup.largeOnServer));
        if (setup.origLocal) {
            writeJpeg(downloadPath(path, u"orig"), 800, 600);
            photo.addGlobalFile(u"orig", member(path, u"orig", true, true));
        }
        EXPECT_EQ(session->saveObject(photo), 0);
        // The caller gets a copy read from the store, not the object built above, so it holds just
        // what a save preserves.
        return readPhoto(path);
    }
    std::unique_ptr<VlPhoto> readPhoto(const std::u16string& path) {
        std::unique_ptr<VlDatastoreObject> object;
        if (session->getObject(VlPath(path), object) != 0) {
            return nullptr;
        }
        return std::unique_ptr<VlPhoto>(dynamic_cast<VlPhoto*>(object.release()));
    }

    // One retrieve in its own paint pass.
    int32_t paint(VlBitmapCache& cache, const VlPhoto& photo, int32_t width, int32_t height,
                  int32_t kind, bool applyEdits = true) {
        // A pass has three steps: mark every queued task unwanted, let retrieve() claim the ones
        // it needs, then cancel what is still marked. Painting one photo can therefore cancel the
        // waiting download of another painted earlier.
        loader().markAllUnwanted();
        VlBitmap* shown = nullptr;
        cache.retrieve(
            requestFor(
                photo.getPath().getText(), width, height, kind,
                RequestOptions{.photo = &photo, .applyEdits = applyEdits, .callback = &view}),
            &shown, &photo);
        // Read before cancelUnwanted(), so the status belongs to the retrieve just made.
        const int32_t status = cache.getStatus();
        loader().cancelUnwanted();
        return status;
    }
    // Runs the UI thread until every queued task is finished and no store task is left.
    bool settle() {
        return vl_test::waitUntil([&] {
            // Finished tasks stay in the loader's list until a later paint pass, so the loop tests
            // isFinished() and not whether the list is empty. A task waiting for a download is
            // unfinished, so a test must answer it before settling.
            VlMFCEventTaskManager::instance().handleEvent();
            for (VlBitmapLoadTask* task : loader().queuedTasks()) {
                if (!task->isFinished()) {
                    return false;
                }
            }
            // A second pump is needed because a task can post its last event between the first
            // pump and the check above. Only a pump that finds nothing shows that the work is
            // done.
            return VlMFCEventTaskManager::instance().handleEvent() == 0;
        });
    }
    std::string editedFile(const std::u16string& path) { return downloadPath(path, kEdited); }

    vl_test_process::TempDir thumbDir;
    VlDatabase* thumbnails = nullptr;
    VlEventFdWaker waker;
    CountingOps ops;
    // Owned by the loader; this is the test's handle on it.
    FileCacheDouble* files = nullptr;
    RecordingView view;
};

VlBitmapCache& hiRes() {
    return VlHiResBitmapCache::instance();
}
VlBitmapCache& thumbs() {
    return VlThumbnailBitmapCache::instance();
}

TEST_F(LoadTaskTest, ALargeRequestRendersAndKeepsTheEditedFileThenReadsItBack) {
    const std::u16string path = u"/vl/7/p1";
    auto photo = savePhoto(path);
    const std::u16string hash = photo->computeEditHash();
    ASSERT_FALSE(hash.empty());
    // A caption saved on the live photo after the loader took its copy must survive its save.
    files->hookKey = kLarge;
    files->afterReference = [&] {
        auto live = readPhoto(path);
        live->setCaption(u"changed meanwhile");
        EXPECT_EQ(session->saveObject(*live), 0);
    };

    EXPECT_EQ(paint(hiRes(), *photo, 1600, 1200, kRequestVisible), kBitmapNothingYet);
    ASSERT_TRUE(settle());

    EXPECT_EQ(djpegSize(editedFile(path)), std::make_pair(1600, 1200));
    auto stored = readPhoto(path);
    // The hash and the caption come from two different writers. Finding both shows that the task
    // added its result to the current stored photo and did not write its older copy back over it.
    EXPECT_EQ(stored->getLocalEditHash(), hash);
    EXPECT_EQ(stored->getCaption(), u"changed meanwhile");
    ASSERT_NE(stored->getFileInfo(kEdited), nullptr);
    EXPECT_TRUE(stored->getFileInfo(kEdited)->hasLocalCopy());
    EXPECT_GT(ops.calls.load(), 0);
    // The order matters: an existing rendering is looked for first, and the variant is opened only
    // after that lookup fails.
    EXPECT_EQ(files->asked(), (std::vector<std::u16string>{u"edited no", u"jpg1600x1200 yes"}));
    ASSERT_NE(hiRes().get(VlPath(path)), nullptr);
    EXPECT_EQ(hiRes().get(VlPath(path))->m_editSignature, hash);
    EXPECT_EQ(hiRes().get(VlPath(path))->m_bitmap->width(), 1600);
    EXPECT_EQ(view.calls, 1);
    EXPECT_EQ(view.offThread, 0);

    // The next load reads the rendering and applies no edit.
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kHiRes);
    // The bitmap cache was emptied just above, so this paint has to go to the files. Passing the
    // re-read photo matters as well, since it carries the edited member and its hash.
    ops.calls = 0;
    files->clearLog();
    paint(hiRes(), *stored, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    EXPECT_EQ(ops.calls.load(), 0);
    EXPECT_EQ(files->asked(), std::vector<std::u16string>{u"edited yes"});
    EXPECT_NE(hiRes().get(VlPath(path)), nullptr);
    EXPECT_EQ(view.calls, 2);
}

TEST_F(LoadTaskTest, ThePreferredOriginalIsDecodedWhenLocal) {
    auto photo = savePhoto(u"/vl/7/p2", PhotoSetup{.preferOrig = true, .origLocal = true});
    paint(hiRes(), *photo, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    EXPECT_EQ(files->asked(), (std::vector<std::u16string>{u"edited no", u"orig yes"}));
    // The rendering is 1600 x 1200 although the decoded original is only 800 x 600, so its size
    // does not come from the file that was read.
    EXPECT_EQ(djpegSize(editedFile(u"/vl/7/p2")), std::make_pair(1600, 1200));
}

TEST_F(LoadTaskTest, KindZeroPreparesTheFilesAndInsertsNothing) {
    auto photo = savePhoto(u"/vl/7/p3");
    // The cache asked decides what is prepared: the high resolution one leads to an edited file,
    // the thumbnail one below to a thumbnail record.
    paint(hiRes(), *photo, 1600, 1200, kRequestPrepareOnly);
    auto second = savePhoto(u"/vl/7/p4");
    paint(thumbs(), *second, 400, 300, kRequestPrepareOnly);
    ASSERT_TRUE(settle());
    EXPECT_EQ(djpegSize(editedFile(u"/vl/7/p3")), std::make_pair(1600, 1200));
    EXPECT_TRUE(hasThumbnail(VlPath(u"/vl/7/p4")));
    for (VlBitmapCacheKind kind :
         {VlBitmapCacheKind::kThumbnail, VlBitmapCacheKind::kImageViewThumbnail,
          VlBitmapCacheKind::kHiRes, VlBitmapCacheKind::kEdit, VlBitmapCacheKind::kMini}) {
        // All five caches are checked, because a bitmap put into the wrong one would go unnoticed
        // if only the two painted caches were examined.
        EXPECT_EQ(VlBitmapCache::instance(kind).size(), 0u);
    }
    EXPECT_EQ(view.calls, 0);
}

TEST_F(LoadTaskTest, ASmallRequestWritesTheSignedThumbnailRecordThatTheNextOneReads) {
    const std::u16string path = u"/vl/7/p5";
    auto photo = savePhoto(path);
    const std::u16string hash = photo->computeEditHash();
    // The photo is 4000 x 3000, so fitting it into 400 x 300 keeps the whole frame: 4000 / 10 by
    // 3000 / 10.
    paint(thumbs(), *photo, 400, 300, kRequestBackground);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.calls, 1);

    // The record: the signature block with the hash, then a JPEG of the 400-fit size.
    auto reader =
        VlDataProtocolManager::instance().openReader({u"db", thumbnailRecordPath(VlPath(path))});
    VlBufChunk chunk;
    ASSERT_TRUE(reader->open() && reader->readAll(chunk));
    reader->close();
    vl_test_process::TempDir tmp;
    const std::string record = tmp.file("record.bin");
    std::ofstream(record, std::ios::binary)
        .write(reinterpret_cast<const char*>(chunk.begin()),
               static_cast<std::streamsize>(chunk.used()));
    const std::string jpeg = tmp.file("record.jpg");
    // The script cuts the record at the first JPEG start marker. With no marker find() gives -1,
    // and with no block before it 0; both fail the start>0 assertion. The hash may be stored as
    // UTF-16LE or as ASCII. The rest is written out as a plain JPEG for djpeg.
    const auto py =
        vl_test_process::run(VL_PYTHON, {"-c",
                                         "import struct,sys\n"
                                         "data=open(sys.argv[1],'rb').read()\n"
                                         "start=data.find(b'\\xff\\xd8\\xff')\n"
                                         "head=data[:start]\n"
                                         "sig=sys.argv[3].encode('utf-16-le')\n"
                                         "ascii=sys.argv[3].encode('ascii')\n"
                                         "assert start>0 and (sig in head or ascii in head), head\n"
                                         "open(sys.argv[2],'wb').write(data[start:])\n"
                                         "print(start)\n",
                                         record, jpeg, wideToOsUtf8(hash)});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(djpegSize(jpeg), std::make_pair(400, 300));

    // Served at once from the record by a visible request, nothing queued.
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kThumbnail);
    // The memory cache has been emptied, so an immediate kBitmapServed can only come from the
    // record. The status alone would not show that no task was queued, hence the next check.
    EXPECT_EQ(paint(thumbs(), *photo, 400, 300, kRequestVisible), kBitmapServed);
    EXPECT_TRUE(loader().queuedTasks().empty());
    ASSERT_NE(thumbs().get(VlPath(path)), nullptr);
    EXPECT_EQ(thumbs().get(VlPath(path))->m_editSignature, hash);
}

// A store set aside for damage is made anew; if the new one fails too, the failure is no damage
// an earlier run left, and setting it aside again at every write would lose each store in turn.
TEST_F(LoadTaskTest, AThumbnailStoreMadeAnewIsNotSetAsideAgain) {
    VlThumbnailManager& manager = VlThumbnailManager::instance();
    const std::string aside = thumbDir.path() + ".damaged";
    EXPECT_TRUE(manager.setAsideDamagedStore(manager.generation(), u"is damaged"));
    EXPECT_TRUE(std::filesystem::exists(aside));
    // The generation is fetched again, so this refusal is not caused by an outdated number; it is
    // the store made anew that may not be set aside.
    EXPECT_FALSE(manager.setAsideDamagedStore(manager.generation(), u"is damaged"));
    EXPECT_FALSE(std::filesystem::exists(aside + "2"));
    EXPECT_TRUE(thumbnails->isOpen());
    // The set-aside folder lies next to the temporary folder, not inside it, so it has to be
    // removed by hand. The second name is removed too, in case the expectation above failed and
    // the folder exists.
    std::filesystem::remove_all(aside);
    std::filesystem::remove_all(aside + "2");
}

TEST_F(LoadTaskTest, ADamagedThumbnailRecordIsRewrittenFromTheFiles) {
    const std::u16string path = u"/vl/7/dr";
    auto photo = savePhoto(path);
    {
        // The writer lives in its own block so that it is closed and destroyed before the paint
        // reads the record. The 500 equal bytes contain neither a signature block nor a JPEG.
        auto writer = VlDataProtocolManager::instance().openWriter(
            {u"db", thumbnailRecordPath(VlPath(path))});
        VlBufChunk chunk;
        const std::string junk(500, '\x55');
        chunk.copyFrom(junk.data(), junk.size());
        ASSERT_TRUE(writer->open() && writer->write(chunk) && writer->close());
    }
    paint(thumbs(), *photo, 400, 300, kRequestBackground);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.calls, 1);
    // The damage is in the derived record and the photo's files are good, so the path must not be
    // listed as unreadable; that would keep the photo from being loaded again in this run.
    EXPECT_FALSE(unreadableBitmapPaths().contains(path));
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kThumbnail);
    EXPECT_EQ(paint(thumbs(), *photo, 400, 300, kRequestVisible), kBitmapServed);
}

TEST_F(LoadTaskTest, DownloadsAskForTheVariantAtThePriorityOfKindAndSize) {
    struct Case {
        int32_t kind;
        int32_t width;
        const char16_t* key;
        uint32_t priority;
    };
    // Size changes the weight of the kind. At width 400 the priorities span 3 to 4, while at 1600
    // they run from 2 in the background to 5 when urgent: a large file yields to thumbnails until
    // somebody is waiting for it.
    const Case cases[] = {
        {kRequestBackground, 400, u"jpg400x400", 3}, {kRequestNearby, 400, u"jpg400x400", 3},
        {kRequestVisible, 400, u"jpg400x400", 4},    {kRequestUrgent, 400, u"jpg400x400", 4},
        {kRequestBackground, 1600, kLarge, 2},       {kRequestUrgent, 1600, kLarge, 5}};
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own path, "/vl/7/da" to "/vl/7/df", so no task or record from an
        // earlier case can serve it.
        const std::u16string path = u"/vl/7/d" + std::u16string(1, u'a' + index++);
        auto photo = savePhoto(path, PhotoSetup{.edits = false, .largeLocal = false});
        files->clearLog();
        paint(thumbs(), *photo, c.width, c.width * 3 / 4, c.kind);
        // Waits for the request instead of settling, because nobody answers the download here and
        // the task would stay unfinished.
        ASSERT_TRUE(vl_test::waitUntil([&] { return !files->requested().empty(); }));
        const auto requested = files->requested();
        EXPECT_EQ(requested[0].key, c.key) << c.kind;
        EXPECT_EQ(requested[0].priority, c.priority) << c.kind << " " << c.width;
    }
}

TEST_F(LoadTaskTest, ADeliveredFileRunsTheTaskOnTheListenerPoolAndIsStored) {
    LogCapture log(u"graphics.bitmapbgloader", kLogDebug2);
    const std::u16string path = u"/vl/7/dl";
    auto photo = savePhoto(path, PhotoSetup{.edits = false, .largeLocal = false});
    paint(hiRes(), *photo, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(vl_test::waitUntil([&] { return files->pending() == 1; }));
    // Safe to inspect without pumping events: the request is pending, and the task can move on
    // only when the test answers it.
    EXPECT_EQ(loader().queuedTasks().front()->getLoadState(), kLoadWaitingForFile);
    EXPECT_TRUE(log.has(u"debug2", u"Requesting file reference /vl/7/dl"));
    // The file arrives: local on disk and in the store.
    writeJpeg(downloadPath(path, kLarge), 1600, 1200);
    // The order counts: the file must exist before member() reads its size, and the store must
    // know it is local before finishOldest() looks it up through the real file cache.
    auto stored = readPhoto(path);
    *stored->getFileInfo(kLarge) = member(path, kLarge, true, true);
    ASSERT_EQ(session->saveObject(*stored), 0);
    ASSERT_TRUE(files->finishOldest(true));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.has(u"debug2", u"Received file reference "));
    ASSERT_NE(hiRes().get(VlPath(path)), nullptr);
    EXPECT_EQ(view.calls, 1);
    EXPECT_EQ(view.offThread, 0);
}

TEST_F(LoadTaskTest, WithoutAFileTheTaskFinishesAndTheCacheKeepsWhatItShows) {
    // Not on the server, a refused request, a failed download.
    const std::u16string paths[] = {u"/vl/7/n1", u"/vl/7/n2", u"/vl/7/n3"};
    auto notOnServer = savePhoto(
        paths[0], PhotoSetup{.edits = false, .largeLocal = false, .largeOnServer = false});
    auto refused = savePhoto(paths[1], PhotoSetup{.edits = false, .largeLocal = false});
    auto failing = savePhoto(paths[2], PhotoSetup{.edits = false, .largeLocal = false});
    // Gives the first photo an entry to fall back on, while the other two have none. The test can
    // then tell a kept entry from one that a failed load inserted.
    hiRes().insert(VlPath(paths[0]), vl_cache_test::entryOf(vl_cache_test::solidBitmap(80, 60), 1));

    paint(hiRes(), *notOnServer, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    // The three cases stop at different points: this one makes no request at all, the refused one
    // is logged but not held, and the last is accepted and then fails.
    EXPECT_TRUE(files->requested().empty());
    files->refuse = true;
    paint(hiRes(), *refused, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    EXPECT_EQ(files->requested().size(), 1u);
    // Must be reset before the third paint, or its request would be refused too and never become
    // pending.
    files->refuse = false;
    paint(hiRes(), *failing, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(vl_test::waitUntil([&] { return files->pending() == 1; }));
    ASSERT_TRUE(files->finishOldest(false));
    ASSERT_TRUE(settle());

    // Still the copy rescaled on the UI thread from what was there, never a loaded one.
    EXPECT_FALSE(hiRes().get(VlPath(paths[0]))->m_loaded);
    EXPECT_EQ(hiRes().get(VlPath(paths[1])), nullptr);
    EXPECT_EQ(hiRes().get(VlPath(paths[2])), nullptr);
    EXPECT_EQ(view.calls, 0);
}

TEST_F(LoadTaskTest, CancellingAWaitingTaskWithdrawsItsListener) {
    LogCapture log(u"graphics.bitmapbgloader", kLogDebug2);
    auto photo = savePhoto(u"/vl/7/c1", PhotoSetup{.edits = false, .largeLocal = false});
    paint(thumbs(), *photo, 400, 300, kRequestBackground);
    ASSERT_TRUE(vl_test::waitUntil([&] { return files->pending() == 1; }));
    // A paint pass that no longer shows the photo.
    loader().markAllUnwanted();
    // No events are pumped before the checks below, so the listener has to be withdrawn by the
    // time this call returns. A later delivery would otherwise reach a task that is going away.
    loader().cancelUnwanted();
    EXPECT_TRUE(log.has(u"debug2", u"Canceling /vl/7/c1 var:jpg400x400 type:1"));
    EXPECT_EQ(files->withdrawn(), 1);
    EXPECT_EQ(files->pending(), 0u);
    // One more pass lets the loader drop the cancelled task from its list.
    loader().cancelUnwanted();
    EXPECT_TRUE(loader().cancelledTasks().empty());
}

TEST_F(LoadTaskTest, ACorruptFileIsUnreadableForTheRestOfTheRun) {
    const std::u16string path = u"/vl/7/bad";
    auto photo = savePhoto(path, PhotoSetup{.edits = false, .corruptLarge = true});
    paint(hiRes(), *photo, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(unreadableBitmapPaths().contains(path));
    // The second paint is turned away at once because the path is listed. The same pass also
    // removes the first paint's finished task, which is why the queue is empty.
    EXPECT_EQ(paint(hiRes(), *photo, 1600, 1200, kRequestVisible), kBitmapNothingQueued);
    EXPECT_TRUE(loader().queuedTasks().empty());
}

TEST_F(LoadTaskTest, AnEditedFileThatCannotBeSavedIsRenderedWithoutSaving) {
    const std::u16string path = u"/vl/7/ro";
    auto photo = savePhoto(path);
    // A folder where the edited file would have to be written.
    std::filesystem::create_directories(editedFile(path));
    paint(hiRes(), *photo, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(failedSavePaths().contains(path));
    auto stored = readPhoto(path);
    // Neither the member nor the hash may be stored, since a hash without its file would announce
    // a rendering that does not exist.
    EXPECT_EQ(stored->getFileInfo(kEdited), nullptr);
    EXPECT_TRUE(stored->getLocalEditHash().empty());
    ASSERT_NE(hiRes().get(VlPath(path)), nullptr);
    EXPECT_EQ(hiRes().get(VlPath(path))->m_editSignature, photo->computeEditHash());

    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kHiRes);
    ops.calls = 0;
    paint(hiRes(), *photo, 1600, 1200, kRequestVisible);
    ASSERT_TRUE(settle());
    // With nothing saved the edits have to be applied again on each load, which is the price of
    // still showing the edited picture.
    EXPECT_GT(ops.calls.load(), 0);
    EXPECT_NE(hiRes().get(VlPath(path)), nullptr);
}

// A number from the environment, or `fallback`.
int envNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    // Unset, non-numeric, zero and negative values all give the fallback, so a mistyped variable
    // cannot turn the stress run into an empty one.
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Resident memory in bytes.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    int64_t resident = 0;
    // The first two fields of statm are total and resident size in pages. With 4096-byte pages,
    // 25600 resident pages come to 104857600 bytes, or 100 MiB. If the file cannot be opened the
    // result is 0.
    statm >> pages >> resident;
    return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// Random paint passes over many photos on the running pools, with holds, cancellations and
// downloads delivered (or failed) on the listener pool while the UI thread paints. The default
// run is small; VL_BITMAP_STRESS_RETRIEVES and VL_BITMAP_STRESS_ROUNDS make it larger (the
// ThreadSanitizer build runs it with 5000).
TEST_F(LoadTaskTest, RandomPaintPassesLeaveNoTaskAliveAndCallViewsOnTheUiThread) {
    const int photoCount = envNumber("VL_BITMAP_STRESS_PHOTOS", 300);
    const int retrieves = envNumber("VL_BITMAP_STRESS_RETRIEVES", 600);
    const int rounds = envNumber("VL_BITMAP_STRESS_ROUNDS", 2);

    // Small variant files keep the run about the bookkeeping, not the decoding.
    const std::string sample = thumbDir.file("sample.jpg");
    writeJpeg(sample, 64, 48);
    std::vector<std::unique_ptr<VlPhoto>> photos;
    for (int i = 0; i < photoCount; ++i) {
        const std::u16string path = u"/vl/7/s" + wide(std::to_string(i));
        // Together with the parity test for edits below, i % 4 covers all four combinations: 0 is
        // local and edited, 1 local and plain, 2 remote and edited, 3 remote and plain. With 300
        // photos that makes 75 of each.
        const bool local = i % 4 < 2;
        if (local) {
            std::filesystem::create_directories(
                std::filesystem::path(downloadPath(path, kLarge)).parent_path());
            std::filesystem::copy_file(sample, downloadPath(path, kLarge),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        VlPhoto photo;
        photo.setPath(VlPath(path));
        photo.setExtension(u".jpg");
        photo.setSourceSize(640, 480);
        photo.setPreferredVariantDownsized();
        if (i % 2 == 0) {
            photo.setEdit(std::make_unique<VlPhotoEditAutoColor>());
            photo.updateMasterEditHash();
        }
        photo.addGlobalFile(kLarge, member(path, kLarge, local, true));
        ASSERT_EQ(session->saveObject(photo), 0);
        photos.push_back(readPhoto(path));
        ASSERT_NE(photos.back(), nullptr);
    }
    // A download brings the sample file; one in five fails.
    files->makeDownloaded = [&](const VlPath& path,
                                const std::u16string& key) -> std::unique_ptr<VlFileReference> {
        // Reads a fresh copy of the photo for each download and hands it over with the reference,
        // so pool threads do not share the objects that the UI thread paints from.
        std::unique_ptr<VlDatastoreObject> object;
        if (session->getObject(path, object) != 0) {
            return nullptr;
        }
        std::unique_ptr<VlFileGroup> group(dynamic_cast<VlFileGroup*>(object.release()));
        VlFileInfo info;
        info.setExtension(u".jpg");
        info.setCacheName(u"Cache None");
        info.setHaveLocalCopy(true);
        info.setLocalPath(VlPath(wide(sample)));
        // The requested key may be one the photo has no member for, such as a smaller variant, so
        // the member is replaced or added. This function does not save the change, so the stored
        // photo stays remote.
        if (VlFileInfo* existing = group->getFileInfo(key)) {
            *existing = info;
        } else {
            group->addGlobalFile(key, info);
        }
        return std::make_unique<VlFileReference>(std::move(group), key);
    };
    std::atomic<bool> stop{false};
    std::thread deliverer([&] {
        std::mt19937 random(7);
        while (!stop.load()) {
            // The random number is drawn on every poll, even when nothing is pending. Which
            // downloads fail therefore depends on timing, in spite of the fixed seed.
            if (!files->finishOldest(random() % 5 != 0)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });

    VlBitmapCache* caches[] = {&VlThumbnailBitmapCache::instance(),
                               &VlImageViewThumbnailBitmapCache::instance(),
                               &VlHiResBitmapCache::instance(), &VlEditBitmapCache::instance(),
                               &VlMiniBitmapCache::instance()};
    const int32_t widths[] = {40, 100, 160, 400, 640};
    std::mt19937 random(11);
    // Read only by the comparison at the end, which sanitizer builds leave out.
    [[maybe_unused]] int64_t residentAfterFirst = 0;
    for (int round = 0; round < rounds; ++round) {
        // The counter advances in the inner loop, ten retrieves to a pass, so the default 600 make
        // 60 passes a round. If the total is no multiple of ten the last pass is shorter.
        for (int done = 0; done < retrieves;) {
            // About one pass in eight queues its tasks under a hold. They are started only after
            // cancelUnwanted(), which exercises cancelling tasks that have not begun to run.
            const bool hold = random() % 8 == 0;
            loader().setHold(hold);
            loader().markAllUnwanted();
            for (int k = 0; k < 10 && done < retrieves; ++k, ++done) {
                const VlPhoto& photo = *photos[random() % photos.size()];
                const int32_t width = widths[random() % 5];
                VlBitmapCache& cache = *caches[random() % 5];
                VlBitmap* shown = nullptr;
                cache.retrieve(requestFor(photo.getPath().getText(), width, width * 3 / 4,
                                          static_cast<int32_t>(random() % 5),
                                          RequestOptions{.photo = &photo,
                                                         .applyEdits = random() % 3 != 0,
                                                         .callback = &view}),
                               &shown, &photo);
                // A bitmap that the cache does not own belongs to the caller, and leaving it would
                // show up as growth in the memory check. A null pointer is fine here, as deleting
                // it does nothing.
                if (!cache.ownsLastBitmap()) {
                    delete shown;
                }
            }
            loader().cancelUnwanted();
            if (hold) {
                loader().setHold(false);
                loader().startQueued();
            }
            // Events are pumped once per pass and not drained, so unfinished tasks carry over and
            // overlap with the next pass.
            VlMFCEventTaskManager::instance().handleEvent();
        }
        // Drain: every task finishes (downloads are answered) and the passes delete them.
        ASSERT_TRUE(vl_test::waitUntil([&] {
            // The steps repeat because a cancelled or finished task may need several passes to
            // leave the lists. The deliverer is still running and answers downloads that were not
            // withdrawn.
            VlMFCEventTaskManager::instance().handleEvent();
            loader().markAllUnwanted();
            loader().cancelUnwanted();
            return loader().queuedTasks().empty() && loader().cancelledTasks().empty() &&
                   VlMFCEventTaskManager::instance().handleEvent() == 0;
        }));
        // The lists are empty by now, so a count above zero would mean a task that nobody tracks
        // any more.
        EXPECT_EQ(VlBitmapLoadTask::liveCount(), 0) << "round " << round;
        // What the caches hold is bounded by their limits; without it, nothing may grow.
        for (VlBitmapCache* cache : caches) {
            cache->clear();
        }
        // Returns freed heap pages to the system. Without it the resident size would include
        // memory that the allocator merely keeps for reuse.
        malloc_trim(0);
        if (std::getenv("VL_BITMAP_STRESS_VERBOSE") != nullptr) {
            std::printf("round %d resident %lld\n", round, static_cast<long long>(residentBytes()));
        }
        if (round == 0) {
            // The baseline is taken after a full round, so one-time costs such as filled pools and
            // store buffers are not counted as growth. With a single round there is almost nothing
            // to compare.
            residentAfterFirst = residentBytes();
        }
    }
    // Stopped only after the last drain, because every round depends on this thread to answer
    // downloads. It has to be joined before the locals it uses go out of scope.
    stop = true;
    deliverer.join();
    EXPECT_EQ(view.offThread, 0);
    // Guards the check above, which would also hold if no view had been called at all.
    EXPECT_GT(view.calls, 0);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // (A sanitizer's own bookkeeping grows with the run.)
    EXPECT_LT(residentBytes() - residentAfterFirst, int64_t{64} * 1024 * 1024);
#endif
}

}  // namespace
