/*
 * Cuts the input into six texts, has the mail writer compose a message from them and judges the
 * outcome. Whether the writer should accept is worked out here from the addresses and the body's
 * length, and compared with what it did. An accepted message is then split into lines, its headers
 * unfolded, and its names, subject and body decoded by this file's own decoders and compared with
 * what the texts should read as. The checks return a fixed text for the first broken rule, or
 * nullptr.
 */
#include "datastore/serve/fuzz/outbox_exercise.h"

#include <array>
#include <string_view>
#include <vector>

#include "datastore/serve/vl_outbox_message.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// The first byte modulo this, plus one, is the number of copies of the body: 0 gives 1, 63 gives
// 64, 64 gives 1 again.
constexpr size_t kMaxRepeat = 64;
// In input order: sender's name, sender's address, recipient's address, subject, message id, body.
constexpr size_t kTexts = 6;
constexpr size_t kMaxQuotedLine = 76;
constexpr std::string_view kEncodedStart = "=?utf-8?b?";
constexpr std::string_view kEncodedEnd = "?=";

// A leading byte of 1 selects raw UTF-16 units, low byte first, which lets unpaired surrogates
// reach the writer: 01 3D D8 becomes the single unit 0xD83D. An odd byte at the end is dropped.
// Other input is read as UTF-8.
std::u16string readText(std::string_view bytes) {
    if (bytes.empty() || bytes[0] != 1) {
        return osUtf8ToWide(bytes);
    }
    std::u16string units;
    for (size_t i = 1; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                       (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return units;
}

// Restated from the rule, not taken from the writer: at most 254 octets of the atom
// characters around one "@" that neither starts nor ends the address.
bool writableAddress(const std::u16string& address) {
    static constexpr std::u16string_view kAtom = u"!#$%&'*+-/=?^_`{|}~.";
    const size_t at = address.find(u'@');
    // Counts UTF-16 units, which equal octets for an address that passes, since the loop below
    // admits ASCII alone.
    if (address.size() > 254 || at == 0 || at == std::u16string::npos || at + 1 == address.size() ||
        address.find(u'@', at + 1) != std::u16string::npos) {
        return false;
    }
    for (const char16_t c : address) {
        const bool alnum =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alnum && c != u'@' && kAtom.find(c) == std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

// What a reader must see of a name or subject: its words (runs of units that are neither
// control characters nor blanks) joined by one blank.
std::string expectedWords(const std::u16string& text) {
    std::u16string joined;
    size_t start = 0;
    while (start < text.size()) {
        const auto blank = [](char16_t c) { return c < 0x20 || c == 0x7F || c == u' '; };
        size_t end = start;
        while (end < text.size() && !blank(text[end])) {
            ++end;
        }
        // Neighbouring blanks give an empty run, which adds nothing, so "a", two tabs and "b"
        // become "a b", and a text of blanks becomes empty.
        if (end > start) {
            joined += (joined.empty() ? u"" : u" ") + text.substr(start, end - start);
        }
        start = end + 1;
    }
    return wideToDisplayUtf8(joined);
}

// Returns -1 for a character outside the alphabet, "=" included, so padding in a wrong place is
// refused.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

bool decodeBase64(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts in the last group alone. "QQ==" has two: its bits are 0x410000, and just
        // the top byte, "A", is output.
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        uint32_t bits = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int value = j >= 4 - padding ? 0 : base64Value(text[i + j]);
            if (value < 0) {
                return false;
            }
            bits = (bits << 6) | static_cast<uint32_t>(value);
        }
        out += static_cast<char>(bits >> 16);
        if (padding < 2) {
            out += static_cast<char>((bits >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(bits & 0xFF);
        }
    }
    return true;
}

// `value` (a header's unfolded text after its leading blank) as encoded-words separated by one
// blank, decoded and joined; false when it is not that.
bool decodeEncodedWords(std::string_view value, std::string& out) {
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(' ', start);
        end = end == std::string_view::npos ? value.size() : end;
        const std::string_view word = value.substr(start, end - start);
        // The length tests come first because the later ones subtract the marks' lengths, 10 and
        // 2, from the word's size. Two blanks in a row give an empty word, which is refused here.
        // The separating blank is not added to the output, so a blank of the text has to be inside
        // the encoded bytes.
        if (word.size() > 75 || word.size() < kEncodedStart.size() + kEncodedEnd.size() ||
            word.substr(0, kEncodedStart.size()) != kEncodedStart ||
            word.substr(word.size() - kEncodedEnd.size()) != kEncodedEnd ||
            !decodeBase64(word.substr(kEncodedStart.size(),
                                      word.size() - kEncodedStart.size() - kEncodedEnd.size()),
                          out)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// A name or subject as written (`value` with its leading blank) read back: plain words, a
// quoted-string (with `quotedAllowed`) or encoded-words.
bool readsAs(std::string_view value, const std::string& words, bool quotedAllowed) {
    // A text without words must leave nothing behind the header's colon or before the bracketed
    // address, not even a blank.
    if (words.empty()) {
        return value.empty();
    }
    if (value.empty() || value[0] != ' ') {
        return false;
    }
    value.remove_prefix(1);
    std::string decoded;
    // Tested before the other forms, because a reader would decode anything that starts this way,
    // even if it was meant as plain words.
    if (value.substr(0, kEncodedStart.size()) == kEncodedStart) {
        return decodeEncodedWords(value, decoded) && decoded == words;
    }
    if (!quotedAllowed) {
        return value == words;
    }
    // Where quoting is allowed it is also required: a bare name is refused.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return false;
    }
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '"') {
            return false;
        }
        // A backslash makes the next character literal, a quote included. One just before the
        // closing quote has nothing left to escape and is refused.
        if (value[i] == '\\') {
            ++i;
            if (i + 1 >= value.size()) {
                return false;
            }
        }
        decoded += value[i];
    }
    return decoded == words;
}

// Upper-case digits only, so "=3D" decodes and "=3d" is malformed.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The body's lines in quoted-printable decoded, or a fault.
const char* decodeBody(const std::vector<std::string_view>& lines, std::string& out) {
    for (std::string_view line : lines) {
        // Measured on the raw line, so the "=" of a soft break counts towards the limit.
        if (line.size() > kMaxQuotedLine) {
            return "a quoted-printable line longer than 76 characters";
        }
        if (line == ".") {
            return "a body line that ends the message for a relay";
        }
        // Also tested with the soft break's "=" still in place: a blank before that mark is not at
        // the line's end and passes.
        if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            return "a body line ending in a blank";
        }
        // A final "=" joins this line to the next: it is removed, and no break is output after the
        // line.
        const bool soft = !line.empty() && line.back() == '=';
        if (soft) {
            line.remove_suffix(1);
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=') {
                out += line[i];
                continue;
            }
            // Both digits must be on the same line. "=3D" gives 3 * 16 + 13 = 61, the "=" itself.
            if (i + 2 >= line.size()) {
                return "a cut quoted-printable escape";
            }
            const int high = hexValue(line[i + 1]);
            const int low = hexValue(line[i + 2]);
            if (high < 0 || low < 0) {
                return "a malformed quoted-printable escape";
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (!soft) {
            out += '\n';
        }
    }
    return nullptr;
}

// The body as a reader must decode it: each line (a CR before its break dropped) ended by one
// break.
std::string expectedBody(const std::u16string& body) {
    const std::string utf8 = wideToDisplayUtf8(body);
    std::string out;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = utf8.find('\n', start);
        const size_t next = end == std::string::npos ? utf8.size() : end + 1;
        end = end == std::string::npos ? utf8.size() : end;
        // Drops one CR at most, and the end of the text counts as a break too. "a", CR, LF, "b"
        // gives two ended lines, a final break adds no empty line, and an empty body stays empty.
        if (end > start && utf8[end - 1] == '\r') {
            --end;
        }
        out.append(utf8, start, end - start);
        out += '\n';
        start = next;
    }
    return out;
}

// Goes from framing to headers to body, as the later steps rely on the earlier ones. Of Date,
// Message-ID and the MIME headers, only the name and place are compared.
const char* checkMessage(const std::string& bytes,
                         const std::array<std::u16string, kTexts>& texts) {
    const std::u16string& name = texts[0];
    const std::u16string& from = texts[1];
    const std::u16string& to = texts[2];
    const std::u16string& subject = texts[3];
    const std::u16string& body = texts[5];
    std::vector<std::string_view> lines;
    const std::string_view all(bytes);
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find("\r\n", start);
        if (end == std::string_view::npos) {
            return "the message does not end with CRLF";
        }
        // The lines are views into the message's bytes, which must stay unchanged while they are
        // used.
        lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    for (const std::string_view line : lines) {
        if (line.size() > VlOutboxMessage::kMaxLine) {
            return "a line longer than 998 octets";
        }
        for (const char c : line) {
            // Works whether char is signed or not: a byte from 0x80 up is either negative or above
            // 0x7E. A CR or LF outside a pair is still in its line and fails here.
            if ((c < 0x20 || c > 0x7E) && c != '\t') {
                return "a byte that is no printable ASCII, tab or CRLF";
            }
        }
    }
    static constexpr std::array<std::string_view, 8> kNames = {
        "From",       "To",           "Subject",      "Date",
        "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    std::vector<std::string> values;
    size_t at = 0;
    // The number of values so far is also the index of the next expected name. The loop stops at
    // the empty line that ends the headers, so a line's first character can be read.
    for (; at < lines.size() && !lines[at].empty(); ++at) {
        const std::string_view line = lines[at];
        if (line[0] == ' ' || line[0] == '\t') {
            if (values.empty() || line.find_first_not_of(" \t") == std::string_view::npos) {
                return "a folded line with nothing to continue or only blanks";
            }
            // The folding blank is kept, so " a" continued by " b" unfolds to " a b".
            values.back() += line;
            continue;
        }
        // The count is tested first because it guards the index into the names; a ninth header
        // ends here.
        if (values.size() == kNames.size() ||
            line.substr(0, kNames[values.size()].size()) != kNames[values.size()] ||
            line.substr(kNames[values.size()].size(), 1) != ":") {
            return "headers other than the eight in their order";
        }
        // The size is read before the value is added, so it still names the current header. The
        // blank after the colon stays in the value, as readsAs expects.
        values.emplace_back(line.substr(kNames[values.size()].size() + 1));
    }
    // Reaching the last line means no empty line closed the headers. Past this point lines[at] is
    // that empty line, and the body starts one after it.
    if (values.size() != kNames.size() || at == lines.size()) {
        return "headers other than the eight in their order";
    }
    if (values[1] != " " + wideToOsUtf8(to)) {
        return "To is not the recipient's address";
    }
    const std::string bracketed = " <" + wideToOsUtf8(from) + ">";
    const std::string& sender = values[0];
    // The size test keeps the subtraction from wrapping. What precedes the bracketed address is
    // then read as the name.
    if (sender.size() < bracketed.size() ||
        sender.compare(sender.size() - bracketed.size(), bracketed.size(), bracketed) != 0) {
        return "From does not end with the sender's address";
    }
    if (!readsAs(std::string_view(sender).substr(0, sender.size() - bracketed.size()),
                 expectedWords(name), true)) {
        return "the sender's name reads otherwise";
    }
    if (!readsAs(values[2], expectedWords(subject), false)) {
        return "the subject reads otherwise";
    }
    const std::vector<std::string_view> bodyLines(lines.begin() + static_cast<long>(at) + 1,
                                                  lines.end());
    size_t bodyOctets = 0;
    for (const std::string_view line : bodyLines) {
        bodyOctets += line.size() + 2;
    }
    // Each line counts its CRLF. A unit takes at most three UTF-8 bytes, nine octets when all are
    // escaped, so the bound leaves one a unit for breaks: 100 units may take 1002 octets.
    if (bodyOctets > 10 * body.size() + 2) {
        return "a body larger than ten octets a unit";
    }
    std::string decoded;
    if (const char* fault = decodeBody(bodyLines, decoded)) {
        return fault;
    }
    return decoded == expectedBody(body) ? nullptr : "the body decodes otherwise";
}

}  // namespace

VlOutboxExercise exerciseOutboxBytes(const uint8_t* data, size_t size) {
    VlOutboxExercise result;
    if (size == 0) {
        return result;
    }
    const size_t repeat = 1 + data[0] % kMaxRepeat;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::array<std::u16string, kTexts> texts;
    size_t start = 0;
    // The first five texts end at a zero byte. If the input runs out early, start moves past its
    // end, the loop stops and the remaining texts stay empty.
    for (size_t i = 0; i < kTexts && start <= input.size(); ++i) {
        // The body takes the rest, zero bytes and all.
        size_t end = i + 1 == kTexts ? input.size() : input.find('\0', start);
        end = end == std::string_view::npos ? input.size() : end;
        texts[i] = readText(input.substr(start, end - start));
        start = end + 1;
    }
    // A copy, because appending the growing text to itself would double it: three repeats would
    // give four copies.
    const std::u16string once = texts[5];
    for (size_t i = 1; i < repeat; ++i) {
        texts[5] += once;
    }
    VlOutboxMessage message;
    message.setFrom(texts[0], texts[1]);
    message.setTo(texts[2]);
    message.setSubject(texts[3]);
    message.setMessageId(texts[4]);
    message.setBody(texts[5]);
    static constexpr std::string_view kUntouched = "untouched";
    // A known content, so that a refusal which still touches the output shows.
    std::string bytes(kUntouched);
    result.written = message.compose(bytes);
    // The name, subject and message id are no ground for refusal. The body is measured in UTF-16
    // units after repetition.
    const bool expected = writableAddress(texts[1]) && writableAddress(texts[2]) &&
                          texts[5].size() <= VlOutboxMessage::kMaxBody;
    if (result.written != expected) {
        result.fault = result.written ? "a message beyond the bounds was written"
                                      : "a message within the bounds was refused";
    } else if (!result.written && bytes != kUntouched) {
        result.fault = "a refusal changed the output";
    } else if (result.written) {
        // Reached only when writing was both expected and done, so the addresses are known to be
        // plain ASCII.
        if (const char* fault = checkMessage(bytes, texts)) {
            result.fault = fault;
        }
    }
    return result;
}
