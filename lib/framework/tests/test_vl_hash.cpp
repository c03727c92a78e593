// VlHash against the openssl command line tool and the stated constants.
#include "framework/auth/vl_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kSalt[4] = {0x01, 0x02, 0x03, 0x04};

// The MD5 of `data` as computed by `openssl dgst`, lower-case hex.
std::string opensslMd5(const std::string& data) {
    // With `-r` the digest comes first on the line, so the first 32 characters are the 16 bytes in
    // hex.
    auto [status, output] = vl_test::runWithFile("openssl dgst -md5 -r {}", data);
    EXPECT_EQ(status, 0);
    return output.substr(0, 32);
}

std::string md5OfSaltAnd(std::u16string_view password) {
    uint8_t out[16];
    EXPECT_TRUE(VlHash::instance().hashString(VlHash::kMd5, kSalt, 4, password, out));
    return vl_test::hex(out, 16);
}

TEST(VlHash, PasswordDigestIsMd5OfSaltThenWindows1252Password) {
    // The length is given because the salt is raw bytes without a terminating zero.
    const std::string salt(reinterpret_cast<const char*>(kSalt), 4);
    EXPECT_EQ(md5OfSaltAnd(u"secret"), opensslMd5(salt + "secret"));
    // é and € exist in Windows-1252 (E9, 80); Ω does not and becomes '?'.
    EXPECT_EQ(md5OfSaltAnd(u"\u00e9\u20ac\u03a9"), opensslMd5(salt + "\xe9\x80?"));
    // A character outside the BMP is one '?', not two.
    EXPECT_EQ(md5OfSaltAnd(u"a\U0001F600b"), opensslMd5(salt + "a?b"));
    // An empty password digests the salt alone.
    EXPECT_EQ(md5OfSaltAnd(u""), opensslMd5(salt));
}

TEST(VlHash, Md5OfTwoPartsDoesNotDependOnTheSplit) {
    std::string data;
    for (int i = 0; i < 200; ++i) {
        data += static_cast<char>(i * 7);
    }
    const std::string want = opensslMd5(data);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // MD5 works in blocks of 64 bytes, so 63, 64 and 65 put the split just before, on and just
    // after a block edge. Splits at 0 and 200 leave one part empty.
    for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, data.size()}) {
        uint8_t out[16];
        ASSERT_TRUE(VlHash::instance().digest(VlHash::kMd5, bytes, split, bytes + split,
                                              data.size() - split, out));
        EXPECT_EQ(vl_test::hex(out, 16), want) << "split at " << split;
    }
}

TEST(VlHash, NoneIsAConstantAndUnknownAlgorithmsFail) {
    const uint8_t data[3] = {9, 8, 7};
    for (size_t n : {size_t{0}, size_t{3}}) {
        // The filler shows that both bytes are written: 0x30 and then 0x00, whatever the input
        // length.
        uint8_t out[2] = {0xAA, 0xAA};
        EXPECT_TRUE(VlHash::instance().digest(VlHash::kNone, data, n, data, n, out));
        EXPECT_EQ(vl_test::hex(out, 2), "3000");
    }
    // Filled with a known pattern so that any write by the two failing calls would show.
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(VlHash::instance().digest(3, data, 3, data, 3, out));
    EXPECT_FALSE(VlHash::instance().hashString(0, data, 3, u"pw", out));
    EXPECT_EQ(vl_test::hex(out, 4), "aaaaaaaa") << "a failed digest leaves the output alone";

    EXPECT_EQ(VlHash::digestLength(VlHash::kNone), 2);
    EXPECT_EQ(VlHash::digestLength(VlHash::kMd5), 16);
    EXPECT_EQ(VlHash::digestLength(3), 0);
}

TEST(VlHash, HexIsUpperCaseHighNibbleFirst) {
    // The zero byte shows that leading zeros are kept, so each byte gives two digits.
    const uint8_t bytes[3] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(VlHash::toHex(bytes, 3), u"00ABFF");
    EXPECT_EQ(VlHash::toHex(bytes, 0), u"");
}

}  // namespace
