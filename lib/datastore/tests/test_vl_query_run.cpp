// Running queries through a session, the stand-in volume and the in-memory store: one-shot and
// live runs, close, the state checks, and the query listener with its delivery tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_delivery_tasks.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/support/vl_test_volume.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "framework/task/vl_headless_task_loop.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"

using vl_session_test::LogCapture;
using vl_session_test::objectRecord;
using vl_session_test::Pool;
using vl_test::waitUntil;

namespace {

// One callback as the listener saw it: "update <path>", "remove <path>", "revoked <path>",
// "acl", "complete".
struct Event {
    std::u16string what;
    // Taken at the time of the callback, since the thread cannot be known afterwards.
    bool onManagerThread;
};

// Records every callback; counts its destructions in `destroyed` when given.
class Recorder : public VlQueryListener {
  public:
    explicit Recorder(VlDatastoreSession& session, std::atomic<int>* destroyed = nullptr)
        : VlQueryListener(session),
          m_manager(session.getCallbackTaskManager()),
          m_destroyed(destroyed) {}
    ~Recorder() override {
        // Must run here and not only in the base class: after this body the members are destroyed
        // and virtual calls no longer reach the overrides, so a delivery still under way would
        // touch a dead lock and list.
        stop();
        if (m_destroyed != nullptr) {
            // Counted after stop(), so a raised counter also means that stop() has returned.
            ++*m_destroyed;
        }
    }

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges>, uint8_t) override {
        // Notes the path of the built object and not of the raw record, so the expected texts also
        // check the step from record to object.
        note(u"update " + object->getPath().getText());
    }
    void handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t) override {
        note(u"remove " + object->getPath().getText());
    }
    void handleAccessRevoked(const VlPath& path, int64_t, uint8_t) override {
        note(u"revoked " + path.getText());
    }
    void handleAclUpdate() override { note(u"acl"); }
    void updatesComplete() override { note(u"complete"); }

    std::vector<std::u16string> events() {
        // The list is copied under the lock, because callbacks may append from a pool thread while
        // the test is polling.
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::u16string> out;
        for (const Event& event : m_events) {
            out.push_back(event.what);
        }
        return out;
    }
    // True for an empty list as well, so it says something only next to a check of the events
    // themselves.
    bool allOnManagerThread() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Event& event : m_events) {
            if (!event.onManagerThread) {
                return false;
            }
        }
        return true;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events.size();
    }

  private:
    void note(std::u16string what) {
        // Has to be asked on the thread that makes the callback, which is why it happens here and
        // not when the test reads the list.
        const bool own = m_manager->isOwnThread();
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back({std::move(what), own});
    }

    VlTaskManager* m_manager;
    // Borrowed and may be null; the counter has to outlive the recorder, which writes to it in its
    // destructor.
    std::atomic<int>* m_destroyed;
    std::mutex m_lock;
    std::vector<Event> m_events;
};

// Keeps every record delivered to it; the first delivery waits until release().
class HoldingListener : public VlQueryListener {
  public:
    explicit HoldingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~HoldingListener() override { stop(); }

    // Overrides the record-level callback, so the records arrive as they were delivered and no
    // objects are built from them.
    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges>,
                      uint8_t) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition guards against spurious wakeups and against a release() that came first.
        // The flag is never cleared, so deliveries after the first run straight through.
        m_released.wait(lock, [this] { return m_bReleased; });
        records.push_back(std::move(record));
    }
    // Has to be called before the query is closed: close() waits for the queued deliveries, and
    // the first of them waits for this.
    void release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bReleased = true;
        m_released.notify_all();
    }

    std::vector<std::unique_ptr<VlRecord>> records;  // read once the deliveries are done

  private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_bReleased = false;
};

// Serialises the given record in place, with no copy made, so the caller's record is changed by
// it.
std::string serializedBytes(VlRecord& record) {
    record.serialize();
    return std::string(reinterpret_cast<const char*>(record.getBuffer()->data()),
                       record.getBuffer()->size());
}

// Only VlException and its subclasses are turned into text; another kind of exception leaves the
// helper and fails the test.
std::u16string exceptionText(const std::function<void()>& body) {
    try {
        body();
    } catch (const VlException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

// Lets installation take place as a member of the fixture, at a fixed point between the manager's
// construction and the session's.
struct Installed {
    explicit Installed(VlVolumeManagerInterface* manager) {
        VlVolumeManagerInterface::install(manager);
    }
};

// A session on /vl/5, served by the stand-in volume, with three albums and one other record.
class QueryRunTest : public ::testing::Test {
  protected:
    QueryRunTest() {
        // Comes before the session is opened, so that bucket 5, where /vl/5 lives, is already
        // served by this volume when the first record is saved.
        manager.mapBucketTo(5, &volume);
        session.open(VlAuthToken());
        session.setPath(VlPath(u"/vl/5"));
        for (const char16_t* path :
             {u"/vl/5/albums/a", u"/vl/5/albums/b", u"/vl/5/albums/c", u"/vl/5/other"}) {
            VlRecord record = objectRecord(path);
            // A fatal ASSERT cannot be used in a constructor, since it returns from the function;
            // a failed save is reported and the setup goes on.
            EXPECT_EQ(session.saveRecord(record, 0), 0);
        }
    }

    // Members are built in this order and destroyed in reverse: the session goes first, while its
    // callback pool, the manager and the volume still exist.
    VlTestVolume volume;
    VlTestVolumeManager manager{&volume};
    Installed installed{&manager};
    Pool callbacks{2};
    VlDatastoreSession session{callbacks.get()};
};

// Three matches and the closing callback make 4 events; /vl/5/other lies outside the query's path
// and must not show up.
const std::vector<std::u16string> kAlbumsThenComplete = {
    u"update /vl/5/albums/a", u"update /vl/5/albums/b", u"update /vl/5/albums/c", u"complete"};

TEST_F(QueryRunTest, ExecuteDeliversTheMatchesThenCompletesAndCloses) {
    VlQuery query(&session);
    // A relative path, resolved against the session's path /vl/5, so the query covers
    // /vl/5/albums.
    query.setPath(VlPath(u"albums"));
    Recorder listener(session);
    EXPECT_EQ(query.executeQuery(&listener, VlQuery::kDefaultNotifyMask), 0);
    // Returned only once the deliveries had run, each on the callback manager.
    EXPECT_EQ(listener.events(), kAlbumsThenComplete);
    EXPECT_TRUE(listener.allOnManagerThread());
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    // The run detaches the listener on both sides, which is what allows the second run below to
    // attach it again.
    EXPECT_EQ(query.getListener(), nullptr);
    EXPECT_EQ(listener.getQuery(), nullptr);
    // Attaching sets the mask, and detaching brings it back to 0.
    EXPECT_EQ(query.getNotifyMask(), 0u);
    // A one-shot run is not listed anywhere: the query still has its session.
    EXPECT_EQ(query.getSession(), &session);

    // The same listener serves a second run.
    EXPECT_EQ(query.executeQuery(&listener, VlQuery::kDefaultNotifyMask), 0);
    // Two runs of 4 events each, as the recorder keeps those of the first.
    EXPECT_EQ(listener.count(), 8u);
}

TEST_F(QueryRunTest, AnOpenQueryHearsLaterSavesAndRemovalsUntilClosed) {
    VlQuery query(&session);
    query.setPath(VlPath(u"albums"));
    query.setName(u"albums-query");
    Recorder listener(session);
    // The last argument is false, so the listener stays with the test. Unlike executeQuery(),
    // open() does not wait for the deliveries, hence the polling below.
    query.open(&listener, VlQuery::kDefaultNotifyMask, false);
    EXPECT_EQ(query.getState(), VlQuery::kStateOpen);
    ASSERT_TRUE(waitUntil([&] { return listener.count() == 4; }));
    EXPECT_EQ(listener.events(), kAlbumsThenComplete);

    VlRecord added = objectRecord(u"albums/d");
    ASSERT_EQ(session.saveRecord(added, 0), 0);  // relative "p" stays relative ...
    VlRecord absolute = objectRecord(u"/vl/5/albums/d");
    ASSERT_EQ(session.saveRecord(absolute, 0), 0);  // ... only this one lies below the query
    VlRecord outside = objectRecord(u"/vl/5/elsewhere");
    ASSERT_EQ(session.saveRecord(outside, 0), 0);
    ASSERT_EQ(session.removeObject(VlPath(u"albums/a")), 0);
    // Of the three saves and one removal, only the save of /vl/5/albums/d and the removal of
    // albums/a are heard: 4 + 2 = 6.
    ASSERT_TRUE(waitUntil([&] { return listener.count() == 6; }));

    query.close();
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    // Closing a query that was opened also takes its session away, which a one-shot run does not
    // do.
    EXPECT_EQ(query.getSession(), nullptr);
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
    VlRecord late = objectRecord(u"/vl/5/albums/e");
    ASSERT_EQ(session.saveRecord(late, 0), 0);
    // Nothing can be polled for when no event is expected, so the test gives a stray delivery a
    // short time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::u16string> expected = kAlbumsThenComplete;
    expected.push_back(u"update /vl/5/albums/d");
    expected.push_back(u"remove /vl/5/albums/a");
    EXPECT_EQ(listener.events(), expected);
    EXPECT_TRUE(listener.allOnManagerThread());
}

TEST_F(QueryRunTest, NotifyMasksSelectWhatALiveQueryHears) {
    // Without 0x01 there is no first run, only updates-complete; removals need 0x02.
    VlQuery query(&session);
    query.setPath(VlPath(u"albums"));
    Recorder listener(session);
    query.open(&listener, VlQuery::kNotifySaves, false);
    VlRecord added = objectRecord(u"/vl/5/albums/d");
    ASSERT_EQ(session.saveRecord(added, 0), 0);
    // This removal must leave no event, because the mask lacks 0x02.
    ASSERT_EQ(session.removeObject(VlPath(u"albums/a")), 0);
    query.close();
    // Compared without polling: close() returns only after the deliveries already queued have run.
    EXPECT_EQ(listener.events(),
              (std::vector<std::u16string>{u"complete", u"update /vl/5/albums/d"}));
}

TEST_F(QueryRunTest, StateChecks) {
    VlQuery query(&session);
    query.setPath(VlPath(u"albums"));
    std::atomic<int> destroyed{0};
    // Passing true hands the listener over to the query, so the test keeps no pointer and watches
    // its end through the counter.
    query.open(new Recorder(session, &destroyed), VlQuery::kDefaultNotifyMask, true);
    Recorder other(session);
    EXPECT_EQ(exceptionText([&] { query.executeQuery(&other, 3); }),
              u"Cannot execute query when is not closed.");
    EXPECT_EQ(exceptionText([&] { query.open(&other, 3, false); }),
              u"Cannot execute query when is not closed.");
    // The refused calls must not disturb the run in progress, neither its state nor its listener.
    EXPECT_EQ(query.getState(), VlQuery::kStateOpen);
    query.close();
    EXPECT_EQ(destroyed.load(), 1);  // an owned listener goes with the detach
    query.close();                   // closed: returns at once
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);

    // A closed query has no session until it is given one again.
    EXPECT_EQ(exceptionText([&] { query.executeQuery(&other, 3); }), u"Query has no session.");
    // The failed attempt has to go back to closed; otherwise setSession() on the next line would
    // throw.
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    query.setSession(&session);
    // Works with a listener that was refused three times, which shows that none of those attempts
    // left it attached.
    EXPECT_EQ(query.executeQuery(&other, 3), 0);
    EXPECT_EQ(other.events(), kAlbumsThenComplete);
}

TEST_F(QueryRunTest, AnOpenThatFailsThrowsAndLeavesTheQueryClosed) {
    volume.setOpenQueryStatus(2);
    VlQuery query(&session);
    std::atomic<int> destroyed{0};
    {
        // Captures only around the failing call, so that the error line is known to come from it.
        LogCapture sessionLog(u"datastore.datastore_session", kLogError);
        EXPECT_EQ(exceptionText([&] {
                      query.open(new Recorder(session, &destroyed), VlQuery::kDefaultNotifyMask,
                                 true);
                  }),
                  u"Open query failed with status 2");
        EXPECT_TRUE(sessionLog.has(u"error", u"Open query failed with status 2"));
    }
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    EXPECT_EQ(query.getListener(), nullptr);
    // The query took ownership although the open failed, so a caller that passes true must not
    // delete the listener after an exception.
    EXPECT_EQ(destroyed.load(), 1);
    // Nothing was listed: closing the session closes no query.
    session.close();
    // A query that was listed in spite of the failure would be closed together with its session
    // and raise this count.
    EXPECT_EQ(volume.getCounts().closes, 0);

    // A volume exception while opening is status 3 the same way.
    volume.setOpenQueryStatus(0);
    // The plain status is reset first, so the 3 in the message can come only from the exception.
    volume.setFailure(VlTestVolume::Failure::kVlException);
    query.setSession(&session);
    Recorder listener(session);
    EXPECT_EQ(exceptionText([&] { query.open(&listener, 3, false); }),
              u"Open query failed with status 3");
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    // This listener is not owned, so it must be alive and detached, ready for another query.
    EXPECT_EQ(listener.getQuery(), nullptr);
}

TEST_F(QueryRunTest, DeliveriesWithoutAListenerAreFreed) {
    VlQuery query(&session);
    // Nothing attached: every argument is freed (checked by the leak checker).
    query.dispatchUpdate(std::make_unique<VlRecord>(objectRecord(u"/vl/5/x")),
                         std::make_unique<VlRecordChanges>(), 0);
    query.dispatchRemove(std::make_unique<VlRecord>(objectRecord(u"/vl/5/x")), 0);
    // Called on a query that was never opened: the dispatch methods take over their arguments even
    // with nobody to deliver to.
    query.dispatchAccessRevoked(VlPath(u"/vl/5/x"), 4, 0);
    query.dispatchAclUpdate();
    query.dispatchUpdatesComplete();
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
}

TEST_F(QueryRunTest, DeliveryTasksCarryEveryKindInOrder) {
    VlQuery query(&session);
    // Matches no stored record, so the first run yields only the completion, and what follows
    // comes from the calls below.
    query.setPath(VlPath(u"nothing_here"));
    Recorder listener(session);
    query.open(&listener, VlQuery::kDefaultNotifyMask, false);
    query.dispatchAccessRevoked(VlPath(u"/vl/5/gone"), 9, 1);
    query.dispatchAclUpdate();
    query.dispatchRemove(std::make_unique<VlRecord>(objectRecord(u"/vl/5/r")), 0);
    query.close();
    // The kinds differ but share one order, the order of dispatch, with the completion of the
    // first run ahead of them.
    EXPECT_EQ(listener.events(), (std::vector<std::u16string>{u"complete", u"revoked /vl/5/gone",
                                                              u"acl", u"remove /vl/5/r"}));
}

TEST_F(QueryRunTest, ATaskDestroyedWithoutRunningFreesWhatItCarries) {
    Recorder listener(session);
    auto changes = std::make_unique<VlRecordChanges>();
    changes->addFieldName(u"dn");
    // The task is made directly and never queued, so its destructor alone has to free the record
    // and the changes.
    auto update = std::make_unique<VlUpdateObjectTask>(
        listener, u"q", std::make_unique<VlRecord>(objectRecord(u"/vl/5/x")), std::move(changes),
        0);
    auto remove = std::make_unique<VlRemoveObjectTask>(
        listener, u"q", std::make_unique<VlRecord>(objectRecord(u"/vl/5/x")), 0);
    // The tasks hold on to the listener, so they are destroyed while it still exists.
    update.reset();
    remove.reset();
    EXPECT_EQ(listener.count(), 0u);
}

TEST_F(QueryRunTest, ABatchQueuedPastTheBacklogArrivesInOrderByteForByte) {
    // The listener holds its first delivery while the batch is dispatched, so the backlog grows
    // past the point where records wait packed.
    VlQuery query(&session);
    query.setPath(VlPath(u"nothing_here"));
    HoldingListener listener(session);
    query.open(&listener, VlQuery::kDefaultNotifyMask, false);
    // 64 more than the backlog limit, so the batch covers records queued before the limit was
    // reached as well as after it.
    const int count = static_cast<int>(VlUpdateObjectTask::kPackBacklog) + 64;
    std::vector<std::string> sent;
    for (int i = 0; i < count; ++i) {
        auto record = std::make_unique<VlRecord>(objectRecord(
            (u"/vl/5/batch/" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
             std::u16string(static_cast<size_t>(i / 26 + 1), u'x'))
                .c_str()));
        // Must be taken before the move below, which gives the record away.
        sent.push_back(serializedBytes(*record));  // in its parsed form, as a store hands it out
        query.dispatchUpdate(std::move(record), nullptr, i + 1 < count ? 1 : 0);
    }
    // Read while the listener still holds the first delivery; after release() the number would
    // shrink at its own pace.
    EXPECT_GT(VlUpdateObjectTask::queuedUpdates(), VlUpdateObjectTask::kPackBacklog);
    listener.release();
    query.close();

    // Fatal on purpose: with fewer records the loop below would index past the end.
    ASSERT_EQ(listener.records.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(serializedBytes(*listener.records[static_cast<size_t>(i)]),
                  sent[static_cast<size_t>(i)])
            << i;
    }
    // The counter is shared by all update tasks in the process, so one that was not counted down
    // would also shift the backlog for later queries.
    EXPECT_EQ(VlUpdateObjectTask::queuedUpdates(), 0);
}

TEST_F(QueryRunTest, UpdatesReachObjectLevelOverridesAsObjectsOfTheRecordsType) {
    class ObjectsOnly : public VlQueryListener {
      public:
        using VlQueryListener::VlQueryListener;
        ~ObjectsOnly() override { stop(); }
        // Only the object-level callback is overridden, so each record passes through the base
        // class, which builds the object from the record's type.
        void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override {
            std::lock_guard<std::mutex> guard(lock);
            types.push_back(object ? typeid(*object).name() : "none");
            // 99 marks missing changes and cannot be confused with a change list that is present
            // but empty, which would give 0.
            changed.push_back(changes ? changes->getFieldNames().size() : 99);
            flags.push_back(flag);
        }
        std::mutex lock;
        std::vector<std::string> types;
        std::vector<size_t> changed;
        std::vector<int> flags;
    };

    VlQuery query(&session);
    ObjectsOnly listener(session);
    query.open(&listener, VlQuery::kNotifySaves, false);
    VlRecord counter = objectRecord(u"/vl/5/ctr");
    counter.setObjectType(VlObjectType(u"VlDatastoreCounter.VlDatastoreObject"));
    auto changes = std::make_unique<VlRecordChanges>();
    changes->addFieldName(u"val");
    // Dispatched directly, without a save, so the test chooses the changes and the flag itself and
    // can follow both to the callback.
    query.dispatchUpdate(std::make_unique<VlRecord>(counter), std::move(changes), 4);
    query.dispatchUpdate(std::make_unique<VlRecord>(objectRecord(u"/vl/5/plain")), nullptr, 0);
    query.close();
    // The query is closed by now, so its deliveries are done; the lock goes with the rule that
    // these lists are read under it.
    std::lock_guard<std::mutex> guard(listener.lock);
    EXPECT_EQ(listener.types, (std::vector<std::string>{typeid(VlDatastoreCounter).name(),
                                                        typeid(VlDatastoreObject).name()}));
    EXPECT_EQ(listener.changed, (std::vector<size_t>{1, 99}));
    EXPECT_EQ(listener.flags, (std::vector<int>{4, 0}));
}

TEST_F(QueryRunTest, DestroyingAnAttachedListenerClosesItsQuery) {
    VlQuery query(&session);
    query.setPath(VlPath(u"albums"));
    {
        // The inner scope destroys the listener while the query is still open, the reverse of the
        // usual order.
        Recorder listener(session);
        query.open(&listener, VlQuery::kDefaultNotifyMask, false);
        EXPECT_EQ(listener.getQuery(), &query);
    }
    // The listener's stop() has closed the query completely: detached, without a session, and no
    // longer known to the volume.
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    EXPECT_EQ(query.getListener(), nullptr);
    EXPECT_EQ(query.getSession(), nullptr);
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
}

TEST_F(QueryRunTest, DeliveriesAreLoggedOnThePerformanceLogger) {
    LogCapture perf(u"perf.datastore.query", kLogDebug3);
    VlQuery query(&session);
    query.setPath(VlPath(u"albums"));
    query.setName(u"dscache-albums");
    Recorder listener(session);
    // Returns after the deliveries have run, so the captured lines can be checked at once.
    query.executeQuery(&listener, VlQuery::kDefaultNotifyMask);
    EXPECT_TRUE(perf.has(u"debug3",
                         u"[perf.datastore.query] [dscache-albums handleUpdate "
                         u"/vl/5/albums/a]"));
    EXPECT_TRUE(perf.has(u"debug1", u"[perf.datastore.query] [dscache-albums updatesComplete]"));
    // Together with the check before it, this fixes the level: completion is logged at debug1 and
    // not a second time at debug3.
    EXPECT_FALSE(perf.has(u"debug3", u"updatesComplete"));
}

// Does without the fixture, because this session's callbacks must go to the UI manager and not to
// a thread pool.
TEST(VlQueryOnTheUiThread, ExecuteWithAUiBoundListenerCompletes) {
    VlTestVolume volume;
    VlTestVolumeManager manager(&volume);
    manager.mapBucketTo(5, &volume);
    VlVolumeManagerInterface::install(&manager);
    VlMFCEventTaskManager ui;
    VlHeadlessTaskLoop loop(ui);
    std::thread uiThread([&] { loop.run(); });
    // The loop thread starts in its own time, so the test waits for the manager to notice it
    // before handing it work.
    ASSERT_TRUE(waitUntil([&] { return !ui.isOnlyRunnerThread(); }));

    VlDatastoreSession session(&ui);
    session.open(VlAuthToken());
    VlRecord record = objectRecord(u"/vl/5/a");
    ASSERT_EQ(session.saveRecord(record, 0), 0);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/5"));
    Recorder listener(session);

    std::vector<std::u16string> seenOnReturn;
    bool allOnUi = false;
    VlTaskGroup uiWork(/*deleteWhenDone=*/true, /*oneAtATime=*/true, &ui);
    uiWork.start();
    // The lambda refers to locals of this test, so the call has to wait until the task is done.
    uiWork.runAndWait(new VlInvokeFunctionTask(&uiWork,
                                               [&] {
                                                   // Runs on the very thread that the deliveries need.
                                                   // The wait inside has to process them itself, or it
                                                   // would never end.
                                                   query.executeQuery(&listener, 3);
                                                   // Copied right after the return and on the same
                                                   // thread, so a delivery that came later could not
                                                   // hide in the result.
                                                   seenOnReturn = listener.events();
                                                   allOnUi = listener.allOnManagerThread();
                                                   // Closing from the UI thread ends too.
                                                   query.open(&listener, 3, false);
                                                   query.close();
                                               }),
                      VlTaskGroup::kWait);
    EXPECT_EQ(seenOnReturn, (std::vector<std::u16string>{u"update /vl/5/a", u"complete"}));
    EXPECT_TRUE(allOnUi);
    // Two events from the one-shot run and two from the open one, the latter delivered by the time
    // close() returned.
    EXPECT_EQ(listener.count(), 4u);
    // Has to come before the join, because run() on the other thread returns only once the loop is
    // told to quit.
    loop.quit();
    uiThread.join();
}

}  // namespace
