#include "ui/controls/default_font.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/core/paint.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"

using namespace ui;

DefaultFontSpec& FillDefaultLogFont(bool bold, DefaultFontSpec& spec, int height, bool underline) {
    std::memset(&spec, 0, sizeof spec);
    SetFaceName(spec.font, u"Verdana");
    const std::u16string_view fallback = u"Tahoma";
    std::copy(fallback.begin(), fallback.end(), spec.fallbackFace);
    spec.font.lfHeight = height;
    spec.font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    spec.font.lfItalic = 0;
    spec.font.lfUnderline = underline ? 1 : 0;
    return spec;
}

LONG ScaledPointHeight(LONG height, int dpi) {
    const float factor = 96.0f / static_cast<float>(dpi);
    return static_cast<LONG>(static_cast<float>(height) * factor);
}

int ScreenDeviceCaps(int index) {
    const HDC screen = GetDC(nullptr);
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

bool CreateScaledFont(const DefaultFontSpec& spec, CFont& font) {
    LOGFONTW scaled = spec.font;
    const int dpi = ScreenDeviceCaps(LOGPIXELSX);
    scaled.lfHeight = ScaledPointHeight(scaled.lfHeight, dpi > 0 ? dpi : 96);
    if (font.CreatePointFontIndirect(&scaled)) {
        return true;
    }
    const WCHAR* end = std::find(spec.fallbackFace, spec.fallbackFace + 32, u'\0');
    SetFaceName(scaled, std::u16string_view(spec.fallbackFace, end - spec.fallbackFace));
    return font.CreatePointFontIndirect(&scaled) != FALSE;
}
