// The store's environment: the folder, the process lock shared by the databases of one folder,
// recovery with its catastrophic retry, verification before opening, and the log settings.
#include <db_cxx.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/tests/bdb_test_support.h"

using namespace vl_bdb_test;

namespace {

// The probe's attempt to open the store of `env` from another process: its output.
std::string openFromAnotherProcess(const std::string& env) {
    const vl_test_process::Result result = vl_test_process::run(VL_BDB_STORE_PROBE, {"try", env});
    return result.out;
}

int logFileCount(const std::string& env) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env)) {
        count += entry.path().filename().string().rfind("log.", 0) == 0 ? 1 : 0;
    }
    return count;
}

// The bytes of every file in the folder (a log file removed meanwhile counts nothing).
uint64_t folderBytes(const std::string& env) {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env)) {
        std::error_code gone;
        const uintmax_t size = entry.file_size(gone);
        total += gone ? 0 : size;
    }
    return total;
}

// Saves `count` records of about `size` bytes and closes.
void fill(VlBdbDatabase& db, int count, size_t size) {
    db.open();
    for (int i = 0; i < count; ++i) {
        save(db,
             dsRecord(u"/vl/5/r" + osUtf8ToWide(std::to_string(i)), i + 1, u"VlTestObject", size));
    }
    db.close();
}

class OpenSeam {
  public:
    explicit OpenSeam(VlBdbEnv::OpenSeam seam) { VlBdbEnv::setOpenSeamForTest(std::move(seam)); }
    ~OpenSeam() { VlBdbEnv::setOpenSeamForTest(nullptr); }
};

constexpr uint32_t kFatalRetryFlags =
    DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_RECOVER_FATAL;

}  // namespace

TEST(VlBdbEnv, FolderIsCreatedWithItsParents) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("a/b/store.vol");
    auto db = makeDatabase(env);
    db->open();
    db->close();
    EXPECT_EQ(modeOf(env), 0700u);
    EXPECT_EQ(modeOf(dir.file("a")), 0700u);

    // A parent that is a regular file cannot hold a folder, whoever runs the test.
    std::ofstream(dir.file("plain")) << "x";
    auto blocked = makeDatabase(dir.file("plain/store.vol"));
    try {
        blocked->open();
        ADD_FAILURE();
    } catch (const VlBdbException& e) {
        EXPECT_EQ(e.getType(), VlBdbException::kCouldNotCreateFolder);
        EXPECT_EQ(e.getCode(), 0);
    }
    EXPECT_FALSE(blocked->isOpen());
}

TEST(VlBdbEnv, ProcessMutexName) {
    EXPECT_EQ(VlBdbEnv::getProcessMutexName("C:/Data/x.vol"), "vl.bdb.mutex.C__Data_x.vol");
    EXPECT_EQ(VlBdbEnv::getProcessMutexName("/home/u/a\\b"), "vl.bdb.mutex._home_u_a_b");
}

TEST(VlBdbEnv, AnotherProcessIsKeptOutWhileTheFolderIsOpen) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    auto first = makeDatabase(env, shippedSettings(), u"first.bdb");
    auto second = makeDatabase(env, shippedSettings(), u"second.bdb");
    first->open();
    second->open();
    VlBdbEnv* shared = VlBdbEnvManager::instance().getWithKey(env);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(first->getEnv(), shared);
    EXPECT_EQ(second->getEnv(), shared);
    EXPECT_EQ(shared->getOpenCount(), 2);

    const std::string refused = openFromAnotherProcess(env);
    const size_t logLine =
        refused.find(" Requested database is already open in another process " + env);
    const size_t exception =
        refused.find("exception 0 Requested database is already open in another process \n");
    EXPECT_NE(logLine, std::string::npos) << refused;
    EXPECT_NE(exception, std::string::npos) << refused;
    EXPECT_LT(logLine, exception);

    // The lock goes with the last database only.
    first->close();
    EXPECT_EQ(shared->getOpenCount(), 1);
    EXPECT_NE(openFromAnotherProcess(env).find("exception 0 "), std::string::npos);
    second->close();
    EXPECT_EQ(VlBdbEnvManager::instance().getWithKey(env), nullptr);
    EXPECT_EQ(openFromAnotherProcess(env), "opened\n");
}

TEST(VlBdbEnv, FailedRecoveryIsRetriedOnceCatastrophically) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    std::vector<uint32_t> opens;
    {
        OpenSeam seam([&](uint32_t flags) {
            opens.push_back(flags);
            return opens.size() == 1 ? EIO : 0;
        });
        StoreLog log(kLogError);
        VlDatabase::Settings settings = shippedSettings(true);  // private, with locks
        auto db = makeDatabase(env, settings);
        db->open();
        save(*db, dsRecord(u"/vl/5/a", 1));
        db->close();
        EXPECT_GE(log.find(u".open: trying DB_RECOVER_FATAL."), 0);
        EXPECT_GE(log.find(u"DB_RECOVER_FATAL."), 0);
    }
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0], DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN |
                            DB_PRIVATE | DB_INIT_LOCK | DB_RECOVER);
    EXPECT_EQ(opens[1], kFatalRetryFlags);

    // A second failure throws its code and leaves nothing open or registered.
    {
        OpenSeam seam([](uint32_t) { return EIO; });
        auto db = makeDatabase(env);
        try {
            db->open();
            ADD_FAILURE();
        } catch (const VlBdbException& e) {
            EXPECT_EQ(e.getCode(), EIO);
        }
        EXPECT_FALSE(db->isOpen());
        EXPECT_EQ(VlBdbEnvManager::instance().getWithKey(env), nullptr);
    }
    auto db = makeDatabase(env);
    db->open();  // the lock was released
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), bytesOf(dsRecord(u"/vl/5/a", 1)));
    db->close();
}

TEST(VlBdbEnv, VerificationAgreesWithTheDbToolAndWhatRecoveryLeavesDamagedIsNotOpened) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    VlDatabase::Settings settings = shippedSettings();
    settings.verify = true;
    auto db = makeDatabase(env, settings);
    fill(*db, 200, 100);
    // A folder whose last stop left no marker of a clean one (made by an earlier version).
    std::filesystem::remove(env + "/vl.bdb.clean");
    {
        StoreLog log(kLogDebug1);
        db->open();
        db->close();
        EXPECT_GE(log.find(u"Db verified ok"), 0);
        EXPECT_LT(log.find(u"Db verify failed"), 0);
    }
    EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "default_db.bdb"}), 0);

    // One page overwritten with garbage.
    {
        std::fstream file(env + "/default_db.bdb", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3 * 1024);
        const std::string garbage(1024, '\x5a');
        file.write(garbage.data(), garbage.size());
    }
    EXPECT_NE(runTool(kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
    StoreLog log(kLogDebug1);
    // Recovery replays the log and leaves the page as it is: the store is not opened, so that
    // nothing reads the damaged page.
    try {
        db->open();
        ADD_FAILURE() << "a damaged store was opened";
    } catch (const VlBdbException& e) {
        EXPECT_EQ(e.getCode(), DB_VERIFY_BAD);
    }
    // The catastrophic recovery either ends and verifies again, or stops itself at the page,
    // which fails its checksum when the log replays it.
    const int recover = log.find(u"recover");
    const int failed = log.find(u"Db verify failed", recover + 1);
    EXPECT_GE(recover, 0);
    EXPECT_GT(failed, recover);
    EXPECT_GT(log.find(u"Db verify failed after recovery", failed + 1), failed);
    EXPECT_FALSE(db->isOpen());
}

TEST(VlBdbEnv, LogFilesFollowTheLogSettings) {
    struct Case {
        bool autoremove;
        bool inMemory;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        VlDatabase::Settings settings = shippedSettings();
        settings.logSize = 65536;
        settings.logAutoremove = c.autoremove;
        settings.logInMemory = c.inMemory;
        settings.txnWriteNoSync = true;  // accepted together with an in-memory log
        auto db = makeDatabase(env, settings);
        fill(*db, 3000, 300);
        const int logs = logFileCount(env);
        if (c.inMemory) {
            EXPECT_EQ(logs, 0);
        } else if (c.autoremove) {
            EXPECT_EQ(logs, 1);
            std::string archived;
            EXPECT_EQ(runTool(kArchiveTool, {"-h", env}, &archived), 0);
            EXPECT_EQ(archived, "");
        } else {
            EXPECT_GE(logs, 12);
        }
        // The records are all there after reopening.
        db->open();
        EXPECT_NE(storedBytes(*db, u"/vl/5/r2999"), "<absent>");
        db->close();
    }
}

TEST(VlBdbEnv, AStoreRewrittenWhileOpenKeepsABoundedLog) {
    // One record of 1 MB saved again and again, the store open all along (as in a service that
    // runs for months): without checkpoints every log file stays, about 2.5 MB a save.
    constexpr uint64_t kMegabyte = 1 << 20;
    struct Case {
        bool autoremove;
        // What the folder may hold after 40 saves, while open: with checkpoints the record
        // and the log since the last one began (4 MB of records, about 10 MB of log, and what
        // was written while it ran), against 100 MB without.
        uint64_t bound;
    };
    for (const Case c : {Case{true, 32 * kMegabyte}, Case{false, 1000 * kMegabyte}}) {
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        VlDatabase::Settings settings = shippedSettings();
        settings.logSize = kMegabyte;
        settings.logAutoremove = c.autoremove;
        auto db = makeDatabase(env, settings);
        db->open();
        for (int i = 0; i < 40; ++i) {
            save(*db, dsRecord(u"/vl/5/big", i + 1, u"VlTestObject", kMegabyte));
        }
        // The checkpoints run on a thread of their own: the folder is within its bound once
        // they caught up with the saves.
        EXPECT_TRUE(vl_test::waitUntil([&] {
            return folderBytes(env) < c.bound && db->getEnv()->checkpoints() > 0;
        })) << folderBytes(env)
            << " bytes, " << db->getEnv()->checkpoints() << " checkpoints";
        if (!c.autoremove) {
            EXPECT_GE(logFileCount(env), 60);  // every log file stays
        }
        db->close();
        EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
        db->open();
        EXPECT_EQ(storedBytes(*db, u"/vl/5/big"),
                  bytesOf(dsRecord(u"/vl/5/big", 40, u"VlTestObject", kMegabyte)));
        db->close();
    }
}

TEST(VlBdbEnv, WholeCacheSizeReachesBerkeleyDb) {
    vl_test_process::TempDir dir;
    VlDatabase::Settings settings = shippedSettings();
    settings.cacheSize = (uint64_t{5} << 30) + 4096;  // beyond 32 bits
    auto db = makeDatabase(dir.file("store.vol"), settings);
    // The configured size is logged before the open, which the seam refuses, so no such cache
    // is ever allocated.
    OpenSeam seam([](uint32_t) { return EIO; });
    StoreLog log(kLogInfo);
    EXPECT_THROW(db->open(), VlBdbException);
    EXPECT_GE(log.find(u".initDbEnvBeforeOpen: cache size set to 5368713216"), 0);
}
