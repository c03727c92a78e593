#include "platform/os/device/vl_device_preview.h"

#include <cstring>

#include "platform/imaging/exif/exif_segment.h"
#include "platform/imaging/exif/exif_tiff_reader.h"
#include "platform/imaging/jpeg/jpeg_decoder.h"

namespace vl_os {

namespace {

bool fail(DeviceThumbnail& thumbnail) {
    thumbnail = DeviceThumbnail();
    return false;
}

}  // namespace

bool decodePreviewJpeg(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail) {
    thumbnail = DeviceThumbnail();
    if (data == nullptr || size == 0) {
        return false;
    }
    vl_jpeg::JpegDecoder decoder;
    if (!decoder.open(data, size) ||
        int64_t{decoder.width()} * decoder.height() > kMaxPreviewPixels) {
        return fail(thumbnail);
    }
    int32_t width = 0;
    int32_t height = 0;
    if (!decoder.chooseOutput(vl_jpeg::JpegOutput::kBgr, 8, width, height) || !decoder.start() ||
        width <= 0 || height <= 0) {
        return fail(thumbnail);
    }
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    thumbnail.pixels.assign(stride * static_cast<size_t>(height), 0);
    // A stream that ends early or is corrupt decodes with warnings into grey filler: the data
    // does not hold what the header announced, so nothing is shown rather than a made-up picture.
    if (!decoder.decode(thumbnail.pixels.data(), static_cast<ptrdiff_t>(stride)) ||
        decoder.warnings() > 0) {
        return fail(thumbnail);
    }
    thumbnail.width = width;
    thumbnail.height = height;
    return true;
}

bool decodeExifBlockThumbnail(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail) {
    thumbnail = DeviceThumbnail();
    if (data == nullptr) {
        return false;
    }
    if (size >= sizeof vl_exif::kExifPrefix &&
        std::memcmp(data, vl_exif::kExifPrefix, sizeof vl_exif::kExifPrefix) == 0) {
        data += sizeof vl_exif::kExifPrefix;
        size -= sizeof vl_exif::kExifPrefix;
    }
    vl_exif::ExifTiffContents contents;
    // The reader takes the thumbnail only when its declared offset and length lie inside.
    if (!vl_exif::readExifTiff(data, size, contents) || contents.thumbnailLength == 0) {
        return false;
    }
    return decodePreviewJpeg(data + contents.thumbnailOffset, contents.thumbnailLength, thumbnail);
}

bool decodeJpegFileThumbnail(const uint8_t* data, size_t size, DeviceThumbnail& thumbnail) {
    thumbnail = DeviceThumbnail();
    vl_exif::ExifSegment segment;
    if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != 0xD8 ||
        !vl_exif::findExifSegment(data, size, segment)) {
        return false;
    }
    return decodeExifBlockThumbnail(data + segment.offset, segment.length, thumbnail);
}

}  // namespace vl_os
