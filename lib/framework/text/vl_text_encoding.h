// Text conversions and small hashes.
//
// Wide text is UTF-16 (std::u16string, surrogate pairs as two units). Two UTF-8 forms exist:
//  - the stored form (records, messages, logs): each UTF-16 unit is encoded on its own, so a
//    surrogate pair becomes two three-byte sequences. Peers and stored files rely on it.
//  - the operating-system form (file names, environment, terminal, fonts): standard UTF-8, a
//    surrogate pair joined into one four-byte sequence, so names outside the BMP round-trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Stored form -------------------------------------------------------------------------------

// Writes the 1 to 3 bytes of one UTF-16 unit to `out` and returns their count.
int encodeUtf8Unit(char16_t unit, char* out);

// The number of bytes encodeUtf8Unit writes for `unit`: 1, 2 or 3.
int utf8UnitLength(char16_t unit);

// Clears `out`, then appends the stored form of the zero-terminated `wide` (no terminator).
void wideToUtf8(const char16_t* wide, std::string& out);

// Decodes the sequence starting at `bytes` into a code point and returns the bytes consumed
// (1 to 4). Continuation bytes are taken without testing their form. Returns 0 for a lead byte
// 0xF8..0xFF and for a sequence cut short by a zero byte. A four-byte sequence yields a code
// point above 0xFFFF; a three-byte one may yield a lone surrogate unit.
int decodeUtf8Char(const char* bytes, char32_t& codePoint);

// Clears `out`, then decodes the zero-terminated `utf8` sequence by sequence. Stops at the zero
// byte, at a byte that starts no sequence, at a sequence that decodes to 0 or lies beyond
// U+10FFFF; what was decoded before stays. A four-byte sequence becomes a surrogate pair.
void utf8ToWide(const char* utf8, std::u16string& out);
// As above over the bytes of `utf8`, which end the input as a zero byte would.
void utf8ToWide(std::string_view utf8, std::u16string& out);

// utf8ToWide of a narrow string, assigned to `wide`.
void utf8ToWideString(std::u16string& wide, const std::string& utf8);

// The stored form of `wide` (up to its first zero unit), in a string of just its size.
std::string wideToUtf8String(const std::u16string& wide);

// ---- Operating-system form ---------------------------------------------------------------------

// Standard UTF-8: a valid surrogate pair becomes one four-byte sequence; a lone surrogate is
// kept as its three-byte form so that no unit is lost. Every unit is encoded, zero included.
std::string wideToOsUtf8(std::u16string_view wide);

// The display form: wideToOsUtf8 with every lone surrogate replaced by U+FFFD (EF BF BD), since
// text shapers and the X server reject the three-byte surrogate forms. One way only: text shown
// on screen is never read back from this form.
std::string wideToDisplayUtf8(std::u16string_view wide);

// Standard UTF-8 decoding: a four-byte sequence becomes a surrogate pair, a three-byte surrogate
// form becomes that unit (the inverse of wideToOsUtf8); a malformed byte becomes U+FFFD.
std::u16string osUtf8ToWide(std::string_view utf8);

// ---- Windows-1252 ("ANSI code page") -----------------------------------------------------------

// Windows-1252 bytes of `wide`, '?' for every unit the code page cannot hold (a surrogate pair
// gives one '?'). Digests and signatures computed over "ANSI" text use it.
std::string wideToAnsi(std::u16string_view wide);

// The inverse of wideToAnsi: each Windows-1252 byte becomes its unit (a byte the code page leaves
// undefined becomes the C1 control of the same value, so every byte round-trips).
std::u16string ansiToWide(std::string_view ansi);

// ---- Hashes ------------------------------------------------------------------------------------

// h = 5*h + unit over the UTF-16 units, modulo 2^32; the hash of wide-keyed tables.
std::uint32_t hashVlString(std::u16string_view text);

// SuperFastHash of a byte range, the length as seed; 0 for an empty range.
std::uint32_t superFastHash(const void* data, std::size_t length);
