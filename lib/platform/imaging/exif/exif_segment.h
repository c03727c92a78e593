// Finding the EXIF block of a JPEG stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_exif {

// The "Exif\0\0" prefix of an EXIF APP1 segment.
inline constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// The most data an APP1 segment holds (its length field counts itself).
inline constexpr size_t kMaxApp1Data = 65533;

// Where the TIFF structure of a JPEG's EXIF block lies.
struct ExifSegment {
    size_t offset = 0;  // of the TIFF header, from the start of the data
    size_t length = 0;  // the TIFF structure's bytes that are present in the data
};

// Walks the markers of the JPEG at `data` (it must start with FF D8) up to the first scan and
// finds the first APP1 segment whose data begins "Exif\0\0" (other APP1s, such as XMP, are
// passed over). A segment cut short by the end of the data gives the bytes that are there.
// False when there is none.
bool findExifSegment(const uint8_t* data, size_t size, ExifSegment& segment);

}  // namespace vl_exif
