// VlImage: what travels with a decoded or to-be-encoded picture besides its pixels, and the
// guarded loads the imaging code uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "graphics/bitmap/vl_rect.h"
#include "graphics/format/vl_data_locator.h"

class VlBitmap;
class VlExifData;

// A region of interest and the size wanted from it (a bitmap request's region). Loaders that can
// decode a reduced picture read the wanted width and height; 0 means the full size.
struct VlImageRegion {
    VlRect rect;
    int32_t width = 0;
    int32_t height = 0;
};

// Filled in place by the loaders and read by the savers of the format layer. Owned by whoever
// made it; not shared between threads while a load or store runs on it.
class VlImage {
  public:
    // Texts and the locator empty, numbers 0 but m_quality -1, flags clear, no signature.
    VlImage();
    virtual ~VlImage();

    VlImage(const VlImage&) = delete;
    VlImage& operator=(const VlImage&) = delete;

    // Replaces the edit signature held before.
    void setEditSignature(std::u16string signature) { m_editSignature = std::move(signature); }
    // Takes ownership of `exif` (may be null) and deletes the record held before.
    void setExif(std::unique_ptr<VlExifData> exif);

    VlRect m_rect;                // the picture's rectangle as decoded (inclusive)
    VlDataLocator m_locator;      // where the picture came from or goes to
    int32_t m_dataSize = 0;       // encoded bytes read or written
    int32_t m_jp2Height = 0;      // height wanted from the JPEG 2000 writer; 0: the bitmap's
    int32_t m_jp2Width = 0;       // width wanted from the JPEG 2000 writer; 0: the bitmap's
    int32_t m_jp2MaxBytes = 0;    // largest JPEG 2000 stream to keep; 0: no limit
    int32_t m_quality = -1;       // JPEG quality; -1: the encoder's default
    bool m_extractExif = false;   // read the EXIF block while decoding
    bool m_exifOnly = false;      // read only the head of the file (EXIF data and thumbnail)
    bool m_hasSignature = false;  // the encoded data begins with an edit-signature block
    // The EXIF summary found in the file, or to be written; null when there is none. The JPEG
    // saver takes it out of the image.
    std::unique_ptr<VlExifData> m_exif;
    std::u16string m_caption;  // caption found in the file's EXIF data, or to be written
    int16_t m_rotation = 0;    // rotation passed to the encoder
    // The edit signature read from or to be written with the data; none when unset.
    std::optional<std::u16string> m_editSignature;
};

// VlDataFormatManager::load with the same arguments, except that a VlGraphicsException thrown
// inside becomes its code as the status. 0 is success; on any other status the logger
// "graphics.vlimage" at level 8 gets "Could not load image with locator <protocol>:<path>".
// `bitmap` may be null when only the image's information is wanted; `sizeHint` may be null.
// Other exceptions (a failed size query of an opened file) propagate.
int32_t loadImageFromLocator(const VlDataLocator& locator, VlBitmap* bitmap,
                             const VlImageRegion* sizeHint, VlImage& image);

// The information of the picture at `locator` without its pixels: first only the file's head
// (m_exifOnly), then, when that fails, the whole file without EXIF data, which still brings back
// the rectangle (also when the head held the EXIF data but not the rectangle). Null when both
// attempts fail.
std::unique_ptr<VlImage> readImageInfo(const VlDataLocator& locator);
