/*
 * Builds the APP1 data in two passes: the packets are first sorted into two IFD lists and
 * measured, then written into a buffer allocated once at its final size. ifdSize and writeIfd must
 * agree on the layout, because writeIfd does no bounds checks. The collected packets point into
 * the caller's list, so it must stay unchanged during the call.
 */
#include "platform/imaging/exif/exif_tiff_writer.h"

#include <algorithm>

#include "platform/imaging/exif/exif_packets.h"
#include "platform/imaging/exif/exif_segment.h"

namespace vl_exif {

namespace {

constexpr size_t kTiffHeaderSize = 8;

void putLe16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The bytes an IFD of `entries` takes with its out-of-line data, each value at an even offset.
size_t ifdSize(const std::vector<ExifPacket>& entries) {
    // Entry count, entries and next-IFD offset, then the long values. One entry with 5 bytes of
    // data takes 2 + 12 + 4 + 6 = 24.
    size_t size = 2 + kIfdEntrySize * entries.size() + 4;
    for (const ExifPacket& p : entries) {
        if (p.dataLength > 4) {
            size += p.dataLength + (p.dataLength & 1);
        }
    }
    return size;
}

// Writes the IFD at `at` (an offset in the TIFF structure, which starts at `base` in `out`),
// its data after it; `out` already has room for it.
void writeIfd(std::vector<uint8_t>& out, size_t base, size_t at,
              const std::vector<ExifPacket>& entries) {
    putLe16(out, base + at, static_cast<uint16_t>(entries.size()));
    // Relative to the TIFF header, as the offsets stored in entries must be; `base` is added only
    // to index `out`.
    size_t data = at + 2 + kIfdEntrySize * entries.size() + 4;
    size_t entry = at + 2;
    for (const ExifPacket& p : entries) {
        putLe16(out, base + entry, p.tag);
        putLe16(out, base + entry + 2, p.tiffType);
        putLe32(out, base + entry + 4, p.count);
        if (p.dataLength <= 4) {
            // Values shorter than 4 bytes start at the field's first byte; the rest stays zero
            // from the buffer's initialisation.
            std::copy(p.data, p.data + p.dataLength, out.begin() + base + entry + 8);
        } else {
            putLe32(out, base + entry + 8, static_cast<uint32_t>(data));
            std::copy(p.data, p.data + p.dataLength, out.begin() + base + data);
            data += p.dataLength + (p.dataLength & 1);
        }
        entry += kIfdEntrySize;
    }
    putLe32(out, base + entry, 0);  // no next IFD
}

}  // namespace

std::vector<uint8_t> writeExifApp1(const uint8_t* list, size_t size) {
    std::vector<ExifPacket> ifd0;
    std::vector<ExifPacket> exifIfd;
    ExifPacketReader reader(list, size);
    for (ExifPacket p; reader.next(p);) {
        const unsigned unit = tiffUnitSize(p.tiffType);
        if (p.type != kPacketTiffTag || unit == 0 || uint64_t{p.count} * unit != p.dataLength) {
            continue;
        }
        // An incoming EXIF IFD pointer refers to the layout it was read from, so it is dropped and
        // a new one is made below.
        if (p.location == kLocationPrimary && p.tag != kTagExifIfd) {
            ifd0.push_back(p);
        } else if (p.location == kLocationExif) {
            exifIfd.push_back(p);
        }
    }
    const auto byTag = [](const ExifPacket& a, const ExifPacket& b) { return a.tag < b.tag; };
    // TIFF wants entries in ascending tag order. The stable sort keeps packets with equal tags in
    // list order.
    std::stable_sort(ifd0.begin(), ifd0.end(), byTag);
    std::stable_sort(exifIfd.begin(), exifIfd.end(), byTag);

    // IFD0 points to the EXIF IFD, which follows IFD0's data.
    static const uint8_t kNoOffset[4] = {0, 0, 0, 0};
    ExifPacket pointer;
    pointer.type = kPacketTiffTag;
    pointer.tag = kTagExifIfd;
    pointer.tiffType = kTiffLong;
    pointer.count = 1;
    pointer.data = kNoOffset;
    pointer.dataLength = 4;
    if (!exifIfd.empty()) {
        // Must happen before IFD0 is measured, so that the pointer's 12 bytes are counted. The
        // zero offset is a placeholder, filled in at the end.
        ifd0.insert(std::upper_bound(ifd0.begin(), ifd0.end(), pointer, byTag), pointer);
    }
    // The header and ifdSize's results are even, so the EXIF IFD starts at an even offset too.
    const size_t exifAt = kTiffHeaderSize + ifdSize(ifd0);
    const size_t tiffSize = exifAt + (exifIfd.empty() ? 0 : ifdSize(exifIfd));

    const size_t base = sizeof kExifPrefix;
    // With no packets to write this is still 20 bytes: the prefix (6), the header (8) and an empty
    // IFD0 (6).
    std::vector<uint8_t> out(base + tiffSize, 0);
    std::copy(kExifPrefix, kExifPrefix + base, out.begin());
    out[base] = 'I';
    out[base + 1] = 'I';
    putLe16(out, base + 2, 42);
    putLe32(out, base + 4, kTiffHeaderSize);
    writeIfd(out, base, kTiffHeaderSize, ifd0);
    if (!exifIfd.empty()) {
        // The pointer entry's value: where the EXIF IFD begins.
        const auto at = std::find_if(ifd0.begin(), ifd0.end(),
                                     [](const ExifPacket& p) { return p.tag == kTagExifIfd; });
        // The search finds the pointer, as it was inserted under the same condition and is the one
        // entry with that tag. As third entry it would start at 8 + 2 + 24 = 34, with its value at
        // 42.
        const size_t entry = kTiffHeaderSize + 2 + kIfdEntrySize * (at - ifd0.begin());
        putLe32(out, base + entry + 8, static_cast<uint32_t>(exifAt));
        writeIfd(out, base, exifAt, exifIfd);
    }
    return out;
}

}  // namespace vl_exif
