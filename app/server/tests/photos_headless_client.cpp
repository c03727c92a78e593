// photos-headless-client: the desktop's managers without windows, driven through its standard
// input by the end-to-end tests. It loads the client configuration named by --conf (the login,
// the bootstrap server, the local store), starts the managers as the desktop does (a new store
// asks the bootstrap server for its volume id and copies the user's first records), prints
// "ready <volume id>" and then answers one command a line:
//   volume             prints "volume <id>"
//   save NAME TEXT     saves the record NAME of the user's bucket with the field "text" = TEXT
//                      (TEXT is the rest of the line) and, once the local save committed,
//                      prints "saved <path> <change id>"
//   remove NAME        removes it; once committed prints "removed <path>"
//   get NAME           prints "record <path> <change id> <text>" or "absent <path>"
//   wait NAME TEXT SECONDS
//                      waits at most SECONDS for the record to hold TEXT (one word) and then
//                      answers as get does, or prints "timeout <path>"
//   synced NAME SECONDS
//                      waits at most SECONDS for the record to carry the server's change id
//                      (not 0) and answers as get does, or prints "timeout <path>"
//   addgroup NAME ORIG JPG
//                      saves the file group NAME as the import makes a photo's: "orig" linked
//                      at ORIG (its import path), in no cache, upload priority 0; JPG copied
//                      into the file folder as "jpg1600x1200", in the cache "Photos",
//                      upload priority 3; both global members whose data is synced; then
//                      prints "saved <path> <change id>"
//   getfile NAME KEY SECONDS
//                      asks the file cache for the member and prints "file <path> <key>
//                      <local path>" when the reference arrives, "filefailed <path> <key>"
//                      when it cannot, or "timeout <path>" after SECONDS
//   sync               starts sync (the configuration asks for a manual start) and prints
//                      "sync started"
//   status             prints "status connected <0|1> uploads <completed uploads>"
//   loadbitmap NAME WIDTH HEIGHT KIND SECONDS
//                      retrieves a WIDTH x HEIGHT bitmap of kind KIND of the file group NAME
//                      from the hi-res bitmap cache, as a view does while painting, seen as a
//                      photo without edits; this thread serves as the UI thread until the
//                      background loader's store task has called back, and prints "bitmap
//                      <path> <width> <height> priority <download priority or -> file <local
//                      path of jpg1600x1200 or ->", or "bitmapfailed <path>" when the loader
//                      finished without a bitmap, or "timeout <path>" after SECONDS
//   exit               closes the store and ends with status 0 (so does the end of the input)
// Anything else prints "error unknown command <line>"; a failed operation prints
// "error <command> <path> status <status>". A store that cannot open ends the process
// at once (as on the desktop); a login that keeps failing never gets past the start.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "datastore/app/vl_datastore_creators.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_app.h"
#include "framework/app/vl_init_managers.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "graphics/tests/format_test_support.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.headless_client");

// Waits for one file reference.
class CFileWaiter : public VlFileRefListener {
  public:
    explicit CFileWaiter(VlDatastoreSession& session) : VlFileRefListener(session) {}
    ~CFileWaiter() override { stop(); }

    void handleFileReference(std::unique_ptr<VlFileReference> reference) override {
        const VlFileInfo* info = reference->getFileInfo();
        finish(info->getLocalPath().getText(), true);
        reference->release();
    }
    void handleReferenceFailure() override { finish(u"", false); }
    void handleDownloadFailed() override { finish(u"", false); }

    // True with the answer once it came within `seconds`; false on timeout.
    bool wait(int seconds, std::u16string& localPath, bool& ok) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_answered; })) {
            return false;
        }
        localPath = m_localPath;
        ok = m_ok;
        return true;
    }

  private:
    void finish(const std::u16string& localPath, bool ok) {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_localPath = localPath;
        m_ok = ok;
        m_answered = true;
        m_done.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_answered = false;
    bool m_ok = false;
    std::u16string m_localPath;
};

// The file cache as the loader reaches it, remembering the priority of the last download asked.
class CRecordingFileSource : public VlBitmapFileSource {
  public:
    bool getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                          const std::u16string& key, uint32_t priority) override {
        m_lastPriority.store(static_cast<int64_t>(priority));
        return VlBitmapFileSource::getFileReference(listener, groupPath, key, priority);
    }
    // The priority, or -1 when no download was asked since the last call.
    int64_t takePriority() { return m_lastPriority.exchange(-1); }

  private:
    std::atomic<int64_t> m_lastPriority{-1};
};

class CBitmapView : public VlBitmapTaskCallback {
  public:
    void bitmapReady() override { m_ready = true; }
    bool m_ready = false;  // UI thread only
};

// The user's records, as the desktop's own code reaches them: a session of the logged-in user on
// the local store.
class CRecords {
  public:
    CRecords() : m_session(&VlThreadTaskManager::instance()) {
        m_bucket = VlLoginManager::instance().getBucketId();
        VlAuthToken token;
        token.setUserId(m_bucket);
        token.setAgentName(u"headless client");
        m_session.open(token);
    }
    ~CRecords() { m_session.close(); }

    static std::u16string wide(const std::string& text) {
        std::u16string result;
        utf8ToWideString(result, text);
        return result;
    }

    std::string path(const std::string& name) const {
        return "/vl/" + std::to_string(m_bucket) + "/" + name;
    }

    void save(const std::string& name, const std::string& text) {
        // A change keeps the stored record (its change id and revisions), as the desktop's
        // objects do; a new record starts without the server's change id.
        std::unique_ptr<VlDatastoreObject> existing;
        VlRecord record;
        if (m_session.getObject(VlPath(wide(path(name))), existing) == 0 && existing) {
            record = existing->getRecord();
        } else {
            record.setObjectType(VlObjectType(u"VlDatastoreObject"));
            record.getOrCreateField("p").setPath(VlPath(wide(path(name))));
            record.getOrCreateField("dn").setString(wide(name));
            record.getOrCreateField("d").setBool(false);
            record.getOrCreateField("ch").setInt64(0);
        }
        record.getOrCreateField("text").setString(wide(text));
        const int32_t status = m_session.saveRecord(record, 0);
        if (status != 0) {
            std::cout << "error save " << path(name) << " status " << status << std::endl;
            return;
        }
        std::unique_ptr<VlDatastoreObject> saved;
        m_session.getObject(VlPath(wide(path(name))), saved);
        std::cout << "saved " << path(name) << " " << (saved ? saved->getChangeId() : 0)
                  << std::endl;
    }

    void remove(const std::string& name) {
        const int32_t status = m_session.removeObject(VlPath(wide(path(name))));
        if (status != 0) {
            std::cout << "error remove " << path(name) << " status " << status << std::endl;
            return;
        }
        std::cout << "removed " << path(name) << std::endl;
    }

    void addGroup(const std::string& name, const std::string& orig, const std::string& jpg) {
        VlFileGroup group;
        const VlPath groupPath(wide(path(name)));
        group.setPath(groupPath);
        group.setDisplayName(wide(name));
        group.setImportPath(VlPath(wide(orig)));
        group.setExtension(VlPath(wide(orig)).getExtension());
        try {
            VlFileInfo original;
            original.initFromFile(VlPath(wide(orig)), true);
            original.setCacheName(VlFileInfo::kCacheNone);
            original.setUploadPriority(0);
            group.addGlobalFile(u"orig", original);

            VlFileInfo copy;
            copy.setExtension(u".jpg");
            group.addGlobalFile(u"jpg1600x1200", copy);
            VlPath local;
            if (!group.constructFilePath(local, u"jpg1600x1200", nullptr)) {
                std::cout << "error addgroup " << path(name) << " no local path" << std::endl;
                return;
            }
            const std::filesystem::path target(wideToOsUtf8(local.getText()));
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy_file(jpg, target,
                                       std::filesystem::copy_options::overwrite_existing);
            VlFileInfo* member = group.getFileInfo(u"jpg1600x1200");
            member->initFromFile(local, true);
            member->setCacheName(VlFileCacheManager::kDefaultCacheName);
            member->setUploadPriority(3);
        } catch (const std::exception& e) {
            std::cout << "error addgroup " << path(name) << " " << e.what() << std::endl;
            return;
        }
        const int32_t status = m_session.saveObject(group);
        if (status != 0) {
            std::cout << "error addgroup " << path(name) << " status " << status << std::endl;
            return;
        }
        std::cout << "saved " << path(name) << " " << group.getChangeId() << std::endl;
    }

    void getFile(const std::string& name, const std::string& key, int seconds) {
        CFileWaiter waiter(m_session);
        const VlPath groupPath(wide(path(name)));
        if (!VlFileCacheManager::instance().getFileReference(&waiter, groupPath, wide(key), 1)) {
            std::cout << "filefailed " << path(name) << " " << key << std::endl;
            return;
        }
        std::u16string localPath;
        bool ok = false;
        if (!waiter.wait(seconds, localPath, ok)) {
            VlFileCacheManager::instance().cancelFileRefListener(groupPath, wide(key), &waiter);
            std::cout << "timeout " << path(name) << std::endl;
        } else if (!ok) {
            std::cout << "filefailed " << path(name) << " " << key << std::endl;
        } else {
            std::cout << "file " << path(name) << " " << key << " " << wideToOsUtf8(localPath)
                      << std::endl;
        }
    }

    void loadBitmap(const std::string& name, int32_t width, int32_t height, int32_t kind,
                    int seconds) {
        std::unique_ptr<VlDatastoreObject> object;
        if (m_session.getObject(VlPath(wide(path(name))), object) != 0 || !object) {
            std::cout << "absent " << path(name) << std::endl;
            return;
        }
        // The group seen as a photo without edits: the loader reads only the photo's edits,
        // rotation, preferred variant and the flags of its "jpg1600x1200" member.
        const auto* group = dynamic_cast<const VlFileGroup*>(object.get());
        const VlFileInfo* large =
            group != nullptr ? group->getFileInfo(VlImg::kVariantDownsized) : nullptr;
        if (large == nullptr) {
            std::cout << "absent " << path(name) << std::endl;
            return;
        }
        VlPhoto photo;
        photo.setPath(group->getPath());
        photo.setExtension(u".jpg");
        photo.addGlobalFile(VlImg::kVariantDownsized, *large);
        photo.setPreferredVariantDownsized();

        VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
        if (m_fileSource == nullptr) {
            auto source = std::make_unique<CRecordingFileSource>();
            m_fileSource = source.get();
            loader.setFileSourceForTesting(std::move(source));
            // The loader reads the thumbnail database; a large request never keeps a record.
            VlDatabase* thumbnails = vl_format_test::configureThumbnails("type=\"MemDb\"");
            if (thumbnails != nullptr && !thumbnails->isOpen()) {
                thumbnails->open();
            }
            VlBitmapCache::setCacheLimit(0.5, &m_session);
        }
        m_fileSource->takePriority();
        VlMFCEventTaskManager& ui = VlMFCEventTaskManager::instance();
        VlEventFdWaker waker;
        ui.init(&waker);
        VlBitmapCache& cache = VlHiResBitmapCache::instance();
        CBitmapView view;
        VlImageRegion region;
        region.width = width;
        region.height = height;
        loader.markAllUnwanted();
        VlBitmap* shown = nullptr;
        cache.retrieve(std::make_unique<VlBitmapRequest>(VlPath(wide(path(name))), &photo, true,
                                                         false, false, region, kind, &view),
                       &shown, &photo);
        // Served as asked from the cache: no load was queued and no view is called back.
        view.m_ready = cache.getStatus() == kBitmapServed;
        loader.cancelUnwanted();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool finished = false;
        while (!view.m_ready && !finished && std::chrono::steady_clock::now() < end) {
            ui.handleEvent();
            finished = ui.handleEvent() == 0;
            for (VlBitmapLoadTask* task : loader.queuedTasks()) {
                finished = finished && task->isFinished();
            }
            if (!view.m_ready && !finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Ends the pass: a task still waiting is withdrawn, finished ones are deleted.
        loader.markAllUnwanted();
        loader.cancelUnwanted();
        const int64_t priority = m_fileSource->takePriority();
        const VlBitmapCacheEntry* entry = cache.get(VlPath(wide(path(name))));
        if (!view.m_ready || entry == nullptr || !entry->m_bitmap) {
            std::cout << (view.m_ready || finished ? "bitmapfailed " : "timeout ") << path(name)
                      << std::endl;
        } else {
            std::string local = "-";
            std::unique_ptr<VlFileReference> reference;
            if (VlBitmapFileSource().getCachedFileReference(reference, VlPath(wide(path(name))),
                                                            u"Photos", VlImg::kVariantDownsized) &&
                reference && reference->getFileInfo() != nullptr) {
                local = wideToOsUtf8(reference->getFileInfo()->getLocalPath().getText());
            }
            std::cout << "bitmap " << path(name) << " " << entry->m_bitmap->width() << " "
                      << entry->m_bitmap->height() << " priority "
                      << (priority < 0 ? std::string("-") : std::to_string(priority)) << " file "
                      << local << std::endl;
        }
        ui.detach(&waker);
    }

    // The record's text, or false when it is absent.
    bool text(const std::string& name, std::string& text, int64_t& changeId) {
        std::unique_ptr<VlDatastoreObject> object;
        if (m_session.getObject(VlPath(wide(path(name))), object) != 0 || !object) {
            return false;
        }
        VlRecord& record = object->getRecord();
        text.clear();
        std::u16string value;
        VlRecordExchangeT::readString(record, "text", value);
        text = wideToUtf8String(value);
        changeId = object->getChangeId();
        return true;
    }

    void get(const std::string& name) {
        std::string value;
        int64_t changeId = 0;
        if (text(name, value, changeId)) {
            std::cout << "record " << path(name) << " " << changeId << " " << value << std::endl;
        } else {
            std::cout << "absent " << path(name) << std::endl;
        }
    }

    // Waits for the record to hold `wanted` (or, with `synced`, any change id from the server).
    void wait(const std::string& name, const std::string& wanted, int seconds, bool synced) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string value;
        int64_t changeId = 0;
        while (!(text(name, value, changeId) && (synced ? changeId != 0 : value == wanted))) {
            if (std::chrono::steady_clock::now() > end) {
                std::cout << "timeout " << path(name) << std::endl;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        get(name);
    }

  private:
    int32_t m_bucket = 0;
    VlDatastoreSession m_session;
    CRecordingFileSource* m_fileSource = nullptr;  // the loader's, once set
};

class CHeadlessClientApp : public VlApp {
  public:
    CHeadlessClientApp() : VlApp(15, 15, 15, 15) {}

    int run() override {
        // Sync starts when the driver says so, as on the desktop after its first window.
        VlSyncManager::instance().requireManualStart();
        VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
        if (lifecycle.initialize() != VlLifecycleManager::kOk ||
            lifecycle.start() != VlLifecycleManager::kOk) {
            VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
            return 1;
        }
        VlVolume* store = VlVolumeManager::instance().getVolume(VlPath(u"/"));
        VL_LOG(s_log, kLogInfo, u"client store open with volume id " << store->getVolumeId());
        std::cout << "ready " << store->getVolumeId() << std::endl;
        {
            CRecords records;
            for (std::string line; std::getline(std::cin, line);) {
                std::istringstream words(line);
                std::string command, name;
                words >> command >> name;
                if (command == "exit") {
                    break;
                }
                if (command == "volume") {
                    std::cout << "volume " << store->getVolumeId() << std::endl;
                } else if (command == "save" && !name.empty()) {
                    std::string text;
                    std::getline(words >> std::ws, text);
                    records.save(name, text);
                } else if (command == "remove" && !name.empty()) {
                    records.remove(name);
                } else if (command == "get" && !name.empty()) {
                    records.get(name);
                } else if (command == "wait" && !name.empty()) {
                    std::string wanted;
                    int seconds = 0;
                    words >> wanted >> seconds;
                    records.wait(name, wanted, seconds, false);
                } else if (command == "synced" && !name.empty()) {
                    int seconds = 0;
                    words >> seconds;
                    records.wait(name, "", seconds, true);
                } else if (command == "addgroup" && !name.empty()) {
                    std::string orig, jpg;
                    words >> orig >> jpg;
                    records.addGroup(name, orig, jpg);
                } else if (command == "getfile" && !name.empty()) {
                    std::string key;
                    int seconds = 0;
                    words >> key >> seconds;
                    records.getFile(name, key, seconds);
                } else if (command == "loadbitmap" && !name.empty()) {
                    int32_t width = 0, height = 0, kind = 0;
                    int seconds = 0;
                    words >> width >> height >> kind >> seconds;
                    records.loadBitmap(name, width, height, kind, seconds);
                } else if (command == "sync") {
                    VlSyncManager::instance().startManually();
                    std::cout << "sync started" << std::endl;
                } else if (command == "status") {
                    const VlSyncStatus& status = VlSyncManager::instance().getSyncStatus();
                    std::cout << "status connected " << (status.isConnected() ? 1 : 0)
                              << " uploads " << status.getCompletedUploads() << std::endl;
                } else if (!line.empty()) {
                    std::cout << "error unknown command " << line << std::endl;
                }
            }
        }
        // Closed before the process ends, so that the outside tools can read the store.
        VlVolumeManager::instance().stop();
        std::cout << "bye" << std::endl;
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    VlApp::blockStopSignals();
    auto* app = new CHeadlessClientApp();
    provideDatastoreCreators(VlManagerCreators::process());
    initManagers();
    const int exitCode = app->appMain(argc, argv);
    VlLogManager::instance().shutdown();
    std::cout.flush();
    std::cerr.flush();
    _exit(exitCode);
}
