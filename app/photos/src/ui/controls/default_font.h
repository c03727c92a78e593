// The fonts of the interface: one face ("Verdana", else "Tahoma") at a size in tenths of a point
// that keeps its 96-dpi pixel size whatever the screen's dpi.
//
//   DefaultFontSpec fontSpec;
//   FillDefaultLogFont(true, fontSpec, 85, false);   // 8.5 points, bold
//   CFont font;
//   CreateScaledFont(fontSpec, font);
//
// UI thread only (fonts are layer objects).
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {
class CFont;
}

struct DefaultFontSpec {
    // lfHeight holds the size in tenths of a point.
    ui::LOGFONTW font;
    // Used when the font cannot be made with lfFaceName.
    ui::WCHAR fallbackFace[32];
};

// Clears `fontSpec` and fills it: face "Verdana", fallback "Tahoma", lfHeight `height` (tenths of
// a point), weight 700 when `bold` else 400, not italic, underlined when `underline`.
DefaultFontSpec& FillDefaultLogFont(bool bold, DefaultFontSpec& fontSpec, int height,
                                    bool underline);

// GetDeviceCaps(`index`) of the screen's DC (LOGPIXELSX, LOGPIXELSY: the screen's dpi).
int ScreenDeviceCaps(int index);

// `height` (tenths of a point) scaled by 96 / `dpi` in single precision, truncated toward zero,
// so that the point size turned into pixels at `dpi` gives the pixel size of 96 dpi.
ui::LONG ScaledPointHeight(ui::LONG height, int dpi);

// Creates `font` from `fontSpec` with its height scaled for the screen's dpi (ScaledPointHeight
// of LOGPIXELSX), taken as tenths of a point at the screen's vertical dpi; with the fallback
// face when lfFaceName cannot be made. False when neither can (`font` stays empty).
bool CreateScaledFont(const DefaultFontSpec& fontSpec, ui::CFont& font);
