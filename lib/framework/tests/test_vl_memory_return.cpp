// Memory freed after a burst goes back to the system: blocks freed by several threads leave the
// process's resident size once trimmed, and a look that finds nothing newly freed trims nothing;
// a burst that ends before the first look, one that takes the pages a trim gave back and frees
// them again, and what a trim found still in use and was freed after it, are given back as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

constexpr size_t kMegabyte = 1 << 20;

// A burst of 128 MB freed, then one look: true when the look trimmed and the resident size came
// back to within 16 MB of where it was before the burst. (Pages an earlier burst left resident
// are taken first: the burst is large enough to take more than 64 MB anew all the same.)
::testing::AssertionResult burstGivenBack(VlMemoryReturn& memory) {
    const size_t before = residentBytes();
    std::vector<void*> kept;
    burst(4, 32 * kMegabyte, kept);
    const size_t held = residentBytes();
    const bool trimmed = memory.returnFreed();
    const size_t after = residentBytes();
    for (void* block : kept) {
        std::free(block);
    }
    if (held < before + 64 * kMegabyte) {
        return ::testing::AssertionFailure()
               << "the burst took only " << (held - before) / kMegabyte << " MB";
    }
    if (!trimmed || after >= before + 16 * kMegabyte) {
        return ::testing::AssertionFailure()
               << (trimmed ? "trimmed" : "not trimmed") << ": " << before / kMegabyte
               << " MB before, " << held / kMegabyte << " MB held, " << after / kMegabyte
               << " MB after";
    }
    return ::testing::AssertionSuccess();
}

TEST(VlMemoryReturn, WhatABurstFreedLeavesTheResidentSize) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    VlMemoryReturn& memory = VlMemoryReturn::instance();
    memory.returnFreed();  // whatever the process freed before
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

// The pages a trim gave back still count among the arenas' free bytes: bursts that take them
// again between two looks and free them are given back each time.
TEST(VlMemoryReturn, BurstsAfterATrimAreGivenBackToo) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    VlMemoryReturn& memory = VlMemoryReturn::instance();
    memory.returnFreed();  // whatever the process freed before
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(burstGivenBack(memory)) << "burst " << round;
    }
}

// A look can come while part of a flood is still held (some connections closed, others not yet):
// what those free after the trim is given back at a later look, though the resident size did not
// grow since the trim.
TEST(VlMemoryReturn, WhatATrimFoundInUseIsGivenBackOnceFreed) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    VlMemoryReturn& memory = VlMemoryReturn::instance();
    memory.returnFreed();  // whatever the process freed before
    const size_t before = residentBytes();
    // 192 MB in blocks of 64 kB; every third stays in use past the first look.
    constexpr size_t kBlock = 64 << 10;
    std::vector<void*> blocks;
    for (size_t taken = 0; taken < 192 * kMegabyte; taken += kBlock) {
        blocks.push_back(std::malloc(kBlock));
        std::memset(blocks.back(), 1, kBlock);
    }
    EXPECT_FALSE(memory.returnFreed()) << "a look while the flood is held";
    std::vector<void*> held;
    for (size_t i = 0; i < blocks.size(); ++i) {
        (i % 3 == 0 ? held.push_back(blocks[i]) : std::free(blocks[i]));
    }
    EXPECT_TRUE(memory.returnFreed()) << "two thirds freed";
    const size_t partly = residentBytes();
    for (void* block : held) {
        std::free(block);
    }
    EXPECT_TRUE(memory.returnFreed()) << "the last third freed";
    const size_t after = residentBytes();
    EXPECT_LT(after, before + 16 * kMegabyte)
        << before / kMegabyte << " MB before, " << partly / kMegabyte
        << " MB after the first trim, " << after / kMegabyte << " MB after the second";
}

// The service starts the instance before any peer comes: a burst over before its thread's first
// look is given back at that look. Run in a process of its own (a new instance, never looked at).
TEST(VlMemoryReturn, ABurstOverBeforeTheFirstLookIsGivenBack) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VlMemoryReturn& memory = VlMemoryReturn::instance();
            memory.start();
            memory.stop();  // before its thread's first look
            const ::testing::AssertionResult given = burstGivenBack(memory);
            std::fprintf(stderr, "%s\n", given ? "given back" : given.message());
            std::_Exit(given ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "given back");
}

// A thread that freed a large block of its own and then a flood of smaller ones leaves them at
// the top of its arena, which a trim does not give back; with the thresholds the start fixes,
// the arena gives that top back as it frees. In a process of its own (the thresholds hold for the
// whole process).
TEST(VlMemoryReturn, TheTopOfAThreadsArenaIsGivenBack) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VlMemoryReturn& memory = VlMemoryReturn::instance();
            memory.start();
            memory.stop();
            const size_t before = residentBytes();
            size_t held = 0;
            std::thread([&] {
                // Left to itself, the C library would now keep up to 48 MB free at a top.
                void* large = std::malloc(24 * kMegabyte);
                std::memset(large, 1, 24 * kMegabyte);
                std::free(large);
                constexpr size_t kBlock = 64 << 10;
                std::vector<void*> blocks;
                for (size_t taken = 0; taken < 40 * kMegabyte; taken += kBlock) {
                    blocks.push_back(std::malloc(kBlock));
                    std::memset(blocks.back(), 1, kBlock);
                }
                held = residentBytes();
                for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
                    std::free(*block);
                }
            }).join();
            memory.returnFreed();
            const size_t after = residentBytes();
            std::fprintf(stderr, "%s %zu MB before, %zu MB held, %zu MB after\n",
                         held > before + 32 * kMegabyte && after < before + 16 * kMegabyte
                             ? "given back:"
                             : "kept:",
                         before / kMegabyte, held / kMegabyte, after / kMegabyte);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "given back:");
}

}  // namespace
