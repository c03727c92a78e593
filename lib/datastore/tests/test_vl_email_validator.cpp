// VlEmailValidator: a table of the address rules, and agreement with an independent Python
// transcription of the rules (tests/oracles/email_validator.py) on many random texts.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/contact/vl_email_validator.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

TEST(VlEmailValidator, AddressRules) {
    struct Case {
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {u"", false},                     // the local part meets the end
        {u"bob", false},                  // no at sign
        {u"bob.x.com", false},            // a domain but no at sign
        {u"bob@", false},                 // no domain
        {u".bob@x.com", false},           // local part starting with "."
        {u"@x.com", false},               // local part starting with "@"
        {u"bob.@x.com", false},           // "." right before the "@"
        {u"b..ob@x.com", true},           // ".." inside the local part
        {u"bob@xcom", false},             // domain without "."
        {u"bob@.x.com", false},           // domain starting with "."
        {u"bob@.com", false},             // the last "." is the domain's first character
        {u"bob@x.c", false},              // last label of 1 letter
        {u"bob@x.co", true},              // 2 letters
        {u"bob@x.museum", true},          // 6 letters
        {u"bob@x.museums", false},        // 7 letters
        {u"bob@x.c0m", false},            // a digit in the last label
        {u"bob@x.com ", false},           // a trailing blank
        {u"bob@x.com@y.com", false},      // a second "@"
        {u"bob@x..com", false},           // ".." directly before the last label
        {u"bob@x..y.com", true},          // ".." earlier in the domain
        {u"bob@x.", false},               // nothing after the last "."
        {u"a`b@x.com", true},             // grave accent
        {u"{|}~@x.com", true},            // the other specials
        {u"!#$%&'*+-/=?^_@x.com", true},  // of the local part
        {u"BOB@X.COM", true},             // upper case
        {u"bob@-x_.y-.com", true},        // labels may begin or end with "-" or "_"
        {u"b ob@x.com", false},           // a blank in the local part
        {u"bob@x y.com", false},          // a blank in the domain
        {u"b\u00e9@x.com", false},        // letters are ASCII only
        {u"bob@x.c\u00e9m", false},       // likewise in the last label
        {u"bob@1.23.com", true},          // digits in the domain
        {std::u16string(u"bob@x.com\0", 10), false},  // a NUL unit is no end of the text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VlEmailValidator::isValid(c.text), c.valid) << wideToOsUtf8(c.text);
    }
}

TEST(VlEmailValidator, ChecksAdvanceTheCursor) {
    const std::u16string text = u"ab@cd.ef";
    VlEmailValidator validator(text);
    EXPECT_TRUE(validator.isLetter());
    ASSERT_TRUE(validator.checkLocalPart());
    EXPECT_EQ(validator.getCursor(), 3u);
    ASSERT_TRUE(validator.checkDomain());
    EXPECT_EQ(validator.getCursor(), text.size());
    EXPECT_FALSE(validator.isLetter());  // at the end
}

TEST(VlEmailValidator, AgreesWithAnIndependentTranscriptionOnRandomTexts) {
    const std::u16string alphabet = u"abcXYZ019.@-_!` \u00e9";
    std::mt19937 random(20261212);
    std::vector<std::u16string> texts;
    // Texts shaped like addresses hit the domain rules; fully random ones the local part's.
    const std::u16string shapes[] = {u"", u"x@", u"x@y.", u"x@y.zz"};
    for (int i = 0; i < 4000; ++i) {
        std::u16string text = shapes[i % 4];
        const int length = static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) {
            const auto pos = random() % (text.size() + 1);
            text.insert(pos, 1, alphabet[random() % alphabet.size()]);
        }
        texts.push_back(text);
    }
    vl_test_process::TempDir dir;
    const std::string file = dir.file("texts.txt");
    {
        std::ofstream out(file, std::ios::binary);
        for (const std::u16string& text : texts) {
            out << wideToOsUtf8(text) << '\n';
        }
    }
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/email_validator.py", file});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream answers(result.out);
    size_t valid = 0;
    for (const std::u16string& text : texts) {
        std::string answer;
        ASSERT_TRUE(std::getline(answers, answer));
        const bool expected = answer == "1";
        valid += expected ? 1 : 0;
        EXPECT_EQ(VlEmailValidator::isValid(text), expected) << wideToOsUtf8(text);
    }
    // The sample reaches both answers.
    EXPECT_GT(valid, 50u);
    EXPECT_LT(valid, texts.size() - 50);
}
