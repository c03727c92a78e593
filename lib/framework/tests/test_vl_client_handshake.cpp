// The connecting side of the handshake against the scripted Python peer as the server: hello,
// login through the login stand-in, heartbeats, the creations that waited for the login, the
// failures of each step, and a peer that goes quiet once it answered.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/message/vl_empty_message.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_proto_channel.h"
#include "test_message_bytes.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::Latch;
using net_test::logLines;
using net_test::OracleServer;
using net_test::SetupOutcomes;
using net_test::StatusRecorder;

class ClientHandshakeTest : public net_test::ClientTest {
  protected:
    // An "echo" request on `channel` carrying `text` (no reply is waited for).
    static void echo(VlMessageChannel& channel, const std::u16string& text) {
        VlTestEchoMsg body;
        body.text = text;
        channel.sendMessage(std::make_unique<VlMessage>(channel.messageSource(), body,
                                                        VlTestChannel::kTypeEcho, 0, 0),
                            nullptr, /*flush=*/true);
    }
    // The hex of `message` as it goes on the wire.
    static std::string hexOf(VlMessage& message) {
        return msg_test::toHex(msg_test::written(message));
    }
    // The hex of a message from the peer: `header` with the empty message's record, whose
    // format major version is `recordMajor`.
    static std::string hexOf(const msg_test::HeaderSpec& header, char recordMajor = 1) {
        std::string record = msg_test::fromHex(msg_test::kEmptyMessageRecordHex);
        record[14] = recordMajor;
        return msg_test::toHex(msg_test::encodeMessage(header, record));
    }
    // Position of the first log line holding `text` (npos when none).
    static size_t at(const std::string& log, const std::string& text) { return log.find(text); }
};

TEST_F(ClientHandshakeTest, HelloLoginAndTheCreationsThatWaitedForIt) {
    OracleServer server;
    ASSERT_NE(server.port(), 0) << server.err();
    Latch release;
    m_login.setGate([&] { release.wait(); });
    VlTestChannel first;
    VlMessageChannel second;
    first.connect(u"127.0.0.1", server.port(), /*autoReconnect=*/false, /*shared=*/true);
    second.connect(u"127.0.0.1", server.port(), false, true);
    // Both wait for the login, which waits for the gate.
    EXPECT_EQ(first.getState(), VlMessageChannel::kCreationQueued);
    EXPECT_EQ(second.getState(), VlMessageChannel::kCreationQueued);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_login.loginRequests() == 1; }));
    release.open();
    ASSERT_TRUE(reaches(first, VlMessageChannel::kOpened));
    ASSERT_TRUE(reaches(second, VlMessageChannel::kOpened));
    EXPECT_EQ(first.getChannelID(), 1);
    EXPECT_EQ(second.getChannelID(), 2);
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{4});

    // Once logged in a channel is requested at once; what it sends before the reply waits for
    // it, and goes before what it sends later.
    VlTestChannel third;
    third.connect(u"127.0.0.1", server.port(), false, true);
    // Requested at once: the peer's reply may already have opened it, but it never queues.
    const int32_t thirdState = third.getState();
    ASSERT_TRUE(thirdState == VlMessageChannel::kRequested ||
                thirdState == VlMessageChannel::kOpened)
        << thirdState;
    echo(third, u"early");
    ASSERT_TRUE(reaches(third, VlMessageChannel::kOpened));
    echo(third, u"late");
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("echo") == 2; }));

    const std::string log = server.log();
    // Hello is the connection's first request, with this program's agent at 3.0.
    const std::vector<std::string> hello = server.lines({R"("event":"recv")", "VlHelloRequest"});
    ASSERT_EQ(hello.size(), 1u) << log;
    EXPECT_NE(hello[0].find(R"("msgID":1,)"), std::string::npos) << hello[0];
    EXPECT_NE(hello[0].find(R"("velmorant.agent":{"key":"velmorant.agent",)"
                            R"("name":"velmorant/apps/photos/desktop","update_status":0,)"
                            R"("version":{"build":0,"buildDate":0,"major":3,"minor":0,)"
                            R"("revision":0}})"),
              std::string::npos)
        << hello[0];
    // The digest is MD5 of the announced salt and the password, as Python computes it.
    const vl_test_process::Result md5 = vl_test_process::run(
        VL_PYTHON, {"-c",
                    "import hashlib; print(hashlib.md5(bytes.fromhex('aabbccdd') + "
                    "b'secret').hexdigest())"});
    ASSERT_EQ(md5.exitCode, 0);
    const std::vector<std::string> auth =
        server.lines({R"("event":"recv")", "VlAuthenticationRequest"});
    ASSERT_EQ(auth.size(), 1u) << log;
    EXPECT_NE(
        auth[0].find(R"("domain":"d","hash":")" + md5.out.substr(0, 32) + R"(","username":"u"})"),
        std::string::npos)
        << auth[0] << " " << md5.out;
    EXPECT_NE(auth[0].find(R"("msgID":2,)"), std::string::npos) << auth[0];
    // The creations in the order the channels asked, each with its peer's object type.
    const std::vector<std::string> creations =
        server.lines({R"("event":"recv")", "VlCreateChanRequest"});
    ASSERT_EQ(creations.size(), 3u) << log;
    EXPECT_NE(creations[0].find(
                  R"("channelID":1,"class":"VlCreateChanRequest","objectType":"VlTestChannel")"),
              std::string::npos)
        << creations[0];
    EXPECT_NE(creations[1].find(
                  R"("channelID":2,"class":"VlCreateChanRequest","objectType":"VlMessageChannel")"),
              std::string::npos)
        << creations[1];
    EXPECT_NE(creations[2].find(R"("channelID":3,)"), std::string::npos) << creations[2];
    // "early" came after the creation's request (and so its reply) and before "late".
    const size_t early = at(log, R"("string":"early")");
    const size_t late = at(log, R"("string":"late")");
    ASSERT_NE(early, std::string::npos) << log;
    EXPECT_LT(at(log, creations[2]), early);
    EXPECT_LT(early, late);
}

TEST_F(ClientHandshakeTest, HeartbeatsEveryIntervalAreAnswered) {
    OracleServer server(R"("heartbeatInterval": 2)");
    metric_test::LogCapture lines(u"framework.protochannel", kLogDebug2);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> seen;
    for (size_t count = 1; count <= 2; ++count) {
        ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("vl.heartbeat") >= count; }));
        seen.push_back(Clock::now());
    }
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - seen[0]);
    EXPECT_GE(gap.count(), 1500);
    EXPECT_LE(gap.count(), 4000);
    // Each carries the next message ID (after hello, auth and the creation), and the peer's
    // reply reaches its handler.
    EXPECT_EQ(
        server.lines({R"("event":"recv")", R"("type":"vl.heartbeat")", R"("msgID":4,)"}).size(),
        1u);
    EXPECT_TRUE(vl_test::waitUntil([&] {
        return !lines.matching(u"received heartbeat response (id 4) from 127.0.0.1:").empty();
    }));
}

TEST_F(ClientHandshakeTest, ASecondHeartbeatChainDiesOutAtItsFirstFiring) {
    // Interval 10 with seconds of 100 ms: the whole-second arithmetic can tell a chain started
    // one second after a heartbeat from the first one.
    VlConnection::setSecondForTesting(std::chrono::milliseconds(100));
    OracleServer server(R"("heartbeatInterval": 10)");
    metric_test::LogCapture lines(u"framework.connection", kLogError);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("vl.heartbeat") == 1; }));
    const auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    channel.getRefCountedConnection()->startHeartbeat(10);
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("vl.heartbeat") == 4; }));
    // Three more at one per interval: the second chain added none.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    EXPECT_GE(elapsed.count(), 2900);
    EXPECT_EQ(server.received("vl.heartbeat"), 4u);
    EXPECT_EQ(lines.matching(u"Heartbeat timer fired less than half way to expiration - ignoring.")
                  .size(),
              1u);
}

TEST_F(ClientHandshakeTest, AHeartbeatIntervalOfZeroStartsNoHeartbeats) {
    // A timer of no length would flood the peer with heartbeats.
    OracleServer server(R"("heartbeatInterval": 0)");
    metric_test::LogCapture lines(u"framework.connection", kLogError);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.received("vl.heartbeat"), 0u);
    EXPECT_EQ(lines.matching(u"no heartbeats at an interval of 0").size(), 1u);
}

TEST_F(ClientHandshakeTest, AChannelThePeerClosedLeavesItsConnectionWhenDestroyed) {
    // The peer answers the echo by closing the channel.
    VlMessage close(VlMessageSource{1, 1}, u"vl.proto.close", 0, -1, 0, u"");
    OracleServer server(R"("rules": {"echo": [{"action": "raw", "hex": ")" + hexOf(close) +
                        R"("}]})");
    auto channel = std::make_unique<VlTestChannel>();
    channel->connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(*channel, VlMessageChannel::kOpened));
    const VlConnectionRef connection = channel->getRefCountedConnection();
    echo(*channel, u"bye");
    ASSERT_TRUE(reaches(*channel, VlMessageChannel::kClosed));
    // Closed by the peer it stays in the connection's table until it is destroyed, which takes
    // it out: the connection never reaches a destroyed channel.
    EXPECT_EQ(connection->findChannel(1), channel.get());
    channel.reset();
    EXPECT_EQ(connection->findChannel(1), nullptr);
}

TEST_F(ClientHandshakeTest, AFailedLoginIsReportedAndTheCredentialsAskedForAgain) {
    OracleServer server(R"("authResults": [1])");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    EXPECT_EQ(m_login.statuses(), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(m_login.loginRequests(), 2);
    const std::vector<std::string> auth =
        server.lines({R"("event":"recv")", R"("type":"vl.auth")"});
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_NE(auth[0].find(R"("msgID":2,)"), std::string::npos);
    EXPECT_NE(auth[1].find(R"("msgID":3,)"), std::string::npos);
}

// The device's secret travels with the sign-in only from a program that keeps one (empty when
// it has none yet); a service that knows no secret answers without one and signs it in all the
// same, and one that gives a secret has it kept.
TEST_F(ClientHandshakeTest, TheDeviceSecretGoesWithTheSignInWhereBothSidesKnowIt) {
    const std::string secret(64, 'e');
    struct Case {
        std::optional<std::vector<uint8_t>> kept;
        std::string service;  // the oracle's configuration
        std::string sent;     // what the request's model holds ("": no field)
        size_t given;
    };
    const Case cases[] = {
        {std::nullopt, "", "", 0},
        {std::nullopt, R"("deviceSecret": ")" + secret + "\"", "", 0},
        {std::vector<uint8_t>{}, "", R"("deviceSecret":"")", 0},
        {std::vector<uint8_t>{0xAB, 0xCD}, "", R"("deviceSecret":"abcd")", 0},
        {std::vector<uint8_t>{}, R"("deviceSecret": ")" + secret + "\"", R"("deviceSecret":"")", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service + " " + c.sent);
        VlLoginInfo credentials;
        credentials.setDomain(net_test::kDomain);
        credentials.setUsername(net_test::kUser);
        credentials.setPassword(net_test::kPassword);
        VlTestLoginService login;
        login.setLogin(credentials);
        login.setDeviceSecret(c.kept);
        VlLoginService::registerService(&login);
        OracleServer server(c.service);
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", server.port(), false, true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
        EXPECT_EQ(login.statuses(), std::vector<int32_t>{4});
        const std::vector<std::string> auth =
            server.lines({R"("event":"recv")", R"("type":"vl.auth")"});
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_EQ(auth[0].find("deviceSecret") != std::string::npos, !c.sent.empty());
        if (!c.sent.empty()) {
            EXPECT_NE(auth[0].find(c.sent), std::string::npos) << auth[0];
        }
        const std::vector<std::vector<uint8_t>> given = login.secretsGiven();
        ASSERT_EQ(given.size(), c.given);
        if (c.given > 0) {
            EXPECT_EQ(given[0], std::vector<uint8_t>(32, 0xEE));
        }
        VlLoginService::registerService(&m_login);
    }
}

// A sign-in the service did not take says nothing of the password: the connection closes (its
// channels come back after their pause) and the credentials are not asked for again. Too many
// devices at work is told apart from too many attempts by the reply's words.
TEST_F(ClientHandshakeTest, ASignInRefusedUncheckedOrForTooManyDevicesIsToldApart) {
    struct Case {
        const char16_t* text;
        int32_t status;
    } cases[] = {{vl_msg::kTextTooManyAttempts, vl_msg::kAuthTooManyAttempts},
                 {vl_msg::kTextTooManyDevices, vl_net::kLoginTooManyDevices}};
    for (const Case& c : cases) {
        SCOPED_TRACE(net_test::narrow(c.text));
        VlAuthResponse refused;
        refused.authenticated = false;
        refused.authenticationResult = vl_msg::kAuthTooManyAttempts;
        refused.userId = -1;
        // The answer to the connection's second request, its "vl.auth".
        VlMessage reply(VlMessageSource{0, 1}, refused, vl_msg::kTypeAuth, vl_msg::kMsgFlagReply,
                        2);
        reply.header().m_strStatus = c.text;
        OracleServer server(R"("rules": {"vl.auth": [{"action": "raw", "hex": ")" + hexOf(reply) +
                            R"("}]})");
        VlLoginInfo credentials;
        credentials.setDomain(net_test::kDomain);
        credentials.setUsername(net_test::kUser);
        credentials.setPassword(net_test::kPassword);
        VlTestLoginService login;
        login.setLogin(credentials);
        VlLoginService::registerService(&login);
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", server.port(), false, true);
        ASSERT_TRUE(vl_test::waitUntil([&] { return !login.statuses().empty(); }));
        EXPECT_EQ(login.statuses().front(), c.status);
        EXPECT_TRUE(server.waitForClose());
        EXPECT_EQ(login.loginRequests(), 1);
        channel.close(nullptr);
        VlLoginService::registerService(&m_login);
    }
}

TEST_F(ClientHandshakeTest, WithoutCredentialsTheChannelsGoDownAndTheConnectionCloses) {
    OracleServer server;
    VlTestLoginService nobody;
    VlLoginService::registerService(&nobody);
    metric_test::LogCapture lines(u"framework.protochannel", kLogError);
    StatusRecorder states;
    VlTestChannel channel;
    channel.registerStatusListener(&states);
    channel.connect(u"127.0.0.1", server.port(), false, true);
    // Down, then closed (it does not reconnect).
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
    EXPECT_TRUE(vl_test::waitUntil([&] { return states.saw(VlMessageChannel::kConnectionDown); }));
    EXPECT_TRUE(server.waitForClose());
    EXPECT_EQ(server.received("vl.auth"), 0u);
    EXPECT_EQ(nobody.loginRequests(), 1);
    EXPECT_TRUE(nobody.statuses().empty());
    EXPECT_EQ(lines.matching(u"getLogin failed").size(), 1u);
}

TEST_F(ClientHandshakeTest, AMandatoryUpdateStopsEveryLaterDial) {
    OracleServer server(R"("verdict": 0)");
    metric_test::LogCapture lines(u"framework.connection.manager", kLogDebug2);
    StatusRecorder states;
    VlTestChannel channel;
    channel.registerStatusListener(&states);
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
    // The listener may hear of the status only after the channel already reads closed.
    EXPECT_TRUE(vl_test::waitUntil([&] { return states.saw(VlMessageChannel::kConnectionDown); }));
    const std::vector<VlCapability> capabilities = m_login.capabilities();
    ASSERT_EQ(capabilities.size(), 1u);
    EXPECT_EQ(capabilities[0].getKey(), u"velmorant.agent");
    EXPECT_EQ(capabilities[0].getUpdateStatus(), 0);
    EXPECT_EQ(m_login.statuses(), std::vector<int32_t>{6});
    EXPECT_TRUE(manager().isUpdateRequired());
    EXPECT_EQ(server.received("vl.auth"), 0u);

    VlTestChannel later;
    later.connect(u"127.0.0.1", server.port(), false, true);
    EXPECT_EQ(lines.matching(u"ignoring connect request due to previous incompatible version error")
                  .size(),
              1u);
    EXPECT_EQ(later.getState(), VlMessageChannel::kCreationQueued);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ClientHandshakeTest, ABodyOfAnotherRecordVersionAsksForAnUpdateAHeaderOneOnlyCloses) {
    msg_test::HeaderSpec reply;
    reply.type = "vl.hello";
    reply.flags = 1;
    msg_test::HeaderSpec major6 = reply;
    major6.major = 6;
    struct Case {
        const char* name;
        std::string hex;
        bool updateRequired;
    } cases[] = {
        {"record format 6.0", hexOf(reply, 6), true},
        {"header 6.0", hexOf(major6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager().resetForTesting();
        VlTestLoginService login;
        VlLoginService::registerService(&login);
        OracleServer server(R"("rules": {"vl.hello": [{"action": "raw", "hex": ")" + c.hex +
                            R"("}]})");
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", server.port(), false, true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
        EXPECT_EQ(manager().isUpdateRequired(), c.updateRequired);
        const std::vector<VlCapability> capabilities = login.capabilities();
        if (c.updateRequired) {
            ASSERT_EQ(capabilities.size(), 1u);
            EXPECT_EQ(capabilities[0].getKey(), u"velmorant.protocol");
            EXPECT_EQ(capabilities[0].getUpdateStatus(), 0);
        } else {
            EXPECT_TRUE(capabilities.empty());
        }
        // Nothing was sent back: the hello is all the peer received before the close.
        EXPECT_TRUE(server.waitForClose());
        EXPECT_EQ(logLines(server.log(), R"("event":"recv")").size(), 1u) << server.log();
        EXPECT_TRUE(login.statuses().empty());
    }
}

TEST_F(ClientHandshakeTest, AnUnusableSaltOrAlgorithmEndsTheHandshakeBeforeAuth) {
    metric_test::LogCapture lines(u"framework.protochannel", kLogError);
    const std::string configs[] = {R"("salt": "aabbcc")", R"("hashAlgorithm": 3)"};
    for (const std::string& config : configs) {
        SCOPED_TRACE(config);
        OracleServer server(config);
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", server.port(), false, true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
        EXPECT_TRUE(server.waitForClose());
        EXPECT_EQ(server.received("vl.auth"), 0u);
    }
    EXPECT_EQ(lines.matching(u"Unusable hello reply from 127.0.0.1:").size(), 2u);
    EXPECT_EQ(m_login.loginRequests(), 0);
}

TEST_F(ClientHandshakeTest, ThePeerCannotHaveThisSideCreateChannels) {
    // Instead of answering this side's creation the peer asks for one of its own.
    VlCreateChanRequest create;
    create.channelID = -2;
    create.objectType = u"VlTestChannel";
    VlMessage request(VlMessageSource{0, 1}, create, vl_msg::kTypeCreateChannel, 0, -1);
    OracleServer server(R"("rules": {"vl.createchannel": [{"action": "raw", "hex": ")" +
                        hexOf(request) + R"("}]})");
    const int64_t before = VlTestChannel::constructedCount();
    VlMessageChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return !server.lines({R"("event":"recv")", R"("type":"vl.createchannel")", R"("flags":1)"})
                    .empty();
    }));
    const std::vector<std::string> answer =
        server.lines({R"("event":"recv")", R"("type":"vl.createchannel")", R"("flags":1)"});
    EXPECT_NE(answer[0].find(R"("msgID":-1,)"), std::string::npos) << answer[0];
    EXPECT_NE(answer[0].find(R"("status":6,"statusText":"not authenticated")"), std::string::npos)
        << answer[0];
    EXPECT_EQ(VlTestChannel::constructedCount(), before);
    channel.close(nullptr);
}

// ---- a peer that goes quiet ------------------------------------------------------------------

// A second of `ms` milliseconds for the watch on a quiet peer while it lives (the peer's own
// heartbeat interval stays 300 real seconds): at 10 ms a quiet peer is asked after 0.15 s and
// given up after 0.6 s. The cases that must not be given up take longer seconds, so that a
// loaded machine's late answer is not silence.
struct QuietSeconds {
    explicit QuietSeconds(int ms) {
        VlConnection::setQuietSecondForTesting(std::chrono::milliseconds(ms));
    }
    ~QuietSeconds() { VlConnection::setQuietSecondForTesting(std::chrono::seconds(1)); }
};

TEST_F(ClientHandshakeTest, AConnectionWhosePeerGoesQuietIsGivenUpAndTold) {
    QuietSeconds fast(10);
    std::string ignored;
    for (int i = 0; i < 20; ++i) {
        ignored += std::string(i == 0 ? "" : ", ") + R"({"action": "ignore"})";
    }
    OracleServer server(R"("rules": {"vl.heartbeat": [)" + ignored + "]}");
    SetupOutcomes told;
    metric_test::LogCapture lines(u"framework.connection", kLogWarning);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), /*autoReconnect=*/false, /*shared=*/true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - opened);
    EXPECT_GE(after.count(), 500) << "given up before 60 seconds of quiet";
    // Asked once, with a heartbeat of its own: the interval's first is 300 seconds away.
    EXPECT_EQ(server.received("vl.heartbeat"), 1u);
    EXPECT_TRUE(server.waitForClose());
    EXPECT_EQ(lines.matching(u"No answer from the peer within 60 seconds; closing").size(), 1u);
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(told.outcomes(),
              (std::vector<std::string>{peer + " ", peer + " no answer within 60 seconds"}));
}

// Mid-transfer, a link that still passes a byte now and then is told as too slow, and one that
// goes mute as silent. Seconds of 100 ms: 60 of them are 6 s. Two echoes of 300 kB go up; once
// 100 kB of the first one's answer came back, the link changes: the second echo stalls in this
// side's socket, and the answer trickles in, far too slowly to make a message, or stops.
TEST_F(ClientHandshakeTest, ALinkThatStallsMidTransferIsToldAsSlowOrSilent) {
    struct Case {
        std::vector<std::string> relay;
        std::u16string logged;
        std::string told;
    };
    const Case cases[] = {
        {{"--slow-after", "100000", "--slow", "0.2"},
         u"Fewer than 1024 bytes and no whole message from the peer within 60 seconds; closing",
         "the service answers too slowly"},
        {{"--freeze-after", "100000"},
         u"No answer from the peer within 60 seconds; closing",
         "no answer within 60 seconds"},
    };
    QuietSeconds fast(100);
    OracleServer server;
    for (const Case& c : cases) {
        std::vector<std::string> options{"--buffer", "16384"};
        options.insert(options.end(), c.relay.begin(), c.relay.end());
        net_test::TcpRelay link(server.port(), options);
        ASSERT_NE(link.port(), 0);
        SetupOutcomes told;
        metric_test::LogCapture lines(u"framework.connection", kLogWarning);
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", link.port(), /*autoReconnect=*/false, /*shared=*/true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
        echo(channel, std::u16string(150000, u'x'));
        echo(channel, std::u16string(150000, u'y'));
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed)) << c.told;
        EXPECT_EQ(lines.matching(u"closing").size(), 1u) << c.told;
        EXPECT_EQ(lines.matching(c.logged).size(), 1u) << c.told;
        const std::string peer = "127.0.0.1:" + std::to_string(link.port());
        EXPECT_EQ(told.outcomes(), (std::vector<std::string>{peer + " ", peer + " " + c.told}));
    }
}

// A link that drops out again and again: the first connection that goes mute mid-transfer is
// told as a service that does not answer; one set up after it (the service answered its hello
// meanwhile) that goes mute as well is told as a connection that keeps dropping.
TEST_F(ClientHandshakeTest, ALinkThatKeepsDroppingIsToldSo) {
    QuietSeconds fast(100);
    OracleServer server;
    net_test::TcpRelay link(server.port(), {"--buffer", "16384", "--freeze-after", "100000"});
    ASSERT_NE(link.port(), 0);
    SetupOutcomes told;
    for (int i = 0; i < 2; ++i) {
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", link.port(), /*autoReconnect=*/false, /*shared=*/true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
        echo(channel, std::u16string(150000, u'x'));
        echo(channel, std::u16string(150000, u'y'));
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed)) << i;
    }
    const std::string peer = "127.0.0.1:" + std::to_string(link.port());
    EXPECT_EQ(told.outcomes(),
              (std::vector<std::string>{peer + " ", peer + " no answer within 60 seconds",
                                        peer + " ", peer + " the connection keeps dropping"}));
}

// A link that passes nothing at all for 42 of every 70 seconds: an idle connection, which hears
// nothing between its questions, is kept through each drop-out (its question then waits out the
// drop-out, as any would). Seconds of 200 ms: two drop-outs of 8.4 s.
TEST_F(ClientHandshakeTest, AnIdleConnectionIsKeptThroughDropOuts) {
    QuietSeconds fast(200);
    OracleServer server;
    net_test::TcpRelay link(server.port(), {"--drop-out", "14", "8.4"});
    ASSERT_NE(link.port(), 0);
    SetupOutcomes told;
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", link.port(), /*autoReconnect=*/false, /*shared=*/true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    EXPECT_EQ(channel.getState(), VlMessageChannel::kOpened);
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_GE(server.received("vl.heartbeat"), 2u);
    channel.close(nullptr);
}

// On a link found far too slow (a connection was given up for it), a new connection's first
// bytes wait in the link for longer than its set-up may take, and nothing can come back
// meanwhile: its set-up running out is told as the slow link it is, not as a silent service.
TEST_F(ClientHandshakeTest, ASetUpOnALinkFoundTooSlowIsToldAsSlow) {
    QuietSeconds fast(100);
    OracleServer server;
    net_test::TcpRelay link(server.port(), {"--buffer", "16384", "--slow-after", "100000", "--slow",
                                            "0.2", "--slow-new"});
    ASSERT_NE(link.port(), 0);
    SetupOutcomes told;
    {
        VlTestChannel channel;
        channel.connect(u"127.0.0.1", link.port(), /*autoReconnect=*/false, /*shared=*/true);
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
        echo(channel, std::u16string(150000, u'x'));
        echo(channel, std::u16string(150000, u'y'));
        ASSERT_TRUE(reaches(channel, VlMessageChannel::kClosed));
    }
    // Set-up seconds of 100 ms from here (the first connection's heartbeats would have kept it
    // moving): the second set-up runs out after 6 s, its hello still on its way.
    VlConnection::setSecondForTesting(std::chrono::milliseconds(100));
    VlTestChannel second;
    second.connect(u"127.0.0.1", link.port(), /*autoReconnect=*/false, /*shared=*/true);
    ASSERT_TRUE(vl_test::waitUntil([&] { return told.outcomes().size() >= 3; }));
    second.close(nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(link.port());
    EXPECT_EQ(told.outcomes(),
              (std::vector<std::string>{peer + " ", peer + " the service answers too slowly",
                                        peer + " the service answers too slowly"}));
}

TEST_F(ClientHandshakeTest, AnAnswerComingSlowlyButSteadilyIsKept) {
    // Seconds of 50 ms; a 300 kB answer at 30 kB/s takes ten seconds (200 "seconds") to make
    // a message, bringing far more than a slow link's bytes meanwhile.
    QuietSeconds fast(50);
    OracleServer server;
    net_test::TcpRelay link(server.port(), {"--answer-rate", "30000", "--buffer", "16384"});
    ASSERT_NE(link.port(), 0);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", link.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    echo(channel, std::u16string(150000, u'x'));
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("echo") == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_EQ(channel.getState(), VlMessageChannel::kOpened);
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ClientHandshakeTest, APeerThatAnswersHeartbeatsIsKeptWhileARequestWaits) {
    // The peer holds the echo (as a service holds a push it is not ready to pull): what it
    // answers is the heartbeats the quiet brings. Seconds of 50 ms: 6 s are two limits.
    QuietSeconds fast(50);
    OracleServer server(R"("rules": {"echo": [{"action": "ignore"}]})");
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", server.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    echo(channel, u"held");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(channel.getState(), VlMessageChannel::kOpened);
    EXPECT_GE(server.received("vl.heartbeat"), 2u);
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ClientHandshakeTest, ALinkBusyWithThisSidesBytesIsNotTakenForAQuietOne) {
    // Seconds of 100 ms; 300 kB at 30 kB/s: ten seconds (100 "seconds") without a byte from the
    // peer, whose answers wait behind the echo, while the socket takes this side's bytes slowly.
    QuietSeconds fast(100);
    OracleServer server;
    // A slow link: what waits stays in this side's socket, behind small buffers.
    net_test::TcpRelay link(server.port(), {"--rate", "30000", "--buffer", "16384"});
    ASSERT_NE(link.port(), 0);
    VlTestChannel channel;
    channel.connect(u"127.0.0.1", link.port(), false, true);
    ASSERT_TRUE(reaches(channel, VlMessageChannel::kOpened));
    echo(channel, std::u16string(300000, u'x'));
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("echo") == 1; }));
    EXPECT_EQ(channel.getState(), VlMessageChannel::kOpened);
    EXPECT_EQ(server.accepted(), 1u);
}

}  // namespace
