// The constants of the HTTP proxy tunnel and its authentication in one place: the results of the
// tunnel's steps, the bounds on a proxy's reply, the texts of the request, and the NTLM message
// layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_proxy {

// Results of VlHTTPProxyHelper::handleInput and handleAuthRequired. The connection keeps the last
// one; a connection lost before the hello reply with a result above 2 reports the login status
// 9 (3 and 6), 10 (4) or 11 (5).
constexpr int32_t kResultMoreInput = 1;   // the reply is incomplete, or a new CONNECT went out
constexpr int32_t kResultOpen = 2;        // 200: the tunnel is open
constexpr int32_t kResultRedirect = 3;    // 302 (never followed)
constexpr int32_t kResultAuthGaveUp = 4;  // the Basic handler gave up on its credentials
constexpr int32_t kResultNtlmGaveUp = 5;  // the NTLM handler gave up
constexpr int32_t kResultFailed = 6;      // any other failure

// HTTP statuses the tunnel tells apart.
constexpr int kStatusOk = 200;
constexpr int kStatusRedirect = 302;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusProxyAuthRequired = 407;

// A reply whose header block (status line included, up to its blank line) grows past this, or
// whose body is announced longer than kMaxBody, fails the attempt before it is buffered.
constexpr size_t kMaxHeaderBlock = 64 * 1024;
constexpr int64_t kMaxBody = 1024 * 1024;

// Header names, matched without regard to case.
constexpr const char* kHeaderProxyAuthenticate = "Proxy-Authenticate";
constexpr const char* kHeaderContentLength = "Content-Length";

// Authentication schemes, matched without regard to case.
constexpr const char* kSchemeBasic = "basic";
constexpr const char* kSchemeNtlm = "ntlm";

// ---- NTLM version 1 (all integers little-endian)

constexpr char kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr uint32_t kNtlmNegotiate = 1;
constexpr uint32_t kNtlmChallenge = 2;
constexpr uint32_t kNtlmAuthenticate = 3;
// NEGOTIATE_UNICODE | NEGOTIATE_OEM | NEGOTIATE_NTLM | NEGOTIATE_OEM_DOMAIN_SUPPLIED |
// NEGOTIATE_OEM_WORKSTATION_SUPPLIED | NEGOTIATE_ALWAYS_SIGN
constexpr uint32_t kNtlmNegotiateFlags = 0xB203;
// NEGOTIATE_UNICODE | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN
constexpr uint32_t kNtlmAuthenticateFlags = 0x8201;
constexpr size_t kNtlmNegotiateSize = 34;
constexpr uint32_t kNtlmNegotiatePayloadOffset = 32;
constexpr size_t kNtlmAuthenticateHeaderSize = 64;
constexpr size_t kNtlmResponseSize = 24;
// A type 2 message shorter than this is refused; its server challenge is 8 bytes at offset 24.
constexpr size_t kNtlmMinChallengeSize = 40;
constexpr size_t kNtlmServerChallengeOffset = 24;
constexpr size_t kNtlmServerChallengeSize = 8;
// The LM hash: the upper-cased password, cut or zero-filled to this, in two 7-byte DES keys
// that each encrypt the LM constant.
constexpr size_t kLmPasswordSize = 14;
constexpr char kLmConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
// The length of a bare scheme: a challenge of exactly this many characters asks for a negotiate.
constexpr size_t kNtlmBareChallengeLength = 4;

// The SSPI package of the Windows-credentials path.
constexpr const char16_t* kSspiPackage = u"NTLM";

}  // namespace vl_proxy
