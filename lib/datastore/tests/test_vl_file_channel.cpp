// The sync manager's file channel against a scripted Python server: downloads it requests
// ("GetFile" replies with file parts), pushes it offers ("PushFile", pulled by the server), and
// the upload queue and download hand-off that drive both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datastore/file/vl_local_file_identity.h"
#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_upload_queue.h"
#include "datastore/tests/file_channel_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/task/vl_task_group.h"
#include "framework/tests/test_net_support.h"

namespace {

using namespace vl_file_channel_test;
using net_test::logLines;
using net_test::OracleServer;
using vl_session_test::LogCapture;

class FileChannelClientTest : public net_test::ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        m_tasks.start();
        m_queue.setUnavailableListener(&m_heldBack);
    }
    void TearDown() override {
        m_channel.reset();
        m_tasks.cancelAll();
        ClientTest::TearDown();
    }

    // The channel, connected to `server` and open.
    VlFileChannel& connect(const OracleServer& server) {
        m_channel = std::make_unique<VlFileChannel>(true, nullptr, &m_queue);
        m_channel->setDownloadSink(&m_sink);
        m_channel->connect(u"127.0.0.1", server.port(), /*autoReconnect=*/false, /*shared=*/true);
        EXPECT_TRUE(reaches(*m_channel, VlMessageChannel::kOpened));
        return *m_channel;
    }
    std::string local(const std::string& name) const { return m_dir.file(name); }
    // A group at /vl/12/<name> whose member "orig" of `size` bytes is wanted at <dir>/<name>.
    std::unique_ptr<VlFileGroup> wanted(const std::string& name, uint32_t size) {
        return memberGroup(u"/vl/12/" + osUtf8ToWide(name), u"orig", size, local(name), false);
    }
    bool failedWith(const LogCapture& log, const std::string& name, const std::u16string& tail) {
        return vl_test::waitUntil([&] {
            return log.has(u"error", u"File download of /vl/12/" + osUtf8ToWide(name) +
                                         u":orig failed with status " + tail);
        });
    }

    vl_test_process::TempDir m_dir;
    RecordingSink m_sink;
    VlReentrantMutex m_lock;
    VlTaskGroup m_tasks{/*deleteWhenDone=*/true, /*oneAtATime=*/true, nullptr};
    VlFileUploadQueue m_queue{m_lock, m_tasks, [this] { return m_provided; },
                              [this](const VlPath& group, const std::u16string& key) {
                                  std::lock_guard<std::mutex> guard(m_refusedLock);
                                  m_refused.push_back(group.getText() + u":" + key);
                              }};
    std::mutex m_refusedLock;
    std::vector<std::u16string> m_refused;
    // Records the members held back: "<group>:<key> <missing|changed> <file>", and how many
    // were told in each call.
    struct HeldBack : VlUnavailableUploadListener {
        void uploadsUnavailable(const std::vector<VlUnavailableUpload>& uploads) override {
            std::lock_guard<std::mutex> guard(lock);
            for (const VlUnavailableUpload& upload : uploads) {
                told.push_back(upload.groupPath.getText() + u":" + upload.key + u" " +
                               vl_local_file::describe(upload.state) + u" " +
                               upload.localPath.getText());
            }
            batches.push_back(uploads.size());
        }
        void uploadAvailableAgain(const VlUnavailableUpload& upload) override {
            std::lock_guard<std::mutex> guard(lock);
            back.push_back(upload.groupPath.getText() + u":" + upload.key + u" " +
                           upload.localPath.getText());
        }
        std::vector<std::u16string> taken() {
            std::lock_guard<std::mutex> guard(lock);
            return told;
        }
        std::vector<std::u16string> takenBack() {
            std::lock_guard<std::mutex> guard(lock);
            return back;
        }
        std::vector<size_t> batchSizes() {
            std::lock_guard<std::mutex> guard(lock);
            return batches;
        }
        std::mutex lock;
        std::vector<std::u16string> told;
        std::vector<size_t> batches;
        std::vector<std::u16string> back;
    } m_heldBack;
    VlFileChannel* m_provided = nullptr;
    std::unique_ptr<VlFileChannel> m_channel;
};

TEST_F(FileChannelClientTest, DownloadsArriveWholeOrFailWithTheirStatus) {
    const std::string big = m_dir.file("source-big");
    writeFile(big, patternBytes(20 * 1000 * 1000));
    OracleServer server(R"("fileHexLimit": 64, "files": {"gets": {
        "/vl/12/big:orig": [{"path": ")" +
                        big + R"("}],
        "/vl/12/empty:orig": [{"hex": ""}],
        "/vl/12/refused:orig": [{"status": 3, "descrip": "file not available"}],
        "/vl/12/refusedpart:orig": [{"status": 3, "descrip": "FileInfo not found", "hex": "0011"}],
        "/vl/12/nopart:orig": [{"status": 0}],
        "/vl/12/short:orig": [{"path": ")" +
                        big + R"(", "bytes": 60}],
        "/vl/12/huge:orig": [{"hex": "00112233", "cbFile": 4294967295}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    VlFileChannel& channel = connect(server);
    LogCapture log(u"datastore.file.channel", kLogDebug3);
    writeFile(local("short"), "the good copy");

    ASSERT_TRUE(channel.requestDownload(wanted("big", 20 * 1000 * 1000), u"orig"));
    ASSERT_TRUE(channel.requestDownload(wanted("empty", 0), u"orig"));
    for (const char* name : {"refused", "refusedpart", "nopart", "short"}) {
        ASSERT_TRUE(channel.requestDownload(wanted(name, 100), u"orig"));
    }
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_sink.completed().size() == 2; }));
    EXPECT_EQ(sha256Of(local("big")), sha256Of(big));
    EXPECT_EQ(vl_test_process::readFile(local("empty")), "");
    // The part came in many chunks, each written as it arrived.
    size_t chunks = 0;
    for (const std::u16string& line : log.lines()) {
        chunks += line.find(u"of file /vl/12/big:orig") != std::u16string::npos;
    }
    EXPECT_GT(chunks, 20u);

    EXPECT_TRUE(failedWith(log, "refused", u"3 - file not available"));
    EXPECT_TRUE(failedWith(log, "refusedpart", u"3 - FileInfo not found"));
    EXPECT_TRUE(failedWith(log, "nopart", u"3 - invalid offsets"));
    EXPECT_TRUE(failedWith(log, "short", u"3 - invalid offsets"));
    EXPECT_EQ(vl_test_process::readFile(local("short")), "the good copy");

    // A part announced as 4 GiB fails at its header, before its bytes could ever come.
    ASSERT_TRUE(channel.requestDownload(wanted("huge", 100), u"orig"));
    EXPECT_TRUE(failedWith(log, "huge", u"3 - invalid offsets"));
    EXPECT_TRUE(vl_test::waitUntil([&] { return m_sink.failed().size() == 5; }));
    for (const char* name : {"refused", "refusedpart", "nopart", "short", "huge"}) {
        EXPECT_FALSE(exists(local(name) + ".part")) << name;
    }
}

TEST_F(FileChannelClientTest, RepliesWithAnErrorInTheirHeaderEndTheTransfer) {
    // The peer's message layer refuses both requests in the header, with no body status.
    OracleServer server(R"("rules": {
        "GetFile": [{"action": "reply", "status": 3, "statusText": "Could not parse message body"}],
        "PushFile": [{"action": "reply", "status": 3, "statusText": "Could not parse message body"}]})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    LogCapture log(u"datastore.file.channel", kLogError);
    ASSERT_TRUE(m_channel->requestDownload(wanted("refused", 100), u"orig"));
    EXPECT_TRUE(failedWith(log, "refused", u"3 - Could not parse message body"));
    // The failure is told before its receive is let go.
    EXPECT_TRUE(vl_test::waitUntil(
        [&] { return !m_channel->isReceiving(u"orig", VlPath(u"/vl/12/refused")); }));

    writeFile(local("photo"), patternBytes(10));
    auto group = memberGroup(u"/vl/12/photo", u"orig", 10, local("photo"), true);
    group->getFileInfo(u"orig")->setPresentOnServer(false);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 1; }));
    EXPECT_EQ(m_queue.inFlight(), 0u);
}

TEST_F(FileChannelClientTest, APushIsPulledAndItsReplyFreesTheSlot) {
    const std::string source = m_dir.file("photo.orig.jpg");
    writeFile(source, patternBytes(4000));
    // Before its pull the server asks for a member not being pushed, for one byte too many, for
    // one too few, and for the rest of the member past its first byte: only the whole member
    // goes, checked against its digest.
    OracleServer server(R"("files": {"pushes": {"*": [{"gets": [
        {"key": "other", "bytes": 10}, {"bytes": 4001}, {"bytes": 3999},
        {"offset": 1, "bytes": 3999}]}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    auto group = memberGroup(u"/vl/12/photo", u"orig", 4000, source, true);
    group->getFileInfo(u"orig")->setPresentOnServer(false);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 1; }));
    EXPECT_EQ(m_queue.inFlight(), 0u);

    const std::vector<std::string> pushes = server.lines({R"("type":"PushFile")", R"("recv")"});
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_NE(pushes[0].find(R"("fields":{"bytes_requested":{"uint":4000},)"
                             R"("group_key":{"string":"orig"},"group_path":{"path":)"
                             R"("/vl/12/photo"},"offset":{"uint":0}})"),
              std::string::npos)
        << pushes[0];
    const std::vector<std::string> pulled = server.lines({R"("event":"pulled")"});
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_NE(pulled[0].find(sha256Of(source)), std::string::npos) << pulled[0];
    const std::vector<std::string> refusals = server.lines(
        {R"("type":"GetFile")", R"("flags":1,)", R"("recv")",
         R"("descrip":{"string":"invalid request length/offset"})", R"("status":{"uint":3})"});
    EXPECT_EQ(refusals.size(), 4u) << server.log();
    const std::vector<std::string> served =
        server.lines({R"("type":"GetFile")", R"("flags":3,)", R"("recv")"});
    ASSERT_EQ(served.size(), 1u);
    EXPECT_NE(served[0].find(R"("cbFile":4000,)"), std::string::npos);
}

TEST_F(FileChannelClientTest, TheQueuePushesTwoAtATimeHighestPriorityFirst) {
    OracleServer server(R"("files": {"holdPushes": 2, "pushes": {
        "/vl/12/photo:d": [{"pull": false, "status": 3, "descrip": "nope"}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    const std::pair<const char16_t*, uint32_t> members[] = {
        {u"a", 1}, {u"b", 5}, {u"c", 5}, {u"d", 0}};
    for (const auto& [key, priority] : members) {
        const std::string file = local(wideToOsUtf8(key));
        writeFile(file, patternBytes(100));
        auto one = memberGroup(u"/vl/12/photo", key, 100, file, true);
        VlFileInfo info = *one->getFileInfo(key);
        info.setPresentOnServer(false);
        info.setUploadPriority(priority);
        group->addGlobalFile(key, info);
    }
    // Reported twice before anything ended: queued once.
    m_queue.queueFileUpload(*group);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 4; }));
    EXPECT_EQ(m_queue.inFlight(), 0u);

    const std::string log = server.log();
    std::vector<std::string> order;
    for (const std::string& line : logLines(log, R"("type":"PushFile")")) {
        if (line.find(R"("event":"recv")") != std::string::npos) {
            order.push_back(line.substr(line.find(R"("group_key":{"string":")") + 23, 1));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "d"}));
    // The third push went out only after the first reply.
    const size_t firstReply =
        log.find(R"("event":"sent","flags":1,"msgID":1,"status":0,"type":"PushFile")");
    const size_t third = log.find(R"("group_key":{"string":"a"})");
    ASSERT_NE(firstReply, std::string::npos) << log;
    EXPECT_LT(firstReply, third);
    EXPECT_EQ(logLines(log.substr(0, firstReply), R"("type":"PushFile")").size(), 2u);
}

// A push the server refuses is told once and not offered again, not even by a later run; one
// that failed for the moment is, in the same run after its pause.
TEST_F(FileChannelClientTest, ARefusedPushIsToldOnceAndNotOfferedAgain) {
    OracleServer server(R"("files": {"pushes": {
        "/vl/12/photo:denied": [{"pull": false, "status": 2, "descrip": "access denied"}],
        "/vl/12/photo:busy": [{"pull": false, "status": 4, "descrip": "temporary system error"}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    for (const char16_t* key : {u"denied", u"busy"}) {
        const std::string file = local(wideToOsUtf8(key));
        writeFile(file, patternBytes(100));
        VlFileInfo info = *memberGroup(u"/vl/12/photo", key, 100, file, true)->getFileInfo(key);
        info.setPresentOnServer(false);
        group->addGlobalFile(key, info);
    }
    auto pushes = [&](const char* key) {
        return server.lines({R"("type":"PushFile")", R"("recv")", key}).size();
    };
    m_queue.setBusyPauseForTesting(std::chrono::milliseconds(100));
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        m_queue.queueFileUpload(*group);
        // Both members go out together when both are queued; the one that failed for the
        // moment goes again after its pause, and between its pushes nothing is on its way.
        ASSERT_TRUE(vl_test::waitUntil([&] {
            return pushes(R"("string":"busy")") >= 2 * run && m_queue.completedUploads() > 0 &&
                   m_queue.inFlight() == 0;
        }));
        m_queue.clear();  // the end of a run
    }
    EXPECT_EQ(pushes(R"("string":"denied")"), 1u);
    std::lock_guard<std::mutex> guard(m_refusedLock);
    EXPECT_EQ(m_refused, std::vector<std::u16string>{u"/vl/12/photo:denied"});
}

// Only the bytes a member was linked to go up as the member: a file replaced, cut, rewritten or
// gone since is held back and told, once, and goes up once it is back.
TEST_F(FileChannelClientTest, AFileChangedOrGoneSinceItWasLinkedIsNotPushed) {
    OracleServer server(R"("files": {"pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    const std::string linked = patternBytes(4000);
    const char16_t* keys[] = {u"same", u"grown", u"cut", u"rewritten", u"gone"};
    for (const char16_t* key : keys) {
        const std::string file = local(wideToOsUtf8(key));
        writeFile(file, linked);
        VlFileInfo info;
        vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
        group->addGlobalFile(key, info);
    }
    std::string larger = patternBytes(9000);
    larger[0] ^= 0x55;
    writeFile(local("grown"), larger);
    std::filesystem::resize_file(local("cut"), 2000);
    std::string rewritten = linked;
    rewritten[100] ^= 0x01;
    writeFile(local("rewritten"), rewritten);
    std::filesystem::rename(local("gone"), local("gone-elsewhere"));

    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return m_queue.completedUploads() == 1 && m_heldBack.taken().size() == 4; }));
    const std::vector<std::string> pulled = server.lines({R"("event":"pulled")"});
    ASSERT_EQ(pulled.size(), 1u) << server.log();
    EXPECT_NE(pulled[0].find(R"("member":"/vl/12/photo:same")"), std::string::npos) << pulled[0];
    EXPECT_NE(pulled[0].find(sha256Of(local("same"))), std::string::npos) << pulled[0];
    auto told = [&](const char* key, const char* state) {
        return u"/vl/12/photo:" + osUtf8ToWide(key) + u" " + osUtf8ToWide(state) + u" " +
               osUtf8ToWide(local(key));
    };
    // In the members' order, and together: what one look at the files found is one notice.
    EXPECT_EQ(m_heldBack.taken(), (std::vector<std::u16string>{
                                      told("cut", "changed"), told("gone", "missing"),
                                      told("grown", "changed"), told("rewritten", "changed")}));
    EXPECT_EQ(m_heldBack.batchSizes(), std::vector<size_t>{4});

    // Reported again with nothing back: nothing goes and nothing is told again.
    m_queue.queueFileUpload(*group);
    // The file put back where it was: reported again, it goes up, and only it.
    std::filesystem::rename(local("gone-elsewhere"), local("gone"));
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 2; }));
    EXPECT_EQ(server.lines({R"("event":"pulled")"}).size(), 2u);
    EXPECT_EQ(server.lines({R"("event":"pulled")", "/vl/12/photo:gone"}).size(), 1u);
    EXPECT_EQ(m_heldBack.taken().size(), 4u);
}

// A member held back goes up once its file is put back as it was linked, with no report of its
// group: the file itself is watched. Written over again with other bytes, it is neither sent nor
// told again; gone and back, it goes up; and the listener hears that it is whole before its push.
TEST_F(FileChannelClientTest, AHeldBackMemberGoesUpOnceItsFileIsPutBack) {
    OracleServer server(R"("files": {"pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    const std::string linked = patternBytes(4000);
    std::string other = linked;
    other[100] ^= 0x01;
    std::string third = linked;
    third[200] ^= 0x01;
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // the file's bytes in turn ("" is no file)
    };
    const Case cases[] = {
        {"rewritten", {other, third, linked}},
        {"gone", {"", linked}},
    };
    std::vector<std::unique_ptr<VlFileGroup>> groups;
    for (const Case& c : cases) {
        writeFile(local(c.name), linked);
        auto group = std::make_unique<VlFileGroup>();
        group->setPath(VlPath(u"/vl/12/" + osUtf8ToWide(c.name)));
        VlFileInfo info;
        vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(local(c.name))), true);
        group->addGlobalFile(u"orig", info);
        groups.push_back(std::move(group));
    }
    auto put = [&](const Case& c, const std::string& bytes) {
        if (bytes.empty()) {
            std::filesystem::remove(local(c.name));
        } else {
            writeFile(local(c.name) + ".new", bytes);
            std::filesystem::rename(local(c.name) + ".new", local(c.name));
        }
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        put(cases[i], cases[i].writes[0]);
        m_queue.queueFileUpload(*groups[i]);
    }
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_heldBack.taken().size() == 2; }));
    // Each further writing but the last leaves the member held: nothing goes, nothing is told.
    put(cases[0], cases[0].writes[1]);
    std::this_thread::sleep_for(VlFileUploadQueue::kHeldLook * 2);
    EXPECT_EQ(server.received("PushFile"), 0u);
    EXPECT_EQ(m_heldBack.taken().size(), 2u);
    EXPECT_TRUE(m_heldBack.takenBack().empty());

    for (const Case& c : cases) {
        put(c, c.writes.back());
    }
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 2; }));
    for (const Case& c : cases) {
        EXPECT_EQ(server
                      .lines({R"("event":"pulled")", "/vl/12/" + std::string(c.name) + ":orig",
                              sha256Of(local(c.name))})
                      .size(),
                  1u)
            << c.name << "\n"
            << server.log();
    }
    std::vector<std::u16string> back = m_heldBack.takenBack();
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<std::u16string>{
                        u"/vl/12/gone:orig " + osUtf8ToWide(local("gone")),
                        u"/vl/12/rewritten:orig " + osUtf8ToWide(local("rewritten"))}));
    EXPECT_EQ(m_heldBack.taken().size(), 2u);
}

// Members held back one after another (their groups reported apart, their checks between pushes)
// are told together, as the person met them.
TEST_F(FileChannelClientTest, MembersHeldBackAMomentApartAreToldTogether) {
    OracleServer server(R"("files": {"pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    std::vector<std::unique_ptr<VlFileGroup>> groups;
    for (const char* name : {"first", "second"}) {
        const std::string file = local(name);
        writeFile(file, patternBytes(1000));
        auto group = std::make_unique<VlFileGroup>();
        group->setPath(VlPath(u"/vl/12/" + osUtf8ToWide(name)));
        VlFileInfo info;
        vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
        group->addGlobalFile(u"orig", info);
        std::filesystem::remove(file);
        groups.push_back(std::move(group));
    }
    m_queue.queueFileUpload(*groups[0]);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.inFlight() == 0; }));
    m_queue.queueFileUpload(*groups[1]);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_heldBack.taken().size() == 2; }));
    EXPECT_EQ(m_heldBack.batchSizes(), std::vector<size_t>{2});
}

// What this process has read from files and sockets so far (/proc/self/io "rchar").
uint64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") {
            return value;
        }
    }
    return 0;
}

// A large member's bytes are read once, by the connection as it sends them: not before its push.
// Once they failed as they were sent, its look before a push reads every byte, and it does so
// without the queue's lock (the sync manager's), so that what reads the sync's state meanwhile
// (its status, the meter's figures) does not wait for the read.
TEST_F(FileChannelClientTest, ALargeFileIsReadBeforeItsPushOnlyOnceItsBytesFailed) {
    OracleServer server(R"("files": {"pushes": {"*": [{"pull": false, "status": 3,
        "descrip": "not now"}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    // Sparse: a long read that costs no disk.
    const std::string file = local("large");
    writeFile(file, "");
    std::filesystem::resize_file(file, 256u << 20);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/large"));
    VlFileInfo info;
    vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
    group->addGlobalFile(u"orig", info);

    const uint64_t readBefore = bytesReadByThisProcess();
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("PushFile") == 1; }));
    EXPECT_LT(bytesReadByThisProcess() - readBefore, 1u << 20);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.inFlight() == 0; }));

    m_queue.pushRead(group->getPath(), u"orig", VlFilePartRead{});
    m_queue.clear();  // the end of a run: the next one reads it first
    // The file open, seen from its descriptor: the digest is being read.
    auto reading = [&] {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            if (std::filesystem::read_symlink(fd.path(), error).string() == file) {
                return true;
            }
        }
        return false;
    };
    std::thread reporter([&] { m_queue.queueFileUpload(*group); });
    ASSERT_TRUE(vl_test::waitUntil(reading));
    // The report that started the check lets go of the lock a moment after the read began.
    bool lockFree = false;
    while (!lockFree && reading()) {
        lockFree = m_lock.try_lock();
        if (lockFree) {
            m_lock.unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reporter.join();
    EXPECT_TRUE(lockFree) << "the queue's lock was held while the file was read";
    // Its bytes are the ones linked: it goes, and is not held back.
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("PushFile") == 2; }));
    EXPECT_TRUE(m_heldBack.taken().empty());
}

// A member's file written over in place keeping its size and time passes the look before its
// push; the connection finds its bytes other than its digest as it sends them. The server never
// has them whole, the member is held back as changed and told, and from then on its look reads
// every byte: it is not pushed again until its bytes are back.
TEST_F(FileChannelClientTest, AFileWrittenOverKeepingItsTimeIsHeldBackOnceItsBytesAreSent) {
    OracleServer server(R"("files": {"pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    const std::string file = local("photo");
    const std::string linked = patternBytes(1 << 20);
    writeFile(file, linked);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    VlFileInfo info;
    vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
    group->addGlobalFile(u"orig", info);
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(file);
    auto writeKeepingTime = [&](const std::string& bytes) {
        writeFile(file, bytes);
        std::filesystem::last_write_time(file, time);
    };
    std::string rewritten = linked;
    rewritten[700000] ^= 0x01;
    writeKeepingTime(rewritten);
    const std::u16string told = u"/vl/12/photo:orig changed " + osUtf8ToWide(file);

    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return !m_heldBack.taken().empty(); }));
    EXPECT_EQ(m_heldBack.taken(), std::vector<std::u16string>{told});
    ASSERT_TRUE(vl_test::waitUntil([&] { return !server.lines({R"("event":"closed")"}).empty(); }))
        << server.log();
    EXPECT_TRUE(server.lines({R"("event":"pulled")"}).empty()) << server.log();

    // The next run, on a new connection: held back by its look, with no push.
    m_queue.clear();
    m_provided = &connect(server);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_heldBack.taken().size() == 2; }));
    EXPECT_EQ(m_heldBack.taken(), (std::vector<std::u16string>{told, told}));
    EXPECT_EQ(server.received("PushFile"), 1u);

    // Its bytes back, its time kept: it goes up, as the bytes linked.
    writeKeepingTime(linked);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 1; }));
    const std::vector<std::string> pulled = server.lines({R"("event":"pulled")"});
    ASSERT_EQ(pulled.size(), 1u) << server.log();
    EXPECT_NE(pulled[0].find(sha256Of(file)), std::string::npos) << pulled[0];
}

// A file whose time moved but not its bytes (touched, or copied back over itself) still holds the
// member: its look reads it, and it goes up, told to nobody.
TEST_F(FileChannelClientTest, AFileWhoseTimeMovedButNotItsBytesGoesUp) {
    OracleServer server(R"("files": {"pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    const std::string file = local("photo");
    writeFile(file, patternBytes(1 << 20));
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    VlFileInfo info;
    vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
    group->addGlobalFile(u"orig", info);
    std::filesystem::last_write_time(
        file, std::filesystem::last_write_time(file) + std::chrono::hours(1));

    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_queue.completedUploads() == 1; }));
    const std::vector<std::string> pulled = server.lines({R"("event":"pulled")"});
    ASSERT_EQ(pulled.size(), 1u) << server.log();
    EXPECT_NE(pulled[0].find(sha256Of(file)), std::string::npos) << pulled[0];
    EXPECT_TRUE(m_heldBack.taken().empty());
}

// A file that changes after the queue let its push go is caught where its bytes are read.
TEST_F(FileChannelClientTest, AFileChangedWhileItsPushWaitsIsNotSent) {
    OracleServer server(R"("files": {"holdPushes": 2, "holdSeconds": 3, "pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    const std::string file = local("photo");
    writeFile(file, patternBytes(4000));
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    VlFileInfo info;
    vl_local_file::linkWithIdentity(info, VlPath(osUtf8ToWide(file)), true);
    group->addGlobalFile(u"orig", info);
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("PushFile") == 1; }));
    std::string larger = patternBytes(9000);
    larger[0] ^= 0x55;
    writeFile(file, larger);
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return m_queue.completedUploads() == 1 && !server.lines({R"("event":"pulled")"}).empty();
    }));
    const std::vector<std::string> pulled = server.lines({R"("event":"pulled")"});
    ASSERT_EQ(pulled.size(), 1u) << server.log();
    EXPECT_NE(pulled[0].find(R"("size":0)"), std::string::npos) << pulled[0];
    EXPECT_EQ(
        server
            .lines({R"("type":"GetFile")", R"("flags":1,)", R"("recv")", R"("status":{"uint":4})"})
            .size(),
        1u)
        << server.log();
}

// A member linked without a kept identity (a copy the program made, or one linked before
// identities were kept) goes up only as the bytes its check read: its file rewritten in place
// after its push was offered, keeping its size and time, never reaches the server whole.
TEST_F(FileChannelClientTest, AMemberWithoutAKeptIdentityGoesUpOnlyAsTheBytesItsCheckRead) {
    OracleServer server(R"("files": {"holdPushes": 2, "holdSeconds": 1, "pushes": {"*": [{}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    const std::string file = local("photo");
    const std::string linked = patternBytes(4000);
    writeFile(file, linked);
    auto group = memberGroup(u"/vl/12/photo", u"orig", 4000, file, true);
    group->getFileInfo(u"orig")->setPresentOnServer(false);
    ASSERT_FALSE(group->getFileInfo(u"orig")->hasLocalIdentity());
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return server.received("PushFile") == 1; }));
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(file);
    std::string rewritten = linked;
    rewritten[100] ^= 0x01;
    writeFile(file, rewritten);
    std::filesystem::last_write_time(file, time);
    ASSERT_TRUE(vl_test::waitUntil([&] { return !server.lines({R"("event":"closed")"}).empty(); }))
        << server.log();
    EXPECT_TRUE(server.lines({R"("event":"pulled")"}).empty()) << server.log();
}

// A push answered "in progress" (the server's receive of the member may belong to a connection
// that went silent) is offered again on the same connection after a pause that doubles with each
// such answer; any other answer of status 3 ends the member's upload for the run.
TEST_F(FileChannelClientTest, APushAnsweredInProgressIsOfferedAgainAfterAPause) {
    OracleServer server(R"("files": {"pushes": {
        "/vl/12/photo:busy": [{"pull": false, "status": 3, "descrip": "in progress"},
                              {"pull": false, "status": 3, "descrip": "in progress"}, {}],
        "/vl/12/photo:copy": [{"pull": false, "status": 3, "descrip": "replicated file"}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    m_queue.setBusyPauseForTesting(std::chrono::milliseconds(200));
    LogCapture log(u"datastore.sync.manager", kLogInfo);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/photo"));
    for (const char16_t* key : {u"busy", u"copy"}) {
        const std::string file = local(wideToOsUtf8(key));
        writeFile(file, patternBytes(100));
        VlFileInfo info = *memberGroup(u"/vl/12/photo", key, 100, file, true)->getFileInfo(key);
        info.setPresentOnServer(false);
        group->addGlobalFile(key, info);
    }
    auto pushes = [&](const char* key) {
        return server.lines({R"("type":"PushFile")", R"("recv")", key}).size();
    };
    m_queue.queueFileUpload(*group);
    ASSERT_TRUE(
        vl_test::waitUntil([&] { return server.lines({R"("event":"pulled")"}).size() == 1; }));
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return m_queue.completedUploads() == 2 && m_queue.inFlight() == 0; }));
    EXPECT_EQ(pushes(R"("string":"busy")"), 3u);
    EXPECT_EQ(pushes(R"("string":"copy")"), 1u);
    EXPECT_TRUE(log.has(u"info",
                        u"upload of /vl/12/photo:busy is in progress elsewhere; offered "
                        u"again in 200 ms"));
    EXPECT_TRUE(log.has(u"info",
                        u"upload of /vl/12/photo:busy is in progress elsewhere; offered "
                        u"again in 400 ms"));
}

TEST_F(FileChannelClientTest, ADequeuedUploadIsDiscardedAtTheFront) {
    LogCapture log(u"datastore.sync.manager", kLogDebug2);
    auto group = memberGroup(u"/vl/12/gone", u"orig", 10, local("gone"), true);
    group->getFileInfo(u"orig")->setPresentOnServer(false);
    // No channel yet: the entry waits in the queue.
    m_queue.queueFileUpload(*group);
    m_queue.dequeueFileUpload(*group);
    OracleServer server;
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    m_queue.serviceUploadQueue();
    EXPECT_TRUE(log.has(u"debug2", u"dequeueing upload /vl/12/gone:orig"));
    EXPECT_TRUE(log.has(
        u"debug2", u"Upload of file /vl/12/gone:orig cancelled prior to dequeue.  Discarding."));
    EXPECT_EQ(server.received("PushFile"), 0u);
    EXPECT_EQ(m_queue.inFlight(), 0u);
}

TEST_F(FileChannelClientTest, RequestedDownloadsOfAGroupGoOutOnePerMember) {
    const std::string big = m_dir.file("source");
    writeFile(big, patternBytes(100));
    OracleServer server(R"("files": {"gets": {"*": [{"path": ")" + big + R"("}]}})");
    ASSERT_NE(server.port(), 0) << server.err();
    m_provided = &connect(server);
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(u"/vl/12/album"));
    for (const char16_t* key : {u"a", u"b", u"c", u"local"}) {
        const std::string file = local(wideToOsUtf8(key));
        auto one = memberGroup(u"/vl/12/album", key, 100, file, std::u16string(key) == u"local");
        VlFileInfo info = *one->getFileInfo(key);
        info.setDownloadRequested(true);
        group->addGlobalFile(key, info);
    }
    m_queue.handleDownloadRequest(std::move(group));
    ASSERT_TRUE(vl_test::waitUntil([&] { return m_sink.completed().size() == 3; }));
    EXPECT_EQ(server.received("GetFile"), 3u);
    for (const char* key : {"a", "b", "c"}) {
        EXPECT_EQ(sha256Of(local(key)), sha256Of(big)) << key;
    }
    EXPECT_FALSE(exists(local("local")));
}

}  // namespace
