/*
 * Forwards each edit operation to a free function of the bitmap library and keeps nothing between
 * calls. The renderer reaches it through the VlPhotoEditOps reference that kitPhotoEditOps
 * returns, so another implementation can take its place. Source and destination pass straight
 * through, and whatever a function throws reaches the renderer unchanged.
 */
#include "graphics/edit/vl_photo_edit_ops.h"

#include "graphics/bitmap/vl_bitmap_filters.h"
#include "graphics/bitmap/vl_photo_ops.h"

namespace {

class VlKitPhotoEditOps : public VlPhotoEditOps {
  public:
    void redEyeRemoval(const VlBitmap& source, VlBitmap& destination, int32_t method, int32_t glare,
                       int32_t darkness, const VlRect& rect) override {
        redEyeRemovalWithPictools(source, destination, method, glare, darkness, rect);
    }
    // The leading :: is needed: inside the class the plain name finds the member first, so the
    // call would come back to this method and never end.
    void deskew(const VlBitmap& source, VlBitmap& destination, int32_t angle,
                bool scaleBack) override {
        ::deskew(source, destination, angle, scaleBack);
    }
    void autoColorLightness(const VlBitmap& source, VlBitmap& destination, int32_t mode) override {
        ::autoColorLightness(source, destination, mode);
    }
    // The overload is picked by its arguments: a mode and two double clipping values here, against
    // three integers and a gamma in manualBCGAdjust below.
    void autoLevels(const VlBitmap& source, VlBitmap& destination, int32_t mode, double clipLow,
                    double clipHigh) override {
        ::manualBCGAdjust(source, destination, mode, clipLow, clipHigh);
    }
    void manualColor(const VlBitmap& source, VlBitmap& destination, int32_t color, int32_t red,
                     int32_t green, int32_t blue) override {
        ::manualColor(source, destination, color, red, green, blue);
    }
    void manualLightness(const VlBitmap& source, VlBitmap& destination, int32_t shadows,
                         int32_t highlights) override {
        ::manualLightness(source, destination, shadows, highlights);
    }
    void manualBCGAdjust(const VlBitmap& source, VlBitmap& destination, int32_t brightness,
                         int32_t contrast, int32_t curve, double gamma) override {
        ::manualBCGAdjust(source, destination, brightness, contrast, curve, gamma);
    }
    void saturate(const VlBitmap& source, VlBitmap& destination, double x) override {
        saturateBitmap(source, destination, x);
    }
    void sharpen(const VlBitmap& source, VlBitmap& destination) override {
        sharpenBitmap(source, destination);
    }
    void crop(const VlBitmap& source, const VlRect& rect, VlBitmap& destination) override {
        cropWithPictools(source, rect, destination);
    }
    void toGrayscale(const VlBitmap& source, VlBitmap& destination) override {
        ::toGrayscale(source, destination);
    }
    void rotate(const VlBitmap& source, VlBitmap& destination, int32_t increment) override {
        rotateWithPictools(source, destination, increment);
    }
};

}  // namespace

// Built once, on the first call, even when several threads make that call together.
VlPhotoEditOps& kitPhotoEditOps() {
    static VlKitPhotoEditOps s_ops;
    return s_ops;
}
