// The export scenario of photos-ui-demo: the export dialog over the album "Trip" of three photos
// (1600 × 1200, 1200 × 1600 and 2000 × 1000 JPEGs made with ImageMagick), imported through the
// program's import into a store of the scene's own, with the file cache running over it as in
// the program; the pictures folder is the environment's (XDG user dirs). Once the dialog is on the
// display with the focus on its size list, it prints "dialog xid=<X window> size=<w>x<h>",
// "common base at <x>,<y>", "base name at <x>,<y>" and "export at <x>,<y>" (window coordinates
// of the dialog) and "settled". When the dialog has ended it prints "folder <path>", the folder
// it shows (where an export writes, and which it opens), then "exports 0" once the status line's
// export count is back at 0 with every export started ended, and the program ends with 0. With
// `headless` (the headless backend) the dialog is cancelled once settled.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/mfc/c_wnd.h"

namespace photos_ui_demo {

// Opens the scene over `frame`; false when its store or pictures cannot be made.
bool StartExportScenario(ui::CWnd& frame, const std::function<void(const std::string&)>& say,
                         bool headless);

}  // namespace photos_ui_demo
