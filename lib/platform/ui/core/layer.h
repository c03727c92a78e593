// The layer as a whole: test hooks that bring it back to its first state.
#pragma once

namespace ui {

// Destroys every window (with their messages), then forgets queued and sent messages (payloads
// freed), timers, modal loops, input state, classes registered since start, window DCs and
// temporary wrappers, the backend, the system tables, the installed clock, strict mode and
// the UI thread. For tests: each one starts from a fresh layer.
void ResetLayer();
// True while ResetLayer runs (test code whose state is already gone can stay out of it).
bool IsLayerResetting();

// Sends WM_SETTINGCHANGE (`flag`, `section`) to every top-level window and recalculates their
// frames, as the system does when metrics change.
void BroadcastSettingChange(unsigned flag, const char16_t* section);

}  // namespace ui
