#include "graphics/loader/vl_bitmap_task.h"

#include <utility>

#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"

namespace {

VlLogger* loaderLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.bitmapbgloader");
    return s_log;
}

constexpr int32_t kStorePriority = 2;

}  // namespace

VlBitmapTask::VlBitmapTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                           VlTaskManager* manager, int32_t priority)
    : VlTask(manager, priority), m_cache(cache), m_request(std::move(request)) {}

VlBitmapTask::~VlBitmapTask() = default;

VlBitmapLoadTask::VlBitmapLoadTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                                   int32_t priority)
    : VlBitmapTask(cache, std::move(request), VlBitmapBGLoader::instance().loadManager(),
                   priority) {}

VlBitmapLoadTask::~VlBitmapLoadTask() {
    // The task must not run while its members go: cancel here, before VlTask's destructor.
    cancel();
}

void VlBitmapLoadTask::run() {
    if (isCancelled() || !m_request) {
        setLoadState(kLoadFinished);
        return;
    }
    setLoadState(kLoadRunning);
    setLoadState(kLoadFinished);
}

void VlBitmapLoadTask::cancelTask() {
    const int32_t state = getLoadState();
    if (state == kLoadFinished) {
        return;
    }
    const bool stopped = cancelIfNotRunning();
    m_cancelled.store(true);
    if (state == kLoadWaitingForFile) {
        VL_LOG(loaderLog(), kLogDebug2,
               u"Canceling " << m_request->m_path.getText() << u" var:" << m_variant << u" type:"
                             << m_request->m_kind);
    }
    if (stopped && (state == kLoadNew || state == kLoadQueued)) {
        // Never ran and now never will: finished, so the end of the pass deletes it.
        setLoadState(kLoadFinished);
    }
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
    if (!m_cache->insert(m_request->m_path, std::move(m_entry))) {
        return;
    }
    VL_LOG(loaderLog(), kLogDebug2, u"Stored and drawing " << m_request->m_path.getText());
    if (m_request->m_callback != nullptr) {
        m_request->m_callback->bitmapReady();
    }
}
