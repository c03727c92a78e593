/*
 * Computes digests over two consecutive pieces of data through OpenSSL and prints bytes as
 * hexadecimal. hashString converts its text and hands it to digest as the second piece, so both
 * entries share the same algorithm choice and failure handling. The one shared state is the MD5
 * implementation fetched at construction, which later calls only read.
 */
#include "framework/auth/vl_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/text/vl_text_encoding.h"

namespace {

constexpr uint8_t kNoneDigest[2] = {0x30, 0x00};

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

VlHash& VlHash::instance() {
    // Never destroyed: digests may be computed on any thread until the process ends.
    static VlHash* const s_instance = new VlHash();
    return *s_instance;
}

VlHash::VlHash() : m_md5(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}

int VlHash::digestLength(int algorithm) {
    switch (algorithm) {
        case kNone:
            return 2;
        case kMd5:
            return 16;
        default:
            return 0;
    }
}

bool VlHash::digest(int algorithm, const uint8_t* data1, size_t length1, const uint8_t* data2,
                    size_t length2, uint8_t* out) const {
    // Answered before the MD5 check, so this algorithm works even when the library has no MD5, and
    // neither data pointer is read.
    if (algorithm == kNone) {
        out[0] = kNoneDigest[0];
        out[1] = kNoneDigest[1];
        return true;
    }
    if (algorithm != kMd5 || m_md5 == nullptr) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // The digest is built here and copied to the caller's buffer only after every step succeeded,
    // which is what leaves that buffer untouched on a failure. The length check before the copy
    // holds it to the 16 bytes callers size their buffer by.
    uint8_t result[EVP_MAX_MD_SIZE];
    unsigned int resultLength = 0;
    const bool ok = context != nullptr && EVP_DigestInit_ex2(context.get(), m_md5, nullptr) == 1 &&
                    EVP_DigestUpdate(context.get(), data1, length1) == 1 &&
                    EVP_DigestUpdate(context.get(), data2, length2) == 1 &&
                    EVP_DigestFinal_ex(context.get(), result, &resultLength) == 1 &&
                    resultLength == static_cast<unsigned int>(digestLength(kMd5));
    if (!ok) {
        return false;
    }
    std::copy(result, result + resultLength, out);
    return true;
}

bool VlHash::hashString(int algorithm, const uint8_t* data, size_t length, std::u16string_view text,
                        uint8_t* out) const {
    const std::string ansi = wideToAnsi(text);
    return digest(algorithm, data, length, reinterpret_cast<const uint8_t*>(ansi.data()),
                  ansi.size(), out);
}

std::u16string VlHash::toHex(const uint8_t* bytes, size_t length) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        // The high four bits pick the first digit and the low four the second: 0x3C gives 3, then
        // C.
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}
