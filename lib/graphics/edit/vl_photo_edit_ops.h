// VlPhotoEditOps: the bitmap operations the edit renderer calls, behind one interface so that a
// test can record the calls instead of computing them.
#pragma once

#include <cstdint>

#include "graphics/bitmap/vl_rect.h"

class VlBitmap;

// Each operation allocates `destination` (a fresh bitmap the renderer owns) from `source`, as
// the operation of the same name in vl_photo_ops.h or vl_bitmap_filters.h does, and throws what
// it throws. Called from the renderer's thread only; an implementation shared between threads
// must be safe for that itself (the kit's is: it holds no state).
class VlPhotoEditOps {
  public:
    virtual ~VlPhotoEditOps() = default;

    virtual void redEyeRemoval(const VlBitmap& source, VlBitmap& destination, int32_t method,
                               int32_t glare, int32_t darkness, const VlRect& rect) = 0;
    virtual void deskew(const VlBitmap& source, VlBitmap& destination, int32_t angle,
                        bool scaleBack) = 0;
    virtual void autoColorLightness(const VlBitmap& source, VlBitmap& destination,
                                    int32_t mode) = 0;
    // The automatic form of manualBCGAdjust.
    virtual void autoLevels(const VlBitmap& source, VlBitmap& destination, int32_t mode,
                            double clipLow, double clipHigh) = 0;
    virtual void manualColor(const VlBitmap& source, VlBitmap& destination, int32_t color,
                             int32_t red, int32_t green, int32_t blue) = 0;
    virtual void manualLightness(const VlBitmap& source, VlBitmap& destination, int32_t shadows,
                                 int32_t highlights) = 0;
    // The manual form of manualBCGAdjust.
    virtual void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t brightness,
                                 int32_t contrast, int32_t curve, double gamma) = 0;
    virtual void saturate(const VlBitmap& source, VlBitmap& destination, double x) = 0;
    virtual void sharpen(const VlBitmap& source, VlBitmap& destination) = 0;
    virtual void crop(const VlBitmap& source, const VlRect& rect, VlBitmap& destination) = 0;
    virtual void toGrayscale(const VlBitmap& source, VlBitmap& destination) = 0;
    virtual void rotate(const VlBitmap& source, VlBitmap& destination, int32_t increment) = 0;
};

// The operations of the imaging kit and the own filters; one process-wide stateless instance.
VlPhotoEditOps& kitPhotoEditOps();
