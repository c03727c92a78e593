// VlNtlmCrypto: the two primitives of NTLM version 1, MD4 and DES, through OpenSSL 3's EVP
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct ossl_lib_ctx_st;
struct ossl_provider_st;
struct evp_md_st;
struct evp_cipher_st;

// OpenSSL 3 keeps MD4 and DES in its "legacy" provider, which the default library context does
// not load. A library context of our own loads it, so that nothing else in the process (nor the
// system's OpenSSL configuration) changes which algorithms it sees. A singleton, created on first
// use and never destroyed; thread-safe (the fetched algorithms are only read).
class VlNtlmCrypto {
  public:
    static VlNtlmCrypto& instance();

    // False when the legacy provider could not be loaded (then every operation fails); the
    // reason was logged once ("framework.connection.proxy").
    bool isAvailable() const;
    // MD4 of `length` bytes into `digest` (16 bytes).
    bool md4(const uint8_t* data, size_t length, uint8_t digest[16]) const;
    // One 8-byte block encrypted with DES in ECB mode, the key made from `key7` (56 bits) by
    // spreading each 7 bits into a byte of odd parity.
    bool desEncrypt(const uint8_t key7[7], const uint8_t block[8], uint8_t out[8]) const;

    VlNtlmCrypto(const VlNtlmCrypto&) = delete;
    VlNtlmCrypto& operator=(const VlNtlmCrypto&) = delete;

  private:
    VlNtlmCrypto();

    ossl_lib_ctx_st* m_context = nullptr;
    ossl_provider_st* m_legacy = nullptr;
    evp_md_st* m_md4 = nullptr;
    evp_cipher_st* m_des = nullptr;
};
