/*
 * Keeps photos in one of two states, waiting or held after a failed attempt, and hands them to a
 * consumer one at a time, rotating between users. push and hold fill the two sides, and a take
 * first moves whatever has come due from held to waiting, then picks the next one. One mutex
 * guards all state, and a path is never both waiting and held. After close nothing is accepted or
 * handed out until reset.
 */
#include "c_photo_variant_queue.h"

#include <algorithm>
#include <cassert>

void CPhotoVariantQueue::push(int32_t user, const VlPath& path) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_bClosed) {
            return;
        }
        // Delivered again while held: its record changed, so it is tried now.
        if (const auto held = m_heldPaths.find(path.getText()); held != m_heldPaths.end()) {
            // Copies the pair, because erasing the map entry below would destroy it. The user's
            // list may end up empty here, so releaseDue and nextDue check for that.
            const auto [owner, at] = held->second;
            m_held[owner].paths.erase(at);
            m_heldPaths.erase(held);
        }
        queue(user, path);
    }
    m_wake.notify_one();
}

void CPhotoVariantQueue::queue(int32_t user, const VlPath& path) {
    if (!m_queuedPaths.insert(path.getText()).second) {
        return;
    }
    auto& waiting = m_waiting[user];
    if (waiting.empty()) {
        m_turns.push_back(user);
    }
    waiting.push_back(path);
}

bool CPhotoVariantQueue::take(int32_t& user, VlPath& path) {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_bClosed) {
        // Runs again after every wake-up, so a spurious or early one only recomputes the deadline.
        releaseDue(Clock::now());
        if (takeNext(user, path)) {
            return true;
        }
        if (const std::optional<Clock::time_point> due = nextDue()) {
            m_wake.wait_until(guard, *due);
        } else {
            m_wake.wait(guard);
        }
    }
    return false;
}

bool CPhotoVariantQueue::takeAt(Clock::time_point now, int32_t& user, VlPath& path) {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_bClosed) {
        return false;
    }
    releaseDue(now);
    return takeNext(user, path);
}

bool CPhotoVariantQueue::takeNext(int32_t& user, VlPath& path) {
    if (m_turns.empty()) {
        return false;
    }
    user = m_turns.front();
    m_turns.pop_front();
    auto found = m_waiting.find(user);
    // Invariant: a user in m_turns has at least one waiting photo.
    assert(found != m_waiting.end() && !found->second.empty());
    path = found->second.front();
    found->second.pop_front();
    // Forgotten as soon as it is taken, so a delivery while its copy is being made queues it
    // again.
    m_queuedPaths.erase(path.getText());
    if (found->second.empty()) {
        m_waiting.erase(found);
    } else {
        // Back of the line: with A holding three photos and B one, the order is A1, B1, A2, A3.
        m_turns.push_back(user);
    }
    return true;
}

void CPhotoVariantQueue::hold(int32_t user, const VlPath& path, Clock::time_point now) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const std::u16string& text = path.getText();
        // Delivered again meanwhile (it waits already), or held twice: tried once.
        if (m_bClosed || m_queuedPaths.count(text) != 0 || m_heldPaths.count(text) != 0) {
            return;
        }
        Held& held = m_held[user];
        m_heldPaths.emplace(text, std::make_pair(user, held.paths.insert(held.paths.end(), path)));
        // Writing failed just now: the user's next attempt waits a whole interval.
        held.retryAt = now + kRetryInterval;
    }
    // A consumer sleeping without a deadline must wake to compute one from this photo.
    m_wake.notify_one();
}

void CPhotoVariantQueue::written(Clock::time_point now) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_heldPaths.empty() || m_releaseAllAt) {
            return;
        }
        // With the last full release at 100 s, a copy written at 103 s schedules the next for 110
        // s, while one written at 115 s releases at once.
        m_releaseAllAt = m_lastReleaseAll ? std::max(now, *m_lastReleaseAll + kRetryInterval) : now;
    }
    m_wake.notify_one();
}

void CPhotoVariantQueue::releaseDue(Clock::time_point now) {
    if (m_releaseAllAt && *m_releaseAllAt <= now) {
        releaseAll(now);
        return;
    }
    for (auto it = m_held.begin(); it != m_held.end();) {
        Held& held = it->second;
        if (!held.paths.empty() && held.retryAt <= now) {
            // The oldest one tells whether writing works again; the others wait for it.
            m_heldPaths.erase(held.paths.front().getText());
            queue(it->first, held.paths.front());
            held.paths.pop_front();
            held.retryAt = now + kRetryInterval;
        }
        it = held.paths.empty() ? m_held.erase(it) : std::next(it);
    }
}

void CPhotoVariantQueue::releaseAll(Clock::time_point now) {
    for (auto& [user, held] : m_held) {
        for (const VlPath& path : held.paths) {
            queue(user, path);
        }
    }
    m_held.clear();
    m_heldPaths.clear();
    m_releaseAllAt.reset();
    m_lastReleaseAll = now;
}

std::optional<CPhotoVariantQueue::Clock::time_point> CPhotoVariantQueue::nextDue() const {
    std::optional<Clock::time_point> due = m_releaseAllAt;
    for (const auto& [user, held] : m_held) {
        // A pending full release competes with each user's own retry time, and the earliest wins.
        if (!held.paths.empty() && (!due || held.retryAt < *due)) {
            due = held.retryAt;
        }
    }
    return due;
}

size_t CPhotoVariantQueue::heldCount() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_heldPaths.size();
}

void CPhotoVariantQueue::close() {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, so a consumer between its check and its wait cannot miss the
        // wake-up.
        m_bClosed = true;
    }
    m_wake.notify_all();
}

// Call only once the consumer's take has returned false: one that has not yet seen the closed flag
// would go on waiting.
void CPhotoVariantQueue::reset() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_bClosed = false;
    m_waiting.clear();
    m_turns.clear();
    m_queuedPaths.clear();
    m_held.clear();
    m_heldPaths.clear();
    m_releaseAllAt.reset();
    m_lastReleaseAll.reset();
}
