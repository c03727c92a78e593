// The window a message box of the program belongs to when no window of its own asked for it: a
// box shown after its event (an export that ended, a page that could not be opened), a worker's
// prompt.
#pragma once

#include "platform/ui/base/win_types.h"

// UI thread. The dialog the person is in, when a modal dialog the main window owns (directly or
// through another) runs and shows its caption; else the main window; none before the main window
// exists. An owned box stays above its owner and takes the keyboard on every desktop (its X window
// is transient for the owner's), and a click on the disabled owner brings it forward, so bad news
// never waits unseen beneath the window the person looks at.
ui::HWND boxOwner();
