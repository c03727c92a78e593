/*
 * Loads and saves a picture's EXIF values and turns them into texts for display. exchange passes
 * the fields through small helpers, one per kind of value, which widen narrow members and hand
 * over the unset value so that an unset member creates no field. The text methods read the same
 * values: rationals are unpacked and formatted, coded tags go through tables, and maker and model
 * are shortened by prefix. Results go into the caller's string, and the methods differ on unset
 * values: some leave the string alone, others clear it.
 */
#include "photo/exif/vl_exif_data.h"

#include <cstdio>
#include <iterator>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

VL_REGISTER_OBJECT(VlExifData, VlObject);

namespace {

using X = VlRecordExchangeT;
using vl_record::kKeepFlags;

// An 8-bit field kept as uint; 254 (unset) takes no field.
void exchangeByte(const char* key, uint8_t& member, VlRecordExchange& ex) {
    uint32_t value = member;
    // The default is 254 and not 0, because 0 is a real code: Flash 0 is "Did not fire" and
    // WhiteBal 0 is "Auto". With 0 as the default, those would not be saved in a new record.
    X::exchangeWithDefault(key, value, VlExifValues::kUnsetByte, kKeepFlags, ex);
    // Narrowing keeps the low 8 bits, so a stored 300 would load as 44.
    member = static_cast<uint8_t>(value);
}

// Times and rationals: int64, 0 (unset) takes no field.
void exchangeWide(const char* key, int64_t& member, VlRecordExchange& ex) {
    X::exchangeWithDefault(key, member, int64_t{0}, kKeepFlags, ex);
}

void exchangeSubSec(const char* key, uint16_t& member, VlRecordExchange& ex) {
    // The record field is 32 bits wide, so the value passes through a local; on loading, the low
    // 16 bits are kept.
    uint32_t value = member;
    X::exchangeWithDefault(key, value, 0u, kKeepFlags, ex);
    member = static_cast<uint16_t>(value);
}

// Speeds above 32767 are negative in the 16-bit member and are saved that way. Loading wraps both
// forms to the same bits: a stored 40000 and a stored -25536 each give -25536, which isoText shows
// as 40000.
void exchangeIso(const char* key, int16_t& member, VlRecordExchange& ex) {
    if (ex.isLoading()) {
        int32_t value = 0;
        // A result other than kRead gives 0, the unset value, so an old speed does not survive a
        // reload.
        member = X::read(*ex.record, key, value) == X::kRead ? static_cast<int16_t>(value) : 0;
        return;
    }
    X::writeIntWithDefault(*ex.record, key, member, 0, kKeepFlags);
}

void exchangeText(const char* key, std::u16string& member, VlRecordExchange& ex) {
    X::exchangeWithDefault(key, member, std::u16string(), kKeepFlags, ex);
}

// The stream's general floating-point format with `digits` significant digits.
std::u16string general(double value, int digits) {
    // The "g" format drops trailing zeros, so 4.0 gives "4", and it changes to exponent form when
    // the whole part needs more than `digits` digits: 130 with 2 digits gives "1.3e+02".
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return ansiToWide(text);
}

std::u16string decimal(int64_t value) {
    return ansiToWide(std::to_string(value));
}

struct TextRow {
    int value;
    const char16_t* text;
};

// The array size is deduced, so a table can grow without a count to maintain. The unset value 254
// has no row in the tables used here and therefore ends in the empty text.
template <size_t N>
void lookUp(const TextRow (&table)[N], int value, std::u16string& out) {
    for (const TextRow& row : table) {
        if (row.value == value) {
            out = row.text;
            return;
        }
    }
    out.clear();
}

const TextRow kExposurePrograms[] = {
    {1, u"Manual"},   {2, u"Normal"}, {3, u"Aperture priority"}, {4, u"Shutter priority"},
    {5, u"Creative"}, {6, u"Action"}, {7, u"Portrait"},          {8, u"Landscape"},
};

// 255 is a real code with its own text, so it could not serve as the unset marker.
const TextRow kMeteringModes[] = {
    {1, u"Average"},    {2, u"Center weighted average"}, {3, u"Spot"},
    {4, u"Multi-spot"}, {5, u"Multi-segment"},           {6, u"Partial"},
    {255, u"Other"},
};

const TextRow kWhiteBalances[] = {{0, u"Auto"}, {1, u"Manual"}};

// A row stands for a whole combination of bits, not for one bit: 95 is 64 (red-eye) + 24 (auto) +
// 6 (return light detected) + 1 (fired). A combination without a row, such as 8, gives the empty
// text.
const TextRow kFlashModes[] = {
    {0, u"Did not fire"},
    {1, u"Fired"},
    {5, u"Strobe return light not detected"},
    {7, u"Strobe return light detected"},
    {9, u"Fired, compulsory mode"},
    {13, u"Fired, compulsory mode, return light not detected"},
    {15, u"Fired, compulsory mode, return light detected"},
    {16, u"Did not fire, compulsory flash mode"},
    {24, u"Did not fire, auto mode"},
    {25, u"Fired, auto mode"},
    {29, u"Fired, auto mode, return light not detected"},
    {31, u"Fired, auto mode, return light detected"},
    {32, u"No flash function"},
    {65, u"Fired, red-eye reduction mode"},
    {69, u"Fired, red-eye reduction mode, return light not detected"},
    {71, u"Fired, red-eye reduction mode, return light detected"},
    {73, u"Fired, compulsory mode, red-eye reduction mode"},
    {77, u"Fired, compulsory mode, red-eye reduction mode, return light not detected"},
    {79, u"Fired, compulsory mode, red-eye reduction mode, return light detected"},
    {89, u"Fired, auto mode, red-eye reduction mode"},
    {93, u"Fired, auto mode, return light not detected, red-eye reduction mode"},
    {95, u"Fired, auto mode, return light detected, red-eye reduction mode"},
};

// Makers as cameras spell them, first matching prefix wins.
const struct {
    // Compared case-sensitively, which is why Minolta has a row for each spelling.
    const char16_t* prefix;
    const char16_t* name;
} kMakers[] = {
    {u"CASIO", u"Casio"},     {u"EASTMAN KODAK", u"Kodak"}, {u"FUJIFILM", u"Fujifilm"},
    {u"KYOCERA", u"Kyocera"}, {u"LEICA", u"Leica"},         {u"MINOLTA", u"Minolta"},
    {u"Minolta", u"Minolta"}, {u"NIKON", u"Nikon"},         {u"OLYMPUS", u"Olympus"},
    {u"PENTAX", u"Pentax"},   {u"RICOH", u"Ricoh"},         {u"SAMSUNG", u"Samsung"},
    {u"SANYO", u"Sanyo"},     {u"SIGMA", u"Sigma"},         {u"SEIKO EPSON", u"Epson"},
    {u"SONY", u"Sony"},
};

// The trailing blank belongs to the prefix: it is cut off with the name, and a model that merely
// begins with the same letters is left whole.
const char16_t* const kModelPrefixes[] = {u"PENTAX ", u"Canon ", u"KODAK ", u"NIKON "};

// The rational's numerator and denominator, or false when either is 0 (text unchanged).
bool parts(int64_t packed, int32_t& n, int32_t& d) {
    // Both outputs are written even when the result is false, so callers must test the result
    // before they use them.
    n = rationalNumerator(packed);
    d = rationalDenominator(packed);
    return n != 0 && d != 0;
}

}  // namespace

// For a new field, choose the helper whose default equals the member's initial value in
// VlExifValues; with a different default, an unset value would be saved as if it were set.
void VlExifData::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlExifValues& v = m_values;
    exchangeByte("Orient", v.m_orient, ex);
    exchangeWide("OrigDate", v.m_origDate, ex);
    exchangeWide("DigiDate", v.m_digiDate, ex);
    exchangeSubSec("SubSec", v.m_subSec, ex);
    exchangeWide("ExpoTime", v.m_expoTime, ex);
    exchangeWide("FNum", v.m_fNum, ex);
    exchangeByte("ExpoProg", v.m_expoProg, ex);
    exchangeIso("ISO", v.m_iso, ex);
    exchangeWide("ExpoBias", v.m_expoBias, ex);
    exchangeByte("Meter", v.m_meter, ex);
    exchangeByte("Light", v.m_light, ex);
    exchangeByte("Flash", v.m_flash, ex);
    exchangeWide("Focal", v.m_focal, ex);
    exchangeByte("Sensing", v.m_sensing, ex);
    exchangeByte("ExpoMode", v.m_expoMode, ex);
    exchangeByte("WhiteBal", v.m_whiteBal, ex);
    exchangeText("CamMake", v.m_camMake, ex);
    exchangeText("CamModel", v.m_camModel, ex);
    exchangeText("Artist", v.m_artist, ex);
    exchangeText("Copyright", v.m_copyright, ex);
}

void VlExifData::dateText(const char* format, std::u16string& out) const {
    // The unset 0 and the negative times before 1970 both give the empty text.
    out = m_values.m_origDate > 0 ? ansiToWide(formatLocalTime(m_values.m_origDate, format))
                                  : std::u16string();
}

void VlExifData::exposureTimeText(std::u16string& out) const {
    // 64-bit arithmetic: the products below overflow 32 bits for real denominators (1/1000000).
    const int64_t n = rationalNumerator(m_values.m_expoTime);
    const int64_t d = rationalDenominator(m_values.m_expoTime);
    // A packed 0 means that no exposure time is known, so the caller's text stays. A zero
    // denominator under a real numerator is an invalid value and clears the text instead.
    if (n == 0 && d == 0) {
        return;
    }
    if (d == 0) {
        out.clear();
        return;
    }
    if (n == 0) {
        out = u"0 sec.";
        return;
    }
    // One second or longer is shown as a decimal number: 3/2 gives "1.5 sec.".
    if (n >= d) {
        out = general(static_cast<float>(n) / static_cast<float>(d), 2) + u" sec.";
        return;
    }
    // d / n rounded half up; it passes when it exceeds the exact quotient by less than 11 %.
    const int64_t rounded = d / n + (2 * d / n) % 2;
    // The exact quotient d / n scaled by 4096, so that the tolerance test below can stay in
    // integers.
    const int64_t scaled = d * 4096 / n;
    // For 10/1250 the quotient is exactly 125, giving "1/125". For 3/10 it is rounded down to 3,
    // the difference is negative and "1/3" passes. For 2/3 it is rounded up from 1.5 to 2, which
    // is 33 % too much, so the time is given in milliseconds. The test for 0 prevents a division
    // by zero, which a negative numerator could cause: for -10000/1, scaled truncates to 0.
    if (scaled != 0 && (rounded * 4096 - scaled) * 100 / scaled < 11) {
        out = u"1/" + decimal(rounded);
        return;
    }
    out = general(static_cast<float>(n * 1000) / static_cast<float>(d), 2) + u" msec.";
}

void VlExifData::apertureText(std::u16string& out) const {
    int32_t n, d;
    // 28/10 gives "f 2.8", while 4/1 gives "f 4" without a decimal.
    if (parts(m_values.m_fNum, n, d)) {
        out = u"f " + general(rationalToFloat(n, d), 2);
    }
}

void VlExifData::focalLengthText(std::u16string& out) const {
    int32_t n, d;
    if (parts(m_values.m_focal, n, d)) {
        out = general(rationalToFloat(n, d), 4) + u" mm";
    }
}

void VlExifData::exposureBiasText(std::u16string& out) const {
    int32_t n, d;
    // A bias of zero, such as 0/10, has a zero numerator and so leaves the caller's text alone,
    // just like an unset one.
    if (parts(m_values.m_expoBias, n, d)) {
        out = general(rationalToFloat(n, d), 2) + u" EV";
    }
}

void VlExifData::isoText(std::u16string& out) const {
    if (m_values.m_iso != 0) {
        // Unsigned: ISO 40000 and 51200 are real settings of the 16-bit field.
        out = decimal(static_cast<uint16_t>(m_values.m_iso));
    }
}

void VlExifData::exposureProgramText(std::u16string& out) const {
    lookUp(kExposurePrograms, m_values.m_expoProg, out);
}

void VlExifData::meteringText(std::u16string& out) const {
    lookUp(kMeteringModes, m_values.m_meter, out);
}

void VlExifData::flashText(std::u16string& out) const {
    lookUp(kFlashModes, m_values.m_flash, out);
}

void VlExifData::whiteBalanceText(std::u16string& out) const {
    lookUp(kWhiteBalances, m_values.m_whiteBal, out);
}

void VlExifData::cameraMakeText(std::u16string& out) const {
    const std::u16string& make = m_values.m_camMake;
    // The scan stops at the first match, so a longer prefix would have to stand before a shorter
    // one that it begins with.
    for (const auto& row : kMakers) {
        if (make.starts_with(row.prefix)) {
            out = row.name;
            return;
        }
    }
    out = make;
}

void VlExifData::cameraModelText(std::u16string& out) const {
    const std::u16string& model = m_values.m_camModel;
    for (const char16_t* prefix : kModelPrefixes) {
        if (model.starts_with(prefix)) {
            // One prefix at most is removed, because the method returns right after the cut.
            out = model.substr(std::char_traits<char16_t>::length(prefix));
            return;
        }
    }
    out = model;
}
