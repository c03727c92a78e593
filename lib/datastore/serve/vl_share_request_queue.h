// VlShareRequestQueue: the share requests waiting to be carried out, taken in turns per user.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "framework/path/vl_path.h"

// Each user's requests wait in the order they were saved (their change ids), whatever order
// they were delivered in; the users take turns, one request each, so that one user's long or
// many requests hold another's back by one request at most. A path already waiting is not
// queued twice (it keeps its place).
//
// Threading: any thread may push; one thread takes. close wakes it for good.
class VlShareRequestQueue {
  public:
    void push(int32_t user, int64_t changeId, const VlPath& path);
    // Waits for the next request; false once the queue is closed.
    bool take(VlPath& path);
    void close();
    // Empty and open again.
    void reset();

  private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bClosed = false;
    // Per user: change id -> path, in the order they are carried out.
    std::map<int32_t, std::multimap<int64_t, VlPath>> m_waiting;
    // The users whose turn comes, in order; each user with waiting requests is in it once.
    std::deque<int32_t> m_turns;
    std::set<std::u16string> m_queuedPaths;
};
