// Registered messages: numbers handed out by name at run time.
#pragma once

#include <string_view>

#include "platform/ui/base/win_types.h"

namespace ui {

// The message number registered under `name`, registering it on first use: numbers start at
// 0xC000 and every later call with the same name (compared without regard to ASCII case)
// answers the same number. Answers 0 for an empty name or when the range is used up.
// Thread safe, and usable from static initialisers of any translation unit.
UINT RegisterWindowMessage(std::u16string_view name);

}  // namespace ui
