/*
 * Builds the byte strings of the NTLM exchange and the two password responses that go into it.
 * Both responses first reduce the password to a 16-byte hash, by DES or by MD4, and then share one
 * step that encrypts the server's challenge under three keys cut from that hash. The finished
 * responses are handed to the authenticate message, which lays out a fixed header of lengths and
 * offsets followed by the data they point to. Integers are written byte by byte, so the result
 * does not depend on the machine's byte order.
 */
#include "framework/proxy/vl_ntlm_messages.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_ntlm_crypto.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_ntlm {

namespace {

// Low byte first, overwriting in place: `out` must already reach past offset + 1. Bits above the
// low 16 are dropped.
void putU16(std::string& out, size_t offset, uint32_t value) {
    out[offset] = static_cast<char>(value & 0xFF);
    out[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// For example 0xB203 is stored as 03 B2 00 00.
void putU32(std::string& out, size_t offset, uint32_t value) {
    putU16(out, offset, value & 0xFFFF);
    putU16(out, offset + 2, value >> 16);
}

// A security buffer: u16 length, u16 maximum length (the same), u32 offset.
void putBuffer(std::string& out, size_t at, size_t length, size_t offset) {
    putU16(out, at, static_cast<uint32_t>(length));
    putU16(out, at + 2, static_cast<uint32_t>(length));
    putU32(out, at + 4, static_cast<uint32_t>(offset));
}

// A character outside the basic plane stays a surrogate pair and so takes four bytes; no
// terminator is added.
std::string utf16le(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The 21-byte key (a 16-byte hash and 5 zero bytes) as three DES keys over the challenge.
bool desOverChallenge(const uint8_t hash[16], const uint8_t challenge[8], uint8_t response[24]) {
    // The last five bytes stay zero, so the third DES key is made of hash[14], hash[15] and those
    // zeros.
    uint8_t key[21] = {};
    std::memcpy(key, hash, 16);
    // Collected locally, so that a failure at the second or third key leaves `response` as it was.
    uint8_t out[24];
    for (int i = 0; i < 3; ++i) {
        if (!VlNtlmCrypto::instance().desEncrypt(key + 7 * i, challenge, out + 8 * i)) {
            return false;
        }
    }
    std::memcpy(response, out, sizeof out);
    return true;
}

}  // namespace

std::string negotiateMessage() {
    // Zero-filled to full size first, because the writes below only overwrite; bytes that no field
    // covers stay zero.
    std::string message(vl_proxy::kNtlmNegotiateSize, '\0');
    std::memcpy(message.data(), vl_proxy::kNtlmSignature, sizeof vl_proxy::kNtlmSignature);
    putU32(message, 8, vl_proxy::kNtlmNegotiate);
    putU32(message, 12, vl_proxy::kNtlmNegotiateFlags);
    putBuffer(message, 16, 0, vl_proxy::kNtlmNegotiatePayloadOffset);  // domain
    putBuffer(message, 24, 0, vl_proxy::kNtlmNegotiatePayloadOffset);  // workstation
    return message;
}

bool lmResponse(const std::string& passwordBytes, const uint8_t challenge[8],
                uint8_t response[24]) {
    uint8_t password[vl_proxy::kLmPasswordSize] = {};
    // Bytes past the array's size are ignored and a shorter password leaves zeros behind it:
    // "secret12" becomes "SECRET1" for the first key and "2" with six zeros for the second.
    for (size_t i = 0; i < passwordBytes.size() && i < sizeof password; ++i) {
        const auto c = static_cast<uint8_t>(passwordBytes[i]);
        password[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
    const auto* constant = reinterpret_cast<const uint8_t*>(vl_proxy::kLmConstant);
    uint8_t hash[16];
    if (!VlNtlmCrypto::instance().desEncrypt(password, constant, hash) ||
        !VlNtlmCrypto::instance().desEncrypt(password + 7, constant, hash + 8)) {
        return false;
    }
    return desOverChallenge(hash, challenge, response);
}

bool ntResponse(const std::u16string& password, const uint8_t challenge[8], uint8_t response[24]) {
    // Unlike the LM form, the password keeps its case and its full length here.
    const std::string bytes = utf16le(password);
    uint8_t hash[16];
    if (!VlNtlmCrypto::instance().md4(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      hash)) {
        return false;
    }
    return desOverChallenge(hash, challenge, response);
}

std::string authenticateMessage(const std::u16string& domain, const std::u16string& user,
                                const std::u16string& workstation, const uint8_t lm[24],
                                const uint8_t nt[24]) {
    const std::string domainBytes = utf16le(domain);
    const std::string userBytes = utf16le(user);
    const std::string workstationBytes = utf16le(workstation);
    // The offsets follow the order in which the data is appended below. With domain "DOM", user
    // "joe" and workstation "PC" (6, 6 and 4 bytes) they are 64, 70, 76, 80 for LM and 104 for NT,
    // and the total is 128.
    const size_t domainAt = vl_proxy::kNtlmAuthenticateHeaderSize;
    const size_t userAt = domainAt + domainBytes.size();
    const size_t workstationAt = userAt + userBytes.size();
    const size_t lmAt = workstationAt + workstationBytes.size();
    const size_t ntAt = lmAt + vl_proxy::kNtlmResponseSize;
    const size_t total = ntAt + vl_proxy::kNtlmResponseSize;

    std::string message(vl_proxy::kNtlmAuthenticateHeaderSize, '\0');
    std::memcpy(message.data(), vl_proxy::kNtlmSignature, sizeof vl_proxy::kNtlmSignature);
    putU32(message, 8, vl_proxy::kNtlmAuthenticate);
    putBuffer(message, 12, vl_proxy::kNtlmResponseSize, lmAt);
    putBuffer(message, 20, vl_proxy::kNtlmResponseSize, ntAt);
    putBuffer(message, 28, domainBytes.size(), domainAt);
    putBuffer(message, 36, userBytes.size(), userAt);
    putBuffer(message, 44, workstationBytes.size(), workstationAt);
    putBuffer(message, 52, 0, total);  // the session key: none
    putU32(message, 60, vl_proxy::kNtlmAuthenticateFlags);
    // From here on the order must match the offsets computed above. It differs from the header's,
    // which names the two responses first although their bytes come last.
    message += domainBytes;
    message += userBytes;
    message += workstationBytes;
    message.append(reinterpret_cast<const char*>(lm), vl_proxy::kNtlmResponseSize);
    message.append(reinterpret_cast<const char*>(nt), vl_proxy::kNtlmResponseSize);
    return message;
}

std::string lowBytes(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t unit : text) {
        // For example U+00E9 gives the byte E9; a unit above U+00FF loses its high byte.
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

std::u16string workstationName() {
    // The call below is told of one byte less than the array has, so the last byte stays zero and
    // ends the name even if it was cut without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    std::u16string wide = osUtf8ToWide(name);
    for (char16_t& unit : wide) {
        // Only ASCII letters change, whatever the locale.
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    return wide;
}

}  // namespace vl_ntlm
