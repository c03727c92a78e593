/*
 * Keeps the state behind the retry loop: a process-wide tally and a per-thread count of open
 * retrying scopes. Unwinding a failed attempt closes its scope before the loop's handler runs, so
 * noteRetry and backOff come between attempts.
 */
#include "datastore/bdb/vl_bdb_retry.h"

#include <db_cxx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "datastore/bdb/vl_bdb_log.h"
#include "framework/log/vl_log.h"

namespace vl_bdb_retry {

namespace {

std::atomic<long> s_retries{0};
// Retrying scopes open on this thread.
thread_local int t_retryingScopes = 0;

}  // namespace

bool isLockConflict(const VlBdbException& e) {
    return e.getCode() == DB_LOCK_DEADLOCK || e.getCode() == DB_LOCK_NOTGRANTED;
}

RetryScope::RetryScope(bool retried) : m_retried(retried) {
    if (m_retried) {
        ++t_retryingScopes;
    }
}

// Lowers the count only if the constructor raised it, so the last attempt's scope leaves enclosing
// ones counted.
RetryScope::~RetryScope() {
    if (m_retried) {
        --t_retryingScopes;
    }
}

bool willRetry(int code) {
    return t_retryingScopes > 0 && (code == DB_LOCK_DEADLOCK || code == DB_LOCK_NOTGRANTED);
}

bool willRetry(const VlBdbException& e) {
    return willRetry(e.getCode());
}

void backOff(int attempt) {
    if (attempt < 2) {
        return;
    }
    // Attempt 2 gives 1000, attempt 7 and later 32000, so the longest wait is 48 ms; the early
    // return keeps the shift from going negative.
    const int base = 1000 << std::min(attempt - 2, 5);  // microseconds
    // One generator per thread needs no lock.
    thread_local std::minstd_rand random(std::random_device{}());
    const int spread = std::uniform_int_distribution<int>(0, base / 2)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(base + spread));
}

void noteRetry(std::u16string_view what, int attempt) {
    s_retries.fetch_add(1, std::memory_order_relaxed);
    VL_LOG(bdbLog(), kLogInfo,
           what << u": lock conflict, retry " << attempt << u" of " << kMaxAttempts);
}

long retryCount() {
    return s_retries.load(std::memory_order_relaxed);
}

}  // namespace vl_bdb_retry
