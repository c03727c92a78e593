/*
 * Describes the interface font and creates it at a size corrected for the screen's dpi.
 * FillDefaultLogFont prepares the specification that CreateScaledFont later reads without changing
 * it.
 */
#include "ui/controls/default_font.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"

using namespace ui;

DefaultFontSpec& FillDefaultLogFont(bool bold, DefaultFontSpec& fontSpec, int height,
                                    bool underline) {
    std::memset(&fontSpec, 0, sizeof fontSpec);
    SetFaceName(fontSpec.font, u"Verdana");
    const std::u16string_view fallback = u"Tahoma";
    // The copy writes no terminator; the cleared array supplies it.
    std::copy(fallback.begin(), fallback.end(), fontSpec.fallbackFace);
    fontSpec.font.lfHeight = height;
    fontSpec.font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    fontSpec.font.lfItalic = 0;
    fontSpec.font.lfUnderline = underline ? 1 : 0;
    return fontSpec;
}

LONG ScaledPointHeight(LONG height, int dpi) {
    // At 144 dpi a height of 85 becomes 56.67 and is cut to 56; at 96 dpi it stays 85.
    const float factor = 96.0f / static_cast<float>(dpi);
    return static_cast<LONG>(static_cast<float>(height) * factor);
}

int ScreenDeviceCaps(int index) {
    const HDC screen = GetDC(nullptr);
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

bool CreateScaledFont(const DefaultFontSpec& fontSpec, CFont& font) {
    LOGFONTW scaled = fontSpec.font;
    const int dpi = ScreenDeviceCaps(LOGPIXELSX);
    // A dpi that is not positive counts as 96, which leaves the height unscaled and avoids
    // dividing by zero.
    scaled.lfHeight = ScaledPointHeight(scaled.lfHeight, dpi > 0 ? dpi : 96);
    if (font.CreatePointFontIndirect(&scaled)) {
        return true;
    }
    // The search stops at the array's 32 characters even if no terminator is found.
    const WCHAR* end = std::find(fontSpec.fallbackFace, fontSpec.fallbackFace + 32, u'\0');
    SetFaceName(scaled, std::u16string_view(fontSpec.fallbackFace, end - fontSpec.fallbackFace));
    return font.CreatePointFontIndirect(&scaled) != FALSE;
}
