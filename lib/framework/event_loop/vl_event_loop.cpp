/*
 * Keeps one reactor and a pool of threads that all run its event loop. The thread count from the
 * configuration is stored first and becomes effective at the next open, which builds the timer
 * queue and the reactor, installs the reactor process-wide and spawns the threads. Each thread
 * receives a small heap-allocated start record and stays in the loop until close ends it. Close
 * then joins the threads before it deletes the reactor and, last, the timer queue. One recursive
 * mutex guards the counts, the thread ids and the open flag. The handle limit has to be raised
 * before open, because the reactor's size is fixed there.
 */
#include "framework/event_loop/vl_event_loop.h"

#include <ace/ACE.h>
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Event_Handler_Handle_Timeout_Upcall.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>
#include <ace/Timer_Heap_T.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/base/vl_exception_guard.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/value/vl_value.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.eventloop");

// Timers measure their delays on the monotonic clock, so that setting the wall clock neither
// fires them early nor holds them back (a heartbeat chain would die of either).
using VlMonotonicTimerHeap =
    ACE_Timer_Heap_T<ACE_Event_Handler*, ACE_Event_Handler_Handle_Timeout_Upcall,
                     ACE_SYNCH_RECURSIVE_MUTEX, ACE_Monotonic_Time_Policy>;

}  // namespace

// Carries the arguments through the single void pointer of a thread function. open allocates one
// per thread, and a thread that starts frees it.
struct VlEventLoop::ThreadStart {
    ACE_Reactor* reactor;
    bool first;
};

// Initialization of a local static is thread-safe, so concurrent first calls still build one
// object.
VlEventLoop& VlEventLoop::instance() {
    static VlEventLoop* s_instance = new VlEventLoop();
    return *s_instance;
}

VlEventLoop::VlEventLoop() : VlConfigListener(u"VlEventLoop"), VlLifecycleListener(u"VlEventLoop") {
    // Zero is an exclusive bound: 0 is rejected, 1 is the smallest count accepted.
    addValidator(makeElementSelector(
        u"event_loop", makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(int32_t{0}),
                                              kMustBeGreaterThan)));
}

void VlEventLoop::Configure(const VlConfigElement& root) {
    VlFunctionTracer tracer(s_log, u"configure");
    // Configuring again from a document without the element therefore resets the count to 1.
    int32_t count = 1;
    if (const VlConfigElement* element = root.getChild(u"event_loop", false)) {
        count = element->getIntAttribute(u"num_threads", false, 1);
    }
    setNumThreads(count);
}

// A running pool is not resized. With 4 threads open, a call with 8 leaves getNumThreads at 4, and
// the next open starts 8.
void VlEventLoop::setNumThreads(int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_iConfiguredThreads = count;
    if (!m_bOpen) {
        m_iNumThreads = count;
    }
}

int32_t VlEventLoop::getNumThreads() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_iNumThreads;
}

std::size_t VlEventLoop::raiseHandleLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return reactorHandles();
    }
    // A soft limit of 1024 with a hard limit of 4096 gives 4096; an unlimited hard limit gives
    // 65536. A soft limit already above the result is left alone, never lowered.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxHandles);
    if (limit.rlim_cur < wanted) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            VL_LOG(s_log, kLogInfo,
                   u"Open file limit raised from " << static_cast<uint64_t>(before) << u" to "
                                                   << static_cast<uint64_t>(wanted));
        } else {
            VL_LOG_AT(s_log, kLogError,
                      u"could not raise the open file limit to " << static_cast<uint64_t>(wanted)
                                                                 << u": " << std::strerror(errno));
        }
    }
    return reactorHandles();
}

std::size_t VlEventLoop::reactorHandles() {
    const int handles = ACE::max_handles();
    // Without a readable limit, the size a select() set would have had.
    return handles > 0 ? std::min<std::size_t>(static_cast<std::size_t>(handles), kMaxHandles)
                       : static_cast<std::size_t>(FD_SETSIZE);
}

bool VlEventLoop::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bOpen;
}

void VlEventLoop::open() {
    VlFunctionTracer tracer(s_log, u"open");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_bOpen) {
        // A second reactor would strand the threads of the first.
        return;
    }
    // Set before anything can fail, so that after a throw from the spawn loop close still joins
    // the started threads and deletes the reactor.
    m_bOpen = true;
    m_iNumThreads = m_iConfiguredThreads;

    // The reactor uses the timer queue but leaves it to us: it is deleted after the reactor.
    // An interrupted wait is restarted: a signal must not end a reactor thread.
    m_timerQueue = std::make_unique<VlMonotonicTimerHeap>();
    auto* reactor = new ACE_Reactor(
        new ACE_Dev_Poll_Reactor(reactorHandles(), /*restart=*/true, nullptr, m_timerQueue.get()),
        /*delete_impl=*/true);
    // Installing returns the previous process-wide reactor, which is deleted here.
    delete ACE_Reactor::instance(reactor, true);

    // Sized before spawning, because spawn gets pointers into the vector and growing it would move
    // the elements. A negative count yields no entries and no threads.
    m_threadIds.assign(static_cast<std::size_t>(std::max(m_iNumThreads, 0)), ACE_thread_t());
    if (s_log->getLevel() > kLogError) {
        VL_LOG(
            s_log, kLogInfo,
            u"Forking " << m_iNumThreads << u" reactor thread" << (m_iNumThreads > 1 ? u"s" : u""));
    }
    for (int32_t i = 0; i < m_iNumThreads; ++i) {
        auto* start = new ThreadStart{reactor, i == 0};
        const int rc = ACE_Thread_Manager::instance()->spawn(
            &VlEventLoop::reactorThreadMain, start, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED,
            &m_threadIds[static_cast<std::size_t>(i)], nullptr, ACE_DEFAULT_THREAD_PRIORITY, -1,
            nullptr, kReactorStackSize);
        if (rc == -1) {
            // Read before the delete, which might change errno.
            const int error = lastSystemError();
            delete start;
            // Only the threads that started are joined by close.
            m_threadIds.resize(static_cast<std::size_t>(i));
            VL_THROW(s_log, VlSysException(error));
        }
    }
}

ACE_THR_FUNC_RETURN VlEventLoop::reactorThreadMain(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    ACE_Reactor* reactor = start->reactor;
    const bool first = start->first;
    delete start;
    // The thread has no caller: what ends it is logged here.
    runGuarded(s_log, kLogCritical, [&] { runOneReactorThread(reactor, first); });
    return 0;
}

void VlEventLoop::runOneReactorThread(ACE_Reactor* reactor, bool first) {
    VlFunctionTracer tracer(s_log, u"runOneReactorThread");
    // Only the first thread claims ownership; the others go straight to the shared loop.
    if (first && reactor->owner(ACE_Thread::self()) == -1) {
        const int error = lastSystemError();
        VL_LOG_AT(s_log, kLogError, u"runOneReactorThread - could not set owner");
        VL_THROW(s_log, VlSysException(error));
    }
    if (reactor->run_reactor_event_loop() == -1) {
        const int error = lastSystemError();
        VL_LOG(s_log, kLogError,
               u"runOneReactorThread - could not run reactor event loop: " << std::strerror(error));
        VL_THROW(s_log, VlSysException(error));
    }
}

void VlEventLoop::close() {
    VlFunctionTracer tracer(s_log, u"close");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_bOpen) {
        return;
    }
    m_bOpen = false;
    ACE_Reactor* reactor = ACE_Reactor::instance();
    // Must precede the joins, which would otherwise wait for threads that are still in the loop.
    reactor->end_reactor_event_loop();
    for (ACE_thread_t id : m_threadIds) {
        // A failed join is only logged, so the remaining threads are still joined.
        if (ACE_Thread_Manager::instance()->join(id) != 0) {
            VL_LOG_AT(s_log, kLogError, u"close: could not join reactor thread");
        }
    }
    m_threadIds.clear();
    m_iNumThreads = 0;
    // Detaches the reactor from ACE without letting ACE delete it, then deletes it here. This is
    // done after the joins because the threads use it, and before the timer queue goes because the
    // reactor points to that queue.
    delete ACE_Reactor::instance(nullptr, false);
    m_timerQueue.reset();
}
