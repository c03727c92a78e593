// VlRetryTicker: work that failed for the moment (a full disk, a store that refused a write) is
// tried again on a steady beat until it is done, without a restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Calls `tick` on a thread of its own every `interval` by the steady clock while armed. arm()
// (any thread) starts the beat, the first tick one interval later, and changes nothing while
// armed; a tick that answers false disarms it until the next arm(). The thread starts at the
// first arm() and is stopped and joined by the destructor, which waits for a tick running then.
class VlRetryTicker {
  public:
    VlRetryTicker(std::chrono::milliseconds interval, std::function<bool()> tick);
    ~VlRetryTicker();
    VlRetryTicker(const VlRetryTicker&) = delete;
    VlRetryTicker& operator=(const VlRetryTicker&) = delete;

    void arm();

  private:
    void run();

    const std::chrono::milliseconds m_interval;
    const std::function<bool()> m_tick;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bArmed = false;     // guarded by m_lock
    bool m_bStopping = false;  // guarded by m_lock
    uint64_t m_arms = 0;       // arm() calls; guarded by m_lock
    std::thread m_thread;      // started under m_lock
};
