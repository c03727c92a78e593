// The options scenario of photos-ui-demo: the full options sheet over a store of its own (the
// configuration and data homes moved into that store's folder, so the program's start-up entry
// and free space are the scene's own). Once the sheet is on the display it prints
// "sheet xid=<X window> size=<w>x<h>", "slideshow tab at <x>,<y>" and "delay at <x>,<y>" (window
// coordinates of the sheet) and "settled". OK prints "PREF_DELAY_IN_SLIDESHOW <seconds>" as read
// back from the store and ends the program with 0; Cancel prints "cancelled" and ends with 0.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/mfc/c_wnd.h"

namespace photos_ui_demo {

// Opens the scene over `frame`; false when its store cannot be made.
bool StartOptionsScenario(ui::CWnd& frame, const std::function<void(const std::string&)>& say);

}  // namespace photos_ui_demo
