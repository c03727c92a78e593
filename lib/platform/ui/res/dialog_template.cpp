/*
 * Works out a dialog template's font, measures that font's base units, and scales rectangles from
 * dialog units to pixels with them.
 */
#include "platform/ui/res/dialog_template.h"

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"

namespace ui::res {

LOGFONTW TemplateLogFont(const DialogTemplate& dialog) {
    if (dialog.fontFace.empty() || dialog.pointSize == 0) {
        return StockGuiLogFont();
    }
    LOGFONTW font{};
    // A negative height asks for character height without internal leading: 9 points at 96 dpi
    // give -12.
    font.lfHeight = -MulDiv(dialog.pointSize, ScreenDpi(), 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    SetFaceName(font, dialog.fontFace);
    return font;
}

SIZE TemplateBaseUnits(const DialogTemplate& dialog) {
    const LOGFONTW logFont = TemplateLogFont(dialog);
    HFONT font = CreateFontIndirect(&logFont);
    if (font == nullptr) {
        return SIZE{0, 0};
    }
    const SIZE base = gdi::DialogBaseUnits(font);
    DeleteObject(font);
    return base;
}

RECT DialogUnitsToPixels(const RECT& units, SIZE base) {
    // With a base of 6 by 13, a width of 50 becomes 75 and a height of 14 becomes 22.75, rounded
    // to 23.
    return RECT{MulDiv(units.left, base.cx, 4), MulDiv(units.top, base.cy, 8),
                MulDiv(units.right, base.cx, 4), MulDiv(units.bottom, base.cy, 8)};
}

}  // namespace ui::res
