// The connection manager on the connecting side: shared and unshared connections, delayed
// dials, what is and is not retried, refused and cancelled channel creations, the set-up
// time-out, a login that waits for a connectivity test, and the network state.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/net/vl_test_connection.h"
#include "framework/text/vl_text_encoding.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::EventRecorder;
using net_test::Latch;
using net_test::OracleServer;
using net_test::SetupOutcomes;
using net_test::StatusRecorder;

class ConnectionManagerTest : public net_test::ClientTest {};

// Every answer of connectivity tests, in order.
class AnswerRecorder : public VlTestConnectionCallback {
  public:
    void operator()(bool reachable) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.push_back(reachable);
        m_answered.open();
    }
    std::vector<bool> answers() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_answers;
    }
    bool wait() { return m_answered.wait(); }

  private:
    std::mutex m_lock;
    std::vector<bool> m_answers;
    Latch m_answered;
};

TEST_F(ConnectionManagerTest, SharedChannelsShareOneConnectionAnUnsharedOneHasItsOwn) {
    OracleServer server;
    VlTestChannel first;
    VlTestChannel second;
    first.connect(u"127.0.0.1", server.port(), false, /*shared=*/true);
    second.connect(u"127.0.0.1", server.port(), false, /*shared=*/true);
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened));
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    EXPECT_EQ(first.getRefCountedConnection().get(), second.getRefCountedConnection().get());
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_EQ(socketsTo(server.port()), 1);

    VlTestChannel own;
    own.connect(u"127.0.0.1", server.port(), false, /*shared=*/false);
    ASSERT_TRUE(reaches(own, VlMessageChannel::kOpened));
    EXPECT_NE(own.getRefCountedConnection().get(), first.getRefCountedConnection().get());
    EXPECT_EQ(own.getChannelID(), 1);  // the first channel of its connection
    EXPECT_EQ(server.accepted(), 2u);
    EXPECT_EQ(socketsTo(server.port()), 2);
}

TEST_F(ConnectionManagerTest, ADelayedConnectDialsWhenItsTimerExpires) {
    VlConnection::setSecondForTesting(std::chrono::milliseconds(100));
    OracleServer server;
    metric_test::LogCapture lines(u"framework.connection", kLogDebug2);
    VlTestChannel channel;
    const auto start = std::chrono::steady_clock::now();
    channel.connect(u"127.0.0.1", server.port(), false, true, /*delaySeconds=*/5);
    EXPECT_EQ(lines.matching(u"scheduling delayed connection in 5 seconds").size(), 1u);
    EXPECT_EQ(server.accepted(), 0u);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(lines.matching(u"Re-initiating connection from timeout.").size(), 1u);
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ConnectionManagerTest, AFailedDirectDialIsLeftToTheChannelsBackOff) {
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    metric_test::LogCapture manager(u"framework.connection.manager", kLogDebug2);
    metric_test::LogCapture connection(u"framework.connection", kLogDebug2);
    StatusRecorder states;
    VlTestChannel channel;
    channel.registerStatusListener(&states);
    channel.connect(u"127.0.0.1", net_test::freePort(), /*autoReconnect=*/true, true);
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return !connection.matching(u"scheduling delayed connection in 4 seconds").empty();
    }));
    channel.close(nullptr);
    EXPECT_GE(manager.matching(u"Direct connection failed and no proxy config; won't retry").size(),
              2u);
    EXPECT_TRUE(manager.matching(u"Retrying with").empty());
    EXPECT_EQ(connection.matching(u"scheduling delayed connection in 2 seconds").size(), 1u);
    EXPECT_TRUE(vl_test::waitUntil([&] { return states.saw(VlMessageChannel::kClosed); }));
    EXPECT_TRUE(states.saw(VlMessageChannel::kConnectionDown));
}

TEST_F(ConnectionManagerTest, ARefusedCreationClosesTheChannelThatAsked) {
    OracleServer server(R"("channelTypes": ["VlTestChannel"])");
    EventRecorder errors(u"channel");
    StatusRecorder states;
    VlMessageChannel refused;
    refused.registerStatusListener(&states);
    refused.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(refused, VlMessageChannel::kClosed));
    EXPECT_EQ(errors.values(), std::vector<int64_t>{6});
    EXPECT_TRUE(vl_test::waitUntil([&] { return states.saw(VlMessageChannel::kClosed); }));
    // The connection stays for the channels the peer does create.
    VlTestChannel accepted;
    accepted.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(accepted, VlMessageChannel::kOpened));
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ConnectionManagerTest, AChannelClosedWhileItsCreationWaitsIsNeverRequested) {
    OracleServer server;
    metric_test::LogCapture lines(u"framework.protochannel", kLogDebug2);
    Latch release;
    m_login.setGate([&] { release.wait(); });
    VlTestChannel kept;
    VlMessageChannel dropped;
    kept.connect(u"127.0.0.1", server.port(), false, true);
    dropped.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_EQ(dropped.getState(), VlMessageChannel::kCreationQueued);
    dropped.close(nullptr);
    EXPECT_EQ(lines.matching(u"Cancelling channel creation").size(), 1u);
    release.open();
    ASSERT_TRUE(reaches(kept, VlMessageChannel::kOpened));
    const std::vector<std::string> creations =
        server.lines({R"("event":"recv")", R"("type":"vl.createchannel")"});
    ASSERT_EQ(creations.size(), 1u) << server.log();
    EXPECT_NE(creations[0].find(R"("objectType":"VlTestChannel")"), std::string::npos);
}

TEST_F(ConnectionManagerTest, APeerThatNeverAnswersIsLeftAfterTheSetUpTimeOut) {
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    // The first hello is never answered; the next one is.
    OracleServer server(R"("rules": {"vl.hello": [{"action": "ignore"}]})");
    metric_test::LogCapture lines(u"framework.connection", kLogDebug2);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), /*autoReconnect=*/true, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_EQ(lines.matching(u"No answer from the peer within 60 seconds while setting up; closing")
                  .size(),
              1u);
    EXPECT_EQ(lines.matching(u"scheduling delayed connection in 2 seconds").size(), 1u);
    EXPECT_EQ(server.accepted(), 2u);
    channel.close(nullptr);
}

TEST_F(ConnectionManagerTest, TheSetUpListenerHearsWhyAPeerIsOutOfReachAndWhenItAnswers) {
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    SetupOutcomes told;
    const int32_t nobody = net_test::freePort();
    VlTestChannel refused;
    refused.connect(u"127.0.0.1", nobody, /*autoReconnect=*/false, true);
    ASSERT_TRUE(vl_test::waitUntil([&] { return !told.outcomes().empty(); }));
    refused.close(nullptr);
    EXPECT_EQ(told.outcomes(), std::vector<std::string>{"127.0.0.1:" + std::to_string(nobody) +
                                                        " Connection refused"});

    // A listener that takes the connection and never answers the hello, then answers.
    OracleServer server(R"("rules": {"vl.hello": [{"action": "ignore"}]})");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), /*autoReconnect=*/true, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<std::string> outcomes = told.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1], peer + " no answer within 60 seconds");
    EXPECT_EQ(outcomes[2], peer + " ");
    channel.close(nullptr);
}

// A link that never stops moving bytes but moves the service's answer too slowly for the set-up
// (a byte every second, at the test's second of 10 ms) is told as a service that answers too
// slowly; one that takes the hello and says nothing is told as one that does not answer.
TEST_F(ConnectionManagerTest, ASlowLinkIsToldAsSlowAndASilentPeerAsSilent) {
    VlConnection::setSecondForTesting(std::chrono::milliseconds(10));
    struct Case {
        const char* name;
        const char* rules;
        double trickle;  // seconds between the bytes of the service's answers; 0: no relay
        const char* told;
    };
    const Case cases[] = {
        {"trickling", "", 0.01, "the service answers too slowly"},
        {"silent", R"("rules": {"vl.hello": [{"action": "ignore"}]})", 0,
         "no answer within 60 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupOutcomes told;
        OracleServer server(c.rules);
        std::unique_ptr<net_test::TcpRelay> relay;
        if (c.trickle > 0)
            relay = std::make_unique<net_test::TcpRelay>(
                server.port(), std::vector<std::string>{"--trickle", std::to_string(c.trickle)});
        const uint16_t port = relay ? relay->port() : server.port();
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", port, /*autoReconnect=*/false, true);
        ASSERT_TRUE(vl_test::waitUntil([&] { return !told.outcomes().empty(); }));
        channel.close(nullptr);
        EXPECT_EQ(told.outcomes().front(), "127.0.0.1:" + std::to_string(port) + " " + c.told);
    }
}

TEST_F(ConnectionManagerTest, ALoginThatWaitsForAConnectivityTestNeedsNoSpareThread) {
    // One reactor thread and one worker: the login must be asked for on neither.
    const int32_t workers = VlThreadTaskManager::instance().getNumThreads();
    VlEventLoop::instance().close();
    VlThreadTaskManager::instance().stop();
    VlConfigManager::instance().parseString(
        u"<vl_conf><event_loop num_threads='1'/><task_manager num_threads='1'/></vl_conf>");
    VlThreadTaskManager::instance().start();
    VlEventLoop::instance().open();
    ASSERT_EQ(VlEventLoop::instance().getNumThreads(), 1);

    OracleServer server;
    AnswerRecorder answer;
    m_login.setGate([&] {
        manager().testConnection(u"127.0.0.1", server.port(), &answer);
        answer.wait();
    });
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    EXPECT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_EQ(answer.answers(), std::vector<bool>{true});

    channel.close(nullptr);
    VlThreadTaskManager::instance().stop();
    VlThreadTaskManager::instance().setNumThreads(workers);
    VlThreadTaskManager::instance().start();
}

TEST_F(ConnectionManagerTest, AConnectivityTestAnswersOnce) {
    OracleServer server;
    AnswerRecorder open;
    AnswerRecorder closed;
    manager().testConnection(u"127.0.0.1", server.port(), &open);
    manager().testConnection(u"127.0.0.1", net_test::freePort(), &closed);
    ASSERT_TRUE(open.wait());
    ASSERT_TRUE(closed.wait());
    // Nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(open.answers(), std::vector<bool>{true});
    EXPECT_EQ(closed.answers(), std::vector<bool>{false});
}

// Whether iproute2 lists a link of this network namespace, other than a loopback, that is up and
// has its carrier ("ip -o link" shows such a link's flags with UP and without NO-CARRIER). The
// files of /sys/class/net would not do: they show the namespace that mounted /sys, which in a
// namespace of its own (a CI runner's) is the machine's.
bool iproute2SaysNetworkUp() {
    FILE* pipe = ::popen("ip -o link show 2>/dev/null", "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "ip -o link show could not be run";
        return false;
    }
    std::string listing;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        listing.append(chunk, got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << "ip -o link show failed";
    bool up = false;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('<');
        const size_t close = line.find('>', open);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::set<std::string> flags;
        std::istringstream names(line.substr(open + 1, close - open - 1));
        for (std::string name; std::getline(names, name, ',');) {
            flags.insert(name);
        }
        up = up || (flags.count("UP") == 1 && flags.count("LOOPBACK") == 0 &&
                    flags.count("NO-CARRIER") == 0);
    }
    return up;
}

TEST_F(ConnectionManagerTest, TheNetworkIsAvailableWhenAnInterfaceButLoopbackRuns) {
    EXPECT_EQ(manager().isNetworkAvailable(), iproute2SaysNetworkUp());
}

}  // namespace
