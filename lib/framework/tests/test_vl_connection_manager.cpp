// The connection manager on the connecting side: shared and unshared connections, delayed
// dials, what is and is not retried, refused and cancelled channel creations, the set-up
// time-out, a login that waits for a connectivity test, and the network state.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>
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

// Any interface but lo whose flags have IFF_UP (0x1) and whose operational state is "up" or
// "unknown", as the kernel's files say.
bool sysfsSaysNetworkUp() {
    bool up = false;
    DIR* dir = ::opendir("/sys/class/net");
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "lo") {
            continue;
        }
        const std::string base = "/sys/class/net/" + name + "/";
        std::ifstream flagsFile(base + "flags");
        std::ifstream stateFile(base + "operstate");
        std::string flags;
        std::string state;
        flagsFile >> flags;
        stateFile >> state;
        if (!flags.empty() && (std::stoul(flags, nullptr, 16) & 0x1) != 0 &&
            (state == "up" || state == "unknown")) {
            up = true;
        }
    }
    ::closedir(dir);
    return up;
}

TEST_F(ConnectionManagerTest, TheNetworkIsAvailableWhenAnInterfaceButLoopbackRuns) {
    EXPECT_EQ(manager().isNetworkAvailable(), sysfsSaysNetworkUp());
}

}  // namespace
