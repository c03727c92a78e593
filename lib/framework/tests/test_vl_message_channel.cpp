// Message channels on the accepting side, against a raw peer: message IDs of this side's
// requests, replies with an error status or of another type, and closing from either end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/message/vl_empty_message.h"
#include "framework/net/vl_channel_status_listener.h"
#include "framework/net/vl_message_channel.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::EventRecorder;
using net_test::RawPeer;

// Counts the replies it is handed; stays filed (it never removes itself).
class CountingHandler : public VlResponseHandler {
  public:
    CountingHandler(std::u16string type, std::shared_ptr<std::atomic<int>> calls)
        : VlResponseHandler(std::move(type)), m_calls(std::move(calls)) {}
    void recv(VlMessage&, VlConnection*) override { ++*m_calls; }

  private:
    std::shared_ptr<std::atomic<int>> m_calls;
};

// Counts the state changes it learns.
class CountingListener : public VlChannelStatusListener {
  public:
    CountingListener() : VlChannelStatusListener(nullptr) {}
    ~CountingListener() override { stop(); }
    void channelStatusChanged(int32_t) override { ++changes; }
    std::atomic<int> changes{0};
};

class MessageChannelTest : public net_test::ServerTest {
  protected:
    void TearDown() override {
        m_connection.reset();
        ServerTest::TearDown();
    }
    // An authenticated peer with test channels 1 and 2.
    void open(RawPeer& peer) {
        ASSERT_TRUE(peer.authenticate());
        ASSERT_EQ(peer.createChannel(1, u"VlTestChannel"), 0);
        ASSERT_EQ(peer.createChannel(2, u"VlTestChannel"), 0);
        m_connection = connectionOf(peer.key());
        m_one = VlTestChannel::find(peer.key(), 1);
        m_two = VlTestChannel::find(peer.key(), 2);
        ASSERT_NE(m_one, nullptr);
        ASSERT_NE(m_two, nullptr);
    }
    // A reply from the peer on channel 1.
    static void reply(RawPeer& peer, int32_t id, const std::u16string& type, int32_t status) {
        VlMessage message(VlMessageSource{1, 1}, type, vl_msg::kMsgFlagReply, id, status,
                          status == 0 ? u"" : u"refused");
        peer.send(message);
    }
    // A heartbeat from the peer, whose reply must be the next message it receives.
    static void expectNothingBeforeAHeartbeatReply(RawPeer& peer) {
        VlEmptyMessage empty;
        const int32_t id = peer.request(0, empty, vl_msg::kTypeHeartbeat);
        std::unique_ptr<VlMessage> next = peer.receiveReply(id);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->header().m_strType, u"vl.heartbeat");
    }

    VlConnectionRef m_connection;
    VlTestChannel* m_one = nullptr;
    VlTestChannel* m_two = nullptr;
};

TEST_F(MessageChannelTest, RequestsOfTheAcceptingSideAndTheRepliesTheyGet) {
    RawPeer peer(m_port);
    open(peer);
    EventRecorder errors(u"channel");
    metric_test::LogCapture lines(u"framework.messagechannel", kLogError);
    auto calls = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i) {
        VlTestEchoMsg body;
        m_one->sendRequest(std::make_unique<VlMessage>(m_one->messageSource(), body, u"ping", 0, 0),
                           std::make_unique<CountingHandler>(u"ping", calls), nullptr, true);
    }
    for (int32_t id : {-1, -2, -3}) {
        std::unique_ptr<VlMessage> request = peer.receive();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->header().m_msgID, id);
        EXPECT_EQ(request->header().m_channelID, 1);
        EXPECT_EQ(request->header().m_flags, 0u);
    }

    reply(peer, -1, u"ping", 5);  // an error status: an event, no handler call
    reply(peer, -2, u"pong", 0);  // another type: logged, not delivered
    reply(peer, -1, u"ping", 0);  // the handler of -1 is still there
    expectNothingBeforeAHeartbeatReply(peer);

    EXPECT_EQ(errors.values(), std::vector<int64_t>{5});
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(lines.matching(u"Mismatched response: pmsg type pong, hdlr type ping").size(), 1u);
}

TEST_F(MessageChannelTest, ClosingFromEitherEnd) {
    RawPeer peer(m_port);
    open(peer);
    CountingListener listener;
    m_two->registerStatusListener(&listener);

    // The peer closes channel 2: closed here, without a reply or a status notification.
    VlMessage close(VlMessageSource{2, 1}, u"vl.proto.close", 0, 1, 0, u"");
    peer.send(close);
    expectNothingBeforeAHeartbeatReply(peer);
    EXPECT_EQ(m_two->getState(), VlMessageChannel::kClosed);
    listener.stop();
    EXPECT_EQ(listener.changes.load(), 0);

    // This side closes channel 1: the peer gets "vl.proto.close" with an empty body.
    m_one->close(nullptr);
    EXPECT_EQ(m_one->getState(), VlMessageChannel::kClosed);
    std::unique_ptr<VlMessage> closing = peer.receive();
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(closing->header().m_strType, u"vl.proto.close");
    EXPECT_EQ(closing->header().m_channelID, 1);
    EXPECT_EQ(closing->header().m_flags, 0u);
    EXPECT_EQ(closing->header().m_msgID, -1);
    ASSERT_NE(closing->getRecord(), nullptr);
    EXPECT_EQ(closing->getRecord()->getObjectType().getText(), u"VlEmptyMessage");
    // A closed channel drops what it is given.
    VlTestEchoMsg body;
    m_one->sendMessage(std::make_unique<VlMessage>(m_one->messageSource(), body, u"late", 0, 0),
                       nullptr, true);
    expectNothingBeforeAHeartbeatReply(peer);
}

TEST_F(MessageChannelTest, AChannelThePeerClosedIsReachedByNothingOnceItGoes) {
    RawPeer peer(m_port);
    open(peer);
    const int64_t before = VlTestChannel::liveCount();
    // The peer closes channel 2 and then asks on it: dropped ("hold" would keep its place).
    VlMessage close(VlMessageSource{2, 1}, u"vl.proto.close", 0, 1, 0, u"");
    ASSERT_TRUE(peer.send(close));
    VlTestEchoMsg body;
    peer.request(2, body, VlTestChannel::kTypeHold);
    expectNothingBeforeAHeartbeatReply(peer);
    EXPECT_EQ(VlTestChannel::heldCount(), 0u);

    // A creation retires the closed channel on a worker. Its destruction stops once its test
    // part is gone, while the peer asks on it again: by then it left the table, and the request
    // reaches nothing that is freed.
    net_test::Latch destroying;
    net_test::Latch asked;
    VlMessageChannel* const two = m_two;
    VlConnection* const connection = m_connection.get();
    bool stillInTable = false;
    VlMessageChannel::setDestroyingForTesting([&](VlMessageChannel& channel) {
        if (&channel == two) {
            stillInTable = connection->findChannel(2) == &channel;
            destroying.open();
            asked.wait();
        }
    });
    EXPECT_EQ(peer.createChannel(3, u"VlTestChannel"), 0);
    ASSERT_TRUE(destroying.wait());
    peer.request(2, body, VlTestChannel::kTypeHold);
    expectNothingBeforeAHeartbeatReply(peer);
    asked.open();
    EXPECT_TRUE(vl_test::waitUntil([&] { return VlTestChannel::liveCount() == before; }));
    VlMessageChannel::setDestroyingForTesting(nullptr);
    EXPECT_FALSE(stillInTable);
    EXPECT_EQ(VlTestChannel::heldCount(), 0u);
    VlTestChannel::releaseHeld();
}

}  // namespace
