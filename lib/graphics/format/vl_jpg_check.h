// The check segment the system puts into the JPEG data it stores with an edit signature (the
// thumbnail records), so that a record damaged on the disk is found instead of drawn: the JPEG
// decoder gets through most flipped bytes of a stream without a word.
//   offset 0   FF D8        the stream's start (SOI)
//   offset 2   FF EF        an APP15 segment, ignored by every JPEG reader
//   offset 4   00 0E        its length: 14
//   offset 6   "VLCHECK\0"  what the segment is
//   offset 14  u32 big-endian: CRC-32 (zlib's) of every byte after the segment
// The rest of the stream follows at offset 18.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes the segment adds to a stream.
inline constexpr size_t kJpegCheckSegmentSize = 16;

// `stream` holds kJpegCheckSegmentSize free bytes, then a JPEG stream of `length` bytes that
// starts with SOI: moves SOI to the front and writes the segment behind it, over the rest.
void placeJpegCheckSegment(uint8_t* stream, size_t length);

enum class JpegCheck {
    kNone,     // the stream carries no check segment (written before there was one)
    kIntact,   // it does, and the bytes after it are those it was written with
    kDamaged,  // it does, and they are not
};
JpegCheck checkJpegStream(const uint8_t* stream, size_t length);
