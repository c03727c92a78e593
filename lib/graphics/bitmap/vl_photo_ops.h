// Photo operations of the edit renderer, the caches and the views, carried out by the imaging
// library (vl_imaging): crop, quarter turns, grey, the tonal and colour corrections, red-eye
// removal and straightening.
//
// Every operation takes a source and a destination bitmap that the caller created and owns (a
// destination is never the source). It allocates the destination (stride = bytes per pixel x
// output width, raised to a multiple of 4; the source's format, grey for toGrayscale) and leaves
// the source unchanged. When the imaging library refuses the request the operation throws
// VlGraphicsException code 4 whose message is the operation's name, ": " and the library's
// reason, and the destination is left without a buffer. Allocation failures throw code 1 and
// unsupported formats code 4 (VlBitmap::allocate). Throws are logged on
// "graphics.bitmapopswithpictools" (allocation failures on "graphics.bitmap").
//
// The numbers of the tonal, colour, red-eye and straightening operations come from edit records
// that may have been synced from other clients, so none is trusted: each is clamped or mapped as
// its operation states, and no value makes an operation read or write outside a bitmap. The
// colour operations (manualColor, autoColorLightness mode 2, redEyeRemovalWithPictools) return a
// grey (format 5) source as it is; the tonal ones work on its grey byte. Of 32-bit pixels the
// fourth byte passes through unchanged, except under straightening, which turns it with the
// others. Colour bytes are blue, green and red at offsets 0, 1 and 2 in every format.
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

// Shadows and highlights, each clamped to 0 ... 100 (the edit pane writes 0 ... 80 in steps of
// 2); 0 and 0 return a copy. Shadows lift the dark tones and highlights lower the bright ones
// through one curve of the pixel's luma whose offset is added to blue, green and red alike, so
// that hues stay; black and white stay where they are (imagingLightness).
void manualLightness(const VlBitmap& source, VlBitmap& destination, int32_t shadows,
                     int32_t highlights);

// Shifts red, green and blue by v x 255 / 100 each (v clamped to -100 ... 100, the result to
// 0 ... 255); `color` is not used. Zeros return a copy.
void manualColor(const VlBitmap& source, VlBitmap& destination, int32_t color, int32_t red,
                 int32_t green, int32_t blue);

// Modes of autoColorLightness.
enum VlAutoColorLightnessMode : int32_t {
    kAutoColor = 2,      // removes a colour cast with grey-world gains (imagingBalanceColours)
    kAutoLightness = 3,  // stretches luma between its 0.5 % and 99.5 % points, one curve for
                         // blue, green and red (imagingStretchLuma)
};

// Automatic colour or lightness by `mode`; any other mode throws code 4 before anything is
// allocated.
void autoColorLightness(const VlBitmap& source, VlBitmap& destination, int32_t mode);

// Modes of the automatic form of manualBCGAdjust.
enum VlAutoLevelsMode : int32_t {
    kAutoLevels = 1,    // blue, green and red each stretched between its own clipping points
    kAutoContrast = 2,  // one stretch found on luma for all three (the pane writes 1 %, 1 %)
};

// The automatic form: stretches the values between the point below which clipLow % of them lie
// and the point above which clipHigh % lie (percentages clamped to 0 ... 50) over 0 ... 255. A
// flat picture (or, in mode 1, a flat channel) is left as it is. Any mode but 1 and 2 throws
// code 4 before anything is allocated.
void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t mode, double clipLow,
                     double clipHigh);

// The manual form: one 256-entry table built from brightness and contrast (each clamped to
// -100 ... 100; the pane writes -50 ... 50), the curve and gamma (clamped to 0.1 ... 10, the
// renderer passes 1.0), applied to blue, green and red alike (imagingBrightnessContrastTable).
// Curve 2, the one the pane writes, is smooth and keeps black and white, so it never clips the
// mid-tones; curves 0 and 1 are straight lines, clipped, and any other curve acts as 0.
// Brightness 0, contrast 0 and gamma 1.0 return a copy for every curve.
void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t brightness,
                     int32_t contrast, int32_t curve, double gamma);

// Removes red eye inside `rect` (top-down coordinates, clamped to the picture; an empty or
// inverted rectangle changes nothing): pixels whose red clearly dominates green and blue lose
// their red toward the mean of green and blue (imagingRemoveRedEye). Method: any value acts as
// 1. Glare 1 and 2 keep bright specular pixels, other values keep none. Darkness 0, 1 and 2 give
// a lighter, normal or darker pupil, other values a normal one (the pane writes 1, 0, 1).
// Nothing outside the rectangle changes. A grey source, or one narrower or lower than 100
// pixels, is copied unchanged (VlBitmap::copyTo).
void redEyeRemovalWithPictools(const VlBitmap& source, VlBitmap& destination, int32_t method,
                               int32_t glare, int32_t darkness, const VlRect& rect);

// Straightens the picture: turns it counter-clockwise as displayed by `angle` tenths of a
// degree (clamped to -150 ... 150; the straighten pane writes that range) about its centre with
// linear sampling, keeps the largest centred rectangle of the source's proportions that the
// turned picture covers (imagingStraightenedSize: no blank corner remains), crops that to the
// source's proportions and, with `scaleBack`, resizes it to the source's size with quality 2.
// A grey source is turned as a 24-bit copy and the result made grey again (format 5). An angle
// of 0 and a picture under 2 x 2 return a copy. A failed resize throws code 4.
void deskew(const VlBitmap& source, VlBitmap& destination, int32_t angle, bool scaleBack);
