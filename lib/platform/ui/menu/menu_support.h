// Installs what lower components ask of the menu component: the menu band of core's non-client
// model and the MFC-shaped classes' hooks (frames' menus and accelerators, owner-drawn items
// through menu objects). Creating a menu installs them; programs linked with the whole layer
// have them from static initialisation; a test driver calls InstallMenuSupport itself.
#pragma once

namespace ui {

// Idempotent; any thread (it only sets the hooks).
void InstallMenuSupport();

}  // namespace ui
