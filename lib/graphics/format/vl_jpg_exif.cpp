/*
 * Converts a list of Exif packets into VlExifValues and a caption, builds such a list from them,
 * and describes single packets for the log. Importing walks the list once and passes the tags of
 * the primary and Exif directories to importPacket, where the order of packets matters for tags
 * that share a field. Building goes through PacketWriter, which picks the directory and leaves out
 * unset values. exifPacketText serves both the import and the dump, so the log shows the text the
 * fields receive.
 */
#include "graphics/format/vl_jpg_exif.h"

#include <cstring>
#include <string_view>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/exif/vl_exif_values.h"

namespace {

using namespace vl_exif;

VlLogger* const s_jpgExifLog =
    VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools");

// Mirrors what osUtf8ToWide accepts without a replacement character.
bool isValidUtf8(std::string_view text) {
    // The lead byte fixes the length of a sequence and the lowest code point allowed for it. E2 82
    // AC gives 0x2, 0x82 and then 0x20AC, which is above the minimum of 0x800 and passes.
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text makes the whole text invalid, and no byte past
        // the end is read.
        if (i + length > text.size()) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            const auto bk = static_cast<unsigned char>(text[i + k]);
            if ((bk & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (bk & 0x3F);
        }
        // Refuses overlong forms, such as E0 80 80 (0, below 0x800), and values past the Unicode
        // range, such as F4 90 80 80 (0x110000).
        if (cp < minimum || cp > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// ---- Reading ------------------------------------------------------------------------------

int64_t rationalOf(const ExifPacket& p) {
    // The packet holds the numerator first and then the denominator, both little-endian, while
    // packRational takes the denominator first. Call it only after isRational, which makes sure
    // that the eight bytes are there.
    return packRational(static_cast<int32_t>(readLe32(p.data + 4)),
                        static_cast<int32_t>(readLe32(p.data)));
}

bool isRational(const ExifPacket& p) {
    return (p.tiffType == kTiffRational || p.tiffType == kTiffSRational) && p.dataLength >= 8;
}

// Cameras write the 19 characters with or without the closing zero, some with padding after it:
// the first 19 are the date whatever follows.
int64_t dateOf(const ExifPacket& p) {
    // The count and the data length are separate values in the packet, so both must cover the 19
    // characters. The 0 returned otherwise means no date; PacketWriter::time writes no packet for
    // it.
    if (p.tiffType != kTiffAscii || p.count < 19 || p.dataLength < 19) {
        return 0;
    }
    return parseExifDateTime(std::string(reinterpret_cast<const char*>(p.data), 19));
}

uint16_t subSecondOf(const ExifPacket& p) {
    uint32_t value = 0;
    // Reads digits up to the first other character, so padding and a closing zero end the number,
    // and no digits give 0. Testing after each digit caps the result ("70000" gives 65535) and
    // keeps the 32-bit value from overflowing.
    for (size_t i = 0; i < p.dataLength && p.data[i] >= '0' && p.data[i] <= '9'; ++i) {
        value = value * 10 + (p.data[i] - '0');
        if (value > 0xFFFF) {
            return 0xFFFF;
        }
    }
    return static_cast<uint16_t>(value);
}

// Wording for the log line of setText. The default can stand for the caption because importPacket
// calls setText with no other tag than those listed here and the caption's.
const char16_t* fieldName(uint16_t tag) {
    switch (tag) {
        case VL_EXIF_TAG_CAMERA_MAKE:
            return u"camera make";
        case VL_EXIF_TAG_CAMERA_MODEL:
            return u"camera model";
        case VL_EXIF_TAG_ARTIST:
        case VL_EXIF_TAG_AUTHOR:
            return u"artist";
        case VL_EXIF_TAG_COPYRIGHT:
            return u"copyright";
        default:
            return u"caption";
    }
}

const char16_t* memberName(uint16_t tag) {
    switch (tag) {
        case VL_EXIF_TAG_CAMERA_MAKE:
            return u"make";
        case VL_EXIF_TAG_CAMERA_MODEL:
            return u"model";
        case VL_EXIF_TAG_ARTIST:
        case VL_EXIF_TAG_AUTHOR:
            return u"artist";
        case VL_EXIF_TAG_COPYRIGHT:
            return u"copyright";
        default:
            return u"strCaption";
    }
}

void setText(const ExifPacket& p, std::u16string& field) {
    field = exifPacketText(p);
    VL_LOG(s_jpgExifLog, kLogDebug2,
           u"importExifFields: reading " << fieldName(p.tag) << u" field from " << exifPacketDump(p)
                                         << u": setting " << memberName(p.tag) << u" to \"" << field
                                         << u"\" of length " << field.size());
}

void importPacket(const ExifPacket& p, VlExifValues& v, std::u16string& caption) {
    const bool hasByte = p.dataLength >= 1;
    switch (p.tag) {
        case VL_EXIF_TAG_CAMERA_MAKE:
            setText(p, v.m_camMake);
            break;
        case VL_EXIF_TAG_CAMERA_MODEL:
            setText(p, v.m_camModel);
            break;
        case VL_EXIF_TAG_ARTIST:
        case VL_EXIF_TAG_AUTHOR:
            // Two tags share this field, and the first one that yields text keeps it. A packet
            // that decodes to nothing leaves the field open for the next.
            if (v.m_artist.empty()) {
                setText(p, v.m_artist);
            }
            break;
        case VL_EXIF_TAG_COPYRIGHT:
            setText(p, v.m_copyright);
            break;
        case VL_EXIF_TAG_CAPTION:
            // A caption the caller passes in is kept; pass an empty string to have it read from
            // the list.
            if (p.count != 0 && caption.empty()) {
                setText(p, caption);
            }
            break;
        case VL_EXIF_TAG_ORIENTATION:
            // Takes only the first byte, which is the low one of a little-endian SHORT. A packet
            // without data leaves the field as it was, here and in the fields below.
            v.m_orient = hasByte ? p.data[0] : v.m_orient;
            break;
        case VL_EXIF_TAG_EXPO_PROG:
            v.m_expoProg = hasByte ? p.data[0] : v.m_expoProg;
            break;
        case VL_EXIF_TAG_METERING_MODE:
            v.m_meter = hasByte ? p.data[0] : v.m_meter;
            break;
        case VL_EXIF_TAG_LIGHT_SOURCE:
            v.m_light = hasByte ? p.data[0] : v.m_light;
            break;
        case VL_EXIF_TAG_FLASH:
            v.m_flash = hasByte ? p.data[0] : v.m_flash;
            break;
        case VL_EXIF_TAG_SENSING:
            v.m_sensing = hasByte ? p.data[0] : v.m_sensing;
            break;
        case VL_EXIF_TAG_EXPO_MODE:
            v.m_expoMode = hasByte ? p.data[0] : v.m_expoMode;
            break;
        case VL_EXIF_TAG_WHITE_BALANCE:
            v.m_whiteBal = hasByte ? p.data[0] : v.m_whiteBal;
            break;
        case VL_EXIF_TAG_ISO_SPEED:
            // Needs the full two bytes, as ISO values such as 400 do not fit in one. A shorter
            // packet changes nothing.
            if (p.dataLength >= 2) {
                v.m_iso = static_cast<int16_t>(readLe16(p.data));
            }
            break;
        case VL_EXIF_TAG_EXPO_TIME:
            // A packet of another type, or with fewer than eight bytes, keeps the value already
            // there; the other rationals follow the same rule.
            v.m_expoTime = isRational(p) ? rationalOf(p) : v.m_expoTime;
            break;
        case VL_EXIF_TAG_F_NUMBER:
            v.m_fNum = isRational(p) ? rationalOf(p) : v.m_fNum;
            break;
        case VL_EXIF_TAG_EXPO_BIAS:
            v.m_expoBias = isRational(p) ? rationalOf(p) : v.m_expoBias;
            break;
        case VL_EXIF_TAG_FOCAL_LENGTH:
            v.m_focal = isRational(p) ? rationalOf(p) : v.m_focal;
            break;
        case VL_EXIF_TAG_DATETIME_ORIG:
            // Unlike the rationals, an unusable date overwrites the field with 0.
            v.m_origDate = dateOf(p);
            break;
        case VL_EXIF_TAG_DATETIME_DIGI:
            v.m_digiDate = dateOf(p);
            break;
        case VL_EXIF_TAG_SUBSEC_TIME:
            // Assigned without a test, while the two tags below fill the field only when it is 0.
            // A nonzero value from this tag thus wins wherever it stands in the list.
            v.m_subSec = subSecondOf(p);
            break;
        case VL_EXIF_TAG_SUBSEC_ORIG:
        case VL_EXIF_TAG_SUBSEC_DIGI:
            if (v.m_subSec == 0) {
                v.m_subSec = subSecondOf(p);
            }
            break;
        default:
            break;
    }
}

// ---- Writing ------------------------------------------------------------------------------

bool inPrimaryIfd(uint16_t tag) {
    switch (tag) {
        case VL_EXIF_TAG_CAMERA_MAKE:
        case VL_EXIF_TAG_CAMERA_MODEL:
        case VL_EXIF_TAG_ORIENTATION:
        case VL_EXIF_TAG_SOFTWARE:
        case VL_EXIF_TAG_ARTIST:
        case VL_EXIF_TAG_COPYRIGHT:
        case VL_EXIF_TAG_CAPTION:
            return true;
        default:
            return false;
    }
}

// Appends packets to a list it only refers to, which must outlive it. Except for add and shortRaw,
// its methods write nothing for a value that stands for unset: 254, a packed 0, an empty text or a
// time of 0.
class PacketWriter {
  public:
    explicit PacketWriter(std::vector<uint8_t>& list) : m_list(list) {}

    void add(uint16_t tag, uint16_t type, uint32_t count, const void* data, size_t length) {
        appendExifPacket(m_list, inPrimaryIfd(tag) ? kLocationPrimary : kLocationExif, tag, type,
                         count, data, length);
    }
    // An 8-bit field as a SHORT; 254 (unset) takes no packet.
    void shortValue(uint16_t tag, unsigned value) {
        if (value != VlExifValues::kUnsetByte) {
            shortRaw(tag, value);
        }
    }
    // Writes the value low byte first and without the test for 254, so 400 (0x190) becomes 90 01.
    void shortRaw(uint16_t tag, unsigned value) {
        const uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        add(tag, kTiffShort, 1, data, 2);
    }
    void rational(uint16_t tag, uint16_t type, int64_t packed) {
        if (packed == 0) {
            return;
        }
        uint8_t data[8];
        // Going through unsigned keeps the bits of a negative number while they are shifted out:
        // -1/3 is stored as FF FF FF FF 03 00 00 00.
        const auto n = static_cast<uint32_t>(rationalNumerator(packed));
        const auto d = static_cast<uint32_t>(rationalDenominator(packed));
        for (int i = 0; i < 4; ++i) {
            data[i] = static_cast<uint8_t>(n >> (8 * i));
            data[4 + i] = static_cast<uint8_t>(d >> (8 * i));
        }
        add(tag, type, 1, data, 8);
    }
    void ascii(uint16_t tag, const std::string& text) {
        if (text.empty()) {
            return;
        }
        // The closing zero is part of both the data and the count, so "abc" is written with a
        // count of 4.
        const std::string terminated = text + '\0';
        add(tag, kTiffAscii, static_cast<uint32_t>(terminated.size()), terminated.data(),
            terminated.size());
    }
    void time(uint16_t tag, int64_t time) {
        if (time != 0) {
            ascii(tag, formatLocalTime(time, kExifTimeFormat));
        }
    }

  private:
    std::vector<uint8_t>& m_list;
};

// ---- Dump ---------------------------------------------------------------------------------

const char16_t* tagName(uint16_t tag) {
    static const struct {
        uint16_t tag;
        const char16_t* name;
    } kNames[] = {
        {270, u"VL_EXIF_TAG_DESCRIPTION"},     {271, u"VL_EXIF_TAG_CAMERA_MAKE"},
        {272, u"VL_EXIF_TAG_CAMERA_MODEL"},    {274, u"VL_EXIF_TAG_ORIENTATION"},
        {315, u"VL_EXIF_TAG_ARTIST"},          {33432, u"VL_EXIF_TAG_COPYRIGHT"},
        {33434, u"VL_EXIF_TAG_EXPO_TIME"},     {33437, u"VL_EXIF_TAG_F_NUMBER"},
        {34850, u"VL_EXIF_TAG_EXPO_PROG"},     {34855, u"VL_EXIF_TAG_ISO_SPEED"},
        {36867, u"VL_EXIF_TAG_DATETIME_ORIG"}, {36868, u"VL_EXIF_TAG_DATETIME_DIGI"},
        {37380, u"VL_EXIF_TAG_EXPO_BIAS"},     {37383, u"VL_EXIF_TAG_METERING_MODE"},
        {37384, u"VL_EXIF_TAG_LIGHT_SOURCE"},  {37385, u"VL_EXIF_TAG_FLASH"},
        {37386, u"VL_EXIF_TAG_FOCAL_LENGTH"},  {37520, u"VL_EXIF_TAG_SUBSEC_TIME"},
        {37521, u"VL_EXIF_TAG_SUBSEC_ORIG"},   {37522, u"VL_EXIF_TAG_SUBSEC_DIGI"},
        {40092, u"VL_EXIF_TAG_CAPTION"},       {40093, u"VL_EXIF_TAG_AUTHOR"},
        {41495, u"VL_EXIF_TAG_SENSING"},       {41986, u"VL_EXIF_TAG_EXPO_MODE"},
        {41987, u"VL_EXIF_TAG_WHITE_BALANCE"},
    };
    // A linear search is enough here, since the names are needed for the dump only.
    for (const auto& row : kNames) {
        if (row.tag == tag) {
            return row.name;
        }
    }
    return u"(unknown)";
}

const char16_t* typeName(uint16_t type) {
    static const char16_t* const kNames[] = {
        u"TIF_BYTE",     u"TIF_ASCII",     u"TIF_SHORT",     u"TIF_LONG",
        u"TIF_RATIONAL", u"TIF_SBYTE",     u"TIF_UNDEFINED", u"TIF_SSHORT",
        u"TIF_SLONG",    u"TIF_SRATIONAL", u"TIF_FLOAT",     u"TIF_DOUBLE",
    };
    // TIFF types count from 1 and the table from 0: type 5 is entry 4, TIF_RATIONAL. The range
    // test also keeps 0 from indexing before the table.
    return type >= 1 && type <= 12 ? kNames[type - 1] : u"(unknown)";
}

const char16_t* locationName(uint8_t location) {
    static const char16_t* const kNames[] = {u"LOC_PRIMARYIMAGEIFD", u"LOC_THUMBNAILIFD",
                                             u"LOC_EXIFIFD", u"LOC_APP3IFD"};
    return location < 4 ? kNames[location] : u"(unknown)";
}

std::u16string hex(unsigned value) {
    static const char16_t kDigits[] = u"0123456789abcdef";
    std::u16string out;
    // The loop runs at least once, so that 0 gives "0" and not an empty string; 271 gives "10f",
    // without leading zeros.
    do {
        out.insert(out.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return out;
}

}  // namespace

// Returns an empty string for whatever it cannot read as text, so callers cannot tell an empty
// text from an unsuitable packet.
std::u16string exifPacketText(const ExifPacket& p) {
    if (p.count == 0 || p.dataLength == 0) {
        return {};
    }
    // ASCII text some cameras write without its closing zero: read up to the count.
    if (p.tiffType == kTiffAscii) {
        const std::string_view bytes(
            reinterpret_cast<const char*>(p.data),
            ::strnlen(reinterpret_cast<const char*>(p.data), p.dataLength));
        // Bytes that are not valid UTF-8 throughout are read in the ANSI code page instead: an E9
        // followed by a plain letter fails the check and takes that way.
        return isValidUtf8(bytes) ? osUtf8ToWide(bytes) : ansiToWide(bytes);
    }
    // Byte data counts as text only if it is little-endian UTF-16 closed by a zero unit: 41 00 42
    // 00 00 00 gives "AB". The last byte is a quick first test; the whole last unit is checked
    // after the loop.
    if (p.tiffType == kTiffByte && p.dataLength % 2 == 0 && p.data[p.dataLength - 1] == 0) {
        std::u16string text;
        const size_t units = p.dataLength / 2;
        // Stops before the last unit, which has to be the terminator. Data of just 41 00 passes
        // the test above but has no terminator, so it gives an empty string.
        for (size_t i = 0; i + 1 < units; ++i) {
            const auto unit = static_cast<char16_t>(readLe16(p.data + 2 * i));
            if (unit == 0) {
                return {};  // a zero unit before the last
            }
            text.push_back(unit);
        }
        return readLe16(p.data + p.dataLength - 2) == 0 ? text : std::u16string();
    }
    return {};
}

int32_t importExifFields(const uint8_t* list, size_t size, VlExifValues& values,
                         std::u16string& caption) {
    // A missing list gives 4 and touches neither output. Otherwise the result is 0, and fields
    // without a packet keep what the caller put into them.
    if (list == nullptr) {
        return 4;
    }
    ExifPacketReader reader(list, size);
    for (ExifPacket p; reader.next(p);) {
        // IFD1 describes the thumbnail: its tags (a camera's Orientation 1) are not the picture's.
        if (p.type == kPacketTiffTag &&
            (p.location == kLocationPrimary || p.location == kLocationExif)) {
            importPacket(p, values, caption);
        }
    }
    return 0;
}

void buildExifPackets(std::vector<uint8_t>& list, const VlExifValues& v,
                      const std::u16string& caption, int orientation) {
    // Whatever the list held before is dropped; the result is one complete list.
    list.clear();
    PacketWriter w(list);
    if (!caption.empty()) {
        std::vector<uint8_t> text;
        // Stored as UTF-16, low byte first, with a closing zero unit, the form exifPacketText
        // reads back: "A" becomes 41 00 00 00 with a count of 4.
        for (char16_t unit : caption) {
            text.push_back(static_cast<uint8_t>(unit));
            text.push_back(static_cast<uint8_t>(unit >> 8));
        }
        text.push_back(0);
        text.push_back(0);
        w.add(VL_EXIF_TAG_CAPTION, kTiffByte, static_cast<uint32_t>(text.size()), text.data(),
              text.size());
    }
    // The orientation written is the parameter, not v.m_orient; 254 leaves the tag out.
    w.shortValue(VL_EXIF_TAG_ORIENTATION, static_cast<unsigned>(orientation));
    w.time(VL_EXIF_TAG_DATETIME_ORIG, v.m_origDate);
    w.time(VL_EXIF_TAG_DATETIME_DIGI, v.m_digiDate);
    w.rational(VL_EXIF_TAG_EXPO_TIME, kTiffRational, v.m_expoTime);
    w.rational(VL_EXIF_TAG_F_NUMBER, kTiffRational, v.m_fNum);
    w.shortValue(VL_EXIF_TAG_EXPO_PROG, v.m_expoProg);
    // Zero means unset. The cast restores values above 32767, which the import keeps as negative
    // numbers: 40000 is held as -25536 and written as 40000 again.
    if (v.m_iso != 0) {
        w.shortRaw(VL_EXIF_TAG_ISO_SPEED, static_cast<uint16_t>(v.m_iso));  // 254 is a real ISO
    }
    // The only signed rational here, because an exposure bias can be below zero.
    w.rational(VL_EXIF_TAG_EXPO_BIAS, kTiffSRational, v.m_expoBias);
    w.shortValue(VL_EXIF_TAG_METERING_MODE, v.m_meter);
    w.shortValue(VL_EXIF_TAG_LIGHT_SOURCE, v.m_light);
    w.shortValue(VL_EXIF_TAG_FLASH, v.m_flash);
    w.rational(VL_EXIF_TAG_FOCAL_LENGTH, kTiffRational, v.m_focal);
    w.shortValue(VL_EXIF_TAG_SENSING, v.m_sensing);
    w.shortValue(VL_EXIF_TAG_EXPO_MODE, v.m_expoMode);
    w.shortValue(VL_EXIF_TAG_WHITE_BALANCE, v.m_whiteBal);
    // These texts go out as UTF-8 under the ASCII type; exifPacketText tries UTF-8 first when it
    // reads them back.
    w.ascii(VL_EXIF_TAG_CAMERA_MAKE, wideToOsUtf8(v.m_camMake));
    w.ascii(VL_EXIF_TAG_CAMERA_MODEL, wideToOsUtf8(v.m_camModel));
    w.ascii(VL_EXIF_TAG_ARTIST, wideToOsUtf8(v.m_artist));
    w.ascii(VL_EXIF_TAG_COPYRIGHT, wideToOsUtf8(v.m_copyright));
    w.ascii(VL_EXIF_TAG_SOFTWARE, kExifSoftware);
    // The closing byte of the list has to stay behind the last packet, so further tags belong
    // above this line.
    list.push_back(0);
}

std::u16string exifPacketDump(const ExifPacket& p) {
    const std::u16string indent(8, u' ');
    VlLogMsg dump;
    dump << u"P2PktTiffTag {\n";
    dump << indent << u"BYTE   Type      = "
         << (p.type == kPacketTiffTag ? u"P2P_TiffTag = " : u"(unknown) = ") << unsigned{p.type}
         << u"\n";
    // Shows the length as counted after the type byte and this four-byte field, which are the 5
    // taken off the header size.
    dump << indent << u"DWORD  Length    = " << p.dataLength + (kPacketHeaderSize - 5) << u"\n";
    dump << indent << u"BYTE   Location  = " << locationName(p.location) << u" = "
         << unsigned{p.location} << u"\n";
    dump << indent << u"WORD   TiffTag   = " << tagName(p.tag) << u" = 0x" << hex(p.tag) << u"\n";
    dump << indent << u"WORD   TiffType  = " << typeName(p.tiffType) << u" = "
         << unsigned{p.tiffType} << u"\n";
    dump << indent << u"DWORD  TiffCount = " << p.count << u"\n";
    dump << indent << u"BYTE[] TiffData  = ";
    // Other types are not decoded, as exifPacketText would return an empty string for them.
    if (p.tiffType == kTiffByte || p.tiffType == kTiffAscii) {
        const std::u16string text = exifPacketText(p);
        dump << u"\"" << text << u"\" of length " << text.size();
    } else {
        dump << u"not a string";
    }
    dump << u" at " << static_cast<const void*>(p.data) << u"\n    }";
    // Copied into a string of its own, because the message it is taken from ends with this
    // function.
    return std::u16string(dump.view());
}
