// Connections through an HTTP proxy, against the scripted Python proxy on loopback with the
// scripted server behind it: the CONNECT on the wire, replies in pieces, the hand-over of the
// bytes after the proxy's 200, failures and their login statuses, and which way the manager
// dials and retries.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/proxy/vl_sspi.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::logLines;
using net_test::OracleServer;

// tests/oracles/proxy_peer.py on a free loopback port, running `connections` (a JSON list of
// step lists, one per accepted connection, the last repeated) until the end of the scope.
class ProxyPeer {
  public:
    // Starts the peer and returns once it has written its port or has ended. Callers must check
    // that port() is not 0 before they use it, and err() then tells why the script failed.
    explicit ProxyPeer(const std::string& connections) {
        const std::string peer = std::string(VL_SOURCE_DIR) + "/tests/oracles/proxy_peer.py";
        m_pid = vl_test_process::start(
            VL_PYTHON,
            {peer, R"({"timeout": 60, "connections": )" + connections + "}", "--dir", m_dir.path()},
            m_dir.file("out"), m_dir.file("err"));
        vl_test::waitUntil([this] {
            const std::string text = vl_test_process::readFile(m_dir.file("port"));
            // An empty text means that the port is not written yet, so the wait goes on; std::stoi
            // would throw on it.
            m_port = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
            // waitpid with WNOHANG gives 0 while the child runs. Any other result ends the wait
            // early, so a script that fails at the start does not use up the whole time limit.
            return m_port != 0 || ::waitpid(m_pid, nullptr, WNOHANG) != 0;
        });
    }
    ~ProxyPeer() {
        // A port of 0 can mean that the constructor's waitpid has already collected the child, and
        // its pid must not be signalled after that. With a port set, waitpid was last skipped or
        // gave 0, so the child is still this object's to end.
        if (m_pid > 0 && m_port != 0) {
            ::kill(m_pid, SIGTERM);
            vl_test_process::waitExit(m_pid);
        }
    }
    // Two copies would hold one pid, and both would signal it and wait for it.
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    uint16_t port() const { return m_port; }
    std::string log() const { return vl_test_process::readFile(m_dir.file("log")); }
    std::string err() const { return vl_test_process::readFile(m_dir.file("err")); }
    // The lines of its log holding `text`.
    std::vector<std::string> lines(const std::string& text) const { return logLines(log(), text); }
    // The requests it read, in order, as JSON-escaped text.
    std::vector<std::string> requests() const {
        std::vector<std::string> texts;
        for (const std::string& line : lines(R"("event": "request")")) {
            // The searched text is 9 characters long, which leads to the first character of the
            // request. The last quote of the line ends it, so "text" has to be the last string in
            // the event. Escapes stay as they are, to be compared with connectText().
            const size_t start = line.find(R"("text": ")") + 9;
            texts.push_back(line.substr(start, line.rfind('"') - start));
        }
        return texts;
    }
    // Lets a script's "wait" step for `name` go on.
    void go(const std::string& name) const { std::ofstream(m_dir.file(name)) << "go"; }

  private:
    // The directory is how test and peer talk: the peer writes port, log, out and err there, and
    // go() puts the files there that its "wait" steps look for.
    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The JSON text of a proxy's reply (CR LF escaped).
std::string reply(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            // Quotes and backslashes get a backslash in front, so realm="x" goes into the script
            // as realm=\"x\". Control characters other than CR and LF pass unchanged, so a reply
            // must not hold them.
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
    }
    return out;
}

// Takes the reply with real line ends and does the escaping itself, so callers must not pass text
// that is already escaped.
std::string send(const std::string& text) {
    return R"({"op": "send", "text": ")" + reply(text) + R"("})";
}

// This is a plain character pointer, and two of those cannot be added. That is why the scripts
// below wrap it in std::string where a sum would begin with two literals.
constexpr const char* kRequest = R"({"op": "request"})";
// The length of 0 makes the reply complete as soon as its headers are in. Without a length the
// client gives up on the proxy, as one of the failure cases below shows.
const std::string k407Basic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
    "Content-Length: 0\r\n\r\n";

std::string tunnel(uint16_t port) {
    return R"({"op": "tunnel", "port": )" + std::to_string(port) + "}";
}

// A CONNECT to 127.0.0.1:port as the proxy's log shows it (JSON-escaped), with `authorization`.
std::string connectText(uint16_t port, const std::string& authorization = "") {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    // The line ends are written as backslash and letter, because the log holds them in that form.
    // The order of the headers is part of the comparison: a Proxy-Authorization line stands
    // between Host and Proxy-Connection.
    return "CONNECT " + target + " HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n" +
           (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\\r\\n") +
           "Proxy-Connection: Keep-Alive\\r\\n\\r\\n";
}

class ProxyConnectionTest : public net_test::ClientTest {
  protected:
    void TearDown() override {
        // The override is static, so it is cleared before the base class takes down the rest.
        VlSspi::setCurrentForTesting(nullptr);
        ClientTest::TearDown();
    }
    static void useProxy(uint16_t port, const std::u16string& user = u"pu",
                         const std::u16string& password = u"pp") {
        // The domain is the same for all callers. It does not show in a Basic answer, which is
        // made from user and password alone.
        manager().setProxy(u"127.0.0.1", port, user, password, u"pd");
    }
};

TEST_F(ProxyConnectionTest, ASplitReplyOpensTheTunnelAndTheNextConnectionGoesThroughTheProxy) {
    OracleServer server;
    // The first reply comes in two reads ("HTTP/1." and the rest); the next connection's whole.
    ProxyPeer proxy("[[" + std::string(kRequest) + ", " + send("HTTP/1.") +
                    R"(, {"op": "wait", "file": "rest"}, )" + send("1 200 OK\r\n\r\n") + ", " +
                    tunnel(server.port()) + "], [" + kRequest + ", " +
                    send("HTTP/1.1 200 Connection established\r\n\r\n") + ", " +
                    tunnel(server.port()) + "]]");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture connection(u"framework.connection", kLogDebug1);
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogInfo);
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    useProxy(proxy.port());
    VlTestChannel first;
    // With shared=false each channel gets a connection of its own. A shared second channel could
    // use the first one's connection and would send no CONNECT to count.
    first.connect(u"127.0.0.1", server.port(), false, /*shared=*/false);
    // The rest of the reply is released after the client has reported the short read. Sent without
    // this wait, both parts could arrive in one read and the case would not be tested.
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return !connection.matching(u"More proxy input required").empty(); }));
    proxy.go("rest");
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened)) << proxy.log();
    EXPECT_EQ(connection.matching(u"More proxy input required").size(), 1u);
    // The line is expected although the tunnel opens: the 200 offers no authentication scheme.
    EXPECT_EQ(proxyLog.matching(u"No supported authentication scheme is available").size(), 1u);
    EXPECT_EQ(managerLog.matching(u"Successfully established a connection via proxy").size(), 1u);
    // A success through the proxy keeps it in use, which is what sends the second connection the
    // same way.
    EXPECT_TRUE(manager().isProxyInUse());
    // Exactly the request line, the Host line without the port, and Proxy-Connection.
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{connectText(server.port())});

    VlTestChannel second;
    second.connect(u"127.0.0.1", server.port(), false, /*shared=*/false);
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    EXPECT_EQ(proxy.requests().size(), 2u);
    // Both tunnels end at the real server, so it has accepted two connections, and neither came
    // from a direct retry.
    EXPECT_EQ(server.accepted(), 2u);
    EXPECT_EQ(m_login.statuses(), (std::vector<int32_t>{4, 4}));  // each connection logs in
}

TEST_F(ProxyConnectionTest, BytesAfterThe200AreTheFirstProtocolData) {
    // The hello reply rides in the 200's segment; the client then answers it with its login.
    ProxyPeer proxy(R"([[{"op": "request"}, {"op": "send", "text": "HTTP/1.1 200 OK\r\n\r\n",
                          "helloReply": {}}, {"op": "frame"}, {"op": "frame"}, {"op": "hold"}]])");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogDebug2);
    useProxy(proxy.port());
    VlTestChannel channel;
    // The target is a free port with no server behind it. The proxy script itself plays the
    // server, so the frames it reads can have come only through the tunnel.
    channel.connect(u"127.0.0.1", net_test::freePort(), false, true);
    // The second frame is the proof: the client sends its login after it has read the hello reply,
    // which arrived together with the proxy's 200.
    ASSERT_TRUE(vl_test::waitUntil([&] { return proxy.lines(R"("event": "frame")").size() == 2; }))
        << proxy.log();
    const std::vector<std::string> frames = proxy.lines(R"("event": "frame")");
    EXPECT_NE(frames[0].find(R"("type": "vl.hello")"), std::string::npos) << frames[0];
    EXPECT_NE(frames[1].find(R"("type": "vl.auth")"), std::string::npos) << frames[1];
    // "HTTP/1.1 200 OK" has 15 characters and the two line ends have 4, which makes 19. Just these
    // are dropped from the input; what follows them is left for the protocol.
    EXPECT_EQ(proxyLog.matching(u"handleInput: skipping 19 proxy bytes").size(), 1u);
    channel.close(nullptr);
}

TEST_F(ProxyConnectionTest, ProxyFailuresBecomeLoginStatuses) {
    const std::string auth = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    struct Case {
        const char* name;
        std::string reply;
        int32_t status;
        const char16_t* line;  // logged by the tunnel
        size_t count = 1;      // how often
    };
    // Status 9 means that the proxy could not be used, 10 that it refused the credentials. The
    // 2147483647 bytes are turned down on the announced length, which is above the limit of
    // 1048576, without waiting for a body. "Basic refused" is the one case that needs the script's
    // second request and reply: the first 407 is answered with credentials, and the second 407
    // rejects them.
    const std::vector<Case> cases = {
        {"302", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n", 9,
         u"handleResponse: HTTP proxy returned 302 (redirect)"},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 9,
         u"handleResponse: HTTP proxy returned 403 (handled as proxy failure)"},
        {"407 without a length", auth + "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n", 9,
         u"Couldn't find length of proxy server's response"},
        {"407 offering only Negotiate",
         auth + "Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n", 9,
         u"No supported authentication scheme is available", 2},
        {"407 announcing 2 GiB",
         auth + "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 2147483647\r\n\r\n", 9,
         u"Proxy server's response is longer than 1048576 bytes"},
        {"Basic refused", k407Basic, 10, u"Credentials rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy answers every CONNECT with the reply; the target's port is closed, so that
        // the direct retry fails too.
        ProxyPeer proxy("[[" + std::string(kRequest) + ", " + send(c.reply) + ", " + kRequest +
                        ", " + send(c.reply) + R"(, {"op": "hold"}]])");
        ASSERT_NE(proxy.port(), 0) << proxy.err();
        metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogDebug3);
        metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
        // The recorder keeps the statuses of all cases, so this count is the index of the first
        // one that belongs to this case.
        const size_t before = m_login.statuses().size();
        useProxy(proxy.port());
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", net_test::freePort(), false, true);
        // This line comes once the direct retry has failed as well, so the retry count checked
        // below is final by then.
        ASSERT_TRUE(vl_test::waitUntil([&] {
            return !managerLog.matching(u"Direct and proxy connections failed; won't retry")
                        .empty();
        }));
        ASSERT_TRUE(vl_test::waitUntil([&] { return m_login.statuses().size() > before; }));
        EXPECT_EQ(m_login.statuses()[before], c.status);
        EXPECT_EQ(proxyLog.matching(c.line).size(), c.count);
        EXPECT_EQ(managerLog.matching(u"Retrying with direct connection").size(), 1u);
        channel.close(nullptr);
        // The old connections must be gone before the manager is reset, or their late events would
        // fall into the next case.
        ASSERT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }));
        // Undoes this case's proxy settings and what was learned about the proxy, so that the next
        // case tries its own proxy first.
        manager().resetForTesting();
    }
}

TEST_F(ProxyConnectionTest, A407WhoseBodyIsSplitIsAnsweredOnlyWhenComplete) {
    OracleServer server;
    // Lower-case names and no blank after the colons; the body's second half waits for the
    // test, and the proxy checks that no new CONNECT came meanwhile.
    const std::string head =
        "HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate:Basic realm=\"x\"\r\n"
        "content-length:10\r\n\r\n12345";
    ProxyPeer proxy("[[" + std::string(kRequest) + ", " + send(head) +
                    R"(, {"op": "wait", "file": "rest"}, {"op": "silent"}, )" + send("67890") +
                    ", " + kRequest + ", " + send("HTTP/1.1 200 OK\r\n\r\n") + ", " +
                    tunnel(server.port()) + "]]");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogDebug1);
    // The answer is the base64 form of "a:b", the bytes 61 3a 62, which is the "YTpi" expected
    // below.
    useProxy(proxy.port(), u"a", u"b");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    // The second half is held back until the client has seen that 5 of the announced 10 body bytes
    // are missing. Released earlier, the body might arrive whole.
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return !proxyLog.matching(u"Full proxy server response is not available").empty();
    }));
    proxy.go("rest");
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened)) << proxy.log();
    const std::vector<std::string> silent = proxy.lines(R"("event": "silent")");
    ASSERT_EQ(silent.size(), 1u);
    // True means that the proxy received nothing while the body was incomplete. An answer sent too
    // early would have been read in this step.
    EXPECT_NE(silent[0].find(R"("value": true)"), std::string::npos) << silent[0];
    // The second CONNECT repeats the first with the credentials added, on the same connection,
    // since the script goes on in the same step list.
    EXPECT_EQ(proxy.requests(),
              (std::vector<std::string>{connectText(server.port()),
                                        connectText(server.port(), "Basic YTpi")}));
}

TEST_F(ProxyConnectionTest, AProxyThatClosesAfterA407IsRetriedWithTheAnswerAtOnce) {
    OracleServer server;
    // The first connection closes as soon as the authenticated CONNECT arrived.
    ProxyPeer proxy("[[" + std::string(kRequest) + ", " + send(k407Basic) + ", " + kRequest +
                    R"(, {"op": "close"}], [)" + kRequest + ", " + send("HTTP/1.1 200 OK\r\n\r\n") +
                    ", " + tunnel(server.port()) + "]]");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    useProxy(proxy.port(), u"a", u"b");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened)) << proxy.log();
    // The proxy is tried again because it closed after credentials had been sent, and no direct
    // connection is tried in between.
    EXPECT_EQ(managerLog.matching(u"Retrying with proxy").size(), 1u);
    const std::string answered = connectText(server.port(), "Basic YTpi");
    // Three requests over two connections: the plain one and the answered one on the first, and
    // the answered one at once on the second. The credentials are carried over, so the second
    // connection does not need a 407 of its own.
    EXPECT_EQ(proxy.requests(),
              (std::vector<std::string>{connectText(server.port()), answered, answered}));
    EXPECT_EQ(proxy.lines(R"("event": "accepted")").size(), 2u);
    // One login with status 4 and nothing before it: the closed connection is not reported as a
    // failure.
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{4});
}

TEST_F(ProxyConnectionTest, AClosedProxyPortIsRetriedDirectAndTheNextConnectionGoesDirect) {
    OracleServer server;
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    // The proxy from the configuration's element.
    VlConfigManager::instance().parseString(
        u"<vl_conf><event_loop num_threads='4'/><agent name='velmorant/apps/photos/desktop' "
        u"majorVersion='3' minorVersion='0'/><proxy host='127.0.0.1' port='" +
        osUtf8ToWide(std::to_string(net_test::freePort())) +
        u"' username='user' password='hidden-password' domain='pd'/></vl_conf>");
    ASSERT_TRUE(manager().isProxyConfigured());
    // Configured and in use are separate states. The element sets both, and the failure below ends
    // the use.
    ASSERT_TRUE(manager().isProxyInUse());
    VlTestChannel first;
    first.connect(u"127.0.0.1", server.port(), false, /*shared=*/false);
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened));
    EXPECT_EQ(managerLog.matching(u"Retrying with direct connection").size(), 1u);
    EXPECT_EQ(managerLog.matching(u"Successfully established a direct connection").size(), 1u);
    // The direct connection worked where the proxy did not, so the manager stops using the proxy
    // from here on.
    EXPECT_FALSE(manager().isProxyInUse());

    VlTestChannel second;
    second.connect(u"127.0.0.1", server.port(), false, /*shared=*/false);
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    // The shorter text matches a retry through the proxy as well as a direct one, so the count of
    // 1 from the first channel rules out both for the second.
    EXPECT_EQ(managerLog.matching(u"Retrying with").size(), 1u);  // no retry: it went direct
    EXPECT_EQ(managerLog.matching(u"Successfully established a direct connection").size(), 2u);
    EXPECT_EQ(server.accepted(), 2u);

    // The settings' line names user and domain, never the password.
    const std::vector<std::u16string> configured = managerLog.matching(u"Configuring with proxy");
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_NE(configured[0].find(u", username 'user, domain 'pd' and password (not shown)"),
              std::u16string::npos);
    EXPECT_EQ(configured[0].find(u"hidden-password"), std::u16string::npos);
}

TEST_F(ProxyConnectionTest, WhenProxyAndDirectBothFailTheChannelBacksOff) {
    // Makes the connection's second last 10 milliseconds. The log still speaks of seconds, so the
    // delay of 2 seconds below passes in about 20 milliseconds.
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    metric_test::LogCapture connection(u"framework.connection", kLogDebug2);
    useProxy(net_test::freePort());
    VlTestChannel channel;
    // Both ports are closed, so each attempt fails by way of the proxy and directly. It is
    // autoReconnect that makes the channel schedule another one after that.
    channel.connect(u"127.0.0.1", net_test::freePort(), /*autoReconnect=*/true, true);
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return !connection.matching(u"scheduling delayed connection in 2 seconds").empty();
    }));
    channel.close(nullptr);
    // At least one and not exactly one: with such short seconds, further rounds may have run
    // before the channel was closed.
    EXPECT_GE(managerLog.matching(u"Retrying with direct connection").size(), 1u);
    EXPECT_GE(managerLog.matching(u"Direct and proxy connections failed; won't retry").size(), 1u);
}

TEST_F(ProxyConnectionTest, AProxyThatNeverAnswersIsLeftAfterTheSetUpTimeOut) {
    // The limit of 60 seconds for setting up shrinks to about 600 milliseconds.
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    OracleServer server;
    // The proxy accepts and reads the CONNECT, then holds the connection without a reply. No error
    // ever comes from the socket, so the time limit alone can end the attempt.
    ProxyPeer proxy(R"([[{"op": "request"}, {"op": "hold"}]])");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    metric_test::LogCapture connection(u"framework.connection", kLogDebug2);
    useProxy(proxy.port());
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    // The channel still opens, because the time-out leads to the direct retry and the server's
    // port is reachable without the proxy.
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_EQ(
        connection.matching(u"No answer from the peer within 60 seconds while setting up").size(),
        1u);
    EXPECT_EQ(managerLog.matching(u"Retrying with direct connection").size(), 1u);
    // One CONNECT in all: the proxy that timed out is not asked a second time.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ProxyConnectionTest, NtlmWithoutAPackageOnThisPlatformGivesLoginStatus11) {
    ProxyPeer proxy(
        "[[" + std::string(kRequest) + ", " +
        send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
             "Content-Length: 0\r\n\r\n") +
        R"(, {"op": "hold"}]])");
    ASSERT_NE(proxy.port(), 0) << proxy.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogInfo);
    // No user name: the logged-on user's credentials, which this platform cannot give.
    manager().setProxy(u"127.0.0.1", proxy.port(), std::nullopt, std::nullopt, std::nullopt);
    // Asks for the logged-on user's credentials. The failed attempt switches this off again, which
    // the check at the end looks for.
    manager().setUseSSPI(true);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", net_test::freePort(), false, true);
    // Waits for the first status and then reads front(), because the direct attempt to the closed
    // port may add more behind it.
    ASSERT_TRUE(vl_test::waitUntil([&] { return !m_login.statuses().empty(); }));
    // 11 is kept apart from the 10 of refused credentials: here there were none to send.
    EXPECT_EQ(m_login.statuses().front(), 11);
    EXPECT_EQ(proxyLog.matching(u"Failed to get user's Windows credentials").size(), 1u);
    EXPECT_FALSE(manager().getUseSSPI());
    channel.close(nullptr);
}

}  // namespace
