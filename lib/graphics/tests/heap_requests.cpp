/*
 * Replaces the plain global operator new and delete with versions over malloc and free, and keeps
 * the largest requested size in one atomic shared by the throwing and the nothrow forms. The size
 * is noted before malloc is tried, so a request that fails counts too, and releasing a block does
 * not lower the figure. A measurement is therefore a reset, the code of interest, then a read, and
 * requests of other threads in between are included.
 */
#include "graphics/tests/heap_requests.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_largestRequest{0};

void* allocate(std::size_t size) noexcept {
    std::size_t largest = g_largestRequest.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once this size is stored or a size at
    // least as large is found.
    while (size > largest && !g_largestRequest.compare_exchange_weak(largest, size)) {
    }
    // malloc(0) may return null, which allocateOrThrow would report as exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* block = allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

std::size_t vl_gfx_test::largestHeapRequest() {
    return g_largestRequest.load();
}

void vl_gfx_test::resetLargestHeapRequest() {
    g_largestRequest.store(0);
}

// Every plain form is replaced, so that blocks of any of them meet the matching release (the
// sanitizers provide their own forms of whatever is left out).
void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
