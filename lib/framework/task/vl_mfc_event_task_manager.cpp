/*
 * Feeds queued tasks to a UI loop through a waker that the loop lends in init and takes back in
 * detach. schedule signals that waker, and the loop answers by calling handleEvent, whose return
 * value tells it whether to come back without sleeping. The queue, waker, thread id and clock
 * share the manager's one lock.
 */
#include "framework/task/vl_mfc_event_task_manager.h"

#include <chrono>
#include <mutex>

#include "framework/log/vl_log.h"
#include "framework/task/vl_task_log.h"
#include "framework/task/vl_task_waker.h"

using vl_task_log::log;

namespace {
VlLogger* perfLog() {
    static VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.mfctaskmanager");
    return s_perf;
}

int64_t steadyMillis() {
    // A monotonic clock: a change of the time of day must not stretch or cut a slice.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

VlMFCEventTaskManager& VlMFCEventTaskManager::instance() {
    static VlMFCEventTaskManager* s_instance = new VlMFCEventTaskManager();
    return *s_instance;
}

VlMFCEventTaskManager::VlMFCEventTaskManager()
    : VlTaskManager(u"VlMFCEventTaskManager"), m_clock(steadyMillis) {}

void VlMFCEventTaskManager::init(VlTaskWaker* waker) {
    VL_LOG(perfLog(), kLogDebug1, u"init");
    {
        std::lock_guard<VlRecursiveMutex> lock(m_lock);
        m_uiThread = std::this_thread::get_id();
        m_pWaker = waker;
    }
    // Tasks queued before the waker was set woke nobody, so this drain picks them up. It follows
    // the block above so that handleEvent takes the lock at depth one.
    handleEvent();
}

void VlMFCEventTaskManager::detach(VlTaskWaker* waker) {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    // A loop that ends late must not disconnect another that has called init since.
    if (m_pWaker == waker) {
        m_pWaker = nullptr;
        m_uiThread = std::thread::id();
    }
}

void VlMFCEventTaskManager::schedule(VlTask* task) {
    VL_LOG(log(), kLogDebug2, u"Schedule Task: " << static_cast<const void*>(task));
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    enqueue(task);
    // Only the first task wakes the loop; later ones ride on the idle calls already under way.
    if (m_pWaker != nullptr && m_tasks.size() == 1) {
        // Waking under the lock keeps detach from clearing the waker between the test and the
        // call.
        m_pWaker->wake();
    }
}

bool VlMFCEventTaskManager::isOwnThread() {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_uiThread == std::this_thread::get_id();
}

bool VlMFCEventTaskManager::isOnlyRunnerThread() {
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    return m_uiThread == std::thread::id() || m_uiThread == std::this_thread::get_id();
}

int VlMFCEventTaskManager::handleEvent() {
    VL_LOG(log(), kLogDebug2, u"Handle Event");
    std::unique_lock<VlRecursiveMutex> lock(m_lock);
    const int64_t start = m_clock();
    while (!m_tasks.empty()) {
        // Checked only between tasks: with 60 ms tasks, the second starts at 60 and the slice ends
        // at 120.
        if (m_clock() - start >= kSliceMillis) {
            break;
        }
        runNextTask(lock);
    }
    return static_cast<int>(m_tasks.size());
}

void VlMFCEventTaskManager::setClock(Clock clock) {
    // Swap clocks between slices, since handleEvent subtracts readings that must share one origin.
    std::lock_guard<VlRecursiveMutex> lock(m_lock);
    m_clock = std::move(clock);
}
