// The listener of the serving side as the configuration drives it: the default address, no
// listen element, and a port that is taken.
#include "framework/net/vl_listen_for_connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "framework/app/vl_init_managers.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "test_config_util.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

// A listening socket on every local address; port 0 asks the system for a free one.
class Listener {
  public:
    // Nothing is ever accepted; binding and listening are enough to occupy the port.
    explicit Listener(uint16_t port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        // With port 0 the number exists only after the bind, so it is read back from the socket,
        // in network byte order.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    // Setting the descriptor to -1 lets the destructor run after an explicit close without closing
    // a number that the system may have given out again.
    void close() {
        if (m_fd != -1) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class ListenForConnectionsTest : public ::testing::Test {
  protected:
    // The threads and the event loop are up before a test starts the listener. `TearDown` resets
    // the connection manager while the loop is still open and closes the loop afterwards.
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlEventLoop::instance().open();
        manager().resetForTesting();
    }
    void TearDown() override {
        manager().resetForTesting();
        VlEventLoop::instance().close();
    }
    static VlConnectionManager& manager() { return VlConnectionManager::instance(); }
    // Each configuration carries the event loop element, so the tests supply just the part that
    // differs.
    static void configure(const std::u16string& elements) {
        VlConfigManager::instance().parseString(u"<vl_conf><event_loop num_threads='1'/>" +
                                                elements + u"</vl_conf>");
    }
    // Gives no address attribute, which is what selects the default address.
    static std::u16string listen(uint16_t port) {
        return u"<listen port='" + osUtf8ToWide(std::to_string(port)) + u"'/>";
    }
};

TEST_F(ListenForConnectionsTest, APortWithoutAddressListensOnEveryAddress) {
    metric_test::LogCapture lines(u"framework.connection.manager", kLogInfo);
    // A port that was free a moment ago; taken again meanwhile, another one is tried.
    uint16_t port = 0;
    // Ends as soon as a port is reported. After five failures the reported port is still 0 and the
    // check below fails.
    for (int attempt = 0; attempt < 5 && manager().getListeningPort() == 0; ++attempt) {
        // The temporary listener is destroyed at the end of this statement, which frees the port
        // for the start below but also lets another process take it.
        port = Listener().port();
        manager().resetForTesting();
        configure(listen(port));
        try {
            VlListenForConnections::instance().start();
        } catch (const VlSysException&) {
        }
    }
    ASSERT_EQ(manager().getListeningPort(), port);
    EXPECT_FALSE(lines.matching(u"No address specified.  Listening on default address.").empty());
    // `-l`, `-t`, `-n` and `-H` restrict the output to listening TCP sockets with numeric ports
    // and no header line.
    const std::string sockets = config_test::run("ss -ltnH").second;
    EXPECT_NE(sockets.find("0.0.0.0:" + std::to_string(port) + " "), std::string::npos) << sockets;
}

TEST_F(ListenForConnectionsTest, WithoutAListenElementNothingListens) {
    metric_test::LogCapture lines(u"framework.connection.manager", kLogDebug2);
    configure(u"");
    VlListenForConnections::instance().start();
    // The line is logged even though no port is opened, so its presence does not prove that
    // something listens.
    EXPECT_EQ(lines.matching(u"Listening for incoming connections.").size(), 1u);
    EXPECT_EQ(manager().getListeningPort(), 0);
}

TEST_F(ListenForConnectionsTest, APortInUseIsAFatalNetworkEventAndFailsTheStart) {
    // Called just so that the agent exists before the failure is raised and can count it.
    VlPlatformMonitorAgent::instance();
    // Stays in scope for the whole test and so keeps the port occupied while the start is tried.
    Listener taken;
    configure(listen(taken.port()));
    EXPECT_THROW(VlListenForConnections::instance().start(), VlSysException);
    const std::vector<std::string> dump = metric_test::dumpLines();
    // A count of exactly 1: the failed start is recorded once besides being thrown.
    EXPECT_NE(std::find(dump.begin(), dump.end(), "/fatal/network=1"), dump.end());
}

TEST(ListenForConnectionsStartup, TheFrameworkCreatesTheConnectionManagerAndTheListener) {
    const VlManagerCreators& creators = VlManagerCreators::process();
    for (const char16_t* name : {u"VlConnectionManager", u"VlListenForConnections"}) {
        const VlManagerCreator* creator = creators.find(name);
        ASSERT_NE(creator, nullptr);
        VlLifecycleListener* listener = (*creator)();
        ASSERT_NE(listener, nullptr);
        // The name a creator is registered under has to equal the name its listener reports.
        // `getLifecycleName` is compared by content here, not by address.
        EXPECT_EQ(listener->getLifecycleName(), name);
    }
}

}  // namespace
