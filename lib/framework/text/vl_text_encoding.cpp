/*
 * Converts text between UTF-16, UTF-8 and Windows-1252 and computes two string hashes. The UTF-8
 * conversions come in two families that must not be mixed carelessly. One encodes each UTF-16 unit
 * by itself, so a surrogate pair takes six bytes, and it stops at a zero; its decoder is lenient
 * and ends at the first sequence it cannot read. The other joins pairs into standard four-byte
 * sequences, carries zeros through and replaces bad input byte by byte. The functions keep no
 * state between calls and share only the constant code page table.
 */
#include "framework/text/vl_text_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

bool isHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Writes the shortest form: U+20AC becomes E2 82 AC. The range is not checked, so callers pass at
// most 0x10FFFF; a surrogate value comes out as three bytes.
void appendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Above 0xFFFF the value is split into two halves of ten bits. For U+1F600 the remainder is
// 0xF600, giving D83D and DE00. Values over 0x10FFFF would leave the surrogate range, so callers
// reject them first; a surrogate value is stored as it is.
void appendUtf16(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Windows-1252 bytes 0x80..0x9F and the units they stand for; 0 marks a byte the code page
// leaves undefined, which round-trips as the C1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// U+20AC is found at index 0 and gives byte 0x80. An empty slot matches the control of its own
// value, so U+0081 gives 0x81, but U+0080 finds no slot and becomes '?' like any other unit the
// page lacks.
char unitToCp1252(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<char>(u);
    }
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        const char16_t mapped = kCp1252High[i] != 0 ? kCp1252High[i] : char16_t(0x80 + i);
        if (mapped == u) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Puts the low byte first whatever the machine's byte order, and needs no alignment, so hashes
// agree across platforms.
std::uint32_t get16bits(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

}  // namespace

// Must use the same limits as encodeUtf8Unit. A surrogate counts three, so a pair counts six.
int utf8UnitLength(char16_t unit) {
    if (unit < 0x80) {
        return 1;
    }
    return unit < 0x800 ? 2 : 3;
}

// `out` needs room for three bytes and gets no terminating zero. Surrogates are encoded alone:
// D83D becomes ED A0 BD.
int encodeUtf8Unit(char16_t unit, char* out) {
    const unsigned u = unit;
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 + (u >> 6));
        out[1] = static_cast<char>(0x80 + (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 + (u >> 12));
    out[1] = static_cast<char>(0x80 + ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 + (u & 0x3F));
    return 3;
}

void wideToUtf8(const char16_t* wide, std::string& out) {
    out.clear();
    char bytes[3];
    for (const char16_t* p = wide; *p != 0; ++p) {
        // The encoder runs while the arguments are evaluated, so `bytes` is filled before append
        // reads it.
        out.append(bytes, encodeUtf8Unit(*p, bytes));
    }
}

// Returns the number of bytes used, or 0 for an unusable lead byte or a sequence cut by a zero;
// codePoint may then hold a partial value. Only bits 5, 4 and 3 of the lead are tested, so 0x80 is
// taken as the start of a two-byte sequence. Overlong forms are decoded too: C0 80 gives 0.
int decodeUtf8Char(const char* bytes, char32_t& codePoint) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned b0 = b[0];
    int length;
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    } else if ((b0 & 0x20) == 0) {
        length = 2;
        codePoint = b0 & 0x1F;
    } else if ((b0 & 0x10) == 0) {
        length = 3;
        codePoint = b0 & 0x0F;
    } else if ((b0 & 0x08) == 0) {
        length = 4;
        codePoint = b0 & 0x07;
    } else {
        return 0;
    }
    // Continuation bytes are taken as they come, but never past the terminating zero.
    for (int i = 1; i < length; ++i) {
        if (b[i] == 0) {
            return 0;
        }
        codePoint = (codePoint << 6) | (b[i] & 0x3F);
    }
    return length;
}

void utf8ToWide(const char* utf8, std::u16string& out) {
    utf8ToWide(std::string_view(utf8), out);
}

// Conversion ends at the first zero or undecodable sequence and keeps what came before: "a"
// followed by a cut E2 82 gives just "a".
void utf8ToWide(std::string_view utf8, std::u16string& out) {
    out.clear();
    out.reserve(utf8.size());  // never more units than bytes
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            if (lead == 0) {
                break;
            }
            out.push_back(lead);
            ++i;
            continue;
        }
        // A sequence near the end is decoded from a terminated copy, so that the decoder, which
        // stops at a zero byte, never reads past the view.
        char sequence[5] = {};
        std::memcpy(sequence, utf8.data() + i, std::min<size_t>(4, utf8.size() - i));
        char32_t cp;
        const int used = decodeUtf8Char(sequence, cp);
        // An overlong zero ends the text like a plain one. Four bytes can encode up to 0x1FFFFF,
        // which appendUtf16 could not split into valid surrogates.
        if (used == 0 || cp == 0 || cp > 0x10FFFF) {
            break;
        }
        // Three-byte surrogates pass through as single units, so a pair written by wideToUtf8
        // comes back as the same two units.
        appendUtf16(cp, out);
        i += used;
    }
}

// The output is the first parameter here, unlike in utf8ToWide. Going through c_str() changes
// nothing for embedded zeros, as the text ends at the first one either way.
void utf8ToWideString(std::u16string& wide, const std::string& utf8) {
    utf8ToWide(utf8.c_str(), wide);
}

std::string wideToUtf8String(const std::u16string& wide) {
    // Sized exactly, so that a result kept for long (a stored path) holds no spare room.
    size_t length = 0;
    for (char16_t unit : wide) {
        if (unit == 0) {
            break;
        }
        // These limits have to follow encodeUtf8Unit, and both loops must stop at the same zero,
        // or the reserved size no longer fits.
        length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    std::string out;
    out.reserve(length);
    char bytes[3];
    for (char16_t unit : wide) {
        if (unit == 0) {
            break;
        }
        out.append(bytes, encodeUtf8Unit(unit, bytes));
    }
    return out;
}

namespace {

// Standard UTF-8 of `wide`: surrogate pairs joined; a lone surrogate kept as its three-byte form,
// or U+FFFD when `replaceLone`.
std::string joinedUtf8(std::u16string_view wide, bool replaceLone) {
    std::string out;
    // Three bytes per unit is the upper bound; a joined pair needs only four for its two units.
    out.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (isHighSurrogate(cp) && i + 1 < wide.size() && isLowSurrogate(wide[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is then skipped so
            // that it is not encoded again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (replaceLone && (isHighSurrogate(cp) || isLowSurrogate(cp))) {
            // Pairs were taken by the branch above, so a surrogate that gets here has no partner.
            cp = 0xFFFD;
        }
        appendUtf8(cp, out);
    }
    return out;
}

}  // namespace

// Lone surrogates survive, and osUtf8ToWide accepts their three-byte form, so even ill-formed
// names can be converted back.
std::string wideToOsUtf8(std::u16string_view wide) {
    return joinedUtf8(wide, false);
}

// The result is always valid UTF-8, but a replaced surrogate cannot be recovered, so it should not
// be used as a key or path.
std::string wideToDisplayUtf8(std::u16string_view wide) {
    return joinedUtf8(wide, true);
}

std::u16string osUtf8ToWide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b0 = b[i];
        int length = 0;
        char32_t cp = 0;
        // The smallest value the length may encode, which rejects overlong forms: E0 80 80 decodes
        // to 0, below 0x800. Two-byte leads C0 and C1 could only be overlong and are excluded by
        // the range test.
        char32_t minimum = 0;
        if (b0 < 0x80) {
            length = 1;
            cp = b0;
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
        }
        // A length still at zero marks a byte that cannot start a sequence. The bounds test comes
        // first, so the loop never reads past the view.
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned bk = b[i + k];
            valid = (bk & 0xC0) == 0x80;
            cp = (cp << 6) | (bk & 0x3F);
        }
        valid = valid && cp >= minimum && cp <= 0x10FFFF;
        if (!valid) {
            // Only one byte is skipped, so decoding resumes at the next possible lead: a trailing
            // E2 82 yields two replacement characters.
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        appendUtf16(cp, out);
        i += length;
    }
    return out;
}

std::string wideToAnsi(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A surrogate pair is one character the code page cannot hold: one '?'.
        if (isHighSurrogate(wide[i]) && i + 1 < wide.size() && isLowSurrogate(wide[i + 1])) {
            // Moves on to the low half, which the code page lacks as well, so the call below
            // supplies the single '?'.
            ++i;
        }
        out.push_back(unitToCp1252(wide[i]));
    }
    return out;
}

// Gives one unit per byte, and wideToAnsi restores each byte: 0x80 goes through U+20AC and the
// undefined 0x81 through U+0081.
std::u16string ansiToWide(std::string_view ansi) {
    std::u16string out;
    out.reserve(ansi.size());
    for (const char c : ansi) {
        // Plain char may be signed; without the cast, bytes from 0x80 would be negative and miss
        // the table range.
        const auto byte = static_cast<unsigned char>(c);
        const bool high = byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0;
        out.push_back(high ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte));
    }
    return out;
}

// Wraps modulo 2^32. "ab" gives 5 * 97 + 98 = 583; empty text gives 0, and embedded zeros are
// counted.
std::uint32_t hashVlString(std::u16string_view text) {
    std::uint32_t h = 0;
    for (char16_t c : text) {
        h = 5 * h + c;
    }
    return h;
}

// Seeds with the length, mixes in four bytes per round, then the one to three left over: seven
// bytes make one round and case 3. Each shift, and its order, is part of the result, so any change
// alters every stored or compared hash.
std::uint32_t superFastHash(const void* data, std::size_t length) {
    if (length == 0 || data == nullptr) {
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t hash = static_cast<std::uint32_t>(length);
    const std::size_t rem = length & 3;
    for (std::size_t blocks = length >> 2; blocks > 0; --blocks) {
        hash += get16bits(p);
        const std::uint32_t tmp = (get16bits(p + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        p += 4;
        hash += hash >> 11;
    }
    switch (rem) {
        case 3:
            hash += get16bits(p);
            hash ^= hash << 16;
            hash ^= static_cast<std::uint32_t>(p[2]) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += get16bits(p);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            // The single last byte is sign-extended, so 0x80 adds 0xFFFFFF80, whereas the third
            // byte in case 3 is taken as unsigned.
            hash +=
                static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
    }
    // Final mixing, so that the last bytes read also affect the other bits of the result.
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}
