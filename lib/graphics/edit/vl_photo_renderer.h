// The photo edit renderer: every picture of a photo the user sees or exports is drawn from a
// decoded bitmap with the photo's edits applied here; the photo's files are never changed.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/edit/vl_photo_edit_ops.h"

class VlBitmap;
class VlDataLocator;
class VlImage;
class VlImg;

// What a render applies (the `pass` argument):
//   0  red-eye removal and straightening, the result keeping its straightened size (the
//      loader, before it scales a freshly decoded picture)
//   1  every other edit (after pass 0)
//   2  everything, the straightened result scaled back to the input's size
//   3  everything but straightening
// Any other pass throws VlGraphicsException code 4 before anything is computed.
enum VlRenderPass : int32_t {
    kPassRedEyeDeskew = 0,
    kPassOtherEdits = 1,
    kPassAll = 2,
    kPassAllButDeskew = 3,
};

// Renders the photo's edits on `input` and returns the result, a new bitmap the caller owns;
// when no edit applies, a copy (VlBitmap::copyTo). The unique_ptr form consumes its input: it is
// released once the first operation has produced a new bitmap (or at the end). The reference
// form leaves the input as it was. Intermediate bitmaps are always released.
//
// Order: red-eye regions in the record's order, straightening, then automatic colour, automatic
// lightness, automatic levels, automatic contrast, manual colour, shadows, highlights,
// brightness, contrast, saturation, sharpening, crop, grey and the rotation. Edit coordinates
// are source pixels ("SourceWidth" x "SourceHeight"); each is scaled by the bitmap's size over
// the source's in single precision and truncated.
//
// Edit records arrive from other computers and are not trusted: a source size <= 0 gives the
// factor 1; crop and red-eye rectangles are cut to the bitmap and skipped when that leaves
// nothing (red-eye regions also when narrower or lower than 2 pixels at this size); a rotation
// outside 0 ... 3 is taken modulo 4. Exceptions of the operations (VlGraphicsException) pass to
// the caller, with every bitmap made so far released.
std::unique_ptr<VlBitmap> applyPhotoEdits(std::unique_ptr<VlBitmap> input, const VlImg& photo,
                                          int32_t pass, VlPhotoEditOps& ops = kitPhotoEditOps());
std::unique_ptr<VlBitmap> applyPhotoEdits(const VlBitmap& input, const VlImg& photo, int32_t pass,
                                          VlPhotoEditOps& ops = kitPhotoEditOps());

// Writes a variant file or thumbnail record of the photo through VlDataFormatManager::store and
// returns its status (0 success). With `applyEdits` and `renderNow`, `bitmap` (which must hold
// a bitmap) is first replaced by its pass-1 rendering; when the rendering throws, the exception
// passes to the caller and `bitmap` is left as it was. With `recordSignature`, the image's edit
// signature becomes the photo's edit hash when `applyEdits` is set, else the empty text, and is
// written in front of the data.
int32_t storeBitmap(const VlImg& photo, std::unique_ptr<VlBitmap>& bitmap,
                    const VlDataLocator& locator, VlImage& image, bool applyEdits, bool renderNow,
                    bool recordSignature);
