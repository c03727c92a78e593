// Accelerator tables: keys that stand for commands. A table comes from the module's resources
// (shared: loading it again answers the same handle) or is made from entries. Entries with
// FVIRTKEY match WM_KEYDOWN/WM_SYSKEYDOWN of their virtual key when Shift, Ctrl and Alt are
// down exactly as FSHIFT, FCONTROL and FALT say; others match the character of WM_CHAR/
// WM_SYSCHAR. UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/res/resource_types.h"

namespace ui {

// Null when the module has no table `id`.
HACCEL LoadAccelerators(HINSTANCE module, UINT id);
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// Copies at most `count` entries (all with a null buffer: answers the count).
int CopyAcceleratorTable(HACCEL table, ACCEL* entries, int count);
// When `msg` is a key of the table: sends WM_COMMAND (the command in the low word, 1 in the
// high word, lParam 0) to `hwnd` and answers non-zero; otherwise 0.
int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg);

}  // namespace ui
