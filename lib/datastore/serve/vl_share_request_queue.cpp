/*
 * Hands out waiting requests in turns across users and by change id within one user. push files a
 * request and queues its user's turn; the take methods go through takeAt, which removes the
 * request and sends the user to the back if more wait. One lock guards all the state, and once
 * closed the queue hands out nothing until reset.
 */
#include "datastore/serve/vl_share_request_queue.h"

#include <algorithm>
#include <cassert>

void VlShareRequestQueue::push(int32_t user, int64_t changeId, const VlPath& path) {
    {
        VlMutexLock guard(m_lock);
        // The closed test comes first, so a refused path is not left in m_queuedPaths, where it
        // would block a later push.
        if (m_bClosed || !m_queuedPaths.insert(path.getText()).second) {
            return;
        }
        auto& waiting = m_waiting[user];
        if (waiting.empty()) {
            m_turns.push_back(user);
        }
        waiting.emplace(changeId, path);
    }
    m_wake.notifyOne();
}

bool VlShareRequestQueue::take(VlPath& path) {
    VlMutexLock guard(m_lock);
    m_wake.wait(guard, [this]() VL_REQUIRES(m_lock) { return m_bClosed || !m_turns.empty(); });
    if (m_bClosed) {
        return false;
    }
    path = takeAt(m_turns.begin());
    return true;
}

VlShareRequestQueue::Took VlShareRequestQueue::take(
    VlPath& path, std::optional<std::chrono::steady_clock::time_point> until) {
    VlMutexLock guard(m_lock);
    const auto ready = [this]() VL_REQUIRES(m_lock) {
        return m_bClosed || m_bWoken || !m_turns.empty();
    };
    if (until) {
        m_wake.waitUntil(guard, *until, ready);
    } else {
        m_wake.wait(guard, ready);
    }
    if (m_bClosed) {
        return Took::kClosed;
    }
    // The wake is spent even when a request is returned with it. A passed deadline with no request
    // also comes out as kWoken.
    m_bWoken = false;
    if (m_turns.empty()) {
        return Took::kWoken;
    }
    path = takeAt(m_turns.begin());
    return Took::kRequest;
}

void VlShareRequestQueue::wake() {
    {
        VlMutexLock guard(m_lock);
        m_bWoken = true;
    }
    m_wake.notifyAll();
}

bool VlShareRequestQueue::takeOther(int32_t user, VlPath& path) {
    VlMutexLock guard(m_lock);
    if (m_bClosed) {
        return false;
    }
    const auto turn = std::find_if(m_turns.begin(), m_turns.end(),
                                   [user](int32_t waiting) { return waiting != user; });
    if (turn == m_turns.end()) {
        return false;
    }
    // The skipped user keeps its place: with turns 5, 7, 9 and user 5, the request of 7 is taken
    // and, if 7 has more, the turns become 5, 9, 7.
    path = takeAt(turn);
    return true;
}

VlPath VlShareRequestQueue::takeAt(std::deque<int32_t>::iterator turn) {
    const int32_t user = *turn;
    m_turns.erase(turn);
    auto found = m_waiting.find(user);
    // Invariant: a user in m_turns has at least one waiting request.
    assert(found != m_waiting.end() && !found->second.empty());
    auto first = found->second.begin();
    VlPath path = first->second;
    found->second.erase(first);
    // From here the same path can be queued again, even while the taken request is being carried
    // out.
    m_queuedPaths.erase(path.getText());
    if (found->second.empty()) {
        m_waiting.erase(found);
    } else {
        m_turns.push_back(user);
    }
    return path;
}

void VlShareRequestQueue::close() {
    {
        VlMutexLock guard(m_lock);
        m_bClosed = true;
    }
    m_wake.notifyAll();
}

void VlShareRequestQueue::reset() {
    VlMutexLock guard(m_lock);
    m_bClosed = false;
    m_bWoken = false;
    m_waiting.clear();
    m_turns.clear();
    m_queuedPaths.clear();
}
