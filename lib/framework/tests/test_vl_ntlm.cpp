// NTLM version 1: the responses against OpenSSL's command line and the published test vectors,
// the layout of the negotiate and authenticate messages as Python's struct reads them, and the
// handler's refusal of a short type 2 message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/net/vl_connection_manager.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_http_proxy_helper.h"
#include "framework/proxy/vl_http_proxy_ntlm_auth_handler.h"
#include "framework/proxy/vl_ntlm_crypto.h"
#include "framework/proxy/vl_ntlm_messages.h"
#include "framework/proxy/vl_proxy_base64.h"
#include "framework/text/vl_text_encoding.h"
#include "test_metric_support.h"
#include "test_process_util.h"
#include "test_support.h"

namespace {

// Used both to compute expected responses and inside the type 2 messages, so the same published
// values can be expected from the functions and from the handler.
const uint8_t kChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// What tests/oracles/ntlm_v1.py prints for `args` (it runs OpenSSL for MD4 and DES).
std::string oracle(const std::vector<std::string>& args) {
    std::vector<std::string> all{std::string(VL_SOURCE_DIR) + "/tests/oracles/ntlm_v1.py"};
    all.insert(all.end(), args.begin(), args.end());
    const vl_test_process::Result result = vl_test_process::run(VL_PYTHON, all);
    // A failing script is reported with its error text, but the output is still returned, so the
    // caller's comparison fails as well.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Formats both responses just as the script prints them, so the two texts can be compared whole.
// The LM side gets the password reduced to low bytes, the NT side the full UTF-16 text.
std::string responses(const std::u16string& password) {
    uint8_t lm[24];
    uint8_t nt[24];
    EXPECT_TRUE(vl_ntlm::lmResponse(vl_ntlm::lowBytes(password), kChallenge, lm));
    EXPECT_TRUE(vl_ntlm::ntResponse(password, kChallenge, nt));
    return "lm " + vl_test::hex(lm, 24) + "\nnt " + vl_test::hex(nt, 24) + "\n";
}

std::string hexOf(const std::string& bytes) {
    return vl_test::hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A type 2 message of `size` bytes whose server challenge is kChallenge.
std::string type2(size_t size) {
    // Everything not set below stays zero. The size must be at least 24, or the last replace
    // throws, and 32 for the challenge to end within the requested size.
    std::string message(size, '\0');
    // The explicit length 8 keeps the terminating NUL, which is part of the signature; a plain
    // literal would stop before it.
    message.replace(0, 8, std::string("NTLMSSP\0", 8));
    message[8] = 2;
    message.replace(24, 8, reinterpret_cast<const char*>(kChallenge), 8);
    return message;
}

std::u16string upperHostName() {
    // Passing one byte less than the buffer keeps the final zero in place, so the name is
    // terminated even if it was cut off.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    std::string upper = name;
    for (char& c : upper) {
        // The cast to unsigned char matters because toupper is undefined for negative values,
        // which a plain char above 0x7F may have.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return osUtf8ToWide(upper);
}

TEST(Ntlm, TheLegacyProviderGivesMd4AndDes) {
    // MD4 and DES may be missing from the default OpenSSL provider, so this fails first, and
    // clearly, when the responses cannot be computed.
    EXPECT_TRUE(VlNtlmCrypto::instance().isAvailable());
}

TEST(Ntlm, ResponsesMatchOpenSslAndThePublishedVectors) {
    // The published vectors of the password "Password" and the challenge 0123456789abcdef.
    const std::string published =
        "lm 98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13\n"
        "nt 67c43011f30298a2ad35ece64f16331c44bdbed927841f94\n";
    EXPECT_EQ(responses(u"Password"), published);
    // The script is held to the published text as well, so that its answers can be relied on for
    // the passwords below.
    EXPECT_EQ(oracle({"responses", "Password", "0123456789abcdef"}), published);
    // Above U+00FF the NT response takes the real UTF-16LE bytes (the LM response the low 8 bits
    // of each unit); empty and over-long passwords too.
    for (const std::u16string& password :
         {std::u16string(u"pa\u4E2Dss"), std::u16string(u""), std::u16string(u"fifteen chars!!")}) {
        // The passwords cover a character above U+00FF, the empty string, and 15 characters, one
        // more than the 14 that LM uses. The script gets them as UTF-8 because they travel on its
        // command line.
        EXPECT_EQ(responses(password),
                  oracle({"responses", wideToOsUtf8(password), "0123456789abcdef"}));
    }
}

TEST(Ntlm, TheNegotiateMessage) {
    VlHTTPProxyNTLMAuthHandler handler(/*useSSPI=*/false);
    handler.setCredentials({u"u", u"p", u"d"});
    std::string value;
    ASSERT_TRUE(handler.handleChallenge("NTLM", value));
    EXPECT_EQ(value, "NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA==");
    // The prefix "NTLM " takes 5 characters. The message is 34 bytes, which makes 12 base64
    // groups, the last one padded, and so 48 characters.
    EXPECT_EQ(value.size() - 5, 48u);
    // Domain and workstation are both empty and point at offset 32, although the credentials hold
    // a domain: it is first sent in the type 3 message.
    EXPECT_EQ(oracle({"negotiate", value.substr(5)}),
              R"({"domain": [0, 0, 32], "flags": 45571, "signature": "NTLMSSP\u0000", "size": 34, )"
              R"("type": 1, "workstation": [0, 0, 32]})"
              "\n");
    EXPECT_EQ(handler.getState(), VlHTTPProxyNTLMAuthHandler::kNegotiateSent);
}

TEST(Ntlm, TheAuthenticateMessageOfOneLetterFields) {
    uint8_t lm[24];
    uint8_t nt[24];
    ASSERT_TRUE(vl_ntlm::lmResponse("Password", kChallenge, lm));
    ASSERT_TRUE(vl_ntlm::ntResponse(u"Password", kChallenge, nt));
    const std::string message = vl_ntlm::authenticateMessage(u"D", u"u", u"W", lm, nt);
    // Each triple is length, allocated length and offset. The texts start at 64 and take 2 bytes
    // per letter, so domain, user and workstation lie at 64, 66 and 68; the 24-byte responses
    // follow at 70 and 94, and 94 + 24 = 118 is the total size and the offset of the empty session
    // key.
    EXPECT_EQ(oracle({"type3", hexOf(message)}),
              R"({"domain": [2, 2, 64], "domainText": "D", "flags": 33281, )"
              R"("lm": [24, 24, 70], "lmHex": "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", )"
              R"("nt": [24, 24, 94], "ntHex": "67c43011f30298a2ad35ece64f16331c44bdbed927841f94", )"
              R"("sessionKey": [0, 0, 118], "signature": "NTLMSSP\u0000", "size": 118, "type": 3, )"
              R"("user": [2, 2, 66], "userText": "u", "workstation": [2, 2, 68], )"
              R"("workstationText": "W"})"
              "\n");
}

TEST(Ntlm, TheHandlerAnswersAType2WithTheUpperCasedHostName) {
    VlHTTPProxyNTLMAuthHandler handler(/*useSSPI=*/false);
    handler.setCredentials({u"u", u"Password", u"D"});
    std::string value;
    // The bare challenge has to come first: it moves the handler to kNegotiateSent, and the type 2
    // message then answers that negotiation.
    ASSERT_TRUE(handler.handleChallenge("NTLM", value));
    // 40 bytes is the shortest type 2 message accepted; the refusal test below uses 39.
    ASSERT_TRUE(handler.handleChallenge("NTLM " + vl_proxy::base64Encode(type2(40)), value));
    EXPECT_EQ(handler.getState(), VlHTTPProxyNTLMAuthHandler::kAuthenticateSent);
    ASSERT_EQ(value.substr(0, 5), "NTLM ");
    std::string message;
    ASSERT_TRUE(vl_proxy::base64Decode(value.substr(5), message));
    const std::string fields = oracle({"type3", hexOf(message)});
    const std::string workstation = wideToOsUtf8(upperHostName());
    EXPECT_NE(fields.find(R"("workstationText": ")" + workstation + "\""), std::string::npos)
        << fields;
    // The password and challenge are those of the published vectors, so the NT response is known
    // in advance even though the host name is not.
    EXPECT_NE(fields.find(R"("ntHex": "67c43011f30298a2ad35ece64f16331c44bdbed927841f94")"),
              std::string::npos);
    // With one-letter fields the message is 118 bytes, and each further letter of the host name
    // adds 2. A five-letter name gives 118 + 2 * 4 = 126.
    EXPECT_NE(fields.find(R"("size": )" + std::to_string(118 + 2 * (workstation.size() - 1))),
              std::string::npos)
        << fields;
}

TEST(Ntlm, AShortOrMissingType2IsRefused) {
    struct Case {
        std::string challenge;
        const char16_t* line;
    };
    // The rows are a message one byte too short, text that does not decode to enough data, and a
    // scheme with no space before its data. The first two give the same log line; the third fails
    // before any decoding.
    const Case cases[] = {
        {"NTLM " + vl_proxy::base64Encode(type2(39)),
         u"Invalid type 2 challenge: not enough decoded data"},
        {"NTLM !!not-base64!!" + std::string(60, 'A'),
         u"Invalid type 2 challenge: not enough decoded data"},
        {"NTLMx" + vl_proxy::base64Encode(type2(40)), u"Couldn't find encoded NTLM challenge"},
    };
    for (const Case& c : cases) {
        // Both the capture and the handler are new for each row, so the count of one line belongs
        // to this challenge alone.
        metric_test::LogCapture lines(u"framework.connection.proxy", kLogDebug3);
        VlHTTPProxyNTLMAuthHandler handler(/*useSSPI=*/false);
        handler.setCredentials({u"u", u"p", u"d"});
        std::string value;
        EXPECT_FALSE(handler.handleChallenge(c.challenge, value)) << c.challenge;
        // A refused message makes this call return false without marking the handler as failed, so
        // callers must tell the two outcomes apart.
        EXPECT_FALSE(handler.hasFailed());
        EXPECT_EQ(lines.matching(c.line).size(), 1u) << c.challenge;
    }
}

// The scheme name is matched without regard to case but as a whole word, so NTLMv2 is not taken
// for NTLM followed by data.
TEST(Ntlm, WhichChallengesTheHandlerWants) {
    VlHTTPProxyNTLMAuthHandler handler(/*useSSPI=*/false);
    EXPECT_TRUE(handler.wantChallenge("NTLM"));
    EXPECT_TRUE(handler.wantChallenge("ntlm TlRMTVNTUAACAAAA"));
    EXPECT_FALSE(handler.wantChallenge("NTLMv2"));
    EXPECT_FALSE(handler.wantChallenge("Basic realm=\"x\""));
    EXPECT_FALSE(handler.wantChallenge(""));
}

// A security package that answers a negotiation with fixed tokens and counts its calls.
class FakeSspi : public VlSspi {
  public:
    bool acquireCredentials(const std::u16string& package, VlSspiHandle& credentials) override {
        packages.push_back(package);
        credentials = {7, 0};
        return true;
    }
    // A null input marks the first step and any other input the second. The first returns
    // kContinueNeeded, as a real package does while it awaits the server's challenge, and the
    // second kOk.
    Status initializeContext(const VlSspiHandle&, VlSspiHandle& context,
                             const std::u16string& targetName, const std::string* input,
                             VlSspiToken& output) override {
        targets.push_back(targetName);
        // Stores a marker for a null pointer, so the recorded list can tell no input from empty
        // input.
        inputs.push_back(input != nullptr ? *input : "(none)");
        const char* token = input == nullptr ? "SSPI-NEGOTIATE" : "SSPI-AUTHENTICATE";
        // The size leaves out the terminating NUL, and the buffer is copied by that size, so the
        // token is not a C string.
        output.size = static_cast<uint32_t>(std::strlen(token));
        output.data = new uint8_t[output.size];
        std::memcpy(output.data, token, output.size);
        ++liveTokens;
        context = {9, 0};
        return input == nullptr ? Status::kContinueNeeded : Status::kOk;
    }
    // Resetting the token after the delete makes a second call harmless: it finds a null pointer
    // and does not lower the balance again.
    void freeToken(VlSspiToken& token) override {
        if (token.data != nullptr) {
            --liveTokens;
        }
        delete[] token.data;
        token = VlSspiToken();
    }
    void deleteContext(VlSspiHandle& context) override {
        ++contextsDeleted;
        context = VlSspiHandle();
    }
    void freeCredentials(VlSspiHandle& credentials) override {
        ++credentialsFreed;
        credentials = VlSspiHandle();
    }

    std::vector<std::u16string> packages;
    std::vector<std::u16string> targets;
    std::vector<std::string> inputs;
    // Goes up for each token handed out and down for each one returned, so anything but 0 at the
    // end means a leak.
    int liveTokens = 0;
    int contextsDeleted = 0;
    int credentialsFreed = 0;
};

// Records what a tunnel writes and keeps its last accepted challenge.
class Transport : public VlHTTPProxyTransport {
  public:
    // The view is copied into a string, since its bytes need not outlive the call. Each call adds
    // one entry, so the size of sent is the number of writes.
    bool sendToProxy(std::string_view bytes) override {
        sent.emplace_back(bytes);
        return true;
    }
    std::string getLastAcceptedChallenge() override { return challenge; }
    void setLastAcceptedChallenge(const std::string& value) override { challenge = value; }

    // The Proxy-Authorization value of the last request.
    std::string lastValue() const {
        // Needs at least one request to have been sent, because back() on an empty vector is
        // undefined.
        const std::string& request = sent.back();
        const size_t at = request.find("Proxy-Authorization: ");
        if (at == std::string::npos) {
            return "";
        }
        // 21 is the length of "Proxy-Authorization: ", so the value starts just after the space
        // and runs to the end of that header line.
        const size_t start = at + 21;
        return request.substr(start, request.find("\r\n", start) - start);
    }

    std::vector<std::string> sent;
    std::string challenge;
};

// The zero Content-Length and the blank line complete the reply, so the helper can act on it at
// once without waiting for a body.
std::string reply407(const std::string& challenge) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
           "\r\nContent-Length: 0\r\n\r\n";
}

class NtlmSspiTest : public ::testing::Test {
  protected:
    void SetUp() override { VlSspi::setCurrentForTesting(&m_sspi); }
    // The package pointer is global and refers to a member of this fixture, so it must be cleared
    // before the fixture goes away. The connection manager is reset because its SSPI setting would
    // otherwise carry over into later tests.
    void TearDown() override {
        VlSspi::setCurrentForTesting(nullptr);
        VlConnectionManager::instance().resetForTesting();
    }

    FakeSspi m_sspi;
    Transport m_transport;
};

TEST_F(NtlmSspiTest, WithoutAUserNameTheFirstChallengeGoesToThePackage) {
    {
        // The inner scope ends the tunnel, and its handler with it, before the release counters
        // are read below.
        VlHTTPProxyHelper tunnel(u"h", 443, {u"", u"", u""}, m_transport);
        ASSERT_TRUE(tunnel.sendConnect());
        EXPECT_EQ(tunnel.handleInput(reply407("NTLM")), vl_proxy::kResultMoreInput);
        EXPECT_EQ(m_transport.lastValue(), "NTLM " + vl_proxy::base64Encode("SSPI-NEGOTIATE"));
        EXPECT_EQ(m_sspi.packages, std::vector<std::u16string>{u"NTLM"});
        // The type 2 message goes to the package whole, with the target name "NTLM".
        const std::string challenge = type2(48);
        EXPECT_EQ(tunnel.handleInput(reply407("NTLM " + vl_proxy::base64Encode(challenge))),
                  vl_proxy::kResultMoreInput);
        EXPECT_EQ(m_transport.lastValue(), "NTLM " + vl_proxy::base64Encode("SSPI-AUTHENTICATE"));
        EXPECT_EQ(m_sspi.inputs, (std::vector<std::string>{"(none)", challenge}));
        // The two calls differ in their target: empty for the opening negotiation, "NTLM" once the
        // server's challenge is passed in.
        EXPECT_EQ(m_sspi.targets, (std::vector<std::u16string>{u"", u"NTLM"}));
        EXPECT_EQ(tunnel.handleInput("HTTP/1.1 200 OK\r\n\r\n"), vl_proxy::kResultOpen);
    }
    // Every token was given back, and the handler's end released context and credentials.
    EXPECT_EQ(m_sspi.liveTokens, 0);
    EXPECT_EQ(m_sspi.contextsDeleted, 1);
    EXPECT_EQ(m_sspi.credentialsFreed, 1);
}

// Walks one tunnel through both routes: configured credentials first, then the package after a
// refusal, then giving up. The replies must come in this order, since the same bare "NTLM" means
// start, refusal or final refusal depending on what was sent before it.
TEST_F(NtlmSspiTest, ARefusedType3SwitchesToThePackageAndARefusedPackageGivesUp) {
    metric_test::LogCapture lines(u"framework.connection.proxy", kLogDebug3);
    VlConnectionManager& manager = VlConnectionManager::instance();
    VlHTTPProxyHelper tunnel(u"h", 443, {u"u", u"Password", u"D"}, m_transport);
    ASSERT_TRUE(tunnel.sendConnect());
    EXPECT_EQ(tunnel.handleInput(reply407("NTLM")), vl_proxy::kResultMoreInput);
    EXPECT_EQ(m_transport.lastValue(), "NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA==");
    EXPECT_EQ(tunnel.handleInput(reply407("NTLM " + vl_proxy::base64Encode(type2(40)))),
              vl_proxy::kResultMoreInput);
    EXPECT_TRUE(m_sspi.packages.empty());  // the configured credentials so far
    // The setting still being off shows that the switch comes from the refusal that follows, not
    // from starting NTLM.
    EXPECT_FALSE(manager.getUseSSPI());
    // A bare "NTLM" after the type 3: the same handler negotiates through the package.
    EXPECT_EQ(tunnel.handleInput(reply407("NTLM")), vl_proxy::kResultMoreInput);
    EXPECT_TRUE(manager.getUseSSPI());
    EXPECT_EQ(m_transport.lastValue(), "NTLM " + vl_proxy::base64Encode("SSPI-NEGOTIATE"));
    EXPECT_EQ(
        lines.matching(u"Authentication with application credentials failed; trying SSPI").size(),
        1u);
    // Refused again: the handler gives up (result 5) and the next attempt tries the configured
    // credentials again.
    EXPECT_EQ(tunnel.handleInput(reply407("NTLM")), vl_proxy::kResultNtlmGaveUp);
    EXPECT_TRUE(tunnel.isDone());
    EXPECT_FALSE(manager.getUseSSPI());
    // The four are the plain CONNECT, the type 1 message, the type 3 message and the package's
    // opening token. The last refusal sends nothing more.
    EXPECT_EQ(m_transport.sent.size(), 4u);
}

TEST(NtlmPlatformSspi, ThisPlatformHasNoPackageAndClearsTheSetting) {
    metric_test::LogCapture lines(u"framework.connection.proxy", kLogInfo);
    VlConnectionManager& manager = VlConnectionManager::instance();
    // Left on by an earlier refusal: the handler starts with the package.
    manager.setUseSSPI(true);
    Transport transport;
    VlHTTPProxyHelper tunnel(u"h", 443, {u"u", u"p", u"d"}, transport);
    ASSERT_TRUE(tunnel.sendConnect());
    // No fake package is installed in this test, so acquiring credentials fails on the first
    // challenge. The handler gives up there and does not fall back to the configured credentials
    // within the same tunnel.
    EXPECT_EQ(tunnel.handleInput(reply407("NTLM")), vl_proxy::kResultNtlmGaveUp);
    EXPECT_EQ(lines.matching(u"Failed to get user's Windows credentials").size(), 1u);
    EXPECT_FALSE(manager.getUseSSPI());
    // Only the CONNECT itself was written; no answer to the challenge followed.
    EXPECT_EQ(transport.sent.size(), 1u);
    // This test does not use the fixture, so it has to reset the shared connection manager itself.
    manager.resetForTesting();
}

}  // namespace
