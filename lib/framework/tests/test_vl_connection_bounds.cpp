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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_serving_side.h"
#include "test_message_bytes.h"
#include "test_metric_support.h"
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

// The words a connection that gave its place is ended with.
std::string gaveWay(const char16_t* text) {
    return msg_test::toHex("vl_proto_error") + " 11 " + msg_test::toHex(wideToOsUtf8(text));
}

TEST_F(ConnectionBoundsTest, WhenPlacesAreFullTheOldestGivesWayNeverTheNewcomer) {
    limit([](VlConnectionLimits& l) {
        l.notSignedInPerAddress = 3;
        l.notSignedInTotal = 5;
    });
    const std::string notSignedIn = gaveWay(vl_net::kTextGaveWayNotSignedIn);
    const auto open = [this](const char* source, int expected) {
        auto peer = std::make_unique<RawPeer>(m_port, 0, source);
        EXPECT_TRUE(vl_test::waitUntil([&] {
            return manager().notSignedInCount(osUtf8ToWide(source)) == expected;
        })) << source;
        return peer;
    };
    std::vector<std::unique_ptr<RawPeer>> first;
    for (int i = 1; i <= 3; ++i) {
        first.push_back(open("127.0.0.2", i));
    }
    // A fourth of the address is served; the address's oldest gives way, told why.
    std::unique_ptr<RawPeer> fourth = open("127.0.0.2", 3);
    EXPECT_NE(fourth->hello(), nullptr);
    std::string words;
    ASSERT_TRUE(first[0]->readToEnd(words));
    EXPECT_EQ(protoErrorOf(words).substr(0, notSignedIn.size()), notSignedIn);
    // Every address together: 127.0.0.3 fills the five places, then a newcomer from 127.0.0.4
    // takes the place of the oldest of 127.0.0.2, the address holding the most.
    std::vector<std::unique_ptr<RawPeer>> others;
    others.push_back(open("127.0.0.3", 1));
    others.push_back(open("127.0.0.3", 2));
    ASSERT_EQ(manager().notSignedInCount(u""), 5);
    std::unique_ptr<RawPeer> newcomer = open("127.0.0.4", 1);
    EXPECT_TRUE(newcomer->authenticate());
    ASSERT_TRUE(first[1]->readToEnd(words));
    EXPECT_EQ(protoErrorOf(words).substr(0, notSignedIn.size()), notSignedIn);
    EXPECT_NE(others[0]->hello(), nullptr);
    EXPECT_NE(first[2]->hello(), nullptr);

    // An IPv6 address counts by its /64 network.
    manager().setLimits(VlConnectionLimits{});
    VlConnectionRef none;
    auto* a = reinterpret_cast<VlConnection*>(0x1000);
    auto* b = reinterpret_cast<VlConnection*>(0x2000);
    ASSERT_TRUE(manager().admitAccepted(a, u"2001:db8:0:7:aaaa::1", none));
    ASSERT_TRUE(manager().admitAccepted(b, u"2001:db8:0:7:bbbb::2", none));
    EXPECT_EQ(manager().notSignedInCount(u"2001:db8:0:7::99"), 2);
    manager().releaseAdmission(a);
    manager().releaseAdmission(b);
}

TEST_F(ConnectionBoundsTest, ASignInPastTheUsersBoundEndsHerQuietestConnection) {
    limit([](VlConnectionLimits& l) { l.connectionsPerUser = 2; });
    RawPeer vanished(m_port);
    RawPeer working(m_port);
    ASSERT_TRUE(vanished.authenticate());
    ASSERT_TRUE(working.authenticate());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(working.createChannel(3, u"VlTestChannel"), 0);
    // The third sign-in is answered; the connection quiet longest gives way, told why.
    RawPeer third(m_port);
    EXPECT_TRUE(third.authenticate());
    std::string words;
    ASSERT_TRUE(vanished.readToEnd(words));
    const std::string signedIn = gaveWay(vl_net::kTextGaveWaySignedIn);
    EXPECT_EQ(protoErrorOf(words).substr(0, signedIn.size()), signedIn);
    EXPECT_EQ(manager().signedInCount(net_test::kUserId), 2);
    EXPECT_EQ(working.createChannel(4, u"VlTestChannel"), 0);
    EXPECT_EQ(third.createChannel(3, u"VlTestChannel"), 0);
}

// Past the user's bound only an idle connection gives way: one with a request in flight is at
// work however long its peer has been quiet, and with none idle the newcomer waits for one and
// is then refused in words. At 20 ms a second of the watch, idle means 100 ms without input.
TEST_F(ConnectionBoundsTest, PastTheUsersBoundOnlyAnIdleConnectionGivesWay) {
    VlConnection::setQuietSecondForTesting(20ms);
    limit([](VlConnectionLimits& l) { l.connectionsPerUser = 2; });
    const auto hold = [](RawPeer& peer) {
        VlTestEchoMsg body;
        body.text = u"x";
        VlMessage message(VlMessageSource{1, 1}, body, VlTestChannel::kTypeHold, 0, 7);
        return peer.send(message);
    };
    // The reply to a sign-in: whether it says authenticated, and its status text.
    const auto signIn = [](RawPeer& peer) {
        std::unique_ptr<VlHelloResponse> hello = peer.hello();
        EXPECT_NE(hello, nullptr);
        VlAuthenticationRequest auth;
        auth.username = net_test::kUser;
        auth.domain = net_test::kDomain;
        auth.hash = net_test::md5(hello->salt, "secret");
        std::unique_ptr<VlMessage> reply =
            peer.receiveReply(peer.request(0, auth, vl_msg::kTypeAuth));
        EXPECT_NE(reply, nullptr);
        VlAuthResponse body;
        if (reply != nullptr) {
            std::unique_ptr<VlRecord> record = reply->releaseRecord();
            body.load(*record);
        }
        return std::make_pair(body.authenticated,
                              reply ? reply->header().m_strStatus : std::u16string());
    };
    RawPeer working(m_port);
    ASSERT_TRUE(working.authenticate());
    ASSERT_EQ(working.createChannel(1, u"VlTestChannel"), 0);
    ASSERT_TRUE(hold(working));
    ASSERT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 1; }));
    RawPeer idle(m_port);
    ASSERT_TRUE(idle.authenticate());
    std::this_thread::sleep_for(300ms);
    // Both quiet for longer than the idle time; the one at work (quiet longest) stays.
    RawPeer third(m_port);
    EXPECT_EQ(signIn(third), std::make_pair(true, std::u16string()));
    EXPECT_TRUE(endedWithin(idle, 10));
    ASSERT_EQ(third.createChannel(1, u"VlTestChannel"), 0);
    ASSERT_TRUE(hold(third));
    ASSERT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 2; }));
    std::this_thread::sleep_for(300ms);
    // Both at work: the newcomer waits for one to be idle, and is refused in words.
    RawPeer refused(m_port);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(signIn(refused), std::make_pair(false, std::u16string(vl_msg::kTextTooManyDevices)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
    // Once a request was answered and its connection went quiet, a sign-in gets its place.
    VlTestChannel::releaseOldest(1);
    RawPeer fourth(m_port);
    EXPECT_TRUE(signIn(fourth).first);
    EXPECT_TRUE(endedWithin(working, 10));
    EXPECT_EQ(third.createChannel(2, u"VlTestChannel"), 0);
    VlTestChannel::releaseHeld();
    VlConnection::setQuietSecondForTesting(1s);
}

// A signed-in peer that went quiet is asked with a heartbeat and, answering nothing, is given
// up long before the idle time-out; one that answers stays. At 20 ms a second of the watch the
// question comes after 1.2 s and the end 0.6 s later.
TEST_F(ConnectionBoundsTest, ASignedInPeerThatAnswersNothingIsGivenUp) {
    VlConnection::setQuietSecondForTesting(20ms);
    RawPeer vanished(m_port);
    RawPeer answering(m_port);
    ASSERT_TRUE(vanished.authenticate());
    ASSERT_TRUE(answering.authenticate());
    const auto started = std::chrono::steady_clock::now();
    std::thread answer([&] {
        while (std::chrono::steady_clock::now() - started < 4s) {
            std::unique_ptr<VlMessage> heard = answering.receive();
            if (heard == nullptr) {
                return;
            }
            if (heard->header().m_strType == vl_msg::kTypeHeartbeat &&
                (heard->header().m_flags & vl_msg::kMsgFlagReply) == 0) {
                VlMessage reply(VlMessageSource{0, 1}, vl_msg::kTypeHeartbeat,
                                vl_msg::kMsgFlagReply, heard->header().m_msgID, 0, u"");
                answering.send(reply);
            }
        }
    });
    EXPECT_TRUE(endedWithin(vanished, 10));
    const auto ended = std::chrono::steady_clock::now() - started;
    EXPECT_GE(ended, 1500ms);
    EXPECT_LT(ended, 6s);
    answer.join();
    VlConnection::setQuietSecondForTesting(1s);
    EXPECT_EQ(answering.createChannel(3, u"VlTestChannel"), 0);
}

// Anonymous peers (signed in as no one in particular, user -1) hold no place of those not
// signed in, and count by their address: one address's do not shut out another's.
TEST_F(ConnectionBoundsTest, AnonymousPeersCountByTheirAddress) {
    m_handler.addUser(u"anonymous", {net_test::kPassword, -1, u""});
    limit([](VlConnectionLimits& l) {
        l.notSignedInPerAddress = 2;
        l.connectionsPerUser = 2;
    });
    const auto anonymous = [this](const char* source) {
        auto peer = std::make_unique<RawPeer>(m_port, 0, source);
        std::unique_ptr<VlHelloResponse> hello = peer->hello();
        EXPECT_NE(hello, nullptr);
        VlAuthenticationRequest auth;
        auth.username = u"anonymous";
        auth.domain = net_test::kDomain;
        auth.hash = net_test::md5(hello->salt, "secret");
        peer->receiveReply(peer->request(0, auth, vl_msg::kTypeAuth));
        return peer;
    };
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(anonymous("127.0.0.5"));
    }
    EXPECT_EQ(manager().notSignedInCount(u"127.0.0.5"), 0);
    std::string words;
    ASSERT_TRUE(peers[0]->readToEnd(words));
    EXPECT_EQ(peers[1]->createChannel(3, u"VlTestChannel"), 0);
    std::unique_ptr<RawPeer> elsewhere = anonymous("127.0.0.6");
    EXPECT_EQ(elsewhere->createChannel(3, u"VlTestChannel"), 0);
    EXPECT_EQ(peers[2]->createChannel(3, u"VlTestChannel"), 0);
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

TEST_F(ConnectionBoundsTest, APeerThatDoesNotReadIsEnded) {
    // Before sign-in at the output bound; signed in, once it took nothing for the stall time
    // (its reading paused at the bound meanwhile).
    limit([](VlConnectionLimits& l) {
        l.outputBytes = 512 * 1024;
        l.outputStallSeconds = 1;
    });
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

TEST_F(ConnectionBoundsTest, ASignedInPeerThatReadsSlowlyIsHeldBackNotEnded) {
    limit([](VlConnectionLimits& l) {
        l.outputBytes = 128 * 1024;
        l.outputStallSeconds = 1;
    });
    RawPeer peer(m_port, 4096);
    ASSERT_TRUE(peer.authenticate());
    // 200,000 heartbeats sent without pause, their answers (18 MB) read in pauses: far more
    // than the bound and the socket buffers hold, and none of them dropped.
    VlMessage heartbeat(VlMessageSource{0, 1}, vl_msg::kTypeHeartbeat, 0, 1, 0, u"");
    const std::string one = msg_test::written(heartbeat);
    std::string burst;
    for (int i = 0; i < 1000; ++i) {
        burst += one;
    }
    constexpr int kBursts = 200;
    std::thread sender([&] {
        for (int i = 0; i < kBursts && peer.sendBytes(burst); ++i) {
        }
    });
    int answered = 0;
    while (answered < kBursts * 1000 && peer.receive() != nullptr) {
        if (++answered % 1000 == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    sender.join();
    EXPECT_EQ(answered, kBursts * 1000);
    EXPECT_TRUE(manager().findSharedConnection(peer.key()));
}

TEST_F(ConnectionBoundsTest, AMessageThatWouldPassTheUsersRequestBytesWaitsAfterItsHeader) {
    // A message counts against its user from its header on: while one connection's message is
    // half sent, another of the same user whose message would take her past her request bytes
    // is read no further than its first bytes, and goes on once the first was answered. A
    // message larger than the bound still goes through when nothing else is in flight.
    constexpr uint64_t kBound = 1 << 20;
    limit([](VlConnectionLimits& l) { l.requestBytesPerUser = kBound; });
    const auto hold = [](size_t bytes) {
        VlTestEchoMsg body;
        body.text = std::u16string(bytes, u'x');
        VlMessage message(VlMessageSource{1, 1}, body, VlTestChannel::kTypeHold, 0, 7);
        return msg_test::written(message);
    };
    const std::string first = hold(600 * 1024);
    const std::string second = hold(600 * 1024);
    const std::string large = hold(3 * kBound / 2);
    ASSERT_LT(first.size(), kBound);
    ASSERT_GT(first.size() + second.size(), kBound);
    ASSERT_GT(large.size(), kBound);

    RawPeer one(m_port);
    RawPeer two(m_port);
    ASSERT_TRUE(one.authenticate());
    ASSERT_TRUE(two.authenticate());
    ASSERT_EQ(one.createChannel(1, u"VlTestChannel"), 0);
    ASSERT_EQ(two.createChannel(1, u"VlTestChannel"), 0);
    const VlConnectionRef oneSide = connectionOf(one.key());
    const VlConnectionRef twoSide = connectionOf(two.key());
    ASSERT_TRUE(oneSide && twoSide);

    const size_t half = first.size() / 2;
    ASSERT_TRUE(one.sendBytes(first.substr(0, half)));
    ASSERT_TRUE(vl_test::waitUntil([&] { return oneSide->inputBuffered() >= half / 2; }));
    std::thread sender([&] { two.sendBytes(second); });
    EXPECT_TRUE(vl_test::waitUntil(
        [&] { return twoSide->inputBuffered() > 0 || VlTestChannel::heldCount() > 0; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(VlTestChannel::heldCount(), 0U);
    EXPECT_LE(twoSide->inputBuffered(), vl_net::kInputQuantum);

    // The first is whole and waits for its answer: the second still waits.
    ASSERT_TRUE(one.sendBytes(first.substr(half)));
    EXPECT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(VlTestChannel::heldCount(), 1U);
    VlTestChannel::releaseHeld();
    EXPECT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 1; }));
    sender.join();
    VlTestChannel::releaseHeld();

    ASSERT_TRUE(two.sendBytes(large));
    EXPECT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 1; }));
    VlTestChannel::releaseHeld();
}

TEST_F(ConnectionBoundsTest, AConnectionPausedByItsUsersCountsReadsAgainWhileHerOthersSend) {
    // One connection is paused with the user's requests at their bound; another keeps sending
    // and has one answered for each it sends, so that her count stays above half the bound
    // and below it. The paused one's request behind the pause is still answered: the other
    // is held until the count eased instead of keeping it there.
    constexpr int kBound = 8;
    limit([](VlConnectionLimits& l) { l.requestsPerUser = kBound; });
    const auto request = [](const char16_t* type) {
        VlTestEchoMsg body;
        body.text = u"x";
        VlMessage message(VlMessageSource{1, 1}, body, type, 0, 7);
        return msg_test::written(message);
    };
    const std::string hold = request(VlTestChannel::kTypeHold);

    RawPeer sender(m_port);
    RawPeer paused(m_port);
    ASSERT_TRUE(sender.authenticate());
    ASSERT_TRUE(paused.authenticate());
    ASSERT_EQ(sender.createChannel(1, u"VlTestChannel"), 0);
    ASSERT_EQ(paused.createChannel(1, u"VlTestChannel"), 0);
    const VlConnectionRef senderSide = connectionOf(sender.key());
    const VlConnectionRef pausedSide = connectionOf(paused.key());
    ASSERT_TRUE(senderSide && pausedSide);

    for (int i = 0; i < kBound - 1; ++i) {
        ASSERT_TRUE(sender.sendBytes(hold));
    }
    ASSERT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == kBound - 1; }));
    ASSERT_TRUE(paused.sendBytes(hold + request(VlTestChannel::kTypeEcho)));
    ASSERT_TRUE(vl_test::waitUntil([&] { return pausedSide->servingSide()->isReadingPaused(); }));
    VlTestChannel::releaseOldest(2);
    for (int round = 0; round < 8; ++round) {
        const size_t before = VlTestChannel::heldCount();
        ASSERT_TRUE(sender.sendBytes(hold));
        EXPECT_TRUE(vl_test::waitUntil([&] {
            return VlTestChannel::heldCount() > before ||
                   senderSide->servingSide()->isReadingPaused();
        }));
        VlTestChannel::releaseOldest(1);
    }
    timeval timeout{5, 0};
    ::setsockopt(paused.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::unique_ptr<VlMessage> echo = paused.receive();
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->header().m_strType, VlTestChannel::kTypeEcho);
    VlTestChannel::releaseHeld();
}

// A paused connection whose bound eased asks its reactor to deliver the input it held back; that
// notification may wait until a reactor thread takes it, so it is made with no lock held that a
// reactor thread may need meanwhile: another thread still files a producer's waiter (the flow's
// lock) and reviews the reading (the hold lock) while it is under way.
TEST_F(ConnectionBoundsTest, TheReactorIsAskedToReadAgainWithNoLockHeld) {
    limit([](VlConnectionLimits& l) { l.requestsPerConnection = 2; });
    struct Waiter : VlFlowWaiter {
        void roomBack() override {}
    };
    RawPeer peer(m_port);
    ASSERT_TRUE(peer.authenticate());
    ASSERT_EQ(peer.createChannel(1, u"VlTestChannel"), 0);
    const VlConnectionRef side = connectionOf(peer.key());
    ASSERT_TRUE(side);
    VlTestEchoMsg body;
    body.text = u"x";
    VlMessage hold(VlMessageSource{1, 1}, body, VlTestChannel::kTypeHold, 0, 7);
    VlMessage echo(VlMessageSource{1, 1}, body, VlTestChannel::kTypeEcho, 0, 8);
    ASSERT_TRUE(peer.send(hold) && peer.send(hold) && peer.send(echo));
    ASSERT_TRUE(vl_test::waitUntil([&] { return side->servingSide()->isReadingPaused(); }));

    std::mutex othersLock;
    std::vector<std::thread> others;
    std::atomic<int> notified{0};
    std::atomic<bool> othersWentOn{true};
    VlConnection::setBeforeNotifyForTesting([&](VlConnection& connection) {
        ++notified;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(othersLock);
        others.emplace_back([&connection, done] {
            connection.servingSide()->awaitRoom(std::make_shared<Waiter>());
            connection.servingSide()->reviewReading();
            *done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!*done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        othersWentOn = othersWentOn && done->load();
    });
    VlTestChannel::releaseHeld();
    const std::unique_ptr<VlMessage> answer = peer.receive();
    VlConnection::setBeforeNotifyForTesting(nullptr);
    for (std::thread& other : others) {
        other.join();
    }
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->header().m_strType, VlTestChannel::kTypeEcho);
    EXPECT_GE(notified.load(), 1);
    EXPECT_TRUE(othersWentOn.load());
    VlTestChannel::releaseHeld();
}

// A request answered inline on one connection gives its place back at the end of its delivery,
// which resumes the user's other connection, paused at her bound: its reactor is notified once
// the answering connection let go of its input and channel locks, which a reactor thread may
// wait for meanwhile.
TEST_F(ConnectionBoundsTest, AReadingResumedByAnotherConnectionsDeliveryIsNotifiedOutOfItsLocks) {
    limit([](VlConnectionLimits& l) { l.requestsPerUser = 2; });
    RawPeer answered(m_port);
    RawPeer paused(m_port);
    ASSERT_TRUE(answered.authenticate());
    ASSERT_TRUE(paused.authenticate());
    ASSERT_EQ(answered.createChannel(1, u"VlTestChannel"), 0);
    ASSERT_EQ(paused.createChannel(1, u"VlTestChannel"), 0);
    VlConnectionRef answeredSide = connectionOf(answered.key());
    VlConnectionRef pausedSide = connectionOf(paused.key());
    ASSERT_TRUE(answeredSide && pausedSide);
    VlTestEchoMsg body;
    body.text = u"x";
    paused.request(1, body, VlTestChannel::kTypeHold);
    ASSERT_TRUE(vl_test::waitUntil([] { return VlTestChannel::heldCount() == 1; }));

    // The echo on the first connection, too large to arrive at once, takes the user's second
    // place from its header on; before it is delivered, the other connection's echo finds none
    // and pauses it.
    // Paused for good once it says so (before, it may still find its bound eased and read on).
    metric_test::LogCapture lines(u"framework.connection", kLogDebug1);
    const auto pausedSaysSo = [&] {
        for (const std::u16string& line : lines.matching(u"reading paused: ")) {
            if (line.find(paused.key() + u" (") != std::u16string::npos) {
                return true;
            }
        }
        return false;
    };
    net_test::Latch delivering;
    VlConnection::setBeforeDeliveryForTesting(
        [&](VlConnection& connection, const VlMessageHeader& header) {
            if (&connection == answeredSide.get() && header.m_strType == VlTestChannel::kTypeEcho) {
                delivering.open();
                vl_test::waitUntil(pausedSaysSo);
            }
        });
    std::mutex othersLock;
    std::vector<std::thread> others;
    std::atomic<int> notified{0};
    std::atomic<bool> locksFree{true};
    VlConnection* const answering = answeredSide.get();
    VlConnection* const resumed = pausedSide.get();
    VlConnection::setBeforeNotifyForTesting([&, answering, resumed](VlConnection& connection) {
        if (&connection != resumed || notified++ > 0) {
            return;
        }
        // The answering connection's channel lock, taken on another thread.
        auto found = std::make_shared<net_test::Latch>();
        {
            std::lock_guard<std::mutex> lock(othersLock);
            others.emplace_back([held = VlConnectionRef(answering), found] {
                if (held) {
                    held->findChannel(1);
                }
                found->open();
            });
        }
        locksFree = found->wait();
    });
    VlTestEchoMsg large;
    large.text.assign(8 * vl_net::kChunkSize, u'x');
    const int32_t echo = answered.request(1, large, VlTestChannel::kTypeEcho);
    ASSERT_TRUE(delivering.wait());
    const int32_t behind = paused.request(1, body, VlTestChannel::kTypeEcho);
    const std::unique_ptr<VlMessage> first = answered.receiveReply(echo);
    const std::unique_ptr<VlMessage> second = paused.receiveReply(behind);
    // Both connections go before the hooks do, so that none of them runs any more.
    VlTestChannel::releaseHeld();
    ::shutdown(answered.fd(), SHUT_RDWR);
    ::shutdown(paused.fd(), SHUT_RDWR);
    answeredSide.reset();
    pausedSide.reset();
    EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }));
    VlConnection::setBeforeDeliveryForTesting(nullptr);
    VlConnection::setBeforeNotifyForTesting(nullptr);
    {
        std::lock_guard<std::mutex> lock(othersLock);
        for (std::thread& other : others) {
            other.join();
        }
    }
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_GE(notified.load(), 1);
    EXPECT_TRUE(locksFree.load());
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
