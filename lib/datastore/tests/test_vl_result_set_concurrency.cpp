// Result sets under load from several threads (run it in the ThreadSanitizer build too):
// asynchronous and synchronous saves from two threads, query deliveries on a pool and vector
// changes from inside listener callbacks run together; destruction and the fast exit wait for
// queued saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/db/vl_database.h"
#include "datastore/tests/close_recording_database.h"
#include "datastore/tests/result_set_test_support.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

using vl_rs_test::Installed;
using vl_rs_test::makeObject;
using vl_session_test::Pool;
using vl_test::waitUntil;

namespace {

constexpr int kMembers = 40;
const VlPath kA(u"/vl/5/a");

VlPath memberPath(int index) {
    return VlPath(u"/vl/5/m/" + osUtf8ToWide(std::to_string(index)));
}

// Appends every member that arrives to A's vector, and moves updated members to the front a
// limited number of times, from inside its callbacks.
class Arranger : public VlResultSetListener {
  public:
    explicit Arranger(VlRefVector& files) : m_files(files) {}

    void handleAdd(VlDatastoreObject* object, bool) override {
        if (object->getPath() != kA) {
            m_files.append(object, /*synchronous=*/false);
        }
    }
    void handleUpdate(VlDatastoreObject* object, bool) override {
        if (object->getPath() != kA && m_moves.fetch_sub(1) > 0) {
            m_files.move(m_files.begin(), m_files.find(object), m_moves.load() % 2 == 0);
        }
    }
    void afterRefVectorChange(VlDatastoreObject*, const std::u16string&, VlDatastoreObject*,
                              int32_t, const VlRankedRef&, const VlRankedRef&, bool) override {
        ++changes;
    }

    std::atomic<int> changes{0};

  private:
    VlRefVector& m_files;
    std::atomic<int> m_moves{300};
};

}  // namespace

TEST(VlResultSetConcurrency, SavesDeliveriesAndVectorChangesRunTogether) {
    VlTestVolume volume;
    VlTestVolumeManager manager(&volume);
    manager.mapBucketTo(5, &volume);
    Installed installed(&manager);
    Pool callbacks(2, u"ResultSetCallbacks");
    VlDatastoreSession session(callbacks.get());
    session.open(VlAuthToken());
    VlResultSet* resultSet = nullptr;
    new VlResultSet(&resultSet, session);

    auto files = VlRefVector::create(kA, u"files", &resultSet);
    files->open();
    Arranger arranger(*files);
    resultSet->addListener(&arranger);
    for (int i = 0; i < kMembers; ++i) {
        VlRecord record(makeObject(memberPath(i))->getRecord());
        ASSERT_EQ(session.saveRecord(record, 0), 0);
    }
    VlRecord owner(makeObject(kA)->getRecord());
    ASSERT_EQ(session.saveRecord(owner, 0), 0);

    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/5"));
    query.open(&resultSet->getQueryListener(), VlQuery::kDefaultNotifyMask, false);

    std::vector<std::thread> savers;
    for (int t = 0; t < 2; ++t) {
        savers.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t + 1));
            for (int i = 0; i < 200; ++i) {
                const VlPath path = memberPath(static_cast<int>(rng() % kMembers));
                std::unique_ptr<VlDatastoreObject> copy =
                    VlResultSet::getObjectCopy(&resultSet, path);
                if (!copy) {
                    continue;
                }
                copy->setDisplayName(u"saver " + osUtf8ToWide(std::to_string(i)));
                if (i % 10 == 0) {
                    EXPECT_EQ(VlResultSet::saveObject(&resultSet, *copy), 0);
                } else {
                    VlResultSet::saveObjectAsync(&resultSet, *copy);
                }
                EXPECT_NE(resultSet->getRecordCopy(path), nullptr);
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    ASSERT_TRUE(waitUntil([&] { return files->size() == kMembers; }));
    resultSet->waitForAsyncSaves();
    query.close();  // the deliveries still queued run first

    // Every member once, in strictly increasing rank order.
    std::set<VlPath> seen;
    uint64_t previous = 0;
    for (auto it = files->begin(); it != files->end(); ++it) {
        EXPECT_GT(it.getKey().rank, previous);
        previous = it.getKey().rank;
        EXPECT_TRUE(seen.insert(it.getPath()).second);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kMembers));
    EXPECT_GT(arranger.changes.load(), kMembers);
    VlResultSet::destroy(&resultSet);
}

TEST(VlResultSetConcurrency, DestructionWaitsForTheQueuedAsynchronousSaves) {
    VlTestVolume volume;
    VlTestVolumeManager manager(&volume);  // bucket 7 is learned, and held until released
    Installed installed(&manager);
    VlDatastoreSession session(nullptr);
    session.open(VlAuthToken());
    VlResultSet* resultSet = nullptr;
    new VlResultSet(&resultSet, session);

    manager.holdMapping();
    auto object = makeObject(VlPath(u"/vl/7/x"));
    for (int i = 0; i < 5; ++i) {
        VlResultSet::saveObjectAsync(&resultSet, *object);
    }
    ASSERT_TRUE(waitUntil([&] { return manager.getWaiting() == 1; }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        VlResultSet::destroy(&resultSet);
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(volume.getCounts().saves, 0);

    manager.releaseMapping();
    destroyer.join();
    EXPECT_EQ(volume.getCounts().saves, 5);
    EXPECT_EQ(resultSet, nullptr);
}

namespace {

// An open store whose close notes how many saves the volume had taken by then.
class CountingStore : public CloseRecordingDatabase {
  public:
    CountingStore(const VlTestVolume& volume, std::string file)
        : CloseRecordingDatabase(std::move(file)), m_volume(volume) {
        VlDatabase::open();
    }
    int32_t close() override {
        note("closed after " + std::to_string(m_volume.getCounts().saves) + " saves");
        return VlDatabase::close();
    }

  private:
    const VlTestVolume& m_volume;
};

}  // namespace

namespace {

// Three saves of one object queued on the result set's worker, held in the store's mapping
// (released after `release`, or never), then the fast exit; the store notes in `closes` how many
// saves it had taken when it was closed.
[[noreturn]] void quitWithQueuedSaves(const std::string& closes,
                                      std::optional<std::chrono::milliseconds> release) {
    VlTestVolume volume;
    VlTestVolumeManager manager(&volume);
    Installed installed(&manager);
    VlDatastoreSession session(nullptr);
    session.open(VlAuthToken());
    VlResultSet* resultSet = nullptr;
    new VlResultSet(&resultSet, session);  // never destroyed: the process ends first
    manager.holdMapping();
    auto object = makeObject(VlPath(u"/vl/7/x"));
    for (int i = 0; i < 3; ++i) {
        VlResultSet::saveObjectAsync(&resultSet, *object);
    }
    CountingStore store(volume, closes);
    if (release) {
        std::thread([&manager, release] {
            std::this_thread::sleep_for(*release);
            manager.releaseMapping();
        }).detach();
    }
    VlDatabase::closeAllAndExit();
}

}  // namespace

TEST(VlResultSetConcurrency, TheFastExitLetsTheQueuedSavesLandBeforeClosingTheStores) {
    // A quit right after a change: the change's saves are still queued on the worker (held
    // here until well after the exit began), and must reach the store before it is closed.
    GTEST_FLAG_SET(death_test_style, "fast");
    vl_test_process::TempDir dir;
    const std::string closes = dir.file("closes");
    EXPECT_EXIT(quitWithQueuedSaves(closes, std::chrono::milliseconds(300)),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(vl_test_process::readFile(closes), "closed after 3 saves\n");
}

TEST(VlResultSetConcurrency, TheFastExitEndsAtItsDeadlineWhenTheStoreNeverTakesTheSaves) {
    // A store that never answers does not keep the quitting program: the wait ends at its
    // deadline, the stores close, the process ends.
    GTEST_FLAG_SET(death_test_style, "fast");
    vl_test_process::TempDir dir;
    const std::string closes = dir.file("closes");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(quitWithQueuedSaves(closes, std::nullopt), testing::ExitedWithCode(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              VlDatabase::kExitDrainTime + std::chrono::seconds(20));
    EXPECT_EQ(vl_test_process::readFile(closes), "closed after 0 saves\n");
}
