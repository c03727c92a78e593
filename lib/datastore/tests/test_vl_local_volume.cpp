// The local volume's opening, its volume information record as the outside tools read it,
// change ids and DsIds, the failures of opening, and change ids across a crash.
#include "datastore/volume/vl_local_volume.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/volume_store_support.h"
#include "datastore/tests/volume_test_support.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "framework/tests/test_metric_support.h"

using vl_store_test::storedTree;
using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

namespace {

// Change ids carry the volume id in their upper 32 bits, so those of volume 7 start from this
// value, 30064771072.
constexpr int64_t kVolumeSeven = int64_t{7} << 32;

std::string volInfoPath() {
    return wideToOsUtf8(VlDsIdManager::instance().getVolInfoDsId().getText());
}

// The volume comes back unopened, so the caller picks the moment of open(). The server flag
// matters when opening fails: a server store throws to its caller, while a client store ends the
// process.
std::unique_ptr<VlLocalVolume> bdbVolume(const std::string& env, uint32_t id, bool server) {
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(vl_bdb_test::makeDatabase(env));
    volume->setVolumeId(id);
    volume->setServer(server);
    return volume;
}

// The change id of a reserved DsId (the text after its "_").
int64_t changeIdOf(const VlPath& dsid) {
    const std::u16string& text = dsid.getText();
    // For "/vl/5/7_30064771101" the text after the last underscore is 30064771101. The upper half
    // of that number is the volume id again.
    return std::stoll(wideToOsUtf8(text.substr(text.rfind(u'_') + 1)));
}

// Each call uses up a change id, so a test that calls this to look at the counter also moves it on
// by one.
int64_t reserve(VlLocalVolume& volume) {
    VlPath dsid;
    EXPECT_EQ(volume.reserveDsId(superuserToken(), 5, dsid), 0);
    return changeIdOf(dsid);
}

// The stored volume information record, read back through the database.
int64_t storedMark(VlLocalVolume& volume) {
    // Reading through the database and not the volume takes no change id, so checking the mark
    // leaves the sequence as it was.
    VlRecord record(VlRecord::kUnbound);
    EXPECT_EQ(volume.getDatabase()->getRecord(VlDsIdManager::instance().getVolInfoDsId(), record,
                                              nullptr),
              0);
    int64_t mark = 0;
    record.getField("chid_saved").getInt64(mark);
    return mark;
}

// Takes change ids in transactions of their own: committed, or aborted where `abort` says.
void takeIds(VlLocalVolume& volume, int count, bool abort) {
    // One transaction for each id lets the mark be tested at an exact id. An aborted id is not
    // handed out again: after 1400 is aborted, the next one is 1401.
    for (int i = 0; i < count; ++i) {
        const auto txn = volume.beginTransaction();
        ASSERT_TRUE(txn);
        volume.nextChangeId(*txn);
        EXPECT_EQ(abort ? txn->abort() : txn->commit(), 0);
    }
}

TEST(LocalVolume, NewServerStoreWritesItsVolumeInformation) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    {
        auto volume = bdbVolume(env, 7, true);
        volume->open();
        EXPECT_TRUE(volume->isOpen());
        EXPECT_TRUE(volume->isPersistent());
        VlPath dsid;
        ASSERT_EQ(volume->reserveDsId(superuserToken(), 5, dsid), 0);
        // A new store begins at the first multiple of 100 above 7 << 32, which is 30064771100, and
        // the first id handed out is one more.
        EXPECT_EQ(dsid.getText(), u"/vl/5/7_30064771101");
        volume->close();
        EXPECT_FALSE(volume->isOpen());
    }
    const vl_ds_test::OracleTree tree = storedTree(env, volInfoPath());
    EXPECT_EQ(tree.types.at(""), "VlLocalVolumeInfo.VlDatastoreObject");
    EXPECT_EQ(tree.at("vid").payload, "7");
    EXPECT_EQ(tree.at("vid").kind, 2);
    EXPECT_EQ(tree.at("schema").payload, "20");
    EXPECT_EQ(tree.at("f").payload, "12");
    // The stored mark runs ahead of the ids in use: with 30064771101 issued it already stands at
    // the end of that block of 100.
    EXPECT_EQ(tree.at("chid_saved").payload, "30064771200");
    EXPECT_EQ(vl_bdb_test::runTool(vl_bdb_test::kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
}

// Records at the ids the store would reserve next (planted by another user where the user's
// program writes, before the server refused that, and synced here) are passed over, however many
// in a row: a new record is never saved into one, and the reservation does not fail.
TEST(LocalVolume, AReservedIdIsOneNoRecordHolds) {
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        vl_test_process::TempDir dir;
        auto volume = bdbVolume(dir.file("store.vol"), 7, server);
        volume->open();
        const int64_t last = reserve(*volume);
        std::vector<std::u16string> planted;
        // The records go straight into the database, so the volume is not told of them. A run of
        // 2500 ids spans 25 blocks of 100, which makes the search for a free id cross many block
        // ends.
        for (int64_t id = last + 1; id <= last + 2500; ++id) {
            planted.push_back(u"/vl/5/7_" + osUtf8ToWide(std::to_string(id)));
            vl_volume_test::store(*volume->getDatabase(),
                                  vl_volume_test::storedRecord(planted.back(), 5, {}));
        }
        VlPath dsid;
        ASSERT_EQ(volume->reserveDsId(superuserToken(), 5, dsid), 0);
        EXPECT_EQ(std::count(planted.begin(), planted.end(), dsid.getText()), 0)
            << wideToOsUtf8(dsid.getText());
        std::unique_ptr<VlRecord> held;
        // The reserved DsId must also be free in the store itself, not just absent from the
        // planted list.
        EXPECT_EQ(volume->getRecord(superuserToken(), dsid, held), VlLocalVolume::kNotFound);
        volume->close();
    }
}

TEST(LocalVolume, ReopeningResumesAboveTheStoredMark) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    // The temporary volume is destroyed at the end of this statement, so it no longer holds the
    // store when the block below opens the same one directly.
    bdbVolume(env, 7, true)->open();
    {
        // Rewrite the mark with the store closed.
        auto db = vl_bdb_test::makeDatabase(env);
        db->open();
        const VlPath path = VlDsIdManager::instance().getVolInfoDsId();
        VlRecord record(VlRecord::kUnbound);
        ASSERT_EQ(db->getRecord(path, record, nullptr), 0);
        // A mark far below 7 << 32 keeps the numbers that follow short; opening takes it as it
        // stands.
        record.getField("chid_saved").setInt64(1200);
        ASSERT_EQ(db->saveRecord(path, record, nullptr), 0);
        db->close();
    }
    // A configured id of 0 adopts the stored one.
    auto volume = bdbVolume(env, 0, true);
    volume->open();
    EXPECT_EQ(volume->getVolumeId(), 7u);
    // Opening resumes at the first multiple of 100 strictly above the mark: 1200 gives 1300, so
    // the first id is 1301 and the new mark is 1400.
    EXPECT_EQ(reserve(*volume), 1301);
    EXPECT_EQ(storedMark(*volume), 1400);

    // The hundredth id of a block raises the mark when its transaction commits, not when it
    // aborts; the next id then writes the raised mark again.
    takeIds(*volume, 98, false);  // 1302 .. 1399
    EXPECT_EQ(storedMark(*volume), 1400);
    takeIds(*volume, 1, true);  // 1400, aborted
    EXPECT_EQ(storedMark(*volume), 1400);
    takeIds(*volume, 1, false);  // 1401
    EXPECT_EQ(storedMark(*volume), 1500);
    takeIds(*volume, 98, false);  // .. 1499
    takeIds(*volume, 1, false);   // 1500
    EXPECT_EQ(storedMark(*volume), 1600);

    // Two block ends aborted with committed ids between them: a restart still hands out no id
    // twice.
    takeIds(*volume, 99, false);  // .. 1599
    takeIds(*volume, 1, true);    // 1600
    takeIds(*volume, 99, false);  // .. 1699
    takeIds(*volume, 1, true);    // 1700
    takeIds(*volume, 50, false);  // .. 1750
    volume->close();
    volume = bdbVolume(env, 7, true);
    volume->open();
    // The bound is the last id committed before the close; which block the restart picks above it
    // is left open here.
    EXPECT_GT(reserve(*volume), 1750);
}

TEST(LocalVolume, ReservingNeedsTheSuperuserRole) {
    VlLocalVolume volume;
    volume.setDatabase(std::make_unique<VlMemDatabase>());
    volume.setVolumeId(3);
    volume.open();
    EXPECT_FALSE(volume.isPersistent());
    VlPath dsid;
    try {
        volume.reserveDsId(userToken(5), 5, dsid);
        ADD_FAILURE() << "no exception";
    } catch (const VlVolumeException& e) {
        EXPECT_EQ(e.getMessage(), u"reserveDsId: permission denied");
    }
    // The refusal comes before anything is handed out: the output path stays empty, and the
    // reservation below still gets the very first id.
    EXPECT_TRUE(dsid.empty());
    // A client store with a configured id starts like a server store.
    EXPECT_EQ(reserve(volume), 12884901901);  // 3 << 32 is 12884901888
}

// ---- Opening failures --------------------------------------------------------------------------

// A memory store holding a volume information record.
std::unique_ptr<VlMemDatabase> storeWithInfo(uint64_t vid, uint32_t schema,
                                             int64_t chidSaved = kVolumeSeven + 200) {
    // The record is stored directly in the database, past the volume's own checks, which lets a
    // test plant values that open() must refuse. The default mark is 30064771272, deliberately not
    // a multiple of 100.
    auto db = std::make_unique<VlMemDatabase>();
    VlLocalVolumeInfo info;
    info.setPath(VlDsIdManager::instance().getVolInfoDsId());
    info.setVid(vid);
    info.setSchema(schema);
    info.setChidSaved(chidSaved);
    vl_volume_test::store(*db, info.getRecord());
    return db;
}

std::unique_ptr<VlLocalVolume> memVolume(std::unique_ptr<VlMemDatabase> db, uint32_t id,
                                         bool server) {
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(std::move(db));
    volume->setVolumeId(id);
    volume->setServer(server);
    return volume;
}

// The count is read from the text dump of the process-wide agent, so it includes events of earlier
// tests and is only useful as a difference. The prefix is 14 characters long: "/fatal/volume=3"
// gives 3, and no such line counts as 0.
int fatalVolumeEvents() {
    for (const std::string& line : metric_test::dumpLines(&VlPlatformMonitorAgent::instance())) {
        if (line.rfind("/fatal/volume=", 0) == 0) {
            return std::stoi(line.substr(14));
        }
    }
    return 0;
}

TEST(LocalVolume, ServerStoreOpenFailuresAreFatalEventsAndRethrown) {
    struct Case {
        const char* name;
        std::unique_ptr<VlMemDatabase> db;
        uint32_t configuredId;
        const char16_t* error;
    };
    // The second case has a vid of 7 << 32, which is not zero as a 64-bit number but has a zero
    // low half, and the low half is what must hold the id. The last case has neither a stored nor
    // a configured id. The array is not const because each database is moved into its volume.
    Case cases[] = {
        {"vid 0", storeWithInfo(0, 20), 7, u"invalid or corrupt vol info"},
        {"low half of vid 0", storeWithInfo(uint64_t{7} << 32, 20), 0,
         u"invalid or corrupt vol info"},
        {"chid_saved 0", storeWithInfo(7, 20, 0), 7, u"invalid or corrupt vol info"},
        {"another id", storeWithInfo(7, 20), 8,
         u"configured volume id 8 does not match retrieved id 7"},
        {"no id", std::make_unique<VlMemDatabase>(), 0, u"volume id not set"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        metric_test::LogCapture log(u"datastore.local_volume", kLogError);
        const int before = fatalVolumeEvents();
        auto volume = memVolume(std::move(c.db), c.configuredId, true);
        try {
            volume->open();
            ADD_FAILURE() << "no exception";
        } catch (const VlVolumeException& e) {
            EXPECT_EQ(e.getMessage(), c.error);
        }
        EXPECT_FALSE(volume->isOpen());
        // Exactly one event and one log line are expected, so a failure reported both where it
        // arises and where it is rethrown would show up here.
        EXPECT_EQ(fatalVolumeEvents(), before + 1);
        EXPECT_EQ(log.matching(u"error opening volume").size(), 1u);
    }
}

TEST(LocalVolume, ConfiguredIdEqualToTheStoredOneOpens) {
    auto volume = memVolume(storeWithInfo(7, 20), 7, false);
    volume->open();
    EXPECT_EQ(volume->getVolumeId(), 7u);
    // Resumes at the first multiple of 100 above the stored mark (30064771272).
    EXPECT_EQ(reserve(*volume), 30064771301);
}

TEST(LocalVolumeDeathTest, ClientStoreThatCannotOpenEndsTheProcess) {
    // The threadsafe style runs the test program afresh for the child process instead of
    // continuing from a bare fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(memVolume(storeWithInfo(7, 20), 8, false)->open(),
                ::testing::ExitedWithCode(kFatalExitCode),
                "configured volume id 8 does not match retrieved id 7(.|\n)*vl_local_volume\\.cpp:"
                "[0-9]+ error opening volume(.|\n)*LOGGING ENDS");
}

TEST(LocalVolumeDeathTest, StoreOfAnotherSchemaEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike a wrong volume id, which a server store reports by throwing, a schema mismatch ends
    // the process in both modes.
    for (const bool server : {true, false}) {
        EXPECT_EXIT(memVolume(storeWithInfo(7, 19), 7, server)->open(),
                    ::testing::ExitedWithCode(kFatalExitCode),
                    "vl_local_volume\\.cpp:[0-9]+ Database schema 19 not compatible with app "
                    "schema 20 - delete databases and re-start\\]");
    }
}

// ---- Crash safety ------------------------------------------------------------------------------

// The probe process reserving DsIds (or saving records), its standard output a pipe to this
// process.
class Reserver {
  public:
    explicit Reserver(const std::string& env, const std::string& mode = "reserve") {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output first; then the read end,
        // which only this process uses, is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {VL_VOLUME_PROBE, mode, env};
        // The pointers refer into the strings of args, so args must stay alive and unchanged until
        // the spawn call. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, VL_VOLUME_PROBE, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's copy of the write end is closed just above. If it stayed open, the pipe
        // would never end when the probe dies early, and readIds would wait out its full time.
        m_fd = fds[0];
    }
    ~Reserver() {
        // After killNow the pid is -1 and must not be used again: kill with -1 signals every
        // process the user may signal.
        if (m_pid > 0) {
            killNow();
        }
        ::close(m_fd);
    }

    // Reads until the probe has printed `lines` ids (at most 20 s).
    bool readIds(size_t lines) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each wait lasts at most 100 ms, so the deadline is looked at regularly even when the
        // probe prints nothing.
        while (ids().size() < lines && std::chrono::steady_clock::now() < end) {
            if (!readSome(100)) {
                return false;
            }
        }
        return ids().size() >= lines;
    }
    // SIGKILL, then everything the probe had written.
    void killNow() {
        ::kill(m_pid, SIGKILL);
        // Waiting for the child ensures it is gone before the test opens the same store, and that
        // nothing more can enter the pipe while the rest is drained.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        while (readSome(0)) {
        }
    }
    // The lines printed so far (whole lines only).
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // A line cut short by the kill is dropped: "a\nb" keeps "a\n". With no newline at all,
        // rfind gives npos, and adding 1 wraps to 0, which leaves an empty text.
        std::istringstream text(m_text.substr(0, m_text.rfind('\n') + 1));
        for (std::string line; std::getline(text, line);) {
            out.push_back(line);
        }
        return out;
    }
    // The change ids printed so far: the last number of each line.
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const std::string& line : lines()) {
            // Cutting at the last underscore or space serves both modes: "/vl/5/7_42" gives 42,
            // and a saved line such as "/vl/5/x 43" gives 43.
            out.push_back(std::stoll(line.substr(line.find_last_of("_ ") + 1)));
        }
        return out;
    }

  private:
    // False once the pipe has ended.
    bool readSome(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            // A timeout means "keep trying" to readIds, which passes 100, but "nothing left" to
            // killNow, which passes 0 and whose loop must end.
            return timeoutMs > 0;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    // Text gathers here across reads, since one read may end in the middle of a line and the next
    // bring the rest.
    std::string m_text;
};

TEST(LocalVolume, ChangeIdsSurviveAKilledProcess) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    // The fixed seed repeats the same line counts on each run, though the exact moment of the kill
    // still varies.
    std::mt19937 rng(27);
    int64_t highest = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<int64_t> printed;
        {
            Reserver probe(env);
            // Between 1 and 400 ids are awaited, so kills land at different places within and
            // across the blocks of 100.
            ASSERT_TRUE(probe.readIds(1 + rng() % 400));
            probe.killNow();
            printed = probe.ids();
        }
        ASSERT_FALSE(printed.empty());
        EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end()));
        // The first id after a restart must exceed every id seen in earlier rounds, including the
        // one this process reserved after its recovery.
        EXPECT_GT(printed.front(), highest);
        highest = printed.back();
        {
            // Recovery runs as the store opens.
            auto volume = bdbVolume(env, 7, true);
            volume->open();
            const int64_t next = reserve(*volume);
            EXPECT_GT(next, highest);
            highest = next;
            volume->close();
        }
        // The tool runs once the volume is closed, so it checks the files as recovery and a normal
        // close left them.
        EXPECT_EQ(vl_bdb_test::runTool(vl_bdb_test::kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
    }
}

TEST(LocalVolume, SavesSurviveAKilledProcess) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    std::mt19937 rng(28);
    int64_t highest = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> saved;
        {
            Reserver probe(env, "save");
            ASSERT_TRUE(probe.readIds(1 + rng() % 200));
            probe.killNow();
            saved = probe.lines();
        }
        ASSERT_FALSE(saved.empty());
        {
            // Every save that returned is in the store with its change id, and no change id seen
            // before the kill is issued again.
            auto volume = bdbVolume(env, 7, true);
            volume->open();
            for (const std::string& line : saved) {
                // Each line holds the saved path, a space and the change id the save was given.
                const std::string path = line.substr(0, line.find(' '));
                const int64_t ch = std::stoll(line.substr(line.find(' ') + 1));
                // The bound rises with each line, so this checks both that ids grow within a round
                // and that none repeats from a round before.
                EXPECT_GT(ch, highest) << line;
                highest = std::max(highest, ch);
                std::unique_ptr<VlRecord> record;
                ASSERT_EQ(volume->getRecord(superuserToken(), VlPath(osUtf8ToWide(path)), record),
                          0)
                    << line;
                EXPECT_EQ(VlDatastoreObject::getChangeId(*record), ch);
            }
            VlDatastoreObject object;
            object.setPath(VlPath(u"/vl/5"));
            // The save writes its new change id into this copy, from which it is read back below.
            VlRecord next(object.getRecord());
            ASSERT_EQ(volume->saveRecord(superuserToken(), next, 0), 0);
            EXPECT_GT(VlDatastoreObject::getChangeId(next), highest);
            highest = VlDatastoreObject::getChangeId(next);
            volume->close();
        }
        EXPECT_EQ(vl_bdb_test::runTool(vl_bdb_test::kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
    }
}

}  // namespace
