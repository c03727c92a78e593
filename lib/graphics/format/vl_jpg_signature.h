// The edit-signature block the system puts in front of JPEG data it stores with a signature:
//   offset 0  u32 little-endian: the block's length, 8 + 2 x characters
//   offset 4  u32 little-endian: 1 (ignored when read)
//   offset 8  the signature, UTF-16 little-endian, no terminator
// The JPEG stream begins right after the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kSignatureHeaderSize = 8;

// The block's length for `signature`: 8 + 2 x its units.
size_t signatureBlobLength(const std::u16string& signature);

// Writes the block of `signature` at `buffer`, which has signatureBlobLength bytes.
void writeSignatureBlob(uint8_t* buffer, const std::u16string& signature);

// Reads the block at the start of `size` bytes. Accepted only when 8 <= length <= size and
// length - 8 is even; false (nothing set) otherwise.
bool readSignatureBlob(const uint8_t* data, size_t size, std::u16string& signature,
                       size_t& blockLength);
