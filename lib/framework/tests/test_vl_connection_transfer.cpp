// The byte side of a connection, through the test channel: send order by priority, file parts
// streamed contiguously from disk, files that are or become shorter than their byte count, and
// file parts from the peer reaching a VlFileHandler in chunks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "framework/net/vl_message_channel.h"
#include "test_net_support.h"

namespace {

using net_test::RawPeer;

constexpr uint32_t kMegabyte = 1 << 20;
// Small socket buffers on both ends, so that a megabyte cannot vanish into the kernel while the
// peer does not read.
constexpr int kSmallBuffer = 16384;

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

std::string sha256(const std::string& bytes) {
    return vl_test::runWithFile("sha256sum {}", bytes).second.substr(0, 64);
}

class ConnectionTransferTest : public net_test::ServerTest {
  protected:
    void TearDown() override {
        m_connection.reset();
        ServerTest::TearDown();
    }

    // An authenticated peer with the test channel 1; the server's side of that channel.
    VlTestChannel* openChannel(RawPeer& peer) {
        EXPECT_TRUE(peer.authenticate());
        EXPECT_EQ(peer.createChannel(1, u"VlTestChannel"), 0);
        m_connection = connectionOf(peer.key());
        const int size = kSmallBuffer;
        m_connection->peer().set_option(SOL_SOCKET, SO_SNDBUF, const_cast<int*>(&size),
                                        sizeof size);
        return VlTestChannel::find(peer.key(), 1);
    }
    std::u16string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return osUtf8ToWide(path);
    }
    static std::unique_ptr<VlMessage> echo(const std::u16string& type, int32_t priority,
                                           const std::u16string& text) {
        VlTestEchoMsg body;
        body.text = text;
        return std::make_unique<VlMessage>(VlMessageSource{1, priority}, body, type, 0, 0);
    }

    vl_test_process::TempDir m_dir;
    VlConnectionRef m_connection;
};

TEST_F(ConnectionTransferTest, HigherPrioritiesLeaveFirstOnceThePeerReads) {
    RawPeer peer(m_port, kSmallBuffer);
    VlTestChannel* channel = openChannel(peer);
    ASSERT_NE(channel, nullptr);
    // A megabyte the peer does not take yet blocks the socket; the next two wait in their queues.
    channel->sendMessage(echo(u"big", 1, std::u16string(kMegabyte, u'x')), nullptr, true);
    channel->sendMessage(echo(u"low", 0, u"0"), nullptr, true);
    channel->sendMessage(echo(u"high", 2, u"2"), nullptr, true);
    for (const char16_t* type : {u"big", u"high", u"low"}) {
        std::unique_ptr<VlMessage> message = peer.receive();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->header().m_strType, type);
        EXPECT_EQ(message->header().m_channelID, 1);
    }
}

TEST_F(ConnectionTransferTest, AFilePartLeavesWholeBeforeAnyLaterMessage) {
    RawPeer peer(m_port, kSmallBuffer);
    VlTestChannel* channel = openChannel(peer);
    ASSERT_NE(channel, nullptr);
    const std::string content = randomBytes(kMegabyte, 1);
    VlTestEchoMsg body;
    body.text = u"file";
    channel->sendMessage(
        std::make_unique<VlMessage>(channel->messageSource(), body,
                                    VlFilePart{writeFile("a", content), kMegabyte}, -7),
        nullptr, true);
    channel->sendMessage(echo(u"high", 2, u"after"), nullptr, true);

    std::string file;
    std::unique_ptr<VlMessage> first = peer.receive(&file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->header().m_strType, u"GetFile");
    EXPECT_EQ(first->header().m_flags, 3u);
    EXPECT_EQ(first->header().m_cbFile, kMegabyte);
    EXPECT_EQ(sha256(file), sha256(content));
    std::unique_ptr<VlMessage> second = peer.receive();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->header().m_strType, u"high");
}

TEST_F(ConnectionTransferTest, AFileShorterThanItsCountSendsNothingAndCloses) {
    RawPeer peer(m_port, kSmallBuffer);
    VlTestChannel* channel = openChannel(peer);
    ASSERT_NE(channel, nullptr);
    const std::u16string path = writeFile("short", randomBytes(100000, 2));
    VlTestEchoMsg body;
    auto message =
        std::make_unique<VlMessage>(channel->messageSource(), body, VlFilePart{path, 100000}, 1);
    std::filesystem::resize_file(net_test::narrow(path), 50000);
    channel->sendMessage(std::move(message), nullptr, true);
    EXPECT_TRUE(peer.endsHere());
}

TEST_F(ConnectionTransferTest, AFileThatShrinksWhileItIsSentClosesTheConnection) {
    RawPeer peer(m_port, kSmallBuffer);
    VlTestChannel* channel = openChannel(peer);
    ASSERT_NE(channel, nullptr);
    const std::u16string path = writeFile("shrinks", randomBytes(2 * kMegabyte, 3));
    VlTestEchoMsg body;
    channel->sendMessage(std::make_unique<VlMessage>(channel->messageSource(), body,
                                                     VlFilePart{path, 2 * kMegabyte}, 1),
                         nullptr, true);
    // The part is under way and waits for the peer; now the file loses its tail.
    std::filesystem::resize_file(net_test::narrow(path), 100000);
    std::string received;
    ASSERT_TRUE(peer.readToEnd(received));
    EXPECT_GT(received.size(), 100000u);
    EXPECT_LT(received.size(), 2 * kMegabyte);
}

// A file part sent with the digest its bytes must have: the file written over in place while
// it is sent (same size, other bytes) never reaches the peer whole, the connection ends before
// its last bytes; an untouched one arrives whole.
TEST_F(ConnectionTransferTest, AFileWrittenOverWhileItIsSentNeverArrivesWhole) {
    for (const bool writtenOver : {true, false}) {
        SCOPED_TRACE(writtenOver ? "written over" : "untouched");
        RawPeer peer(m_port, kSmallBuffer);
        VlTestChannel* channel = openChannel(peer);
        ASSERT_NE(channel, nullptr);
        const std::string content = randomBytes(2 * kMegabyte, 4);
        const std::u16string path = writeFile("over", content);
        VlTestEchoMsg body;
        channel->sendMessage(
            std::make_unique<VlMessage>(channel->messageSource(), body,
                                        VlFilePart{path, 2 * kMegabyte, sha256(content)}, 1),
            nullptr, true);
        if (writtenOver) {
            // The part is under way and waits for the peer; its second half changes in place.
            std::fstream file(net_test::narrow(path),
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(kMegabyte);
            file << randomBytes(kMegabyte, 5);
        }
        std::string received;
        std::unique_ptr<VlMessage> message;
        if (writtenOver) {
            ASSERT_TRUE(peer.readToEnd(received));
            EXPECT_LT(received.size(), 2 * kMegabyte);
        } else {
            message = peer.receive(&received);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(sha256(received), sha256(content));
        }
        m_connection.reset();
    }
}

// A part whose sender asks how its bytes were read is told once, as they are read: the bytes
// expected, with their digest and the file's time, when they go whole; not expected, and never
// whole at the peer, when the file is written over in place while it is sent (same size), be
// the bytes checked against a digest or, without one, against the file's size and time.
TEST_F(ConnectionTransferTest, ASenderIsToldWhetherTheBytesItsPartSentWereTheOnesExpected) {
    struct Case {
        const char* name;
        bool withDigest;
        bool writtenOver;
    };
    const Case cases[] = {{"digest, written over", true, true},
                          {"digest, untouched", true, false},
                          {"no digest, written over", false, true},
                          {"no digest, untouched", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(m_port, kSmallBuffer);
        VlTestChannel* channel = openChannel(peer);
        ASSERT_NE(channel, nullptr);
        const std::string content = randomBytes(2 * kMegabyte, 6);
        const std::u16string path = writeFile("told", content);
        // An older file, as a photo is: a write now gives it another time, whatever the
        // clock's tick.
        std::filesystem::last_write_time(
            net_test::narrow(path),
            std::filesystem::last_write_time(net_test::narrow(path)) - std::chrono::hours(1));
        std::mutex lock;
        std::vector<VlFilePartRead> told;
        VlTestEchoMsg body;
        channel->sendMessage(
            std::make_unique<VlMessage>(
                channel->messageSource(), body,
                VlFilePart{path, 2 * kMegabyte, c.withDigest ? sha256(content) : std::string(),
                           [&](const VlFilePartRead& read) {
                               std::lock_guard<std::mutex> guard(lock);
                               told.push_back(read);
                           }},
                1),
            nullptr, true);
        if (c.writtenOver) {
            // The part is under way and waits for the peer; its second half changes in place.
            std::fstream file(net_test::narrow(path),
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(kMegabyte);
            file << randomBytes(kMegabyte, 7);
        }
        std::string received;
        if (c.writtenOver) {
            ASSERT_TRUE(peer.readToEnd(received));
            EXPECT_LT(received.size(), 2 * kMegabyte);
        } else {
            ASSERT_NE(peer.receive(&received), nullptr);
            EXPECT_EQ(sha256(received), sha256(content));
        }
        {
            // Not held while the connection goes below: its sender tells the part's read under
            // the connection's write lock, which the connection's destruction takes too.
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].expected, !c.writtenOver);
            if (!c.writtenOver) {
                EXPECT_EQ(told[0].sha256, sha256(content));
                struct stat info {};
                ASSERT_EQ(::stat(net_test::narrow(path).c_str(), &info), 0);
                EXPECT_EQ(told[0].modifiedNs,
                          int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec);
            }
        }
        m_connection.reset();
    }
}

TEST_F(ConnectionTransferTest, AFilePartFromThePeerReachesTheFileHandlerInChunks) {
    for (const bool halfOnly : {false, true}) {
        SCOPED_TRACE(halfOnly ? "a handler that takes half of each chunk" : "a whole handler");
        RawPeer peer(m_port);
        VlTestChannel* channel = openChannel(peer);
        ASSERT_NE(channel, nullptr);
        auto receiver = std::make_unique<VlTestFileReceiver>(halfOnly);
        const auto result = receiver->result();
        const auto lock = receiver->lock();
        VlTestFileRequest request;
        const int32_t id = channel->sendRequest(
            std::make_unique<VlMessage>(channel->messageSource(), request, u"sendfile", 0, 0),
            std::move(receiver), nullptr, true);
        EXPECT_EQ(id, -1);
        std::unique_ptr<VlMessage> asked = peer.receive();
        ASSERT_NE(asked, nullptr);
        ASSERT_EQ(asked->header().m_msgID, -1);

        const std::string content = randomBytes(kMegabyte, 4);
        VlTestEchoMsg body;
        VlMessage reply(VlMessageSource{1, 1}, body,
                        VlFilePart{writeFile("in", content), kMegabyte}, -1);
        ASSERT_TRUE(peer.send(reply, content));
        // The stream goes on after the part: the next request is answered.
        VlTestEchoMsg ping;
        ping.text = u"next";
        const int32_t next = peer.request(1, ping, VlTestChannel::kTypeEcho);
        ASSERT_NE(peer.receiveReply(next), nullptr);

        std::lock_guard<std::mutex> guard(*lock);
        EXPECT_TRUE(result->done);
        EXPECT_TRUE(result->positionsInOrder);
        EXPECT_EQ(result->delivered, kMegabyte);
        EXPECT_GT(result->chunks, 1);
        if (!halfOnly) {
            EXPECT_EQ(sha256(result->bytes), sha256(content));
        } else {
            EXPECT_LT(result->bytes.size(), content.size() / 2 + result->chunks);
        }
        m_connection.reset();
    }
}

}  // namespace
