// Result sets on the stand-in volume with a live query: echo suppression of their own saves and
// removals, the listener fan-out, adds, the reference-vector callbacks of what the store
// delivers, and which buckets a collection's members come from.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/tests/result_set_test_support.h"

using vl_rs_test::makeObject;
using vl_rs_test::Recorder;
using vl_rs_test::ResultSetFixture;
using vl_session_test::LogCapture;
using Lines = std::vector<std::u16string>;

namespace {

const VlPath kX(u"/vl/5/x");

class ResultSetTest : public ResultSetFixture {
  protected:
    // X stored `times` times straight to the store (its "rsch" is then `times`) and live.
    VlDatastoreObject* liveX(int times = 1) {
        openQuery();
        for (int i = 0; i < times; ++i) {
            store(makeObject(kX));
        }
        pump();
        recorder.take();
        return live(kX);
    }
};

}  // namespace

// ---- Echo suppression ----

TEST_F(ResultSetTest, ASynchronousSaveSuppressesOlderEchoesAndAppliesItsOwn) {
    VlDatastoreObject* x = liveX();
    LogCapture log(u"datastore.result_set", kLogDebug2);
    // Someone else's save (rsch 2) is still on its way when the result set saves (rsch 3).
    store(makeObject(kX, {}, u"other"));
    x->setDisplayName(u"mine");
    ASSERT_EQ(VlResultSet::saveObject(&resultSet, *x), 0);
    EXPECT_EQ(x->getRsch(), 3);  // the object took what the volume assigned
    EXPECT_EQ(resultSet->getWaitFor(kX), 3);

    pump();
    // The older state never reaches the listeners; the echo of the save does.
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/x 0"});
    EXPECT_TRUE(log.has(u"debug2", u"suppressing update of [record otype='VlDatastoreObject'"));
    EXPECT_TRUE(log.has(u"debug2", u" chid is2 waiting for 3"));
    EXPECT_EQ(resultSet->getWaitFor(kX), 0);
    EXPECT_EQ(x->getDisplayName(), u"mine");
}

TEST_F(ResultSetTest, AnAsynchronousSaveWaitsForTheCounterItWillProduce) {
    VlDatastoreObject* x = liveX(7);
    ASSERT_EQ(x->getRsch(), 7);
    x->setDisplayName(u"first");
    VlResultSet::saveObjectAsync(&resultSet, *x);
    EXPECT_EQ(resultSet->getWaitFor(kX), 8);
    // The object is not changed by the save; a second one waits for one more.
    EXPECT_EQ(x->getRsch(), 7);
    x->setDisplayName(u"second");
    VlResultSet::saveObjectAsync(&resultSet, *x);
    EXPECT_EQ(resultSet->getWaitFor(kX), 9);

    settle();
    // The echo of the first (8) is older than the second: only 9 is applied.
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/x 0"});
    EXPECT_EQ(x->getRsch(), 9);
    EXPECT_EQ(x->getDisplayName(), u"second");
    EXPECT_EQ(resultSet->getWaitFor(kX), 0);
}

TEST_F(ResultSetTest, AsynchronousSavesOfANewRecordLeaveTheSyncsLaterUpdatesApplied) {
    // The local volume counts no first save of a record and no sync download: after a new
    // object and its next change were saved without waiting, the store holds 1, not the 2
    // the saves guessed, and the server's change arrives with 1.
    volume.setLocalVolumeCounting(true);
    openQuery();
    VlDatastoreObject* x = add(makeObject(kX, {}, u"new"));
    VlResultSet::saveObjectAsync(&resultSet, *x);
    x->setDisplayName(u"changed");
    VlResultSet::saveObjectAsync(&resultSet, *x);
    settle();
    recorder.take();

    VlDatastoreObject server;
    server.takeRecord(stored(kX));
    server.setDisplayName(u"from the server");
    VlRecord record(server.getRecord());
    ASSERT_EQ(session.saveRecord(record, 0x10), 0);
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/x 0"});
    EXPECT_EQ(x->getDisplayName(), u"from the server");
}

TEST_F(ResultSetTest, ASynchronousSaveLandsAfterTheAsynchronousSavesAskedBeforeIt) {
    // Without the order the older asynchronous copy would land last, and its echo would take
    // the object back to the older state.
    VlDatastoreObject* x = liveX();
    for (int round = 0; round < 20; ++round) {
        x->setDisplayName(u"async");
        VlResultSet::saveObjectAsync(&resultSet, *x);
        x->setDisplayName(u"sync");
        ASSERT_EQ(VlResultSet::saveObject(&resultSet, *x), 0);
        settle();
        ASSERT_EQ(x->getDisplayName(), u"sync") << round;
        VlDatastoreObject stored;
        stored.takeRecord(this->stored(kX));
        ASSERT_EQ(stored.getDisplayName(), u"sync") << round;
    }
}

TEST_F(ResultSetTest, ARemovalSuppressesUpdatesUntilItsNotificationArrives) {
    liveX();
    store(makeObject(kX, {}, u"late"));  // an update queued before the removal
    ASSERT_EQ(resultSet->removeObject(kX), 0);
    EXPECT_EQ(resultSet->getWaitFor(kX), std::numeric_limits<int64_t>::max());

    pump();
    EXPECT_EQ(recorder.take(), Lines{u"remove /vl/5/x 0"});
    EXPECT_EQ(live(kX), nullptr);
    EXPECT_EQ(resultSet->getWaitFor(kX), 0);
    // The path is open again: a new object there arrives as an add.
    store(makeObject(kX));
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"add /vl/5/x 0"});
}

TEST_F(ResultSetTest, ARemovalLandsAfterTheAsynchronousSavesAskedBeforeIt) {
    // Without the order a save still queued would land after the removal and bring the
    // object back, live and stored.
    openQuery();
    for (int round = 0; round < 20; ++round) {
        store(makeObject(kX));
        pump();
        VlDatastoreObject* x = live(kX);
        ASSERT_NE(x, nullptr) << round;
        x->setDisplayName(u"async");
        VlResultSet::saveObjectAsync(&resultSet, *x);
        ASSERT_EQ(resultSet->removeObject(kX), 0) << round;
        settle();
        ASSERT_FALSE(stored(kX)) << round;
        ASSERT_EQ(live(kX), nullptr) << round;
    }
}

TEST_F(ResultSetTest, AFailedRemovalLeavesLaterUpdatesApplied) {
    openQuery();
    // Status 1: the object is live but was never stored.
    add(makeObject(kX));
    recorder.take();
    EXPECT_EQ(resultSet->removeObject(kX), 1);
    EXPECT_EQ(resultSet->getWaitFor(kX), 0);
    store(makeObject(kX, {}, u"stored"));
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/x 0"});

    // Status 3: the volume fails.
    volume.setFailure(VlTestVolume::Failure::kVlException);
    EXPECT_EQ(resultSet->removeObject(kX), 3);
    volume.setFailure(VlTestVolume::Failure::kNone);
    store(makeObject(kX, {}, u"again"));
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/x 0"});
    EXPECT_EQ(live(kX)->getDisplayName(), u"again");
}

// ---- Fan-out and adds ----

namespace {

class Thrower : public VlResultSetListener {
  public:
    explicit Thrower(bool vlException) : m_bVlException(vlException) {}
    void handleAdd(VlDatastoreObject*, bool) override {
        if (m_bVlException) {
            throw VlDatastoreException(u"listener failed");
        }
        throw std::runtime_error("listener broke");
    }

  private:
    bool m_bVlException;
};

}  // namespace

TEST_F(ResultSetTest, AThrowingListenerDoesNotKeepTheNextFromBeingCalled) {
    Thrower vlThrower(true);
    Thrower stdThrower(false);
    Recorder last;
    resultSet->addListener(&vlThrower);
    resultSet->addListener(&stdThrower);
    resultSet->addListener(&last);
    LogCapture log(u"datastore.result_set", kLogCritical);

    add(makeObject(kX));
    EXPECT_EQ(recorder.take(), Lines{u"add /vl/5/x 0"});
    EXPECT_EQ(last.take(), Lines{u"add /vl/5/x 0"});
    EXPECT_TRUE(log.has(u"critical",
                        u"Unhandled Exception thrown by callback: "
                        u"VlDatastoreException: listener failed"));
    EXPECT_TRUE(log.has(u"critical", u"Unhandled Exception thrown by callback: listener broke"));
}

TEST_F(ResultSetTest, AddingToAPathWithALiveObjectAnswersThatObject) {
    VlDatastoreObject* first = add(makeObject(kX, {}, u"first"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getResultSetHandle(), &resultSet);
    EXPECT_EQ(add(makeObject(kX, {}, u"second")), first);
    EXPECT_EQ(first->getDisplayName(), u"first");
    EXPECT_EQ(recorder.take(), Lines{u"add /vl/5/x 0"});
    // Nothing was saved.
    EXPECT_EQ(volume.getCounts().saves, 0);
    EXPECT_EQ(add(makeObject(VlPath())), nullptr);
}

TEST_F(ResultSetTest, AddingFromAnotherThreadWaitsForTheCallbackThread) {
    VlDatastoreObject* answer = nullptr;
    std::thread adder([&] { answer = add(makeObject(kX)); });
    ASSERT_TRUE(vl_test::waitUntil([&] {
        pump();
        return recorder.take() == Lines{u"add /vl/5/x 0"};
    }));
    adder.join();
    EXPECT_EQ(answer, live(kX));
}

TEST_F(ResultSetTest, ARemovalOfAnUnknownPathIsLoggedAndIgnored) {
    LogCapture log(u"datastore.result_set", kLogDebug2);
    resultSet->getQueryListener().handleRemove(
        std::make_unique<VlRecord>(vl_session_test::objectRecord(u"/vl/5/unknown")), 0);
    EXPECT_TRUE(
        log.has(u"debug2", u"updateStateForRemovedObj called for object not in map /vl/5/unknown"));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(ResultSetTest, CopiesAndQueriesOfTheMirror) {
    liveX();
    std::unique_ptr<VlDatastoreObject> copy = VlResultSet::getObjectCopy(&resultSet, kX);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), live(kX));
    EXPECT_EQ(copy->getResultSetHandle(), &resultSet);
    std::unique_ptr<VlRecord> record = resultSet->getRecordCopy(kX);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(VlDatastoreObject::getPath(*record), kX);
    EXPECT_EQ(VlResultSet::getObjectCopy(&resultSet, VlPath(u"/vl/5/none")), nullptr);
    EXPECT_EQ(resultSet->getRecordCopy(VlPath(u"/vl/5/none")), nullptr);

    // The query's initial batch ends with updates-complete.
    query.close();
    openQuery();
    EXPECT_EQ(recorder.take(), (Lines{u"update /vl/5/x 0", u"complete"}));
}

TEST_F(ResultSetTest, AnUpdateOfAnotherTypeAddsNothing) {
    openQuery();
    recorder.take();
    VlRecord record = vl_session_test::objectRecord(u"/vl/5/counter");
    record.setObjectType(VlObjectType(u"NotADatastoreClass"), true);
    ASSERT_EQ(session.saveRecord(record, 0), 0);
    pump();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(live(VlPath(u"/vl/5/counter")), nullptr);
}

// ---- Reference-vector callbacks ----

namespace {

const VlPath kA(u"/vl/5/a");
const VlPath kM(u"/vl/5/m");

class VectorCallbackTest : public ResultSetTest {
  protected:
    // Owner A live and its "files" vector opened.
    std::unique_ptr<VlRefVector> openFiles() {
        openQuery();
        store(makeObject(kA));
        pump();
        recorder.take();
        auto files = VlRefVector::createBound(live(kA), u"files");
        files->open();
        return files;
    }
};

}  // namespace

TEST_F(VectorCallbackTest, AMemberArrivingAndMovingInAnOpenedVector) {
    auto files = openFiles();
    store(makeObject(kM, {{u"/vl/5/a", u"files", 5}}));
    pump();
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"add /vl/5/m 0",
                                   u"5 1 /vl/5/a files /vl/5/m {5,/vl/5/m} {5,/vl/5/m} 0",
                                   u"6 1 /vl/5/a files /vl/5/m {5,/vl/5/m} {5,/vl/5/m} 0",
                                   u"7 1 /vl/5/a files /vl/5/m {5,/vl/5/m} {5,/vl/5/m} 0",
                               }));
    EXPECT_EQ(files->size(), 1u);

    store(makeObject(kM, {{u"/vl/5/a", u"files", 9}}));
    pump();
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"update /vl/5/m 0",
                                   u"5 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                                   u"6 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                                   u"7 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                               }));
    EXPECT_EQ(files->getKey(live(kM)).rank, 9u);

    // Leaving the vector, then being removed with it gone already.
    store(makeObject(kM));
    pump();
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"update /vl/5/m 0",
                                   u"5 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"6 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"7 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                               }));
    EXPECT_EQ(files->size(), 0u);
}

TEST_F(VectorCallbackTest, AClosedVectorKeepsItsMembersSilently) {
    auto files = openFiles();
    files->close();
    store(makeObject(kM, {{u"/vl/5/a", u"files", 5}}));
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"add /vl/5/m 0"});
    EXPECT_EQ(files->size(), 1u);
    // Opening again announces what it holds.
    files->open();
    EXPECT_EQ(recorder.take().size(), 3u);
}

TEST_F(VectorCallbackTest, AnOwnerAndItsMembersLeavingAndArriving) {
    // Members arrive before their owner; the vector was opened by path.
    openQuery();
    recorder.take();
    auto files = VlRefVector::create(kA, u"files", &resultSet);
    files->open();
    for (int i = 1; i <= 3; ++i) {
        store(makeObject(VlPath(u"/vl/5/m" + std::u16string(1, u'0' + i)),
                         {{u"/vl/5/a", u"files", static_cast<uint32_t>(i * 10)}}));
    }
    pump();
    // No owner object yet: nothing about the vector reaches the listeners.
    EXPECT_EQ(recorder.take(), (Lines{u"add /vl/5/m1 0", u"add /vl/5/m2 0", u"add /vl/5/m3 0"}));

    // The owner's add announces its vector, kind by kind, flags true but for the last member.
    store(makeObject(kA));
    pump();
    Lines expected{u"add /vl/5/a 0"};
    for (const char16_t* kind : {u"5", u"6", u"7"}) {
        for (int i = 1; i <= 3; ++i) {
            const std::u16string m = u"/vl/5/m" + std::u16string(1, u'0' + i);
            const std::u16string key = u"{" + std::u16string(1, u'0' + i) + u"0," + m + u"}";
            expected.push_back(std::u16string(kind) + u" 1 /vl/5/a files " + m + u" " + key + u" " +
                               key + (i < 3 ? u" 1" : u" 0"));
        }
    }
    EXPECT_EQ(recorder.take(), expected);

    // Its removal announces them as erases; the members stay.
    ASSERT_EQ(session.removeObject(kA), 0);
    pump();
    Lines lines = recorder.take();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], u"5 2 /vl/5/a files /vl/5/m1 {10,/vl/5/m1} {10,/vl/5/m1} 1");
    EXPECT_EQ(lines[8], u"7 2 /vl/5/a files /vl/5/m3 {30,/vl/5/m3} {30,/vl/5/m3} 0");
    EXPECT_EQ(lines[9], u"remove /vl/5/a 0");
    EXPECT_EQ(files->size(), 3u);
}

namespace {

// Opens the owner's vector from inside its own add, as a view would.
class OpensOnAdd : public VlResultSetListener {
  public:
    void handleAdd(VlDatastoreObject* object, bool) override {
        if (object->getPath() == kA) {
            files = VlRefVector::createBound(object, u"files");
            files->open();
        }
    }
    std::unique_ptr<VlRefVector> files;
};

}  // namespace

TEST_F(VectorCallbackTest, OpeningInsideTheOwnersAddAnnouncesEachMemberOnce) {
    OpensOnAdd opener;
    resultSet->addListener(&opener);
    add(makeObject(VlPath(u"/vl/5/m1"), {{u"/vl/5/a", u"files", 1}}));
    add(makeObject(VlPath(u"/vl/5/m2"), {{u"/vl/5/a", u"files", 2}}));
    recorder.take();

    add(makeObject(kA));
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"add /vl/5/a 0",
                                   u"5 1 /vl/5/a files /vl/5/m1 {1,/vl/5/m1} {1,/vl/5/m1} 1",
                                   u"5 1 /vl/5/a files /vl/5/m2 {2,/vl/5/m2} {2,/vl/5/m2} 0",
                                   u"6 1 /vl/5/a files /vl/5/m1 {1,/vl/5/m1} {1,/vl/5/m1} 1",
                                   u"6 1 /vl/5/a files /vl/5/m2 {2,/vl/5/m2} {2,/vl/5/m2} 0",
                                   u"7 1 /vl/5/a files /vl/5/m1 {1,/vl/5/m1} {1,/vl/5/m1} 1",
                                   u"7 1 /vl/5/a files /vl/5/m2 {2,/vl/5/m2} {2,/vl/5/m2} 0",
                               }));
    ASSERT_NE(opener.files, nullptr);
    EXPECT_TRUE(opener.files->isOpen());
}

TEST_F(VectorCallbackTest, ALocalInsertTheStoreDoesNotConfirmIsAnnouncedAndWithdrawn) {
    auto files = openFiles();
    store(makeObject(kM, {}, u"stored"));
    pump();
    recorder.take();

    // The insert's save fails; the member is listed locally but the store never heard of it.
    volume.setFailure(VlTestVolume::Failure::kVlException);
    files->append(live(kM), /*synchronous=*/true);
    volume.setFailure(VlTestVolume::Failure::kNone);
    EXPECT_EQ(files->size(), 1u);
    EXPECT_TRUE(recorder.take().empty());

    // The next update of the member carries the store's state without the membership.
    store(makeObject(kM, {}, u"stored again"));
    pump();
    const std::u16string key = u"{1024,/vl/5/m}";
    const std::u16string change = u" /vl/5/a files /vl/5/m " + key + u" " + key + u" 0";
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"update /vl/5/m 0",
                                   u"5 1" + change,
                                   u"6 1" + change,
                                   u"7 1" + change,
                                   u"5 2" + change,
                                   u"6 2" + change,
                                   u"7 2" + change,
                               }));
    EXPECT_EQ(files->size(), 0u);
    EXPECT_FALSE(files->contains(live(kM)));
}

TEST_F(VectorCallbackTest, ALocalInsertIsAnnouncedWhenItsEchoArrives) {
    auto files = openFiles();
    store(makeObject(kM));
    pump();
    recorder.take();
    files->append(live(kM), /*synchronous=*/false);
    EXPECT_EQ(files->size(), 1u);
    EXPECT_TRUE(recorder.take().empty());
    settle();
    const std::u16string change = u" /vl/5/a files /vl/5/m {1024,/vl/5/m} {1024,/vl/5/m} 0";
    EXPECT_EQ(recorder.take(),
              (Lines{u"update /vl/5/m 0", u"5 1" + change, u"6 1" + change, u"7 1" + change}));
    EXPECT_EQ(files->size(), 1u);
}

TEST_F(VectorCallbackTest, ARemovedMemberLeavesEveryVectorEvenWithLocalChangesPending) {
    auto files = openFiles();
    const VlPath p(u"/vl/5/p");
    const VlPath q(u"/vl/5/q");
    const VlPath r(u"/vl/5/r");
    store(makeObject(p, {{u"/vl/5/a", u"files", 100}}));
    store(makeObject(q, {{u"/vl/5/a", u"files", 101}}));
    store(makeObject(r));
    pump();
    // Inserting R between P and Q renumbers Q; the saves fail, so no echo will confirm it.
    volume.setFailure(VlTestVolume::Failure::kVlException);
    files->insert(live(r), files->find(live(q)), /*synchronous=*/true);
    volume.setFailure(VlTestVolume::Failure::kNone);
    ASSERT_NE(files->getKey(live(q)).rank, 101u);

    ASSERT_EQ(session.removeObject(q), 0);
    pump();
    EXPECT_EQ(live(q), nullptr);
    ASSERT_EQ(files->size(), 2u);
    auto it = files->begin();
    EXPECT_EQ(it.getPath(), p);
    ++it;
    EXPECT_EQ(it.getPath(), r);
    ++it;
    EXPECT_TRUE(it.isEnd());
}

TEST_F(VectorCallbackTest, ALocalChangeTheStoreDidNotTakeIsUndoneByTheNextUpdate) {
    auto files = openFiles();
    store(makeObject(kM, {{u"/vl/5/a", u"files", 5}}));
    pump();
    recorder.take();
    volume.setFailure(VlTestVolume::Failure::kVlException);
    files->erase(files->find(live(kM)), /*synchronous=*/true);
    volume.setFailure(VlTestVolume::Failure::kNone);
    EXPECT_EQ(files->size(), 0u);

    // The store still lists it; listeners never heard otherwise, and the vector agrees again.
    store(makeObject(kM, {{u"/vl/5/a", u"files", 5}}));
    pump();
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/m 0"});
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->getKey(live(kM)).rank, 5u);
}

TEST_F(VectorCallbackTest, MembershipsFiledUnderAnotherKeyArePairedByThatKey) {
    // A record written elsewhere may file a membership under a key other than
    // "<owner>$<vector>"; the next update pairs it with the announced one by that key.
    auto storeUnderKey = [&](const char* key, uint32_t rank) {
        VlRecord record(makeObject(kM)->getRecord());
        VlRecordField field = record.getOrCreateField("vm");
        field.makeSubrecord(vl_record::kNewTocSlots);
        VlRecord vm(VlRecord::kUnbound);
        field.openSubrecord(vm);
        VlRefVectorMembership membership(VlPath(u"/vl/5/a"), u"files", rank);
        vm.getOrCreateField(key).setObject(membership);
        ASSERT_EQ(session.saveRecord(record, 0), 0);
        pump();
    };
    auto files = openFiles();
    storeUnderKey("elsewhere", 5);
    EXPECT_EQ(recorder.take().size(), 4u);  // the add and the insert's three callbacks

    storeUnderKey("elsewhere", 5);
    EXPECT_EQ(recorder.take(), Lines{u"update /vl/5/m 0"});
    storeUnderKey("elsewhere", 9);
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"update /vl/5/m 0",
                                   u"5 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                                   u"6 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                                   u"7 3 /vl/5/a files /vl/5/m {9,/vl/5/m} {5,/vl/5/m} 0",
                               }));
    // Filed under its usual key now: another key, so the old one leaves and the new one comes.
    store(makeObject(kM, {{u"/vl/5/a", u"files", 9}}));
    pump();
    EXPECT_EQ(recorder.take(), (Lines{
                                   u"update /vl/5/m 0",
                                   u"5 1 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"6 1 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"7 1 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"5 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"6 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                                   u"7 2 /vl/5/a files /vl/5/m {9,/vl/5/m} {9,/vl/5/m} 0",
                               }));
    // The object still names the vector: it stays listed.
    EXPECT_EQ(files->size(), 1u);
}

TEST_F(VectorCallbackTest, ACollectionsMembersLieInItsBucketSaveTheUsersOwnShareRecords) {
    // The user (bucket 5) has her album A; user 9 shared the album S with her. Records naming
    // them arrive from every bucket (a share brings another user's records along, and a store of
    // an earlier version may hold anything).
    const VlPath shared(u"/vl/9/s");
    openQuery();
    add(makeObject(kA));
    auto sharedAlbum = std::make_unique<VlDatastoreObject>();
    sharedAlbum->setPath(shared);
    add(std::move(sharedAlbum));
    std::vector<std::unique_ptr<VlRefVector>> vectors;
    for (const VlPath& owner : {kA, shared}) {
        for (const char16_t* name : {u"files", u"ShareRecvInfo", u"PendingShares"}) {
            vectors.push_back(VlRefVector::create(owner, name, &resultSet));
            vectors.back()->open();
        }
    }
    recorder.take();

    const auto plain = [](const char16_t* path, const VlPath& owner, const char16_t* vector) {
        return makeObject(VlPath(path), {{owner.getText().c_str(), vector, 1}});
    };
    VlCollectionObject sharedCollection;
    sharedCollection.setPath(shared);
    const auto received = [&](int32_t bucket) {
        auto info = std::make_unique<VlReceivedShareInfo>();
        info->addToCollection(sharedCollection, bucket);
        return info;
    };
    auto request = std::make_unique<VlShareListAddRequest>();
    request->setPath(VlPath(u"/vl/5/reshare"));
    request->addCollectionPath(shared);
    add(plain(u"/vl/9/p", kA, u"files"));              // user 9's photo in the user's album
    add(plain(u"/vl/5/p", kA, u"files"));              // the user's own
    add(plain(u"/vl/9/q", shared, u"files"));          // user 9's own
    add(plain(u"/vl/8/q", shared, u"files"));          // a third user's
    add(plain(u"/vl/5/q", shared, u"files"));          // the user's, in another's album
    add(plain(u"/vl/5/x", shared, u"ShareRecvInfo"));  // no received share
    add(received(5));                                  // the user's received share
    add(received(8));                                  // another recipient's
    add(std::move(request));                           // the user shares it on

    const auto membersOf = [&](const VlPath& owner, const char16_t* name) {
        std::vector<std::u16string> paths;
        auto vector = VlRefVector::create(owner, name, &resultSet);
        for (auto it = vector->begin(); it != vector->end(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    };
    using Paths = std::vector<std::u16string>;
    EXPECT_EQ(membersOf(kA, u"files"), Paths{u"/vl/5/p"});
    EXPECT_EQ(membersOf(shared, u"files"), Paths{u"/vl/9/q"});
    EXPECT_EQ(membersOf(shared, u"ShareRecvInfo"), Paths{u"/vl/5/recv_info_s"});
    EXPECT_EQ(membersOf(shared, u"PendingShares"), Paths{u"/vl/5/reshare"});
    // Only the members were announced.
    std::vector<std::u16string> announced;
    for (const std::u16string& line : recorder.take()) {
        if (line.rfind(u"6 1 ", 0) == 0) {
            announced.push_back(line.substr(0, line.find(u" {")));
        }
    }
    EXPECT_EQ(announced, (Paths{u"6 1 /vl/5/a files /vl/5/p", u"6 1 /vl/9/s files /vl/9/q",
                                u"6 1 /vl/9/s ShareRecvInfo /vl/5/recv_info_s",
                                u"6 1 /vl/9/s PendingShares /vl/5/reshare"}));
}
