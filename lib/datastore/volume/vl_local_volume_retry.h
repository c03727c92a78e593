// The retry of the local volume's blocking operations, shared by its sources: an operation runs
// again while it answers kFailure (a lock conflict, a passing I/O failure), at most
// kMaxAttempts times, unless the failure is one no new attempt can cure.
#pragma once

#include <cstdint>

#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"

namespace vl_local_volume {

// Whether the failure the running attempt answers can be cured by no new attempt (see
// failForGood); per thread.
inline bool& failedForGood() {
    thread_local bool failed = false;
    return failed;
}

// kFailure, marked as a failure that no new attempt can cure (the record names an id the store
// can never take): retried answers it at once, without the lines of a retry. The attempt has
// logged why.
inline int32_t failForGood() {
    failedForGood() = true;
    return VlLocalVolume::kFailure;
}

// Runs `attempt` until it answers something other than kFailure, at most kMaxAttempts times;
// before each new attempt it logs `retryLine()` ("re-executing ... due to system error") and
// backs off, and after the last failure it logs "<operation>: aborting after <n> failed
// attempts" and answers kFailure. `retryLine` is only called when a retry is logged. A failure
// marked by failForGood is answered at once.
template <class RetryLine, class Attempt>
int32_t retried(const char16_t* operation, RetryLine retryLine, Attempt attempt) {
    for (int i = 1; i <= VlLocalVolume::kMaxAttempts; ++i) {
        if (i > 1) {
            VL_LOG(volumeLog(), kLogInfo, retryLine());
            vl_bdb_retry::backOff(i);  // a lock conflict's other party finishes meanwhile
        }
        // A lock conflict of any attempt but the last is run again: no failure to log.
        const vl_bdb_retry::RetryScope scope(i < VlLocalVolume::kMaxAttempts);
        failedForGood() = false;
        const int32_t status = attempt();
        if (status != VlLocalVolume::kFailure || failedForGood()) {
            return status;
        }
    }
    VL_LOG_AT(
        volumeLog(), kLogError,
        operation << u": aborting after " << VlLocalVolume::kMaxAttempts << u" failed attempts");
    return VlLocalVolume::kFailure;
}

}  // namespace vl_local_volume
