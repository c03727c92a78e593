/*
 * Runs the tasks of one queue on a set of pthreads. schedule enqueues a task and signals m_work;
 * the workers loop in runWorker, taking tasks until the pool is stopped and the queue is empty.
 * m_lock guards the queue, the worker list and the running flag, and it is recursive because
 * methods holding it call others that lock it again. start creates the threads under that lock,
 * while stop takes the list out under it but joins after releasing it, since the workers need the
 * lock to finish.
 */
#include "framework/task/vl_thread_task_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <mutex>

#include "framework/base/vl_exception_guard.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task_log.h"
#include "framework/value/vl_value.h"

using vl_task_log::log;
using vl_task_log::perf;

namespace {
int32_t processorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure; that counts as one processor, so the pool still gets two
    // threads.
    return count > 0 ? static_cast<int32_t>(count) : 1;
}
}  // namespace

VlThreadTaskManager& VlThreadTaskManager::instance() {
    // Never destroyed: tasks and groups refer to the default pool until the process ends.
    static VlThreadTaskManager* s_instance = [] {
        auto* pool = new VlThreadTaskManager(u"VlThreadTaskManager", true);
        // The rule on num_threads applies where the element is present, so a validated document
        // cannot configure a pool without workers.
        pool->addValidator(pool->makeOptionalElementSelector(
            u"task_manager",
            pool->makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(int32_t{0}),
                                         kMustBeGreaterThan)));
        return pool;
    }();
    return *s_instance;
}

VlThreadTaskManager::VlThreadTaskManager(std::u16string name,
                                         std::unique_ptr<VlTaskThreadInitializer> initializer)
    : VlThreadTaskManager(std::move(name), false) {
    // No worker exists before start, so setting this after the delegated constructor is early
    // enough and needs no lock.
    m_pInitializer = std::move(initializer);
}

VlThreadTaskManager::VlThreadTaskManager(std::u16string name, bool registerListener)
    : VlTaskManager(name), VlConfigListener(name, registerListener) {
    m_iNumThreads = processorCount() + 1;
}

VlThreadTaskManager::~VlThreadTaskManager() {
    // Workers use the lock, the condition and the queue, so they have to be joined before these
    // are destroyed.
    stop();
}

void VlThreadTaskManager::Configure(const VlConfigElement& root) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    const VlConfigElement* element = root.getChild(u"task_manager", false);
    if (element == nullptr) {
        return;
    }
    // start reads this value, so configuring a running pool changes its size at the next start.
    m_iNumThreads = element->getIntAttribute(u"num_threads", true, 0);
    VL_LOG(log(), kLogDebug2, u"Configure: num_threads = " << m_iNumThreads);
    m_iRemoteVolumeThreads = element->getIntAttribute(u"remote_volume_threads", false, 0);
    VL_LOG(log(), kLogDebug2, u"Configure: remote_volume_threads = " << m_iRemoteVolumeThreads);
    m_iMaxTasks = element->getIntAttribute(u"max_tasks", false, 0);
    m_iResumeTasks = element->getIntAttribute(u"resume_tasks", false, 0);
}

void VlThreadTaskManager::schedule(VlTask* task) {
    VL_LOG(log(), kLogDebug2, getName() << u" - schedule task: " << static_cast<const void*>(task));
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    enqueue(task);
    // One task needs one worker. If none is waiting the signal is not missed, because a worker
    // looks at the queue again before it waits.
    m_work.notifyOne();
}

bool VlThreadTaskManager::isOwnThread() {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    const pthread_t self = pthread_self();
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [self](pthread_t worker) { return pthread_equal(worker, self) != 0; });
}

bool VlThreadTaskManager::isOnlyRunnerThread() {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    // Once stop has taken the list, isOwnThread answers false even on a worker that is still
    // emptying the queue.
    return m_workers.size() == 1 && isOwnThread();
}

bool VlThreadTaskManager::isRunning() const {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_bRunning;
}

void VlThreadTaskManager::start() {
    VL_LOG(perf(), kLogDebug2, u"start task manager " << getName());
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    VL_LOG(log(), kLogDebug2, getName() << u" - start");
    if (m_bRunning) {
        return;
    }
    m_bRunning = true;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    // The pool's priority is the normal one; the platform's time-sharing policy has no other.
    (void)m_iThreadPriority;
    for (int32_t i = 0; i < m_iNumThreads; ++i) {
        pthread_t thread;
        const int rc = pthread_create(&thread, &attributes, &VlThreadTaskManager::workerMain, this);
        if (rc != 0) {
            pthread_attr_destroy(&attributes);
            VL_THROW(log(), VlSysException(rc));
        }
        // The worker waits for the lock held here, so it finds itself among the workers.
        m_workers.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

void VlThreadTaskManager::stop() {
    VL_LOG(log(), kLogDebug2, getName() << u" - stop");
    std::vector<pthread_t> workers;
    {
        std::lock_guard<VlRecursiveMutex> lock(m_lock);
        if (!m_bRunning) {
            return;
        }
        m_bRunning = false;
        m_work.notifyAll();
        // Swapping under the lock gives each thread to a single caller of stop for joining, and
        // leaves an empty list for the next start.
        workers.swap(m_workers);
    }
    const pthread_t self = pthread_self();
    for (pthread_t worker : workers) {
        if (pthread_equal(worker, self)) {
            // A worker stopping its own pool cannot wait for itself; it ends after this task.
            pthread_detach(worker);
        } else {
            pthread_join(worker, nullptr);
        }
    }
}

void* VlThreadTaskManager::workerMain(void* self) {
    static_cast<VlThreadTaskManager*>(self)->runWorker();
    return nullptr;
}

void VlThreadTaskManager::runWorker() {
    VL_LOG(log(), kLogDebug2, getName() << u" - start worker thread");
    std::unique_lock<VlRecursiveMutex> lock(m_lock);
    if (m_pInitializer) {
        runGuarded(log(), kLogCritical, [this] { m_pInitializer->initializeThread(); });
    }
    // Ends only once the pool has stopped and the queue is empty, so work queued before stop
    // is done rather than stranded; tasks scheduled after the workers ended wait for the next
    // start.
    for (;;) {
        if (!m_tasks.empty()) {
            runNextTask(lock);
        } else if (!m_bRunning) {
            return;
        } else {
            // Waiting releases the mutex. The loop then tests queue and flag again, so a spurious
            // wake-up or a task already taken by another worker does no harm.
            m_work.wait(m_lock);
        }
    }
}
