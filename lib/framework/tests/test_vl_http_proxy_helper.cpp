// The HTTP proxy tunnel's negotiation without a socket: the exact CONNECT requests, the Basic
// answer, and how replies of every shape and in every split are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/net/vl_connection_manager.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_http_proxy_helper.h"
#include "test_metric_support.h"
#include "test_support.h"

namespace {

// Records what the tunnel writes and keeps the challenge a set-up state would keep.
class RecordingTransport : public VlHTTPProxyTransport {
  public:
    // A refusal leaves the bytes out of `sent`, so the list holds just the requests that were
    // accepted.
    bool sendToProxy(std::string_view bytes) override {
        if (m_bFail) {
            return false;
        }
        // The view is copied into a string of its own because the caller's buffer need not outlive
        // the call.
        sent.emplace_back(bytes);
        return true;
    }
    // The challenge lives here and not in the tunnel, so a test that fills it before `sendConnect`
    // gets the behaviour of a second attempt.
    std::string getLastAcceptedChallenge() override { return challenge; }
    void setLastAcceptedChallenge(const std::string& value) override { challenge = value; }

    std::vector<std::string> sent;
    std::string challenge;
    bool m_bFail = false;
};

// The Base64 of `text` as coreutils writes it.
std::string base64Oracle(const std::string& text) {
    // `-w0` turns off line wrapping and with it the final newline, so the output can be compared
    // directly with a header value.
    auto [status, out] = vl_test::runWithFile("base64 -w0 {}", text);
    EXPECT_EQ(status, 0);
    return out;
}

// Compared as whole strings, so the order of the headers and the blank line count. The port stands
// in the request line but not in `Host`.
const std::string kFirstConnect =
    "CONNECT h:443 HTTP/1.1\r\nHost: h\r\nProxy-Connection: Keep-Alive\r\n\r\n";

// `value` includes the scheme word, as in "Basic YTpi". The header belongs between `Host` and
// `Proxy-Connection`; another position would fail the comparisons.
std::string withAuthorization(const std::string& value) {
    return "CONNECT h:443 HTTP/1.1\r\nHost: h\r\nProxy-Authorization: " + value +
           "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
}

class ProxyHelperTest : public ::testing::Test {
  protected:
    // The connection manager is one instance for the whole process, so it is reset to keep one
    // test's state from reaching the next.
    void TearDown() override { VlConnectionManager::instance().resetForTesting(); }

    // The host and port match the expected CONNECT strings above. The tunnel writes through to the
    // fixture's transport, which is how the tests see its requests and its challenge.
    VlHTTPProxyHelper helper(const std::u16string& user = u"a",
                             const std::u16string& password = u"b") {
        return VlHTTPProxyHelper(u"h", 443, {user, password, u"d"}, m_transport);
    }

    RecordingTransport m_transport;
};

TEST_F(ProxyHelperTest, TheFirstConnectCarriesNoCredentials) {
    metric_test::LogCapture lines(u"framework.connection.proxy", kLogInfo);
    VlHTTPProxyHelper tunnel = helper();
    ASSERT_TRUE(tunnel.sendConnect());
    // With no stored challenge there is nothing to answer, so the request goes out bare and the
    // info line checked next is logged once.
    ASSERT_EQ(m_transport.sent, std::vector<std::string>{kFirstConnect});
    EXPECT_EQ(lines.matching(u"No supported authentication scheme is available").size(), 1u);
    EXPECT_FALSE(tunnel.isAuthenticatedConnectOutstanding());
}

TEST_F(ProxyHelperTest, BasicSendsTheLowBytesOfUserAndPasswordInBase64) {
    struct Case {
        std::u16string user;
        std::string bytes;  // what goes into the Base64
    };
    // U+0141 goes as its low 8 bits, 0x41 ("A").
    for (const Case& c : {Case{u"a", "a:b"}, Case{u"\u0141", "A:b"}}) {
        // A new transport also empties the stored challenge. Otherwise the second case would
        // answer it in its first CONNECT and the expected requests would no longer match.
        m_transport = RecordingTransport();
        VlHTTPProxyHelper tunnel = helper(c.user, u"b");
        ASSERT_TRUE(tunnel.sendConnect());
        // A body of length 0 ends the reply at its blank line, so the answer is sent within this
        // same call. The result still asks for input because the reply to the second CONNECT is
        // yet to come.
        EXPECT_EQ(tunnel.handleInput("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Basic realm=\"x\"\r\n"
                                     "Content-Length: 0\r\n\r\n"),
                  vl_proxy::kResultMoreInput);
        ASSERT_EQ(m_transport.sent.size(), 2u);
        EXPECT_EQ(m_transport.sent[1], withAuthorization("Basic " + base64Oracle(c.bytes)));
        EXPECT_TRUE(tunnel.isAuthenticatedConnectOutstanding());
        EXPECT_EQ(m_transport.challenge, "Basic realm=\"x\"");
    }
    // Ties the oracle to the literal that other tests use: the bytes 61 3A 62 split into the 6-bit
    // values 24, 19, 41 and 34, which are Y, T, p and i.
    EXPECT_EQ(base64Oracle("a:b"), "YTpi");
}

// Replies in pieces, each piece with the result it gives and the requests written so far.
struct Step {
    std::string bytes;
    // The value 1 is `kResultMoreInput` and 2 is `kResultOpen`. In the table 3 stands for the
    // redirect, 4 for credentials refused after they were sent, and 6 for the other failures.
    int32_t result;
    // A running total that includes the first CONNECT, so 1 means that nothing was answered yet.
    size_t requests;
};

struct ReplyCase {
    const char* name;
    std::vector<Step> steps;
};

TEST_F(ProxyHelperTest, RepliesOfEveryShapeAndSplit) {
    // Just the status line; each case adds its own headers and, where it has one, the closing
    // blank line.
    const std::string basic407 = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    // An answer waits for the whole 407 body: with length 4, "ab" leaves the count at 1 request
    // and "cd" raises it to 2. A length of 2147483647 fails as soon as the headers are read,
    // without waiting for the body. The two endless replies carry more than `kMaxHeaderBlock`
    // bytes without a blank line, which bounds what the tunnel will buffer.
    const std::vector<ReplyCase> cases = {
        {"200 split in its status line", {{"HTTP/1.", 1, 1}, {"1 200 OK\r\n\r\n", 2, 1}}},
        {"200 split before its blank line",
         {{"HTTP/1.1 200 Connection established\r\n", 1, 1}, {"\r\n", 2, 1}}},
        {"302", {{"HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", 3, 1}}},
        {"403", {{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 6, 1}}},
        {"status line without a blank", {{"HTTP/1.1\r\n\r\n", 6, 1}}},
        {"407 without Content-Length",
         {{basic407 + "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n", 6, 1}}},
        {"407 offering only Negotiate",
         {{basic407 + "Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n", 6, 1}}},
        {"407 announcing a huge body",
         {{basic407 + "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 2147483647\r\n\r\n",
           6, 1}}},
        {"407 in lower case, no blank after the colons, body in two parts",
         {{basic407 + "proxy-authenticate:Basic realm=\"x\"\r\ncontent-length:4\r\n\r\nab", 1, 1},
          {"cd", 1, 2}}},
        {"407 whose header block never ends",
         {{basic407 + "X-Filler: " + std::string(vl_proxy::kMaxHeaderBlock, 'a'), 6, 1}}},
        {"a status line that never ends",
         {{std::string(vl_proxy::kMaxHeaderBlock + 1, 'H'), 6, 1}}},
        {"Basic refused twice",
         {{basic407 + "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n", 1, 2},
          {basic407 + "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n", 4, 2}}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_transport = RecordingTransport();
        VlHTTPProxyHelper tunnel = helper();
        ASSERT_TRUE(tunnel.sendConnect());
        for (const Step& step : c.steps) {
            // The pieces of a case go to one tunnel, so a piece is judged together with what
            // arrived before it.
            EXPECT_EQ(tunnel.handleInput(step.bytes), step.result);
            EXPECT_EQ(m_transport.sent.size(), step.requests);
        }
        EXPECT_EQ(tunnel.isDone(), c.steps.back().result != vl_proxy::kResultMoreInput);
    }
}

TEST_F(ProxyHelperTest, FailuresSayWhy) {
    metric_test::LogCapture lines(u"framework.connection.proxy", kLogDebug3);
    // The debug level brings in the request lines as well, which the masking checks below depend
    // on.
    VlHTTPProxyHelper noLength = helper();
    noLength.handleInput("HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n");
    EXPECT_EQ(lines.matching(u"Couldn't find length of proxy server's response").size(), 1u);

    // No CONNECT is sent first: the first 407 triggers the Basic answer, and the identical second
    // one then counts as a refusal of it.
    VlHTTPProxyHelper refused = helper();
    const std::string again =
        "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    refused.handleInput(again);
    refused.handleInput(again);
    EXPECT_EQ(lines.matching(u"Credentials rejected").size(), 1u);
    // The Basic value is the password in clear: the request lines mask it.
    EXPECT_EQ(lines.matching(u"YTpi").size(), 0u);
    EXPECT_EQ(lines.matching(u"Proxy-Authorization: Basic (not shown)").size(), 1u);
}

TEST_F(ProxyHelperTest, The200ConsumesExactlyItsHeaderBlock) {
    VlHTTPProxyHelper tunnel = helper();
    ASSERT_TRUE(tunnel.sendConnect());
    // What follows the blank line already belongs to the tunnelled protocol and must not be lost.
    // The escape `\x02` ends before "proto" because "p" is not a hex digit; a letter from a to f
    // there would be taken into it.
    EXPECT_EQ(tunnel.handleInput("HTTP/1.1 200 OK\r\nVia: 1.1 x\r\n\r\n\x01\x02proto"),
              vl_proxy::kResultOpen);
    EXPECT_EQ(tunnel.takeRemainder(), "\x01\x02proto");
    // Taking the remainder empties it, so the same bytes cannot be delivered twice.
    EXPECT_EQ(tunnel.takeRemainder(), "");
}

TEST_F(ProxyHelperTest, NtlmWinsOverBasicWhateverTheOrder) {
    for (const char* headers :
         {"Proxy-Authenticate: Basic realm=\"x\"\r\nProxy-Authenticate: NTLM\r\n",
          "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"}) {
        m_transport.sent.clear();
        VlHTTPProxyHelper tunnel = helper();
        // `sendConnect` is not called here, so the first recorded request is already the answer to
        // the challenge.
        EXPECT_EQ(tunnel.handleInput(std::string("HTTP/1.1 407 x\r\n") + headers +
                                     "Content-Length: 0\r\n\r\n"),
                  vl_proxy::kResultMoreInput);
        ASSERT_EQ(m_transport.sent.size(), 1u);
        EXPECT_EQ(m_transport.sent[0],
                  withAuthorization("NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA=="));
        // The stored challenge is the one chosen, not the first one offered, so a later attempt
        // stays with NTLM.
        EXPECT_EQ(m_transport.challenge, "NTLM");
    }
}

TEST_F(ProxyHelperTest, ARetryAnswersTheStoredChallengeInItsFirstConnect) {
    m_transport.challenge = "Basic realm=\"x\"";
    VlHTTPProxyHelper tunnel = helper();
    ASSERT_TRUE(tunnel.sendConnect());
    // One request instead of two: the stored challenge is answered without waiting for a 407.
    EXPECT_EQ(m_transport.sent, std::vector<std::string>{withAuthorization("Basic YTpi")});
    // Not outstanding: a proxy that closes now has failed the attempt.
    EXPECT_FALSE(tunnel.isAuthenticatedConnectOutstanding());
}

TEST_F(ProxyHelperTest, AWriteThatFailsFailsTheAttempt) {
    m_transport.m_bFail = true;
    VlHTTPProxyHelper tunnel = helper();
    EXPECT_FALSE(tunnel.sendConnect());
    // The 407 can be answered, but writing the answer fails. That ends the attempt, and the
    // request that never left must not count as outstanding.
    EXPECT_EQ(tunnel.handleInput("HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                                 "Content-Length: 0\r\n\r\n"),
              vl_proxy::kResultFailed);
    EXPECT_FALSE(tunnel.isAuthenticatedConnectOutstanding());
}

TEST_F(ProxyHelperTest, HeaderValuesAndLengths) {
    // Names match in any case and with blanks before the colon, and values are trimmed. The folded
    // line joins its predecessor with a single blank, giving `Basic realm="x"`. A longer name that
    // merely begins alike is no match, and the line without a colon is passed over.
    const std::string header =
        "HTTP/1.1 407 x\r\n"
        "Proxy-Authenticate :  NTLM  \r\n"
        "PROXY-AUTHENTICATE: Basic\r\n\trealm=\"x\"\r\n"
        "Proxy-Authenticate-Info: no\r\n"
        "Malformed\r\n"
        "content-length:12 \r\n\r\n";
    std::vector<std::string> challenges;
    VlHTTPProxyHelper::extractChallenges(header, challenges);
    EXPECT_EQ(challenges, (std::vector<std::string>{"NTLM", "Basic realm=\"x\""}));
    EXPECT_EQ(VlHTTPProxyHelper::findContentLength(header), 12);
    // An unreadable length and a missing one both give -1, so a caller cannot tell them apart.
    EXPECT_EQ(VlHTTPProxyHelper::findContentLength("HTTP/1.1 407 x\r\nContent-Length: x\r\n\r\n"),
              -1);
    EXPECT_EQ(VlHTTPProxyHelper::findContentLength("HTTP/1.1 407 x\r\n\r\n"), -1);
}

}  // namespace
