// Copying pixels between DCs. The source is a memory DC (the bitmap selected into it).
//
// Stretching takes, for each target pixel, the source pixel under the target pixel's centre:
// source column floor((x + 0.5) · source width / target width), likewise for rows; no
// filtering. Source pixels outside the source bitmap leave their target pixels unchanged. A
// negative width or height on one side only mirrors the picture.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// SRCCOPY copies the four bytes of each pixel (the colour exactly; alpha is not applied);
// SRCAND and SRCPAINT combine them bitwise with the target (AND, OR); PATCOPY fills with the
// target's brush and needs no source. Other operations fail.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop);
// As StretchBlt with SRCCOPY, except that source pixels of colour `transparent` (red, green
// and blue compared) leave the target unchanged.
BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                    int srcWidth, int srcHeight, UINT transparent);
// Source over target, stretched as above. Without AC_SRC_ALPHA every byte becomes
// (s·α + d·(255 − α) + 127) / 255 with α = SourceConstantAlpha. With AC_SRC_ALPHA the source
// is taken as premultiplied: s' = s·α/255 and a' = a·α/255, then s' + d·(255 − a')/255, each
// rounded. Fails for negative sizes or a source rectangle outside the source bitmap.
BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, BLENDFUNCTION blend);

}  // namespace ui
