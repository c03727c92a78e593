// Fonts from LOGFONTs, through the face map onto the fonts fontconfig knows.
//
// The platform's faces map to installed proportional families: "Verdana" (and the other wide
// sans faces: Arial, Trebuchet MS, ...) to "DejaVu Sans"; "Tahoma", "MS Shell Dlg", the other
// dialog faces and an empty face to "DejaVu Sans Condensed". Any other face must be one of the
// family names of the font fontconfig matches for it, else creation fails (so a caller's
// fallback face is tried, as on a system without the face). Characters the face lacks (other
// scripts) are drawn in whatever installed face fontconfig offers for them. Rendering options are
// fixed: grey antialiasing, slight hinting, hint metrics off.
//
// Sizes: lfHeight < 0 is the character (em) height in pixels; > 0 the cell height (ascent +
// descent); 0 the stock GUI size. Text metrics: tmAscent and tmDescent are the shaper's ascent
// and descent rounded to the nearest pixel, tmHeight their sum.
//
// Fontconfig reads its configuration on the first font lookup; a process that pins its fonts
// (tests set FONTCONFIG_FILE) does so before that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// Null when the face is neither mapped nor found, or the LOGFONT is null.
HFONT CreateFontIndirect(const LOGFONTW* logFont);
// As CreateFontIndirect with lfHeight taken as tenths of a point, turned into a character
// height at the vertical dpi of `hdc` (the screen's when null) with integer arithmetic:
// -MulDiv(tenths, dpi, 720) (85 at 96 dpi gives -11). GetObject gives back the converted
// LOGFONT.
HFONT CreatePointFontIndirect(const LOGFONTW* logFont, HDC hdc = nullptr);

namespace gdi {

// The family a face maps to, if it is mapped (faces compare without regard to ASCII case).
std::optional<std::string> MappedFamily(std::u16string_view face);
// Test hooks: maps `face` to `family`, or unmaps it with std::nullopt; ResetFaceMap() puts the
// fixed map back.
void SetFaceMapping(std::u16string_view face, std::optional<std::string> family);
void ResetFaceMap();

// The file of the font a live font resolved to; empty for a dead handle.
std::string FontFile(HFONT font);

// The platform's dialog base units of a font: x = (width of "A".."Z" "a".."z" / 26 + 1) / 2,
// y = tmHeight (integer arithmetic). (0, 0) for a dead handle.
SIZE DialogBaseUnits(HFONT font);

}  // namespace gdi

}  // namespace ui
