#include "framework/app/vl_memory_return.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "framework/log/vl_log.h"

namespace {

VlLogger* memoryLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.memory");
    return s_log;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

// The process's resident bytes (the second figure of /proc/self/statm, in pages); SIZE_MAX when
// they cannot be read, which no growth is counted from.
size_t residentBytes() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SIZE_MAX;
    }
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) {
        return SIZE_MAX;
    }
    text[got] = '\0';
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text, "%llu %llu", &pages, &resident) != 2) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The bytes the arenas hand out (mapped blocks included) and those they hold free.
struct ArenaBytes {
    size_t inUse;
    size_t free;
};

ArenaBytes arenaBytes() {
    const struct mallinfo2 now = mallinfo2();
    return {now.uordblks + now.hblkhd, now.fordblks};
}

// Resident bytes beyond `inUse`; INT64_MAX when the resident size cannot be read.
int64_t unusedBytes(size_t resident, size_t inUse) {
    return resident == SIZE_MAX ? INT64_MAX
                                : static_cast<int64_t>(resident) - static_cast<int64_t>(inUse);
}

}  // namespace

VlMemoryReturn& VlMemoryReturn::instance() {
    static VlMemoryReturn* const s_instance = new VlMemoryReturn;
    return *s_instance;
}

void VlMemoryReturn::start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable() || !kOwnAllocator) {
        return;
    }
    // Fixed, the thresholds no longer rise with each large block freed: a thread's arena gives
    // the top of its heap back as it frees, which a trim does not. Without fast bins each small
    // block freed joins its free neighbours at once: with them, tens of MB of a flood's input
    // buffers were seen to stay resident past a trim now and then.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTopBytes));
    mallopt(M_MXFAST, 0);
    // A burst that ends before the first look still counts from here.
    m_lowestUnused = std::min(m_lowestUnused, unusedBytes(residentBytes(), arenaBytes().inUse));
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void VlMemoryReturn::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        thread.swap(m_thread);
    }
    m_wake.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void VlMemoryReturn::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_wake.wait_for(lock, kInterval, [this] { return m_stop; })) {
        lock.unlock();
        returnFreed();
        lock.lock();
    }
}

bool VlMemoryReturn::returnFreed() {
    if (!kOwnAllocator) {
        return false;
    }
    const ArenaBytes arenas = arenaBytes();
    const size_t free = arenas.free;
    const size_t inUse = arenas.inUse;
    const int64_t unused = unusedBytes(residentBytes(), inUse);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t inUseBefore = m_inUse;
        m_inUse = inUse;
        m_lowestUnused = std::min(m_lowestUnused, unused);
        // A trim holds each arena while it walks its free blocks: it waits until the burst is
        // over (what is in use grows by no more than a little) and most of what the arenas hold
        // is free.
        const bool growing = inUseBefore != SIZE_MAX && inUse > inUseBefore + kFreedBytes / 8;
        const bool grown =
            unused != INT64_MAX && unused - m_lowestUnused >= static_cast<int64_t>(kFreedBytes);
        if (!grown || free < kFreedBytes || free < inUse || growing) {
            return false;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    malloc_trim(0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // From here on only what the process frees anew counts: what was still in use at this trim
    // and is freed later as much as a new burst.
    const int64_t after = unusedBytes(residentBytes(), inUse);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lowestUnused = after;
        ++m_trims;
    }
    VL_LOG(memoryLog(), kLogDebug1,
           u"gave the system back the free pages of "
               << (free >> 20) << u" MB held free, in " << took.count() << u" ms (resident "
               << ((unused + static_cast<int64_t>(inUse)) >> 20) << u" MB before, "
               << ((after + static_cast<int64_t>(inUse)) >> 20) << u" MB after, " << (inUse >> 20)
               << u" MB in use)");
    return true;
}

int64_t VlMemoryReturn::trims() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_trims;
}
