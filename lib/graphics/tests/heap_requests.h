// Watches the requests a test program makes to the heap. Linking heap_requests.cpp into a test
// program replaces its global operator new and delete (forwarding to malloc and free) with ones
// that note the largest block asked for.
#pragma once

#include <cstddef>

namespace vl_gfx_test {

// The largest block asked of operator new since the last reset.
std::size_t largestHeapRequest();
void resetLargestHeapRequest();

}  // namespace vl_gfx_test
