// Shapes, lines, pixels, pattern fills and 3-D edges, drawn by the platform's pixel rules:
// rectangles cover left..right-1 and top..bottom-1; a line covers its start and every pixel up
// to its end point, but not the end point itself; outlines and fills are aliased, with a pixel
// drawn when its centre lies inside. A brush argument may also be a system colour index + 1.
//
// Pens: PS_SOLID and PS_DOT (3 pixels on, 3 off) and PS_DASH (18 on, 6 off) 1 pixel wide, whose
// gaps take the background colour in OPAQUE mode; wider pens are solid strokes with round ends.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// A one-pixel border inside the rectangle.
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
// Outline with the pen, inside filled with the brush. With the null pen the fill covers
// left..right-2 and top..bottom-2, as on the platform.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// Corners are quarters of a width × height ellipse.
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// From the current position to (x, y), which becomes the current position.
BOOL LineTo(HDC hdc, int x, int y);
// Segments through the points; the last point is not drawn. The current position is unused.
BOOL Polyline(HDC hdc, const POINT* points, int count);
// The colour set, or CLR_INVALID when the pixel lies outside what may be drawn.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);
// CLR_INVALID outside the DC's pixels or clip.
COLORREF GetPixel(HDC hdc, int x, int y);
// PATCOPY: fills with the selected brush. Other operations fail.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
// Edges of the BDR_ bits on the BF_ sides in the button colours; BF_MIDDLE fills the inside
// with the face colour; BF_ADJUST shrinks `rect` by what was drawn.
BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags);

}  // namespace ui
