// VlHash: the digests the system compares instead of passwords (the handshake's authentication
// hash on both ends) and the MD5 texts of the photo model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_st;  // OpenSSL's EVP_MD

// Thread-safe: every call uses its own digest context. A process-wide singleton that is never
// destroyed.
class VlHash {
  public:
    // Algorithm codes, as carried by the hello reply and named by the protocol configuration.
    static constexpr int kNone = 1;  // "NONE": the constant 0x30 0x00 whatever the input
    static constexpr int kMd5 = 2;   // "MD_5": MD5 of the first data, then the second
    static constexpr int kMaxDigestLength = 16;

    static VlHash& instance();

    // Writes the digest of data1 followed by data2 into `out`, which must hold
    // digestLength(algorithm) bytes. False (and `out` untouched) for an unknown algorithm or
    // when the crypto library fails.
    bool digest(int algorithm, const uint8_t* data1, size_t length1, const uint8_t* data2,
                size_t length2, uint8_t* out) const;
    // 2 for NONE, 16 for MD5, 0 for any other code.
    static int digestLength(int algorithm);

    // digest(algorithm, data, text in Windows-1252) where the text is converted with '?' for
    // every character the code page cannot hold (a surrogate pair gives one '?'); exactly the
    // converted bytes enter the digest, never a terminator. Both ends of the handshake compute
    // the password digest this way, so their results agree.
    bool hashString(int algorithm, const uint8_t* data, size_t length, std::u16string_view text,
                    uint8_t* out) const;

    // Two upper-case hexadecimal digits per byte, high nibble first ("00ABFF").
    static std::u16string toHex(const uint8_t* bytes, size_t length);

    VlHash(const VlHash&) = delete;
    VlHash& operator=(const VlHash&) = delete;

  private:
    VlHash();
    ~VlHash() = default;

    // OpenSSL's MD5 implementation, fetched once by name; null when the library has none.
    evp_md_st* m_md5 = nullptr;
};
