/*
 * Feeds bytes into an OpenSSL SHA-256 context and prints the result once. A single flag carries
 * both failure and completion: once it is set, update does nothing and finish answers an empty
 * text.
 */
#include "framework/auth/vl_sha256.h"

#include <openssl/evp.h>

void VlSha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

VlSha256::VlSha256() : m_context(EVP_MD_CTX_new()) {
    m_bFailed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1;
}

VlSha256::~VlSha256() = default;

void VlSha256::update(const void* bytes, size_t length) {
    if (!m_bFailed && EVP_DigestUpdate(m_context.get(), bytes, length) != 1) {
        m_bFailed = true;
    }
}

std::string VlSha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_bFailed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
        m_bFailed = true;
        return {};
    }
    // With the flag set, a second finish gives an empty text instead of finalizing the same
    // context again.
    m_bFailed = true;  // spent
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}
