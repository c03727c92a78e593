// Showing the person a folder with the desktop's opener, and telling them where it is when it
// cannot be shown: no opener on PATH, or one that ends in failure.
#pragma once

#include <string>

#include "platform/ui/base/win_types.h"

// Opens `path` (with `select`, the folder that holds it). When the opener cannot be started,
// the message box `text` with `caption` is shown at once, owned by `owner` (null: by boxOwner's
// window); when it starts and
// then ends in failure, the same box is shown later on the UI thread (through the store mirror's
// UI group; without a mirror nothing more is told).
void openFolderOrTell(ui::HWND owner, const std::u16string& path, bool select,
                      const std::u16string& text, const std::u16string& caption);
