// The one retry of the store's lock conflicts. With page locks on, Berkeley DB breaks a
// deadlock between two writers by failing one of them (DB_LOCK_DEADLOCK, or DB_LOCK_NOTGRANTED
// for a lock that may not wait); the loser's work is lost unless it runs again. Every writer
// retries through here: a bounded number of attempts, each after a short back-off that grows
// and is spread out so that the two losers of one conflict do not meet again at once.
#pragma once

#include <string_view>

#include "datastore/bdb/vl_bdb_exception.h"

namespace vl_bdb_retry {

// Attempts of one operation in all, the first included.
inline constexpr int kMaxAttempts = 10;

// Whether `e` is a lock conflict that another attempt can cure.
bool isLockConflict(const VlBdbException& e);

// Waits before attempt `attempt` (2 and up): about 1 ms doubled per attempt up to 32 ms,
// spread at random over half of that again.
void backOff(int attempt);

// Logs, on the store's logger, "<what>: lock conflict, retry <n> of <max>" (so the retries of a
// run can be counted in the log) and counts it for retryCount.
void noteRetry(std::u16string_view what, int attempt);

// Retries noted since the process started (for tests and benchmarks).
long retryCount();

// Marks, on the calling thread, an attempt whose lock conflicts its caller runs again (`retried`:
// every attempt but the last). Within one, a lock conflict is no failure: the store logs it at
// debug level instead of the failed call's warning and the throw's error line, so that a run
// that lost a deadlock and then won it leaves no line of trouble; the last attempt's conflict is
// logged as any failure. Scopes nest (a conflict is quiet while any of them retries).
class RetryScope {
  public:
    explicit RetryScope(bool retried);
    ~RetryScope();
    RetryScope(const RetryScope&) = delete;
    RetryScope& operator=(const RetryScope&) = delete;

  private:
    bool m_retried;
};

// Whether a failure with this Berkeley DB code, met now on this thread, is a lock conflict that
// will be run again (see RetryScope).
bool willRetry(int code);
bool willRetry(const VlBdbException& e);

// Runs `operation` and returns what it returns; a lock conflict it throws runs it again after
// a back-off, up to kMaxAttempts in all, after which the last conflict propagates. Anything
// else propagates at once. The operation must be whole on its own: a single auto-committed
// call, or a transaction it begins and ends itself (a conflict inside a caller's transaction
// is the caller's to retry, whole).
template <class Operation>
decltype(auto) retryLockConflicts(std::u16string_view what, Operation&& operation) {
    for (int attempt = 1;; ++attempt) {
        try {
            const RetryScope scope(attempt < kMaxAttempts);
            return operation();
        } catch (const VlBdbException& e) {
            if (attempt >= kMaxAttempts || !isLockConflict(e)) {
                throw;
            }
        }
        noteRetry(what, attempt + 1);
        backOff(attempt + 1);
    }
}

}  // namespace vl_bdb_retry
