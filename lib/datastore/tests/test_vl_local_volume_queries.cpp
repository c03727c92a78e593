// The local volume's access decision, one-shot and live queries, change notification, access
// revocations and ACL change ids, on an in-memory store written directly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/metrics/vl_metric_event_aggregator.h"
#include "framework/tests/test_metric_support.h"
#include "framework/value/vl_value.h"

using vl_session_test::LogCapture;
using vl_session_test::Pool;
using vl_volume_test::AclEntry;
using vl_volume_test::aclRecord;
using vl_volume_test::Membership;
using vl_volume_test::RecordingListener;
using vl_volume_test::storedRecord;
using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

namespace {

using Events = std::vector<std::u16string>;

// Serializes a copy, since the argument is const, and returns the whole encoded record as a
// string. Comparing two results is stricter than comparing fields: the ACL test uses it to show
// that a save with nothing to stamp leaves every byte as it was.
std::string bytesOf(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    return std::string(reinterpret_cast<const char*>(copy.getBuffer()->data()),
                       copy.getBuffer()->size());
}

// An in-memory store that answers `status` for reads of one path.
class FailingDatabase : public VlMemDatabase {
  public:
    VlPath failing;
    int32_t status = 5;

    using VlMemDatabase::getRecord;
    // Only this chunk overload is replaced. Declaring it would hide the base class's other
    // getRecord overloads, such as the one taking a VlRecord that `stored` calls, hence the
    // using-declaration above.
    int32_t getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* txn) override {
        return path == failing ? status : VlMemDatabase::getRecord(path, chunk, txn);
    }
};

// A server volume over an in-memory store with bucket 5 laid out for the access rules:
//   /vl/5/a     member of /vl/5/album$photos        (user 6 and anonymous readers by ACL)
//   /vl/5/b     member of /vl/5/shared$photos       (everyone by the public ACL)
//   /vl/5/w     flags 4: readable, not writable
//   /vl/5/coll  a collection, covered by its own "self" entry in acl_6
//   acl_8       holds a counter, not an ACL
class LocalVolumeQueryTest : public ::testing::Test {
  protected:
    LocalVolumeQueryTest() {
        auto owned = std::make_unique<FailingDatabase>();
        // The raw pointer has to be taken before the move: afterwards `owned` is null and the
        // volume owns the database.
        db = owned.get();
        volume.setDatabase(std::move(owned));
        volume.setVolumeId(1);
        volume.setServer(true);
        volume.open();
        put(storedRecord(u"/vl/5/a", 10, {{u"/vl/5/album", u"photos"}}));
        put(storedRecord(u"/vl/5/b", 11, {{u"/vl/5/shared", u"photos"}}));
        put(storedRecord(u"/vl/5/w", 12, {}, 4));
        put(storedRecord(u"/vl/5/coll", 13, {}, 15, u"VlCollectionObject"));
        // The last number of an entry is the change id of its latest update, which updateAclChids
        // maintains; AclSaveStampsOnlyChangedEntries reads it back as getUpdateChid().
        put(aclRecord(u"/vl/5/acl_6", 20,
                      {{u"/vl/5/album", u"photos", 1, 1, 20}, {u"/vl/5/coll", u"self", 1, 1, 20}}));
        put(aclRecord(u"/vl/5/acl_anon", 21, {{u"/vl/5/album", u"photos", 1, 1, 21}}));
        put(aclRecord(u"/vl/5/acl_public", 22, {{u"/vl/5/shared", u"photos", 1, 1, 22}}));
        VlDatastoreCounter counter;
        counter.setPath(VlPath(u"/vl/5/acl_8"));
        put(VlRecord(counter.getRecord()));
    }

    // Bypasses saveRecord: nothing is stamped, no access is decided and no query is told. Tests
    // that want a change heard call notifyOpenQueries themselves.
    void put(const VlRecord& record) { vl_volume_test::store(*db, record); }

    VlRecord stored(const char16_t* path) {
        VlRecord record(VlRecord::kUnbound);
        EXPECT_EQ(db->getRecord(VlPath(path), record, nullptr), 0);
        return record;
    }

    FailingDatabase* db = nullptr;
    VlLocalVolume volume;
    // Declared after `volume` and so destroyed before it, which means the callback pool goes away
    // while the volume still exists.
    Pool callbacks{2};
};

// Each case is built so that one rule decides, and the expected log line proves which one it was.
// User 5 owns bucket 5, yet his write to /vl/5/w is refused because the access flags are looked at
// before ownership; the superuser's write to the same record passes because that rule comes
// earlier still.
TEST_F(LocalVolumeQueryTest, AccessDecisionFollowsItsRulesInOrder) {
    struct Case {
        VlAuthToken token;
        const char16_t* path;
        uint32_t mode;
        bool granted;
        const char16_t* line;  // the deciding log line
    };
    const uint32_t read = VlLocalVolume::kModeRead;
    const uint32_t write = VlLocalVolume::kModeWrite;
    const Case cases[] = {
        {superuserToken(), u"/vl/5/w", write, true,
         u"Access granted, requester=0 reason=superuser objpath=/vl/5/w"},
        {userToken(5), u"/vl/5/w", write, false,
         u"Access denied, requester=5 reason=access flags objpath=/vl/5/w"},
        {userToken(5), u"/vl/5/w", read, true,
         u"Access granted, requester=5 reason=defaultPath objpath=/vl/5/w"},
        {userToken(5), u"/vl/5/a", write, true,
         u"Access granted, requester=5 reason=defaultPath objpath=/vl/5/a"},
        {userToken(6), u"/vl/5/a", read, true,
         u"Access granted, requester=6 reason=acl objpath=/vl/5/a"},
        {userToken(6), u"/vl/5/a", write, false, u"Access denied, requester=6 objpath=/vl/5/a"},
        {userToken(6), u"/vl/5/coll", read, true,
         u"Access granted, requester=6 reason=acl objpath=/vl/5/coll"},
        {userToken(6), u"/vl/5/b", read, true,
         u"Access granted, requester=6 reason=public acl objpath=/vl/5/b"},
        {userToken(7), u"/vl/5/b", read, true,
         u"Access granted, requester=7 reason=public acl objpath=/vl/5/b"},
        {userToken(7), u"/vl/5/a", read, false, u"Access denied, requester=7 objpath=/vl/5/a"},
        {userToken(-1), u"/vl/5/a", read, true,
         u"Access granted, requester=-1 reason=acl objpath=/vl/5/a"},
        {userToken(-1), u"/vl/5/b", read, true,
         u"Access granted, requester=-1 reason=public acl objpath=/vl/5/b"},
        {userToken(8), u"/vl/5/b", read, true,
         u"Access granted, requester=8 reason=public acl objpath=/vl/5/b"},
        {userToken(8), u"/vl/5/a", read, false, u"Access denied, requester=8 objpath=/vl/5/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.line));
        LogCapture log(u"datastore.local_volume", kLogDebug3);
        EXPECT_EQ(volume.checkAccess(c.token, stored(c.path), c.mode), c.granted);
        const std::u16string line = c.line;
        // The level is worked out from the expected text: decisions by superuser or access flags
        // are logged at debug3, the later rules and the plain denial at debug2. A new case with
        // another debug3 reason has to be added here.
        const bool traced = line.find(u"superuser") != std::u16string::npos ||
                            line.find(u"access flags") != std::u16string::npos;
        EXPECT_TRUE(log.has(traced ? u"debug3" : u"debug2", c.line));
        // The unusable acl_8 is reported as an error but does not end the decision: user 8 goes on
        // to the public ACL, which grants /vl/5/b and not /vl/5/a.
        if (c.token.getUserId() == 8) {
            EXPECT_TRUE(log.has(u"error", u"invalid acl record at /vl/5/acl_8"));
        }
    }
}

TEST_F(LocalVolumeQueryTest, PathOutsideEveryBucketBelongsToNobody) {
    // The anonymous requester's id, -1, is also the bucket of such a path.
    put(storedRecord(u"/x/y", 3));
    LogCapture log(u"datastore.local_volume", kLogDebug2);
    // Comparing requester and bucket alone would find -1 on both sides and grant access as to an
    // owner, so the expected result is a denial with no reason.
    EXPECT_FALSE(volume.checkAccess(userToken(-1), stored(u"/x/y"), VlLocalVolume::kModeRead));
    EXPECT_TRUE(log.has(u"debug2", u"Access denied, requester=-1 objpath=/x/y"));
    EXPECT_TRUE(volume.checkAccess(superuserToken(), stored(u"/x/y"), VlLocalVolume::kModeRead));
}

// An ACL that can't be read is not treated as a missing one. User 7 has no ACL of his own and is
// simply denied elsewhere, whereas status 5 on acl_6 has to surface as an exception instead of a
// quiet refusal.
TEST_F(LocalVolumeQueryTest, UnreadableAclIsAnError) {
    db->failing = VlPath(u"/vl/5/acl_6");
    try {
        volume.checkAccess(userToken(6), stored(u"/vl/5/a"), VlLocalVolume::kModeRead);
        ADD_FAILURE() << "no exception";
    } catch (const VlVolumeException& e) {
        EXPECT_EQ(e.getMessage(), u"could not retrieve ACL");
    }
    // The owner needs no ACL.
    EXPECT_TRUE(volume.checkAccess(userToken(5), stored(u"/vl/5/a"), VlLocalVolume::kModeRead));
}

// ---- Live queries and notification -------------------------------------------------------------

// A live query on its own session, with its listener.
struct LiveQuery {
    LiveQuery(VlLocalVolume& volume, VlThreadTaskManager* pool, const VlAuthToken& token,
              const char16_t* path, uint32_t mask, int64_t chidMin = 0)
        : session(&volume, pool), listener(session), query(&session) {
        session.open(token);
        query.setPath(VlPath(path));
        query.setChidMin(chidMin, false);
        query.open(&listener, mask, false);
    }
    // Closes the query once its deliveries have run; what it heard.
    Events heard() {
        query.close();
        return listener.events();
    }

    // The order of these members matters: the listener and the query are built on the session, and
    // destruction in reverse takes the query down first.
    VlDatastoreSession session;
    RecordingListener listener;
    VlQuery query;
};

// With this bit alone the first run reports `complete` and none of the records already stored;
// kNotifyLive is what asks for those.
constexpr uint32_t kUpdates = VlQuery::kNotifySaves;
constexpr uint32_t kRemovals = VlQuery::kNotifyRemovals;

TEST_F(LocalVolumeQueryTest, LiveQueryHearsChangesAtAndBelowItsPath) {
    LiveQuery a(volume, callbacks.get(), superuserToken(), u"/a", kUpdates);
    EXPECT_EQ(volume.getOpenQueryCount(), 1u);
    // /ab begins with the characters of /a but is a sibling, so it must stay unheard: matching
    // goes by path components, not by text. /a itself counts as well as what lies below it.
    for (const char16_t* path : {u"/a/b", u"/ab", u"/c", u"/a"}) {
        const VlRecord record = storedRecord(path, 30);
        put(record);
        EXPECT_EQ(volume.notifyOpenQueries(record, VlLocalVolume::kKindUpdate, nullptr, false), 0);
    }
    EXPECT_EQ(a.heard(), (Events{u"complete", u"update /a/b", u"update /a"}));
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
}

TEST_F(LocalVolumeQueryTest, MasksSelectSyncNeutralChangesAndRemovals) {
    LiveQuery plain(volume, callbacks.get(), userToken(5), u"/vl/5", kUpdates);
    LiveQuery noEcho(volume, callbacks.get(), userToken(5), u"/vl/5",
                     kUpdates | VlQuery::kNotifySkipNoEcho);
    LiveQuery removals(volume, callbacks.get(), userToken(5), u"/vl/5", kUpdates | kRemovals);
    LiveQuery onlyRemovals(volume, callbacks.get(), userToken(5), u"/vl/5", kRemovals);

    const VlRecord neutral = storedRecord(u"/vl/5/n", 40);
    const VlRecord changed = storedRecord(u"/vl/5/c", 41);
    VlRecord removed = storedRecord(u"/vl/5/r", 42);
    removed.getOrCreateField("d").setBool(true);
    // The last argument marks the change as sync-neutral. Only the query with kNotifySkipNoEcho
    // drops /vl/5/n for that reason; `onlyRemovals` misses it because it asked for no saves at
    // all.
    volume.notifyOpenQueries(neutral, VlLocalVolume::kKindUpdate, nullptr, true);
    volume.notifyOpenQueries(changed, VlLocalVolume::kKindUpdate, nullptr, false);
    volume.notifyOpenQueries(removed, VlLocalVolume::kKindRemoval, nullptr, false);

    EXPECT_EQ(plain.heard(), (Events{u"complete", u"update /vl/5/n", u"update /vl/5/c"}));
    EXPECT_EQ(noEcho.heard(), (Events{u"complete", u"update /vl/5/c"}));
    EXPECT_EQ(removals.heard(),
              (Events{u"complete", u"update /vl/5/n", u"update /vl/5/c", u"remove /vl/5/r"}));
    EXPECT_EQ(onlyRemovals.heard(), (Events{u"complete", u"remove /vl/5/r"}));
}

TEST_F(LocalVolumeQueryTest, OpeningDeliversTheCurrentRecordsFirst) {
    // Nothing is notified here; everything heard comes from the first run, and `complete` closes
    // it. /vl/5/w is left out because no ACL entry covers it.
    LiveQuery first(volume, callbacks.get(), userToken(6), u"/vl/5", VlQuery::kNotifyLive);
    // Of bucket 5 user 6 may read a, b and coll; the ACLs themselves are local-only records
    // that nobody but their owner reads.
    EXPECT_EQ(first.heard(),
              (Events{u"update /vl/5/a", u"update /vl/5/b", u"update /vl/5/coll", u"complete"}));
}

TEST_F(LocalVolumeQueryTest, ReadersHearOnlyWhatTheyMayRead) {
    LiveQuery reader(volume, callbacks.get(), userToken(7), u"/vl/5", kUpdates);
    for (const char16_t* path : {u"/vl/5/a", u"/vl/5/b"}) {
        volume.notifyOpenQueries(stored(path), VlLocalVolume::kKindUpdate, nullptr, false);
    }
    EXPECT_EQ(reader.heard(), (Events{u"complete", u"update /vl/5/b"}));
}

// Passes every record; the first test after `hook` was set runs it.
class HookOp : public VlTestOp {
  public:
    // Keeps a pointer to the caller's function, not a copy, so that the test can fill it in after
    // the query has opened. The caller's object must outlive the query and its clones.
    explicit HookOp(std::function<void()>* hook) : m_hook(hook) {}
    bool test(const VlRecord&) const override {
        if (*m_hook) {
            // Moved out and cleared before it runs, so a test call arriving during the hook finds
            // it empty and just passes the record. The explicit null is needed because a
            // moved-from std::function has an unspecified value.
            std::function<void()> run = std::move(*m_hook);
            *m_hook = nullptr;
            run();
        }
        return true;
    }
    // Clones share the same hook pointer, so whichever copy the query uses, the hook runs once.
    std::unique_ptr<VlTestOp> clone() const override { return std::make_unique<HookOp>(m_hook); }

  private:
    std::function<void()>* m_hook;
};

TEST_F(LocalVolumeQueryTest, AQueryBeingToldOfASaveHoldsBackNoOtherSave) {
    // User 6's query is told of user 5's save; while its test runs, user 7 saves in his own
    // bucket and is answered then, not once the telling is over.
    std::function<void()> hook;
    VlDatastoreSession session(&volume, callbacks.get());
    session.open(userToken(6));
    RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/5"));
    query.setTests(VlObjectType(u"VlDatastoreObject"), std::make_unique<HookOp>(&hook),
                   VlQuery::TestSpec::kNoLimit, 0);
    // Opened while the hook is still empty, so that the first run can't set it off and only user
    // 5's save does.
    query.open(&listener, kUpdates, false);
    // Lives outside the hook because the destructor of a future from std::async waits for its
    // task. Inside the hook, a save held back by the telling would wait on the very telling that
    // waits for it, and the test would hang instead of failing.
    std::future<int32_t> other;
    std::future_status answered = std::future_status::timeout;
    hook = [&] {
        other = std::async(std::launch::async, [this] {
            VlRecord own = storedRecord(u"/vl/7/own", 0);
            return volume.saveRecord(userToken(7), own, 0);
        });
        // Far beyond a save's time on a loaded machine; a save held back until the telling
        // ends never comes within it.
        answered = other.wait_for(std::chrono::seconds(20));
    };
    VlRecord shared = storedRecord(u"/vl/5/new", 0, {{u"/vl/5/album", u"photos"}});
    // `answered` is read as soon as this returns, so the check relies on the telling, hook
    // included, having run within the save.
    ASSERT_EQ(volume.saveRecord(userToken(5), shared, 0), 0);
    EXPECT_TRUE(answered == std::future_status::ready)
        << "user 7's save waited for the telling of user 5's";
    // If the hook never ran, the future has no shared state and get() below would be undefined,
    // hence the fatal check.
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(other.get(), 0);
    query.close();
    EXPECT_EQ(listener.events(), (Events{u"complete", u"update /vl/5/new"}));
}

TEST_F(LocalVolumeQueryTest, AclUpdatesReachTheirOwnersQueries) {
    const uint32_t mask = kUpdates | VlQuery::kNotifyAclUpdates;
    LiveQuery six(volume, callbacks.get(), userToken(6), u"/vl/5", mask);
    LiveQuery seven(volume, callbacks.get(), userToken(7), u"/vl/5", mask);
    // Each ACL is announced to those it speaks for: acl_6 to user 6 alone, acl_public to both, so
    // `six` hears two and `seven` one. The listener's `acl` event carries no path, so only the
    // number tells them apart.
    volume.notifyOpenQueries(stored(u"/vl/5/acl_6"), VlLocalVolume::kKindUpdate, nullptr, false);
    volume.notifyOpenQueries(stored(u"/vl/5/acl_public"), VlLocalVolume::kKindUpdate, nullptr,
                             false);
    EXPECT_EQ(six.heard(), (Events{u"complete", u"acl", u"acl"}));
    EXPECT_EQ(seven.heard(), (Events{u"complete", u"acl"}));
}

TEST_F(LocalVolumeQueryTest, QueryOutsideEveryBucketNeedsTheSuperuser) {
    VlDatastoreSession session(&volume, callbacks.get());
    session.open(userToken(5));
    RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(u"/a"));
    LogCapture log(u"datastore.local_volume", kLogError);
    EXPECT_THROW(query.open(&listener, kUpdates, false), VlQueryException);
    EXPECT_EQ(volume.getOpenQueryCount(), 0u);
    EXPECT_EQ(query.executeQuery(&listener, VlQuery::kNotifyLive), VlLocalVolume::kDenied);
    EXPECT_TRUE(log.has(u"error",
                        u"attempt to execute query on non-user path by non-superuser: "
                        u"query path = /a user = 5"));
    EXPECT_EQ(listener.events(), Events{});
}

TEST_F(LocalVolumeQueryTest, QueryWhoseFirstRunFailsIsForgotten) {
    // User 6's first run has to consult acl_6 to decide on the stored records, so this one
    // unreadable path is enough to fail the whole opening.
    db->failing = VlPath(u"/vl/5/acl_6");
    {
        // The scope destroys the session, listener and query before the next notification, so a
        // query still registered by mistake would then be used after its end.
        VlDatastoreSession session(&volume, callbacks.get());
        session.open(userToken(6));
        RecordingListener listener(session);
        VlQuery query(&session);
        query.setPath(VlPath(u"/vl/5"));
        EXPECT_THROW(query.open(&listener, VlQuery::kNotifyLive, false), VlQueryException);
        EXPECT_EQ(volume.getOpenQueryCount(), 0u);
    }
    // The failed query is gone: a change below its path touches nothing of it.
    db->failing = VlPath();
    LiveQuery live(volume, callbacks.get(), userToken(5), u"/vl/5", kUpdates);
    volume.notifyOpenQueries(stored(u"/vl/5/a"), VlLocalVolume::kKindUpdate, nullptr, false);
    EXPECT_EQ(live.heard(), (Events{u"complete", u"update /vl/5/a"}));
}

TEST_F(LocalVolumeQueryTest, OpenAndCloseAreCountedPerVolume) {
    {
        LiveQuery live(volume, callbacks.get(), userToken(5), u"/vl/5", kUpdates);
        live.heard();
    }
    const auto lines = metric_test::dumpLines(&volume.getMetrics());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/volume/1/open_query/test=1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/volume/1/close_query/test=1"), lines.end());
    // Never opened on this volume, and without a session: closing it is answered with a status,
    // not an exception.
    VlQuery stranger(nullptr);
    stranger.setPath(VlPath(u"/vl/5"));
    EXPECT_EQ(volume.closeQuery(userToken(5), stranger), VlLocalVolume::kNotFound);
}

// ---- Change ids: one-shot runs, revocations, ACL saves -----------------------------------------

// Runs the query once as `token` and answers what its listener heard.
Events runOnce(VlLocalVolume& volume, VlThreadTaskManager* pool, const VlAuthToken& token,
               const char16_t* path, uint32_t mask, int64_t chidMin) {
    VlDatastoreSession session(&volume, pool);
    session.open(token);
    RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(path));
    // The store leaves the change-id test to the volume, which knows the ACLs.
    query.setChidMin(chidMin, true);
    EXPECT_EQ(query.executeQuery(&listener, mask), 0);
    return listener.events();
}

// For a reader, a record is new from the later of its own change id and that of the entry that
// grants it. With chid_min 500, `old` has max(400, 600) = 600 and is delivered, `stale` has
// max(400, 300) = 400 and is not, and `new` has max(550, 300) = 550 and is.
TEST_F(LocalVolumeQueryTest, RecordGrantedAfterChidMinIsNewToTheReader) {
    put(storedRecord(u"/vl/6/old", 400, {{u"/vl/6/album", u"photos"}}));
    put(storedRecord(u"/vl/6/stale", 400, {{u"/vl/6/attic", u"photos"}}));
    put(storedRecord(u"/vl/6/new", 550, {{u"/vl/6/attic", u"photos"}}));
    put(aclRecord(
        u"/vl/6/acl_public", 600,
        {{u"/vl/6/album", u"photos", 1, 1, 600}, {u"/vl/6/attic", u"photos", 1, 1, 300}}));
    EXPECT_EQ(runOnce(volume, callbacks.get(), userToken(7), u"/vl/6", VlQuery::kNotifyLive, 500),
              (Events{u"update /vl/6/new", u"update /vl/6/old", u"complete"}));
    // The owner goes by the records' own change ids.
    EXPECT_EQ(runOnce(volume, callbacks.get(), userToken(6), u"/vl/6", VlQuery::kNotifyLive, 500),
              (Events{u"update /vl/6/acl_public", u"update /vl/6/new", u"complete"}));
}

// The latest of the revocations is the one reported: 900 from the removed membership, not 650 from
// the entry that lost read, and not the record's own change id, 800.
TEST_F(LocalVolumeQueryTest, RevokedReaderLearnsTheLatestRevocation) {
    // User 9 could read /vl/7/r through two vectors: one entry lost read at 650, the membership
    // in the other was removed at 900.
    put(storedRecord(u"/vl/7/r", 800,
                     {{u"/vl/7/album", u"photos", true, 900}, {u"/vl/7/other", u"photos"}}));
    put(aclRecord(
        u"/vl/7/acl_9", 700,
        {{u"/vl/7/album", u"photos", 1, 1, 700}, {u"/vl/7/other", u"photos", 0, 1, 650}}));
    const uint32_t revocations = VlQuery::kNotifyLive | VlQuery::kNotifyRevokedFromChid;
    {
        LogCapture log(u"datastore.local_volume", kLogDebug3);
        EXPECT_EQ(runOnce(volume, callbacks.get(), userToken(9), u"/vl/7", revocations, 0),
                  (Events{u"revoked /vl/7/r 900", u"complete"}));
        EXPECT_TRUE(log.has(u"debug3",
                            u"delivering access revoked for otype VlDatastoreObject, "
                            u"chidrevoked 900 >= query chid 0"));
    }
    {
        LogCapture log(u"datastore.local_volume", kLogDebug3);
        // 901 lies just above the revocation, so the listener gets only `complete`. The logged
        // comparison is >=, by which a one-shot run at 900 would still deliver.
        EXPECT_EQ(runOnce(volume, callbacks.get(), userToken(9), u"/vl/7", revocations, 901),
                  (Events{u"complete"}));
        EXPECT_TRUE(log.has(u"debug3",
                            u"suppressing access revoked for otype VlDatastoreObject, "
                            u"chidrevoked 900 < query chid 901"));
    }
    // Without the mask bit a one-shot run says nothing of revocations.
    EXPECT_EQ(runOnce(volume, callbacks.get(), userToken(9), u"/vl/7", VlQuery::kNotifyLive, 0),
              (Events{u"complete"}));

    // Live: a revocation after chid_min is told, one at or before it is not.
    const uint32_t live = kUpdates | VlQuery::kNotifyRevoked;
    LiveQuery before(volume, callbacks.get(), userToken(9), u"/vl/7", live, 0);
    // Exactly on the boundary: here 900 is not after 900 and nothing is told, unlike the one-shot
    // comparison, which includes equality.
    LiveQuery at(volume, callbacks.get(), userToken(9), u"/vl/7", live, 900);
    LiveQuery deaf(volume, callbacks.get(), userToken(9), u"/vl/7", kUpdates, 0);
    volume.notifyOpenQueries(stored(u"/vl/7/r"), VlLocalVolume::kKindUpdate, nullptr, false);
    EXPECT_EQ(before.heard(), (Events{u"complete", u"revoked /vl/7/r 900"}));
    EXPECT_EQ(at.heard(), (Events{u"complete"}));
    EXPECT_EQ(deaf.heard(), (Events{u"complete"}));
}

TEST_F(LocalVolumeQueryTest, AclSaveStampsOnlyChangedEntries) {
    const VlRecord previous = aclRecord(u"/vl/5/acl_6", 20,
                                        {{u"/vl/5/album", u"photos", 1, 1, 20},
                                         {u"/vl/5/coll", u"self", 1, 1, 20},
                                         {u"/vl/5/gone", u"photos", 1, 1, 20}});
    // The stamp is the saved record's own change id, 1234. The album entry is equal in both
    // versions and keeps 20; the coll entry changes from 1, 1 to 3, 3 and the new one has no
    // predecessor, so both take 1234.
    VlRecord saved = aclRecord(u"/vl/5/acl_6", 1234,
                               {{u"/vl/5/album", u"photos", 1, 1, 20},
                                {u"/vl/5/coll", u"self", 3, 3, 20},
                                {u"/vl/5/new", u"photos", 1, 1, 0}});
    LogCapture log(u"datastore.local_volume", kLogDebug3);
    volume.updateAclChids(saved, &previous);
    VlAcl::ElemMap elems;
    ASSERT_EQ(VlAcl::readElems(saved, elems), VlAcl::kElemsRead);
    EXPECT_EQ(elems.at(u"/vl/5/album$photos").getUpdateChid(), 20);
    EXPECT_EQ(elems.at(u"/vl/5/coll$self").getUpdateChid(), 1234);
    EXPECT_EQ(elems.at(u"/vl/5/new$photos").getUpdateChid(), 1234);
    EXPECT_TRUE(log.has(u"debug3", u"updating ACL at /vl/5/acl_6:/vl/5/coll$self with chid 1234"));

    // Unchanged entries leave the record as it was; a new ACL stamps every entry.
    VlRecord same(previous);
    volume.updateAclChids(same, &previous);
    EXPECT_EQ(bytesOf(same), bytesOf(previous));
    VlRecord fresh = aclRecord(u"/vl/5/acl_6", 77, {{u"/vl/5/album", u"photos", 1, 1, 0}});
    volume.updateAclChids(fresh, nullptr);
    ASSERT_EQ(VlAcl::readElems(fresh, elems), VlAcl::kElemsRead);
    EXPECT_EQ(elems.at(u"/vl/5/album$photos").getUpdateChid(), 77);
}

// The search stops at the first record that passes the type and the test, in path order, and
// access is decided on that one alone. User 7 may read q/2, but the first match is q/1, in a
// vector acl_7 does not list, so he is denied rather than moved on to the next.
TEST_F(LocalVolumeQueryTest, GetObjectWithTestDecidesOnTheFirstMatchOnly) {
    put(storedRecord(u"/vl/6/q/1", 50, {{u"/vl/6/private", u"photos"}}));
    put(storedRecord(u"/vl/6/q/2", 51, {{u"/vl/6/album", u"photos"}}));
    put(aclRecord(u"/vl/6/acl_7", 52, {{u"/vl/6/album", u"photos", 1, 1, 52}}));
    const VlObjectType type(u"VlDatastoreObject");
    std::unique_ptr<VlDatastoreObject> object;
    EXPECT_EQ(volume.getObjectWithTest(userToken(7), type, nullptr, VlPath(u"/vl/6/q"), object),
              VlLocalVolume::kDenied);
    EXPECT_FALSE(object);
    EXPECT_EQ(volume.getObjectWithTest(superuserToken(), type, nullptr, VlPath(u"/vl/6/q"), object),
              VlLocalVolume::kSuccess);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getPath().getText(), u"/vl/6/q/1");
    // The test on `ch` drops q/1 (50) before access is looked at, so q/2 (51) becomes the first
    // match and is granted.
    auto second = std::make_unique<VlEqualOp>("ch", VlValue(int32_t{51}), false);
    EXPECT_EQ(
        volume.getObjectWithTest(userToken(7), type, std::move(second), VlPath(u"/vl/6/q"), object),
        VlLocalVolume::kSuccess);
    EXPECT_EQ(object->getPath().getText(), u"/vl/6/q/2");
    // No match at all is told apart from a match that may not be read: kNotFound here, kDenied
    // above.
    EXPECT_EQ(volume.getObjectWithTest(userToken(7), type, nullptr, VlPath(u"/vl/6/none"), object),
              VlLocalVolume::kNotFound);
}

}  // namespace
