// VlFileSaver through its channel: chunks of a "GetFile" reply's file part are written to
// "<LocalPath>.part" and renamed into place when whole; every failure leaves the earlier file
// and no partial one. Driven without a connection, chunk by chunk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/filechannel/vl_file_saver.h"
#include "datastore/tests/file_channel_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {

using namespace vl_file_channel_test;
using vl_session_test::LogCapture;

constexpr const char16_t* kGroup = u"/vl/12/photo";

class FileSaverTest : public ::testing::Test {
  public:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        m_channel.setDownloadSink(&m_sink);
    }
    void TearDown() override {
        VlFileSaver::setWriteForTesting(nullptr);
        VlFileSaver::setSyncForTesting(nullptr);
    }

    std::string target() const { return m_dir.file("photo.orig.jpg"); }
    std::string part() const { return target() + ".part"; }

    // Starts the download of a member of `size` bytes, as requestDownload files it.
    int32_t start(uint32_t size) {
        EXPECT_TRUE(m_channel.addToReceiveSet(u"orig", VlPath(kGroup)));
        auto receiver = std::make_unique<VlDownloadReceiver>(
            &m_channel, memberGroup(kGroup, u"orig", size, target(), false), u"orig", size);
        receiver->setMessageID(++m_lastId);
        m_channel.registerResponseHandler(std::move(receiver));
        return m_lastId;
    }
    // One chunk of a reply with data: `bytes` at `position` of a part announced as `announced`.
    void chunk(int32_t id, const std::string& bytes, int64_t position, uint32_t announced,
               uint32_t status = 0, const std::u16string& text = u"") {
        VlFileChanStatus body(status, text);
        VlMessage message(VlMessageSource{1, 1}, body, u"GetFile",
                          vl_msg::kMsgFlagReply | vl_msg::kMsgFlagFile, id);
        message.header().m_cbFile = announced;
        VlBuf buffer;
        VlBufWriter writer(buffer);
        writer.write(bytes.data(), bytes.size());
        VlBufReader reader(buffer);
        m_channel.recvFileChunk(message, nullptr, reader, static_cast<uint64_t>(position),
                                bytes.size());
    }
    // A reply without file part.
    void reply(int32_t id, uint32_t status, const std::u16string& text) {
        VlFileChanStatus body(status, text);
        VlMessage message(VlMessageSource{1, 1}, body, u"GetFile", vl_msg::kMsgFlagReply, id);
        m_channel.recvMessage(message, nullptr);
    }
    bool received() {
        return vl_test::waitUntil(
            [this] { return !m_channel.isReceiving(u"orig", VlPath(kGroup)); });
    }

    vl_test_process::TempDir m_dir;
    RecordingSink m_sink;
    VlFileChannel m_channel{/*servesPushedFiles=*/true, nullptr, nullptr};
    int32_t m_lastId = 0;
};

TEST_F(FileSaverTest, ChunksInOrderBecomeTheFileOnlyWhenWhole) {
    const std::string bytes = patternBytes(3000);
    writeFile(target(), "an earlier copy");
    const int32_t id = start(3000);
    chunk(id, bytes.substr(0, 1000), 0, 3000);
    chunk(id, bytes.substr(1000, 1500), 1000, 3000);
    // Until the last byte the earlier copy stands and the bytes wait beside it.
    EXPECT_EQ(vl_test_process::readFile(target()), "an earlier copy");
    EXPECT_TRUE(exists(part()));
    chunk(id, bytes.substr(2500), 2500, 3000);
    EXPECT_EQ(vl_test_process::readFile(target()), bytes);
    EXPECT_FALSE(exists(part()));
    // The completion task hands the group over, then clears the member from the receive set.
    EXPECT_TRUE(received());
    EXPECT_EQ(m_sink.completed(), std::vector<std::string>{"/vl/12/photo:orig"});
}

TEST_F(FileSaverTest, EmptyMemberAndStalePartFile) {
    // A member of 0 bytes arrives as one empty chunk.
    const int32_t empty = start(0);
    chunk(empty, "", 0, 0);
    EXPECT_TRUE(exists(target()));
    EXPECT_EQ(vl_test_process::readFile(target()), "");
    ASSERT_TRUE(received());

    // A longer .part left by a killed run is truncated, not written over.
    writeFile(part(), patternBytes(5000) + "left over");
    const std::string bytes = "0123456789";
    writeFile(m_dir.file("expected"), bytes);
    const int32_t id = start(10);
    chunk(id, bytes, 0, 10);
    EXPECT_TRUE(sameFiles(target(), m_dir.file("expected")));
    EXPECT_FALSE(exists(part()));
    EXPECT_TRUE(received());
    EXPECT_EQ(m_sink.completed().size(), 2u);
}

TEST_F(FileSaverTest, RefusedRepliesAndChunksFailWithTheirStatus) {
    struct Case {
        const char* name;
        std::function<void(FileSaverTest&, int32_t)> deliver;
        const char16_t* line;
    };
    const std::string bytes = patternBytes(100);
    const Case cases[] = {
        {"status 3 without file part",
         [](FileSaverTest& t, int32_t id) { t.reply(id, 3, u"file not available"); },
         u"failed with status 3 - file not available"},
        {"status 3 with a file part",
         [&](FileSaverTest& t, int32_t id) {
             t.chunk(id, bytes, 0, 100, 3, u"FileInfo not found");
         },
         u"failed with status 3 - FileInfo not found"},
        {"status 0 without file part", [](FileSaverTest& t, int32_t id) { t.reply(id, 0, u""); },
         u"failed with status 3 - invalid offsets"},
        {"a gap",
         [&](FileSaverTest& t, int32_t id) {
             t.chunk(id, bytes.substr(0, 40), 0, 100);
             t.chunk(id, bytes.substr(50, 10), 50, 100);
         },
         u"failed with status 3 - invalid offsets"},
        {"an overlap",
         [&](FileSaverTest& t, int32_t id) {
             t.chunk(id, bytes.substr(0, 40), 0, 100);
             t.chunk(id, bytes.substr(30, 40), 30, 100);
         },
         u"failed with status 3 - invalid offsets"},
        {"a negative position",
         [&](FileSaverTest& t, int32_t id) { t.chunk(id, bytes.substr(0, 10), -5, 100); },
         u"failed with status 3 - invalid offsets"},
        {"a huge position",
         [&](FileSaverTest& t, int32_t id) { t.chunk(id, bytes.substr(0, 10), 1LL << 40, 100); },
         u"failed with status 3 - invalid offsets"},
        {"fewer bytes announced than requested",
         [&](FileSaverTest& t, int32_t id) { t.chunk(id, bytes.substr(0, 60), 0, 60); },
         u"failed with status 3 - invalid offsets"},
        {"a part announced as 0xFFFFFFFF bytes",
         [&](FileSaverTest& t, int32_t id) { t.chunk(id, bytes.substr(0, 10), 0, 0xFFFFFFFF); },
         u"failed with status 3 - invalid offsets"},
    };
    size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target(), "the good copy");
        LogCapture log(u"datastore.file.channel", kLogError);
        const int32_t id = start(100);
        c.deliver(*this, id);
        EXPECT_TRUE(log.has(u"error", c.line));
        ++failures;
        EXPECT_TRUE(vl_test::waitUntil([&] { return m_sink.failed().size() == failures; }));
        // The peer's fault, not this disk's: no later try would fare better.
        EXPECT_FALSE(m_sink.forTheMoment().back());
        EXPECT_EQ(vl_test_process::readFile(target()), "the good copy");
        EXPECT_FALSE(exists(part()));
        // A failed download leaves the receive set at once.
        EXPECT_FALSE(m_channel.isReceiving(u"orig", VlPath(kGroup)));
    }
}

// A file is renamed into place, and so reported whole, only once its bytes are on the disk: a
// power cut must not leave an empty or cut-short file under its final name. A sync that fails
// fails the transfer and leaves the earlier file alone.
TEST_F(FileSaverTest, TheBytesReachTheDiskBeforeTheFileTakesItsName) {
    std::vector<bool> partSyncedBeforeRename;
    VlFileSaver::setSyncForTesting([&](int fd) {
        partSyncedBeforeRename.push_back(exists(part()) && !exists(target()));
        return ::fsync(fd);
    });
    const std::string bytes = patternBytes(300);
    chunk(start(300), bytes.substr(0, 100), 0, 300);
    EXPECT_TRUE(partSyncedBeforeRename.empty()) << "synced before the last chunk";
    chunk(m_lastId, bytes.substr(100), 100, 300);
    ASSERT_TRUE(received());
    EXPECT_EQ(partSyncedBeforeRename, std::vector<bool>{true});
    EXPECT_EQ(vl_test_process::readFile(target()), bytes);

    VlFileSaver::setSyncForTesting([](int) {
        errno = EIO;
        return -1;
    });
    LogCapture log(u"datastore.file.channel", kLogError);
    chunk(start(50), std::string(50, 'x'), 0, 50);
    ASSERT_TRUE(received());
    EXPECT_TRUE(log.has(u"error", u"failed with status 4 - I/0 error"));
    EXPECT_EQ(vl_test_process::readFile(target()), bytes);
    EXPECT_FALSE(exists(part()));
}

TEST_F(FileSaverTest, WritesThatStallOrFailGiveAnIoError) {
    int calls = 0;
    VlFileSaver::setWriteForTesting([&](int, const void*, size_t) -> ssize_t {
        ++calls;
        return 0;
    });
    {
        LogCapture log(u"datastore.file.channel", kLogError);
        chunk(start(100), patternBytes(100), 0, 100);
        EXPECT_EQ(calls, 100);
        EXPECT_TRUE(log.has(u"error", u"aborting after 100 short writes"));
        EXPECT_TRUE(log.has(u"error", u"failed with status 4 - I/0 error"));
        EXPECT_FALSE(exists(part()));
    }
    // Short writes are carried on where they stopped.
    VlFileSaver::setWriteForTesting([](int fd, const void* data, size_t size) -> ssize_t {
        return ::write(fd, data, std::min<size_t>(size, 7));
    });
    const std::string bytes = patternBytes(500);
    chunk(start(500), bytes, 0, 500);
    EXPECT_EQ(vl_test_process::readFile(target()), bytes);
    ASSERT_TRUE(received());

    VlFileSaver::setWriteForTesting([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    LogCapture log(u"datastore.file.channel", kLogError);
    chunk(start(100), patternBytes(100), 0, 100);
    EXPECT_TRUE(log.has(u"error", u"write failed at"));
    EXPECT_TRUE(log.has(u"error", u"failed with status 4 - I/0 error"));
    EXPECT_FALSE(exists(part()));
    EXPECT_EQ(vl_test_process::readFile(target()), bytes);
    // A full disk is this side's failure of the moment: the file cache tries it again later.
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_sink.failed().size() == 2; }));
    EXPECT_EQ(m_sink.forTheMoment(), (std::vector<bool>{true, true}));
}

TEST_F(FileSaverTest, AMemberIsRequestedOnceUntilItsCompletionTaskRan) {
    LogCapture log(u"datastore.file.channel", kLogDebug2);
    EXPECT_TRUE(
        m_channel.requestDownload(memberGroup(kGroup, u"orig", 10, target(), false), u"orig"));
    EXPECT_FALSE(
        m_channel.requestDownload(memberGroup(kGroup, u"orig", 10, target(), false), u"orig"));
    EXPECT_TRUE(
        log.has(u"debug2", u"File receive in progress, ignoring duplicate - /vl/12/photo:orig"));
    EXPECT_TRUE(log.has(u"debug2", u"Requested download already in recv set: /vl/12/photo:orig"));
    // The channel numbers the requests it did not connect -1, -2, ...
    chunk(-1, "0123456789", 0, 10);
    ASSERT_TRUE(received());
    EXPECT_TRUE(
        m_channel.requestDownload(memberGroup(kGroup, u"orig", 10, target(), false), u"orig"));
    // A member without a destination fails as an I/O error.
    EXPECT_TRUE(
        m_channel.requestDownload(memberGroup(u"/vl/12/other", u"orig", 10, "", false), u"orig"));
    LogCapture errors(u"datastore.file.channel", kLogError);
    chunk(-3, "0123456789", 0, 10);
    EXPECT_TRUE(errors.has(u"error",
                           u"File download of /vl/12/other:orig failed with status 4 - I/0 error"));
}

TEST_F(FileSaverTest, ASaverDroppedBeforeTheLastByteLeavesNoPartFile) {
    const int32_t id = start(100);
    chunk(id, patternBytes(50), 0, 100);
    ASSERT_TRUE(exists(part()));
    m_channel.deleteResponseHandler(id);
    EXPECT_FALSE(exists(part()));
    EXPECT_FALSE(exists(target()));
    EXPECT_TRUE(m_sink.failed().empty());
}

}  // namespace
