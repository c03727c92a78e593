// The shaper's state shared by the font and text code (private to gdi/): one font map and one
// context with the fixed options, guarded by one lock. Every call into the shaper holds it.
#pragma once

#include <pango/pangocairo.h>

#include <mutex>
#include <string_view>

namespace ui::gdi {

std::recursive_mutex& pangoLock();
// The shared context; the caller holds pangoLock().
PangoContext* pangoContext();
PangoFontMap* pangoFontMap();

// Pango units (1/1024 pixel) rounded to whole pixels.
int pangoPixels(int units);

}  // namespace ui::gdi
