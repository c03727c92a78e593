// VlFlowCounts: what one signed-in peer, or one user, has in flight and waiting on the accepting
// side (requests read and not yet answered and their bytes, pushes under way, replies being
// made, output queued).
#pragma once

#include <atomic>
#include <cstdint>

// The counts of one connection, or of all the connections of one user (VlUserLedger).
struct VlFlowCounts {
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> requestBytes{0};
    std::atomic<int64_t> pushes{0};
    std::atomic<int64_t> producing{0};
    std::atomic<int64_t> output{0};
};
