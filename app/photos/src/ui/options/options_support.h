// Helpers the options sheet's pages share: message boxes from string ids and the global
// preferences record of the store mirror.
#pragma once

#include "platform/ui/base/win_types.h"

class VlPhotosDesktopGlobalPreferences;

namespace options_support {

// A message box with the texts of string ids `text` and `caption`.
int messageBox(ui::HWND owner, ui::UINT text, ui::UINT caption, ui::UINT type);
// The mirror's global preferences; none before the store mirror has them.
VlPhotosDesktopGlobalPreferences* globalPreferences();
// Saves the global preferences through the mirror's result set; nothing without one.
void saveGlobalPreferences();

}  // namespace options_support
