// VlCountdown: a blocking counter; threads wait until the count has dropped to 0 or below.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Every operation takes the countdown's mutex; waiting releases it. A decrement that brings the
// count below 1 wakes every waiter; each re-tests the count, so a later increment sends them
// back to waiting. The count may go negative and waiters still return.
//
// A countdown shared between threads must outlive every waiter; share it through a
// std::shared_ptr when its creator may return before the last waiter or decrementer.
class VlCountdown {
  public:
    explicit VlCountdown(int32_t count = 0) : m_count(count) {}
    VlCountdown(const VlCountdown&) = delete;
    VlCountdown& operator=(const VlCountdown&) = delete;

    int32_t getCount() const;
    // Replaces the count; wakes the waiters when it is then 0 or below.
    void setCount(int32_t count);
    void increment();
    void decrement();

    // Returns once the count is 0 or below.
    void wait();
    // As wait, but gives up at `deadline` (time of day): false when the deadline passed first,
    // true once the count is 0 or below. A deadline in the past still reports a count at 0.
    bool timedWait(std::chrono::system_clock::time_point deadline);
    // As above with a deadline on the steady clock, which a clock set back or forward does not
    // move: what waits for a span of time waits for that span.
    bool timedWait(std::chrono::steady_clock::time_point deadline);

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    int32_t m_count;
};

// Refers to one countdown (or none) and decrements it at most once: the second release, and
// the destructor after a release, do nothing.
class VlCountdownGuard {
  public:
    VlCountdownGuard() = default;
    explicit VlCountdownGuard(std::shared_ptr<VlCountdown> countdown)
        : m_countdown(std::move(countdown)) {}
    VlCountdownGuard(const VlCountdownGuard&) = delete;
    VlCountdownGuard& operator=(const VlCountdownGuard&) = delete;
    ~VlCountdownGuard() { release(); }

    void release();

  private:
    std::shared_ptr<VlCountdown> m_countdown;
};
