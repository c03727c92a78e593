/*
 * Converts EXIF rationals and date texts to and from the 64-bit integers in which they are kept. A
 * rational is split into two 32-bit halves that unpack with their signs intact. A date text is
 * checked for layout and calendar before mktime sees it, since mktime would quietly turn a 30th of
 * February into a day in March; formatLocalTime goes the other way.
 */
#include "photo/exif/vl_exif_values.h"

#include <cstring>
#include <ctime>

// The denominator comes first in the argument list. packRational(3, -1) gives 0x00000003FFFFFFFF,
// from which the two functions below read back -1 and 3.
int64_t packRational(int32_t denominator, int32_t numerator) {
    // Bitwise, not a sum: a sum would borrow from the denominator for a negative numerator.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(denominator)) << 32 |
                                static_cast<uint32_t>(numerator));
}

int32_t rationalNumerator(int64_t packed) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
}

int32_t rationalDenominator(int64_t packed) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32));
}

float rationalToFloat(int32_t numerator, int32_t denominator) {
    return denominator == 0 ? 0.0f
                            : static_cast<float>(numerator) / static_cast<float>(denominator);
}

namespace {

// Reads `digits` decimal digits at `p`; false when any is not a digit.
bool readDigits(const char* p, int digits, int& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
        out = out * 10 + (p[i] - '0');
    }
    return true;
}

// `month` must be 1 to 12, because it indexes the table; parseExifDateTime checks that range
// earlier in the same condition. 2000 is a leap year, 1900 is not.
int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int64_t parseExifDateTime(const std::string& text) {
    // "YYYY:MM:DD HH:MM:SS": 19 characters with fixed separators.
    if (text.size() != 19) {
        return 0;
    }
    const char* p = text.c_str();
    if (p[4] != ':' || p[7] != ':' || p[10] != ' ' || p[13] != ':' || p[16] != ':') {
        return 0;
    }
    int year, month, day, hour, minute, second;
    if (!readDigits(p, 4, year) || !readDigits(p + 5, 2, month) || !readDigits(p + 8, 2, day) ||
        !readDigits(p + 11, 2, hour) || !readDigits(p + 14, 2, minute) ||
        !readDigits(p + 17, 2, second)) {
        return 0;
    }
    // Years before 1000 would not format back into four digits.
    if (year < 1000 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return 0;
    }
    std::tm broken{};
    // tm counts years from 1900 and months from 0: 2008:02:29 becomes 108, 1 and 29.
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    broken.tm_isdst = -1;  // the zone's own rule for that date
    const std::time_t time = std::mktime(&broken);
    // mktime reports failure as -1, which becomes 0, the unset value of the date fields.
    return time == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(time);
}

std::string formatLocalTime(int64_t time, const char* format) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm broken{};
    if (localtime_r(&t, &broken) == nullptr) {
        return {};
    }
    broken.tm_wday = 0;
    broken.tm_yday = 0;
    char text[25];
    // strftime returns 0 when the text and its terminator do not fit, and the buffer's content is
    // then unspecified. Building the string from the length gives an empty one in that case.
    const size_t length = std::strftime(text, sizeof text, format, &broken);
    return std::string(text, length);
}
