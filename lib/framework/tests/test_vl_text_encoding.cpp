/*
 * Checks the conversions between UTF-16 text and three byte forms, plus two hash functions. The
 * stored form encodes each 16-bit unit alone, the OS form joins surrogate pairs into four-byte
 * sequences, and the ANSI form has one byte per character. Broad sweeps write their results to a
 * temporary file, which a Python script then judges through runOracle; the remaining cases compare
 * with literal bytes. Several decoding cases use malformed or truncated input, because the stored
 * form stops there while the OS form substitutes U+FFFD.
 */
#include "framework/text/vl_text_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Takes unsigned values so that bytes above 0x7F can be listed without a narrowing error. Zero
// bytes are kept, but a caller that passes c_str() on ends its input at the first one.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string(name) + "." + std::to_string(::getpid())))
        .string();
}

void writeFile(const std::string& path, const std::string& content) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the oracle opens it.
    std::ofstream(path, std::ios::binary) << content;
}

// Runs the Python oracle and answers its exit status; its output goes to `output`.
int runOracle(const std::string& arguments, std::string* output = nullptr) {
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/text_encoding.py " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[512];
    std::string text;
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    // pclose gives the wait status, not the bare exit code, so callers should only test it against
    // 0. The -1 returned when the pipe cannot be opened fails that test too.
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    } else if (!text.empty()) {
        // A caller that passes no output string expects silence, so anything the script prints
        // fails the test even with status 0.
        ADD_FAILURE() << text;
    }
    return status;
}

std::string storedForm(const std::u16string& wide) {
    return wideToUtf8String(wide);
}

std::u16string decodeStored(const std::string& utf8) {
    std::u16string wide;
    utf8ToWide(utf8.c_str(), wide);
    return wide;
}

}  // namespace

TEST(TextEncoding, EveryUnitEncodesAsPythonDoesWithSurrogatesPassedThrough) {
    std::string all;
    // Three bytes are enough for one 16-bit unit, and no terminator is written into the array,
    // hence the append with an explicit length.
    char unit[3];
    // Zero is left out; the sweep covers the other 65535 units, surrogates included.
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        const int n = encodeUtf8Unit(static_cast<char16_t>(u), unit);
        ASSERT_EQ(n, utf8UnitLength(static_cast<char16_t>(u))) << u;
        all.append(unit, n);
    }
    const std::string path = tempPath("utf8_units");
    writeFile(path, all);
    EXPECT_EQ(runOracle("utf8 " + path), 0);
    std::remove(path.c_str());
}

TEST(TextEncoding, StoredFormEncodesEachUnitAlone) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // The surrogate pair shows the rule: D83D and DE00 become three bytes each, six in all,
    // instead of one four-byte sequence.
    const Case cases[] = {
        {u"A", "A"},
        {u"\u00E9", bytes({0xC3, 0xA9})},
        {u"\u20AC", bytes({0xE2, 0x82, 0xAC})},
        {u"\xD83D\xDE00", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {u"", ""},
    };
    for (const Case& c : cases) {
        // Old content in the output shows that the conversion replaces it; for the empty input
        // nothing else would reveal an append.
        std::string out = "stale";
        wideToUtf8(c.wide.c_str(), out);
        EXPECT_EQ(out, c.utf8);
        EXPECT_EQ(storedForm(c.wide), c.utf8);
        EXPECT_EQ(decodeStored(c.utf8), c.wide);
    }
}

TEST(TextEncoding, DecodingStopsAtInvalidOrTruncatedInput) {
    char32_t cp = 0;
    // The result is the number of bytes consumed, and 0 means invalid. Here C3 A9 gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    EXPECT_EQ(decodeUtf8Char(bytes({0xC3, 0xA9}).c_str(), cp), 2);
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(decodeUtf8Char(bytes({0xFF}).c_str(), cp), 0);

    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case cases[] = {
        {"ab" + bytes({0xFF}) + "cd", u"ab"},     // a byte that starts no sequence
        {"ab" + bytes({0xE2, 0x82}), u"ab"},      // cut short by the terminator
        {"a" + bytes({0xC0, 0x80}) + "b", u"a"},  // a sequence that decodes to 0
        {bytes({0xF0, 0x9F, 0x98, 0x80}) + "x", u"\xD83D\xDE00x"},  // 4 bytes: a surrogate pair
        {"z" + bytes({0xF7, 0xBF, 0xBF, 0xBF}), u"z"},              // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        std::u16string out = u"stale";
        utf8ToWide(c.utf8.c_str(), out);
        EXPECT_EQ(out, c.wide);
        out = u"stale";
        // The view overload has to agree with the overload for zero-terminated text on each case.
        utf8ToWide(std::string_view(c.utf8), out);
        EXPECT_EQ(out, c.wide);
    }
    // A view ends the input where it ends, also in the middle of a sequence or before a zero.
    const std::string text = "ab" + bytes({0xC3, 0xA9}) + "c" + bytes({0xE2, 0x82, 0xAC});
    std::u16string out;
    utf8ToWide(std::string_view(text).substr(0, 4), out);
    EXPECT_EQ(out, u"ab\u00E9");
    utf8ToWide(std::string_view(text).substr(0, 3), out);  // cut inside the two-byte sequence
    EXPECT_EQ(out, u"ab");
    utf8ToWide(std::string_view(text).substr(0, 7), out);  // cut inside the three-byte one
    EXPECT_EQ(out, u"ab\u00E9c");
    utf8ToWide(std::string_view(text), out);
    EXPECT_EQ(out, u"ab\u00E9c\u20AC");
    // The explicit length carries the embedded zero into the view; decoding still stops there and
    // drops the "y".
    utf8ToWide(std::string_view("x\0y", 3), out);
    EXPECT_EQ(out, u"x");
}

TEST(TextEncoding, OsFormJoinsSurrogatePairsAndRoundTrips) {
    const std::u16string emoji = u"d\xD83D\xDE00";
    // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
    EXPECT_EQ(wideToOsUtf8(emoji), "d" + bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(osUtf8ToWide(wideToOsUtf8(emoji)), emoji);

    // A lone surrogate keeps its unit; malformed bytes become U+FFFD.
    const std::u16string lone =
        u"a\xDC00"
        u"b\xD800";
    // The literal is split before "b" because that letter would otherwise be read as one more hex
    // digit of the escape.
    EXPECT_EQ(osUtf8ToWide(wideToOsUtf8(lone)), lone);
    EXPECT_EQ(osUtf8ToWide(bytes({0x61, 0xFF, 0xC3})), u"a\xFFFD\xFFFD");
    EXPECT_EQ(osUtf8ToWide(bytes({0xC0, 0xAF})), u"\xFFFD\xFFFD");  // overlong '/'
    EXPECT_EQ(osUtf8ToWide(bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})), u"\u00E9\u20AC");
}

TEST(TextEncoding, AnsiIsWindows1252AsPythonHasIt) {
    std::string ansi;
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        // Each unit is converted in a call of its own, so neighbouring surrogates in the sweep
        // never meet as a pair.
        ansi += wideToAnsi(std::u16string(1, static_cast<char16_t>(u)));
    }
    const std::string path = tempPath("cp1252_units");
    writeFile(path, ansi);
    EXPECT_EQ(runOracle("cp1252 " + path), 0);
    std::remove(path.c_str());

    // A whole surrogate pair yields a single question mark, not one for each unit.
    EXPECT_EQ(wideToAnsi(u"\x20AC\xD83D\xDE00z"), bytes({0x80}) + "?z");
}

TEST(TextEncoding, AnsiBytesDecodeToTheirUnitsAndRoundTrip) {
    EXPECT_EQ(ansiToWide(bytes({0x43, 0x61, 0x66, 0xE9})), u"Caf\u00E9");
    EXPECT_EQ(ansiToWide(bytes({0x80, 0x9F, 0x81, 0x00})),
              std::u16string(u"\u20AC\u0178\u0081\0", 4));
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // Covers the five byte values Windows-1252 leaves undefined, such as 0x81, and the zero byte:
    // none may be lost on the way there and back.
    EXPECT_EQ(wideToAnsi(ansiToWide(all)), all);
}

TEST(TextEncoding, HashVlString) {
    EXPECT_EQ(hashVlString(u""), 0u);
    EXPECT_EQ(hashVlString(u"ab"), 0x247u);
    // Wraps modulo 2^32 (value from an outside computation).
    EXPECT_EQ(hashVlString(u"Photos" + std::u16string(14, u'\xFFFF')), 0x77fabd6bu);
}

TEST(TextEncoding, SuperFastHashMatchesIndependentTranscription) {
    EXPECT_EQ(superFastHash("x", 0), 0u);
    EXPECT_EQ(superFastHash(nullptr, 0), 0u);

    // Every tail length, with high bytes so that signed/unsigned handling shows.
    std::mt19937 random(12345);
    std::string lines;
    for (int n = 1; n <= 300; ++n) {
        // Lengths 1 to 64 come in order and cover the short tails; after that they are random from
        // 0 to 2047.
        const std::size_t length = n <= 64 ? n : random() % 2048;
        std::string data(length, '\0');
        for (char& c : data) {
            // In every third sample the top bit of all bytes is set.
            c = static_cast<char>(n % 3 == 0 ? 0x80 | random() : random());
        }
        char hex[3];
        // Unsigned, because a negative char would be widened to something like ffffff80 and no
        // longer fit the two digits.
        for (unsigned char c : data) {
            std::snprintf(hex, sizeof hex, "%02x", c);
            lines += hex;
        }
        char hash[16];
        // One sample is one line: the data in hex, a space, then the hash as eight hex digits.
        std::snprintf(hash, sizeof hash, " %08x\n", superFastHash(data.data(), data.size()));
        lines += hash;
    }
    const std::string path = tempPath("superfasthash");
    writeFile(path, lines);
    EXPECT_EQ(runOracle("superfasthash " + path), 0);
    std::remove(path.c_str());
}
