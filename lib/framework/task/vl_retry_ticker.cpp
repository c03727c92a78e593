#include "framework/task/vl_retry_ticker.h"

#include <exception>
#include <utility>

VlRetryTicker::VlRetryTicker(std::chrono::milliseconds interval, std::function<bool()> tick)
    : m_interval(interval), m_tick(std::move(tick)) {}

VlRetryTicker::~VlRetryTicker() {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void VlRetryTicker::arm() {
    const std::lock_guard<std::mutex> guard(m_lock);
    ++m_arms;
    if (m_bArmed || m_bStopping) {
        return;
    }
    m_bArmed = true;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void VlRetryTicker::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bArmed || m_bStopping; });
        if (m_bStopping) {
            return;
        }
        // A clock set back or forward moves neither the beat nor the stop.
        const auto due = std::chrono::steady_clock::now() + m_interval;
        if (m_wake.wait_until(lock, due, [this] { return m_bStopping; })) {
            return;
        }
        const uint64_t arms = m_arms;
        lock.unlock();
        bool again = false;
        try {
            again = m_tick();
        } catch (const std::exception&) {
            again = true;  // the work is still held: the next beat tries it again
        }
        lock.lock();
        // Work held while the tick ran keeps the beat going.
        if (!again && arms == m_arms) {
            m_bArmed = false;
        }
    }
}
