// The share service's mail messages as a mail program reads them (Python's email package): lines
// within the limit, the intended sender and recipient whatever the names hold, the body whole;
// addresses and bodies beyond their bounds refused. The outbox's files: named by the whole
// request path, shown only once a batch is whole.
#include "datastore/serve/vl_outbox_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "datastore/serve/vl_outbox.h"
#include "framework/path/vl_path.h"

#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

std::string json(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        // Where char is signed, the byte 0xc3 would be negative and count as a control character
        // below 0x20; the cast prevents that.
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
        // The separator goes before every piece but the first, so 700 times "words" with a space
        // gives 3,500 + 699 = 4,199 characters.
        out += (i == 0 ? "" : between) + piece;
    }
    return out;
}

// What the reader must see: the text with its line ends as LF, ended by one.
std::string asRead(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows; a lone CR stays. "Hi\r\n" becomes "Hi\n", while "x"
        // gets its line end below.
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
    // The longest address a mail path carries, and a body of the most units a message holds.
    const std::string longAddress =
        repeat(std::string(60, 'a'), 4, ".") + "@" + std::string(254 - 244 - 5, 'b') + ".test";
    // Gathers what mail handling tends to alter: non-ASCII letters, equals signs, a line holding
    // just a dot, a line starting with "From ", trailing spaces, and a run of 20,000 characters
    // without a break.
    std::string bigBody = repeat("caf\xc3\xa9 = 100% ", 2500) + "\r\n.\r\nFrom here  \n" +
                          std::string(20000, 'x') + "\n\xe5\x86\x99\xe7\x9c\x9f\tend";
    // Pads to exactly kMaxBody, counted in UTF-16 units and not in bytes. The text so far has
    // 50,024 units; with a bound below that, the unsigned subtraction would wrap.
    bigBody += std::string(VlOutboxMessage::kMaxBody - osUtf8ToWide(bigBody).size(), 'y');
    // The literal is cut after each escape that a hex digit follows: in one piece, "\xaf" and "c"
    // would be read as a single, longer escape.
    const std::string longName = repeat(
        "\xc3\x9cn\xc3\xaf"
        "c\xc3\xb6"
        "d\xc3\xa9",
        300, " ");
    const std::string longSubject = repeat("words", 700, " ");
    // The long address has 4 runs of 60 letters and 3 dots (243), the at sign (244), five letters
    // and ".test", 254 in all. In the last case the line breaks must come out as spaces.
    const std::vector<Case> cases = {
        {"quotes and angle brackets in the name", "D\xc3\xa4v\xc3\xa9 \"x\" <y@z.test>",
         "alice@example.com", "carol@example.com", "D\xc3\xa4v\xc3\xa9 \"x\" <y@z.test> shared",
         "Look", "", ""},
        {"a backslash and quotes, ASCII only", "Al \\\"ice\\", "alice@example.com",
         "carol@example.com", "Plain", "Hi\r\n", "", ""},
        {"a 254-octet address", "Alice", "alice@example.com", longAddress, "Long", "x", "", ""},
        {"the longest body", "Alice", "alice@example.com", "carol@example.com", "Big", bigBody, "",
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
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the checker opens it. Binary mode keeps the line ends as composed, and the next case
        // overwrites both files.
        std::ofstream(dir.file("mail"), std::ios::binary) << bytes;
        // Besides the texts, this lists the eight headers expected. Bcc is not among them, so a
        // line break in a name or subject that started a header of its own would not match.
        std::ofstream(dir.file("expected"), std::ios::binary)
            << "{\"fits\": true, \"defects\": 0, \"headers\": [\"From\", \"To\", \"Subject\", "
               "\"Date\", \"Message-ID\", \"MIME-Version\", \"Content-Type\", "
               "\"Content-Transfer-Encoding\"], \""
            << (c.byWords ? "from_words" : "from_name")
            << "\": " << json(c.nameRead.empty() ? c.name : c.nameRead)
            << ", \"from_addr\": " << json(c.from) << ", \"to\": [" << json(c.to)
            << "], \"subject\": " << json(c.subjectRead.empty() ? c.subject : c.subjectRead)
            << ", \"body\": " << json(asRead(c.body)) << "}";
        // An independent reader parses the composed bytes, so composing is not checked against its
        // own idea of the format. Exit code 0 means agreement; the checker's output goes into the
        // failure message.
        const auto result = vl_test_process::run(
            VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/mail_message.py", "check",
                        dir.file("expected"), dir.file("mail")});
        EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.out << result.err;
    }
}

TEST(OutboxMessageTest, AnAddressThatNoMailPathOrReaderCanHoldIsNotWritten) {
    // One octet more than a mail path carries.
    const std::u16string over = u"a@" + std::u16string(240, u'b') + u".example.test";
    // The address in over counts 2 + 240 + 13 = 255 octets, one past the limit that the longest
    // address of the test above just meets. Quoted local parts and comments are legal in mail
    // syntax but are refused here too.
    for (const std::u16string& to :
         {u"a" + std::u16string(1000, u'b') + u"@example.test",
          // Longer than a mail path carries, atoms short or long: folding inside an address is
          // obsolete syntax.
          over,
          u"a@" +
              [] {
                  // Eleven labels of 900 letters and a dot make 9,911 characters: each would fit
                  // on a line by itself, the whole address would not.
                  std::u16string parts;
                  for (int i = 0; i < 11; ++i) {
                      parts += std::u16string(900, u'c') + u".";
                  }
                  return parts;
              }() +
              u"test",
          std::u16string(u"a b@example.test"), std::u16string(u"a@example.test\r\nBcc: x@y.test"),
          std::u16string(u"\u00e9@example.test"), std::u16string(u"a@example.test, b@example.test"),
          std::u16string(u"a@b@example.test"), std::u16string(u"\"a\"@example.test"),
          std::u16string(u"(a)b@example.test"), std::u16string(u"@example.test"),
          std::u16string(u"a@"), std::u16string()}) {
        VlOutboxMessage message;
        message.setFrom(u"Alice", u"alice@example.com");
        message.setTo(to);
        // Preset so that the check below can tell a refusal that leaves the output alone from one
        // that clears it or writes half a message.
        std::string bytes = "untouched";
        EXPECT_FALSE(message.compose(bytes)) << to.size() << " units";
        EXPECT_EQ(bytes, "untouched");
    }
}

TEST(OutboxMessageTest, ABodyLongerThanTheBoundIsNotWritten) {
    VlOutboxMessage message;
    message.setFrom(u"Alice", u"alice@example.com");
    message.setTo(u"carol@example.com");
    // Each of these characters is one UTF-16 unit, so the body is a single unit too long. With the
    // longest body accepted above, this fixes the bound from both sides.
    message.setBody(std::u16string(VlOutboxMessage::kMaxBody + 1, u'\u5199'));
    std::string bytes = "untouched";
    EXPECT_FALSE(message.compose(bytes));
    EXPECT_EQ(bytes, "untouched");
}

TEST(OutboxTest, EveryRequestPathNamesFilesOfItsOwn) {
    // The digests as `printf %s PATH | openssl dgst -sha256` gives them.
    const std::u16string longLeaf(VlOutbox::kMaxPlainLeaf + 1, u'a');
    // Bucket and leaf are joined by an underscore while that stays unambiguous. A leaf of
    // kMaxPlainLeaf letters is still plain and one more turns to the digest, as does a capital,
    // since some file systems treat Inv1 and inv1 as one name. Joined plainly, the last path would
    // read the same as /vl/10000/inv1_x.
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"/vl/10000/inv1", "10000_inv1"},
        {u"/vl/10001/inv1", "10001_inv1"},
        {u"/vl/10000/" + std::u16string(VlOutbox::kMaxPlainLeaf, u'a'),
         "10000_" + std::string(VlOutbox::kMaxPlainLeaf, 'a')},
        {u"/vl/10000/" + longLeaf,
         "sha256-5562b5ac3b7f6f477853b9e13fd5084ce69eeac5b3a2ec7892099b687bd39f38"},
        {u"/vl/10000/Inv1",
         "sha256-34b7add7ceffd7df402e276a257bbe9e3945038b055dc8a2ae21a25bba694ac0"},
        {u"/vl/10000_inv1/x",
         "sha256-b93891d833e2434486ca37b824b88d63ab602ac47d9f24702cc50f3f2440f402"},
    };
    std::set<std::string> stems;
    for (const auto& [path, stem] : cases) {
        EXPECT_EQ(VlOutbox::stemFor(VlPath(path)), stem);
        stems.insert(VlOutbox::stemFor(VlPath(path)));
    }
    // Equal stems would collapse in the set, so matching sizes show that no two of these paths
    // share a file name.
    EXPECT_EQ(stems.size(), cases.size());
}

TEST(OutboxTest, ABatchShowsItsMessagesOnlyOnceAllAreWritten) {
    vl_test_process::TempDir dir;
    VlOutbox outbox;
    outbox.setFolder(dir.file("outbox"));
    const auto listed = [&] {
        // A set, because the order of a directory listing is unspecified. The iterator throws when
        // the folder does not exist, so this is called after files have been added.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("outbox"))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    {
        // Destroyed at the end of the block without a commit, which must remove both .part files;
        // the empty listing after the block checks it.
        VlOutbox::Batch givenUp(outbox);
        ASSERT_TRUE(givenUp.add("a.0.eml", "first"));
        ASSERT_TRUE(givenUp.add("a.1.eml", "second"));
        EXPECT_EQ(listed(), (std::set<std::string>{"a.0.eml.part", "a.1.eml.part"}));
    }
    EXPECT_TRUE(listed().empty());
    VlOutbox::Batch batch(outbox);
    ASSERT_TRUE(batch.add("b.0.eml", "first"));
    ASSERT_TRUE(batch.add("b.1.eml", "second"));
    ASSERT_TRUE(batch.commit());
    EXPECT_EQ(listed(), (std::set<std::string>{"b.0.eml", "b.1.eml"}));
    // Reads back the second file to show that the bytes stayed with their own name through the
    // commit.
    std::ifstream in(dir.file("outbox/b.1.eml"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    // Masked to the nine permission bits, the mode must be 0600: the owner may read and write, and
    // group and others get nothing.
    EXPECT_EQ(std::filesystem::status(dir.file("outbox/b.1.eml")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
