/*
 * Schedules background bitmap loads and owns the pools, groups and lists they go through. A task
 * given to enqueue is either answered by an equal queued one or appended to m_queued; start then
 * snapshots its photo and hands it to the load group, and the finished bitmap comes back through
 * postStore to the UI thread. Tasks leave by one route, from m_queued to m_cancelled, and are
 * deleted there once no thread runs them. The single loader sits in a slot behind a creation lock,
 * while the pools' initializer factory has a lock of its own.
 */
#include "graphics/loader/vl_bitmap_bg_loader.h"

#include <mutex>
#include <thread>
#include <utility>

#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/edit/vl_photo_edit_ops.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "graphics/loader/vl_bitmap_task.h"

namespace {

VlLogger* bgLoaderLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.bitmapbgloader");
    return s_log;
}

// Allocated once and not deleted, like the slot and the factory below, so that it stays usable
// while static objects are destroyed at exit.
std::mutex& creationLock() {
    static std::mutex* const s_lock = new std::mutex;
    return *s_lock;
}

std::unique_ptr<VlBitmapBGLoader>& slot() {
    static auto* const s_slot = new std::unique_ptr<VlBitmapBGLoader>;
    return *s_slot;
}

// Its own lock, not the creation lock: instance() holds that one while the new loader makes its
// pools, which read the factory.
std::mutex& factoryLock() {
    static std::mutex* const s_lock = new std::mutex;
    return *s_lock;
}

VlBitmapBGLoader::InitializerFactory& initializerFactory() {
    static auto* const s_factory = new VlBitmapBGLoader::InitializerFactory;
    return *s_factory;
}

std::unique_ptr<VlThreadTaskManager> makePool(const char16_t* name, bool start) {
    std::unique_ptr<VlTaskThreadInitializer> initializer;
    {
        // The factory itself is called under this lock, so it must not call
        // setThreadInitializerFactory, which would lock the same mutex again.
        std::lock_guard<std::mutex> lock(factoryLock());
        if (initializerFactory()) {
            initializer = initializerFactory()();
        }
    }
    auto pool = std::make_unique<VlThreadTaskManager>(name, std::move(initializer));
    // hardware_concurrency may return 0 when the count is unknown; the pool then gets one thread,
    // as it could run nothing with none.
    const unsigned processors = std::thread::hardware_concurrency();
    pool->setNumThreads(processors > 0 ? static_cast<int32_t>(processors) : 1);
    if (start) {
        pool->start();
    }
    return pool;
}

bool samePath(const VlBitmapLoadTask* a, const VlBitmapLoadTask* b) {
    return a->m_request->m_path.getText() == b->m_request->m_path.getText();
}

}  // namespace

void VlBitmapBGLoader::setThreadInitializerFactory(InitializerFactory factory) {
    // Pools already made keep the initializer they were built with; a new factory affects later
    // pools only.
    std::lock_guard<std::mutex> lock(factoryLock());
    initializerFactory() = std::move(factory);
}

VlBitmapBGLoader& VlBitmapBGLoader::instance() {
    // Held through the whole construction, so two threads arriving first cannot make two loaders.
    // The constructor must therefore not call instance() itself, directly or through a load task.
    std::lock_guard<std::mutex> lock(creationLock());
    if (!slot()) {
        slot().reset(new VlBitmapBGLoader(true));
    }
    return *slot();
}

void VlBitmapBGLoader::resetForTesting(bool startPools) {
    std::unique_ptr<VlBitmapBGLoader> old;
    {
        std::lock_guard<std::mutex> lock(creationLock());
        old = std::move(slot());
    }
    // Destroyed with the creation lock free, because this waits for running tasks, and those call
    // instance(), which takes that lock.
    old.reset();
    std::unique_ptr<VlBitmapBGLoader> fresh(new VlBitmapBGLoader(startPools));
    std::lock_guard<std::mutex> lock(creationLock());
    slot() = std::move(fresh);
}

VlBitmapBGLoader::VlBitmapBGLoader(bool startPools)
    : m_fileSource(std::make_unique<VlBitmapFileSource>()), m_editOps(&kitPhotoEditOps()) {
    VL_LOG(bgLoaderLog(), kLogDebug3, u"VlBitmapBGLoader::ctor");
    m_loadPool = makePool(u"VlBitmapBGLoader.load", startPools);
    m_listenerPool = makePool(u"VlBitmapBGLoader.listener", startPools);
    // The session is built on the listener pool, so the pool comes first here and goes after the
    // session in the destructor.
    m_session = std::make_unique<VlDatastoreSession>(m_listenerPool.get());
    m_session->open(internalToken(u"BitmapLoader"));
    // The load group leaves its tasks alone because m_queued and m_cancelled own them; the store
    // group deletes its own, which is why postStore releases ownership.
    m_loadGroup = std::make_unique<VlTaskGroup>(false, true, m_loadPool.get());
    m_loadGroup->start();
    m_storeGroup = std::make_unique<VlTaskGroup>(true, false, &VlMFCEventTaskManager::instance());
    m_storeGroup->start();
    VL_LOG(bgLoaderLog(), kLogDebug3, u"~VlBitmapBGLoader::ctor");
}

VlBitmapBGLoader::~VlBitmapBGLoader() {
    // Groups first (waiting for running tasks), then the tasks, then the pools they ran on.
    m_loadGroup.reset();
    m_storeGroup.reset();
    for (VlBitmapLoadTask* task : m_queued) {
        delete task;
    }
    for (VlBitmapLoadTask* task : m_cancelled) {
        delete task;
    }
    m_queued.clear();
    m_cancelled.clear();
    m_session.reset();
    m_listenerPool.reset();
    m_loadPool.reset();
}

// A null source restores the real one. File listeners keep a reference to the source they were
// made with, so none may be alive when it is replaced.
void VlBitmapBGLoader::setFileSourceForTesting(std::unique_ptr<VlBitmapFileSource> source) {
    m_fileSource = source ? std::move(source) : std::make_unique<VlBitmapFileSource>();
}

void VlBitmapBGLoader::setEditOpsForTesting(VlPhotoEditOps* ops) {
    m_editOps = ops != nullptr ? ops : &kitPhotoEditOps();
}

void VlBitmapBGLoader::stopPoolsForTesting() {
    m_listenerPool->stop();
    m_loadPool->stop();
}

VlTaskManager* VlBitmapBGLoader::loadManager() const {
    return m_loadPool.get();
}

void VlBitmapBGLoader::markAllUnwanted() {
    for (VlBitmapLoadTask* task : m_queued) {
        // Prepare-only work brings no bitmap to a view, so a pass that does not ask for it again
        // is no reason to cancel it.
        if (task->m_request->m_kind != kRequestPrepareOnly) {
            task->m_wanted = false;
        }
    }
}

VlBitmapLoadTask* VlBitmapBGLoader::enqueue(VlBitmapLoadTask* task) {
    const VlBitmapRequest& wanted = *task->m_request;
    for (auto it = m_queued.begin(); it != m_queued.end(); ++it) {
        VlBitmapLoadTask* queued = *it;
        // A finished task will not run again, so it can neither serve the new request nor needs
        // replacing.
        if (queued->isFinished() || !samePath(queued, task)) {
            continue;
        }
        const VlBitmapRequest& held = *queued->m_request;
        if (held.wantedWidth() == wanted.wantedWidth() && held.m_kind == wanted.m_kind) {
            if (held.m_kind != kRequestPrepareOnly) {
                queued->m_wanted = task->m_wanted;
            }
            return queued;
        }
        // Kinds compare as numbers. A queued kind 1 gives way to a new kind 3 even at equal width,
        // and a kind 3 of width 200 to a kind 3 of width 400; a queued kind 3 stays beside a new
        // kind 1, and both run.
        const bool superseded =
            held.m_kind != kRequestPrepareOnly &&
            (held.m_kind < wanted.m_kind ||
             (held.m_kind == wanted.m_kind && held.wantedWidth() != wanted.wantedWidth()));
        if (superseded) {
            queued->cancelTask();
            // A pool thread may still be inside the task, so it is parked here for cancelUnwanted
            // to delete later. Erasing invalidates the iterator, hence the break right after.
            m_cancelled.push_back(queued);
            m_queued.erase(it);
            break;
        }
    }
    m_queued.push_back(task);
    return task;
}

void VlBitmapBGLoader::cancelUnwanted() {
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        VlBitmapLoadTask* task = *it;
        // Finished tasks take the same way out; for them cancelTask returns at once, and the loop
        // below can delete them in this same pass.
        if (task->isFinished() || !task->m_wanted) {
            task->cancelTask();
            m_cancelled.push_back(task);
            it = m_queued.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_cancelled.begin(); it != m_cancelled.end();) {
        VlBitmapLoadTask* task = *it;
        // Finished is read after the run has been ruled out, so a task that finishes on its
        // pool thread meanwhile waits for the next pass.
        if (task->cancelIfNotRunning() && task->isFinished()) {
            delete task;
            it = m_cancelled.erase(it);
        } else {
            ++it;
        }
    }
    VlBitmapCache::endPaintPass();
}

void VlBitmapBGLoader::startQueued() {
    for (VlBitmapLoadTask* task : m_queued) {
        // The state check keeps a task that was already handed to the group from being added
        // twice.
        if (task->getLoadState() == kLoadNew) {
            start(task);
        }
    }
}

void VlBitmapBGLoader::startIfNotHeld(VlBitmapLoadTask* task) {
    if (!m_hold) {
        start(task);
    }
}

void VlBitmapBGLoader::start(VlBitmapLoadTask* task) {
    // State and snapshot come before addTask: once added, the task may run at once on a pool
    // thread, and a late kLoadQueued would overwrite the state it sets there.
    task->setLoadState(kLoadQueued);
    task->m_request->snapshotPhoto();
    m_loadGroup->addTask(task);
}

VlBitmapLoadTask* VlBitmapBGLoader::findQueued(const VlBitmapLoadTask* candidate,
                                               const VlPath& path) const {
    for (VlBitmapLoadTask* task : m_queued) {
        if (task == candidate) {
            // The path is checked as well because the address of a deleted task can be reused by a
            // newer one for another photo.
            return task->m_request->m_path == path ? task : nullptr;
        }
    }
    return nullptr;
}

void VlBitmapBGLoader::postStore(std::unique_ptr<VlBitmapStoreTask> task) {
    m_storeGroup->addTask(task.release());
}
