// photos-headless-client: the desktop's managers without windows, driven through its standard
// input by the end-to-end tests. It loads the client configuration named by --conf (the login,
// the bootstrap server, the local store), starts the managers as the desktop does (a new store
// asks the bootstrap server for its volume id and copies the user's first records), prints
// "ready <volume id>" and then answers one command a line (a NAME is a record of the user's
// bucket, or a whole path starting with "/", such as another user's shared photo):
//   volume             prints "volume <id>"
//   save NAME TEXT     saves the record NAME of the user's bucket with the field "text" = TEXT
//                      (TEXT is the rest of the line) and, once the local save committed,
//                      prints "saved <path> <change id>"
//   remove NAME        removes it; once committed prints "removed <path>"
//   get NAME           prints "record <path> <change id> <text>" or "absent <path>"
//   wait NAME TEXT SECONDS [POLL_MS]
//                      waits at most SECONDS for the record to hold TEXT (one word) and then
//                      answers as get does, or prints "timeout <path>"; the store is looked at
//                      every POLL_MS milliseconds (50 unless told; a benchmark's short window
//                      needs a finer step)
//   synced NAME SECONDS
//                      waits at most SECONDS for the record to carry the server's change id
//                      (not 0) and answers as get does, or prints "timeout <path>"
//   addgroup NAME ORIG JPG
//                      saves the photo (VlPhoto) NAME as the import makes it: "orig" linked
//                      at ORIG (its import path), in no cache, upload priority 0; JPG copied
//                      into the file folder as "jpg1600x1200", in the cache "Photos",
//                      upload priority 3; both global members whose data is synced; then
//                      prints "saved <path> <change id>
//                      <masterEditHash or ->"
//   addphoto NAME ORIG JPG
//                      as addgroup, with EXIF data and three edits (crop, sharpen, brightness)
//                      and the local state of a rendering and an import in progress
//   photo NAME         prints "photo <path> <masterEditHash> <computeEditHash> <edit count>
//                      <EXIF make text> <EXIF exposure text>" ("-" for an empty text) or
//                      "absent <path>"
//   member NAME KEY SECONDS
//                      waits at most SECONDS for the file group to hold the member KEY present
//                      on the server; prints "member <path> <key> <cb_total>" or "timeout
//                      <path>"
//   getfile NAME KEY SECONDS
//                      asks the file cache for the member and prints "file <path> <key>
//                      <local path>" when the reference arrives, "filefailed <path> <key>"
//                      when it cannot, or "timeout <path>" after SECONDS
//   makealbum ALBUM COVER PHOTO...
//                      makes the album ALBUM with the photos inserted in the order given and
//                      the photo COVER as its cover; prints "album <path>"
//   comment ALBUM PHOTO TEXT
//                      adds the album's next comment (TEXT, the rest of the line) on its photo;
//                      prints "commented <comment path>"
//   setperm ALBUM public|comments 0|1
//                      makes the album public (or not) or allows comments (or not), a pending
//                      access update; prints "perms <path> public <0|1> comments <0|1>"
//   showalbum ALBUM FILES COMMENTS PENDING SECONDS
//                      waits at most SECONDS for the live album to hold at least FILES photos,
//                      COMMENTS comments and PENDING pending access updates; then prints
//                      "album <path> cover <path or -> public <0|1> comments <0|1> pending <n>
//                      files
//                      <path>:<rank>,..." and "albumcomment <rank> <commented path> <text>" per
//                      comment, in rank order; or "timeout <path>"
//   sync               starts sync (the configuration asks for a manual start) and prints
//                      "sync started"
//   syncbucket BUCKET  syncs the bucket BUCKET too, as the desktop does for a contact whose
//                      shares it receives; prints "syncing <working path>"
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
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_main.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_app.h"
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
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/exif/vl_exif_data.h"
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
    CRecords()
        : m_session(&VlThreadTaskManager::instance()),
          m_mirrorSession(&VlThreadTaskManager::instance()) {
        m_bucket = VlLoginManager::instance().getBucketId();
        VlAuthToken token;
        token.setUserId(m_bucket);
        token.setAgentName(u"headless client");
        m_session.open(token);
        // As the desktop's store mirror reads: other users' shared records lie under no access
        // list this store holds.
        token.setRoles(kSuperuserRole);
        m_mirrorSession.open(token);
    }
    ~CRecords() {
        m_mirrorSession.close();
        m_session.close();
    }

    static std::u16string wide(const std::string& text) {
        std::u16string result;
        utf8ToWideString(result, text);
        return result;
    }

    // A NAME is a record of the user's bucket, or a whole path (another user's shared record).
    std::string path(const std::string& name) const {
        return name.rfind('/', 0) == 0 ? name : "/vl/" + std::to_string(m_bucket) + "/" + name;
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

    // A photo as the import makes it; with `edited`, also EXIF data and three edits. NAME "-"
    // saves it at an id the program reserves, as the desktop's import does.
    void addGroup(const std::string& name, const std::string& orig, const std::string& jpg,
                  bool edited) {
        std::string where = path(name);
        if (name == "-") {
            VlPath reserved;
            // Reserving is the program's own session's (a superuser's), as on the desktop.
            const int32_t status = m_mirrorSession.reserveDsId(m_bucket, reserved);
            if (status != 0) {
                std::cout << "error addgroup - reserve status " << status << std::endl;
                return;
            }
            where = wideToOsUtf8(reserved.getText());
        }
        VlPhoto group;
        const VlPath groupPath(wide(where));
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
                std::cout << "error addgroup " << where << " no local path" << std::endl;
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
            std::cout << "error addgroup " << where << " " << e.what() << std::endl;
            return;
        }
        if (edited) {
            VlExifValues exif;
            exif.m_camMake = u"NIKON CORPORATION";
            exif.m_camModel = u"NIKON D70";
            exif.m_origDate = 1136214245;
            exif.m_expoTime = packRational(1250, 10);
            exif.m_iso = 200;
            exif.m_flash = 1;
            group.setExif(std::make_unique<VlExifData>(exif));
            group.setEdit(std::make_unique<VlPhotoEditCrop>(10, 20, 630, 460));
            group.setEdit(std::make_unique<VlPhotoEditSharpen>(2));
            group.setEdit(std::make_unique<VlPhotoEditManualBrightness>(-7, 2));
            group.updateMasterEditHash();
            // The local rendering's state, which never leaves this computer.
            group.setLocalEditHash(group.getMasterEditHash());
            group.setImportInProgress(true);
        }
        const int32_t status = m_session.saveObject(group);
        if (status != 0) {
            std::cout << "error addgroup " << where << " status " << status << std::endl;
            return;
        }
        std::cout << "saved " << where << " " << group.getChangeId() << " "
                  << orDash(wideToUtf8String(group.getMasterEditHash())) << std::endl;
    }

    // Prints "photo <path> <masterEditHash> <computeEditHash> <edits> <EXIF make> <EXIF
    // exposure>" ("-" for an empty text), or "absent <path>" when no photo is stored there.
    void photo(const std::string& name) {
        std::unique_ptr<VlDatastoreObject> object;
        auto* photo = m_session.getObject(VlPath(wide(path(name))), object) == 0
                          ? dynamic_cast<VlPhoto*>(object.get())
                          : nullptr;
        if (photo == nullptr) {
            std::cout << "absent " << path(name) << std::endl;
            return;
        }
        int edits = 0;
        for (int kind = 0; kind < kPhotoEditKindCount; ++kind) {
            edits += photo->getEdit(static_cast<VlPhotoEditKind>(kind)) != nullptr ? 1 : 0;
        }
        std::u16string make, exposure;
        if (photo->getExif() != nullptr) {
            photo->getExif()->cameraMakeText(make);
            photo->getExif()->exposureTimeText(exposure);
        }
        std::cout << "photo " << path(name) << " "
                  << orDash(wideToUtf8String(photo->getMasterEditHash())) << " "
                  << orDash(wideToUtf8String(photo->computeEditHash())) << " " << edits << " "
                  << orDash(wideToUtf8String(make)) << " " << orDash(wideToUtf8String(exposure))
                  << std::endl;
    }

    static std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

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
    void wait(const std::string& name, const std::string& wanted, int seconds, bool synced,
              int pollMs = 50) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string value;
        int64_t changeId = 0;
        while (!(text(name, value, changeId) && (synced ? changeId != 0 : value == wanted))) {
            if (std::chrono::steady_clock::now() > end) {
                std::cout << "timeout " << path(name) << std::endl;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        }
        get(name);
    }

    // Waits at most `seconds` for the file group to hold the member `key` present on the server.
    void waitMember(const std::string& name, const std::string& key, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            std::unique_ptr<VlDatastoreObject> object;
            const auto* group = m_mirrorSession.getObject(VlPath(wide(path(name))), object) == 0
                                    ? dynamic_cast<VlFileGroup*>(object.get())
                                    : nullptr;
            const VlFileInfo* info = group != nullptr ? group->getFileInfo(wide(key)) : nullptr;
            if (info != nullptr && info->isPresentOnServer()) {
                std::cout << "member " << path(name) << " " << key << " " << info->getCbTotal()
                          << std::endl;
                return;
            }
            if (std::chrono::steady_clock::now() > end) {
                std::cout << "timeout " << path(name) << std::endl;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

  private:
    int32_t m_bucket = 0;
    VlDatastoreSession m_session;
    VlDatastoreSession m_mirrorSession;
    CRecordingFileSource* m_fileSource = nullptr;  // the loader's, once set
};

// The user's albums as the desktop's album view holds them: live in a result set over the whole
// bucket, whose callbacks run on this (the command) thread, which drains them between commands.
class CAlbums {
  public:
    CAlbums() : m_session(&m_ui) {
        m_bucket = VlLoginManager::instance().getBucketId();
        m_ui.init(&m_waker);
        VlAuthToken token;
        token.setUserId(m_bucket);
        token.setAgentName(u"headless client");
        m_session.open(token);
        m_session.setPath(VlPath(CRecords::wide(bucketPath())));
        m_resultSet = new VlResultSet(&m_resultSet, m_session);
        m_query.setSession(&m_session);
        m_query.setPath(VlPath(CRecords::wide(bucketPath())));
        m_query.open(&m_resultSet->getQueryListener(), VlQuery::kDefaultNotifyMask, false);
        pump();
    }
    ~CAlbums() {
        m_query.close();
        VlResultSet::destroy(&m_resultSet);
        pump();
        m_ui.detach(&m_waker);
        m_session.close();
    }

    // makealbum ALBUM COVER PHOTO...: the album with the photos in the given order (each
    // inserted at the end) and the cover.
    void make(const std::string& name, const std::string& cover,
              const std::vector<std::string>& photos) {
        std::vector<VlDatastoreObject*> live;
        for (const std::string& photo : photos) {
            VlDatastoreObject* object = waitLive(photo, 10);
            if (object == nullptr) {
                std::cout << "error makealbum " << path(photo) << " not live" << std::endl;
                return;
            }
            live.push_back(object);
        }
        VlAlbum made;
        made.setPath(VlPath(CRecords::wide(path(name))));
        made.setDisplayName(CRecords::wide(name));
        made.setSortRank(0);
        made.setCoverPhotoPath(VlPath(CRecords::wide(path(cover))));
        VlRecord record(made.getRecord());
        const int32_t status = m_session.saveRecord(record, 0);
        VlAlbum* album = status == 0 ? dynamic_cast<VlAlbum*>(waitLive(name, 10)) : nullptr;
        if (album == nullptr) {
            std::cout << "error makealbum " << path(name) << " status " << status << std::endl;
            return;
        }
        openVectors(*album);
        for (VlDatastoreObject* photo : live) {
            album->insertFile(photo, nullptr);
        }
        settle();
        std::cout << "album " << path(name) << std::endl;
    }

    // comment ALBUM PHOTO TEXT: one comment on the album's photo, the album's next comment.
    void comment(const std::string& name, const std::string& photo, const std::string& text) {
        auto* album = dynamic_cast<VlAlbum*>(waitLive(name, 10));
        if (album == nullptr) {
            std::cout << "error comment " << path(name) << " not live" << std::endl;
            return;
        }
        openVectors(*album);
        VlComment made(static_cast<uint32_t>(m_bucket), u"Alice", album->getPath(),
                       VlPath(CRecords::wide(path(photo))), CRecords::wide(text),
                       VlAlbum::kComments, album->nextCommentNumber());
        const int32_t status = m_session.saveObject(made);
        settle();
        if (status != 0) {
            std::cout << "error comment " << path(name) << " status " << status << std::endl;
            return;
        }
        std::cout << "commented " << wideToUtf8String(made.getPath().getText()) << std::endl;
    }

    // setperm ALBUM public|comments 0|1: one permission change.
    void setPermission(const std::string& name, const std::string& which, bool on) {
        auto* album = dynamic_cast<VlAlbum*>(waitLive(name, 10));
        if (album == nullptr || (which != "public" && which != "comments")) {
            std::cout << "error setperm " << path(name) << " " << which << std::endl;
            return;
        }
        openVectors(*album);
        if (which == "public") {
            album->setPublic(on, m_session);
        } else {
            album->setAllowComments(on, m_session);
        }
        settle();
        std::cout << "perms " << path(name) << " public " << (album->isPublic() ? 1 : 0)
                  << " comments " << (album->allowsComments() ? 1 : 0) << std::endl;
    }

    // showalbum ALBUM FILES COMMENTS PENDING SECONDS: waits at most SECONDS for the album to
    // hold at least that many photos, comments and pending access updates, then prints
    //   "album <path> cover <cover or -> public <0|1> pending <n> files <path>:<rank>,..."
    // and one line "albumcomment <rank> <commented path> <text>" per comment; or "timeout".
    void show(const std::string& name, size_t files, size_t comments, size_t pending, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            pump();
            auto* album =
                dynamic_cast<VlAlbum*>(m_resultSet->getObject(VlPath(CRecords::wide(path(name)))));
            if (album != nullptr) {
                openVectors(*album);
                pump();
                if (members(album->getFiles()).size() >= files &&
                    members(album->getComments()).size() >= comments &&
                    members(album->getRefVector(VlAlbum::kPendingAccessUpdates)).size() >=
                        pending) {
                    print(*album);
                    return;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                std::cout << "timeout " << path(name) << std::endl;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

  private:
    class CNoWaker : public VlTaskWaker {
      public:
        // The command thread drains the queue itself.
        void wake() override {}
    };

    std::string bucketPath() const { return "/vl/" + std::to_string(m_bucket); }
    std::string path(const std::string& name) const { return bucketPath() + "/" + name; }

    void pump() {
        while (m_ui.handleEvent() > 0) {
        }
    }
    void settle() {
        m_resultSet->waitForAsyncSaves();
        pump();
    }
    static void openVectors(VlAlbum& album) {
        for (const std::u16string& vector : album.getRefVectorNames()) {
            album.getRefVector(vector).open();
        }
    }
    VlDatastoreObject* waitLive(const std::string& name, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const VlPath wanted(CRecords::wide(path(name)));
        for (;;) {
            pump();
            if (VlDatastoreObject* object = m_resultSet->getObject(wanted)) {
                return object;
            }
            if (std::chrono::steady_clock::now() > end) {
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static std::vector<std::pair<std::string, uint32_t>> members(VlRefVector& vector) {
        std::vector<std::pair<std::string, uint32_t>> found;
        for (auto it = vector.begin(); it != vector.end(); ++it) {
            found.emplace_back(wideToUtf8String(it.getPath().getText()), it.getKey().rank);
        }
        return found;
    }
    void print(VlAlbum& album) {
        const std::string cover = wideToUtf8String(album.getCoverPhotoPath().getText());
        std::cout << "album " << wideToUtf8String(album.getPath().getText()) << " cover "
                  << (cover.empty() ? "-" : cover) << " public " << (album.isPublic() ? 1 : 0)
                  << " comments " << (album.allowsComments() ? 1 : 0) << " pending "
                  << members(album.getRefVector(VlAlbum::kPendingAccessUpdates)).size() << " files";
        const char* separator = " ";
        for (const auto& [member, rank] : members(album.getFiles())) {
            std::cout << separator << member << ":" << rank;
            separator = ",";
        }
        std::cout << std::endl;
        for (const auto& [member, rank] : members(album.getComments())) {
            auto* comment =
                dynamic_cast<VlComment*>(m_resultSet->getObject(VlPath(CRecords::wide(member))));
            if (comment != nullptr) {
                std::cout << "albumcomment " << rank << " "
                          << wideToUtf8String(comment->getCommentedObjPath().getText()) << " "
                          << wideToUtf8String(comment->getComment()) << std::endl;
            }
        }
    }

    int32_t m_bucket = 0;
    CNoWaker m_waker;
    VlMFCEventTaskManager m_ui;
    VlDatastoreSession m_session;
    VlResultSet* m_resultSet = nullptr;
    VlQuery m_query{&m_session};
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
            // Opened at the first album command: the other cases run without the live query.
            std::unique_ptr<CAlbums> opened;
            auto albums = [&opened]() -> CAlbums& {
                if (!opened) {
                    opened = std::make_unique<CAlbums>();
                }
                return *opened;
            };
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
                    int pollMs = 0;
                    if (!(words >> pollMs) || pollMs < 1) {
                        pollMs = 50;
                    }
                    records.wait(name, wanted, seconds, false, pollMs);
                } else if (command == "synced" && !name.empty()) {
                    int seconds = 0;
                    words >> seconds;
                    records.wait(name, "", seconds, true);
                } else if ((command == "addgroup" || command == "addphoto") && !name.empty()) {
                    std::string orig, jpg;
                    words >> orig >> jpg;
                    records.addGroup(name, orig, jpg, command == "addphoto");
                } else if (command == "makealbum" && !name.empty()) {
                    std::string cover;
                    words >> cover;
                    std::vector<std::string> photos;
                    for (std::string photo; words >> photo;) {
                        photos.push_back(photo);
                    }
                    albums().make(name, cover, photos);
                } else if (command == "comment" && !name.empty()) {
                    std::string photo, text;
                    words >> photo;
                    std::getline(words >> std::ws, text);
                    albums().comment(name, photo, text);
                } else if (command == "setperm" && !name.empty()) {
                    std::string which;
                    int on = 0;
                    words >> which >> on;
                    albums().setPermission(name, which, on != 0);
                } else if (command == "showalbum" && !name.empty()) {
                    size_t files = 0, comments = 0, pending = 0;
                    int seconds = 0;
                    words >> files >> comments >> pending >> seconds;
                    albums().show(name, files, comments, pending, seconds);
                } else if (command == "photo" && !name.empty()) {
                    records.photo(name);
                } else if (command == "member" && !name.empty()) {
                    std::string key;
                    int seconds = 0;
                    words >> key >> seconds;
                    records.waitMember(name, key, seconds);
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
                } else if (command == "syncbucket" && !name.empty()) {
                    // What the desktop does for a contact who accepted a share.
                    const VlPath working = VlDsIdManager::instance().getWorkingDsId(
                        static_cast<int32_t>(std::strtol(name.c_str(), nullptr, 10)));
                    VlSyncManager::instance().addSyncPath(working);
                    std::cout << "syncing " << wideToOsUtf8(working.getText()) << std::endl;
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
    runClientApp<CHeadlessClientApp>(argc, argv);
}
