// VlBdbDatabase and VlBdbTxn: the stored layout as the db5.3 tools read it, single-record
// operations, transactions, and misuse with its fixed texts.
#include <db.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/query/vl_query.h"
#include "datastore/tests/bdb_test_support.h"

using namespace vl_bdb_test;

namespace {

// Runs `action`, expecting VlBdbException with `text` and code 0.
template <class Action>
void expectFixed(Action action, std::u16string_view text) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << wideToOsUtf8(text);
    } catch (const VlBdbException& e) {
        EXPECT_EQ(e.getType(), text);
        EXPECT_EQ(e.getMessage(), u"");
        EXPECT_EQ(e.getCode(), 0);
    }
}

}  // namespace

TEST(VlBdbDatabase, LayoutIsOneKeyAndRecordPerPathReadableByTheDbTools) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    const std::vector<VlRecord> records = {dsRecord(u"/vl/6/c", 3, u"VlTestObject", 40),
                                           dsRecord(u"/vl/5/b", 2), dsRecord(u"/vl/5/a", 1)};
    {
        auto db = makeDatabase(env);
        ASSERT_EQ(db->open(), 0);
        for (const VlRecord& record : records) {
            save(*db, record);
        }
        db->close();
    }
    EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
    const auto lines = dump(env, "default_db.bdb", "default_db.bdb", "primary");
    EXPECT_EQ(headerValue(lines, "type"), "btree");
    EXPECT_EQ(headerValue(lines, "db_pagesize"), "1024");
    const auto stored = pairs(lines);
    ASSERT_EQ(stored.size(), 3u);
    // Key order, and each value as the independent record reader decodes it.
    const int expectedOrder[] = {2, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        const VlRecord& saved = records[expectedOrder[i]];
        VlPath path;
        saved.getField("p").getPath(path);
        int64_t ch = 0;
        saved.getField("ch").getInt64(ch);
        ASSERT_EQ(stored[i].size(), 6u);
        EXPECT_EQ(stored[i][0], "record");
        EXPECT_EQ(stored[i][1], hexOf(path.getText()));
        EXPECT_EQ(stored[i][2], std::to_string(ch));
        EXPECT_EQ(stored[i][3], hexOf(path.getText()));
        EXPECT_EQ(stored[i][4], hexOf(saved.getObjectType().getText()));
        EXPECT_EQ(stored[i][5], hexOf(bytesOf(saved)));
    }

    // Everything in the folder is the user's alone.
    EXPECT_EQ(modeOf(env), 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env)) {
        EXPECT_EQ(modeOf(entry.path().string()), 0600u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 3);  // database, log, lock

    // A configured page size is used as it is.
    const std::string env4k = dir.file("store4k.vol");
    VlDatabase::Settings settings = shippedSettings();
    settings.pageSize = 4096;
    auto db = makeDatabase(env4k, settings);
    db->open();
    save(*db, records[0]);
    db->close();
    EXPECT_EQ(
        headerValue(dump(env4k, "default_db.bdb", "default_db.bdb", "primary"), "db_pagesize"),
        "4096");
}

TEST(VlBdbDatabase, RelativeFolderIsMadeAbsoluteAgainstTheCurrentDirectory) {
    vl_test_process::TempDir dir;
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    VlBdbDatabase db(VlPath(u"nested/store.vol"), u"named.bdb");
    db.settings() = shippedSettings();
    EXPECT_EQ(db.getEnvPath(), dir.path() + "/nested/store.vol");
    EXPECT_EQ(db.getName(), "named.bdb");
    db.open();
    save(db, dsRecord(u"/vl/5/a", 1));
    db.close();
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("nested/store.vol/named.bdb")));
}

TEST(VlBdbDatabase, SingleRecordOperations) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    db->open();
    const VlRecord first = dsRecord(u"/vl/5/a", 1);
    const VlRecord second = dsRecord(u"/vl/5/a", 2, u"VlOther.VlDatastoreObject", 100);
    save(*db, first);
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), bytesOf(first));
    save(*db, second);  // replaces
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), bytesOf(second));

    // The record form reads the stored bytes.
    VlRecord read(VlRecord::kUnbound);
    ASSERT_EQ(db->getRecord(VlPath(u"/vl/5/a"), read, nullptr), 0);
    EXPECT_EQ(bytesOf(read), bytesOf(second));

    VlBufChunk untouched;
    untouched.copyFrom("keep", 4);
    EXPECT_EQ(db->getRecord(VlPath(u"/vl/5/absent"), untouched, nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(untouched.begin()), untouched.used()),
              "keep");
    EXPECT_EQ(db->remove(VlPath(u"/vl/5/absent"), nullptr), 1);
    EXPECT_EQ(db->remove(VlPath(u"/vl/5/a"), nullptr), 0);
    EXPECT_EQ(db->remove(VlPath(u"/vl/5/a"), nullptr), 1);
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), "<absent>");

    // Open, the database is in the open list; closed, it has left it.
    const auto listed = [&] {
        const auto open = VlDatabase::getOpenDatabases();
        return std::count(open.begin(), open.end(), db.get());
    };
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(db->sync(), 0);
    EXPECT_EQ(db->close(), 0);
    EXPECT_EQ(listed(), 0);
    EXPECT_EQ(db->close(), 0);  // a second close does nothing
}

TEST(VlBdbDatabase, RecordsSurviveCloseAndDropRemovesThem) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    db->open();
    save(*db, dsRecord(u"/vl/5/a", 1));
    db->close();
    db->open();
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), bytesOf(dsRecord(u"/vl/5/a", 1)));
    db->close();
    EXPECT_EQ(db->drop(), 0);
    db->open();
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), "<absent>");
    db->close();
}

TEST(VlBdbDatabase, TransactionsCommitAbortAndEndWithTheirDatabase) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    db->open();
    {
        auto txn = db->createTxn();
        ASSERT_EQ(txn->start(), 0);
        save(*db, dsRecord(u"/vl/5/kept", 1), txn.get());
        EXPECT_EQ(storedBytes(*db, u"/vl/5/kept", txn.get()), bytesOf(dsRecord(u"/vl/5/kept", 1)));
        ASSERT_EQ(txn->commit(), 0);
        // Started again after it ended, then aborted.
        ASSERT_EQ(txn->start(), 0);
        save(*db, dsRecord(u"/vl/5/dropped", 2), txn.get());
        ASSERT_EQ(txn->abort(), 0);
        // Destroyed while started: aborted.
        ASSERT_EQ(txn->start(), 0);
        save(*db, dsRecord(u"/vl/5/destroyed", 3), txn.get());
    }
    EXPECT_NE(storedBytes(*db, u"/vl/5/kept"), "<absent>");
    EXPECT_EQ(storedBytes(*db, u"/vl/5/dropped"), "<absent>");
    EXPECT_EQ(storedBytes(*db, u"/vl/5/destroyed"), "<absent>");

    // Closing with a started transaction aborts it; its writes are gone after reopening, and
    // the detached transaction answers 3, as it does after the database object is destroyed.
    auto open = db->createTxn();
    ASSERT_EQ(open->start(), 0);
    save(*db, dsRecord(u"/vl/5/open", 4), open.get());
    {
        StoreLog log(kLogDebug2);
        db->close();
        EXPECT_GE(log.find(u".closeImpl: txn is open, aborting. pTxn=*VlBdbTxn (this="), 0);
    }
    EXPECT_EQ(open->commit(), 3);
    EXPECT_EQ(open->abort(), 3);
    EXPECT_EQ(open->start(), 3);
    db->open();
    EXPECT_EQ(storedBytes(*db, u"/vl/5/open"), "<absent>");
    EXPECT_EQ(open->start(), 3);  // still detached from the reopened database
    auto outliving = db->createTxn();
    db.reset();
    EXPECT_EQ(outliving->start(), 3);
    EXPECT_EQ(outliving->commit(), 3);
}

// A reader that waits for the page lock of a writer's open transaction must not keep the writer
// from committing.
TEST(VlBdbDatabase, AReaderWaitingForATransactionLetsItCommit) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    db->open();
    save(*db, dsRecord(u"/vl/5/a", 1));
    auto txn = db->createTxn();
    ASSERT_EQ(txn->start(), 0);
    save(*db, dsRecord(u"/vl/5/a", 2), txn.get());

    std::promise<std::string> read;
    std::thread reader([&] { read.set_value(storedBytes(*db, u"/vl/5/a")); });
    // Give the reader time to block on the transaction's page lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<int32_t> committed;
    std::thread writer([&] { committed.set_value(txn->commit()); });
    auto result = committed.get_future();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The two threads wait for each other; nothing can end them.
        std::fprintf(stderr, "the commit waits for the reader, which waits for the commit\n");
        std::_Exit(1);
    }
    EXPECT_EQ(result.get(), 0);
    writer.join();
    reader.join();
    EXPECT_EQ(read.get_future().get(), bytesOf(dsRecord(u"/vl/5/a", 2)));
}

TEST(VlBdbDatabase, AnUnreadableRecordIsPassedOverAndToldOncePerDatabase) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("env");
    auto db = makeDatabase(env);
    db->open();
    for (const char16_t* path : {u"/vl/5/a", u"/vl/5/b", u"/vl/5/c"}) {
        save(*db, dsRecord(path, 1));
    }
    // What a flipped disk block leaves: bytes under b's key that are no record.
    VlBufChunk damaged;
    damaged.copyFrom("\x07\x00\x00\x00garbage", 11);
    ASSERT_EQ(db->saveRecord(VlPath(u"/vl/5/b"), damaged, nullptr), 0);
    std::vector<std::string> told;
    VlBdbDatabase::setUnreadableRecordsHandler(
        [&](const std::string& location) { told.push_back(location); });
    class Paths : public VlDatabaseListener {
      public:
        void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
            VlPath path;
            record->getField("p").getPath(path);
            seen.push_back(path.getText());
        }
        std::vector<std::u16string> seen;
    };
    for (int round = 0; round < 2; ++round) {
        VlQuery query(nullptr);
        query.setPath(VlPath(u"/vl/5"));
        Paths paths;
        EXPECT_EQ(db->executeQuery(query, paths), 0);
        EXPECT_EQ(paths.seen, (std::vector<std::u16string>{u"/vl/5/a", u"/vl/5/c"}));
    }
    VlBdbDatabase::setUnreadableRecordsHandler(nullptr);
    EXPECT_EQ(told, std::vector<std::string>{env});
    EXPECT_EQ(db->unreadableRecords(), 2);
    db->close();
}

TEST(VlBdbDatabase, MisuseThrowsFixedTexts) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    VlBufChunk chunk;
    expectFixed([&] { db->getRecord(VlPath(u"/vl/5/a"), chunk, nullptr); },
                VlBdbException::kMustBeOpen);
    expectFixed([&] { db->saveRecord(VlPath(u"/vl/5/a"), chunk, nullptr); },
                VlBdbException::kMustBeOpen);
    expectFixed([&] { db->createTxn(); }, VlBdbException::kMustBeOpen);
    expectFixed([&] { db->truncate(); }, VlBdbException::kMustBeOpen);
    VlQuery query(nullptr);
    class Ignore : public VlDatabaseListener {
        void onRecord(VlQuery&, std::unique_ptr<VlRecord>, bool) override {}
    } ignore;
    expectFixed([&] { db->executeQuery(query, ignore); }, VlBdbException::kMustBeOpen);

    db->open();
    expectFixed([&] { db->open(); }, VlBdbException::kMustBeClosed);
    expectFixed([&] { db->drop(); }, VlBdbException::kMustBeClosed);
    auto txn = db->createTxn();
    expectFixed([&] { txn->commit(); }, VlBdbException::kTxnMustBeStarted);
    expectFixed([&] { txn->abort(); }, VlBdbException::kTxnMustBeStarted);
    txn->start();
    expectFixed([&] { txn->start(); }, VlBdbException::kTxnAlreadyStarted);
    EXPECT_EQ(txn->commit(), 0);
    expectFixed([&] { txn->commit(); }, VlBdbException::kTxnMustBeStarted);

    // A transaction of another database is refused rather than used under the wrong lock.
    auto other = makeDatabase(dir.file("other"));
    other->open();
    auto foreign = other->createTxn();
    try {
        save(*db, dsRecord(u"/vl/5/a", 1), foreign.get());
        ADD_FAILURE();
    } catch (const VlBdbException& e) {
        EXPECT_EQ(e.getCode(), EINVAL);
    }
    other->close();
    db->close();
}

// A lock conflict runs the operation again, up to the bound; anything else is thrown at once.
TEST(BdbRetry, RetriesLockConflictsOnlyAndBoundsThem) {
    const struct {
        int code;
        int failures;  // throws before answering
        int calls;
        bool throws;
    } cases[] = {
        {DB_LOCK_DEADLOCK, 3, 4, false},
        {DB_LOCK_NOTGRANTED, 1, 2, false},
        {DB_LOCK_DEADLOCK, 100, vl_bdb_retry::kMaxAttempts, true},
        {ENOSPC, 100, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const long retriesBefore = vl_bdb_retry::retryCount();
        int calls = 0;
        bool thrown = false;
        try {
            const int answer = vl_bdb_retry::retryLockConflicts(u"test write", [&] {
                if (++calls <= c.failures) {
                    throw VlBdbException(c.code);
                }
                return 7;
            });
            EXPECT_EQ(answer, 7);
        } catch (const VlBdbException& e) {
            thrown = true;
            EXPECT_EQ(e.getCode(), c.code);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(thrown, c.throws);
        EXPECT_EQ(vl_bdb_retry::retryCount() - retriesBefore, c.calls - 1);
    }
}

// Two writers that take each other's pages in opposite orders deadlock; Berkeley DB fails one of
// them, which runs again and succeeds. That is healthy use: the store logs no failed call and no
// throw (nothing at warning or error level), only the retry.
TEST(BdbRetry, ADeadlockRunAgainToSuccessLogsNoTrouble) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("store.vol"));
    ASSERT_EQ(db->open(), 0);
    // With 1 KB pages, the records between "a" and "z" put those two on different leaf pages.
    for (int i = 0; i < 200; ++i) {
        save(*db, dsRecord(u"/vl/5/m" + osUtf8ToWide(std::to_string(1000 + i)), 1,
                           u"VlTestObject.VlDatastoreObject", 60));
    }
    save(*db, dsRecord(u"/vl/5/a", 1));
    save(*db, dsRecord(u"/vl/5/z", 1));

    // Every line of the store's loggers, with its level.
    class Levels : public VlLogAppender {
      public:
        void write(const VlLogger&, int level, std::u16string_view line) override {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.emplace_back(level, line);
        }
        std::vector<std::u16string> troubles() {
            std::lock_guard<std::mutex> lock(m_lock);
            std::vector<std::u16string> found;
            for (const auto& [level, line] : m_lines) {
                if (level <= kLogError && level != kLogNotice) {
                    found.push_back(line);
                }
            }
            return found;
        }

      private:
        std::mutex m_lock;
        std::vector<std::pair<int, std::u16string>> m_lines;
    };
    auto appender = std::make_unique<Levels>();
    Levels* levels = appender.get();
    bdbLog()->addAppender(std::move(appender));
    bdbLog()->setLevel(kLogDebug1);
    const long retriesBefore = vl_bdb_retry::retryCount();

    // Each writer takes its first record, meets the other (first attempt only), then takes the
    // other's: the two wait for each other until one is failed.
    std::promise<void> firstTaken[2];
    std::shared_future<void> taken[2] = {firstTaken[0].get_future().share(),
                                         firstTaken[1].get_future().share()};
    auto writer = [&](int self, const char16_t* first, const char16_t* second, int64_t ch) {
        int attempts = 0;
        return vl_bdb_retry::retryLockConflicts(u"test writer", [&] {
            std::unique_ptr<VlTxn> txn = db->createTxn();
            txn->start();
            VlRecord one = dsRecord(first, ch);
            VlRecord two = dsRecord(second, ch);
            db->saveRecord(VlPath(first), one, txn.get());
            if (++attempts == 1) {
                firstTaken[self].set_value();
                if (taken[1 - self].wait_for(std::chrono::seconds(30)) !=
                    std::future_status::ready) {
                    ADD_FAILURE() << "the other writer did not take its first record";
                }
            }
            db->saveRecord(VlPath(second), two, txn.get());
            return txn->commit();
        });
    };
    auto one = std::async(std::launch::async, writer, 0, u"/vl/5/a", u"/vl/5/z", 2);
    auto two = std::async(std::launch::async, writer, 1, u"/vl/5/z", u"/vl/5/a", 3);
    ASSERT_EQ(one.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(two.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
    // Read before the appenders go: removing them deletes the appender.
    const std::vector<std::u16string> troubles = levels->troubles();
    bdbLog()->removeAppenders();
    bdbLog()->setLevel(kLogUnset);

    EXPECT_GE(vl_bdb_retry::retryCount() - retriesBefore, 1);
    EXPECT_EQ(troubles, std::vector<std::u16string>{});
    // Each transaction was whole: both records hold the change id of the writer that came last.
    int64_t changeIds[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        VlRecord stored;
        ASSERT_EQ(db->getRecord(VlPath(i == 0 ? u"/vl/5/a" : u"/vl/5/z"), stored, nullptr), 0);
        stored.getField("ch").getInt64(changeIds[i]);
    }
    EXPECT_EQ(changeIds[0], changeIds[1]);
    EXPECT_NE(changeIds[0], 1);
    db->close();
}
