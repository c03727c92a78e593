// Feeds arbitrary bytes through the JPEG 2000 loader as a file of the "jp2" format.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads `data` as a JP2 file three ways: for its rectangle alone, for a 32 x 32 request (the
// fewest resolutions that still give at least that) and, for pictures of at most 4 megapixels,
// in full. Every answer must be a status of the loader (no exception escapes) and every bitmap
// it fills must agree with the rectangle: format 1 or 5, at most the full size, at least the
// size asked for, a stride that holds its rows. Anything else aborts. Returns true when the
// header was accepted.
bool exerciseJp2Bytes(const uint8_t* data, size_t size);
