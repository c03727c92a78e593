// Reading the TIFF structure of an EXIF block into a packet list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl_exif {

struct ExifTiffContents {
    // Every readable entry of IFD0 (location 0), the EXIF IFD it points to (location 2) and
    // IFD1 (location 1), in file order, values little-endian; ended by a zero byte.
    std::vector<uint8_t> packets;
    bool bigEndian = false;      // the file's byte order was Motorola's
    size_t thumbnailOffset = 0;  // of the thumbnail's JPEG bytes within the TIFF structure
    size_t thumbnailLength = 0;  // 0: no thumbnail
};

// Reads the TIFF structure at `tiff` (the EXIF block after "Exif\0\0", `size` bytes present) in
// Intel or Motorola order. The data is untrusted: every offset and count is checked against
// `size` in 64 bits; an entry whose data lies outside (beyond a cut, say), whose type TIFF does
// not define or whose size does not fit 32 bits is skipped; an IFD met twice is not read again;
// the thumbnail (IFD1 tags 513 and 514) is taken only when it lies wholly inside. False, with
// nothing read, when the header is not a TIFF header.
bool readExifTiff(const uint8_t* tiff, size_t size, ExifTiffContents& contents);

}  // namespace vl_exif
