#include "datastore/serve/vl_outbox_message.h"

#include <openssl/evp.h>

#include <ctime>
#include <vector>

#include "framework/proxy/vl_proxy_base64.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Where a folded header prefers to break; a line may run up to kMaxLine where no blank offers
// a break earlier.
constexpr size_t kFoldAt = 78;
// An encoded-word is at most 75 characters: "=?utf-8?b?" and "?=" around 60 base64 characters,
// which carry 45 bytes.
constexpr size_t kEncodedWordBytes = 45;
// Quoted-printable lines are at most 76 characters, the soft break's "=" included.
constexpr size_t kQuotedLine = 75;

bool isPrintableAscii(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

// A typed text for a header: every control character becomes a blank, runs of blanks become
// one, none at either end (a folded line may not be blank alone).
std::string headerWords(const std::u16string& text) {
    std::string out;
    for (const char c : wideToDisplayUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool blank = byte < 0x20 || byte == 0x7F || byte == ' ';
        if (blank) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

std::vector<std::string> splitWords(const std::string& words) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= words.size() && !words.empty()) {
        const size_t blank = words.find(' ', start);
        out.push_back(words.substr(start, blank - start));
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    return out;
}

// Whether the words may stand in a header as they are: printable ASCII, no word too long for
// a line and nothing a reader would take for an encoded-word.
bool isPlainText(const std::string& words, size_t headerName) {
    if (words.find("=?") != std::string::npos) {
        return false;
    }
    for (const char c : words) {
        if (!isPrintableAscii(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    for (const std::string& word : splitWords(words)) {
        if (word.size() + headerName + 2 > VlOutboxMessage::kMaxLine) {
            return false;
        }
    }
    return true;
}

// The UTF-8 text as encoded-words, none splitting a character. With `afterBlanks` a word ends
// after a blank where the text has one: readers that keep the space between adjacent
// encoded-words of a name (against the rule that drops it) then only widen a blank.
std::vector<std::string> encodedWords(const std::string& utf8, bool afterBlanks) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = std::min(utf8.size(), start + kEncodedWordBytes);
        if (afterBlanks && end < utf8.size()) {
            const size_t blank = utf8.rfind(' ', end - 1);
            if (blank != std::string::npos && blank >= start) {
                end = blank + 1;
            }
        }
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            --end;
        }
        out.push_back("=?utf-8?b?" +
                      vl_proxy::base64Encode(std::string_view(utf8).substr(start, end - start)) +
                      "?=");
        start = end;
    }
    return out;
}

std::string quoted(const std::string& words) {
    std::string out = "\"";
    for (const char c : words) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// One header field, folded: a piece that follows a blank may go to the next line when the
// line passes kFoldAt.
class HeaderField {
  public:
    explicit HeaderField(const std::string& name) : m_text(name + ":"), m_line(m_text.size()) {}

    void addAfterBlank(const std::string& piece) {
        if (m_line > m_nameLength && m_line + 1 + piece.size() > kFoldAt) {
            m_text += "\r\n";
            m_line = 0;
        }
        m_text += " " + piece;
        m_line += 1 + piece.size();
        m_fits = m_fits && m_line <= VlOutboxMessage::kMaxLine;
    }

    bool fits() const { return m_fits; }
    std::string text() const { return m_text + "\r\n"; }

  private:
    std::string m_text;
    size_t m_line;
    const size_t m_nameLength = m_line;
    bool m_fits = true;
};

void addWords(HeaderField& field, const std::string& words, size_t headerName) {
    if (isPlainText(words, headerName)) {
        for (const std::string& word : splitWords(words)) {
            field.addAfterBlank(word);
        }
        return;
    }
    for (const std::string& word : encodedWords(words, false)) {
        field.addAfterBlank(word);
    }
}

std::string addressText(const std::u16string& address) {
    std::string out;
    for (const char16_t unit : address) {
        out += static_cast<char>(unit);
    }
    return out;
}

// The body's lines in quoted-printable, each ended by CRLF, appended to `out`.
void appendQuotedPrintable(const std::string& utf8, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = utf8.find('\n', start);
        const size_t next = end == std::string::npos ? utf8.size() : end + 1;
        if (end == std::string::npos) {
            end = utf8.size();
        }
        if (end > start && utf8[end - 1] == '\r') {
            --end;
        }
        size_t column = 0;
        for (size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            const bool lastOfLine = i + 1 == end;
            std::string piece;
            const auto literal = [&] {
                // A lone "." line would end the message for a mail relay.
                if (c == '.' && column == 0) {
                    return false;
                }
                return (c >= 33 && c <= 126 && c != '=') ||
                       ((c == ' ' || c == '\t') && !lastOfLine);
            };
            if (column + 3 > kQuotedLine) {
                out += "=\r\n";
                column = 0;
            }
            if (literal()) {
                piece = std::string(1, static_cast<char>(c));
            } else {
                piece = {'=', kHex[c >> 4], kHex[c & 15]};
            }
            out += piece;
            column += piece.size();
        }
        out += "\r\n";
        start = next;
    }
}

// The id's characters that may stand in a Message-ID as they are, the others as "_"; an id
// too long for one header line stands there as its digest.
std::string messageIdText(const std::u16string& id) {
    if (id.size() > VlOutboxMessage::kMaxMessageId) {
        return VlOutboxMessage::digestName(wideToUtf8String(id));
    }
    std::string out;
    for (const char16_t unit : id) {
        const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                           (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'_' ||
                           unit == u'-';
        out += plain ? static_cast<char>(unit) : '_';
    }
    return out.empty() ? "message" : out;
}

std::string rfc5322Date() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace

std::string VlOutboxMessage::digestName(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        length = 0;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "sha256-";
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

bool VlOutboxMessage::isWritable(const std::u16string& address) {
    // Only what a dot-atom local part and domain hold: anything else ("," ";" "(" a quote, a
    // second "@") would let a reader find other addresses or none in the header.
    static constexpr std::u16string_view kAtomSpecials = u"!#$%&'*+-/=?^_`{|}~.";
    const size_t at = address.find(u'@');
    if (address.size() > kMaxAddress || at == 0 || at == std::u16string::npos ||
        at + 1 == address.size() || address.find(u'@', at + 1) != std::u16string::npos) {
        return false;
    }
    for (const char16_t unit : address) {
        const bool alnum = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                           (unit >= u'0' && unit <= u'9');
        if (!alnum && unit != u'@' && kAtomSpecials.find(unit) == std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

bool VlOutboxMessage::compose(std::string& bytes) const {
    if (!isWritable(m_fromAddress) || !isWritable(m_to) || m_body.size() > kMaxBody) {
        return false;
    }
    HeaderField from("From");
    const std::string name = headerWords(m_fromName);
    if (!name.empty()) {
        const std::string inQuotes = quoted(name);
        if (isPlainText(name, 0) && inQuotes.size() + 7 <= kMaxLine) {
            from.addAfterBlank(inQuotes);
        } else {
            for (const std::string& word : encodedWords(name, true)) {
                from.addAfterBlank(word);
            }
        }
    }
    // At most kMaxAddress octets: the address and its brackets fit a line after any fold.
    from.addAfterBlank("<" + addressText(m_fromAddress) + ">");
    HeaderField to("To");
    to.addAfterBlank(addressText(m_to));
    HeaderField subject("Subject");
    addWords(subject, headerWords(m_subject), 8);
    if (!from.fits() || !to.fits() || !subject.fits()) {
        return false;
    }
    std::string message = from.text() + to.text() + subject.text();
    message += "Date: " + rfc5322Date() + "\r\n";
    message += "Message-ID: <" + messageIdText(m_messageId) + "@photos-server>\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=utf-8\r\n";
    message += "Content-Transfer-Encoding: quoted-printable\r\n";
    message += "\r\n";
    appendQuotedPrintable(wideToDisplayUtf8(m_body), message);
    bytes = std::move(message);
    return true;
}
