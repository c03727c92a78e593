// VlMemoryReturn: gives the memory a burst of work freed back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// The C library keeps what a program frees in its arenas for later use: after a flood of large
// inputs (records half sent by many peers, saves queued, pushes begun) a service would hold the
// peak of that flood until it ends, and one flood would leave the host short for good. Started
// once, a thread looks every kInterval at the free bytes the arenas hold and, once they grew by
// kFreedBytes since it last trimmed, hold more than is in use and what is in use stopped
// growing (the burst is over), trims them (malloc_trim): whole free pages go back to the
// system. What is in use is never touched; a trim holds each arena while it walks its free
// blocks, which is why it waits for the end of a burst.
//
// Does nothing under a sanitizer's allocator, which keeps freed memory by design.
class VlMemoryReturn {
  public:
    // A look (mallinfo2) walks the arenas' free lists under their locks too: seldom enough to
    // cost the service nothing, often enough to give a flood back within seconds of its end.
    static constexpr std::chrono::seconds kInterval{5};
    static constexpr size_t kFreedBytes = size_t{32} << 20;

    // Created on first use; never destroyed.
    static VlMemoryReturn& instance();

    // Starts the thread (again after stop); nothing when it runs.
    void start();
    // Stops the thread (tests).
    void stop();

    // One look now: trims when the free bytes grew by kFreedBytes since the last trim (or the
    // lowest they were since), exceed what is in use, and what is in use grew by less than
    // kFreedBytes / 8 since the last look. True when it trimmed.
    bool returnFreed();
    // Trims so far.
    int64_t trims() const;

  private:
    VlMemoryReturn() = default;
    void run();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
    size_t m_lowestFree = SIZE_MAX;  // the arenas' free bytes at their lowest since the last trim
    size_t m_inUse = SIZE_MAX;       // the bytes in use at the last look
    int64_t m_trims = 0;
};
