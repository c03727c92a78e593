/*
 * Converts an edit signature to its stored block and back. A caller reserves signatureBlobLength
 * bytes before writeSignatureBlob fills them, and skips the blockLength that readSignatureBlob
 * reports. Numbers and text go byte by byte, so the machine's byte order does not matter.
 */
#include "graphics/format/vl_jpg_signature.h"

namespace {

void putLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

size_t signatureBlobLength(const std::u16string& signature) {
    return kSignatureHeaderSize + 2 * signature.size();
}

void writeSignatureBlob(uint8_t* buffer, const std::u16string& signature) {
    putLe32(buffer, static_cast<uint32_t>(signatureBlobLength(signature)));
    putLe32(buffer + 4, 1);
    uint8_t* text = buffer + kSignatureHeaderSize;
    for (char16_t unit : signature) {
        *text++ = static_cast<uint8_t>(unit);
        *text++ = static_cast<uint8_t>(unit >> 8);
    }
}

bool readSignatureBlob(const uint8_t* data, size_t size, std::u16string& signature,
                       size_t& blockLength) {
    if (size < kSignatureHeaderSize) {
        return false;
    }
    const uint32_t length = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                            uint32_t{data[3]} << 24;
    // The lower bound is tested first, since the unsigned subtraction would wrap below 8. A length
    // of 11 fails because 3 bytes are no whole units.
    if (length < kSignatureHeaderSize || length > size ||
        (length - kSignatureHeaderSize) % 2 != 0) {
        return false;
    }
    signature.clear();
    for (size_t at = kSignatureHeaderSize; at < length; at += 2) {
        signature.push_back(static_cast<char16_t>(data[at] | data[at + 1] << 8));
    }
    blockLength = length;
    return true;
}
