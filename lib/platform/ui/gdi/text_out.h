// Text: drawing a run at a point, laying text out in a rectangle, and measuring, in the font
// selected into the DC and its text colour. In OPAQUE background mode the cells behind the text
// take the background colour.
#pragma once

#include <string_view>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// `count` units of `text` (-1: up to the first zero unit).
BOOL TextOut(HDC hdc, int x, int y, const char16_t* text, int count);
// Placed by the DC's text alignment (TA_LEFT/CENTER/RIGHT with TA_TOP/BASELINE/BOTTOM).
// ETO_OPAQUE fills `rect` with the background colour first; ETO_CLIPPED keeps every pixel
// outside `rect` as it was. Per-character advances (`dx`) are not supported and ignored.
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                UINT count, const INT* dx);
// Lays out and draws `text` in `rect`: DT_LEFT/CENTER/RIGHT; DT_SINGLELINE with DT_TOP/VCENTER/
// BOTTOM; otherwise one line per line break, and with DT_WORDBREAK lines broken between words
// to fit the width (a word wider than the rectangle stands alone); lines follow each other at
// tmHeight. DT_END_ELLIPSIS shortens a line that does not fit until it fits with "..."
// appended. Unless DT_NOPREFIX, "&x" underlines x (DT_HIDEPREFIX drops the underline) and "&&"
// draws "&". Drawing is clipped to the rectangle unless DT_NOCLIP. DT_CALCRECT draws nothing
// and sets the rectangle's right to the widest line and its bottom to the last line's.
// Answers the text's height (lines × tmHeight), or with DT_VCENTER/DT_BOTTOM the offset from
// the rectangle's top to the text's bottom; 0 for empty text or a dead DC. With DT_EDITCONTROL
// too, a word wider than the rectangle is broken where it no longer fits.
int DrawText(HDC hdc, const char16_t* text, int count, RECT* rect, UINT format);
// Width of the run and tmHeight.
BOOL GetTextExtentPoint32(HDC hdc, const char16_t* text, int count, SIZE* size);
BOOL GetTextMetrics(HDC hdc, TEXTMETRICW* metrics);

inline BOOL TextOut(HDC hdc, int x, int y, std::u16string_view text) {
    return TextOut(hdc, x, y, text.data(), static_cast<int>(text.size()));
}
inline int DrawText(HDC hdc, std::u16string_view text, RECT* rect, UINT format) {
    return DrawText(hdc, text.data(), static_cast<int>(text.size()), rect, format);
}
inline SIZE GetTextExtent(HDC hdc, std::u16string_view text) {
    SIZE size{0, 0};
    GetTextExtentPoint32(hdc, text.data(), static_cast<int>(text.size()), &size);
    return size;
}

}  // namespace ui
