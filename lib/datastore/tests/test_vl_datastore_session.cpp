// VlDatastoreSession over the stand-in volume and volume manager: paths, volume lookups on the
// lookup thread, arming, failures turned into status 3, and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/session/vl_volume_lookup_task.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/support/vl_test_volume.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "framework/record/vl_record_exchange.h"

using vl_session_test::Answer;
using vl_session_test::LogCapture;
using vl_session_test::objectRecord;
using vl_session_test::Pool;
using vl_session_test::RecordingListener;
using vl_test::waitUntil;

namespace {

// Drives a datastore session from the client side and checks what reaches the volume, what the
// caller gets back and what is logged. A call goes from the session to the installed volume
// manager, which maps the path's bucket to a volume; an asynchronous call on an unmapped bucket
// first passes through the lookup thread. Answers come back through listeners on the callback pool
// and are collected in a log that the tests poll with waitUntil. The manager must be installed
// before a session is built, and its mapping latch must be open before sessions are torn down.
std::u16string storedPath(VlTestVolume& volume, const char16_t* key) {
    VlRecord record;
    // Asks the volume's own database, past the session, so the key given here is the one the
    // record was really stored under. A nonzero status becomes a marker text that can be compared
    // like a path.
    if (volume.getDatabase().getRecord(VlPath(key), record, nullptr) != 0) {
        return u"<absent>";
    }
    VlPath path;
    VlRecordExchangeT::readPath(record, "p", path);
    return path.getText();
}

// Installs a manager for as long as it lives (sessions take it when they are constructed).
// Opens the mapping latch when it goes, so that no session waits on it at teardown.
struct ReleaseOnExit {
    VlTestVolumeManager& manager;
    ~ReleaseOnExit() { manager.releaseMapping(); }
};

// Being a member, this calls install() at its place in the declaration order. A statement in the
// fixture's constructor body would come too late, because the session is already built by then.
struct Installed {
    explicit Installed(VlVolumeManagerInterface* manager) {
        VlVolumeManagerInterface::install(manager);
    }
};

// A session on base /vl/5 whose bucket 5 is served by `volume`; buckets learned later map to
// the same volume.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        // Bucket 5 is mapped up front so that calls under the base path need no lookup. Bucket 9
        // stays unmapped for the tests that want one.
        manager.mapBucketTo(5, &volume);
        session.open(VlAuthToken());
        session.setPath(VlPath(u"/vl/5"));
    }
    // A failed check must not leave a lookup waiting on the latch while sessions close.
    ~SessionTest() override { manager.releaseMapping(); }

    // The member order matters. The manager takes the volume's address, and the session needs both
    // the installed manager and the pool. Destruction runs in reverse, so the session goes while
    // pool, manager and volume still exist.
    VlTestVolume volume;
    VlTestVolumeManager manager{&volume};
    Installed installed{&manager};
    Pool callbacks{2};
    VlDatastoreSession session{callbacks.get()};
    RecordingListener::Log log;
};

TEST_F(SessionTest, PathsResolveAgainstTheBase) {
    EXPECT_EQ(session.resolvePath(VlPath(u"0_root_album")).getText(), u"/vl/5/0_root_album");
    EXPECT_EQ(session.resolvePath(VlPath(u"/vl/7/x")).getText(), u"/vl/7/x");

    // A record without "p" reaches the volume with the base path; a relative one unresolved.
    VlRecord noPath = objectRecord(u"");
    EXPECT_EQ(session.saveRecord(noPath, 0), 0);
    EXPECT_EQ(storedPath(volume, u"/vl/5"), u"/vl/5");
    VlRecord relative = objectRecord(u"rel_album");
    EXPECT_EQ(session.saveRecord(relative, 0), 0);
    EXPECT_EQ(storedPath(volume, u"rel_album"), u"rel_album");
    EXPECT_EQ(storedPath(volume, u"/vl/5/rel_album"), u"<absent>");

    // Query paths: empty becomes the base, relative is prefixed, absolute stays.
    const std::pair<const char16_t*, const char16_t*> queries[] = {
        {u"", u"/vl/5"}, {u"sub", u"/vl/5/sub"}, {u"/vl/5/abs", u"/vl/5/abs"}};
    for (const auto& [given, resolved] : queries) {
        VlQuery query(&session);
        query.setPath(VlPath(given));
        VlQueryListener listener(session);
        EXPECT_EQ(query.executeQuery(&listener, VlQuery::kDefaultNotifyMask), 0);
        // The resolved path is written back into the query, so "sub" set before the run reads
        // "/vl/5/sub" after it.
        EXPECT_EQ(query.getPath().getText(), resolved);
    }

    // saveObject reloads the object with the save counter the volume assigned.
    VlDatastoreObject object;
    object.setPath(VlPath(u"album"));
    object.setDisplayName(u"Album");
    ASSERT_EQ(session.saveObject(object), 0);
    EXPECT_EQ(object.getRsch(), 1);
    ASSERT_EQ(session.saveObject(object), 0);
    EXPECT_EQ(object.getRsch(), 2);

    std::unique_ptr<VlDatastoreObject> loaded;
    // Finds the record that the save without a path put under /vl/5 above, so this check depends
    // on that earlier step.
    ASSERT_EQ(session.getObject(VlPath(u"/vl/5"), loaded), 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getPath().getText(), u"/vl/5");
    // Status 1 means that nothing is stored under the path; a failure of the volume would give 3.
    EXPECT_EQ(session.getObject(VlPath(u"missing"), loaded), 1);
}

TEST_F(SessionTest, CountersAndDsIdsGoToTheVolume) {
    std::unique_ptr<VlDatastoreCounter> counter;
    // The number is the starting value, not a step: the counter does not exist yet and is created
    // at 10. The second call passes 10 again, but the existing counter moves on to 11.
    ASSERT_EQ(session.incrCounter(VlPath(u"ctr"), 10, counter), 0);
    EXPECT_EQ(counter->getValue(), 10u);
    ASSERT_EQ(session.incrCounter(VlPath(u"ctr"), 10, counter), 0);
    EXPECT_EQ(counter->getValue(), 11u);  // the session increments by 1
    EXPECT_EQ(counter->getPath().getText(), u"/vl/5/ctr");

    VlPath dsid;
    // The fixture builds a new volume for each test, so the first id reserved in bucket 5 has a
    // predictable text.
    ASSERT_EQ(session.reserveDsId(5, dsid), 0);
    EXPECT_EQ(dsid.getText(), u"/vl/5/1_1");

    // Asynchronous increments answer with the counter on the listener's group thread.
    RecordingListener listener(callbacks.get(), log);
    session.incrCounterAsync(VlPath(u"ctr"), 0, 5, &listener);
    // The answer arrives on another thread. This has to be an ASSERT, since the next line indexes
    // the first entry.
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
    const Answer answer = log.snapshot()[0];
    EXPECT_EQ(answer.kind, "incr");
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.path, u"/vl/5/ctr");
    EXPECT_TRUE(answer.onGroupThread);
}

TEST_F(SessionTest, UnmappedBucketsAreLookedUpOnTheLookupThread) {
    LogCapture sessionLog(u"datastore.datastore_session", kLogDebug2);
    VlRecord stored = objectRecord(u"/vl/9/x");
    // Stored straight into the volume, because a save through the session would already map bucket
    // 9 and leave nothing to look up.
    ASSERT_EQ(volume.saveRecord(VlAuthToken(), stored, 0), 0);

    // Held before the call so that the lookup stops inside the mapping. Otherwise it could finish
    // before the pending state is checked.
    manager.holdMapping();
    RecordingListener listener(callbacks.get(), log);
    session.getRecordAsync(VlPath(u"/vl/9/x"), &listener);  // returns with the mapping held
    // Checked without waiting: the line has to be written before getRecordAsync returns.
    EXPECT_TRUE(
        sessionLog.has(u"debug2", u"volume not mapped for path /vl/9/x - scheduling async lookup"));
    // Once one caller waits on the latch, the lookup is known to be under way, and the empty log
    // below shows that no answer is sent ahead of the mapping.
    ASSERT_TRUE(waitUntil([&] { return manager.getWaiting() == 1; }));
    EXPECT_EQ(log.size(), 0u);

    manager.releaseMapping();
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
    const Answer answer = log.snapshot()[0];
    EXPECT_EQ(answer.kind, "get");
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.path, u"/vl/9/x");
    EXPECT_TRUE(answer.onGroupThread);
    EXPECT_EQ(listener.getServingVolume(), &volume);
}

TEST_F(SessionTest, LookupsOfTwoSessionsForOneBucketRunInTurn) {
    for (const char16_t* path : {u"/vl/9/a", u"/vl/9/b"}) {
        VlRecord record = objectRecord(path);
        ASSERT_EQ(volume.saveRecord(VlAuthToken(), record, 0), 0);
    }
    RecordingListener first(callbacks.get(), log);
    RecordingListener second(callbacks.get(), log);
    // This session has no base path, which is enough here because the path it asks for is
    // absolute.
    VlDatastoreSession other(callbacks.get());
    other.open(VlAuthToken());
    // Declared after the second session and so destroyed before it: the latch opens before that
    // session is torn down, even when an ASSERT leaves the test early.
    const ReleaseOnExit release{manager};

    manager.holdMapping();
    session.getRecordAsync(VlPath(u"/vl/9/a"), &first);
    // Makes sure that the first lookup occupies the lookup thread before the second is queued.
    // Without this wait the order checked at the end would not be fixed.
    ASSERT_TRUE(waitUntil([&] { return manager.getWaiting() == 1; }));
    other.getRecordAsync(VlPath(u"/vl/9/b"), &second);
    manager.releaseMapping();
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));

    // One lookup learned the bucket; the second found its mapping.
    EXPECT_EQ(manager.getMapCalls(), 2);
    EXPECT_EQ(manager.getLearnCount(), 1);
    const std::vector<VlTestVolume::Post> posts = volume.getPosts();
    ASSERT_EQ(posts.size(), 2u);
    // The volume is reached in the order in which the lookups were queued, although the two
    // requests came from different sessions.
    EXPECT_EQ(posts[0].path, u"/vl/9/a");
    EXPECT_EQ(posts[1].path, u"/vl/9/b");
}

TEST_F(SessionTest, NoCallbackStartsBeforeTheVolumeCallHasReturned) {
    // The volume posts from another thread inside the call; only arming holds the response.
    std::mutex lock;
    std::vector<std::string> events;
    auto note = [&](const char* event) {
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(event);
    };
    volume.setObserver(note);
    volume.setPostFromOtherThread(true);

    class Noting : public VlDatastoreResponseListener {
      public:
        Noting(VlTaskManager* manager, std::function<void(const char*)> note)
            : VlDatastoreResponseListener(manager), m_note(std::move(note)) {}
        // Stopped here, while m_note still exists. By the time the base destructor runs, the
        // member and the override that a callback needs are gone.
        ~Noting() override { stop(); }
        void handleSaveObject(std::unique_ptr<VlDatastoreObject>, uint32_t) override {
            m_note("callback");
        }

      private:
        std::function<void(const char*)> m_note;
    };

    // A callback that overtakes the return would depend on thread timing, so the sequence is
    // repeated many times to give a wrong order a chance to show.
    for (int run = 0; run < 300; ++run) {
        {
            std::lock_guard<std::mutex> guard(lock);
            events.clear();
        }
        Noting listener(callbacks.get(), note);
        VlRecord record = objectRecord(u"/vl/5/arming");
        session.saveRecordAsync(record, &listener, 0);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return events.size() == 3;
        }));
        // The lock taken inside the wait is released after each poll, so it is taken again to read
        // the list. Being declared after the listener, the guard is released before the listener
        // is stopped.
        std::lock_guard<std::mutex> guard(lock);
        // "posted" comes before "returned" because the volume posts while its call is still
        // running. The callback must come last although its response was ready earlier.
        ASSERT_EQ(events, (std::vector<std::string>{"posted", "returned", "callback"}))
            << "run " << run;
    }
}

TEST_F(SessionTest, VolumeFailuresBecomeStatusThree) {
    // Both the library's own exception and a standard one must end at the session and become the
    // same status.
    for (const auto failure :
         {VlTestVolume::Failure::kVlException, VlTestVolume::Failure::kStdException}) {
        // A new capture for each kind of failure, so that lines logged for the first cannot
        // satisfy the checks for the second.
        LogCapture sessionLog(u"datastore.datastore_session", kLogError);
        volume.setFailure(failure);
        RecordingListener::Log answers;
        {
            // The listener lives in an inner block and is gone before the answers are read, while
            // the log it writes to outlives it.
            RecordingListener listener(callbacks.get(), answers);
            VlRecord record = objectRecord(u"/vl/5/x");
            session.saveRecordAsync(record, &listener, 0);
            session.incrCounterAsync(VlPath(u"ctr"), 0, 1, &listener);
            ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
        }
        const std::vector<Answer> got = answers.snapshot();
        EXPECT_EQ(got[0].kind, "save");
        EXPECT_EQ(got[1].kind, "incr");
        for (const Answer& answer : got) {
            EXPECT_EQ(answer.status, 3u);
            // A failed answer carries no path, even though the request named one.
            EXPECT_EQ(answer.path, u"");
            EXPECT_TRUE(answer.onGroupThread);
        }
        EXPECT_TRUE(sessionLog.has(u"error", u"Volume Exception caught in session"));
        EXPECT_TRUE(sessionLog.has(u"error", u"exception caught executing incrCounter"));

        // Every synchronous form answers 3.
        std::unique_ptr<VlDatastoreObject> object;
        std::unique_ptr<VlDatastoreCounter> counter;
        VlRecord record = objectRecord(u"/vl/5/x");
        VlPath dsid;
        VlQuery query(&session);
        VlQueryListener queryListener(session);
        EXPECT_EQ(session.getObject(VlPath(u"x"), object), 3);
        EXPECT_EQ(session.removeObject(VlPath(u"x")), 3);
        EXPECT_EQ(session.saveRecord(record, 0), 3);
        EXPECT_EQ(session.incrCounter(VlPath(u"ctr"), 0, counter), 3);
        EXPECT_EQ(session.reserveDsId(5, dsid), 3);
        EXPECT_EQ(query.executeQuery(&queryListener, VlQuery::kDefaultNotifyMask), 3);
        // A query whose run failed ends closed and is not left in a running state.
        EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    }
}

TEST_F(SessionTest, LookupsThatFindNoVolumeAnswerStatusThree) {
    struct Case {
        VlTestVolumeManager::Mapping mapping;
        const char16_t* line;
    };
    // The two exceptions share one log line, while a mapping that returns no volume has a line of
    // its own. The caller sees status 3 in all three cases.
    const Case cases[] = {
        {VlTestVolumeManager::Mapping::kVlException, u"exception mapping bucket 9"},
        {VlTestVolumeManager::Mapping::kStdException, u"exception mapping bucket 9"},
        {VlTestVolumeManager::Mapping::kNone, u"no volume for bucket 9"},
    };
    for (const Case& c : cases) {
        LogCapture sessionLog(u"datastore.datastore_session", kLogError);
        // The cases can share bucket 9 because a failed lookup learns nothing; had one left a
        // mapping behind, the next case would reach a volume.
        manager.setMapping(c.mapping);
        RecordingListener::Log answers;
        {
            RecordingListener listener(callbacks.get(), answers);
            VlRecord record = objectRecord(u"/vl/9/x");
            session.getRecordAsync(VlPath(u"/vl/9/x"), &listener);
            session.saveRecordAsync(record, &listener, 0);
            session.removeRecordAsync(VlPath(u"/vl/9/x"), &listener, 0);
            session.incrCounterAsync(VlPath(u"/vl/9/ctr"), 0, 1, &listener);
            ASSERT_TRUE(waitUntil([&] { return answers.size() == 4; }));
        }
        const std::vector<Answer> got = answers.snapshot();
        // Answers are expected in the order of the calls, so entry i belongs to call i.
        const char* kinds[] = {"get", "save", "remove", "incr"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].kind, kinds[i]);
            EXPECT_EQ(got[i].status, 3u);
            EXPECT_TRUE(got[i].onGroupThread);
        }
        EXPECT_TRUE(sessionLog.has(u"error", c.line));
        // A synchronous call maps too, and fails the same way without touching a volume.
        std::unique_ptr<VlDatastoreObject> object;
        // Taken before the call and compared after it, so an unchanged count shows that the status
        // came from the failed mapping and not from a read.
        const VlTestVolume::Counts before = volume.getCounts();
        EXPECT_EQ(session.getObject(VlPath(u"/vl/9/x"), object), 3);
        EXPECT_EQ(volume.getCounts().gets, before.gets);
    }
}

TEST_F(SessionTest, PathsWithoutBucketUseTheMounts) {
    std::unique_ptr<VlDatastoreObject> object;
    {
        LogCapture sessionLog(u"datastore.datastore_session", kLogError);
        // /other/x lies outside the bucket prefix, so the volume is chosen by mount. None is
        // mounted yet, and the exception becomes status 3 with its text kept in the log.
        EXPECT_EQ(session.getObject(VlPath(u"/other/x"), object), 3);
        EXPECT_TRUE(sessionLog.has(u"error",
                                   u"exception getting volume for path /other/x: "
                                   u"VlVolumeException: Volume not found for path '/other/x'"));
    }
    // The fixture's volume is not used as a fallback for a path that matches no mount.
    EXPECT_EQ(volume.getCounts().gets, 0);

    // A second volume with its own counts shows who served the calls: one save and one get land
    // here.
    VlTestVolume mounted(2);
    manager.addMount(VlPath(u"/other"), &mounted);
    VlRecord record = objectRecord(u"/other/x");
    EXPECT_EQ(session.saveRecord(record, 0), 0);
    EXPECT_EQ(session.getObject(VlPath(u"/other/x"), object), 0);
    EXPECT_EQ(mounted.getCounts().saves, 1);
    EXPECT_EQ(mounted.getCounts().gets, 1);
}

TEST_F(SessionTest, AsynchronousCallsOnASessionNotOpenAnswerStatusThree) {
    VlDatastoreSession closed(callbacks.get());
    closed.setPath(VlPath(u"/vl/5"));
    {
        RecordingListener listener(callbacks.get(), log);
        closed.getRecordAsync(VlPath(u"/vl/9/x"), &listener);  // would need a lookup
        // The relative path resolves to /vl/5/x. Its bucket needs no lookup, so the call gets as
        // far as the volume although the session was never opened.
        closed.getRecordAsync(VlPath(u"x"), &listener);        // bucket 5 is mapped
        ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    }
    const std::vector<Answer> got = log.snapshot();
    EXPECT_EQ(got[0].status, 3u);
    EXPECT_EQ(got[1].status, 1u);  // the volume's "not stored"

    // A closed session's lookup group is stopped: a lookup would wait there for good.
    session.close();
    RecordingListener::Log afterClose;
    {
        RecordingListener listener(callbacks.get(), afterClose);
        // Bucket 9 is still unmapped, so this call needs the lookup that a closed session can no
        // longer make. It must be answered with 3 and not left waiting.
        session.incrCounterAsync(VlPath(u"/vl/9/ctr"), 0, 1, &listener);
        ASSERT_TRUE(waitUntil([&] { return afterClose.size() == 1; }));
    }
    EXPECT_EQ(afterClose.snapshot()[0].kind, "incr");
    EXPECT_EQ(afterClose.snapshot()[0].status, 3u);
}

TEST_F(SessionTest, CloseClosesTheQueriesAndDropsQueuedLookups) {
    VlQuery first(&session);
    VlQuery second(&session);
    first.setPath(VlPath(u"a"));
    second.setPath(VlPath(u"b"));
    first.open(new VlQueryListener(session), VlQuery::kDefaultNotifyMask, true);
    second.open(new VlQueryListener(session), VlQuery::kDefaultNotifyMask, true);
    ASSERT_EQ(volume.getOpenQueryCount(), 2u);

    // Another session's lookup holds the lookup thread; ours waits behind it.
    RecordingListener blocker(callbacks.get(), log);
    RecordingListener::Log dropped;
    RecordingListener waiting(callbacks.get(), dropped);
    VlDatastoreSession other(callbacks.get());
    other.open(VlAuthToken());
    const ReleaseOnExit release{manager};
    manager.holdMapping();
    other.getRecordAsync(VlPath(u"/vl/9/x"), &blocker);
    ASSERT_TRUE(waitUntil([&] { return manager.getWaiting() == 1; }));
    session.getRecordAsync(VlPath(u"/vl/9/y"), &waiting);
    // The listener is armed as soon as the lookup is queued, so its responses are held back until
    // the request is settled.
    EXPECT_EQ(waiting.getArmingCount(), 1);

    // Closing drops the lookups queued by this session alone; the one held for the other session
    // stays and is answered further down.
    session.close();
    EXPECT_FALSE(session.isOpen());
    for (VlQuery* query : {&first, &second}) {
        EXPECT_EQ(query->getState(), VlQuery::kStateClosed);
        // A closed query lets go of its session and listener, so it can outlive the close without
        // referring to either.
        EXPECT_EQ(query->getSession(), nullptr);
        EXPECT_EQ(query->getListener(), nullptr);
    }
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
    EXPECT_EQ(volume.getCounts().closes, 2);
    // The queued lookup is gone; its listener's arming is released, so a direct post passes.
    EXPECT_LE(waiting.getArmingCount(), 0);
    // Status 7 is used nowhere else in this test, which tells this direct post apart from an
    // answer to the dropped lookup.
    waiting.postGetResponse(nullptr, 7);
    ASSERT_TRUE(waitUntil([&] { return dropped.size() == 1; }));

    session.close();  // a second close does nothing
    EXPECT_EQ(volume.getCounts().closes, 2);

    manager.releaseMapping();
    // The other session's answer shows that the lookup thread has moved past the job that held it,
    // so a leftover lookup would be next.
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
    // An answer that must not come cannot be waited for, so a short pause gives a leftover lookup
    // time to show itself before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Answer> got = dropped.snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 7u);
}

TEST_F(SessionTest, TheBasePathIsReadWhileAQueryIsBeingOpened) {
    // A query's first run happens under the session's lock and can take as long as the whole
    // store; the thread that takes in its results asks for the base path meanwhile.
    class SlowVolume : public VlTestVolume {
      public:
        int32_t openQuery(const VlAuthToken& token, VlQuery& query) override {
            // Tells the test that the open has reached the volume, then blocks the opening thread
            // there until the test lets it go on.
            entered.count_down();
            released.wait();
            return VlTestVolume::openQuery(token, query);
        }
        // A latch works once, so this volume can serve a single openQuery: a second call would
        // count below zero.
        std::latch entered{1};
        std::latch released{1};
    };
    SlowVolume slow;
    manager.mapBucketTo(6, &slow);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/6/a"));
    std::thread opener(
        [&] { query.open(new VlQueryListener(session), VlQuery::kDefaultNotifyMask, true); });
    // From here on the opening thread is known to be inside the volume call, with the session's
    // lock held.
    slow.entered.wait();
    // Asked on its own thread so that a getPath that blocks shows up as a timeout and does not
    // hang the test.
    std::future<VlPath> path = std::async(std::launch::async, [&] { return session.getPath(); });
    const bool answered = path.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before any check. Even if getPath had been waiting for the lock, both it and the
    // opener can now finish, so neither join() nor path.get() hangs.
    slow.released.count_down();
    opener.join();
    EXPECT_TRUE(answered) << "the base path waited for the query's first run";
    EXPECT_EQ(path.get().getText(), u"/vl/5");
    EXPECT_EQ(slow.getOpenQueryCount(), 1u);
    // Closes the query while the slow volume still exists; that volume is a local and is destroyed
    // before the fixture's session.
    session.close();
}

TEST(VlVolumeLookupTaskMgr, IsOneProcessWideWorker) {
    VlVolumeLookupTaskMgr& manager = VlVolumeLookupTaskMgr::instance();
    EXPECT_EQ(&manager, &VlVolumeLookupTaskMgr::instance());
    EXPECT_EQ(manager.getName(), u"VlVolumeLookupTaskMgr");
    // The single thread is what makes lookups from all sessions run one after another.
    EXPECT_EQ(manager.getNumThreads(), 1);
    EXPECT_TRUE(manager.isRunning());
}

}  // namespace
