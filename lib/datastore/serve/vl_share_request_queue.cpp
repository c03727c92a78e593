#include "datastore/serve/vl_share_request_queue.h"

#include <cassert>

void VlShareRequestQueue::push(int32_t user, int64_t changeId, const VlPath& path) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_bClosed || !m_queuedPaths.insert(path.getText()).second) {
            return;
        }
        auto& waiting = m_waiting[user];
        if (waiting.empty()) {
            m_turns.push_back(user);
        }
        waiting.emplace(changeId, path);
    }
    m_wake.notify_one();
}

bool VlShareRequestQueue::take(VlPath& path) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return m_bClosed || !m_turns.empty(); });
    if (m_bClosed) {
        return false;
    }
    const int32_t user = m_turns.front();
    m_turns.pop_front();
    auto found = m_waiting.find(user);
    // Invariant: a user in m_turns has at least one waiting request.
    assert(found != m_waiting.end() && !found->second.empty());
    auto first = found->second.begin();
    path = first->second;
    found->second.erase(first);
    m_queuedPaths.erase(path.getText());
    if (found->second.empty()) {
        m_waiting.erase(found);
    } else {
        m_turns.push_back(user);
    }
    return true;
}

void VlShareRequestQueue::close() {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_bClosed = true;
    }
    m_wake.notify_all();
}

void VlShareRequestQueue::reset() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_bClosed = false;
    m_waiting.clear();
    m_turns.clear();
    m_queuedPaths.clear();
}
