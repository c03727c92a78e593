/*
 * Holds the id of the UI thread in one atomic, 0 while nobody has claimed it, and compares callers
 * against it. CheckUiThread goes through InitUiThread, so the first checked call claims the role
 * as a side effect, while IsUiThread only looks.
 */
#include "platform/ui/core/ui_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/log/vl_log.h"

namespace ui {
namespace {

VlLogger* uiLog() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui");
    return s_log;
}

std::atomic<DWORD> s_uiThread{0};

bool strictFromEnvironment() {
    const char* value = std::getenv("VL_UI_STRICT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::atomic<bool> s_strict{strictFromEnvironment()};

}  // namespace

DWORD GetCurrentThreadId() {
    thread_local const DWORD t_id = static_cast<DWORD>(::syscall(SYS_gettid));
    return t_id;
}

bool InitUiThread() {
    DWORD expected = 0;
    const DWORD self = GetCurrentThreadId();
    // A failed exchange writes the current owner into `expected`. With owner 10, a call from
    // thread 10 fails the exchange but passes the second test; one from thread 11 fails both.
    return s_uiThread.compare_exchange_strong(expected, self) || expected == self;
}

bool IsUiThread() {
    return s_uiThread.load() == GetCurrentThreadId();
}

DWORD UiThreadId() {
    return s_uiThread.load();
}

void SetStrictThreadChecks(bool strict) {
    s_strict = strict;
}

bool StrictThreadChecks() {
    return s_strict;
}

namespace core {

bool CheckUiThread(const char* function) {
    if (InitUiThread()) {
        return true;
    }
    if (s_strict) {
        std::fprintf(stderr, "ui: %s called off the UI thread\n", function);
        std::fflush(stderr);
        std::abort();
    }
    VL_LOG(uiLog(), kLogError, function << u" called off the UI thread; refused");
    return false;
}

void ForgetUiThread() {
    s_uiThread = 0;
}

}  // namespace core
}  // namespace ui
