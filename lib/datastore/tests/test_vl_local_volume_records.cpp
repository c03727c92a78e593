// The local volume's record operations: the three save kinds with their change ids, save
// counters and sync markers, removals, the quota usage that moves with a photo, serial
// counters, retries, notification, and their asynchronous forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_photo_support.h"
#include "datastore/tests/volume_store_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_program_ids.h"
#include "datastore/volume/vl_user_usage.h"
#include "framework/value/vl_value.h"

using vl_photo_test::PhotoMember;
using vl_photo_test::photoRecord;
using vl_session_test::LogCapture;
using vl_session_test::Pool;
using vl_volume_test::RecordingListener;
using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

namespace {

using Events = std::vector<std::u16string>;

constexpr uint32_t kUpload = VlLocalVolume::kFlagSyncUpload;
constexpr uint32_t kDownload = VlLocalVolume::kFlagSyncDownload;
// The uploader's one-shot query: live and deleted records, no echoes of its own saves.
constexpr uint32_t kUploaderMask = 39;

std::unique_ptr<VlLocalVolume> memVolume(uint32_t id, bool server) {
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(std::make_unique<VlMemDatabase>());
    volume->setVolumeId(id);
    volume->setServer(server);
    volume->open();
    return volume;
}

std::unique_ptr<VlLocalVolume> bdbVolume(const std::string& env, uint32_t id, bool server) {
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(vl_bdb_test::makeDatabase(env));
    volume->setVolumeId(id);
    volume->setServer(server);
    volume->open();
    return volume;
}

// A record of the base type at `path` carrying change id `ch`.
VlRecord plainRecord(const std::u16string& path, int64_t ch = 0,
                     const std::u16string& name = u"n") {
    VlDatastoreObject object;
    object.setPath(VlPath(path));
    object.setChangeId(ch);
    object.setDisplayName(name);
    return VlRecord(object.getRecord());
}

// The record at `path` as the database holds it.
VlRecord stored(VlLocalVolume& volume, const std::u16string& path) {
    VlRecord record(VlRecord::kUnbound);
    EXPECT_EQ(volume.getDatabase()->getRecord(VlPath(path), record, nullptr), 0)
        << wideToOsUtf8(path);
    return record;
}

bool isStored(VlLocalVolume& volume, const std::u16string& path) {
    VlRecord record(VlRecord::kUnbound);
    return volume.getDatabase()->getRecord(VlPath(path), record, nullptr) == 0;
}

std::u16string pathOf(const VlRecord& record) {
    return VlDatastoreObject::getPath(record).getText();
}

int64_t chOf(const VlRecord& record) {
    return VlDatastoreObject::getChangeId(record);
}

bool fsOf(const VlRecord& record) {
    bool fs = false;
    VlRecordExchangeT::readBool(record, "fs", fs);
    return fs;
}

void setDisplayName(VlRecord& record, const std::u16string& name) {
    record.getOrCreateField("dn").setString(name);
}

// The user 5 logged in: a client store accounts its saves to that user.
class LoggedIn {
  public:
    explicit LoggedIn(int32_t uid) {
        VlLoginInfo login;
        login.setUsername(u"user@example.com");
        login.setUid(uid);
        VlLoginManager::instance().setLoginStatus(login, VlLoginManager::kStatusSuccess);
    }
    ~LoggedIn() { VlLoginManager::instance().resetForTesting(); }
};

// A live query on its own session.
struct LiveQuery {
    LiveQuery(VlLocalVolume& volume, VlThreadTaskManager* pool, const VlAuthToken& token,
              const char16_t* path, uint32_t mask, std::unique_ptr<VlTestOp> test = nullptr)
        : session(&volume, pool), listener(session), query(&session) {
        session.open(token);
        query.setPath(VlPath(path));
        if (test) {
            query.setTests(VlObjectType(u"VlDatastoreObject"), std::move(test), -1, 0);
        }
        query.open(&listener, mask, false);
    }
    // Closes the query once its deliveries have run; what it heard.
    Events heard() {
        query.close();
        return listener.events();
    }

    VlDatastoreSession session;
    RecordingListener listener;
    VlQuery query;
};

// The uploader's one-shot run over the bucket: records not in step with the server.
Events uploaderRun(VlLocalVolume& volume, VlThreadTaskManager* pool) {
    VlDatastoreSession session(&volume, pool);
    session.open(superuserToken());
    RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/5"));
    query.setTests(VlObjectType(u"VlDatastoreObject"),
                   std::make_unique<VlEqualOp>("fs", VlValue(false), true), -1, 0);
    EXPECT_EQ(query.executeQuery(&listener, kUploaderMask), 0);
    return listener.events();
}

// What a sync run does with a record of the client: the server takes it as an upload and sends
// its own version back, which the client takes as a download. Answers the download's status.
int32_t roundTrip(VlLocalVolume& client, VlLocalVolume& server, const std::u16string& path) {
    VlRecord record = stored(client, path);
    EXPECT_EQ(server.saveRecord(superuserToken(), record, kUpload), 0);
    return client.saveRecord(superuserToken(), record, kDownload);
}

// ---- Save kinds --------------------------------------------------------------------------------

TEST(LocalVolumeRecords, ClientSaveNamesANewRecordAndKeepsItsChangeId) {
    const auto volume = memVolume(7, false);
    VlRecord record = plainRecord(u"/vl/5", 42);
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    // The first change id above 7 << 32 (30064771072) names it; "ch" is as carried.
    EXPECT_EQ(pathOf(record), u"/vl/5/7_30064771101");
    EXPECT_EQ(chOf(record), 42);
    const VlRecord kept = stored(*volume, u"/vl/5/7_30064771101");
    EXPECT_EQ(pathOf(kept), u"/vl/5/7_30064771101");
    EXPECT_EQ(chOf(kept), 42);
    EXPECT_FALSE(fsOf(kept));
    // Nobody is logged in: the creator stays unset, which takes no field.
    EXPECT_FALSE(kept.getField("cr").isValid());
    VlTimestamp created;
    EXPECT_EQ(VlRecordExchangeT::read(kept, "tc", created), 0);
    EXPECT_NE(created, VlTimestamp{});
    EXPECT_EQ(kept.getField("tc").getFlags(), 1);
}

TEST(LocalVolumeRecords, ServerSaveStampsAChangeIdAndTheRequesterAsCreator) {
    const auto volume = memVolume(7, true);
    VlRecord record = plainRecord(u"/vl/5", 42);
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    EXPECT_EQ(chOf(record), 30064771101);
    EXPECT_EQ(pathOf(record), u"/vl/5/7_30064771102");
    uint32_t creator = 0;
    VlRecordExchangeT::read(record, "cr", creator);
    EXPECT_EQ(creator, 5u);
    // A re-save stamps again.
    setDisplayName(record, u"again");
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    EXPECT_EQ(chOf(record), 30064771103);
    EXPECT_EQ(chOf(stored(*volume, u"/vl/5/7_30064771102")), 30064771103);
}

TEST(LocalVolumeRecords, OnlyPlainSavesCountInRsch) {
    const auto volume = memVolume(7, false);
    VlRecord record = plainRecord(u"/vl/5/r", 1);
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    EXPECT_EQ(VlDatastoreObject::getRsch(record), 0);
    struct Step {
        uint32_t flags;
        int64_t rsch;
    };
    for (const Step& step : {Step{0, 1}, Step{0, 2}, Step{kUpload, 2}, Step{kDownload, 2},
                             Step{kUpload | kDownload, 2}, Step{0, 3}}) {
        SCOPED_TRACE(step.flags);
        setDisplayName(record, u"name " + osUtf8ToWide(std::to_string(step.rsch)));
        ASSERT_EQ(volume->saveRecord(userToken(5), record, step.flags), 0);
        EXPECT_EQ(VlDatastoreObject::getRsch(record), step.rsch);
        EXPECT_EQ(VlDatastoreObject::getRsch(stored(*volume, u"/vl/5/r")), step.rsch);
    }
    // A sync upload of a record the store does not hold counts as its save.
    VlRecord uploaded = plainRecord(u"/vl/5/u", 3);
    ASSERT_EQ(volume->saveRecord(superuserToken(), uploaded, kUpload), 0);
    EXPECT_EQ(VlDatastoreObject::getRsch(stored(*volume, u"/vl/5/u")), 1);
    EXPECT_EQ(VlDatastoreObject::getRsch(uploaded), 1);
    // The creator is the logged-in user's on a client store.
    const LoggedIn user(5);
    VlRecord created = plainRecord(u"/vl/5/c", 3);
    ASSERT_EQ(volume->saveRecord(superuserToken(), created, 0), 0);
    uint32_t creator = 0;
    EXPECT_EQ(VlRecordExchangeT::read(stored(*volume, u"/vl/5/c"), "cr", creator), 0);
    EXPECT_EQ(creator, 5u);
}

TEST(LocalVolumeRecords, RefusedSavesLeaveTheStoreAlone) {
    const auto volume = memVolume(7, false);
    // A download needs a change id to be stored as new, and any other save a valid id: refused
    // at once with the one line that says why, never tried again (no attempt can cure them).
    struct Refused {
        const char16_t* path;
        int64_t ch;
        uint32_t flags;
        const char16_t* line;
    };
    for (const Refused& c : {
             Refused{
                 u"/vl/5/n", 0, kDownload,
                 u"UserId:0, Attempted to sync object with uninitialized dsid or chid: /vl/5/n"},
             Refused{u"/vl/5/a/b", 1, 0,
                     u"UserId:0, Attempted to save object with invalid dsid: /vl/5/a/b"},
             Refused{u"/vl/5/Bad id", 1, kUpload,
                     u"UserId:0, Attempted to save object with invalid dsid: /vl/5/Bad id"},
         }) {
        LogCapture log(u"datastore.local_volume", kLogInfo);
        VlRecord record = plainRecord(c.path, c.ch);
        EXPECT_EQ(volume->saveRecord(superuserToken(), record, c.flags), 3);
        EXPECT_TRUE(log.has(u"error", c.line)) << wideToOsUtf8(c.path);
        EXPECT_EQ(log.lines().size(), 1u) << wideToOsUtf8(log.lines().back());
        EXPECT_FALSE(isStored(*volume, c.path));
    }
    // Another user's bucket without an ACL, and a relative path.
    VlRecord foreign = plainRecord(u"/vl/6/x", 1);
    EXPECT_EQ(volume->saveRecord(userToken(5), foreign, 0), 2);
    VlRecord relative = plainRecord(u"vl/5/x", 1);
    EXPECT_THROW(volume->saveRecord(superuserToken(), relative, 0), VlVolumeException);

    // Deleted records: saving one, or saving onto one.
    VlRecord record = plainRecord(u"/vl/5/d", 9);
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    ASSERT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/d"), 0), 0);
    const std::string before = vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/d"));
    {
        LogCapture log(u"datastore.local_volume", kLogDebug3);
        setDisplayName(record, u"late");
        EXPECT_EQ(volume->saveRecord(userToken(5), record, kDownload), 1);
        EXPECT_TRUE(log.has(u"debug2", u"UserId:5, sync save for already deleted object"));
        for (const std::u16string& line : log.lines()) {
            EXPECT_EQ(line.find(u"[error]"), std::u16string::npos) << wideToOsUtf8(line);
        }
    }
    {
        LogCapture log(u"datastore.local_volume", kLogError);
        EXPECT_EQ(volume->saveRecord(userToken(5), record, 0), 1);
        EXPECT_TRUE(log.has(u"error", u"UserId:5, Attempt to modify deleted object: /vl/5/d"));
        VlRecord tombstone = stored(*volume, u"/vl/5/d");
        EXPECT_EQ(volume->saveRecord(userToken(5), tombstone, 0), 1);
        EXPECT_TRUE(log.has(u"error", u"UserId:5, Attempt to save an object marked as deleted: "));
    }
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/d")), before);
}

TEST(LocalVolumeRecords, ServerStampsRemovedMembershipsAndAclEntries) {
    const auto volume = memVolume(7, true);
    VlRecord record = vl_volume_test::storedRecord(u"/vl/5/m", 0, {{u"/vl/5/album", u"photos"}});
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    VlRecord removed =
        vl_volume_test::storedRecord(u"/vl/5/m", 0, {{u"/vl/5/album", u"photos", true}});
    LogCapture log(u"datastore.local_volume", kLogDebug2);
    ASSERT_EQ(volume->saveRecord(userToken(5), removed, 0), 0);
    const VlRecord kept = stored(*volume, u"/vl/5/m");
    const int64_t ch = chOf(kept);
    EXPECT_EQ(ch, chOf(removed));
    VlDatastoreObject::MembershipMap memberships;
    ASSERT_EQ(VlDatastoreObject::readMembershipMap(kept, memberships), 0);
    ASSERT_EQ(memberships.size(), 1u);
    EXPECT_TRUE(memberships.begin()->second.isRemoved());
    EXPECT_EQ(memberships.begin()->second.getRemovalChangeId(), ch);
    VlLogMsg line;
    line << u"Marking removed membership /vl/5/album$photos with changeId " << ch;
    EXPECT_TRUE(log.has(u"debug2", line.str()));

    // A removed membership the merge does not take (an entry not changed here) is not stamped.
    VlRecord plain = plainRecord(u"/vl/5/pin");
    ASSERT_EQ(volume->saveRecord(userToken(5), plain, 0), 0);
    VlRecord unchanged =
        vl_volume_test::storedRecord(u"/vl/5/pin", 0, {{u"/vl/5/album", u"photos", true}});
    VlRecord vm(VlRecord::kUnbound);
    ASSERT_TRUE(unchanged.getField("vm").openSubrecord(vm));
    vm.getField("/vl/5/album$photos").setRevision(VlRevision{0, 0, 9, 1});
    ASSERT_EQ(volume->saveRecord(userToken(5), unchanged, 0), 0);
    EXPECT_TRUE(log.has(u"debug2", u"Removed membership /vl/5/album$photos not found after merge"));
    // A change the merge keeps out (manually resolved) is refused, not answered done.
    VlRecord pinned =
        vl_volume_test::storedRecord(u"/vl/5/pin", 0, {{u"/vl/5/album", u"photos", true}});
    ASSERT_TRUE(pinned.getField("vm").openSubrecord(vm));
    vm.getField("/vl/5/album$photos").setFlags(vl_record::kFlagManuallyResolved);
    EXPECT_EQ(volume->saveRecord(userToken(5), pinned, 0), 2);
    EXPECT_TRUE(log.has(u"info", u"1 change(s) of /vl/5/pin kept out by a manual resolution"));

    // An ACL's changed entries take the save's change id.
    VlRecord acl = vl_volume_test::aclRecord(VlPath(u"/vl/5/acl_6"), 0,
                                             {{u"/vl/5/album", u"photos", 1, 1, 0}});
    ASSERT_EQ(volume->saveRecord(userToken(5), acl, 0), 0);
    VlAcl::ElemMap elems;
    VlAcl::readElems(stored(*volume, u"/vl/5/acl_6"), elems);
    ASSERT_EQ(elems.size(), 1u);
    EXPECT_EQ(elems.begin()->second.getUpdateChid(), chOf(acl));
}

TEST(LocalVolumeRecords, GetsAnswerByAccessBeforeDeletion) {
    const auto volume = memVolume(7, false);
    VlRecord record = plainRecord(u"/vl/5/g", 1);
    ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
    std::unique_ptr<VlRecord> out;
    ASSERT_EQ(volume->getRecord(userToken(5), VlPath(u"/vl/5/g"), out), 0);
    EXPECT_EQ(pathOf(*out), u"/vl/5/g");
    EXPECT_EQ(volume->getRecord(userToken(6), VlPath(u"/vl/5/g"), out), 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(volume->getRecord(userToken(5), VlPath(u"/vl/5/none"), out), 1);
    ASSERT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/g"), 0), 0);
    EXPECT_EQ(volume->getRecord(userToken(5), VlPath(u"/vl/5/g"), out), 1);
    EXPECT_EQ(volume->getRecord(superuserToken(), VlPath(u"/vl/5/g"), out), 1);
    EXPECT_EQ(volume->getRecord(userToken(6), VlPath(u"/vl/5/g"), out), 2);
    EXPECT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/g"), 0), 1);
    EXPECT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/none"), 0), 1);
    EXPECT_THROW(volume->getRecord(userToken(5), VlPath(u""), out), VlVolumeException);
}

TEST(LocalVolumeRecords, NoNotifyFlagReachesNoQuery) {
    const auto volume = memVolume(7, false);
    Pool pool(2);
    LiveQuery live(*volume, pool.get(), userToken(5), u"/vl/5",
                   VlQuery::kNotifyLive | VlQuery::kNotifyRemovals);
    VlRecord quiet = plainRecord(u"/vl/5/quiet", 1);
    VlRecord loud = plainRecord(u"/vl/5/loud", 1);
    ASSERT_EQ(volume->saveRecord(userToken(5), quiet, VlLocalVolume::kFlagNoNotify), 0);
    ASSERT_EQ(volume->saveRecord(userToken(5), loud, 0), 0);
    ASSERT_EQ(
        volume->removeRecord(userToken(5), VlPath(u"/vl/5/quiet"), VlLocalVolume::kFlagNoNotify),
        0);
    ASSERT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/loud"), 0), 0);
    EXPECT_EQ(live.heard(), (Events{u"complete", u"update /vl/5/loud", u"remove /vl/5/loud"}));
}

TEST(LocalVolumeRecords, PurgeDeletesWhereARemovalLeavesATombstone) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    {
        const auto volume = bdbVolume(env, 7, false);
        for (const char16_t* path : {u"/vl/5/kept", u"/vl/5/purged"}) {
            VlRecord record = plainRecord(path, 1);
            ASSERT_EQ(volume->saveRecord(userToken(5), record, 0), 0);
        }
        EXPECT_EQ(volume->removeRecord(userToken(5), VlPath(u"/vl/5/kept"), 0), 0);
        EXPECT_EQ(
            volume->removeRecord(userToken(5), VlPath(u"/vl/5/purged"), VlLocalVolume::kFlagPurge),
            0);
        volume->close();
    }
    EXPECT_FALSE(vl_store_test::storedHex(env, u"/vl/5/purged").has_value());
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, u"/vl/5/kept");
    EXPECT_EQ(tree.at("d").payload, "1");
    EXPECT_EQ(tree.at("p").payload, "/vl/5/kept");
}

TEST(LocalVolumeRecords, AsynchronousFormsAnswerTheirListeners) {
    const auto volume = memVolume(7, false);
    Pool pool(1);
    vl_session_test::RecordingListener::Log log;
    vl_session_test::RecordingListener listener(pool.get(), log);
    VlRecord record = plainRecord(u"/vl/5", 1);
    volume->saveRecord(userToken(5), record, &listener, 0);
    volume->getRecord(userToken(5), VlPath(u"/vl/5/7_30064771101"), &listener);
    volume->getRecord(userToken(6), VlPath(u"/vl/5/7_30064771101"), &listener);
    volume->removeRecord(userToken(5), VlPath(u"/vl/5/7_30064771101"), &listener, 0);
    volume->removeRecord(userToken(5), VlPath(u"/vl/5/7_30064771101"), &listener, 0);
    volume->incrCounter(superuserToken(), VlPath(u"/vl/5/c"), 7, 1, &listener);
    // The caller's record is only read.
    EXPECT_EQ(pathOf(record), u"/vl/5");
    listener.releaseArming();
    ASSERT_TRUE(vl_test::waitUntil([&] { return log.size() == 6; }));
    const std::vector<vl_session_test::Answer> answers = log.snapshot();
    const std::pair<std::string, uint32_t> expected[] = {{"save", 0},   {"get", 0},    {"get", 2},
                                                         {"remove", 0}, {"remove", 1}, {"incr", 0}};
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].kind, expected[i].first) << i;
        EXPECT_EQ(answers[i].status, expected[i].second) << i;
        EXPECT_TRUE(answers[i].onGroupThread);
    }
    EXPECT_EQ(answers[0].path, u"/vl/5/7_30064771101");
    EXPECT_EQ(answers[3].path, u"/vl/5/7_30064771101");
    EXPECT_EQ(answers[5].path, u"/vl/5/c");
    // Without a listener the result is dropped.
    volume->getRecord(userToken(5), VlPath(u"/vl/5/c"), nullptr);
}

// ---- Sync markers ------------------------------------------------------------------------------

TEST(LocalVolumeRecords, SyncMarkerFollowsTheServersVersion) {
    const auto client = memVolume(7, false);
    const auto server = memVolume(1, true);
    Pool pool(2);
    VlRecord record = plainRecord(u"/vl/5/s", 0);
    ASSERT_EQ(client->saveRecord(userToken(5), record, 0), 0);
    EXPECT_FALSE(fsOf(stored(*client, u"/vl/5/s")));
    EXPECT_EQ(uploaderRun(*client, pool.get()), (Events{u"update /vl/5/s", u"complete"}));

    // The server's version comes back: every field agrees, so the record is in step.
    ASSERT_EQ(roundTrip(*client, *server, u"/vl/5/s"), 0);
    EXPECT_TRUE(fsOf(stored(*client, u"/vl/5/s")));
    EXPECT_EQ(chOf(stored(*client, u"/vl/5/s")), chOf(stored(*server, u"/vl/5/s")));
    EXPECT_EQ(uploaderRun(*client, pool.get()), (Events{u"complete"}));

    // A later local change is not.
    VlRecord changed = stored(*client, u"/vl/5/s");
    setDisplayName(changed, u"renamed");
    ASSERT_EQ(client->saveRecord(userToken(5), changed, 0), 0);
    EXPECT_FALSE(fsOf(changed));
    EXPECT_EQ(uploaderRun(*client, pool.get()), (Events{u"update /vl/5/s", u"complete"}));
    ASSERT_EQ(roundTrip(*client, *server, u"/vl/5/s"), 0);
    EXPECT_TRUE(fsOf(stored(*client, u"/vl/5/s")));

    // A local removal is offered until the server's deletion comes down; that removal of a
    // record already deleted here answers 1 and leaves it in step.
    ASSERT_EQ(client->removeRecord(userToken(5), VlPath(u"/vl/5/s"), 0), 0);
    EXPECT_FALSE(fsOf(stored(*client, u"/vl/5/s")));
    EXPECT_EQ(uploaderRun(*client, pool.get()), (Events{u"remove /vl/5/s", u"complete"}));
    ASSERT_EQ(server->removeRecord(superuserToken(), VlPath(u"/vl/5/s"), kUpload), 0);
    EXPECT_EQ(client->removeRecord(superuserToken(), VlPath(u"/vl/5/s"), kDownload), 1);
    EXPECT_TRUE(fsOf(stored(*client, u"/vl/5/s")));
    EXPECT_EQ(uploaderRun(*client, pool.get()), (Events{u"complete"}));

    // A removal that comes down first marks the record in step at once.
    VlRecord other = plainRecord(u"/vl/5/t", 0);
    ASSERT_EQ(client->saveRecord(userToken(5), other, 0), 0);
    ASSERT_EQ(roundTrip(*client, *server, u"/vl/5/t"), 0);
    ASSERT_EQ(client->removeRecord(superuserToken(), VlPath(u"/vl/5/t"), kDownload), 0);
    EXPECT_TRUE(fsOf(stored(*client, u"/vl/5/t")));
}

TEST(LocalVolumeRecords, UploadTestHearsAGroupWhenItComesInStep) {
    const auto client = memVolume(7, false);
    const auto server = memVolume(1, true);
    Pool pool(2);
    LiveQuery uploads(*client, pool.get(), superuserToken(), u"/vl/5",
                      VlQuery::kNotifyLive | VlQuery::kNotifyRemovals,
                      VlFileGroup::makeFileUploadTest());
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/5/g"));
    VlFileInfo orig;
    orig.setCbTotal(10);
    orig.setExtension(u".jpg");
    orig.setHaveLocalCopy(true);
    orig.setFileDataSynced(true);
    group.addGlobalFile(u"orig", orig);
    VlRecord record(group.getRecord());
    ASSERT_EQ(client->saveRecord(userToken(5), record, 0), 0);
    ASSERT_EQ(roundTrip(*client, *server, u"/vl/5/g"), 0);
    // The server never learns of the local copy, and the client keeps it.
    const std::unique_ptr<VlDatastoreObject> onServer = VlDatastoreObject::createFromRecord(
        std::make_unique<VlRecord>(stored(*server, u"/vl/5/g")));
    EXPECT_FALSE(dynamic_cast<VlFileGroup&>(*onServer).getFileInfo(u"orig")->hasLocalCopy());
    EXPECT_EQ(uploads.heard(), (Events{u"complete", u"update /vl/5/g"}));
}

// ---- Quota usage -------------------------------------------------------------------------------

VlRecord quotaRecord(int64_t usage) {
    VlResourceMetrics metrics;
    metrics.setPath(VlDsIdManager::instance().getQuotaDsId(5));
    for (int32_t type = vl_quota::kResourceNonJpg; type <= vl_quota::kResourceDownsizedJpg;
         ++type) {
        metrics.setQuota(type, 1000000);
    }
    metrics.setUsage(vl_quota::kResourcePermOrigJpg, usage);
    return VlRecord(metrics.getRecord());
}

int64_t usageOf(VlLocalVolume& volume, int32_t type) {
    VlResourceMetrics metrics;
    metrics.takeRecord(std::make_unique<VlRecord>(stored(volume, u"/vl/5/quota")));
    return metrics.getUsage(type);
}

// The photo at `path` with its original's extension changed.
VlRecord withExtension(const VlRecord& photo, const std::u16string& extension) {
    VlFileGroup group;
    group.takeRecord(std::make_unique<VlRecord>(photo));
    group.getFileInfo(u"orig")->setExtension(extension);
    return VlRecord(group.getRecord());
}

TEST(LocalVolumeQuota, PhotoUsageMovesWithThePhoto) {
    const LoggedIn user(5);
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    auto volume = bdbVolume(env, 7, false);
    vl_volume_test::store(*volume->getDatabase(), quotaRecord(0));
    Pool pool(1);
    auto live = std::make_unique<LiveQuery>(*volume, pool.get(), userToken(5), u"/vl/5/quota",
                                            VlQuery::kNotifySaves);
    VlRecord photo = photoRecord(u"/vl/5", {PhotoMember{}});
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, 0), 0);
    const std::u16string path = pathOf(photo);
    // The metrics record was heard once its change had committed.
    EXPECT_EQ(live->heard(), (Events{u"complete", u"update /vl/5/quota"}));
    live.reset();
    volume->close();
    {
        const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, u"/vl/5/quota");
        EXPECT_EQ(tree.at("usageMap/perm_orig_jpg_photo_storage").payload, "1000");
        EXPECT_EQ(tree.at("usageMap").flags, 1);
    }
    volume = bdbVolume(env, 7, false);
    // A re-save that changes nothing for the quota moves nothing.
    setDisplayName(photo, u"renamed");
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourcePermOrigJpg), 1000);
    // Another extension moves the amount to another resource.
    VlRecord png = withExtension(photo, u".png");
    ASSERT_EQ(volume->saveRecord(userToken(5), png, 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourcePermOrigJpg), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourceNonJpg), 1000);
    // Removal gives it back.
    ASSERT_EQ(volume->removeRecord(userToken(5), VlPath(path), 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourceNonJpg), 0);
    volume->close();
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, u"/vl/5/quota");
    EXPECT_EQ(tree.at("usageMap/perm_orig_jpg_photo_storage").payload, "0");
    EXPECT_EQ(tree.at("usageMap/non_jpg_photo_storage").payload, "0");
}

TEST(LocalVolumeQuota, WithoutAMetricsRecordNothingChanges) {
    const LoggedIn user(5);
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    auto volume = bdbVolume(env, 7, false);
    PhotoMember unsynced;
    unsynced.synced = false;  // takes no storage yet
    VlRecord photo = photoRecord(u"/vl/5", {unsynced});
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, 0), 0);
    const std::u16string path = pathOf(photo);
    volume->close();
    const std::optional<std::string> before = vl_store_test::storedHex(env, path);
    ASSERT_TRUE(before.has_value());

    volume = bdbVolume(env, 7, false);
    VlFileGroup group;
    group.takeRecord(std::make_unique<VlRecord>(photo));
    group.getFileInfo(u"orig")->setFileDataSynced(true);
    VlRecord synced(group.getRecord());
    {
        LogCapture log(u"datastore.local_volume", kLogInfo);
        EXPECT_EQ(volume->saveRecord(userToken(5), synced, 0), 3);
        EXPECT_TRUE(log.has(u"error", u"resource metric lookup failed at /vl/5/quota"));
        EXPECT_TRUE(log.has(u"info", u"re-executing saveRecord due to system error"));
        EXPECT_TRUE(log.has(u"error", u"saveRecord: aborting after 10 failed attempts"));
        EXPECT_EQ(VlDatastoreObject::getRsch(synced), VlDatastoreObject::getRsch(photo));
    }
    volume->close();
    EXPECT_EQ(vl_store_test::storedHex(env, path), before);
    EXPECT_FALSE(vl_store_test::storedHex(env, u"/vl/5/quota").has_value());

    // Disabled, the manager has nothing to adjust.
    VlQuotaManager::instance().Configure(
        *vl_volume_test::configRoot("<quota_manager enabled=\"false\"/>"));
    volume = bdbVolume(env, 7, false);
    vl_volume_test::store(*volume->getDatabase(), quotaRecord(500));
    EXPECT_EQ(volume->saveRecord(userToken(5), synced, 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourcePermOrigJpg), 500);
    VlQuotaManager::instance().resetForTesting();
}

TEST(LocalVolumeQuota, OnlyTheLoggedInUsersPhotosCountOnAClient) {
    const LoggedIn user(6);
    const auto volume = memVolume(7, false);
    vl_volume_test::store(*volume->getDatabase(), quotaRecord(0));
    // A photo in bucket 5 is shared with user 6: nobody's usage moves, and no metrics record
    // of user 6 is needed.
    VlRecord photo = photoRecord(u"/vl/5", {PhotoMember{}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), photo, 0), 0);
    ASSERT_EQ(volume->removeRecord(superuserToken(), VlDatastoreObject::getPath(photo), 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourcePermOrigJpg), 0);
}

// The photo with its original changed by `change`.
template <class Change>
VlRecord withOriginal(const VlRecord& photo, Change change) {
    VlFileGroup group;
    group.takeRecord(std::make_unique<VlRecord>(photo));
    change(*group.getFileInfo(u"orig"));
    return VlRecord(group.getRecord());
}

TEST(LocalVolumeQuota, ServerCountsWhatItHoldsWhateverAPeerClaims) {
    // A store whose transactions roll back: a refused change leaves nothing.
    vl_test_process::TempDir dir;
    const auto volume = bdbVolume(dir.file("store.vol"), 1, true);
    vl_volume_test::store(*volume->getDatabase(), quotaRecord(0));
    auto perm = [&] { return usageOf(*volume, vl_quota::kResourcePermOrigJpg); };
    PhotoMember claimed;
    claimed.presentOnServer = true;
    claimed.cbTotal = 3000000000u;
    // A peer's record claiming its original on the server holds nothing, new or merged.
    VlRecord photo = photoRecord(u"/vl/5", {claimed});
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, kUpload), 0);
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, 0), 0);
    EXPECT_EQ(perm(), 0);
    const std::u16string path = pathOf(photo);
    auto storedOrig = [&] {
        VlFileInfo orig;
        EXPECT_TRUE(VlFileGroup::getFileInfoFromRecord(stored(*volume, path), "orig", orig));
        return orig;
    };
    EXPECT_FALSE(storedOrig().isPresentOnServer());
    // The service's record of a file it received counts the bytes it keeps.
    const VlRecord received = withOriginal(photo, [](VlFileInfo& orig) {
        orig.setPresentOnServer(true);
        orig.setHaveLocalCopy(true);
        orig.setCbTotal(900000);
        orig.setCbLocal(900000);
        orig.setLocalPath(VlPath(u"/srv/files/5/p.orig.jpg"));
    });
    VlRecord saved(received);
    ASSERT_EQ(volume->saveRecord(userToken(5), saved, VlLocalVolume::kFlagReceivedFile), 0);
    EXPECT_EQ(perm(), 900000);
    // A peer un-claiming it changes nothing; giving it another size makes it a file the server
    // does not hold yet, while the one it keeps still counts.
    VlRecord unclaimed =
        withOriginal(saved, [](VlFileInfo& orig) { orig.setPresentOnServer(false); });
    ASSERT_EQ(volume->saveRecord(userToken(5), unclaimed, 0), 0);
    EXPECT_TRUE(storedOrig().isPresentOnServer());
    VlRecord resized = withOriginal(unclaimed, [](VlFileInfo& orig) { orig.setCbTotal(1); });
    ASSERT_EQ(volume->saveRecord(userToken(5), resized, 0), 0);
    EXPECT_FALSE(storedOrig().isPresentOnServer());
    EXPECT_EQ(perm(), 900000);
    // Neither a null nor bytes in place of the member, nor of the map, drop what it keeps.
    for (const bool whole : {false, true}) {
        for (const bool embedded : {false, true}) {
            VlRecord replaced(resized);
            VlRecordField field = replaced.getField("global_map");
            VlRecord map(VlRecord::kUnbound);
            ASSERT_TRUE(field.openSubrecord(map));
            VlRecordField target = whole ? field : map.getField("orig");
            if (embedded) {
                VlRecord copy(VlRecord::kUnbound);
                ASSERT_TRUE(target.getSubrecord(copy));
                target.setSubrecord(copy, vl_record::kEmbedRecord);
            } else {
                target.setValue(VlValue(), vl_record::kKeepFlags);
            }
            target.markChanged();
            ASSERT_EQ(volume->saveRecord(userToken(5), replaced, 0), 0);
            EXPECT_EQ(perm(), 900000) << whole << embedded;
            EXPECT_EQ(storedOrig().getLocalPath().getText(), u"/srv/files/5/p.orig.jpg");
        }
    }
    // What a peer's change adds to a resource must fit the quota (1,000,000 each here): the
    // original made temporary moves its bytes, made permanent again past the quota is refused.
    VlRecord temporary =
        withOriginal(resized, [](VlFileInfo& orig) { orig.setFileDataTemporary(true); });
    ASSERT_EQ(volume->saveRecord(userToken(5), temporary, 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourceTmpOrigJpg), 900000);
    VlRecord other = photoRecord(u"/vl/5", {claimed});
    ASSERT_EQ(volume->saveRecord(userToken(5), other, 0), 0);
    VlRecord otherReceived = withOriginal(other, [](VlFileInfo& orig) {
        orig.setHaveLocalCopy(true);
        orig.setCbLocal(200000);
    });
    ASSERT_EQ(volume->saveRecord(userToken(5), otherReceived, VlLocalVolume::kFlagReceivedFile), 0);
    VlRecord permanent =
        withOriginal(temporary, [](VlFileInfo& orig) { orig.setFileDataTemporary(false); });
    EXPECT_EQ(volume->saveRecord(userToken(5), permanent, 0), VlLocalVolume::kOverQuota);
    EXPECT_EQ(perm(), 200000);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourceTmpOrigJpg), 900000);
    // A removal gives back what the record held.
    ASSERT_EQ(volume->removeRecord(userToken(5), VlPath(path), 0), 0);
    EXPECT_EQ(usageOf(*volume, vl_quota::kResourceTmpOrigJpg), 0);
}

TEST(LocalVolumeQuota, APeerClaimsNothingOfTheServicesOwnCopy) {
    const auto volume = memVolume(1, true);
    vl_volume_test::store(*volume->getDatabase(), quotaRecord(0));
    auto perm = [&] { return usageOf(*volume, vl_quota::kResourcePermOrigJpg); };
    auto storedOrig = [&](const std::u16string& path) {
        VlFileInfo orig;
        EXPECT_TRUE(VlFileGroup::getFileInfoFromRecord(stored(*volume, path), "orig", orig));
        return orig;
    };
    // The service's copy as a peer would claim it, or give it up.
    using Change = void (*)(VlFileInfo&);
    const Change claim = [](VlFileInfo& orig) {
        orig.setHaveLocalCopy(true);
        orig.setCbLocal(900000);
        orig.setLocalPath(VlPath(u"/srv/files/5/elsewhere.jpg"));
    };
    const Change disown = [](VlFileInfo& orig) {
        orig.setHaveLocalCopy(false);
        orig.setCbLocal(1);
        orig.setLocalPath(VlPath(u"/srv/files/5/other.jpg"));
    };
    // A member the service holds no file of: the peer's claim, new or merged, is not taken.
    for (const uint32_t flags : {0u, kUpload}) {
        VlRecord photo = withOriginal(photoRecord(u"/vl/5", {PhotoMember{}}), claim);
        ASSERT_EQ(volume->saveRecord(userToken(5), photo, flags), 0);
        VlRecord again = withOriginal(photo, claim);
        ASSERT_EQ(volume->saveRecord(userToken(5), again, flags), 0);
        const VlFileInfo orig = storedOrig(pathOf(photo));
        EXPECT_FALSE(orig.hasLocalCopy()) << flags;
        EXPECT_EQ(orig.getCbLocal(), VlFileInfo::kNoSize) << flags;
        EXPECT_TRUE(orig.getLocalPath().getText().empty()) << flags;
        EXPECT_EQ(perm(), 0) << flags;
    }
    // A member whose file the service keeps: neither disowned nor moved elsewhere.
    VlRecord photo = photoRecord(u"/vl/5", {PhotoMember{}});
    ASSERT_EQ(volume->saveRecord(userToken(5), photo, 0), 0);
    VlRecord received = withOriginal(photo, [](VlFileInfo& orig) {
        orig.setPresentOnServer(true);
        orig.setHaveLocalCopy(true);
        orig.setCbLocal(1000);
        orig.setLocalPath(VlPath(u"/srv/files/5/p.orig.jpg"));
    });
    ASSERT_EQ(volume->saveRecord(userToken(5), received, VlLocalVolume::kFlagReceivedFile), 0);
    EXPECT_EQ(perm(), 1000);
    for (const Change change : {claim, disown}) {
        VlRecord changed = withOriginal(received, change);
        ASSERT_EQ(volume->saveRecord(userToken(5), changed, 0), 0);
        const VlFileInfo orig = storedOrig(pathOf(photo));
        EXPECT_TRUE(orig.hasLocalCopy());
        EXPECT_EQ(orig.getCbLocal(), 1000u);
        EXPECT_EQ(orig.getLocalPath().getText(), u"/srv/files/5/p.orig.jpg");
        EXPECT_EQ(perm(), 1000);
    }
}

// ---- Record bytes ------------------------------------------------------------------------------

// The user's record bytes as the store counts them (0 without a count).
int64_t recordBytesOf(VlLocalVolume& volume, int32_t user) {
    VlRecord count(VlRecord::kUnbound);
    const VlPath path = vl_user_usage::recordBytesPath(user);
    return volume.getDatabase()->getRecord(path, count, nullptr) == 0
               ? vl_user_usage::bytesOf(count)
               : 0;
}

TEST(LocalVolumeRecordBytes, WhatARecordGivesUpGoesBackToThoseWhoPaidForIt) {
    constexpr int32_t kOwner = 5;
    constexpr int32_t kGuest = 6;
    constexpr const char16_t* kAlbum = u"/vl/5/album";
    // In the guest's program's ids of the owner's bucket.
    constexpr const char16_t* kComment = u"/vl/5/10001_c";
    enum class End { kCreatorCuts, kOwnerRemoves, kOwnerPurges };
    for (const End end : {End::kCreatorCuts, End::kOwnerRemoves, End::kOwnerPurges}) {
        SCOPED_TRACE(static_cast<int>(end));
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        auto volume = bdbVolume(env, 1, true);
        // The guest may write the album's comments, from her program.
        VlRecord acl =
            vl_volume_test::aclRecord(VlPath(u"/vl/5/acl_6"), 0, {{kAlbum, u"comments", 3, 3, 0}});
        ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
        VlRecord program = vl_program_ids::ownerRecord(10001, kGuest);
        ASSERT_EQ(volume->saveRecord(superuserToken(), program, 0), 0);
        const int64_t ownerBefore = recordBytesOf(*volume, kOwner);
        const int64_t guestBefore = recordBytesOf(*volume, kGuest);
        auto charged = [&] {
            return isStored(*volume, kComment)
                       ? vl_user_usage::chargedSize(stored(*volume, kComment))
                       : 0;
        };
        VlRecord comment = vl_volume_test::storedRecord(kComment, 0, {{kAlbum, u"comments"}});
        setDisplayName(comment, std::u16string(300, u'c'));
        ASSERT_EQ(volume->saveRecord(userToken(kGuest), comment, 0), 0);
        EXPECT_EQ(recordBytesOf(*volume, kGuest), guestBefore + charged());

        // The owner grows the guest's comment: the growth is hers, and the record says so.
        comment.getOrCreateField("note").setString(std::u16string(500, u'o'));
        ASSERT_EQ(volume->saveRecord(userToken(kOwner), comment, 0), 0);
        const int64_t grown = recordBytesOf(*volume, kOwner) - ownerBefore;
        EXPECT_GE(grown, 500);
        EXPECT_EQ(vl_user_usage::paidBy(stored(*volume, kComment)),
                  (vl_user_usage::Payers{{kOwner, grown}}));
        EXPECT_EQ(recordBytesOf(*volume, kGuest) + grown, guestBefore + charged());
        // An account a save brings is not taken: the store's stays, and no count moves.
        VlRecord forged(comment);
        VlRecord account;
        account.getOrCreateField("6").setInt64(100000);
        forged.getOrCreateField(vl_user_usage::kPaidByField).setSubrecord(account);
        ASSERT_EQ(volume->saveRecord(superuserToken(), forged, 0), 0);
        EXPECT_EQ(vl_user_usage::paidBy(stored(*volume, kComment)),
                  (vl_user_usage::Payers{{kOwner, grown}}));
        EXPECT_EQ(recordBytesOf(*volume, kOwner), ownerBefore + grown);

        // The comment gives up more than the owner added: the owner gets all of hers back but
        // the empty field her growth leaves where a removal does not reach (its name, which a
        // tombstone keeps), and the guest pays for the rest of what is left.
        if (end == End::kCreatorCuts) {
            comment.getOrCreateField("note").setString(u"");
            setDisplayName(comment, u"c");
            ASSERT_EQ(volume->saveRecord(userToken(kGuest), comment, 0), 0);
        } else {
            const uint32_t flags = end == End::kOwnerPurges ? VlLocalVolume::kFlagPurge : 0;
            ASSERT_EQ(volume->removeRecord(userToken(kOwner), VlPath(kComment), flags), 0);
        }
        const int64_t left = recordBytesOf(*volume, kOwner) - ownerBefore;
        if (end == End::kOwnerPurges) {
            EXPECT_EQ(left, 0);
        } else {
            EXPECT_GT(left, 0);
            EXPECT_LT(left, 100) << "an empty field, not the 1000 bytes of its text";
            EXPECT_EQ(vl_user_usage::paidBy(stored(*volume, kComment)),
                      (vl_user_usage::Payers{{kOwner, left}}));
        }
        EXPECT_EQ(recordBytesOf(*volume, kGuest) + left, guestBefore + charged());

        // Counted again from what the store holds: the same figures.
        const int64_t owner = recordBytesOf(*volume, kOwner);
        const int64_t guest = recordBytesOf(*volume, kGuest);
        for (const VlPath& count :
             {vl_user_usage::countedMarkPath(), vl_user_usage::recordBytesPath(kOwner),
              vl_user_usage::recordBytesPath(kGuest)}) {
            volume->getDatabase()->remove(count, nullptr);
        }
        volume->close();
        volume = bdbVolume(env, 1, true);
        EXPECT_TRUE(isStored(*volume, vl_user_usage::countedMarkPath().getText()));
        EXPECT_EQ(recordBytesOf(*volume, kOwner), owner);
        EXPECT_EQ(recordBytesOf(*volume, kGuest), guest);
    }
}

// The owner grows a guest's comment where a removal does not reach (its memberships), then
// removes it: what its tombstone keeps stays paid for by whoever paid for it, so the guest's
// count ends at the few bytes of her own that the tombstone holds, however the owner grew it.
TEST(LocalVolumeRecordBytes, WhatATombstoneKeepsStaysPaidForByWhoeverPaidForIt) {
    constexpr int32_t kOwner = 5;
    constexpr int32_t kGuest = 6;
    constexpr const char16_t* kAlbum = u"/vl/5/album";
    constexpr const char16_t* kComment = u"/vl/5/10001_c";
    enum class Growth {
        kMemberships,     // memberships added: the tombstone keeps them
        kInsideOne,       // a large field inside the guest's membership: the tombstone cuts it
        kTextForMembers,  // the guest's text cut, as many bytes of memberships added
    };
    for (const Growth growth :
         {Growth::kMemberships, Growth::kInsideOne, Growth::kTextForMembers}) {
        SCOPED_TRACE(static_cast<int>(growth));
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        auto volume = bdbVolume(env, 1, true);
        VlRecord acl =
            vl_volume_test::aclRecord(VlPath(u"/vl/5/acl_6"), 0, {{kAlbum, u"comments", 3, 3, 0}});
        ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
        VlRecord program = vl_program_ids::ownerRecord(10001, kGuest);
        ASSERT_EQ(volume->saveRecord(superuserToken(), program, 0), 0);
        const int64_t ownerBefore = recordBytesOf(*volume, kOwner);
        const int64_t guestBefore = recordBytesOf(*volume, kGuest);
        VlRecord comment = vl_volume_test::storedRecord(kComment, 0, {{kAlbum, u"comments"}});
        setDisplayName(comment, std::u16string(3000, u'g'));
        ASSERT_EQ(volume->saveRecord(userToken(kGuest), comment, 0), 0);
        const int64_t guestsOwn = recordBytesOf(*volume, kGuest) - guestBefore;

        std::vector<vl_volume_test::Membership> memberships{{kAlbum, u"comments"}};
        if (growth != Growth::kInsideOne) {
            for (int i = 0; i < 100; ++i) {
                memberships.push_back({kAlbum, u"vector" + std::u16string(20, u'v') +
                                                   osUtf8ToWide(std::to_string(i))});
            }
        }
        VlRecord grown = vl_volume_test::storedRecord(kComment, 0, memberships);
        if (growth == Growth::kInsideOne) {
            VlRecord vm;
            ASSERT_TRUE(grown.getField("vm").openSubrecord(vm));
            VlRecord membership;
            ASSERT_TRUE(vm.getFieldAt(0).openSubrecord(membership));
            membership.getOrCreateField("extra").setString(std::u16string(3000, u'o'));
        }
        setDisplayName(grown, growth == Growth::kTextForMembers ? std::u16string()
                                                                : std::u16string(3000, u'g'));
        ASSERT_EQ(volume->saveRecord(userToken(kOwner), grown, 0), 0);
        const int64_t ownerGrew = recordBytesOf(*volume, kOwner) - ownerBefore;
        EXPECT_GT(ownerGrew, 2000);
        if (growth == Growth::kTextForMembers) {
            EXPECT_LT(recordBytesOf(*volume, kGuest) - guestBefore, guestsOwn - 2000)
                << "the guest's text went back to her";
        }

        ASSERT_EQ(volume->removeRecord(userToken(kOwner), VlPath(kComment), 0), 0);
        const int64_t tombstone = vl_user_usage::chargedSize(stored(*volume, kComment));
        const int64_t owner = recordBytesOf(*volume, kOwner) - ownerBefore;
        const int64_t guest = recordBytesOf(*volume, kGuest) - guestBefore;
        EXPECT_EQ(owner + guest, tombstone);
        EXPECT_LT(guest, 600) << "the guest pays only for her own part of the tombstone";
        if (growth == Growth::kInsideOne) {
            // Only the mark of her change to the membership stays.
            EXPECT_LT(owner, 100) << "the field inside the membership went with the record";
        } else {
            EXPECT_GT(owner, 2000) << "the memberships she added stay hers";
            EXPECT_EQ(vl_user_usage::paidBy(stored(*volume, kComment)),
                      (vl_user_usage::Payers{{kOwner, owner}}));
        }

        // Counted again from what the store holds: the same figures.
        for (const VlPath& count :
             {vl_user_usage::countedMarkPath(), vl_user_usage::recordBytesPath(kOwner),
              vl_user_usage::recordBytesPath(kGuest)}) {
            volume->getDatabase()->remove(count, nullptr);
        }
        volume->close();
        volume = bdbVolume(env, 1, true);
        EXPECT_EQ(recordBytesOf(*volume, kOwner) - ownerBefore, owner);
        EXPECT_EQ(recordBytesOf(*volume, kGuest) - guestBefore, guest);
    }
}

// The owner of a bucket sends records naming others as their creators, at an id of a program
// nobody is recorded for, and removes them: the record is hers unless the user it names may
// write in its album, and either way its bytes and its tombstone's are hers, never the named
// user's. A field the tombstone keeps holding a value of another kind (a text as the flags) is
// cut with the record.
TEST(LocalVolumeRecordBytes, NoOneIsCountedARecordAnotherNamedHerCreatorOf) {
    constexpr int32_t kSender = 6;
    constexpr int32_t kMember = 5;    // may write in the sender's album
    constexpr int32_t kStranger = 8;  // shares nothing with the sender
    constexpr const char16_t* kAlbum = u"/vl/6/album";
    vl_test_process::TempDir dir;
    auto volume = bdbVolume(dir.file("store.vol"), 1, true);
    VlRecord acl =
        vl_volume_test::aclRecord(VlPath(u"/vl/6/acl_5"), 0, {{kAlbum, u"photos", 3, 3, 0}});
    ASSERT_EQ(volume->saveRecord(superuserToken(), acl, 0), 0);
    const struct {
        int32_t named;
        const char16_t* path;
        int32_t creator;
    } cases[] = {{kMember, u"/vl/6/424242_1", kMember},
                 {kStranger, u"/vl/6/424242_2", kSender},
                 {kSender, u"/vl/6/424242_3", kSender}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const int64_t namedBefore = recordBytesOf(*volume, c.named);
        const int64_t senderBefore = recordBytesOf(*volume, kSender);
        VlRecord record = vl_volume_test::storedRecord(c.path, 0, {{kAlbum, u"photos"}});
        setDisplayName(record, std::u16string(20000, u'd'));
        record.getOrCreateField("f").setString(std::u16string(20000, u'f'));
        record.getOrCreateField("cr").setUInt32(static_cast<uint32_t>(c.named));
        ASSERT_EQ(volume->saveRecord(userToken(kSender), record, VlLocalVolume::kFlagSyncUpload),
                  0);
        uint32_t creator = 0;
        VlRecordExchangeT::read(stored(*volume, c.path), "cr", creator);
        EXPECT_EQ(creator, static_cast<uint32_t>(c.creator));
        const bool other = c.named != kSender;
        EXPECT_TRUE(!other || recordBytesOf(*volume, c.named) == namedBefore);

        ASSERT_EQ(volume->removeRecord(userToken(kSender), VlPath(c.path), 0), 0);
        const VlRecord tombstone = stored(*volume, c.path);
        EXPECT_LT(vl_user_usage::chargedSize(tombstone), 1000);
        EXPECT_TRUE(!other || recordBytesOf(*volume, c.named) == namedBefore);
        EXPECT_EQ(recordBytesOf(*volume, kSender) - senderBefore,
                  vl_user_usage::chargedSize(tombstone));
    }
}

TEST(LocalVolumeRecordBytes, ARecountCreditsEachPayerWhatTheRecordSaysShePaid) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    auto volume = bdbVolume(env, 1, true);
    VlRecord record = plainRecord(u"/vl/5/r", 1, std::u16string(400, u'n'));
    record.getOrCreateField("cr").setUInt32(5);
    vl_user_usage::putPaidBy(record, {{6, 120}, {7, 30}});
    vl_volume_test::store(*volume->getDatabase(), record);
    const int64_t size = vl_user_usage::chargedSize(stored(*volume, u"/vl/5/r"));
    volume->getDatabase()->remove(vl_user_usage::countedMarkPath(), nullptr);
    volume->close();
    volume = bdbVolume(env, 1, true);
    EXPECT_EQ(recordBytesOf(*volume, 5), size - 150);
    EXPECT_EQ(recordBytesOf(*volume, 6), 120);
    EXPECT_EQ(recordBytesOf(*volume, 7), 30);
    // Then what the record gives up goes to the largest payer first. (Its creator's change
    // leaves its mark, a revision, where a tombstone keeps it: that is hers, and what the rest of
    // the record gave up, more than the record as a whole did, goes back.)
    VlRecord shrunk = stored(*volume, u"/vl/5/r");
    setDisplayName(shrunk, std::u16string(350, u'n'));
    ASSERT_EQ(volume->saveRecord(superuserToken(), shrunk, 0), 0);
    const int64_t now = vl_user_usage::chargedSize(stored(*volume, u"/vl/5/r"));
    const int64_t given = size - now;
    ASSERT_GT(given, 0);
    const int64_t back = 120 - recordBytesOf(*volume, 6);
    EXPECT_GE(back, given);
    EXPECT_LT(back, 120);
    EXPECT_EQ(recordBytesOf(*volume, 7), 30);
    EXPECT_EQ(recordBytesOf(*volume, 5), now - (120 - back) - 30);
    EXPECT_EQ(vl_user_usage::paidBy(stored(*volume, u"/vl/5/r")),
              (vl_user_usage::Payers{{6, 120 - back}, {7, 30}}));
}

// ---- Serial counters ---------------------------------------------------------------------------

TEST(LocalVolumeRecords, CountersStartAtTheirInitialValueAndNeverWrap) {
    const auto volume = memVolume(7, false);
    std::unique_ptr<VlDatastoreCounter> counter;
    ASSERT_EQ(volume->incrCounter(superuserToken(), VlPath(u"/vl/5/c"), 10001, 1, counter), 0);
    EXPECT_EQ(counter->getValue(), 10001u);
    ASSERT_EQ(volume->incrCounter(superuserToken(), VlPath(u"/vl/5/c"), 10001, 1, counter), 0);
    EXPECT_EQ(counter->getValue(), 10002u);
    VlRecord kept = stored(*volume, u"/vl/5/c");
    uint64_t value = 0;
    EXPECT_TRUE(kept.getField("val").getUInt64(value));
    EXPECT_EQ(value, 10002u);

    VlDatastoreCounter full;
    full.setPath(VlPath(u"/vl/5/full"));
    full.setValue(UINT64_MAX);
    vl_volume_test::store(*volume->getDatabase(), full.getRecord());
    vl_volume_test::store(*volume->getDatabase(), plainRecord(u"/vl/5/obj", 1));
    struct Case {
        VlAuthToken token;
        const char16_t* path;
        int32_t status;
        const char16_t* line;
    };
    const Case cases[] = {
        {superuserToken(), u"/vl/5/full", 3,
         u"incrCounter: overflow detected for counter at /vl/5/fullval=18446744073709551615 "
         u"incrAmnt=1"},
        {userToken(5), u"/vl/5/c", 2, u"Access to serial counter /vl/5/c denied, requester=5"},
        {superuserToken(), u"/vl/5/obj", 3,
         u"Error in dynamic cast of VlDatastoreCounter at /vl/5/obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.line));
        LogCapture log(u"datastore.local_volume", kLogError);
        EXPECT_EQ(volume->incrCounter(c.token, VlPath(c.path), 1, 1, counter), c.status);
        EXPECT_EQ(counter, nullptr);
        EXPECT_TRUE(log.has(u"error", c.line));
    }
    EXPECT_EQ(vl_bdb_test::bytesOf(stored(*volume, u"/vl/5/full")),
              vl_bdb_test::bytesOf(full.getRecord()));
}

// An in-memory store whose writes of one path fail with a database status.
class FailingWrites : public VlMemDatabase {
  public:
    VlPath failing;

    using VlMemDatabase::saveRecord;
    int32_t saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) override {
        return path == failing ? 22 : VlMemDatabase::saveRecord(path, chunk, txn);
    }
};

TEST(LocalVolumeRecords, AFailedCounterWriteIsAFailureToRetry) {
    auto db = std::make_unique<FailingWrites>();
    db->failing = VlPath(u"/vl/5/c");
    VlLocalVolume volume;
    volume.setDatabase(std::move(db));
    volume.setVolumeId(7);
    volume.open();
    LogCapture log(u"datastore.local_volume", kLogInfo);
    std::unique_ptr<VlDatastoreCounter> counter;
    EXPECT_EQ(volume.incrCounter(superuserToken(), VlPath(u"/vl/5/c"), 1, 1, counter), 3);
    EXPECT_EQ(counter, nullptr);
    EXPECT_TRUE(log.has(u"error", u"Db Error 22 saving record at path /vl/5/c"));
    EXPECT_TRUE(log.has(u"info", u"re-executing incrCounter at /vl/5/c due to system error"));
    EXPECT_TRUE(log.has(u"error", u"incrCounter: aborting after 10 failed attempts"));
    EXPECT_FALSE(isStored(volume, u"/vl/5/c"));
}

}  // namespace
