// Photo operations of the edit renderer, the caches and the views, carried out by the imaging
// library (vl_imaging): crop, quarter turns and grey.
//
// Every operation takes a source and a destination bitmap that the caller created and owns (a
// destination is never the source). It allocates the destination (stride = bytes per pixel x
// output width, raised to a multiple of 4; the source's format, grey for toGrayscale) and leaves
// the source unchanged. When the imaging library refuses the request the operation throws
// VlGraphicsException code 4 whose message is the operation's name, ": " and the library's
// reason, and the destination is left without a buffer. Allocation failures throw code 1 and
// unsupported formats code 4 (VlBitmap::allocate). Throws are logged on
// "graphics.bitmapopswithpictools" (allocation failures on "graphics.bitmap").
#pragma once

#include <cstdint>

#include "graphics/bitmap/vl_rect.h"

class VlBitmap;

// The destination becomes the pixels of `rect` (top-down coordinates). A rectangle that is empty
// or reaches outside the source is refused before anything is allocated or read.
void cropWithPictools(const VlBitmap& source, const VlRect& rect, VlBitmap& destination);

// Turns the picture as displayed clockwise by `increment` + 1 quarter turns: 0 by 90 degrees, 1
// by 180, 2 by 270 (callers pass the photo's rotation in quarter turns less one); 0 and 2
// exchange width and height. Any other increment throws "Unsupported rotation increment", code
// 2, before anything is allocated.
void rotateWithPictools(const VlBitmap& source, VlBitmap& destination, int32_t increment);

// The destination becomes an 8-bit grey bitmap (format 5) of the source's size: the BT.601
// luma (R x 19595 + G x 38470 + B x 7471 + 32768) >> 16 of every pixel, R, G and B being the
// bytes at offsets 2, 1 and 0 in every colour format (a 32-bit pixel's fourth byte is ignored);
// an 8-bit source is copied.
void toGrayscale(const VlBitmap& source, VlBitmap& destination);
