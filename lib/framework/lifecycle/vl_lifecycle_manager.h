// VlLifecycleManager: initialises and starts the long-lived components in order of entry.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

class VlLifecycleListener;

// The start-up thread adds every listener, then calls initialize and start once each. Each call
// visits the listeners in order of entry and stops at the first that throws; there is no
// rollback and nothing is ever stopped or cleaned up by the manager.
class VlLifecycleManager {
  public:
    enum State { UNINITIALIZED = 0, FAILED = 1, INITIALIZED = 2, STARTED = 3, STOPPED = 4 };
    // Results of initialize and start.
    enum Result { kOk = 0, kWrongState = 1, kListenerFailed = 2 };

    // The process-wide manager, created on first use.
    static VlLifecycleManager& instance();

    // A private manager (tests); the program uses instance().
    VlLifecycleManager() = default;
    VlLifecycleManager(const VlLifecycleManager&) = delete;
    VlLifecycleManager& operator=(const VlLifecycleManager&) = delete;

    // Appends `listener` (not owned; it must outlive the manager's calls). Adding the same
    // listener twice makes it be called twice. Thread-safe.
    void add(VlLifecycleListener* listener);

    // From UNINITIALIZED: 0 and INITIALIZED when every listener initialised, 2 and FAILED when
    // one threw (the later ones are not called); 1 in any other state.
    int initialize();
    // From INITIALIZED or STOPPED: 0 and STARTED, or 2 and FAILED as above; 1 otherwise.
    // Meant to be called once, from the start-up thread, after every add.
    int start();

    State getState() const { return m_state.load(); }

  private:
    enum class Step { kInitialize, kStart };

    int runStep(Step step);

    std::mutex m_lock;  // guards m_listeners
    std::vector<VlLifecycleListener*> m_listeners;
    std::atomic<State> m_state{UNINITIALIZED};
};
