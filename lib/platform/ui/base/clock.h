// The layer's clock: timers, message times, double-click intervals and tick counts read it, so
// tests can run them on a fake clock that moves only when told.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/ui/base/win_types.h"

namespace ui {

// Milliseconds since an arbitrary start; never goes backwards.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::milliseconds now() const = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
  public:
    std::chrono::milliseconds now() const override;
};

// Time that moves only by advance() or set(). Thread safe.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::chrono::milliseconds start = std::chrono::milliseconds(0))
        : m_now(start.count()) {}
    std::chrono::milliseconds now() const override {
        return std::chrono::milliseconds(m_now.load());
    }
    void advance(std::chrono::milliseconds step) { m_now += step.count(); }
    // Moves to `time`; a time before the present is ignored, as the clock never goes back.
    void set(std::chrono::milliseconds time);

  private:
    std::atomic<long long> m_now;
};

// The clock the layer reads: the steady clock unless a test installed another.
Clock& CurrentClock();
// Installs `clock` (null: the steady clock again). The clock must outlive its installation.
void SetCurrentClock(Clock* clock);

// CurrentClock() in milliseconds, modulo 2^32.
DWORD GetTickCount();

}  // namespace ui
