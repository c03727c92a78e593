// VlSha256: the SHA-256 of bytes handed over in pieces, as 64 lower-case hexadecimal digits (the
// form in which the store keeps a linked file's digest).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

// One digest at a time; not thread-safe. A digest whose context the crypto library could not
// set up, or whose update failed, answers "" from finish, which equals no digest of any bytes.
class VlSha256 {
  public:
    VlSha256();
    ~VlSha256();
    VlSha256(const VlSha256&) = delete;
    VlSha256& operator=(const VlSha256&) = delete;

    void update(const void* bytes, size_t length);
    // The digest of everything updated since construction; the object is spent afterwards.
    std::string finish();

  private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
    bool m_bFailed = false;
};
