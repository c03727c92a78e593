/*
 * Keeps all timers in one list and hands out those that are due, one per call, as WM_TIMER
 * messages. Nothing fires by itself: NextTimerDue gives the time to wait for, and TakeDueTimer
 * picks a timer and re-arms it. Both read the same clock as SetTimer, so due times are comparable.
 */
#include "platform/ui/core/timers.h"

#include <algorithm>
#include <vector>

#include "platform/ui/base/clock.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/ui_thread.h"

namespace ui {
namespace core {
namespace {

using std::chrono::milliseconds;

// The pair of `hwnd` and `id` identifies a timer; two windows may use the same id.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    milliseconds period;
    milliseconds due;
    TIMERPROC proc;
};

struct Timers {
    std::vector<Timer> list;  // in the order they were set
    UINT_PTR nextThreadId = 1;
};

Timers& timers() {
    // Allocated once and not freed, so the list is still usable while other static objects are
    // destroyed at exit.
    static Timers* s_timers = new Timers();
    return *s_timers;
}

}  // namespace

std::optional<milliseconds> NextTimerDue() {
    std::optional<milliseconds> next;
    for (const Timer& t : timers().list) {
        if (!next || t.due < *next) {
            next = t.due;
        }
    }
    return next;
}

std::optional<MSG> TakeDueTimer(HWND filter, bool remove) {
    const milliseconds now = CurrentClock().now();
    Timer* chosen = nullptr;
    for (Timer& t : timers().list) {
        // The longest overdue timer wins: at 120, one due at 90 goes before one due at 100. The
        // strict comparison leaves ties to the timer earlier in the list.
        if (t.due <= now && (filter == nullptr || t.hwnd == filter) &&
            (chosen == nullptr || t.due < chosen->due)) {
            chosen = &t;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    // A 16 ms timer due at 100 but taken at 150 is next due at 166, not 116.
    if (remove) {
        // However late it is, the timer fires once and is next due a period from now.
        chosen->due = now + chosen->period;
    }
    POINT cursor;
    GetCursorPos(&cursor);
    return MSG{chosen->hwnd,
               WM_TIMER,
               chosen->id,
               reinterpret_cast<LPARAM>(chosen->proc),
               static_cast<DWORD>(now.count()),
               cursor};
}

void KillWindowTimers(HWND hwnd) {
    auto& list = timers().list;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        list.end());
}

void ResetTimers() {
    timers().list.clear();
    timers().nextThreadId = 1;
}

}  // namespace core

using namespace core;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!CheckUiThread("SetTimer")) {
        return 0;
    }
    if (hwnd != nullptr && FindWindowRecord(hwnd) == nullptr) {
        return 0;
    }
    // Without a window the caller's id is ignored and replaced by a fresh one, so such a call adds
    // a timer and does not reset one.
    if (hwnd == nullptr) {
        id = timers().nextThreadId++;
    }
    const milliseconds period(std::max<UINT>(elapse, kMinimumTimerPeriod));
    const milliseconds due = CurrentClock().now() + period;
    // Resetting a timer keeps its place in the list, and so its rank among timers due at the same
    // time.
    for (Timer& t : timers().list) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = due;
            t.proc = proc;
            return id;
        }
    }
    timers().list.push_back(Timer{hwnd, id, period, due, proc});
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!CheckUiThread("KillTimer")) {
        return FALSE;
    }
    auto& list = timers().list;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == list.end()) {
        return FALSE;
    }
    list.erase(it);
    return TRUE;
}

}  // namespace ui
