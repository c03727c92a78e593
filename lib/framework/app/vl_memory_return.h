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
// once, a thread looks every kInterval at the process's resident size and the free bytes the
// arenas hold and, once the resident size grew by kFreedBytes since it last trimmed (or since
// the thread started), the arenas hold more free than in use and what is in use stopped growing
// (the burst is over), trims them (malloc_trim): whole free pages go back to the system. The
// resident size, not the free bytes, tells what a burst took: pages a trim gave back still count
// as free, and a burst between two looks takes them again and frees them without the free bytes
// changing. What is in use is never touched; a trim holds each arena while it walks its free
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

    // Starts the thread (again after stop); nothing when it runs. The resident size now is
    // where a burst's growth is counted from, however soon after the start it comes.
    void start();
    // Stops the thread (tests).
    void stop();

    // One look now: trims when the resident size grew by kFreedBytes since the last trim or
    // start (from the lowest it was since), the free bytes are at least kFreedBytes and exceed
    // what is in use, and what is in use grew by less than kFreedBytes / 8 since the last look.
    // True when it trimmed.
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
    size_t m_lowestResident = SIZE_MAX;  // the resident size at its lowest since the last trim
    size_t m_inUse = SIZE_MAX;           // the bytes in use at the last look
    int64_t m_trims = 0;
};
