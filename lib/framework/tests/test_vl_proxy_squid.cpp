// Connections through squid to photos-server (its test build): the whole handshake through a
// Basic tunnel and squid's record of it, credentials squid rejects, and NTLM chosen over Basic
// with squid accepting the type 3.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/proxy/vl_ntlm_messages.h"
#include "framework/proxy/vl_proxy_base64.h"
#include "test_metric_support.h"
#include "test_net_support.h"
#include "test_squid_util.h"

namespace {

using vl_test_squid::SquidProxy;

// photos-server-test on a free loopback port with the accounts of its users file (user "u" of
// domain "d" with password "secret" among them); stopped at the end of the scope.
class ServerProcess {
  public:
    ServerProcess() {
        for (int attempt = 0; attempt < 10 && m_pid <= 0; ++attempt) {
            start(net_test::freePort());
        }
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return m_port; }
    bool running() const { return m_pid > 0; }
    std::string err() const { return vl_test_process::readFile(m_dir.file("err")); }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            vl_test_process::waitExit(m_pid);
            m_pid = -1;
        }
    }

  private:
    void start(uint16_t port) {
        m_port = port;
        std::ofstream(m_dir.file("conf.xml"))
            << "<vl_conf><task_manager num_threads='2'/><event_loop num_threads='2'/>"
               "<log_manager level='info'><appender type='stderr'/></log_manager>"
               "<listen port='"
            << port
            << "' address='127.0.0.1'/><protocol heartbeat_interval='300'/>"
               "<capabilities><capability key='velmorant.agent' "
               "name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='0'/>"
               "</capabilities></vl_conf>";
        m_pid = vl_test_process::start(
            VL_PHOTOS_SERVER_TEST_BINARY,
            {"--conf", m_dir.file("conf.xml"), "--users", VL_PHOTOS_SERVER_USERS},
            m_dir.file("out"), m_dir.file("err"));
        const std::string listening = "Listening on  127.0.0.1:" + std::to_string(port);
        const bool up = vl_test::waitUntil([&] {
                            return err().find(listening) != std::string::npos ||
                                   ::waitpid(m_pid, nullptr, WNOHANG) != 0;
                        }) &&
                        err().find(listening) != std::string::npos;
        if (!up) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The Proxy-Authorization values of the requests the tunnel logged, in order.
std::vector<std::string> authorizations(const metric_test::LogCapture& lines) {
    std::vector<std::string> values;
    for (const std::u16string& line : lines.matching(u"Proxy-Authorization: ")) {
        const size_t start = line.find(u"Proxy-Authorization: ") + 21;
        values.push_back(wideToOsUtf8(line.substr(start, line.find(u"\r\n", start) - start)));
    }
    return values;
}

uint16_t u16At(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

class ProxySquidTest : public net_test::ClientTest {};

TEST_F(ProxySquidTest, TheHandshakeRunsThroughABasicTunnel) {
    SquidProxy squid("a", "b", /*ntlm=*/false);
    ASSERT_TRUE(squid.running()) << squid.cacheLog();
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogInfo);
    manager().setProxy(u"127.0.0.1", squid.port(), u"a", u"b", u"");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened)) << squid.cacheLog();
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{4});
    // One answer, Basic (the log masks its value, which is the password in clear).
    EXPECT_EQ(authorizations(proxyLog), std::vector<std::string>{"Basic (not shown)"});
    EXPECT_EQ(proxyLog.matching(u"handleInput: HTTP proxy returned 200 (success)").size(), 1u);
    EXPECT_TRUE(manager().isProxyInUse());
    // Squid writes the tunnel's line when it ends: with the user name and the target.
    channel.close(nullptr);
    server.stop();
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " a ";
    ASSERT_TRUE(squid.waitForAccess(target)) << squid.accessLog();
    const std::vector<std::string> lines = net_test::logLines(squid.accessLog(), target);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TCP_TUNNEL/200"), std::string::npos) << lines[0];
}

TEST_F(ProxySquidTest, RejectedCredentialsGiveStatus10AndTheRetryGoesDirect) {
    SquidProxy squid("a", "b", /*ntlm=*/false);
    ASSERT_TRUE(squid.running()) << squid.cacheLog();
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogInfo);
    metric_test::LogCapture managerLog(u"framework.connection.manager", kLogDebug2);
    manager().setProxy(u"127.0.0.1", squid.port(), u"a", u"wrong", u"");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_EQ(proxyLog.matching(u"Credentials rejected").size(), 1u);
    EXPECT_EQ(m_login.statuses(), (std::vector<int32_t>{10, 4}));
    EXPECT_EQ(managerLog.matching(u"Retrying with direct connection").size(), 1u);
    EXPECT_EQ(managerLog.matching(u"Successfully established a direct connection").size(), 1u);
    EXPECT_FALSE(manager().isProxyInUse());
}

TEST_F(ProxySquidTest, NtlmIsChosenOverBasicAndItsType3Accepted) {
    SquidProxy squid("a", "b", /*ntlm=*/true);
    ASSERT_TRUE(squid.running()) << squid.cacheLog();
    ServerProcess server;
    ASSERT_TRUE(server.running()) << server.err();
    metric_test::LogCapture proxyLog(u"framework.connection.proxy", kLogInfo);
    manager().setProxy(u"127.0.0.1", squid.port(), u"a", u"b", u"D");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened)) << squid.cacheLog();
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{4});
    const std::vector<std::string> values = authorizations(proxyLog);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA==");
    // The type 3 names domain "D", user "a" and this computer's upper-cased name.
    ASSERT_EQ(values[1].substr(0, 5), "NTLM ");
    std::string type3;
    ASSERT_TRUE(vl_proxy::base64Decode(values[1].substr(5), type3));
    ASSERT_GE(type3.size(), 64u);
    const std::string workstation = type3.substr(u16At(type3, 48), u16At(type3, 44));
    std::string expected;
    for (const char16_t unit : vl_ntlm::workstationName()) {
        expected += static_cast<char>(unit & 0xFF);
        expected += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(workstation, expected);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string upper = host;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(wideToOsUtf8(vl_ntlm::workstationName()), upper);
    EXPECT_EQ(type3.substr(u16At(type3, 32), u16At(type3, 28)), std::string("D\0", 2));
    EXPECT_EQ(type3.substr(u16At(type3, 40), u16At(type3, 36)), std::string("a\0", 2));
    EXPECT_EQ(proxyLog.matching(u"handleInput: HTTP proxy returned 200 (success)").size(), 1u);
}

}  // namespace
