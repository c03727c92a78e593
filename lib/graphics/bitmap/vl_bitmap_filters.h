// The filters the imaging code computes itself: Gaussian blur, blends, sharpening, saturation
// and the widening and narrowing of grey pixels.
//
// Unless stated otherwise an operation allocates its destination (an existing bitmap the caller
// owns, possibly holding an old buffer), leaves its sources unchanged and never works in place:
// a destination is never one of the sources. Sizes and formats a filter cannot work on, and
// sources without pixels, throw VlGraphicsException code 4 with the filter's name; failed
// allocations throw code 1 (VlBitmap::allocate). Throws are logged on "graphics.bitmap".
#pragma once

#include <cstdint>
#include <vector>

class VlBitmap;

// The n weights (n odd) of a Gaussian of deviation sigma over the offsets -n/2 ... n/2, each
// 2.718281828459 ^ (-d^2 / (2 sigma^2)) divided by their sum. Empty for n < 1.
std::vector<double> gaussianKernel(int32_t n, double sigma);

// Separable blur of an 8-, 24- or 32-bit source, vertical pass first: each byte becomes the sum
// of the kernel's taps over its neighbours, taps outside the picture dropped (the others not
// renormalised), clamped to 0 ... 255 and truncated after each pass. The colour bytes of a
// pixel blur separately; the fourth byte of a 32-bit pixel is copied. An empty kernel gives
// zero colour bytes.
void blurBitmap(const VlBitmap& source, VlBitmap& destination, const std::vector<double>& kernel);

// The general blend, for `a` of any format with pixels: each of the first three canonical bytes
// of the result is x * a + (1 - x) * b0, b0 the first canonical byte of b's pixel at the same
// place, truncated toward zero and clamped to 0 ... 255; a 32-bit pixel keeps a's fourth byte.
// `destination` must already be allocated with a's width, height and format (it is not
// allocated here); `b` must be at least as large as `a`.
void blendBitmaps(const VlBitmap& a, const VlBitmap& b, VlBitmap& destination, double x);

// The byte-wise blend of two 24-bit bitmaps of one size, over raw rows: every colour byte of
// the result is x * a + (1 - x) * b of the bytes at the same place, clamped and truncated. Two
// 32-bit bitmaps blend their colour bytes the same way and keep a's fourth byte. `destination`
// must already be allocated like `a`.
void blendBitmapRows(const VlBitmap& a, const VlBitmap& b, VlBitmap& destination, double x);

// 2 x source - blurred source (kernel of 3 taps, sigma 2.0), clamped: the general blend for 8-bit
// sources, the row blend for 24- and 32-bit ones (whose fourth bytes are copied).
void sharpenBitmap(const VlBitmap& source, VlBitmap& destination);

// Blends the source with its grey form (toGrayscale) by x in the general form: 1 keeps the
// colours, 0 gives grey, 2 doubles every colour's distance from grey.
void saturateBitmap(const VlBitmap& source, VlBitmap& destination, double x);

// Writes (g, g, g, 255) for the grey byte g of every pixel of an 8-bit source into the already
// allocated `destination`, which must be at least as large as the source.
void greyToColour(const VlBitmap& source, VlBitmap& destination);

// Sets every pixel of the already allocated `destination`, which must be at least as large as
// the source, from the source's canonical pixel at the same place: an 8-bit destination (every
// use) takes its first byte.
void colourToGrey(const VlBitmap& source, VlBitmap& destination);
