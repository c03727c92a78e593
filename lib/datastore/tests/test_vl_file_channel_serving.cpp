// The serving file channel against a scripted Python client: "GetFile" served from this
// process's store with the peer's rights, and "PushFile" checked against the store and the
// quota, pulled, recorded and answered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/file/vl_member_receives.h"
#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/filechannel/vl_file_saver.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_quota_reservations.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/file_channel_test_support.h"
#include "datastore/tests/relay_test_support.h"
#include "datastore/tests/volume_photo_support.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_user_usage.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/tests/test_metric_support.h"

namespace {

using namespace vl_file_channel_test;
using namespace vl_relay_test;

// The service domain's directory of users: every user keeps its files under `root`/<id>.
class UserDirectory : public VlTestAuthHandler {
  public:
    explicit UserDirectory(std::string root) : m_root(std::move(root)) {}
    bool getUserById(int32_t id, std::unique_ptr<VlUser>& user) override {
        user = std::make_unique<VlUser>();
        user->setUserId(id);
        user->setFileServerPath(VlPath(osUtf8ToWide(m_root)));
        return true;
    }

  private:
    std::string m_root;
};

std::string hexOf(const std::string& bytes) {
    const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Sets the quiet limit of pulls (and the pause limit: the same, unless given) for one test.
struct QuietLimit {
    explicit QuietLimit(std::chrono::milliseconds limit) : QuietLimit(limit, limit) {}
    QuietLimit(std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
        VlMemberReceives::instance().setQuietLimitsForTesting(limit, pause);
    }
    ~QuietLimit() {
        VlMemberReceives::instance().setQuietLimitsForTesting(VlMemberReceives::kQuietLimit,
                                                              VlMemberReceives::kPauseLimit);
    }
};

// Sets the grace and floor of the pace for one test.
struct Pace {
    Pace(std::chrono::milliseconds grace, int64_t floor) {
        VlMemberReceives::instance().setPaceForTesting(grace, floor);
    }
    ~Pace() {
        VlMemberReceives::instance().setPaceForTesting(VlMemberReceives::kPaceGrace,
                                                       VlMemberReceives::kFloorBytesPerSecond);
    }
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileChannelServingTest : public RelayLoopbackTest {
  protected:
    void SetUp() override {
        RelayLoopbackTest::SetUp();
        m_handler.addUser(u"five", {u"pw5", 5, u"Five"});
        VlAuthManager::instance().registerHandler(std::u16string(kServiceDomain), &m_users);
        VlDatastoreAllocator::instance().addFileServerPath(VlPath(osUtf8ToWide(serverRoot())));
        VlQuotaManager::instance().resetForTesting();
        VlFileChannel::setSaveFailureForTesting(0);
    }
    void TearDown() override {
        VlFileChannel::setSaveFailureForTesting(0);
        VlFileChannel::setUploadSavedHookForTesting(nullptr);
        RelayLoopbackTest::TearDown();
        VlDatastoreAllocator::instance().resetForTesting();
        VlQuotaManager::instance().resetForTesting();
    }

    std::string serverRoot() const { return m_dir.path() + "/srv"; }

    // Stores a group with the member "orig" (".jpg") of `size` bytes; typed as a photo so that
    // the quota applies.
    void storeGroup(const std::u16string& path, uint32_t size, const std::string& localPath,
                    bool haveLocal, bool replica = false, bool onServer = true) {
        auto group = memberGroup(path, u"orig", size, localPath, haveLocal);
        VlFileInfo* info = group->getFileInfo(u"orig");
        info->setPresentOnServer(onServer);
        if (replica) {
            info->setSourceFilePath(VlPath(u"/vl/5/source"));
        }
        VlRecord record(group->getRecord());
        record.setObjectType(VlObjectType(vl_photo_test::kPhotoType), true);
        ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    }

    // Stores a group whose member "orig" of `size` bytes is the server's file `served`, on the
    // server or not, its data synced at `syncTime`.
    void storeServed(const std::u16string& path, uint32_t size, const std::string& served,
                     bool present, int64_t syncTime) {
        auto group = memberGroup(path, u"orig", size, served, present);
        VlFileInfo* info = group->getFileInfo(u"orig");
        info->setPresentOnServer(present);
        info->setFileDataSyncTime(VlTimestamp{syncTime, 0});
        VlRecord record(group->getRecord());
        ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    }

    std::unique_ptr<VlFileGroup> storedGroup(const std::u16string& path) {
        std::unique_ptr<VlRecord> record;
        EXPECT_EQ(store().getRecord(vl_volume_test::superuserToken(), VlPath(path), record), 0);
        auto object = VlDatastoreObject::createFromRecord(std::move(record));
        return std::unique_ptr<VlFileGroup>(dynamic_cast<VlFileGroup*>(object.release()));
    }

    // hello, login and a file channel (or two) on the connection.
    static std::string opening(const std::string& user, const std::string& password,
                               int channels = 1) {
        std::string steps =
            R"({"op": "hello", "agent": "velmorant/apps/photos/desktop", "version": "3.1"},
               {"op": "auth", "username": ")" +
            user + R"(", "domain": "d", "password": ")" + password +
            R"(", "expect": {"body/authenticationResult": 4}})";
        for (int id = 1; id <= channels; ++id) {
            steps += R"(, {"op": "createchannel", "channelID": )" + std::to_string(id) +
                     R"(, "objectType": "VlFileChannel", "expect": {"status": 0}})";
        }
        return steps;
    }
    static std::string fileMsg(const std::string& group, const std::string& key, long long offset,
                               long long bytes) {
        return R"({"otype": "VlFileMsg", "fields": {"group_path": {"path": ")" + group +
               R"("}, "group_key": {"string": ")" + key + R"("}, "offset": {"uint": )" +
               std::to_string(offset) + R"(}, "bytes_requested": {"uint": )" +
               std::to_string(bytes) + "}}}";
    }
    // A request on `channel` whose reply must carry status and text.
    static std::string refused(const std::string& type, const std::string& body, int status,
                               const std::string& text, int channel = 1) {
        return R"(, {"op": "request", "channel": )" + std::to_string(channel) + R"(, "type": ")" +
               type + R"(", "body": )" + body + R"(, "expect": {"flags": 1, "status": 0,
               "body/fields/status/uint": )" +
               std::to_string(status) + R"(, "body/fields/descrip/string": ")" + text + R"("}})";
    }
    static net_test::ScriptRun run(uint16_t port, const std::string& steps) {
        return net_test::runScript(port, "[" + steps + "]");
    }

    vl_test_process::TempDir m_dir;
    UserDirectory m_users{m_dir.path() + "/srv"};
};

TEST_F(FileChannelServingTest, GetFileServesTheMembersBytesWithThePeersRights) {
    // The server's own file of the member: under its owner's folder, named after the member.
    const std::string source = serverRoot() + "/vl/12/photo.orig.jpg";
    vl_test_process::run("/bin/mkdir", {"-p", serverRoot() + "/vl/12"});
    writeFile(source, patternBytes(5000));
    writeFile(m_dir.file("first10"), patternBytes(10));
    storeGroup(u"/vl/12/photo", 5000, source, true);
    storeGroup(u"/vl/12/away", 5000, source, false);  // the file is there, the flag says not
    storeGroup(u"/vl/13/other", 5000, source, true);  // another user's, no ACL
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 12, 1000));

    const std::string steps =
        opening("u", "secret") +
        refused("GetFile", fileMsg("/vl/12/photo", "orig", 1, 5000), 3, "invalid offset") +
        R"(, {"op": "request", "channel": 1, "type": "GetFile", "body": )" +
        fileMsg("/vl/12/photo", "orig", 0, 5000) +
        R"(, "expect": {"flags": 3, "cbFile": 5000, "body/fields/status/uint": 0,
             "body/fields/descrip/string": "", "fileSha256": ")" +
        sha256Of(source) + R"("}})" +
        R"(, {"op": "request", "channel": 1, "type": "GetFile", "body": )" +
        fileMsg("/vl/12/photo", "orig", 0, 10) +
        R"(, "expect": {"flags": 3, "cbFile": 10, "fileSha256": ")" +
        sha256Of(m_dir.file("first10")) + R"("}})" +
        refused("GetFile", fileMsg("/vl/12/photo", "orig", 0, 5001), 3,
                "invalid request length/offset") +
        refused("GetFile", fileMsg("/vl/12/away", "orig", 0, 5000), 3, "file not available") +
        refused("GetFile", fileMsg("/vl/12/none", "orig", 0, 5000), 3, "FileInfo not found") +
        refused("GetFile", fileMsg("/vl/13/other", "orig", 0, 5000), 2, "access denied") +
        refused("GetFile", fileMsg("/vl/12/quota", "orig", 0, 5000), 3,
                "invalid or corrupt FileGroup") +
        refused("GetFile", fileMsg("/vl/12/photo", "thumb", 0, 5000), 3, "invalid group key");
    const net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
}

// A member recorded on the server whose file is gone from the disk, or is not whole, is put
// right at the first GetFile: recorded as not there, so that the program that holds it pushes it
// again, and answered as such. The check is made under the member's receive, with the record as
// it then stands: a member a push holds (its save and its file's rename may be under way) is only
// answered, and a file a push put in place after the asker read its record is the record's. The
// file that is not whole goes with the record's claim on it.
TEST_F(FileChannelServingTest, AServedFileLostFromTheDiskIsRecordedAsNotThere) {
    const std::string folder = serverRoot() + "/vl/12";
    vl_test_process::run("/bin/mkdir", {"-p", folder});
    writeFile(folder + "/short.orig.jpg", patternBytes(4000));
    writeFile(folder + "/replaced.orig.jpg", patternBytes(5000));
    for (const char* leaf : {"lost", "short", "held", "replaced"}) {
        storeGroup(u"/vl/12/" + osUtf8ToWide(leaf), 5000, folder + "/" + leaf + ".orig.jpg", true);
    }
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 12, 1000));
    const std::shared_ptr<VlMemberReceive> push =
        VlMemberReceives::instance().claim(u"/vl/12/held/orig");
    ASSERT_NE(push, nullptr);
    std::string steps = opening("u", "secret");
    for (const char* leaf : {"lost", "short", "held", "lost"}) {
        steps += refused("GetFile", fileMsg(std::string("/vl/12/") + leaf, "orig", 0, 5000), 3,
                         "file not available");
    }
    const net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    // Asked with the record of before a push replaced the file with one of 5000 bytes.
    EXPECT_FALSE(VlFileManager::instance().checkServedFile(
        VlPath(u"/vl/12/replaced"), u"orig", VlPath(osUtf8ToWide(folder + "/replaced.orig.jpg")),
        4000));
    for (const char* leaf : {"lost", "short"}) {
        SCOPED_TRACE(leaf);
        const VlFileInfo* info = storedGroup(u"/vl/12/" + osUtf8ToWide(leaf))->getFileInfo(u"orig");
        EXPECT_FALSE(info->isPresentOnServer());
        EXPECT_FALSE(info->hasLocalCopy());
    }
    for (const char* leaf : {"held", "replaced"}) {
        SCOPED_TRACE(leaf);
        EXPECT_TRUE(storedGroup(u"/vl/12/" + osUtf8ToWide(leaf))
                        ->getFileInfo(u"orig")
                        ->isPresentOnServer());
    }
    // A file no member keeps any more is not kept on the disk either.
    EXPECT_FALSE(exists(folder + "/short.orig.jpg"));
    EXPECT_EQ(contentsOf(folder + "/replaced.orig.jpg"), patternBytes(5000));
    // Once the push is gone the member is judged as any other.
    VlMemberReceives::instance().release(*push);
    EXPECT_FALSE(VlFileManager::instance().checkServedFile(
        VlPath(u"/vl/12/held"), u"orig", VlPath(osUtf8ToWide(folder + "/held.orig.jpg")), 5000));
    EXPECT_FALSE(storedGroup(u"/vl/12/held")->getFileInfo(u"orig")->isPresentOnServer());
}

// A file the serving store keeps for a member goes once a change that keeps it no more has
// committed, and only then: a removal the store refuses leaves it, and a record that names a
// file that is not its own member's (as an older store may hold) never takes that file with it.
// A file a push puts in place after its group's removal committed goes as it lands.
TEST_F(FileChannelServingTest, KeptFilesGoOnlyWithTheirRecords) {
    const std::string folder = serverRoot() + "/vl/5";
    vl_test_process::run("/bin/mkdir", {"-p", folder});
    const int64_t now = VlTimestamp::now().seconds;
    std::vector<std::string> files;
    for (const char* leaf : {"kept", "naming", "live"}) {
        files.push_back(folder + "/" + leaf + ".orig.jpg");
        writeFile(files.back(), patternBytes(2000));
    }
    const std::string& kept = files[0];
    const std::string& live = files[2];
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    storeServed(u"/vl/5/kept", 2000, kept, true, now);
    storeServed(u"/vl/5/naming", 2000, live, true, now);
    storeServed(u"/vl/5/live", 2000, live, true, now);
    EXPECT_EQ(store().removeRecord(vl_volume_test::userToken(6), VlPath(u"/vl/5/kept"), 0), 2);
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(store().removeRecord(vl_volume_test::userToken(5), VlPath(u"/vl/5/naming"), 0), 0);
    EXPECT_TRUE(exists(live));
    EXPECT_TRUE(exists(files[1]));  // named by no record: not the store's to remove
    EXPECT_EQ(store().removeRecord(vl_volume_test::userToken(5), VlPath(u"/vl/5/kept"), 0), 0);
    EXPECT_FALSE(exists(kept));

    VlFileManager& manager = VlFileManager::instance();
    writeFile(kept, patternBytes(2000));
    EXPECT_FALSE(
        manager.keepsPlacedFile(VlPath(u"/vl/5/kept"), u"orig", VlPath(osUtf8ToWide(kept))));
    EXPECT_FALSE(exists(kept));
    EXPECT_TRUE(
        manager.keepsPlacedFile(VlPath(u"/vl/5/live"), u"orig", VlPath(osUtf8ToWide(live))));
    EXPECT_TRUE(exists(live));
}

// What a service that ended between a save that recorded a pushed file and the file's rename
// left on the disk is settled at the next start, before any peer is served: a received file
// takes the served file's place when its record says the member is there with that file, and
// goes otherwise; a file that is no member's is left alone.
TEST_F(FileChannelServingTest, ReceivedFilesLeftOverAreSettledAsTheirRecordsSay) {
    const std::string folder = serverRoot() + "/vl/5";
    vl_test_process::run("/bin/mkdir", {"-p", folder});
    const int64_t saved = VlTimestamp::now().seconds - 600;
    const std::string fresh(3000, 'n');
    struct Case {
        const char* leaf;
        bool stored;      // a record of the group is stored
        bool present;     // it says the member is on the server
        uint32_t size;    // the member's size it records
        std::string old;  // the served file ("" none)
        int64_t whole;    // when the received file was whole, from the save's time
        bool placed;
    };
    const Case cases[] = {
        // The save was recorded; the rename never came.
        {"first", true, true, 3000, "", -5, true},
        {"replaced", true, true, 3000, std::string(2000, 'o'), -5, true},
        {"same_size", true, true, 3000, std::string(3000, 'o'), -5, true},
        // A later push whose save never came; the served file is the recorded one.
        {"later", true, true, 3000, std::string(3000, 'o'), 60, false},
        // No save recorded the received file.
        {"unrecorded", true, false, 3000, "", -5, false},
        {"other_size", true, true, 2999, "", -5, false},
        {"gone", false, true, 3000, std::string(3000, 'o'), -5, false},
    };
    for (const Case& c : cases) {
        const std::string served = folder + "/" + c.leaf + ".orig.jpg";
        if (c.stored) {
            storeServed(u"/vl/5/" + osUtf8ToWide(c.leaf), c.size, served, c.present, saved);
        }
        if (!c.old.empty()) {
            writeFile(served, c.old);
        }
        writeFile(served + ".part", fresh);
        const timespec when[2] = {{saved + c.whole, 0}, {saved + c.whole, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (served + ".part").c_str(), when, 0), 0);
    }
    // Files named so that they are no member's.
    const std::vector<std::string> others = {serverRoot() + "/notes.part", folder + "/x.part",
                                             serverRoot() + "/vl/5.orig.jpg.part"};
    for (const std::string& other : others) {
        writeFile(other, fresh);
    }

    VlFileManager::instance().settleLeftoverReceivedFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        const std::string served = folder + "/" + c.leaf + ".orig.jpg";
        EXPECT_FALSE(exists(served + ".part"));
        if (c.placed) {
            EXPECT_EQ(contentsOf(served), fresh);
        } else if (c.old.empty()) {
            EXPECT_FALSE(exists(served));
        } else {
            EXPECT_EQ(contentsOf(served), c.old);
        }
    }
    for (const std::string& other : others) {
        EXPECT_TRUE(exists(other)) << other;
    }
}

TEST_F(FileChannelServingTest, GetFileSendsNoFileButTheMembersOwnWhateverTheRecordNames) {
    // Files the server can read, none of them the member's own: a system file, one beside the
    // server's folder, a path leading out of it, and another member's file of the same user.
    const std::string own = serverRoot() + "/vl/12/photo.orig.jpg";
    vl_test_process::run("/bin/mkdir", {"-p", serverRoot() + "/vl/12"});
    writeFile(own, patternBytes(5000));
    const std::string beside = m_dir.file("beside.txt");
    writeFile(beside, std::string(100, 'b'));
    const std::vector<std::pair<std::u16string, std::string>> targets = {
        {u"/vl/12/sys", "/etc/passwd"},
        {u"/vl/12/beside", beside},
        {u"/vl/12/up", serverRoot() + "/../beside.txt"},
        {u"/vl/12/other", own},
    };
    for (const auto& [group, target] : targets) {
        storeGroup(group, static_cast<uint32_t>(std::filesystem::file_size(target)), target, true);
    }
    storeGroup(u"/vl/12/photo", 5000, own, true);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 12, 1000));
    const metric_test::LogCapture errors(u"datastore.file.channel", kLogError);

    std::string steps = opening("u", "secret");
    for (const auto& [group, target] : targets) {
        steps += refused("GetFile",
                         fileMsg(wideToOsUtf8(group), "orig", 0,
                                 static_cast<long long>(std::filesystem::file_size(target))),
                         2, "access denied");
    }
    // The member's own file still goes.
    steps += R"(, {"op": "request", "channel": 1, "type": "GetFile", "body": )" +
             fileMsg("/vl/12/photo", "orig", 0, 5000) +
             R"(, "expect": {"flags": 3, "fileSha256": ")" + sha256Of(own) + R"("}})";
    const net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    // The first refusal is logged with the peer's user; those of the same kind that follow
    // within the period are only counted, whatever paths they named.
    EXPECT_EQ(errors.matching(u"GetFile refused for user 12").size(), 1u);
    EXPECT_EQ(errors.matching(u"names the file /etc/passwd, not the member's own file").size(), 1u);
}

TEST_F(FileChannelServingTest, AnAcceptedPushIsPulledRecordedAndOnlyThenAnswered) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    // What the push holds against the quota when its save is answered.
    static std::atomic<int64_t> s_heldWhenSaved{-1};
    s_heldWhenSaved.store(-1);
    VlFileChannel::setUploadSavedHookForTesting([] {
        s_heldWhenSaved.store(
            VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg));
    });
    const std::string steps =
        opening("five", "pw5") +
        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + R"(}, {"op": "serveGet", "path": ")" + source +
        R"("}, {"op": "expect", "type": "PushFile", "expect": {"flags": 1,
               "body/fields/status/uint": 0, "body/fields/descrip/string": ""}})";
    const net_test::ScriptRun result = run(m_port, steps);
    ASSERT_EQ(result.exitCode, 0) << result.err << result.log;
    // The pull asked for the whole member from offset 0.
    EXPECT_EQ(logLines(result.log, R"("fields":{"bytes_requested":{"uint":3000},)"
                                   R"("group_key":{"string":"orig"},"group_path":{"path":)"
                                   R"("/vl/5/photo"},"offset":{"uint":0}})")
                  .size(),
              1u)
        << result.log;

    // The save that recorded its bytes gave its hold back: they never count twice.
    EXPECT_EQ(s_heldWhenSaved.load(), 0);
    const std::string landed = serverRoot() + "/vl/5/photo.orig.jpg";
    EXPECT_EQ(sha256Of(landed), sha256Of(source));
    EXPECT_FALSE(exists(landed + ".part"));
    // The reply came after the save: the stored record already says so, as the independent
    // decoder reads it.
    std::unique_ptr<VlRecord> stored;
    ASSERT_EQ(store().getRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/5/photo"), stored),
              0);
    const vl_ds_test::OracleTree tree = vl_ds_test::oracleTree(*stored);
    EXPECT_EQ(tree.at("global_map/orig/PresentOnServer").payload, "1");
    EXPECT_EQ(tree.at("global_map/orig/HaveLocalCopy").payload, "1");
    EXPECT_EQ(tree.at("global_map/orig/cb_local").payload, "3000");
    // Set, in whole seconds.
    const std::string syncTime = tree.at("global_map/orig/FileDataSyncTime").payload;
    EXPECT_NE(syncTime, "0.0");
    EXPECT_EQ(syncTime.substr(syncTime.size() - 2), ".0") << syncTime;
    const auto group = storedGroup(u"/vl/5/photo");
    ASSERT_NE(group, nullptr);
    const VlFileInfo* info = group->getFileInfo(u"orig");
    EXPECT_TRUE(info->isPresentOnServer());
    EXPECT_TRUE(info->hasLocalCopy());
    EXPECT_EQ(info->getCbLocal(), 3000u);
    EXPECT_NE(info->getFileDataSyncTime().seconds, 0);
    EXPECT_EQ(info->getFileDataSyncTime().microseconds, 0u);
    EXPECT_EQ(info->getLocalPath().getText(), osUtf8ToWide(landed));
    // What the file put in place is, as stat(1) reads it, recorded locally with the save.
    const vl_ds_test::OracleField identity = tree.at("global_map/orig/ServedFileIdentity");
    EXPECT_EQ(identity.payload + "\n",
              vl_test_process::run("/usr/bin/stat", {"-c", "%s:%.9Y:%i", landed}).out);
    EXPECT_EQ(identity.flags & vl_record::kFlagLocal, vl_record::kFlagLocal);
}

// A received file left over by a service that ended between a save and its file's rename takes
// the served file's place only when it is the very file that save recorded: not another file of
// the same size made in the same second, nor a file of this service whose save recorded another.
TEST_F(FileChannelServingTest, AReceivedFileTakesItsPlaceOnlyWhenItsSaveRecordedIt) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    const net_test::ScriptRun result =
        run(m_port, opening("five", "pw5") +
                        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                              "body": )" +
                        fileMsg("/vl/5/photo", "orig", 0, 3000) +
                        R"(}, {"op": "serveGet", "path": ")" + source +
                        R"("}, {"op": "expect", "type": "PushFile", "expect": {
                               "body/fields/status/uint": 0}})");
    ASSERT_EQ(result.exitCode, 0) << result.err << result.log;
    const std::string landed = serverRoot() + "/vl/5/photo.orig.jpg";
    const int64_t saved =
        storedGroup(u"/vl/5/photo")->getFileInfo(u"orig")->getFileDataSyncTime().seconds;

    // Files of the member's size whose saves never came: one named as an older service named
    // them, whose last change lies in the second the recorded save was made, and one of this
    // service.
    const std::string older = landed + ".part";
    const std::string unrecorded = landed + "-00000000000000ab.part";
    for (const std::string& other : {older, unrecorded}) {
        writeFile(other, std::string(3000, 'x'));
        const timespec when[2] = {{saved, 500000000}, {saved, 500000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), when, 0), 0);
    }
    VlFileManager::instance().settleLeftoverReceivedFiles();
    EXPECT_FALSE(exists(older));
    EXPECT_FALSE(exists(unrecorded));
    EXPECT_EQ(sha256Of(landed), sha256Of(source));

    // The recorded file itself, as it lay before its rename: it takes its place.
    const std::string recorded = landed + "-00000000000000cd.part";
    ASSERT_EQ(::rename(landed.c_str(), recorded.c_str()), 0);
    VlFileManager::instance().settleLeftoverReceivedFiles();
    EXPECT_FALSE(exists(recorded));
    EXPECT_EQ(sha256Of(landed), sha256Of(source));
}

TEST_F(FileChannelServingTest, RefusedPushesAreAnsweredWithTheirStatus) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    storeGroup(u"/vl/5/big", 200000, "", false, false, false);
    storeGroup(u"/vl/5/copy", 3000, "", false, true, false);
    storeGroup(u"/vl/12/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    // Copies a byte larger than their kind can be, on a downsized storage with no quota.
    const auto downsized = static_cast<uint32_t>(VlQuotaManager::kLargestDownsizedBytes + 1);
    const auto small = static_cast<uint32_t>(VlQuotaManager::kLargestSmallBytes + 1);
    std::unique_ptr<VlFileGroup> copies =
        memberGroup(u"/vl/5/copies", u"jpg1600x1200", downsized, "", false);
    VlFileInfo smallCopy(*copies->getFileInfo(u"jpg1600x1200"));
    smallCopy.setCbTotal(small);
    copies->addGlobalFile(u"jpg400x400", smallCopy);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), copies->getRecord(), 0), 0);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourceDownsizedJpg, 5, -1));

    std::string steps =
        opening("five", "pw5", 2) +
        refused("PushFile", fileMsg("/vl/5/copies", "jpg1600x1200", 0, downsized), 3,
                "file too large for its kind") +
        refused("PushFile", fileMsg("/vl/5/copies", "jpg400x400", 0, small), 3,
                "file too large for its kind") +
        refused("PushFile", fileMsg("/vl/5/copy", "orig", 0, 3000), 3, "replicated file") +
        refused("PushFile", fileMsg("/vl/5/big", "orig", 0, 200000), 1, "Quota exceeded") +
        refused("PushFile", fileMsg("/vl/12/photo", "orig", 0, 3000), 2, "access denied") +
        refused("PushFile", fileMsg("/vl/5/none", "orig", 0, 3000), 3, "file info not found") +
        refused("PushFile", fileMsg("/vl/5/quota", "orig", 0, 3000), 3,
                "invalid or corrupt file group") +
        refused("PushFile", fileMsg("/vl/5/photo", "thumb", 0, 3000), 3, "invalid group key") +
        // A second push of a member being pulled is refused as in progress, on its channel and
        // on any other: two receives of one member would share one received file. Once the
        // first is saved the member is taken again.
        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + R"(}, {"op": "expect", "type": "GetFile"})" +
        refused("PushFile", fileMsg("/vl/5/photo", "orig", 0, 3000), 3, "in progress") +
        refused("PushFile", fileMsg("/vl/5/photo", "orig", 0, 3000), 3, "in progress", 2) +
        R"(, {"op": "serveGet", "path": ")" + source +
        R"("}, {"op": "expect", "type": "PushFile", "expect": {"body/fields/status/uint": 0}})" +
        R"(, {"op": "request", "channel": 2, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + R"(}, {"op": "serveGet", "path": ")" + source +
        R"("}, {"op": "expect", "type": "PushFile", "expect": {"body/fields/status/uint": 0}})";
    net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_EQ(logLines(result.log, R"("event":"recv")").size(),
              logLines(result.log, R"("type":"GetFile")").size() + 14)
        << result.log;

    // A user without quota record, and a save that fails after the pull: 4.
    storeGroup(u"/vl/12/photo", 3000, "", false, false, false);
    VlFileChannel::setSaveFailureForTesting(3);
    steps =
        opening("u", "secret") +
        refused("PushFile", fileMsg("/vl/12/photo", "orig", 0, 3000), 4, "temporary system error") +
        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + "}";
    result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    steps = opening("five", "pw5") +
            R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
            fileMsg("/vl/5/photo", "orig", 0, 3000) + R"(}, {"op": "serveGet", "path": ")" +
            source +
            R"("}, {"op": "expect", "type": "PushFile", "expect": {"body/fields/status/uint": 4,
                   "body/fields/descrip/string": "temporary system error"}})";
    result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;

    // The service's own disk refusing the pulled bytes (full): told as a failure of the moment.
    VlFileChannel::setSaveFailureForTesting(0);
    VlFileSaver::setWriteForTesting([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    struct RestoreWrites {
        ~RestoreWrites() { VlFileSaver::setWriteForTesting(nullptr); }
    } restore;
    result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "*.part"}).out, "");
}

// A member held by a receive that its peer dropped is free again: the next push of it, from a
// new connection, is pulled and saved.
TEST_F(FileChannelServingTest, AMemberWhosePusherLeftMidTransferIsTakenAgain) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    const std::string push =
        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + "}";
    net_test::ScriptRun result =
        run(m_port, opening("five", "pw5") + push + R"(, {"op": "expect", "type": "GetFile"})");
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    result = run(m_port, opening("five", "pw5") + push + R"(, {"op": "serveGet", "path": ")" +
                             source + R"("}, {"op": "expect", "type": "PushFile", "expect": {
                             "body/fields/status/uint": 0}})");
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_EQ(sha256Of(serverRoot() + "/vl/5/photo.orig.jpg"), sha256Of(source));
}

// A pull that stopped moving (its peer's network dropped: the connection stays, silent) does not
// hold the member: once it has been quiet for the quiet limit it is given up, and a newer push of
// the member, from a new connection, is taken (a push the member's rights refuse is refused
// still). Each writes its own received file; the quiet one's is removed, and when its peer speaks
// again its bytes replace nothing. The bytes the quiet pull held against the quota go with it:
// the quota has room for one of the two pushes, and the newer is taken.
TEST_F(FileChannelServingTest, APullThatWentQuietGivesWayToANewerPush) {
    const QuietLimit limit(std::chrono::milliseconds(300));
    const std::string newer = m_dir.file("newer.jpg");
    writeFile(newer, std::string(3000, 'n'));
    const std::string older = patternBytes(3000);
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 5000));
    const std::string folder = serverRoot() + "/vl/5";
    const std::string resume = m_dir.file("resume");
    auto received = [&] {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().string().ends_with(".part")) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    };
    const std::string hex = hexOf(older.substr(1000));
    // The first pull gets a third of the file, then nothing until the newer push is done.
    std::future<net_test::ScriptRun> quiet = std::async(std::launch::async, [&] {
        const std::string source = m_dir.file("older.jpg");
        writeFile(source, older);
        return run(m_port, opening("five", "pw5") +
                               R"(, {"op": "request", "channel": 1, "type": "PushFile",
                                     "wait": false, "body": )" +
                               fileMsg("/vl/5/photo", "orig", 0, 3000) +
                               R"(}, {"op": "serveGet", "path": ")" + source +
                               R"(", "partial": 1000, "open": true},
                                  {"op": "awaitFile", "path": ")" +
                               resume + R"("}, {"op": "raw", "hex": ")" + hex +
                               R"("}, {"op": "expect", "type": "PushFile", "expect": {
                                      "body/fields/status/uint": 4}})");
    });
    ASSERT_TRUE(vl_test::waitUntil([&] {
        const std::vector<std::string> files = received();
        return files.size() == 1 && std::filesystem::file_size(files[0]) == 1000;
    }));
    auto heldForOriginals = [] {
        return VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg);
    };
    EXPECT_EQ(heldForOriginals(), 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Another user's push is refused by the member's rights, quiet pull or not.
    const net_test::ScriptRun other =
        run(m_port,
            opening("u", "secret") +
                refused("PushFile", fileMsg("/vl/5/photo", "orig", 0, 3000), 2, "access denied"));
    EXPECT_EQ(other.exitCode, 0) << other.err << other.log;
    const net_test::ScriptRun taken =
        run(m_port, opening("five", "pw5") +
                        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                              "body": )" +
                        fileMsg("/vl/5/photo", "orig", 0, 3000) +
                        R"(}, {"op": "serveGet", "path": ")" + newer +
                        R"("}, {"op": "expect", "type": "PushFile", "expect": {
                               "body/fields/status/uint": 0}})");
    EXPECT_EQ(taken.exitCode, 0) << taken.err << taken.log;
    EXPECT_TRUE(received().empty());
    // The quiet pull's connection is still open, and holds nothing.
    EXPECT_EQ(heldForOriginals(), 0);
    writeFile(resume, "");
    const net_test::ScriptRun late = quiet.get();
    EXPECT_EQ(late.exitCode, 0) << late.err << late.log;
    const std::string landed = folder + "/photo.orig.jpg";
    EXPECT_EQ(sha256Of(landed), sha256Of(newer));
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(
        VlFileManager::recordedFileIdentity(storedGroup(u"/vl/5/photo")->getRecord(), u"orig"),
        VlFileManager::fileIdentity(osUtf8ToWide(landed)));
}

// A push whose pull goes silent while its connection lives on (answering heartbeats, never the
// pull) holds the bucket owner's quota and a push place no longer than the quiet limit: the
// service fails it on its own (answered 4, its received file removed), and the owner's push that
// needs the quota is taken. That push's pull moves slowly, pausing well under the limit between
// pieces, for longer than the limit in all: it is never ended.
TEST_F(FileChannelServingTest, ASilentPullIsFailedAndASlowOneIsNot) {
    const QuietLimit limit(std::chrono::milliseconds(500));
    storeGroup(u"/vl/5/big", 5000, "", false, false, false);
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 5000));
    const std::string big = m_dir.file("big.jpg");
    writeFile(big, patternBytes(5000));
    const std::string photo = m_dir.file("photo.jpg");
    const std::string photoBytes = std::string(3000, 'p');
    writeFile(photo, photoBytes);
    auto push = [](const std::string& group) {
        return R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
               fileMsg(group, "orig", 0, group == "/vl/5/big" ? 5000 : 3000) + "}";
    };
    auto held = [] {
        return VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg);
    };
    std::future<net_test::ScriptRun> silent = std::async(std::launch::async, [&] {
        return run(m_port, opening("five", "pw5") + push("/vl/5/big") +
                               R"(, {"op": "serveGet", "path": ")" + big +
                               R"(", "partial": 1000, "open": true}, {"op": "expect",
                                  "type": "PushFile", "expect": {"body/fields/status/uint": 4}})");
    });
    ASSERT_TRUE(vl_test::waitUntil([&] { return held() == 5000; }));
    EXPECT_TRUE(vl_test::waitUntil([&] { return held() == 0; }));
    const net_test::ScriptRun failed = silent.get();
    EXPECT_EQ(failed.exitCode, 0) << failed.err << failed.log;
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "big*"}).out, "");

    std::string steps = opening("five", "pw5") + push("/vl/5/photo") +
                        R"(, {"op": "serveGet", "path": ")" + photo +
                        R"(", "partial": 500, "open": true})";
    for (size_t at = 500; at < photoBytes.size(); at += 500) {
        steps += R"(, {"op": "sleep", "seconds": 0.2}, {"op": "raw", "hex": ")" +
                 hexOf(photoBytes.substr(at, 500)) + R"("})";
    }
    steps += R"(, {"op": "expect", "type": "PushFile", "expect": {
                   "body/fields/status/uint": 0}})";
    const net_test::ScriptRun slow = run(m_port, steps);
    EXPECT_EQ(slow.exitCode, 0) << slow.err << slow.log;
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/photo.orig.jpg", photo));
    EXPECT_EQ(held(), 0);
}

// The steps of a push of `bytes` on channel 1 whose part comes `step` bytes at a time, `pause`
// seconds apart, then its answer `status`.
std::string trickledPush(const std::string& group, const std::string& source,
                         const std::string& bytes, size_t step, double pause, int status) {
    std::string steps =
        std::string(R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, )") +
        R"("body": {"otype": "VlFileMsg", "fields": {"group_path": {"path": ")" + group +
        R"("}, "group_key": {"string": "orig"}, "offset": {"uint": 0}, "bytes_requested": )" +
        R"({"uint": )" + std::to_string(bytes.size()) + R"(}}}}, {"op": "serveGet", "path": ")" +
        source + R"(", "partial": )" + std::to_string(step) + R"(, "open": true})";
    for (size_t at = step; at < bytes.size(); at += step) {
        steps += R"(, {"op": "sleep", "seconds": )" + std::to_string(pause) +
                 R"(}, {"op": "raw", "hex": ")" + hexOf(bytes.substr(at, step)) + R"("})";
    }
    return steps + R"(, {"op": "expect", "type": "PushFile", "expect": {
                         "body/fields/status/uint": )" +
           std::to_string(status) + "}}";
}

// A link that drops out for longer than the quiet limit and comes back, again and again, keeps
// its push while no newer push of the member comes: each pause stays within the pause limit (as
// a program waits out a pause of its connection), and the file is stored whole.
TEST_F(FileChannelServingTest, APullThatPausesWithinThePauseLimitIsKept) {
    const QuietLimit limits(std::chrono::milliseconds(200), std::chrono::seconds(30));
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    const std::string photo = m_dir.file("photo.jpg");
    const std::string bytes = patternBytes(3000);
    writeFile(photo, bytes);
    const net_test::ScriptRun paused = run(
        m_port, opening("five", "pw5") + trickledPush("/vl/5/photo", photo, bytes, 1000, 1.0, 0));
    EXPECT_EQ(paused.exitCode, 0) << paused.err << paused.log;
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/photo.orig.jpg", photo));
}

// A push under way whose record is removed is answered at once, 3 "file info not found", and
// holds nothing more; nothing of it stays on the disk.
TEST_F(FileChannelServingTest, APushWhoseRecordIsRemovedEndsAtOnce) {
    storeGroup(u"/vl/5/going", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    const std::string source = m_dir.file("going.jpg");
    writeFile(source, patternBytes(3000));
    auto held = [] {
        return VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg);
    };
    // The peer sends a sixth of the file and then waits, its connection open.
    std::future<net_test::ScriptRun> pushing = std::async(std::launch::async, [&] {
        return run(m_port, opening("five", "pw5") +
                               R"(, {"op": "request", "channel": 1, "type": "PushFile",
                                     "wait": false, "body": )" +
                               fileMsg("/vl/5/going", "orig", 0, 3000) +
                               R"(}, {"op": "serveGet", "path": ")" + source +
                               R"(", "partial": 500, "open": true}, {"op": "expect",
                                  "type": "PushFile", "expect": {"body/fields/status/uint": 3,
                                  "body/fields/descrip/string": "file info not found"}})");
    });
    ASSERT_TRUE(vl_test::waitUntil([&] { return held() == 3000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto removed = std::chrono::steady_clock::now();
    ASSERT_EQ(store().removeRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/5/going"), 0), 0);
    const net_test::ScriptRun ended = pushing.get();
    EXPECT_EQ(ended.exitCode, 0) << ended.err << ended.log;
    // Long before the quiet limit.
    EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(5));
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "going*"}).out, "");
}

// A push whose bytes come below the floor rate gives back the room it held, and goes on: it is
// stored when there is room for it still, and refused "Quota exceeded" once another upload took
// the room meanwhile.
TEST_F(FileChannelServingTest, ASlowPushGivesItsRoomBackAndLandsOnlyWhereRoomIsLeft) {
    const QuietLimit limit(std::chrono::milliseconds(800));
    const Pace pace(std::chrono::milliseconds(200), 100'000);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 9000));
    auto held = [] {
        return VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg);
    };
    const std::string first = patternBytes(3000);
    const std::string second = std::string(6000, 's');
    const std::string quick = std::string(3000, 'q');
    for (const auto& [name, bytes] : {std::pair<std::string, const std::string*>{"first", &first},
                                      {"second", &second},
                                      {"quick", &quick}}) {
        storeGroup(osUtf8ToWide("/vl/5/" + name), static_cast<uint32_t>(bytes->size()), "", false,
                   false, false);
        writeFile(m_dir.file(name + ".jpg"), *bytes);
    }
    // Its room held at first, given back after the grace, and room for it all the while:
    // stored. 100 bytes every 0.1 s: 1 kB/s against a floor of 100 kB/s, for 3 s, so that on a
    // loaded host too the pace is judged long before the last bytes come (a push that ended
    // first gave its room back for being done, not for its pace).
    std::future<net_test::ScriptRun> trickling = std::async(std::launch::async, [&] {
        return run(m_port,
                   opening("five", "pw5") +
                       trickledPush("/vl/5/first", m_dir.file("first.jpg"), first, 100, 0.1, 0));
    });
    EXPECT_TRUE(vl_test::waitUntil([&] { return held() == 3000; }));
    EXPECT_TRUE(vl_test::waitUntil([&] { return held() == 0; }));
    net_test::ScriptRun result = trickling.get();
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/first.orig.jpg", m_dir.file("first.jpg")));

    // 6,000 more would fill the quota: the pusher's next trickle holds none of it, and the room
    // goes to an upload that comes at speed.
    trickling = std::async(std::launch::async, [&] {
        return run(m_port,
                   opening("five", "pw5") +
                       trickledPush("/vl/5/second", m_dir.file("second.jpg"), second, 100, 0.1, 1));
    });
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return VlMemberReceives::instance().isHeld(u"/vl/5/second/orig"); }));
    EXPECT_EQ(held(), 0);
    result = run(m_port, opening("five", "pw5") +
                             R"(, {"op": "request", "channel": 1, "type": "PushFile",
                                   "wait": false, "body": )" +
                             fileMsg("/vl/5/quick", "orig", 0, 3000) +
                             R"(}, {"op": "serveGet", "path": ")" + m_dir.file("quick.jpg") +
                             R"("}, {"op": "expect", "type": "PushFile", "expect": {
                                 "body/fields/status/uint": 0}})");
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    result = trickling.get();
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "second*"}).out, "");
    EXPECT_EQ(held(), 0);
}

// A program pushes two members at once on one connection, and its answer to the second pull
// goes only once the first pull's file part has all gone: while the first moves, slowly and for
// longer than the quiet limit, the second is not quiet, and both are taken. So is a pull whose
// request waits behind a file part the service sends the peer. On a connection where nothing
// moves any more both pulls are failed all the same.
TEST_F(FileChannelServingTest, APullWaitingBehindAnotherOnItsConnectionIsNotQuiet) {
    const QuietLimit limit(std::chrono::milliseconds(500));
    ASSERT_TRUE(
        VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, int64_t{64} << 20));
    const std::string firstBytes = patternBytes(3000);
    const std::string first = m_dir.file("first.jpg");
    writeFile(first, firstBytes);
    const std::string second = m_dir.file("second.jpg");
    writeFile(second, std::string(3000, 's'));
    auto pushBoth = [&](const std::string& tag) {
        std::string steps = opening("five", "pw5");
        for (const char* name : {"first", "second"}) {
            storeGroup(osUtf8ToWide("/vl/5/" + tag + name), 3000, "", false, false, false);
            steps += R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                           "body": )" +
                     fileMsg("/vl/5/" + tag + name, "orig", 0, 3000) + "}";
        }
        return steps + R"(, {"op": "serveGet", "path": ")" + first +
               R"(", "partial": 500, "open": true})";
    };
    auto answered = [](int status) {
        return R"(, {"op": "expect", "type": "PushFile", "expect": {
                      "body/fields/status/uint": )" +
               std::to_string(status) + "}}";
    };
    auto held = [] {
        return VlQuotaReservations::instance().heldBy(5, vl_quota::kResourcePermOrigJpg);
    };

    std::string steps = pushBoth("slow");
    for (size_t at = 500; at < firstBytes.size(); at += 500) {
        steps += R"(, {"op": "sleep", "seconds": 0.2}, {"op": "raw", "hex": ")" +
                 hexOf(firstBytes.substr(at, 500)) + R"("})";
    }
    // The first is answered before the peer serves the second.
    steps += answered(0) + R"(, {"op": "serveGet", "path": ")" + second + R"("})" + answered(0);
    const net_test::ScriptRun slow = run(m_port, steps);
    EXPECT_EQ(slow.exitCode, 0) << slow.err << slow.log;
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/slowfirst.orig.jpg", first));
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/slowsecond.orig.jpg", second));
    EXPECT_EQ(held(), 0);

    const net_test::ScriptRun stalled =
        run(m_port, pushBoth("stalled") + answered(4) + answered(4));
    EXPECT_EQ(stalled.exitCode, 0) << stalled.err << stalled.log;
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "stalled*"}).out, "");
    EXPECT_EQ(held(), 0);

    // The pull's request goes out behind a file part the service sends the same peer, which
    // takes none of it for longer than the limit (more than the sockets hold): it waits for that
    // part, not for a silent peer. The limit is longer here than the peer's reading of the part
    // once it reads.
    const QuietLimit longer(std::chrono::milliseconds(1000));
    const std::string served = serverRoot() + "/vl/5/served.orig.jpg";
    vl_test_process::run("/bin/mkdir", {"-p", serverRoot() + "/vl/5"});
    writeFile(served, patternBytes(8 << 20));
    storeGroup(u"/vl/5/served", 8 << 20, served, true);
    storeGroup(u"/vl/5/behind", 3000, "", false, false, false);
    const net_test::ScriptRun behind =
        run(m_port, opening("five", "pw5") +
                        R"(, {"op": "fileHexLimit", "limit": 64},
                              {"op": "request", "channel": 1, "type": "GetFile", "wait": false,
                               "body": )" +
                        fileMsg("/vl/5/served", "orig", 0, 8 << 20) +
                        R"(}, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                               "body": )" +
                        fileMsg("/vl/5/behind", "orig", 0, 3000) +
                        R"(}, {"op": "sleep", "seconds": 2.5}, {"op": "serveGet", "path": ")" +
                        second + R"("})" + answered(0));
    EXPECT_EQ(behind.exitCode, 0) << behind.err << behind.log;
    EXPECT_TRUE(sameFiles(serverRoot() + "/vl/5/behind.orig.jpg", second));
}

// A member's file changes only under the rule that changes its record: a reader's push, and a
// push by a writer of the album who did not make the photo, are refused before a byte is
// pulled; a save refused after the pull leaves the served file as it was and no received file.
TEST_F(FileChannelServingTest, APushIsDecidedByTheRecordsWriteRule) {
    const std::string landed = serverRoot() + "/vl/5/photo.orig.jpg";
    vl_test_process::run("/bin/mkdir", {"-p", serverRoot() + "/vl/5"});
    writeFile(landed, patternBytes(3000));
    const std::string served = sha256Of(landed);
    auto group = memberGroup(u"/vl/5/photo", u"orig", 3000, landed, true);
    group->addMembership(VlPath(u"/vl/5/album"), u"files", 0);
    VlRecord record(group->getRecord());
    record.setObjectType(VlObjectType(vl_photo_test::kPhotoType), true);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 12, 100000));
    const std::string other = m_dir.file("other.jpg");
    writeFile(other, std::string(3000, 'x'));

    for (const uint32_t mask : {1u, 3u}) {
        SCOPED_TRACE(mask);
        VlRecord acl = vl_volume_test::aclRecord(VlPath(u"/vl/5/acl_12"), 0,
                                                 {{u"/vl/5/album", u"files", mask, mask, 0}});
        ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), acl, 0), 0);
        const net_test::ScriptRun result =
            run(m_port, opening("u", "secret") + refused("PushFile",
                                                         fileMsg("/vl/5/photo", "orig", 0, 3000), 2,
                                                         "access denied"));
        EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
        EXPECT_TRUE(logLines(result.log, R"("type":"GetFile")").empty()) << result.log;
    }
    EXPECT_EQ(sha256Of(landed), served);

    VlFileChannel::setSaveFailureForTesting(2);
    const net_test::ScriptRun result =
        run(m_port, opening("five", "pw5") +
                        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                              "body": )" +
                        fileMsg("/vl/5/photo", "orig", 0, 3000) +
                        R"(}, {"op": "serveGet", "path": ")" + other +
                        R"("}, {"op": "expect", "type": "PushFile", "expect": {
                               "body/fields/status/uint": 2,
                               "body/fields/descrip/string": "access denied"}})");
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_EQ(sha256Of(landed), served);
    EXPECT_FALSE(exists(landed + ".part"));
}

// The save that records a pulled file counts against the records of the photo's creator as
// any save does: past their bound the push is refused as over quota, and no file is kept.
TEST_F(FileChannelServingTest, APushWhoseRecordWouldPassTheRecordBoundIsRefusedAsOverQuota) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    VlQuotaManager::instance().Configure(
        *vl_volume_test::configRoot("<quota_manager records_megabytes=\"1\"/>"));
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    auto group = memberGroup(u"/vl/5/photo", u"orig", 3000, "", false);
    VlRecord record(group->getRecord());
    record.setObjectType(VlObjectType(vl_photo_test::kPhotoType), true);
    record.getOrCreateField("cr").setUInt32(5);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    // Five's records hold all but a few bytes of the bound.
    VlRecord held = vl_user_usage::recordBytesRecord(5, 1'000'000 - 4);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), held, 0), 0);
    const net_test::ScriptRun result =
        run(m_port, opening("five", "pw5") +
                        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false,
                              "body": )" +
                        fileMsg("/vl/5/photo", "orig", 0, 3000) +
                        R"(}, {"op": "serveGet", "path": ")" + source +
                        R"("}, {"op": "expect", "type": "PushFile", "expect": {
                               "body/fields/status/uint": 1,
                               "body/fields/descrip/string": "Quota exceeded"}})");
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    EXPECT_FALSE(exists(serverRoot() + "/vl/5/photo.orig.jpg"));
    EXPECT_EQ(vl_test_process::run("/usr/bin/find", {serverRoot(), "-name", "*.part"}).out, "");
}

TEST_F(FileChannelServingTest, NamesFromAPeerNeverPlaceAFileOutsideTheUsersFolder) {
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    auto evilKey = memberGroup(u"/vl/5/evil", u"../../x", 3000, "", false);
    evilKey->getFileInfo(u"../../x")->setPresentOnServer(false);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), evilKey->getRecord(), 0), 0);
    auto evilExtension = memberGroup(u"/vl/5/evilext", u"orig", 3000, "", false);
    evilExtension->getFileInfo(u"orig")->setExtension(u"/../y");
    evilExtension->getFileInfo(u"orig")->setPresentOnServer(false);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), evilExtension->getRecord(), 0),
              0);
    const std::string steps =
        opening("five", "pw5") +
        refused("PushFile", fileMsg("/vl/5/evil", "../../x", 0, 3000), 4,
                "temporary system error") +
        refused("PushFile", fileMsg("/vl/5/evilext", "orig", 0, 3000), 4,
                "temporary system error") +
        refused("GetFile", fileMsg("/vl/5/../../12/x", "orig", 0, 3000), 3, "FileInfo not found");
    const net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    const auto found = vl_test_process::run("/usr/bin/find", {m_dir.path(), "-type", "f"});
    EXPECT_EQ(found.out, source + "\n");
}

TEST_F(FileChannelServingTest, APeerThatLeavesDuringThePullLeavesNoFile) {
    storeGroup(u"/vl/5/photo", 3000, "", false, false, false);
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg, 5, 100000));
    const std::string source = m_dir.file("upload.jpg");
    writeFile(source, patternBytes(3000));
    const std::string steps =
        opening("five", "pw5") +
        R"(, {"op": "request", "channel": 1, "type": "PushFile", "wait": false, "body": )" +
        fileMsg("/vl/5/photo", "orig", 0, 3000) + R"(}, {"op": "serveGet", "path": ")" + source +
        R"(", "partial": 1000})";
    const net_test::ScriptRun result = run(m_port, steps);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.log;
    const std::string landed = serverRoot() + "/vl/5/photo.orig.jpg";
    EXPECT_TRUE(vl_test::waitUntil([&] { return !exists(landed + ".part"); }));
    EXPECT_FALSE(exists(landed));
    EXPECT_FALSE(storedGroup(u"/vl/5/photo")->getFileInfo(u"orig")->isPresentOnServer());
}

// A GetFile counts among the requests its peer has in flight from its arrival until it is
// answered: a peer that pipelines many while their lookups wait has its bound of them looked up
// and no more (its connection reads no further), and the rest are read and answered as those
// are.
TEST_F(FileChannelServingTest, PipelinedGetFilesAreBoundedUntilAnswered) {
    VlConnectionLimits limits = manager().limits();
    limits.requestsPerConnection = 4;
    manager().setLimits(limits);
    struct RestoreLimits {
        ~RestoreLimits() { manager().setLimits(VlConnectionLimits{}); }
    } restore;
    net_test::RawPeer peer(m_port);
    ASSERT_TRUE(peer.authenticate());
    ASSERT_EQ(peer.createChannel(1, u"VlFileChannel"), 0);
    const VlConnectionRef connection = connectionOf(peer.key());
    ASSERT_TRUE(connection);
    auto* channel = dynamic_cast<VlFileChannel*>(connection->findChannel(1));
    ASSERT_NE(channel, nullptr);
    std::promise<void> entered;
    std::promise<void> open;
    channel->listenerGroup().addTask(new vl_ds_test::GateTask(entered, open.get_future().share()));
    entered.get_future().wait();

    constexpr int kRequests = 40;
    std::set<int32_t> asked;
    for (int i = 0; i < kRequests; ++i) {
        VlFileMsg body(VlPath(u"/vl/12/none"), u"orig", 0, 10);
        asked.insert(peer.request(1, body, vl_file_channel::kTypeGetFile));
    }
    // One look-up at a time for the user, the others of the four read waiting for its turn.
    EXPECT_TRUE(vl_test::waitUntil([&] { return channel->pendingListenerCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(channel->pendingListenerCount(), 1u);

    open.set_value();
    for (int i = 0; i < kRequests; ++i) {
        const std::unique_ptr<VlMessage> reply = peer.receive();
        ASSERT_NE(reply, nullptr) << i << " of " << kRequests << " answered";
        EXPECT_EQ(asked.erase(reply->header().m_msgID), 1u);
        std::unique_ptr<VlRecord> record = reply->releaseRecord();
        VlFileChanStatus status;
        status.load(*record);
        EXPECT_EQ(status.m_status, vl_file_channel::kStatusInvalid);
    }
}

TEST(MemberReceivesTest, AQuietPullTheServiceHoldsBackIsEndedOnlyOnceItIsLetGo) {
    // The service stopped reading the pusher's connection at its bounds: the pull waits for the
    // service, and its quiet clock starts again instead of ending it.
    const QuietLimit limit(std::chrono::milliseconds(200));
    VlMemberReceives& receives = VlMemberReceives::instance();
    const std::u16string member = u"/vl/5/held_back/orig";
    std::shared_ptr<VlMemberReceive> receive = receives.claim(member);
    ASSERT_TRUE(receive);
    std::atomic<bool> heldBack{true};
    std::atomic<int> ended{0};
    VlReceiveWatch watch;
    watch.end = [&ended](VlReceiveEnd why) {
        EXPECT_EQ(why, VlReceiveEnd::kQuiet);
        ++ended;
    };
    watch.busyAt = [&heldBack] {
        return heldBack.load() ? VlMemberReceive::Clock::now()
                               : VlMemberReceive::Clock::time_point{};
    };
    receives.watch(*receive, std::move(watch));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(ended.load(), 0);
    EXPECT_TRUE(receives.isHeld(member));
    heldBack = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ended.load(), 1);
    EXPECT_FALSE(receives.isHeld(member));
    EXPECT_FALSE(receive->isCurrent());
}

// A claimed, watched receive of `member` on `connection` that holds something, with its ends
// and rechecks counted.
struct WatchedReceive {
    WatchedReceive(const std::u16string& member, uintptr_t connection, bool busy = false) {
        receive = VlMemberReceives::instance().claim(member);
        EXPECT_TRUE(receive);
        receive->keepHeld(std::make_shared<int>(1));
        VlReceiveWatch watch;
        watch.end = [this](VlReceiveEnd why) { ends.push_back(why); };
        watch.recheck = [this] { ++rechecks; };
        if (busy) {
            // Its connection carries other traffic: it is not quiet.
            watch.busyAt = [] { return VlMemberReceive::Clock::now(); };
        }
        watch.connection = connection;
        VlMemberReceives::instance().watch(*receive, std::move(watch));
    }
    ~WatchedReceive() { VlMemberReceives::instance().release(*receive); }

    std::shared_ptr<VlMemberReceive> receive;
    std::vector<VlReceiveEnd> ends;
    std::atomic<int> rechecks{0};
};

// What a receive holds against a quota it keeps while its bytes come at the floor rate, or while
// it waits behind older pulls of its connection that do; a trickle gives its hold back after the
// grace, but goes on (it is neither ended nor quiet), and so does a pull waiting behind one.
TEST(MemberReceivesTest, AHoldIsKeptOnlyWhileItsBytesComeAtTheFloorRate) {
    const QuietLimit limit(std::chrono::milliseconds(800));  // a beat every 200 ms
    const Pace pace(std::chrono::milliseconds(600), 10'000);
    WatchedReceive moving(u"/vl/5/pace_moving/orig", 1);
    WatchedReceive behind(u"/vl/5/pace_behind/orig", 1, /*busy=*/true);
    WatchedReceive trickle(u"/vl/5/pace_trickle/orig", 2);
    // 50 kB/s for the first, 500 B/s for the trickle, for 2 s; nothing for the one behind.
    auto feed = [](WatchedReceive& r, int64_t bytesPer50ms, int beats) {
        for (int i = 0; i < beats; ++i) {
            r.receive->moved(bytesPer50ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    std::thread trickling([&] { feed(trickle, 25, 40); });
    feed(moving, 2'500, 40);
    trickling.join();
    EXPECT_TRUE(moving.receive->holds());
    EXPECT_TRUE(behind.receive->holds()) << "it waits for the one ahead of it";
    EXPECT_FALSE(trickle.receive->holds());
    EXPECT_TRUE(trickle.receive->lostPace());
    EXPECT_TRUE(trickle.receive->isCurrent()) << "slow is not ended";
    EXPECT_FALSE(moving.receive->lostPace());

    // The one ahead trickles from now on: what it received so far still keeps its average above
    // the floor, while the one behind now waits for a trickle, and after its grace gives its hold
    // back too.
    std::thread slowed([&] { feed(moving, 25, 40); });
    feed(behind, 0, 40);
    slowed.join();
    EXPECT_FALSE(behind.receive->holds());
    EXPECT_TRUE(moving.receive->holds());
    for (const WatchedReceive* r : {&moving, &behind}) {
        EXPECT_TRUE(r->ends.empty());
        EXPECT_TRUE(r->receive->isCurrent());
    }
}

// A change of a record rechecks the receives of its members; a change of rights in a bucket, every
// receive there. end() ends a watched receive at once, as the quiet limit would, for its reason;
// one that settles is left to its save.
TEST(MemberReceivesTest, ChangesRecheckTheirReceivesAndEndsComeAtOnce) {
    WatchedReceive original(u"/vl/5/g/orig", 1);
    WatchedReceive copy(u"/vl/5/g/jpg1600x1200", 1);
    WatchedReceive beside(u"/vl/5/gx/orig", 1);
    WatchedReceive elsewhere(u"/vl/6/g/orig", 2);
    VlMemberReceives& receives = VlMemberReceives::instance();
    auto counts = [&] {
        return std::vector<int>{original.rechecks, copy.rechecks, beside.rechecks,
                                elsewhere.rechecks};
    };
    receives.recordChanged(u"/vl/5/g");
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 0, 0}));
    receives.rightsChanged(5);
    EXPECT_EQ(counts(), (std::vector<int>{2, 2, 1, 0}));

    receives.end(*original.receive, VlReceiveEnd::kGone);
    EXPECT_EQ(original.ends, std::vector<VlReceiveEnd>{VlReceiveEnd::kGone});
    EXPECT_FALSE(original.receive->isCurrent());
    EXPECT_FALSE(original.receive->holds());
    EXPECT_FALSE(receives.isHeld(u"/vl/5/g/orig"));
    receives.end(*original.receive, VlReceiveEnd::kDenied);  // ended already
    EXPECT_EQ(original.ends.size(), 1u);

    ASSERT_TRUE(receives.settle(*copy.receive));
    receives.end(*copy.receive, VlReceiveEnd::kDenied);
    receives.recordChanged(u"/vl/5/g");
    EXPECT_TRUE(copy.ends.empty());
    EXPECT_EQ(copy.rechecks, 2);
    EXPECT_TRUE(copy.receive->isCurrent());
    EXPECT_TRUE(receives.isHeld(u"/vl/5/g/jpg1600x1200"));
}

}  // namespace
