// Timers on the layer's clock (base/clock.h): WM_TIMER to a window, or a call of the timer's
// procedure.
//
// Periods are at least 16 ms (callers that ask for 1 ms were written for a tick of about
// 15.6 ms). A timer is due a period after it was set and again a period after each firing; one
// that is overdue, by however much, fires once. WM_TIMER comes after every other message of a
// turn. UI thread only.
#pragma once

#include <chrono>
#include <optional>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

inline constexpr UINT kMinimumTimerPeriod = 16;

// Sets (or resets: a new period, due a period from now) timer `id` of `hwnd` and answers the
// id; with a null window a new id. 0 for a dead window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace core {
// The earliest time any timer is due, on the layer's clock; nothing without timers.
std::optional<std::chrono::milliseconds> NextTimerDue();
// Takes the first timer due now that matches the filter and re-arms it: its WM_TIMER message.
// With `remove` false the timer is only looked at.
std::optional<MSG> TakeDueTimer(HWND filter, bool remove);
}  // namespace core

}  // namespace ui
