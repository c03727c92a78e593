// VlShareRequestQueue: the share requests waiting to be carried out, taken in turns per user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "framework/base/vl_mutex.h"
#include "framework/path/vl_path.h"

// Each user's requests wait in the order they were saved (their change ids), whatever order
// they were delivered in; the users take turns, one request each, so that one user's many
// requests hold another's back by one request at most (and takeOther lets another user's
// request in while a long one is carried out). A path already waiting is not queued twice (it
// keeps its place).
//
// Threading: any thread may push; one thread takes. close wakes it for good.
class VlShareRequestQueue {
  public:
    void push(int32_t user, int64_t changeId, const VlPath& path);
    // Waits for the next request; false once the queue is closed.
    bool take(VlPath& path);
    enum class Took { kRequest, kWoken, kClosed };
    // Waits for the next request (kRequest), at most until `until` or a wake (kWoken, `path`
    // untouched), without a deadline when none is given.
    Took take(VlPath& path, std::optional<std::chrono::steady_clock::time_point> until);
    // Ends the wait of the taker (or its next one) without a request.
    void wake();
    // Without waiting: the next request of a user other than `user`, whose turn it then was;
    // false when none waits (or the queue is closed).
    bool takeOther(int32_t user, VlPath& path);
    void close();
    // Empty and open again.
    void reset();

  private:
    VlMutex m_lock;
    VlCondition m_wake;
    bool m_bClosed VL_GUARDED_BY(m_lock) = false;
    bool m_bWoken VL_GUARDED_BY(m_lock) = false;
    // Per user: change id -> path, in the order they are carried out.
    std::map<int32_t, std::multimap<int64_t, VlPath>> m_waiting VL_GUARDED_BY(m_lock);
    // The users whose turn comes, in order; each user with waiting requests is in it once.
    std::deque<int32_t> m_turns VL_GUARDED_BY(m_lock);
    std::set<std::u16string> m_queuedPaths VL_GUARDED_BY(m_lock);

    // Takes the next request of the user at `turn`.
    VlPath takeAt(std::deque<int32_t>::iterator turn) VL_REQUIRES(m_lock);
};
