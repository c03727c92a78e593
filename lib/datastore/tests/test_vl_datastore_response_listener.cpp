// VlDatastoreResponseListener: answers reach the listener as tasks on its group, one at a time,
// in posting order, never before the arming countdown is released; and nothing queued outlives
// the listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/volume/vl_volume.h"
#include "framework/task/vl_headless_task_loop.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_support.h"

using namespace std::chrono_literals;
using vl_test::waitUntil;

namespace {

// A private pool started for the test and stopped at its end.
class Pool {
  public:
    explicit Pool(int32_t threads) : m_pool(u"ResponsePool") {
        m_pool.setNumThreads(threads);
        m_pool.start();
    }
    // The tests declare the pool before their listeners, so it is stopped after they are gone. A
    // listener's stop() may still need the workers to deliver what is queued.
    ~Pool() { m_pool.stop(); }
    VlThreadTaskManager* get() { return &m_pool; }

  private:
    VlThreadTaskManager m_pool;
};

// Carries the required fields, so the record loads as it stands, and the type decides the class of
// the object delivered. A test that wants a failed load spoils one field afterwards.
std::unique_ptr<VlRecord> typedRecord(const char16_t* type) {
    auto record = std::make_unique<VlRecord>();
    record->setObjectType(VlObjectType(type));
    record->getOrCreateField("p").setPath(VlPath(u"/vl/5/a"));
    record->getOrCreateField("dn").setString(u"n");
    record->getOrCreateField("ch").setInt64(1);
    record->getOrCreateField("d").setBool(false);
    return record;
}

// One delivery as the listener saw it.
struct Delivery {
    // Names the handler that was called: get, save, remove, incr or error.
    std::string what;
    uint32_t status;
    std::string objectType;  // "" for none
    // Taken inside the handler, so it tells whether the delivery ran on a thread of the listener's
    // task manager and not on the one that posted the answer.
    bool onManagerThread;
};

// Every delivery recorded (shared with the test, and kept in a member too, so that a delivery
// to a destroyed listener would touch freed memory). Stops itself in its destructor.
class Recorder : public VlDatastoreResponseListener {
  public:
    Recorder(VlTaskManager* manager, std::vector<Delivery>& out, std::mutex& lock)
        : VlDatastoreResponseListener(manager), m_out(out), m_lock(lock), m_manager(manager) {}
    // For several listeners on one shared group. The manager is read from the group just so that
    // record() can ask whether it runs on one of its threads.
    Recorder(VlTaskGroup& group, std::vector<Delivery>& out, std::mutex& lock)
        : VlDatastoreResponseListener(group),
          m_out(out),
          m_lock(lock),
          m_manager(group.getManager()) {}
    // The stop must happen here, while the overridden handlers and m_seen still exist. Once the
    // base destructor runs, the object is no longer a Recorder, and a late answer would miss these
    // handlers.
    ~Recorder() override { stop(); }

    void handleGetObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("get", status, object.get());
    }
    void handleSaveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("save", status, object.get());
    }
    void handleRemoveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("remove", status, object.get());
    }
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        record("incr", status, counter.get());
    }
    void handleError(int32_t status) override {
        record("error", static_cast<uint32_t>(status), nullptr);
    }

    // Takes the lock because the handlers write on other threads while the test polls. Do not call
    // it with the lock held, since std::mutex is not recursive; the tests therefore lock only
    // after their last wait.
    size_t seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen.size();
    }

  private:
    // typeid of the dereferenced pointer gives the class really created, not the declared one.
    // Both vectors grow under one lock, so once seen() answers n, the matching n entries are in
    // the shared vector too.
    void record(const char* what, uint32_t status, const VlObject* object) {
        const std::string type = object != nullptr ? typeid(*object).name() : "";
        std::lock_guard<std::mutex> guard(m_lock);
        m_out.push_back({what, status, type, m_manager->isOwnThread()});
        m_seen.push_back(status);
    }

    // Belongs to the test and outlives the listener, so the deliveries can be examined after the
    // listener is destroyed. Listeners on one group share it, which records their common order.
    std::vector<Delivery>& m_out;
    std::mutex& m_lock;
    VlTaskManager* m_manager;
    std::vector<uint32_t> m_seen;
};

// A volume that only counts the listeners it is told to forget.
class ForgetfulVolume : public VlVolume {
  public:
    bool isLocal() override { return true; }
    bool isPersistent() override { return false; }
    uint32_t getVolumeId() override { return 1; }
    // The calls that return a status answer 3 and touch no output argument; the tests use this
    // volume just for removeDsResponseListener().
    int32_t reserveDsId(const VlAuthToken&, uint32_t, VlPath&) override { return 3; }
    int32_t getRecord(const VlAuthToken&, const VlPath&, std::unique_ptr<VlRecord>&) override {
        return 3;
    }
    // The overloads that take a listener do nothing, so no answer comes from this volume. The test
    // posts the answers itself and knows their exact number.
    void getRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*) override {}
    int32_t removeRecord(const VlAuthToken&, const VlPath&, uint32_t) override { return 3; }
    void removeRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*,
                      uint32_t) override {}
    int32_t saveRecord(const VlAuthToken&, VlRecord&, uint32_t) override { return 3; }
    void saveRecord(const VlAuthToken&, const VlRecord&, VlDatastoreResponseListener*,
                    uint32_t) override {}
    int32_t incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                        std::unique_ptr<VlDatastoreCounter>&) override {
        return 3;
    }
    void incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                     VlDatastoreResponseListener*) override {}
    // Notes the listener and how many answers had been delivered at that moment, or 0 when no
    // counting function is set. The two vectors grow together, so equal indexes belong to one
    // call.
    void removeDsResponseListener(VlDatastoreResponseListener* listener) override {
        forgotten.push_back(listener);
        deliveredBefore.push_back(delivered ? delivered() : 0);
    }
    int32_t getObjectWithTest(const VlAuthToken&, const VlObjectType&, std::unique_ptr<VlTestOp>,
                              const VlPath&, std::unique_ptr<VlDatastoreObject>&) override {
        return 3;
    }
    int32_t executeQuery(const VlAuthToken&, VlQuery&, int32_t, int32_t) override { return 3; }
    int32_t openQuery(const VlAuthToken&, VlQuery&) override { return 3; }
    int32_t closeQuery(const VlAuthToken&, VlQuery&) override { return 3; }

    // Kept for comparing addresses only. The call comes while the listener is going away, so these
    // pointers must not be followed later.
    std::vector<VlDatastoreResponseListener*> forgotten;
    std::vector<size_t> deliveredBefore;
    // The test's function takes the delivery lock, so removeDsResponseListener() must not be
    // reached with that lock held.
    std::function<size_t()> delivered;
};

}  // namespace

TEST(VlDatastoreResponseListener, NothingIsDeliveredBeforeTheArmingIsReleased) {
    Pool pool(2);
    std::mutex lock;
    std::vector<Delivery> out;
    Recorder listener(pool.get(), out, lock);
    // The count starts at 1, so a new listener holds its answers back until releaseArming() is
    // called.
    EXPECT_EQ(listener.getArmingCount(), 1);

    // Posts from a thread of its own, as an answer may arrive from elsewhere. The join makes sure
    // the answer is queued before the pause, so the zero below is not just a late post.
    std::thread volume([&] { listener.postGetResponse(typedRecord(u"VlDatastoreCounter"), 0); });
    volume.join();
    std::this_thread::sleep_for(50ms);  // the task now waits on a worker for the release
    EXPECT_EQ(listener.seen(), 0u);

    // The answer posted earlier must now arrive without being posted again; it was held back, not
    // dropped.
    listener.releaseArming();
    ASSERT_TRUE(waitUntil([&] { return listener.seen() == 1; }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(out[0].what, "get");
    EXPECT_EQ(out[0].status, 0u);
    // The class follows the record's type, so a get answer for a counter record carries a
    // VlDatastoreCounter.
    EXPECT_EQ(out[0].objectType, typeid(VlDatastoreCounter).name());
    EXPECT_TRUE(out[0].onManagerThread);
}

TEST(VlDatastoreResponseListener, EachAnswerReachesItsHandlerWithItsObject) {
    Pool pool(2);
    std::mutex lock;
    std::vector<Delivery> out;
    Recorder listener(pool.get(), out, lock);
    listener.releaseArming();

    listener.postGetResponse(typedRecord(u"VlDatastoreObject"), 0);
    // The record is readable, but the status is 3, so the handler must get no object along with
    // the failure.
    listener.postGetResponse(typedRecord(u"VlDatastoreObject"), 3);
    // The prefixed type name must still lead to a VlDatastoreCounter.
    listener.postSaveResponse(typedRecord(u"Unknown.VlDatastoreCounter"), 0);
    listener.postRemoveResponse(nullptr, 1);
    listener.postIncrResponse(std::make_unique<VlDatastoreCounter>(), 0);
    // Takes no status; the handler is expected to receive 4.
    listener.postError();
    auto unreadable = typedRecord(u"VlDatastoreObject");
    // A string in ch makes the load fail although the answer was posted with status 0. The
    // listener must turn that into status 3 and call the handler, so that a caller waiting for its
    // answer still gets one.
    unreadable->getOrCreateField("ch").setString(u"x");
    listener.postGetResponse(std::move(unreadable), 0);
    ASSERT_TRUE(waitUntil([&] { return listener.seen() == 7; }));

    const std::string object = typeid(VlDatastoreObject).name();
    const std::string counter = typeid(VlDatastoreCounter).name();
    // One row for each post, in posting order. The order can be compared because the listener's
    // answers run one at a time, even with two workers in the pool.
    const Delivery expected[] = {
        {"get", 0, object, true}, {"get", 3, "", true},       {"save", 0, counter, true},
        {"remove", 1, "", true},  {"incr", 0, counter, true}, {"error", 4, "", true},
        {"get", 3, "", true},  // the record did not load: a failure, not silence
    };
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(out.size(), std::size(expected));
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].what, expected[i].what);
        EXPECT_EQ(out[i].status, expected[i].status);
        EXPECT_EQ(out[i].objectType, expected[i].objectType);
        EXPECT_TRUE(out[i].onManagerThread);
    }
}

TEST(VlDatastoreResponseListener, ListenersOnOneGroupReceiveInPostingOrder) {
    Pool pool(4);
    // The pool has four workers, so the order has to come from the group running one task at a
    // time and not from a lack of threads.
    VlTaskGroup group(/*deleteWhenDone=*/true, /*oneAtATime=*/true, pool.get());
    group.start();
    std::mutex lock;
    std::vector<Delivery> out;
    {
        Recorder first(group, out, lock);
        Recorder second(group, out, lock);
        first.releaseArming();
        second.releaseArming();
        // The index travels as the status. Every third answer goes to the second listener, 14 of
        // the 40 (0, 3, up to 39), and 26 go to the first. If the group keeps the order across
        // both, the shared vector reads 0 to 39.
        for (uint32_t i = 0; i < 40; ++i) {
            (i % 3 == 0 ? second : first).postRemoveResponse(nullptr, i);
        }
        ASSERT_TRUE(waitUntil([&] { return first.seen() + second.seen() == 40; }));
    }
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].status, i);
    }
}

TEST(VlDatastoreResponseListener, ResultsOfTasksThatNeverRunAreFreed) {
    Pool pool(1);
    // Never started, so whatever is posted to it stays queued and can be freed only without having
    // run.
    VlTaskGroup stopped(/*deleteWhenDone=*/true, /*oneAtATime=*/true, pool.get());
    auto record = typedRecord(u"VlDatastoreObject");
    const VlRecord witness(*record);  // shares the record's bytes
    {
        VlDatastoreResponseListener listener(stopped);
        VlGetResponseTask task(listener, std::make_unique<VlRecord>(witness), 0);
        // The three holders of the bytes are the witness, the local record and the copy inside the
        // task, which is itself never run.
        EXPECT_EQ(witness.getBuffer().use_count(), 3);
        // A queued response of a group that never runs goes with the listener.
        listener.postSaveResponse(std::move(record), 0);
        listener.postIncrResponse(std::make_unique<VlDatastoreCounter>(), 0);
    }
    // Back to the witness alone. The task freed its copy when it was destroyed, and the listener
    // took its queued save answer, with the moved record, down with it.
    EXPECT_EQ(witness.getBuffer().use_count(), 1);
    // The group outlives the listener, so a task left in it would refer to a destroyed object.
    EXPECT_EQ(stopped.getTaskCount(), 0u);
}

TEST(VlDatastoreResponseListener, DestroyingDeliversQueuedAnswersToTheWholeSubclassFirst) {
    Pool pool(1);
    std::mutex lock;
    std::vector<Delivery> out;
    {
        // Never released: the first answer waits on the worker for the arming.
        Recorder listener(pool.get(), out, lock);
        // The single worker is held by the first answer, which waits for the arming, and the other
        // four queue behind it. Leaving the scope runs stop() in ~Recorder, which must end that
        // wait and return only after all five are delivered.
        for (uint32_t i = 0; i < 5; ++i) {
            listener.postGetResponse(typedRecord(u"VlDatastoreObject"), i);
        }
    }
    // Locked after the scope has ended: the deliveries made during destruction need this same
    // lock, and holding it earlier would block them.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(out.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].status, i);
        EXPECT_TRUE(out[i].onManagerThread);
    }

    // Without a subclass, a never-released listener with answers queued goes without hanging.
    auto plain = std::make_unique<VlDatastoreResponseListener>(pool.get());
    plain->postGetResponse(typedRecord(u"VlDatastoreObject"), 0);
    plain->postIncrResponse(std::make_unique<VlDatastoreCounter>(), 0);
    // Nothing is asserted here. That reset() returns is the check, since the one worker may be
    // waiting for an arming that nobody releases.
    plain.reset();
}

TEST(VlDatastoreResponseListener, StoppedOnTheUiThreadItDeliversThereAndReturns) {
    VlMFCEventTaskManager manager;
    VlHeadlessTaskLoop loop(manager);
    std::thread ui([&] { loop.run(); });
    // Once the loop runs, only the UI thread is the manager's own.
    ASSERT_TRUE(waitUntil([&] { return !manager.isOnlyRunnerThread(); }));
    std::mutex lock;
    std::vector<Delivery> out;
    Recorder listener(&manager, out, lock);
    listener.releaseArming();

    // Starts at 99, a count that cannot occur here, so a task that did not run cannot be taken for
    // a good result.
    std::atomic<size_t> seenAfterStop{99};
    VlTaskGroup uiWork(/*deleteWhenDone=*/true, /*oneAtATime=*/true, &manager);
    uiWork.start();
    // Runs the body on the UI thread and blocks the test thread until it is done, so that
    // seenAfterStop can be read right afterwards.
    uiWork.runAndWait(new VlInvokeFunctionTask(&uiWork,
                                               [&] {
                                                   // Queued behind this task on the UI thread.
                                                   for (uint32_t i = 0; i < 3; ++i) {
                                                       listener.postRemoveResponse(nullptr, i);
                                                   }
                                                   // This thread is the one that runs the manager's
                                                   // tasks, and it is busy with this very body. stop()
                                                   // therefore has to run the three queued answers
                                                   // itself before it returns; simply waiting for them
                                                   // would hang.
                                                   listener.stop();
                                                   seenAfterStop = listener.seen();
                                               }),
                      VlTaskGroup::kWait);
    EXPECT_EQ(seenAfterStop.load(), 3u);
    listener.postRemoveResponse(nullptr, 7);  // stopped: dropped
    // The loop is ended and its thread joined before the checks, so no delivery can follow them
    // and the manager is not destroyed under a running loop.
    loop.quit();
    ui.join();
    std::lock_guard<std::mutex> guard(lock);
    // Three and not four: the answer with status 7 came after stop() and left no trace. ~Recorder
    // calls stop() again at the end of the test, so a second call has to do no harm.
    ASSERT_EQ(out.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].status, i);
        EXPECT_TRUE(out[i].onManagerThread);
    }
}

TEST(VlDatastoreResponseListener, TheServingVolumeIsToldOnceAfterTheLastDelivery) {
    Pool pool(1);
    // Declared before the listener, which keeps a pointer to it and calls it while being
    // destroyed.
    ForgetfulVolume volume;
    std::mutex lock;
    std::vector<Delivery> out;
    VlDatastoreResponseListener* address = nullptr;
    {
        Recorder listener(pool.get(), out, lock);
        address = &listener;
        // Called from within removeDsResponseListener(), so it counts the deliveries made up to
        // the moment the volume is told.
        volume.delivered = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return out.size();
        };
        listener.setServingVolume(&volume);
        // A negative request id must be read back as it was set.
        listener.setRequestId(-3);
        EXPECT_EQ(listener.getRequestId(), -3);
        listener.postSaveResponse(typedRecord(u"VlDatastoreObject"), 0);
        listener.postSaveResponse(typedRecord(u"VlDatastoreObject"), 0);
    }
    // The arming is never released in this test, so the end of the scope has to deliver both saves
    // and then tell the volume, exactly once.
    ASSERT_EQ(volume.forgotten.size(), 1u);
    EXPECT_EQ(volume.forgotten[0], address);
    // Both saves had arrived when the volume was told. Had it been told first, this would be 0 or
    // 1.
    EXPECT_EQ(volume.deliveredBefore[0], 2u);
}
