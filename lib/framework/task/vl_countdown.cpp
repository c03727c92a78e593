/*
 * Guards one counter with a mutex and blocks waiters on a condition variable until it is 0 or
 * below; a guard object hands in its single decrement through the same path.
 */
#include "framework/task/vl_countdown.h"

int32_t VlCountdown::getCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void VlCountdown::setCount(int32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = count;
    if (m_count < 1) {
        m_cond.notify_all();
    }
}

// Nobody is notified, since a higher count cannot release a waiter.
void VlCountdown::increment() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
}

void VlCountdown::decrement() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_count;
    // Notified under the mutex: a waiter cannot return (and perhaps destroy the countdown) before
    // this call is done with the condition.
    if (m_count < 1) {
        m_cond.notify_all();
    }
}

void VlCountdown::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is tested before sleeping, so a wait at 0 returns at once.
    m_cond.wait(lock, [this] { return m_count <= 0; });
}

bool VlCountdown::timedWait(std::chrono::system_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_until(lock, deadline, [this] { return m_count <= 0; });
}

bool VlCountdown::timedWait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_until(lock, deadline, [this] { return m_count <= 0; });
}

void VlCountdownGuard::release() {
    if (m_countdown) {
        // The local pointer keeps the countdown alive through the decrement, while the guard is
        // already empty.
        std::shared_ptr<VlCountdown> countdown = std::move(m_countdown);
        m_countdown.reset();
        countdown->decrement();
    }
}
