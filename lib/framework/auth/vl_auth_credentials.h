// VlAuthCredentials: one authentication request, carried from the protocol channel to the
// authentication handler of the request's domain.
#pragma once

#include <cstdint>
#include <string>

struct VlAuthCredentials {
    static constexpr int kSaltSize = 4;
    static constexpr int kMaxHashSize = 64;

    std::u16string username;
    std::u16string domain;
    uint8_t salt[kSaltSize] = {};
    int saltLength = kSaltSize;  // always 4
    // The peer's digest of salt and password (VlHash), hashLength bytes.
    uint8_t hash[kMaxHashSize] = {};
    int hashLength = 0;
    int hashAlgorithm = 0;  // VlHash::kNone or VlHash::kMd5
};
