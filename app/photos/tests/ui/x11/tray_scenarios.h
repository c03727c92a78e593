// The scenarios of photos-ui-demo for the notification-area icon and the taskbar notifier. A
// frame plays the main frame: it owns the icon (its menu commands come back to it) or the
// notifier (its reports come back to it) and prints what arrives.
//
//   tray      adds icon 119 with its tooltip and prints "icon xid=<X window>" once the host
//             shows it; an opening menu prints "menu xid=<X window>"; the menu's commands and
//             a double click print "WM_COMMAND <id>"; when a new host appears the icon is
//             added again and "re-added icon xid=<X window>" is printed.
//   notifier  prints "frame shown" once its frame is on the display, then shows a notifier
//             (skin 180 × 80, 800 ms out, 15 s stay) and, once it is fully out, prints
//             "notifier xid=<X window> size=180x80" and "text at <x>,<y>" (window
//             coordinates); a click on the text prints "0x847B".
// Each prints "settled" once its windows are on the display.
#pragma once

#include <functional>
#include <string>

namespace photos_ui_demo {

using Say = std::function<void(const std::string&)>;

// Opens the scenario's windows; false for another name or when a window cannot be made.
bool StartTrayScenario(const std::u16string& name, const Say& say);

}  // namespace photos_ui_demo
