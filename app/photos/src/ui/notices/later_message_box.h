// A message box asked for from any thread (a worker that finds out late that something could not
// be done), shown on the UI thread.
#pragma once

#include <string>

// Shows the message box `text` with `caption` and the exclamation icon on the UI thread, through
// the store mirror's UI group, owned by the window boxOwner names then; without a store mirror
// nothing is shown. Never blocks.
void showMessageBoxLater(std::u16string text, std::u16string caption);
