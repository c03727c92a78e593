/*
 * Supplies the process-wide current clock: an atomic pointer selects the installed clock, and null
 * falls back to a steady clock built on first use.
 */
#include "platform/ui/base/clock.h"

namespace ui {
namespace {

SteadyClock& steadyClock() {
    static SteadyClock instance;
    return instance;
}

std::atomic<Clock*> g_current{nullptr};

}  // namespace

std::chrono::milliseconds SteadyClock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void FakeClock::set(std::chrono::milliseconds time) {
    long long current = m_now.load();
    // A failed exchange reloads `current`, so the loop ends once another thread has moved the time
    // to `time` or beyond.
    while (time.count() > current && !m_now.compare_exchange_weak(current, time.count())) {
    }
}

Clock& CurrentClock() {
    Clock* clock = g_current.load();
    return clock != nullptr ? *clock : steadyClock();
}

void SetCurrentClock(Clock* clock) {
    g_current.store(clock);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(CurrentClock().now().count());
}

}  // namespace ui
