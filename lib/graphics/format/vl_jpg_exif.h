// The EXIF tags of the JPEG format: packet lists (platform/imaging/exif) turned into a
// VlExifValues and a caption, and back.
//
// Tags read (from IFD0 and the EXIF IFD; IFD1 only gives the thumbnail) and written:
//   271 make, 272 model, 315 artist (kept when already set), 33432 copyright: ASCII text;
//   274 orientation, 34850 exposure program, 37383 metering, 37384 light source, 37385 flash,
//   41495 sensing, 41986 exposure mode, 41987 white balance: the first data byte, SHORT;
//   34855 ISO speed: the first data word, SHORT;
//   33434 exposure time, 33437 f-number, 37386 focal length: RATIONAL (SRATIONAL read too);
//   37380 exposure bias: SRATIONAL (RATIONAL read too), so negative values survive;
//   36867 and 36868 dates: ASCII whose first 19 characters are "YYYY:MM:DD HH:MM:SS" (written
//   with count 20);
//   37520 sub-seconds (37521 and 37522 only while none was read): the decimal text, read only;
//   40092 caption (XPComment) and 40093 author (XPAuthor, the artist when none was read):
//   UTF-16LE BYTE text; 305 software: written as "Velmorant Photos".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/exif/exif_packets.h"

struct VlExifValues;

// EXIF tags by number, with the names the log lines use.
enum VlExifTag : uint16_t {
    VL_EXIF_TAG_DESCRIPTION = 270,
    VL_EXIF_TAG_CAMERA_MAKE = 271,
    VL_EXIF_TAG_CAMERA_MODEL = 272,
    VL_EXIF_TAG_ORIENTATION = 274,
    VL_EXIF_TAG_SOFTWARE = 305,
    VL_EXIF_TAG_ARTIST = 315,
    VL_EXIF_TAG_COPYRIGHT = 33432,
    VL_EXIF_TAG_EXPO_TIME = 33434,
    VL_EXIF_TAG_F_NUMBER = 33437,
    VL_EXIF_TAG_EXPO_PROG = 34850,
    VL_EXIF_TAG_ISO_SPEED = 34855,
    VL_EXIF_TAG_DATETIME_ORIG = 36867,
    VL_EXIF_TAG_DATETIME_DIGI = 36868,
    VL_EXIF_TAG_EXPO_BIAS = 37380,
    VL_EXIF_TAG_METERING_MODE = 37383,
    VL_EXIF_TAG_LIGHT_SOURCE = 37384,
    VL_EXIF_TAG_FLASH = 37385,
    VL_EXIF_TAG_FOCAL_LENGTH = 37386,
    VL_EXIF_TAG_SUBSEC_TIME = 37520,
    VL_EXIF_TAG_SUBSEC_ORIG = 37521,
    VL_EXIF_TAG_SUBSEC_DIGI = 37522,
    VL_EXIF_TAG_CAPTION = 40092,
    VL_EXIF_TAG_AUTHOR = 40093,
    VL_EXIF_TAG_SENSING = 41495,
    VL_EXIF_TAG_EXPO_MODE = 41986,
    VL_EXIF_TAG_WHITE_BALANCE = 41987,
};

// The text the system writes into tag 305.
inline constexpr const char* kExifSoftware = "Velmorant Photos";

// The text of a packet, only when its count is nonzero. ASCII is read as standard UTF-8 when it
// is valid UTF-8, else as Windows-1252, up to its first zero byte or its count. BYTE is UTF-16LE
// text when its count is even and its only zero unit is the last one. Anything else gives the
// empty text.
std::u16string exifPacketText(const vl_exif::ExifPacket& packet);

// Reads the tags of the packet list (`size` bytes) into `values` and `caption`, as the table
// above says. 4 when `list` is null, else 0. At level 8 logs each text field it sets with the
// packet's dump on "graphics.bitmapopswithpictools".
int32_t importExifFields(const uint8_t* list, size_t size, VlExifValues& values,
                         std::u16string& caption);

// Replaces `list` with the packets of `values`, `caption` (skipped when empty) and the EXIF
// `orientation`, then a zero byte. Unset values take no packet (254, 0, empty texts); texts go
// as standard UTF-8, count = bytes + 1; 271, 272, 274, 305, 315, 33432 and 40092 are for IFD0
// (location 0), the others for the EXIF IFD (location 2).
void buildExifPackets(std::vector<uint8_t>& list, const VlExifValues& values,
                      const std::u16string& caption, int orientation);

// The log dump of one packet ("P2PktTiffTag {" ... "    }").
std::u16string exifPacketDump(const vl_exif::ExifPacket& packet);
