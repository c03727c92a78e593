/*
 * Gives NTLM its MD4 digest and single-block DES encryption. The one instance fetches both
 * algorithms in its constructor, from a library context of its own, and keeps the pointers for the
 * rest of the process. Each operation tests its pointer, then works in an OpenSSL context made for
 * that call alone, so concurrent calls share only the fetched algorithms.
 */
#include "framework/proxy/vl_ntlm_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

#include "framework/log/vl_log.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.connection.proxy");

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The top 7 bits of each key byte come from the 56-bit key in order; the low bit makes the
// byte's count of set bits odd (DES ignores it, but keys are conventionally written so).
void spreadDesKey(const uint8_t key7[7], uint8_t key8[8]) {
    key8[0] = key7[0];
    for (int i = 1; i < 7; ++i) {
        // The bits of key7[i - 1] not yet used go on top and those of key7[i] follow. For i = 1
        // that is the low bit of key7[0], then key7[1] shifted right by one; the lowest bit is
        // surplus, replaced by parity below, and comes round again at the top of the next byte.
        key8[i] = static_cast<uint8_t>((key7[i - 1] << (8 - i)) | (key7[i] >> i));
    }
    key8[7] = static_cast<uint8_t>(key7[6] << 1);
    for (int i = 0; i < 8; ++i) {
        const uint8_t high = key8[i] & 0xFE;
        const bool evenHigh = __builtin_popcount(high) % 2 == 0;
        // For example 0x00 becomes 0x01, while 0xFF keeps 0xFE, whose seven set bits are already
        // odd.
        key8[i] = static_cast<uint8_t>(high | (evenHigh ? 1 : 0));
    }
}

}  // namespace

VlNtlmCrypto& VlNtlmCrypto::instance() {
    // Never destroyed: a proxy negotiation may run on a reactor thread until the process ends.
    static VlNtlmCrypto* const s_instance = new VlNtlmCrypto();
    return *s_instance;
}

VlNtlmCrypto::VlNtlmCrypto() {
    m_context = OSSL_LIB_CTX_new();
    if (m_context != nullptr) {
        m_legacy = OSSL_PROVIDER_load(m_context, "legacy");
    }
    if (m_legacy != nullptr) {
        m_md4 = EVP_MD_fetch(m_context, "MD4", nullptr);
        m_des = EVP_CIPHER_fetch(m_context, "DES-ECB", nullptr);
    }
    if (m_md4 == nullptr || m_des == nullptr) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        VL_LOG_AT(s_log, kLogError,
                  u"NTLM needs MD4 and DES from OpenSSL's legacy provider, which could not be "
                  u"loaded: "
                      << reason);
        // Only the oldest queued error was taken for the log; the rest are dropped so that later
        // OpenSSL calls on this thread do not report them as their own.
        ERR_clear_error();
    }
}

bool VlNtlmCrypto::isAvailable() const {
    return m_md4 != nullptr && m_des != nullptr;
}

bool VlNtlmCrypto::md4(const uint8_t* data, size_t length, uint8_t digest[16]) const {
    if (m_md4 == nullptr) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    unsigned int size = 0;
    return context != nullptr && EVP_DigestInit_ex2(context.get(), m_md4, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), data, length) == 1 &&
           EVP_DigestFinal_ex(context.get(), digest, &size) == 1 && size == 16;
}

bool VlNtlmCrypto::desEncrypt(const uint8_t key7[7], const uint8_t block[8], uint8_t out[8]) const {
    if (m_des == nullptr) {
        return false;
    }
    uint8_t key[8];
    spreadDesKey(key7, key);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // Padding must be off: with it, the final call would write a second 8-byte block past the end
    // of `out`.
    return context != nullptr &&
           EVP_EncryptInit_ex2(context.get(), m_des, key, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_EncryptUpdate(context.get(), out, &written, block, 8) == 1 && written == 8 &&
           EVP_EncryptFinal_ex(context.get(), out + written, &last) == 1 && last == 0;
}
