// The UI thread: the one thread that owns windows, their DCs, timers and menus.
//
// The first thread that makes a window call (or calls InitUiThread) becomes the UI thread,
// until ResetLayer. Every call that belongs to it checks the calling thread, also in optimised
// builds: from another thread the call is logged on "ui" with the function's name and refused
// (it answers its failure value); in strict mode the process aborts instead, naming the
// function, so tests catch such calls. Strict mode is set by the test desktop and, for a
// program, by the environment variable VL_UI_STRICT=1.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

// Makes the calling thread the UI thread; false when another thread already is.
bool InitUiThread();
// Whether the calling thread is the UI thread (false before there is one).
bool IsUiThread();
// The UI thread's id as GetCurrentThreadId answers it (0 before there is one).
DWORD UiThreadId();
// The calling thread's id (the kernel's thread id).
DWORD GetCurrentThreadId();

void SetStrictThreadChecks(bool strict);
bool StrictThreadChecks();

namespace core {
// True on the UI thread (claiming it when there is none yet). Otherwise logs or aborts, as
// above, naming `function`, and answers false.
bool CheckUiThread(const char* function);
// Forgets the UI thread (ResetLayer).
void ForgetUiThread();
}  // namespace core

}  // namespace ui
