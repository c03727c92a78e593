// Memory freed after a burst goes back to the system: blocks freed by several threads leave the
// process's resident size once trimmed, and a look that finds nothing newly freed trims nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/app/vl_memory_return.h"

namespace {

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Each thread takes `bytes` in blocks of 64 kB (below the size the C library maps on its own),
// writes them and frees them, as connections buffering a peer's input do; a small block each
// takes between them stays in use (into `kept`), so no freed block lies at the end of its heap.
void burst(int threads, size_t bytes, std::vector<void*>& kept) {
    std::mutex keptLock;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            constexpr size_t kBlock = 64 << 10;
            std::vector<void*> blocks;
            std::vector<void*> small;
            for (size_t taken = 0; taken < bytes; taken += kBlock) {
                void* block = std::malloc(kBlock);
                std::memset(block, 1, kBlock);
                blocks.push_back(block);
                small.push_back(std::malloc(64));
            }
            for (void* block : blocks) {
                std::free(block);
            }
            std::lock_guard<std::mutex> lock(keptLock);
            kept.insert(kept.end(), small.begin(), small.end());
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(VlMemoryReturn, WhatABurstFreedLeavesTheResidentSize) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    VlMemoryReturn& memory = VlMemoryReturn::instance();
    memory.returnFreed();  // whatever the process freed before
    constexpr size_t kMegabyte = 1 << 20;
    const size_t before = residentBytes();
    std::vector<void*> kept;
    burst(4, 16 * kMegabyte, kept);
    const size_t held = residentBytes();
    ASSERT_GT(held, before + 48 * kMegabyte) << "the C library gave the burst back by itself";

    const int64_t trims = memory.trims();
    EXPECT_TRUE(memory.returnFreed());
    const size_t after = residentBytes();
    EXPECT_LT(after, before + 16 * kMegabyte)
        << before / kMegabyte << " MB before, " << held / kMegabyte << " MB held, "
        << after / kMegabyte << " MB after";
    // Nothing freed since: nothing to trim.
    EXPECT_FALSE(memory.returnFreed());
    EXPECT_EQ(memory.trims(), trims + 1);
    for (void* block : kept) {
        std::free(block);
    }
}

}  // namespace
