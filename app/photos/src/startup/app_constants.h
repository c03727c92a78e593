// Constant objects shared by the application's sources.
#pragma once

#include <array>
#include <string>

#include "platform/ui/base/win_types.h"

// The product name as the EXIF writer and the windows show it.
inline const std::u16string kPhotosProductName = u"Velmorant Photos";
// Separators of an address list: semicolon, comma, blank, line feed, carriage return, tab.
inline const std::u16string kAddressSeparators = u";, \n\r\t";

// The tips dialog's titles and texts; only that dialog fills them.
inline std::array<std::u16string, 20> g_tipTitles;
inline std::array<std::u16string, 20> g_tipTexts;

// The platform class of the owner-drawn menus: 3, the class of every platform this program
// runs on.
inline const int g_osClass = 3;

// The notification area's restart notice.
extern const ui::UINT WM_TASKBARCREATED;

// VLM_TREE_SIZE as the registrations source holds it.
ui::UINT registeredTreeSizeMessage();
