// Decoding device previews into the thumbnail layout of DeviceThumbnail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/device/vl_device_provider.h"

namespace vl_os {

// The largest preview decoded, in pixels; a device announcing more gives no thumbnail.
inline constexpr int64_t kMaxPreviewPixels = 16'000'000;

// Decodes the JPEG preview at `data` into `thumbnail`. False, with `thumbnail` empty, when the
// data is not a JPEG the codec takes, is larger than kMaxPreviewPixels, or holds less than its
// header declares (the codec warns of a short or corrupt stream).
bool decodePreviewJpeg(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail);

// The thumbnail embedded in an EXIF block (the TIFF structure, with or without the "Exif\0\0"
// prefix), decoded. False, with `thumbnail` empty, when there is none or it does not lie wholly
// inside the block.
bool decodeExifBlockThumbnail(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail);

// The thumbnail of the EXIF APP1 segment of the JPEG file whose head is at `data`.
bool decodeJpegFileThumbnail(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail);

}  // namespace vl_os
