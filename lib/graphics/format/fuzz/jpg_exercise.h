// Feeds arbitrary bytes through the JPEG loader and the EXIF (TIFF) reader: the entry points
// shared by the fuzzers and the replay of their corpora in the default suite.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs `data` through VlJPGLoader as a "file" load would, four ways: a full decode (with a size
// hint), with EXIF extraction, EXIF-only (the thumbnail), and with a signature block. Checks
// what must hold whatever the input (the read flags restored, no pixels after a refusal, a
// decoded picture no larger than its rectangle) and re-encodes what decoded with its EXIF data
// to decode it again. Pixel decodes are skipped for frames above 4 megapixels, so that the
// search stays fast. VlGraphicsException is the expected failure; anything else escapes, and a
// broken rule aborts. Returns true when some load succeeded.
bool exerciseJpegLoader(const uint8_t* data, size_t size);

// Reads `data` as the TIFF structure of an EXIF block, imports its tags, writes them back as an
// EXIF block and reads that again: the values and caption must come back the same (the
// sub-second, which is never written, aside), else it aborts. Returns true when the header was
// a TIFF header. Times are read in the process's time zone.
bool exerciseExifTiff(const uint8_t* data, size_t size);
