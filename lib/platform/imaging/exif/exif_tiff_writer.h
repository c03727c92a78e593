// Writing an EXIF block from a packet list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl_exif {

// The data of an EXIF APP1 segment: "Exif\0\0" and a little-endian TIFF structure holding the
// TIFF-tag packets of `list` (`size` bytes): location 0 in IFD0, location 2 in an EXIF IFD that
// IFD0 points to (tag 34665), each IFD sorted by tag. Packets of other locations, of a type
// TIFF does not define or whose data length is not count x unit are left out. No IFD1: the
// block carries no thumbnail.
std::vector<uint8_t> writeExifApp1(const uint8_t* list, size_t size);

}  // namespace vl_exif
