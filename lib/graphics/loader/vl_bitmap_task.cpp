/*
 * Carries a bitmap request from the load pool to the cache. A load task alternates between
 * loadBitmapForRequest and findFile; when the file must be downloaded it leaves its thread in the
 * waiting state, and its listener resumes run() on the listener pool. The rendering ends in a
 * store task, which inserts it on the UI thread and tells the view. Cancelling comes from the UI
 * thread and meets the running side through the load state, the cancelled flag and the listener's
 * answered flag, with m_lock guarding the variant and the listeners.
 */
#include "graphics/loader/vl_bitmap_task.h"

#include <utility>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "graphics/loader/vl_bitmap_loading.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* loaderLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.bitmapbgloader");
    return s_log;
}

constexpr int32_t kStorePriority = 2;

std::atomic<int64_t> s_liveLoadTasks{0};

// Download priority by kind and size (kind 0, then 1 and 2, then 3 and 4).
uint32_t downloadPriority(const VlBitmapRequest& request) {
    if (request.m_kind == kRequestPrepareOnly) {
        return 1;
    }
    // For these two kinds a small picture gets the higher number, 3 against 2; for the remaining
    // kinds the order turns round, with 5 for a large picture and 4 for a small one.
    if (request.m_kind == kRequestBackground || request.m_kind == kRequestNearby) {
        return request.isSmall() ? 3 : 2;
    }
    return request.isSmall() ? 4 : 5;
}

}  // namespace

VlBitmapTask::VlBitmapTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                           VlTaskManager* manager, int32_t priority)
    : VlTask(manager, priority), m_cache(cache), m_request(std::move(request)) {}

VlBitmapTask::~VlBitmapTask() = default;

// Takes its pool from instance(), so a load task cannot be made while the loader is still being
// constructed.
VlBitmapLoadTask::VlBitmapLoadTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                                   int32_t priority)
    : VlBitmapTask(cache, std::move(request), VlBitmapBGLoader::instance().loadManager(),
                   priority) {
    s_liveLoadTasks.fetch_add(1);
}

VlBitmapLoadTask::~VlBitmapLoadTask() {
    // The listeners go first: each waits for a delivery that may be running this task on the
    // listener pool. Then the task must not run while its members go: cancel here, before
    // VlTask's destructor.
    std::unique_ptr<VlBitmapFileRefListener> listener;
    std::vector<std::unique_ptr<VlBitmapFileRefListener>> retired;
    {
        // The listeners are only moved out under the lock and destroyed after it. Their
        // destructors wait for a running delivery, which itself needs m_lock to read the variant,
        // so destroying them here would deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        listener = std::move(m_listener);
        retired = std::move(m_retired);
    }
    listener.reset();
    retired.clear();
    cancel();
    m_fileRef.reset();
    s_liveLoadTasks.fetch_sub(1);
}

int64_t VlBitmapLoadTask::liveCount() {
    return s_liveLoadTasks.load();
}

// Returns a copy, since a pool thread may change the variant while another reads it. Code that
// already holds m_lock must read m_variant directly, as the mutex is not recursive.
std::u16string VlBitmapLoadTask::variant() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_variant;
}

void VlBitmapLoadTask::setVariant(const std::u16string& variant) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_variant = variant;
}

void VlBitmapLoadTask::setFileReference(std::unique_ptr<VlFileReference> reference) {
    // Takes no lock: the reference belongs to the thread about to run the task, and the listener
    // calls this just before run().
    m_fileRef = std::move(reference);
}

// Each round tries to load with what the task holds. A stored photo without a reference typically
// fails the first round, findFile then sets m_fileRef to a local file, and the second round
// decodes it.
void VlBitmapLoadTask::run() {
    for (;;) {
        if (isCancelled() || !m_request) {
            setLoadState(kLoadFinished);
            return;
        }
        setLoadState(kLoadRunning);
        bool done;
        try {
            // The call takes the reference away, so m_fileRef is empty afterwards and another
            // round depends on findFile to fill it.
            done = loadBitmapForRequest(*m_request, variant(), *m_cache, std::move(m_fileRef));
        } catch (const VlException& e) {
            // A pool thread must go on; the cache keeps what it shows.
            VL_LOG_AT(loaderLog(), kLogError,
                      u"Could not load " << m_request->m_path.getText() << u": " << e.getMessage());
            done = true;
        }
        if (done || isCancelled()) {
            setLoadState(kLoadFinished);
            return;
        }
        // On false the state is already set, to finished or waiting. Nothing of the task may be
        // touched after that, because a delivery may be running it on another thread by now.
        if (!findFile()) {
            return;
        }
    }
}

// Looks for the best local file first and turns to a download last. True means m_fileRef is set
// and run() should try again; false means the task has ended or waits for its listener.
bool VlBitmapLoadTask::findFile() {
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    VlBitmapFileSource& source = loader.fileSource();
    const VlBitmapRequest& request = *m_request;
    const std::u16string wanted = request.editSignature();
    const auto localReference = [&](const char16_t* key, const std::u16string* signature) {
        // The variant is set even when the lookup then fails, so after the last local attempt it
        // reads kVariantDownsized, and that is the key downloaded below unless the small file is
        // chosen.
        setVariant(key);
        std::unique_ptr<VlFileReference> reference;
        if (!source.getCachedFileReference(reference, request.m_path,
                                           VlFileCacheManager::kDefaultCacheName, key) ||
            !reference) {
            return false;
        }
        // An edited file counts only when its photo's hash equals the wanted signature; a
        // rendering of earlier edits is passed over and a source file is rendered afresh.
        if (signature != nullptr) {
            const auto* owner = dynamic_cast<const VlImg*>(&reference->getFileGroup());
            if (reference->getFileInfo() == nullptr || owner == nullptr ||
                owner->getLocalEditHash() != *signature) {
                return false;  // released here
            }
        }
        m_fileRef = std::move(reference);
        return true;
    };
    if (!wanted.empty() && localReference(VlImg::kVariantEdited, &wanted)) {
        return true;
    }
    if (request.m_photo != nullptr &&
        request.m_photo->getPreferredVariant() == VlImg::kVariantOriginal &&
        localReference(VlImg::kVariantOriginal, nullptr)) {
        return true;
    }
    // The local copy serves every request: an edited one renders from it, and a photo whose
    // copy has not reached the server yet would otherwise never be shown.
    if (localReference(VlImg::kVariantDownsized, nullptr)) {
        return true;
    }
    // The small file is fetched only when there are no edits to render; an edited small request
    // keeps the downsized key and is rendered from that file.
    if (request.isSmall() && wanted.empty()) {
        setVariant(VlImg::kVariantSmall);
    }
    // This flag stops the download of either size, and the task ends without a bitmap.
    if (!request.m_largeOnServer) {
        setLoadState(kLoadFinished);
        return false;
    }
    const uint32_t priority = downloadPriority(request);
    const std::u16string key = variant();
    auto fresh = std::make_unique<VlBitmapFileRefListener>(*this, key);
    VlBitmapFileRefListener* listener = fresh.get();
    {
        // A listener delivering now may be the one replaced: it is kept until the task goes.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_listener) {
            m_retired.push_back(std::move(m_listener));
        }
        m_listener = std::move(fresh);
    }
    VL_LOG(loaderLog(), kLogDebug2, u"Requesting file reference " << request.m_path.getText());
    // Set before the request goes out, as is m_listener: the answer may arrive on the listener
    // pool before getFileReference returns, and a later store would overwrite the state it leaves.
    setLoadState(kLoadWaitingForFile);
    // A refused request brings no callback, so the task has to be finished here or it would wait
    // forever.
    if (!source.getFileReference(listener, request.m_path, key, priority)) {
        setLoadState(kLoadFinished);
    }
    return false;
}

void VlBitmapLoadTask::cancelTask() {
    // Read once, so the steps below act on the state at entry even if a pool thread moves it on
    // meanwhile.
    const int32_t state = getLoadState();
    if (state == kLoadFinished) {
        return;
    }
    const bool stopped = cancelIfNotRunning();
    // Set even when the run could not be stopped, so that run() gives up at its next check rather
    // than begin another round.
    m_cancelled.store(true);
    if (state == kLoadWaitingForFile) {
        std::lock_guard<std::mutex> lock(m_lock);
        VL_LOG(loaderLog(), kLogDebug2,
               u"Canceling " << m_request->m_path.getText() << u" var:" << m_variant << u" type:"
                             << m_request->m_kind);
        // Withdrawn, the file will never run the task: it is finished. When the file is already
        // on its way, the delivery finds the task cancelled and finishes it.
        if (m_listener && VlBitmapBGLoader::instance().fileSource().cancelFileRefListener(
                              m_request->m_path, m_variant, m_listener.get())) {
            // Marked as answered so that the listener's destructor does not withdraw the same
            // request again.
            m_listener->markAnswered();
            setLoadState(kLoadFinished);
        }
    }
    if (stopped && (state == kLoadNew || state == kLoadQueued)) {
        // Never ran and now never will: finished, so the end of the pass deletes it.
        setLoadState(kLoadFinished);
    }
}

// Keeps its own copy of the key, because the task's variant can change later while a withdrawal
// must name the key that was requested.
VlBitmapFileRefListener::VlBitmapFileRefListener(VlBitmapLoadTask& task,
                                                 const std::u16string& variant)
    : VlFileRefListener(VlBitmapBGLoader::instance().session()),
      m_task(task),
      m_source(VlBitmapBGLoader::instance().fileSource()),
      m_variant(variant) {}

VlBitmapFileRefListener::~VlBitmapFileRefListener() {
    if (!m_answered.load()) {
        // The task's request is still valid here, since the task destroys its listeners before its
        // own members go.
        m_source.cancelFileRefListener(m_task.m_request->m_path, m_variant, this);
    }
    // Called in this destructor, while the handlers below still exist, so a delivery in progress
    // can end before the object is taken apart.
    stop();
}

void VlBitmapFileRefListener::handleFileReference(std::unique_ptr<VlFileReference> reference) {
    m_answered.store(true);
    const VlFileInfo* info = reference->getFileInfo();
    VL_LOG(loaderLog(), kLogDebug2,
           u"Received file reference "
               << (info != nullptr ? info->getLocalPath().getText() : std::u16string()));
    m_task.setFileReference(std::move(reference));
    // The decoding happens inside this callback and so occupies a listener pool thread, not one of
    // the load pool.
    m_task.run();
}

void VlBitmapFileRefListener::handleReferenceFailure() {
    // Comes before the state change: once the task reads as finished, the end of a pass may delete
    // it, and the listener must not then withdraw an answered request.
    m_answered.store(true);
    m_task.setLoadState(kLoadFinished);
}

void VlBitmapFileRefListener::handleDownloadFailed() {
    m_answered.store(true);
    m_task.setLoadState(kLoadFinished);
}

// The status code makes no difference; an error ends the task without a bitmap just as a failed
// download does.
void VlBitmapFileRefListener::handleError(int32_t /*statusCode*/) {
    m_answered.store(true);
    m_task.setLoadState(kLoadFinished);
}

VlBitmapStoreTask::VlBitmapStoreTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                                     std::unique_ptr<VlBitmapCacheEntry> entry)
    : VlBitmapTask(cache, std::move(request), &VlMFCEventTaskManager::instance(), kStorePriority),
      m_entry(std::move(entry)) {}

VlBitmapStoreTask::~VlBitmapStoreTask() = default;

void VlBitmapStoreTask::run() {
    if (!m_entry || !m_request) {
        return;
    }
    // The entry passes to the cache here. When insert returns false the view is not told, as there
    // is nothing new to draw.
    if (!m_cache->insert(m_request->m_path, std::move(m_entry))) {
        return;
    }
    VL_LOG(loaderLog(), kLogDebug2, u"Stored and drawing " << m_request->m_path.getText());
    // Runs on the UI thread after the insert, so a view that redraws in response can already find
    // the bitmap in the cache.
    if (m_request->m_callback != nullptr) {
        m_request->m_callback->bitmapReady();
    }
}
