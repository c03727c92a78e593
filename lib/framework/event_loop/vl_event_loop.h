// VlEventLoop: the process-wide reactor and the pool of threads that runs it.
#pragma once

#include <ace/Thread.h>

#include <ace/Timer_Queuefwd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class ACE_Reactor;

// Serves every socket and timer of the program: open creates an epoll reactor whose timers
// run on the monotonic clock (a change of the wall clock does not move them), installs
// it as ACE's process-wide reactor (ACE_Reactor::instance()) and runs its event loop on
// num_threads threads (the event_loop element; 1 when absent), each with a stack of
// kReactorStackSize bytes. Handlers registered with that reactor are called back on any of
// these threads, one event of a handler at a time; they hand longer work over as tasks.
//
// The reactor takes every handle the process may open (the soft open-file limit when it opens,
// at most kMaxHandles), not the 1,024 a select() set holds: a service with many connections
// must not refuse the next one while it may still open files.
//
// The lifecycle start opens the loop; stop closes it; initialize and cleanup do nothing.
class VlEventLoop : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr std::size_t kReactorStackSize = 256000;
    // The most handles a reactor takes (its table costs some bytes per handle, made at open).
    static constexpr std::size_t kMaxHandles = 65536;

    // Raises the soft open-file limit to the hard one (at most kMaxHandles), for a service that
    // serves many peers; call before open. Returns the soft limit in force afterwards.
    static std::size_t raiseHandleLimit();
    // The handles the reactor of the next open takes.
    static std::size_t reactorHandles();

    // Created on first use and never destroyed; registered as the configuration listener
    // "VlEventLoop", with a validator that requires event_loop with num_threads above 0.
    static VlEventLoop& instance();

    // The thread count becomes the optional num_threads of the optional event_loop element.
    void Configure(const VlConfigElement& root) override;
    // Sets the thread count as Configure would (for programs and tests without a document).
    void setNumThreads(int32_t count);
    // The threads running now, or the configured count while closed and never opened.
    int32_t getNumThreads() const;

    // Creates and installs the reactor and spawns its threads; does nothing when open.
    // Throws VlSysException when a thread cannot be created.
    void open();
    // Ends the reactor's event loop, joins its threads and removes (deletes) the process-wide
    // reactor; does nothing when closed. A later open starts the configured number of threads
    // again. Must not be called from a reactor thread.
    void close();
    bool isOpen() const;

    void initialize() override {}
    void start() override { open(); }
    void stop() override { close(); }
    void cleanup() override {}

  private:
    VlEventLoop();

    struct ThreadStart;
    static ACE_THR_FUNC_RETURN reactorThreadMain(void* start);
    static void runOneReactorThread(ACE_Reactor* reactor, bool first);

    mutable std::recursive_mutex m_lock;
    std::vector<ACE_thread_t> m_threadIds;
    std::unique_ptr<ACE_Timer_Queue> m_timerQueue;  // the open reactor's
    int32_t m_iNumThreads = 1;                      // threads of the open loop; 0 after close
    int32_t m_iConfiguredThreads = 1;               // what the next open starts
    bool m_bOpen = false;
};
