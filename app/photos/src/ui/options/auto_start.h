// The start-up entry the General page shows and changes: the autostart file the program writes
// into the start-up folder so it starts at log-in.
#pragma once

// Whether the start-up folder holds the program's autostart entry.
bool IsAutoStartEnabled();
// Writes the entry (enable) or deletes it; a failed delete is logged, never shown.
void UpdateAutoRestartRegistry(bool enable);
