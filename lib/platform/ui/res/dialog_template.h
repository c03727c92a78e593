// Dialog units: the geometry of dialog templates. One horizontal unit is a quarter of the
// template font's base width and one vertical unit an eighth of its height (gdi/font.h,
// DialogBaseUnits), so templates keep their proportions with their font.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/res/resource_types.h"

namespace ui::res {

// The template's font: its face at its point size, converted at the screen's dpi
// (-MulDiv(points, dpi, 72)); the stock GUI font when the template names none.
LOGFONTW TemplateLogFont(const DialogTemplate& dialog);
// The base units of that font; (0, 0) when it cannot be created.
SIZE TemplateBaseUnits(const DialogTemplate& dialog);
// Dialog units to pixels: x · base.cx / 4 and y · base.cy / 8, rounded.
RECT DialogUnitsToPixels(const RECT& units, SIZE base);

}  // namespace ui::res
