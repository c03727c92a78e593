// What one peer can make the serving side hold is bounded from its first byte: its place among
// the connections not signed in (per address) and a user's signed-in ones, the time it has to
// sign in (which its bytes do not restart), what it may send before sign-in, what waits for it
// when it does not read, the channels it keeps and the reactor thread its input takes. The peers
// are raw sockets speaking the wire format; the errors are decoded by the independent codec of
// tests/oracles/message_wire.py.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/net/vl_net_format.h"
#include "test_message_bytes.h"
#include "test_net_support.h"

using namespace std::chrono_literals;

namespace {

using net_test::RawPeer;

class ConnectionBoundsTest : public net_test::ServerTest {
  protected:
    // The limits every connection accepted from now on takes.
    static void limit(const std::function<void(VlConnectionLimits&)>& change) {
        VlConnectionLimits limits = manager().limits();
        change(limits);
        manager().setLimits(limits);
    }
    // Whether the server ends `peer`'s stream within `seconds` (what it sent before may come
    // first), rather than keep it open.
    static bool endedWithin(RawPeer& peer, int seconds) {
        timeval timeout{seconds, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string rest;
        return peer.readToEnd(rest);
    }
};

// The status and text of the one "vl_proto_error" in `bytes`, as the oracle decodes them.
std::string protoErrorOf(const std::string& bytes) {
    const std::string dump = vl_test::runOracle("message_wire.py decode", msg_test::toHex(bytes));
    const std::string header = dump.substr(0, dump.find('\n'));
    const size_t at = header.find(msg_test::toHex("vl_proto_error"));
    return at == std::string::npos ? dump : header.substr(at);
}

TEST_F(ConnectionBoundsTest, ConnectionsNotSignedInAreBoundedPerAddressAndPerUserOnceSignedIn) {
    limit([](VlConnectionLimits& l) {
        l.notSignedInPerAddress = 3;
        l.connectionsPerUser = 2;
    });
    std::vector<std::unique_ptr<RawPeer>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawPeer>(m_port));
        ASSERT_TRUE(waiting.back()->connected());
    }
    ASSERT_TRUE(vl_test::waitUntil([] { return manager().notSignedInCount(u"127.0.0.1") == 3; }));
    // The fourth of the address is closed at once, before any byte.
    RawPeer fourth(m_port);
    EXPECT_TRUE(endedWithin(fourth, 5));

    // Signing in frees the address's place; the next peer is served.
    ASSERT_TRUE(waiting[0]->authenticate());
    ASSERT_TRUE(waiting[1]->authenticate());
    EXPECT_EQ(manager().signedInCount(net_test::kUserId), 2);
    RawPeer next(m_port);
    EXPECT_NE(next.hello(), nullptr);

    // The user's third connection gets no answer to its sign-in and ends.
    std::unique_ptr<VlHelloResponse> hello = waiting[2]->hello();
    ASSERT_NE(hello, nullptr);
    VlAuthenticationRequest auth;
    auth.username = net_test::kUser;
    auth.domain = net_test::kDomain;
    auth.hash = net_test::md5(hello->salt, "secret");
    waiting[2]->request(0, auth, vl_msg::kTypeAuth);
    EXPECT_TRUE(endedWithin(*waiting[2], 5));
    EXPECT_EQ(manager().signedInCount(net_test::kUserId), 2);
    // The two signed in are served as before.
    EXPECT_EQ(waiting[0]->createChannel(3, u"VlTestChannel"), 0);
}

TEST_F(ConnectionBoundsTest, TheSignInDeadlineIsNotRestartedByBytes) {
    limit([](VlConnectionLimits& l) { l.signInSeconds = 1; });
    RawPeer trickling(m_port);
    RawPeer signing(m_port);
    ASSERT_NE(trickling.hello(), nullptr);
    ASSERT_TRUE(signing.authenticate());
    // Heartbeats (each answered) every 200 ms: the trickling peer is still closed once its
    // second is over, the signed-in one stays.
    const auto started = std::chrono::steady_clock::now();
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - started < 5s) {
        VlMessage heartbeat(VlMessageSource{0, 1}, vl_msg::kTypeHeartbeat, 0, 1, 0, u"");
        ended = !trickling.send(heartbeat) || trickling.receive() == nullptr;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(ended) << "the peer that never signed in was kept";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(signing.createChannel(3, u"VlTestChannel"), 0);
}

TEST_F(ConnectionBoundsTest, BeforeSignInOnlyTheHandshakeIsTaken) {
    msg_test::HeaderSpec huge;  // a record of 64 MB announced, 1 MB of it sent
    huge.cbRecord = 64u << 20;
    msg_test::HeaderSpec otherChannel;
    otherChannel.channelID = 5;
    otherChannel.type = "echo";
    msg_test::HeaderSpec withFile;
    withFile.cbFile = 10;
    withFile.flags = vl_msg::kMsgFlagFile;
    const std::string record = msg_test::fromHex(msg_test::kEmptyMessageRecordHex);
    const std::string refused = msg_test::toHex("vl_proto_error") + " 10 " +
                                msg_test::toHex("10 (Only the handshake is taken before sign-in.)");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a record of 64 MB", msg_test::encodeHeader(huge) + std::string(1 << 20, 'x')},
        {"a message on channel 5", msg_test::encodeMessage(otherChannel, record)},
        {"a file part", msg_test::encodeMessage(withFile, record) + "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(m_port);
        timeval timeout{10, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ASSERT_NE(peer.hello(), nullptr);
        peer.sendBytes(c.bytes);
        EXPECT_TRUE(endedWithin(peer, 10));
    }
    // The refusal is answered in words before the close.
    RawPeer peer(m_port);
    ASSERT_NE(peer.hello(), nullptr);
    peer.sendBytes(msg_test::encodeMessage(otherChannel, record));
    std::string answer;
    ASSERT_TRUE(peer.readToEnd(answer));
    EXPECT_EQ(protoErrorOf(answer).substr(0, refused.size()), refused);
    // Signed in, a message for a channel it does not have is dropped and the next answered.
    RawPeer signedIn(m_port);
    ASSERT_TRUE(signedIn.authenticate());
    signedIn.sendBytes(msg_test::encodeMessage(otherChannel, record));
    EXPECT_EQ(signedIn.createChannel(3, u"VlTestChannel"), 0);
}

TEST_F(ConnectionBoundsTest, APeerThatDoesNotReadIsEndedAtItsOutputBound) {
    limit([](VlConnectionLimits& l) { l.outputBytes = 512 * 1024; });
    VlLogger* log = VlLogManager::instance().getLogger(u"framework.connection");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* lines = capture.get();
    log->addAppender(std::move(capture));
    struct Case {
        const char* name;
        bool signIn;
        const char16_t* who;
    } cases[] = {{"not signed in", false, u"Ending connection of 127.0.0.1:"},
                 {"signed in", true, u"Ending connection of UserId:12 at 127.0.0.1:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A small receive buffer, and sends that give up once the server stops taking them.
        RawPeer peer(m_port, 4096);
        timeval timeout{5, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (c.signIn) {
            ASSERT_TRUE(peer.authenticate());
        }
        // Up to 200,000 heartbeats whose answers are never read: far more than the socket
        // buffers and the bound hold together.
        std::string burst;
        VlMessage heartbeat(VlMessageSource{0, 1}, vl_msg::kTypeHeartbeat, 0, 1, 0, u"");
        const std::string one = msg_test::written(heartbeat);
        for (int i = 0; i < 1000; ++i) {
            burst += one;
        }
        const std::u16string key = peer.key();
        ASSERT_TRUE(connectionOf(key));
        for (int i = 0; i < 200 && manager().findSharedConnection(key); ++i) {
            if (!peer.sendBytes(burst)) {
                break;
            }
        }
        EXPECT_TRUE(vl_test::waitUntil([&] { return !manager().findSharedConnection(key); }));
        EXPECT_TRUE(lines->contains(c.who));
    }
    log->removeAppenders();
    // Others are answered as before.
    RawPeer other(m_port);
    EXPECT_TRUE(other.authenticate());
}

TEST_F(ConnectionBoundsTest, ChannelsPerConnectionAreBoundedAndClosedOnesGo) {
    limit([](VlConnectionLimits& l) { l.channelsPerConnection = 3; });
    RawPeer peer(m_port);
    ASSERT_TRUE(peer.authenticate());
    const int64_t before = VlTestChannel::liveCount();
    for (int32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(peer.createChannel(id, u"VlTestChannel"), 0) << id;
    }
    VlCreateChanRequest create;
    create.channelID = 4;
    create.objectType = u"VlTestChannel";
    std::unique_ptr<VlMessage> refusal =
        peer.receiveReply(peer.request(0, create, vl_msg::kTypeCreateChannel));
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->header().m_iStatus, vl_msg::kStatusBadObjectType);
    EXPECT_EQ(refusal->header().m_strStatus, u"too many channels on this connection");

    // A channel the peer closes no longer counts, and what it held goes while the connection
    // lives on.
    VlMessage close(VlMessageSource{2, 1}, vl_net::kTypeCloseChannel, 0, 77, 0, u"");
    ASSERT_TRUE(peer.send(close));
    EXPECT_EQ(peer.createChannel(4, u"VlTestChannel"), 0);
    EXPECT_TRUE(vl_test::waitUntil([&] { return VlTestChannel::liveCount() == before + 3; }));
    EXPECT_EQ(VlTestChannel::find(peer.key(), 2), nullptr);
}

TEST_F(ConnectionBoundsTest, APeerThatStreamsHoldsNoReactorThread) {
    // One reactor thread: a read loop that runs as long as bytes come would keep it.
    manager().resetForTesting();
    VlEventLoop::instance().close();
    VlEventLoop::instance().setNumThreads(1);
    VlEventLoop::instance().open();
    configure(u"<listen port='" + osUtf8ToWide(std::to_string(m_port)) +
              u"' address='127.0.0.1'/><protocol heartbeat_interval='2'/>"
              u"<capabilities><capability key='velmorant.agent' "
              u"name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='1'/>"
              u"</capabilities>");
    manager().startListening();
    ASSERT_EQ(manager().getListeningPort(), m_port);

    RawPeer streaming(m_port);
    ASSERT_TRUE(streaming.authenticate());
    msg_test::HeaderSpec dropped;  // for a channel it does not have: read and dropped
    dropped.channelID = 77;
    dropped.type = "echo";
    std::string burst;
    for (int i = 0; i < 2000; ++i) {
        burst +=
            msg_test::encodeMessage(dropped, msg_test::fromHex(msg_test::kEmptyMessageRecordHex));
    }
    std::atomic<bool> stop{false};
    std::thread streamer([&] {
        while (!stop && streaming.sendBytes(burst)) {
        }
    });
    std::this_thread::sleep_for(200ms);
    RawPeer other(m_port);
    const auto asked = std::chrono::steady_clock::now();
    const bool answered = other.hello() != nullptr;
    const auto took = std::chrono::steady_clock::now() - asked;
    stop = true;
    ::shutdown(streaming.fd(), SHUT_RDWR);
    streamer.join();
    EXPECT_TRUE(answered);
    EXPECT_LT(took, 1s);
}

}  // namespace
