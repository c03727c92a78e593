// The mirror's side of importing photos: queueing and storing new photos, the import's state,
// its cancellation, the originals quota and the question before quitting.
#include <sys/statvfs.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <system_error>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_manager.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_photo_io.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "ports/main_frame_sink.h"
#include "ports/user_prompt.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"

namespace {

VlLogger* cacheImportLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

constexpr int kPrefMakeNewAlbumsPublic = 4;
constexpr ui::UINT kQuitWhileImporting = 788;
constexpr ui::UINT kQuitWhileExporting = 789;
constexpr ui::UINT kQuitWhileUploadingCopies = 790;
constexpr ui::UINT kQuitWhileUploadingOriginals = 791;

// Answer of an album created on the UI thread for a worker; set once, also when the task is
// dropped without running.
struct AlbumAnswer {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    VlPath path;

    void set(VlPath answer) {
        std::lock_guard<std::mutex> hold(lock);
        if (done)
            return;
        path = std::move(answer);
        done = true;
        changed.notify_all();
    }
};

class CreateAlbumTask : public VlTask {
  public:
    CreateAlbumTask(VlTaskManager* ui, std::shared_ptr<AlbumAnswer> answer,
                    std::function<VlPath()> create)
        : VlTask(ui, 0), m_answer(std::move(answer)), m_create(std::move(create)) {}
    ~CreateAlbumTask() override { m_answer->set(VlPath()); }
    void execute() override {
        VlPath path;
        try {
            path = m_create();
        } catch (...) {
            m_answer->set(VlPath());
            throw;
        }
        m_answer->set(path);
    }

  private:
    std::shared_ptr<AlbumAnswer> m_answer;
    std::function<VlPath()> m_create;
};

// Holds a fetched file only long enough for the cache to keep it.
class VlPrecacheListener : public VlFileRefListener {
  public:
    VlPrecacheListener(VlDatastoreSession& session, VlPath photo)
        : VlFileRefListener(session), m_photo(std::move(photo)) {}
    ~VlPrecacheListener() override {
        VlFileCacheManager::instance().cancelFileRefListener(m_photo, u"jpg1600x1200", this);
        stop();
    }
    void handleFileReference(std::unique_ptr<VlFileReference> reference) override {
        reference.reset();
    }

  private:
    VlPath m_photo;
};

void removeCacheFile(const VlPath& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(wideToOsUtf8(path.getText()), ignored);
}

}  // namespace

void DsCache::setUiTaskManager(VlTaskManager* manager) {
    m_uiManager = manager;
    m_uiGroup = std::make_unique<VlTaskGroup>(true, true, manager);
    m_uiGroup->start();
}

int32_t DsCache::loginBucket() const {
    return static_cast<int32_t>(m_basePath.getBucketId());
}

VlDatastoreSession* DsCache::fileSession() const {
    return m_resultSet != nullptr ? &m_resultSet->getSession() : nullptr;
}

void DsCache::tellUser(const std::u16string& text) {
    UserPrompt* prompt = m_importUi.prompt;
    if (prompt == nullptr || !m_uiGroup)
        return;
    m_uiGroup->addTask(new VlInvokeFunctionTask(m_uiGroup.get(), [prompt, text] {
        prompt->message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kWarning);
    }));
}

VlPath DsCache::createImportAlbum(const std::u16string& name, const VlPath& parent) {
    // The preference and the root album are live objects of the UI thread: read them there.
    auto create = [this, name, parent] {
        const bool isPublic =
            m_globalPrefs != nullptr && m_globalPrefs->getPref(kPrefMakeNewAlbumsPublic);
        VlPath under = parent;
        if (under.empty() && albumSetHasRoot())
            under = m_albumSet->getRootAlbum()->getPath();
        return createAlbum(name, isPublic, false, under);
    };
    if (m_uiManager == nullptr || !m_uiGroup || m_uiManager->isOwnThread())
        return create();
    if (!m_uiManager->isOnlyRunnerThread()) {
        // A walk that the teardown cancels while it waits here is released (see VlTask::cancel)
        // with an empty path: the UI thread tearing down would never make the album.
        auto made = std::make_shared<VlPath>();
        m_uiGroup->runAndWait(
            new VlInvokeFunctionTask(m_uiGroup.get(), [made, create] { *made = create(); }),
            VlTaskGroup::kWait);
        return *made;
    }
    // No UI thread yet: the request waits in the UI group for the loop that will drain it.
    auto answer = std::make_shared<AlbumAnswer>();
    m_uiGroup->addTask(new CreateAlbumTask(m_uiManager, answer, create));
    std::unique_lock<std::mutex> hold(answer->lock);
    answer->changed.wait(hold, [&] { return answer->done; });
    return answer->path;
}

DsCache::ImportState DsCache::importState() const {
    std::lock_guard<std::mutex> hold(m_importLock);
    return m_import;
}

size_t DsCache::runningWalks() const {
    std::lock_guard<std::mutex> hold(m_importLock);
    return m_runningWalks.size();
}

void DsCache::walkStarted(CImportTask* walk) {
    std::lock_guard<std::mutex> hold(m_importLock);
    m_runningWalks.insert(walk);
}

void DsCache::walkEnded(CImportTask* walk) {
    std::lock_guard<std::mutex> hold(m_importLock);
    m_runningWalks.erase(walk);
}

void DsCache::queueStoreNewPhoto(const VlPath& source, const VlPath& album,
                                 const VlPath& insertBefore) {
    VlPath target = album;
    if (target.empty()) {
        VlPath current;
        {
            std::lock_guard<std::mutex> hold(m_importLock);
            current = m_import.importAlbum;
        }
        if (current.empty()) {
            const std::u16string& text = source.getText();
            const size_t slash = text.rfind(u'/');
            const std::u16string folder =
                slash == std::u16string::npos ? std::u16string() : text.substr(0, slash);
            current = createImportAlbum(importFolderName(folder), VlPath());
            std::lock_guard<std::mutex> hold(m_importLock);
            // Two callers may race here; the first album made wins.
            if (m_import.importAlbum.empty())
                m_import.importAlbum = current;
            current = m_import.importAlbum;
        }
        target = current;
    }
    if (m_uiGroup)
        m_uiGroup->addTask(new ImportStatusTask(m_uiManager, ImportStatusTask::kStarted));
    const bool keep = m_importUi.isBackupOriginalsOn && m_importUi.isBackupOriginalsOn();
    const uint64_t order = insertBefore.empty() ? ++m_nextStoreOrder : 0;
    if (m_storeGroup)
        m_storeGroup->addTask(new DsStoreNewPhotoTask(*this, m_pool.get(), source, target,
                                                      insertBefore, keep, order));
}

void DsCache::storeTaskDone() {
    if (--m_pendingStores == 0) {
        std::lock_guard<std::mutex> hold(m_newPhotoLock);
        m_storedOrder.clear();
    }
}

bool DsCache::isAlbumAlive(const VlPath& path) const {
    if (m_resultSet == nullptr)
        return false;
    // Pool threads call this too: follow copies taken under the result set's lock rather than
    // the live albums. The owner chain is bounded by the number of albums.
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    VlPath current = path;
    for (int depth = 0; depth < 10'000; ++depth) {
        std::unique_ptr<VlDatastoreObject> copy = VlResultSet::getObjectCopy(handle, current);
        const auto* album = dynamic_cast<const VlAlbum*>(copy.get());
        if (album == nullptr)
            return false;
        if (album->getAlbumType() == kRootAlbumType || !isMine(current))
            return true;
        VlDatastoreObject::MembershipFilter filter;
        filter.vn = VlAlbum::kCollections;
        VlDatastoreObject::MembershipIterator memberships(*album, filter);
        const VlRefVectorMembership* membership = nullptr;
        if (!memberships.getNext(membership))
            return false;
        current = membership->getVectorPath();
    }
    return false;
}

void DsCache::storeNewPhoto(const VlPath& source, const VlPath& album, const VlPath& insertBefore,
                            bool keepOriginal, uint64_t order) {
    if (!isAlbumAlive(album)) {
        reportImportedFile(source, u"the album is gone");
        return;
    }
    if (keepOriginal)
        checkOriginalsQuota(0);
    VL_LOG(cacheImportLog(), 8,
           u"Storing new photo " << source.getText() << u" with parent path " << album.getText());

    int32_t bucket = loginBucket();
    if (!isMine(album))
        bucket = static_cast<int32_t>(album.getParent().getBucketId());
    VlPath reserved;
    if (m_resultSet == nullptr) {
        reportImportedFile(source, u"the album is gone");
        return;
    }
    if (m_resultSet->getSession().reserveDsId(bucket, reserved) != 0) {
        notStored(source, saveFailureReason(m_basePath));
        return;
    }
    auto photo = std::make_unique<VlPhoto>();
    const std::u16string leaf = reserved.getLeaf();
    photo->setObjDsId(&leaf, reserved);

    bool unreadable = false;
    if (!importPhotoFile(*photo, *this, source, keepOriginal, &unreadable)) {
        VlPath folder;
        photo->constructFilePath(folder, u"jpg1600x1200", fileSession());
        notStored(source, unreadable ? u"could not be read" : saveFailureReason(folder));
        return;
    }
    const VlPath photoPath = photo->getPath();
    const VlDataLocator thumbnail(u"db", thumbnailRecordPath(photoPath));
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        m_import.createdPaths.push_back(photoPath.getText());
        if (m_import.importStarting) {
            m_import.albumToSelect = album;
            m_import.photoToSelect = photoPath;
            m_import.importStarting = false;
        } else if (!m_import.firstPhotoAlbum.empty() && album == m_import.firstPhotoAlbum) {
            m_import.albumToSelect = album;
            m_import.photoToSelect = photoPath;
            m_import.firstPhotoAlbum.clear();
        }
    }
    VlPath copyPath;
    photo->constructFilePath(copyPath, u"jpg1600x1200", fileSession());
    // Nothing of a photo that will never be shown stays behind.
    auto leaveNothing = [&] {
        removeCacheFile(copyPath);
        VlDataProtocolManager::instance().remove(thumbnail);
    };
    std::unique_ptr<VlDatastoreObject> copyObject;
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    bool saved = false;
    try {
        if (beforeAddObjectHook)
            beforeAddObjectHook(source);
        if (!isAlbumAlive(album)) {
            leaveNothing();
            reportImportedFile(source, u"the album is gone");
            return;
        }
        if (!savePhotoIntoAlbum(std::move(photo), album, insertBefore, order)) {
            leaveNothing();
            notStored(source, saveFailureReason(copyPath));
            return;
        }
        saved = true;
        m_importJournal.stored(source.getText());
        reportImportedFile(source, u"");
        copyObject = VlResultSet::getObjectCopy(handle, photoPath);
    } catch (...) {
        if (!saved)
            leaveNothing();
        throw;
    }
    auto* copy = dynamic_cast<VlPhoto*>(copyObject.get());
    if (copy == nullptr)
        return;  // stored; the views show it from the store
    VlFileCacheManager::instance().cacheLocalFile(*copy, u"jpg1600x1200", u"Photos");
    if (m_uiGroup) {
        m_uiGroup->addTask(new VlInvokeFunctionTask(
            m_uiGroup.get(), [this, album, photoPath] { showStoredPhoto(album, photoPath); }));
        m_uiGroup->addTask(new DsSetUnannouncedPhotosTask(*this, m_uiManager, album));
    }
}

bool DsCache::savePhotoIntoAlbum(std::unique_ptr<VlPhoto> photo, const VlPath& album,
                                 const VlPath& insertBefore, uint64_t order) {
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    std::unique_ptr<VlRefVector> files = VlRefVector::create(album, VlAlbum::kFiles, handle);
    files->open();
    std::lock_guard<std::mutex> hold(m_newPhotoLock);
    VlPath before = insertBefore;
    std::map<uint64_t, VlPath>* stored = nullptr;
    if (order != 0 && before.empty()) {
        stored = &m_storedOrder[album.getText()];
        const auto later = stored->upper_bound(order);
        // A later photo removed meanwhile is not found: the new one goes at the end.
        if (later != stored->end())
            before = later->second;
    }
    // The photo's place in the album is its own membership: the record that holds the photo
    // holds its album entry too, so one save (one transaction of the store) commits both or
    // neither, and only a committed photo reaches the result set and the views.
    // In another user's album only the user's own photos are hers to renumber: the others keep
    // their ranks (the store would refuse their saves, and her album would show another order
    // than everyone else's), and the photo takes the nearest place that has room.
    VlRefVector::MayRenumber mayRenumber;
    if (!isMine(album)) {
        const auto self = static_cast<int32_t>(loginBucket());
        mayRenumber = [self](const VlDatastoreObject& member) {
            return member.getCreator() == self;
        };
    }
    reservePlace(*files, before.empty() ? files->end() : files->find(before), album, *photo,
                 mayRenumber);
    if (VlResultSet::saveObject(handle, *photo) != 0)
        return false;
    if (stored != nullptr)
        (*stored)[order] = photo->getPath();
    VlResultSet::addObject(handle, std::move(photo));
    return true;
}

void DsCache::notStored(const VlPath& source, const std::u16string& reason) {
    VL_LOG_AT(cacheImportLog(), kLogError,
              u"Photo not stored (" << reason << u"): " << source.getText());
    countNotStored(source, reason);
}

void DsCache::countNotStored(const VlPath& source, const std::u16string& reason) {
    reportImportedFile(source, reason);
    // After this store's own count change is posted, so that the line counts it when the
    // import ends.
    if (m_uiGroup && !m_uiManager->isOwnThread()) {
        m_uiGroup->addTask(new VlInvokeFunctionTask(
            m_uiGroup.get(), [reason] { VlPhotosStatusManager::instance().addNotStored(reason); }));
    } else {
        VlPhotosStatusManager::instance().addNotStored(reason);
    }
}

void DsCache::reportImportedFile(const VlPath& source, const std::u16string& reason) {
    if (m_importUi.fileDone)
        m_importUi.fileDone(source, reason);
}

std::u16string DsCache::saveFailureReason(const VlPath& folder) {
    // The photo's files and the stores may lie on different file systems: any of them full is
    // the reason.
    std::vector<std::string> folders = VlBdbEnvManager::instance().getOpenPaths();
    folders.push_back(wideToOsUtf8(folder.getText()));
    for (const std::string& candidate : folders) {
        constexpr uint64_t kRoomLeft = uint64_t{1} << 20;
        std::filesystem::path probe(candidate);
        std::error_code error;
        while (!probe.empty() && !std::filesystem::exists(probe, error) &&
               probe.has_parent_path() && probe.parent_path() != probe)
            probe = probe.parent_path();
        struct statvfs room {};
        if (!probe.empty() && ::statvfs(probe.c_str(), &room) == 0 &&
            uint64_t{room.f_bavail} * room.f_frsize < kRoomLeft)
            return u"disk full";
    }
    return u"could not be saved";
}

bool DsCache::isImportedPhotoStored(const VlPath& source) {
    if (m_resultSet == nullptr)
        return false;
    VlValue path;
    path.setPath(source);
    std::unique_ptr<VlDatastoreObject> found;
    return m_resultSet->getSession().getObjectWithTest(
               m_basePath, VlObjectType(u"VlPhoto"),
               std::make_unique<VlEqualOp>("import_path", path, false), found) == 0 &&
           found != nullptr;
}

void DsCache::reportUnfinishedImport() {
    const std::vector<std::u16string> unfinished = m_importJournal.takeUnfinished();
    for (const std::u16string& source : unfinished) {
        // A photo committed just before the cut is stored all the same.
        if (isImportedPhotoStored(VlPath(source)))
            continue;
        VL_LOG_AT(cacheImportLog(), kLogError,
                  u"Photo not stored (import interrupted): " << source);
        VlPhotosStatusManager::instance().addNotStored(u"import interrupted");
    }
}

bool DsCache::checkOriginalsQuota(int64_t size) {
    if (VlQuotaManager::instance().checkQuota(loginBucket(), size))
        return true;
    bool show = false;
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        if (!m_import.accountFull) {
            m_import.accountFull = true;
            show = true;
        }
    }
    if (show && m_importUi.showAccountFullDialog) {
        if (m_uiGroup && !m_uiManager->isOwnThread()) {
            auto dialog = m_importUi.showAccountFullDialog;
            m_uiGroup->addTask(new VlInvokeFunctionTask(m_uiGroup.get(), [dialog] { dialog(); }));
        } else {
            m_importUi.showAccountFullDialog();
        }
    }
    return false;
}

void DsCache::clearAccountFull() {
    std::lock_guard<std::mutex> hold(m_importLock);
    m_import.accountFull = false;
}

bool DsCache::accountReportedFull() const {
    std::lock_guard<std::mutex> hold(m_importLock);
    return m_import.accountFull;
}

bool DsCache::beginImport(bool ask, bool show) {
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        m_import.accountFull = false;
        m_import.importStarting = true;
        m_import.importAlbum.clear();
        m_import.albumToSelect.clear();
        m_import.photoToSelect.clear();
        m_import.firstPhotoAlbum.clear();
    }
    VlPhotosDesktopPreferences* prefs = getDesktopPreferences();
    // Nothing to offer on an unlimited plan, nor on one not yet known (the first sync has not
    // brought the account's metrics).
    const int kind = getOriginalsQuotaKind();
    if (!ask || !show || prefs == nullptr || !prefs->showImportUploadChoices || kind == 0 ||
        kind == kOriginalsQuotaUnknown)
        return true;
    if (m_importUi.mainFrame != nullptr)
        m_importUi.mainFrame->bringToFront();
    if (kind == 2 && m_importUi.prompt != nullptr && m_importUi.prompt->runNoQuotaDialog() == 1) {
        prefs->showImportUploadChoices = false;
        if (m_resultSet != nullptr && m_resultSet->getSession().saveObject(*prefs) != 0)
            VL_LOG(cacheImportLog(), kLogError, u"Could not save the desktop preferences");
    }
    return true;
}

void DsCache::cancelImport() {
    if (!m_storeGroup)
        return;
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        for (CImportTask* walk : m_runningWalks)
            walk->requestCancel();
    }
    m_storeGroup->cancelPending();
    // The running stores may need the UI thread (the result set hands them their live photo
    // there) and walks may wait for an album: wait for them elsewhere.
    if (m_canceller.joinable())
        m_canceller.join();
    m_canceller = std::thread([this] {
        {
            std::unique_lock<std::mutex> hold(m_importLock);
            m_storesIdle.wait(hold, [this] { return m_runningStores == 0; });
        }
        // A walk may have queued one more file before it saw the flag; a task taken from the
        // queue just before the first cancel may not have counted itself yet.
        m_storeGroup->cancelPending();
        m_storeGroup->waitForAllTasks();
        std::lock_guard<std::mutex> hold(m_importLock);
        if (m_stopping)
            return;  // the teardown is cancelling the group: it must stay stopped
        if (m_uiGroup)
            m_uiGroup->addTask(new ImportStatusTask(m_uiManager, ImportStatusTask::kReset));
        m_storeGroup->start();
    });
}

void DsCache::storeTaskRunning(bool running) {
    std::lock_guard<std::mutex> hold(m_importLock);
    m_runningStores += running ? 1 : -1;
    if (m_runningStores == 0)
        m_storesIdle.notify_all();
}

void DsCache::stopImports() {
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        m_stopping = true;
        for (CImportTask* walk : m_runningWalks)
            walk->requestCancel();
    }
    // A cancellation under way waits for the running stores, and a running store may wait to
    // hand its photo to this thread: cancelling the store group here releases that wait (see
    // VlTask::cancel) and lets the stores, and then the canceller, end. cancelAll acts on a
    // started group only and Cancel Import stopped it, so it is started first (m_stopping keeps
    // the canceller from starting it again afterwards).
    if (m_canceller.joinable() && m_storeGroup) {
        m_storeGroup->start();
        m_storeGroup->cancelAll();
    }
    if (m_canceller.joinable())
        m_canceller.join();
}

bool DsCache::startFolderImport(const VlPath& folder, bool recursive, bool albumPerFolder,
                                const VlPath& targetAlbum) {
    if (m_uiGroup)
        m_uiGroup->addTask(new VlTraversalStatusTask(m_uiManager, true));
    if (m_storeGroup)
        m_storeGroup->addTask(
            new CImportTask(*this, m_pool.get(), folder, recursive, albumPerFolder, targetAlbum));
    return true;
}

int DsCache::getOriginalsQuotaKind() const {
    if (!m_quotaKnown)
        return kOriginalsQuotaUnknown;
    if (m_quota == -1)
        return 0;
    return m_quota != 0 ? 1 : 2;
}

bool DsCache::markOriginalTemporary(VlPhoto& photo) {
    VlFileInfo* original = photo.getFileInfo(u"orig");
    if (original == nullptr)
        return false;
    if (original->isFileDataTemporary())
        return true;
    original->setFileDataTemporary(true);
    if (m_resultSet != nullptr)
        VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), photo);
    return true;
}

bool DsCache::keepOriginal(VlPhoto& photo) {
    VlFileInfo* original = photo.getFileInfo(u"orig");
    if (original == nullptr)
        return false;
    if (!original->isFileDataTemporary() && original->isFileDataSynced())
        return true;
    // The live photo is what the pane shows and what any later save stores: a refusal leaves
    // it exactly as it was.
    const VlFileInfo before(*original);
    if (!setOriginalTemporary(photo, *this, photo.getSourceFileSize(), true)) {
        *original = before;
        return false;
    }
    try {
        original->initFromFile(photo.getImportPath(), true);
    } catch (const VlIoException&) {
        *original = before;
        return false;
    }
    if (m_resultSet != nullptr)
        VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), photo);
    return true;
}

bool DsCache::confirmQuit() {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    ui::UINT question = 0;
    if (pendingStoreTasks() >= 1)
        question = kQuitWhileImporting;
    else if (status.getPendingWebOptimized() != 0)
        question = kQuitWhileUploadingCopies;
    else if (status.getPendingOriginals() != 0)
        question = kQuitWhileUploadingOriginals;
    else if (status.getExports() != 0)
        question = kQuitWhileExporting;
    if (question == 0)
        return true;
    if (m_importUi.prompt == nullptr)
        return true;
    return m_importUi.prompt->ask(loadResString(question), loadResString(res_id::kAppTitle));
}

bool DsCache::precachePhoto(const VlPhoto& photo) {
    const VlFileInfo* copy = photo.getFileInfo(u"jpg1600x1200");
    if (copy == nullptr || copy->hasLocalCopy() || !copy->isPresentOnServer() ||
        m_resultSet == nullptr)
        return false;
    VlFileCache* cache = VlFileCacheManager::instance().getCache(u"Photos");
    if (cache == nullptr)
        return false;
    const int64_t limit = cache->getCacheLimit();
    const auto usage = static_cast<int64_t>(cache->getUsage());
    const int64_t freeRoom = limit < 0 ? INT64_MAX : limit - usage;
    const int64_t size = copy->getCbTotal() == VlFileInfo::kNoSize ? 0 : copy->getCbTotal();
    if (m_precachedBytes + size >= freeRoom) {
        VL_LOG(cacheImportLog(), 8,
               u"Not precaching file (cache full): " << photo.getPath().getText());
        return false;
    }
    m_precachedBytes += size;
    VL_LOG(cacheImportLog(), 8, u"Precaching: " << photo.getPath().getText());
    auto listener =
        std::make_unique<VlPrecacheListener>(m_resultSet->getSession(), photo.getPath());
    if (!VlFileCacheManager::instance().getFileReference(listener.get(), photo.getPath(),
                                                         u"jpg1600x1200", 0))
        return true;
    // Kept until the mirror goes: the cache may call back at any time until then.
    m_precacheListeners.push_back(std::move(listener));
    return true;
}
