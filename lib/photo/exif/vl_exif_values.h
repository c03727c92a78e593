// VlExifValues: the plain EXIF summary of a picture, and the packing of its rationals and times.
#pragma once

#include <cstdint>
#include <string>

// The EXIF tags a photo keeps, each with its "unset" marker: 254 for the 8-bit fields (0 and
// 255 are real tag values), 0 for times, rationals, the sub-second and the ISO speed, empty
// texts. The 8-bit fields hold the EXIF codes unchanged. A plain value, copied freely.
struct VlExifValues {
    static constexpr uint8_t kUnsetByte = 254;

    uint8_t m_orient = kUnsetByte;    // Orientation (1-8)
    int64_t m_origDate = 0;           // DateTimeOriginal, seconds since 1970 (local time read)
    int64_t m_digiDate = 0;           // DateTimeDigitized, likewise
    uint16_t m_subSec = 0;            // sub-second of the capture time, as the file gives it
    int64_t m_expoTime = 0;           // exposure time, a packed rational (packRational)
    int64_t m_fNum = 0;               // f-number, a packed rational
    uint8_t m_expoProg = kUnsetByte;  // ExposureProgram
    int16_t m_iso = 0;                // ISO speed; a camera's 40000 reads back as -25536
    int64_t m_expoBias = 0;           // exposure bias, a packed rational (may be negative)
    uint8_t m_meter = kUnsetByte;     // MeteringMode
    uint8_t m_light = kUnsetByte;     // LightSource
    uint8_t m_flash = kUnsetByte;     // Flash
    int64_t m_focal = 0;              // focal length, a packed rational
    uint8_t m_sensing = kUnsetByte;   // SensingMethod
    uint8_t m_expoMode = kUnsetByte;  // ExposureMode
    uint8_t m_whiteBal = kUnsetByte;  // WhiteBalance
    std::u16string m_camMake;
    std::u16string m_camModel;
    std::u16string m_artist;
    std::u16string m_copyright;

    bool operator==(const VlExifValues&) const = default;
};

// A rational as one 64-bit value: the denominator in the high 32 bits, the numerator's 32 bits
// in the low ones, so that a negative numerator keeps its denominator. 0 means unset.
int64_t packRational(int32_t denominator, int32_t numerator);
int32_t rationalNumerator(int64_t packed);
int32_t rationalDenominator(int64_t packed);

// 0 when the denominator is 0, else numerator / denominator in single precision.
float rationalToFloat(int32_t numerator, int32_t denominator);

// The time of an EXIF date text "YYYY:MM:DD HH:MM:SS" read as local time (mktime, so the TZ
// setting applies). 0 for a text that is not a real calendar date and time in that layout
// ("0000:00:00 00:00:00", blanks, a 30th of February, a year before 1000).
int64_t parseExifDateTime(const std::string& text);

// `time` as local time formatted by strftime with `format`, at most 24 characters (empty when
// the result would be longer or the time cannot be broken down). The week-day and year-day are
// cleared before formatting, so formats that print them give Sunday and day 1.
std::string formatLocalTime(int64_t time, const char* format);

// The EXIF layout "%Y:%m:%d %H:%M:%S" of formatLocalTime.
inline constexpr const char* kExifTimeFormat = "%Y:%m:%d %H:%M:%S";
