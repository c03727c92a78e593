// The life of a connection: the idle time-out, the heartbeat timer, closes that tear down once,
// partial close callbacks, and many short connections from several threads that leave nothing
// behind.
#include <gtest/gtest.h>

#include <ace/Reactor.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "framework/message/vl_empty_message.h"
#include "framework/net/vl_connection_release.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_task_manager.h"
#include "test_message_bytes.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::RawPeer;

class ConnectionLifecycleTest : public net_test::ServerTest {};

// A heartbeat from the peer and its reply.
bool heartbeat(RawPeer& peer) {
    VlEmptyMessage empty;
    const int32_t id = peer.request(0, empty, vl_msg::kTypeHeartbeat);
    std::unique_ptr<VlMessage> reply = peer.receive();
    return reply != nullptr && reply->header().m_msgID == id;
}

TEST_F(ConnectionLifecycleTest, ASilentPeerTimesOutAndABusyOneStays) {
    metric_test::LogCapture lines(u"framework.connection", kLogDebug1);
    RawPeer silent(m_port);
    RawPeer busy(m_port);
    connectionOf(silent.key())->setIdleTimeout(ACE_Time_Value(1));
    connectionOf(busy.key())->setIdleTimeout(ACE_Time_Value(1));
    // The busy peer speaks every 100 ms for well beyond the time-out.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(heartbeat(busy)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(heartbeat(busy));
    EXPECT_TRUE(silent.endsHere());
    const std::vector<std::u16string> timeouts = lines.matching(u") - Timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_NE(timeouts[0].find(silent.key() + u" ("), std::u16string::npos);
}

TEST_F(ConnectionLifecycleTest, TheHeartbeatTimerSendsRequestsOfTheAcceptingSide) {
    RawPeer peer(m_port);
    connectionOf(peer.key())->startHeartbeat(1);
    for (int32_t id : {-1, -2}) {
        std::unique_ptr<VlMessage> request = peer.receive();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->header().m_strType, u"vl.heartbeat");
        EXPECT_EQ(request->header().m_msgID, id);
        EXPECT_EQ(request->header().m_flags, 0u);
        VlMessage reply(VlMessageSource{0, 1}, u"vl.heartbeat", vl_msg::kMsgFlagReply, id, 0, u"");
        peer.send(reply);
    }
}

TEST_F(ConnectionLifecycleTest, AConnectionTheReactorNeverHadTearsDownOnce) {
    metric_test::LogCapture lines(u"framework.connection", kLogDebug1);
    const int64_t before = VlConnection::liveCount();
    {
        // Held while it is closed: the first close may already have torn it down.
        const VlConnectionRef connection(new VlConnection());
        connection->close(0);
        connection->close(0);
    }
    EXPECT_TRUE(vl_test::waitUntil([&] { return VlConnection::liveCount() == before; }));
    EXPECT_EQ(lines.matching(u"scheduling teardown").size(), 1u);
}

// A connection whose destructor asks for a reference to itself, as a channel closing during
// the destruction would.
class DyingConnection : public VlConnection {
  public:
    explicit DyingConnection(std::atomic<int>& taken) : m_taken(taken) {}

  protected:
    ~DyingConnection() override { m_taken = VlConnectionRef(this) ? 1 : 0; }

  private:
    std::atomic<int>& m_taken;
};

TEST_F(ConnectionLifecycleTest, NoReferenceIsTakenOnAConnectionBeingDestroyed) {
    const int64_t before = VlConnection::liveCount();
    std::atomic<int> taken{-1};
    {
        const VlConnectionRef connection(new DyingConnection(taken));
        connection->close(0);
    }
    // Destroyed once: the reference asked for during the destruction was refused, so its
    // release could not destroy the connection a second time.
    EXPECT_TRUE(vl_test::waitUntil([&] { return VlConnection::liveCount() == before; }));
    EXPECT_EQ(taken.load(), 0);
}

// A connection that notes the thread that destroys it.
class ThreadNotingConnection : public VlConnection {
  public:
    explicit ThreadNotingConnection(std::atomic<std::thread::id>& by) : m_by(by) {}

  protected:
    ~ThreadNotingConnection() override { m_by = std::this_thread::get_id(); }

  private:
    std::atomic<std::thread::id>& m_by;
};

// Replies drop their reference at once when others remain, and the last one on a worker: in
// every order of the two releases and the teardown's, the connection is destroyed once and
// never on the thread that released a reference.
TEST_F(ConnectionLifecycleTest, AReleasedReferenceNeverDestroysTheConnectionOnTheCaller) {
    for (int order = 0; order < 2; ++order) {
        const int64_t before = VlConnection::liveCount();
        std::atomic<std::thread::id> by{};
        auto* connection = new ThreadNotingConnection(by);
        VlConnectionRef first(connection);
        VlConnectionRef second(first);
        releaseConnectionOnWorker(std::move(first));  // the creation reference remains
        EXPECT_EQ(VlConnection::liveCount(), before + 1);
        if (order == 0) {
            connection->close(0);  // the teardown may release its reference first
            releaseConnectionOnWorker(std::move(second));
        } else {
            releaseConnectionOnWorker(std::move(second));
            connection->close(0);
        }
        ASSERT_TRUE(vl_test::waitUntil([&] { return VlConnection::liveCount() == before; }))
            << order;
        EXPECT_NE(by.load(), std::thread::id{}) << order;
        EXPECT_NE(by.load(), std::this_thread::get_id()) << order;
    }
}

// A connection that notes the task that destroys it, if any.
class TaskNotingConnection : public VlConnection {
  public:
    explicit TaskNotingConnection(std::atomic<VlTask*>& by) : m_by(by) {}

  protected:
    ~TaskNotingConnection() override { m_by = VlTaskManager::currentTask(); }

  private:
    std::atomic<VlTask*>& m_by;
};

// A task whose reply outlived the peer holds the last reference: dropping it must not destroy
// the connection, and the channels it carries, under the task (a channel's own, often).
TEST_F(ConnectionLifecycleTest, TheLastReferenceATaskDropsIsReleasedOffTheTask) {
    const int64_t before = VlConnection::liveCount();
    std::atomic<VlTask*> by{nullptr};
    std::atomic<VlTask*> task{nullptr};
    auto* connection = new TaskNotingConnection(by);
    auto held = std::make_shared<VlConnectionRef>(connection);
    connection->removeReference();  // the creation reference, as the teardown drops it
    VlTaskGroup group(/*deleteWhenDone=*/true, /*oneAtATime=*/false);
    group.start();
    group.addTask(new VlInvokeFunctionTask(&group, [&task, held] {
        task = VlTaskManager::currentTask();
        held->reset();
    }));
    held.reset();
    ASSERT_TRUE(vl_test::waitUntil([&] { return VlConnection::liveCount() == before; }));
    EXPECT_NE(task.load(), nullptr);
    EXPECT_NE(by.load(), task.load());
}

TEST_F(ConnectionLifecycleTest, AChannelTheTeardownNeverToldEndsWithTheConnectionSendingNothing) {
    const int64_t before = VlConnection::liveCount();
    const int64_t channels = VlTestChannel::liveCount();
    {
        RawPeer peer(m_port);
        ASSERT_TRUE(peer.authenticate());
        ASSERT_EQ(peer.createChannel(1, u"VlTestChannel"), 0);
        VlConnectionRef connection = connectionOf(peer.key());
        VlTestChannel* channel = VlTestChannel::find(peer.key(), 1);
        ASSERT_NE(channel, nullptr);
        // As a channel made for the peer while the teardown ran: open, pointing at the
        // connection, but not in its table, so the teardown never tells it.
        connection->removeChannel(channel);
        connection.reset();
    }
    // The peer hung up: the connection is destroyed once, and the channel with it, closing
    // without a connection (no "vl.proto.close" through the dying one, no reference on it).
    EXPECT_TRUE(vl_test::waitUntil([&] {
        return VlConnection::liveCount() == before && VlTestChannel::liveCount() == channels;
    }));
}

TEST_F(ConnectionLifecycleTest, AWriteMaskCloseAloneTearsNothingDown) {
    metric_test::LogCapture lines(u"framework.connection", kLogDebug1);
    RawPeer peer(m_port);
    connectionOf(peer.key())->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::WRITE_MASK);
    EXPECT_TRUE(heartbeat(peer));
    EXPECT_TRUE(lines.matching(u"scheduling teardown").empty());
}

TEST_F(ConnectionLifecycleTest, ManyShortConnectionsLeaveNothingBehind) {
    constexpr int kThreads = 8;
    constexpr int kCycles = 500;
    const std::string hello = msg_test::written(*[] {
        VlHelloRequest request;
        return std::make_unique<VlMessage>(VlMessageSource{0, 1}, request, vl_msg::kTypeHello, 0,
                                           1);
    }());
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t));
            for (int i = next++; i < kCycles; i = next++) {
                RawPeer peer(m_port);
                if (!peer.connected()) {
                    ++failures;
                    continue;
                }
                switch (rng() % 3) {
                    case 0:  // a whole hello, answered, then the close
                        if (!peer.sendBytes(hello) || peer.receive() == nullptr) {
                            ++failures;
                        }
                        break;
                    case 1:  // the close in the middle of a message
                        peer.sendBytes(hello.substr(0, 1 + rng() % (hello.size() - 1)));
                        break;
                    default:  // the close at once
                        break;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(vl_test::waitUntil([] {
        return VlConnection::liveCount() == 0 && manager().connectionCount() == 0;
    })) << VlConnection::liveCount()
        << " alive, " << manager().connectionCount() << " in tables";
}

}  // namespace
