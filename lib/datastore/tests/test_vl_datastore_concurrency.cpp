// Sessions, lookups, response listeners and live queries under load from several threads (run
// it in the ThreadSanitizer build too): nothing races, nothing deadlocks, every response is
// delivered once and in posting order per group.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/support/vl_test_volume.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "framework/task/vl_countdown.h"
#include "framework/task/vl_task_group.h"

using vl_session_test::Answer;
using vl_session_test::objectRecord;
using vl_session_test::Pool;
using vl_session_test::RecordingListener;
using vl_test::waitUntil;

namespace {

constexpr int kThreads = 4;
constexpr int kOpsPerThread = 150;

// Counts what a live query hears.
class CountingQueryListener : public VlQueryListener {
  public:
    using VlQueryListener::VlQueryListener;
    ~CountingQueryListener() override { stop(); }
    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject>, std::unique_ptr<VlRecordChanges>,
                            uint8_t) override {
        ++updates;
    }
    void updatesComplete() override { ++completes; }
    std::atomic<int> updates{0};
    std::atomic<int> completes{0};
};

// Fails the test and ends the process when `done` is not reached in time, so that a deadlock
// shows as a failure instead of a hung suite.
void awaitOrDie(VlCountdown& done, const char* what) {
    if (!done.timedWait(std::chrono::system_clock::now() + std::chrono::seconds(120))) {
        ADD_FAILURE() << "deadlock: " << what << " did not finish";
        std::_Exit(1);
    }
}

}  // namespace

TEST(VlDatastoreConcurrency, ParallelCallsLiveQueriesAndSharedGroups) {
    VlTestVolume volume;
    // Bucket 5 is learned by the first lookup, so the first calls go through the lookup thread.
    VlTestVolumeManager manager(&volume);
    VlVolumeManagerInterface::install(&manager);
    Pool callbacks(4);
    VlDatastoreSession session(callbacks.get());
    session.open(VlAuthToken());
    session.setPath(VlPath(u"/vl/5"));

    VlTaskGroup shared(/*deleteWhenDone=*/true, /*oneAtATime=*/true, callbacks.get());
    shared.start();
    RecordingListener::Log delivered;
    RecordingListener first(shared, delivered);
    RecordingListener second(shared, delivered);
    RecordingListener* listeners[] = {&first, &second};

    std::atomic<bool> stopLive{false};
    VlCountdown done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOpsPerThread; ++i) {
                const std::string name = "/vl/5/t" + std::to_string(t) + "_" + std::to_string(i);
                const std::u16string path(name.begin(), name.end());
                VlRecord record = objectRecord(path.c_str());
                session.saveRecordAsync(record, listeners[i % 2], 0);
                session.getRecordAsync(VlPath(path), listeners[(i + 1) % 2]);
            }
            done.decrement();
        });
    }
    std::atomic<int> opens{0};
    CountingQueryListener live(session);
    threads.emplace_back([&] {
        VlQuery query(&session);
        while (!stopLive.load()) {
            query.setSession(&session);
            query.open(&live, VlQuery::kDefaultNotifyMask, false);
            ++opens;
            std::this_thread::yield();
            query.close();
        }
        done.decrement();
    });

    // Let the live query run at least a few rounds while the saves go on.
    ASSERT_TRUE(waitUntil([&] { return opens.load() >= 5; }));
    ASSERT_TRUE(waitUntil([&] { return volume.getCounts().saves == kThreads * kOpsPerThread; }));
    stopLive = true;
    awaitOrDie(done, "the callers");
    for (std::thread& thread : threads) {
        thread.join();
    }

    const size_t expected = 2u * kThreads * kOpsPerThread;
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Answer> got = delivered.snapshot();
    const std::vector<VlTestVolume::Post> posts = volume.getPosts();
    ASSERT_EQ(got.size(), expected);
    ASSERT_EQ(posts.size(), expected);
    // One group: the deliveries to both listeners follow the posting order exactly.
    for (size_t i = 0; i < expected; ++i) {
        ASSERT_EQ(got[i].listener, posts[i].listener) << i;
        ASSERT_EQ(got[i].kind, posts[i].kind) << i;
        ASSERT_EQ(got[i].status, posts[i].status) << i;
        ASSERT_EQ(got[i].path, posts[i].path) << i;
        ASSERT_TRUE(got[i].onGroupThread) << i;
    }
    EXPECT_EQ(manager.getLearnCount(), 1);
    EXPECT_GE(live.completes.load(), 5);
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
}

TEST(VlDatastoreConcurrency, SessionCloseRacesTheQuerysOwnClose) {
    VlTestVolume volume;
    VlTestVolumeManager manager(&volume);
    manager.mapBucketTo(5, &volume);
    VlVolumeManagerInterface::install(&manager);
    Pool callbacks(2);
    VlDatastoreSession session(callbacks.get());
    session.open(VlAuthToken());
    session.setPath(VlPath(u"/vl/5"));
    VlRecord record = objectRecord(u"/vl/5/a");
    ASSERT_EQ(session.saveRecord(record, 0), 0);

    // One thread opens and closes a live query; another closes (and reopens) the session that
    // lists it, so both try to close the same query at once.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    VlCountdown done(2);
    CountingQueryListener live(session);
    std::thread owner([&] {
        VlQuery query(&session);
        while (!stop.load()) {
            query.setSession(&session);
            query.open(&live, VlQuery::kDefaultNotifyMask, false);
            query.close();
            ++rounds;
        }
        done.decrement();
    });
    std::thread closer([&] {
        while (!stop.load()) {
            session.close();
            session.open(VlAuthToken());
        }
        done.decrement();
    });
    ASSERT_TRUE(waitUntil([&] { return rounds.load() >= 200; }));
    stop = true;
    awaitOrDie(done, "the closers");
    owner.join();
    closer.join();
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
    EXPECT_EQ(volume.getCounts().opens, volume.getCounts().closes);
}
