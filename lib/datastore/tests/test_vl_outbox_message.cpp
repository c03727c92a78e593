// The share service's mail messages as a mail program reads them (Python's email package): lines
// within the limit, the intended sender and recipient whatever the names hold, the body whole.
#include "datastore/serve/vl_outbox_message.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

std::string json(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string repeat(const std::string& piece, size_t times, const std::string& between = "") {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += (i == 0 ? "" : between) + piece;
    }
    return out;
}

// What the reader must see: the text with its line ends as LF, ended by one.
std::string asRead(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    return out;
}

TEST(OutboxMessageTest, AMailReaderSeesTheIntendedSenderRecipientSubjectAndBody) {
    struct Case {
        const char* what;
        std::string name;
        std::string from;
        std::string to;
        std::string subject;
        std::string body;
        // What the reader sees of the name and the subject, when not the text as given.
        std::string nameRead;
        std::string subjectRead;
        // A long name split into several encoded-words: compared word by word.
        bool byWords = false;
    };
    const std::string longAddress = repeat(std::string(900, 'a'), 11, ".") + "@example.test";
    const std::string bigBody = repeat("caf\xc3\xa9 = 100% ", 9000) + "\r\n.\r\nFrom here  \n" +
                                std::string(80000, 'x') + "\n\xe5\x86\x99\xe7\x9c\x9f\tend";
    const std::string longName = repeat(
        "\xc3\x9cn\xc3\xaf"
        "c\xc3\xb6"
        "d\xc3\xa9",
        300, " ");
    const std::string longSubject = repeat("words", 700, " ");
    const std::vector<Case> cases = {
        {"quotes and angle brackets in the name", "D\xc3\xa4v\xc3\xa9 \"x\" <y@z.test>",
         "alice@example.com", "carol@example.com", "D\xc3\xa4v\xc3\xa9 \"x\" <y@z.test> shared",
         "Look", "", ""},
        {"a backslash and quotes, ASCII only", "Al \\\"ice\\", "alice@example.com",
         "carol@example.com", "Plain", "Hi\r\n", "", ""},
        {"a 10 kB address", "Alice", "alice@example.com", longAddress, "Long", "x", "", ""},
        {"a 200 kB message", "Alice", "alice@example.com", "carol@example.com", "Big", bigBody, "",
         ""},
        {"a long name in another script", longName, "alice@example.com", "carol@example.com",
         longSubject, "x", "", "", true},
        {"a line break in the name", "Eve\r\nBcc: mallory@evil.test", "eve@example.com",
         "carol@example.com", "Hi\r\nBcc: mallory@evil.test", "x", "Eve Bcc: mallory@evil.test",
         "Hi Bcc: mallory@evil.test"},
    };
    vl_test_process::TempDir dir;
    for (const Case& c : cases) {
        VlOutboxMessage message;
        message.setFrom(osUtf8ToWide(c.name), osUtf8ToWide(c.from));
        message.setTo(osUtf8ToWide(c.to));
        message.setSubject(osUtf8ToWide(c.subject));
        message.setMessageId(u"abc");
        message.setBody(osUtf8ToWide(c.body));
        std::string bytes;
        ASSERT_TRUE(message.compose(bytes)) << c.what;
        std::ofstream(dir.file("mail"), std::ios::binary) << bytes;
        std::ofstream(dir.file("expected"), std::ios::binary)
            << "{\"fits\": true, \"defects\": 0, \"headers\": [\"From\", \"To\", \"Subject\", "
               "\"Date\", \"Message-ID\", \"MIME-Version\", \"Content-Type\", "
               "\"Content-Transfer-Encoding\"], \""
            << (c.byWords ? "from_words" : "from_name")
            << "\": " << json(c.nameRead.empty() ? c.name : c.nameRead)
            << ", \"from_addr\": " << json(c.from) << ", \"to\": [" << json(c.to)
            << "], \"subject\": " << json(c.subjectRead.empty() ? c.subject : c.subjectRead)
            << ", \"body\": " << json(asRead(c.body)) << "}";
        const auto result = vl_test_process::run(
            VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/mail_message.py", "check",
                        dir.file("expected"), dir.file("mail")});
        EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.out << result.err;
    }
}

TEST(OutboxMessageTest, AnAddressThatNoMailLineOrReaderCanHoldIsNotWritten) {
    for (const std::u16string& to :
         {u"a" + std::u16string(1000, u'b') + u"@example.test", std::u16string(u"a b@example.test"),
          std::u16string(u"a@example.test\r\nBcc: x@y.test"),
          std::u16string(u"\u00e9@example.test"), std::u16string(u"a@example.test, b@example.test"),
          std::u16string(u"a@b@example.test"), std::u16string(u"\"a\"@example.test"),
          std::u16string(u"(a)b@example.test"), std::u16string(u"@example.test"),
          std::u16string(u"a@"), std::u16string()}) {
        VlOutboxMessage message;
        message.setFrom(u"Alice", u"alice@example.com");
        message.setTo(to);
        std::string bytes = "untouched";
        EXPECT_FALSE(message.compose(bytes));
        EXPECT_EQ(bytes, "untouched");
    }
}

}  // namespace
