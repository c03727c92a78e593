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
// once, a thread looks every kInterval at the process's resident size, the bytes in use and the
// free bytes the arenas hold and, once what is resident beyond what is in use grew by
// kFreedBytes since it last trimmed (or since the thread started), the arenas hold more free than
// in use and what is in use stopped growing (the burst is over), trims them (malloc_trim): whole
// free pages go back to the system. What is resident beyond what is in use, not the free bytes,
// tells what a burst left: pages a trim gave back still count as free, and a burst between two
// looks takes them again and frees them without the free bytes changing; and what was still in
// use at a trim and freed after it leaves the resident size unchanged but is no longer in use.
// What is in use is never touched; a trim holds each arena while it walks its free blocks, which
// is why it waits for the end of a burst.
//
// Does nothing under a sanitizer's allocator, which keeps freed memory by design.
class VlMemoryReturn {
  public:
    // A look (mallinfo2) walks the arenas' free lists under their locks too: seldom enough to
    // cost the service nothing, often enough to give a flood back within seconds of its end.
    static constexpr std::chrono::seconds kInterval{5};
    static constexpr size_t kFreedBytes = size_t{32} << 20;
    // The C library maps blocks at least this large on their own (given back when freed), and
    // gives back the free top of an arena's heap once it is this large. Left to itself, it
    // raises both as large blocks are freed (up to 32 MB and 64 MB): the top of a thread's
    // arena, which a trim does not give back, would then keep up to 64 MB of a flood. The
    // start fixes them here.
    static constexpr size_t kMappedBytes = size_t{1} << 20;
    static constexpr size_t kTopBytes = size_t{1} << 20;

    // Created on first use; never destroyed.
    static VlMemoryReturn& instance();

    // Fixes the C library's thresholds (kMappedBytes, kTopBytes) and turns its fast bins off
    // for the whole process, and starts the thread (again after stop); nothing when it runs. What
    // is resident beyond what is in use now is where a burst's growth is counted from, however soon
    // after the start it comes.
    void start();
    // Stops the thread (tests).
    void stop();

    // One look now: trims when what is resident beyond what is in use grew by kFreedBytes since
    // the last trim or start (from the lowest it was since), the free bytes are at least
    // kFreedBytes and exceed what is in use, and what is in use grew by less than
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
    // Resident bytes beyond those in use at their lowest since the last trim (below zero while
    // some taken are not yet touched); INT64_MAX before the first reading.
    int64_t m_lowestUnused = INT64_MAX;
    size_t m_inUse = SIZE_MAX;  // the bytes in use at the last look
    int64_t m_trims = 0;
};
