// The metrics listener over real loopback sockets: its dump, its configuration and lifecycle,
// and clients that do not read.
#include "framework/metrics/vl_metric_connection_manager.h"

#include <ace/Reactor.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/config/vl_config_manager.h"
#include "framework/event_loop/vl_event_loop.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/metrics/vl_connection_metrics.h"
#include "framework/metrics/vl_metric_aggregator.h"
#include "framework/text/vl_text_encoding.h"
#include "test_metric_support.h"

using namespace std::chrono_literals;

namespace {

using metric_test::dumpText;
using metric_test::LogCapture;
using metric_test::splitLines;

// A port nothing listens on at the moment (bound to every address, then released).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A loopback client socket; a small receive buffer makes a client that does not read stall
// the sender early. Reads time out after 20 seconds.
int connectTo(int port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

struct Received {
    std::string bytes;
    int error = 0;  // 0 at the end of the stream, else the error that ended the read
};

// Reads until the end of the stream, an error or the 20-second time-out; closes the socket.
Received readAll(int fd) {
    Received received;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            received.bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            received.error = errno;
            break;
        }
    }
    ::close(fd);
    return received;
}

// Whether the server ended the connection within 20 seconds, seen without reading from it.
bool peerClosed(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 20000) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The TCP ports this process listens on, as ss reports them.
std::vector<int> listeningPortsOfThisProcess() {
    std::vector<int> ports;
    FILE* pipe = ::popen("ss -ltnpH", "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run ss";
        return ports;
    }
    const std::string owner = "pid=" + std::to_string(::getpid()) + ",";
    const std::regex localPort(R"(^\S+\s+\d+\s+\d+\s+\S*:(\d+)\s)");
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::smatch match;
        const std::string text(line);
        if (text.find(owner) != std::string::npos && std::regex_search(text, match, localPort)) {
            ports.push_back(std::stoi(match[1]));
        }
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return ports;
}

std::string runClient(int port) {
    return vl_test::runOracle("metrics_client.py " + std::to_string(port), "");
}

class MetricConnectionManagerTest : public ::testing::Test {
  protected:
    // The manager comes first, so its uptime provider heads every dump of this program.
    MetricConnectionManagerTest() : m_manager(VlMetricConnectionManager::instance()) {}

    void TearDown() override {
        m_manager.stop();
        VlEventLoop::instance().close();
        VlMetricConnectionHandler::setNoProgressLimitForTesting(
            VlMetricConnectionHandler::kNoProgressLimit);
        VlConfigManager::instance().resetForTesting();
    }

    // Configures the program from `elements` (with an event loop of `threads` threads, which
    // every document needs) and opens the event loop.
    void configure(const std::u16string& elements, int threads = 2) {
        VlConfigManager::instance().parseString(u"<config><event_loop num_threads=\"" +
                                                decimal(threads) + u"\"/>" + elements +
                                                u"</config>");
        VlEventLoop::instance().open();
    }
    static std::u16string decimal(int value) { return osUtf8ToWide(std::to_string(value)); }
    static std::u16string metricsOn(int port) {
        return u"<metrics port=\"" + decimal(port) + u"\"/>";
    }

    VlMetricConnectionManager& m_manager;
};

TEST_F(MetricConnectionManagerTest, ClientGetsOneLinePerMetricThenTheEnd) {
    const int port = freePort();
    configure(metricsOn(port));
    m_manager.start();
    ASSERT_TRUE(m_manager.isListening());

    VlConnectionMetrics connection;
    VlMetricAggregator aggregator;
    aggregator.incrementCounter(u"/test/dump/A", u"/test");
    aggregator.incrementGauge(u"/test/open/A", u"/test");
    auto temporary = std::make_unique<VlMetricAggregator>();
    temporary->incrementCounter(u"/temporary/x", u"/temporary");

    const std::string lines =
        "/connection/opened=0\n/connection/closed=0\ngauge:/connection/open=0\n"
        "/test/dump/A=1\n/test/dump=1\ngauge:/test/open/A=1\ngauge:/test/open=1\n";
    EXPECT_TRUE(std::regex_match(
        runClient(port), std::regex("gauge:/uptime=[0-9]+\n" + lines + "/temporary/x=1\n")));
    // A provider that is gone shows nothing more.
    temporary.reset();
    EXPECT_TRUE(std::regex_match(runClient(port), std::regex("gauge:/uptime=[0-9]+\n" + lines)));
}

TEST_F(MetricConnectionManagerTest, WithoutAPortNothingListens) {
    LogCapture log(u"framework.metric.manager", kLogInfo);
    configure(u"");
    m_manager.initialize();
    m_manager.start();
    EXPECT_FALSE(m_manager.isListening());
    EXPECT_EQ(log.matching(u"start(): no listening port configured").size(), 1u);
    EXPECT_EQ(listeningPortsOfThisProcess(), std::vector<int>());
}

class StartRecorder : public VlLifecycleListener {
  public:
    StartRecorder() : VlLifecycleListener(u"after") {}
    void initialize() override {}
    void start() override { started = true; }
    void stop() override {}
    void cleanup() override {}
    bool started = false;
};

TEST_F(MetricConnectionManagerTest, PortInUseIsLoggedAndTheLaterListenersStillStart) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    LogCapture log(u"framework.metric.manager", kLogInfo);
    configure(metricsOn(port));
    VlLifecycleManager lifecycle;
    StartRecorder after;
    lifecycle.add(&m_manager);
    lifecycle.add(&after);
    ASSERT_EQ(lifecycle.initialize(), VlLifecycleManager::kOk);
    EXPECT_EQ(lifecycle.start(), VlLifecycleManager::kOk);
    EXPECT_TRUE(after.started);
    EXPECT_FALSE(m_manager.isListening());

    EXPECT_EQ(log.matching(u"start(): listening on port " + decimal(port)).size(), 1u);
    const auto failures = log.matching(u"could not open acceptor");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(
        std::regex_search(wideToOsUtf8(failures[0]),
                          std::regex(R"(\[error\] .*\[vl_metric_connection_manager\.cpp:[0-9]+ )"
                                     R"(VlMetricConnectionManager - could not open acceptor : )"
                                     R"(Address already in use - exiting\]$)")))
        << wideToOsUtf8(failures[0]);
    ::close(blocker);
}

TEST_F(MetricConnectionManagerTest, StopClosesTheListeningSocket) {
    const int port = freePort();
    configure(metricsOn(port));
    m_manager.start();
    EXPECT_EQ(listeningPortsOfThisProcess(), std::vector<int>{port});
    EXPECT_EQ(readAll(connectTo(port)).error, 0);

    m_manager.stop();
    EXPECT_FALSE(m_manager.isListening());
    EXPECT_EQ(connectTo(port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(listeningPortsOfThisProcess(), std::vector<int>());
}

// Notes that a reactor timer ran.
class TimerProbe : public ACE_Event_Handler {
  public:
    int handle_timeout(const ACE_Time_Value&, const void*) override {
        fired = true;
        return 0;
    }
    std::atomic<bool> fired{false};
};

TEST_F(MetricConnectionManagerTest, ClientsThatDoNotReadHoldNothing) {
    const int port = freePort();
    configure(metricsOn(port), /*threads=*/1);
    ASSERT_EQ(VlEventLoop::instance().getNumThreads(), 1);
    m_manager.start();

    // About 6 MB of dump: more than the kernel buffers of a client that does not read.
    VlMetricAggregator load;
    const std::u16string padding(48, u'p');
    for (int i = 0; i < 100000; ++i) {
        load.addCounter(VlPath(u"/load/" + padding + osUtf8ToWide(std::to_string(i))));
    }
    const std::string dump = dumpText();
    ASSERT_GT(dump.size(), 6000000u);
    LogCapture log(u"framework.metric.handler", kLogDebug2);

    // Input closes a connection at once, although its client never reads and the no-progress
    // limit is a minute.
    const int sender = connectTo(port, 4096);
    ASSERT_NE(sender, -1);
    ASSERT_EQ(::send(sender, "x", 1, 0), 1);
    EXPECT_TRUE(peerClosed(sender));
    ::close(sender);

    VlMetricConnectionHandler::setNoProgressLimitForTesting(1500ms);
    const int stalled = connectTo(port, 4096);
    ASSERT_NE(stalled, -1);

    // The only reactor thread still serves a second client its whole dump ...
    const Received whole = readAll(connectTo(port));
    EXPECT_EQ(whole.error, 0);
    const auto expected = splitLines(dump);
    const auto got = splitLines(whole.bytes);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(expected.begin() + 1, expected.end()));

    // ... and runs a timer.
    TimerProbe probe;
    ACE_Reactor::instance()->schedule_timer(&probe, nullptr, ACE_Time_Value(0, 1000));
    EXPECT_TRUE(vl_test::waitUntil([&] { return probe.fired.load(); }));
    ACE_Reactor::instance()->cancel_timer(&probe);

    // The client that takes nothing is dropped after the limit, having had part of the dump.
    EXPECT_TRUE(peerClosed(stalled));
    EXPECT_LT(readAll(stalled).bytes.size(), dump.size());
    EXPECT_EQ(log.matching(u"client took nothing for 1500 ms").size(), 1u);

    // A client still waiting when the event loop closes goes with it.
    VlMetricConnectionHandler::setNoProgressLimitForTesting(
        VlMetricConnectionHandler::kNoProgressLimit);
    const int waiting = connectTo(port, 4096);
    ASSERT_NE(waiting, -1);
    EXPECT_TRUE(vl_test::waitUntil([&] { return log.matching(u"connection opened").size() == 4; }));
    m_manager.stop();
    VlEventLoop::instance().close();
    EXPECT_TRUE(peerClosed(waiting));
    ::close(waiting);
}

}  // namespace
