// Path syncers between two stores in one process: what travels each way, in which order and
// with which query masks, how the downloader records and resumes its progress, how the merge
// settles conflicts, and what a failed save or a removal does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/sync/vl_sync_refusal.h"
#include "datastore/sync/vl_vol_syncer.h"
#include "datastore/tests/sync_test_support.h"
#include "datastore/tests/volume_photo_support.h"
#include "framework/task/vl_task_group.h"

using namespace vl_sync_test;
using vl_session_test::LogCapture;
using vl_session_test::Pool;

namespace {

std::u16string text(int64_t value) {
    return osUtf8ToWide(std::to_string(value));
}

// The oracle's decoding of the record at `path` in a closed store.
vl_ds_test::OracleTree decoded(Store& store, const std::u16string& path) {
    return vl_store_test::storedTree(store.env(), path);
}

// Lines of the capture holding `textPart`.
std::vector<std::u16string> linesWith(const LogCapture& log, std::u16string_view textPart) {
    std::vector<std::u16string> found;
    for (const std::u16string& line : log.lines()) {
        if (line.find(textPart) != std::u16string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Index of the first line holding `textPart`, or -1.
int lineIndex(const std::vector<std::u16string>& lines, std::u16string_view textPart) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(textPart) != std::u16string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class PathSyncerTest : public ::testing::Test {
  protected:
    void TearDown() override { VlPathSyncer::setFileListenerFactories(nullptr, nullptr); }

    void settle(Store& client, Store& server, const VlPath& path = kUserPath) {
        vl_sync_test::settle(client, server, m_query.get(), path);
    }

    LoggedIn m_login;
    Pool m_pool{1, u"SyncTestPool"};
    Pool m_query{1, u"SyncTestQueries"};
};

// ---- What travels ------------------------------------------------------------------------------

TEST_F(PathSyncerTest, LocalRecordsComeBackInStepWithTheServersChangeIds) {
    Store client(7, false);
    Store server(1, true);
    std::vector<std::u16string> paths;
    for (int i = 0; i < 50; ++i) {
        paths.push_back(u"/vl/5/r" + text(i));
        client.save(paths.back(), u"name " + text(i));
    }
    // What never travels: local-only records both ways, a record flagged 6 upwards. The
    // server's quota record (flags 6) comes down.
    client.save(u"/vl/5/local", u"l", VlDatastoreObject::kLocalOnlyFlags);
    client.save(u"/vl/5/skip", u"s", VlDatastoreObject::kSkipUploadFlags);
    server.save(u"/vl/5/server_local", u"sl", VlDatastoreObject::kLocalOnlyFlags);
    const std::u16string quota = VlDsIdManager::instance().getQuotaDsId(kUser).getText();
    server.save(quota, u"q", VlDatastoreObject::kSkipUploadFlags);
    {
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        settle(client, server);
        // In step: the uploader's test passes only the two that never travel.
        std::set<std::u16string> offered;
        for (const VlRecord& record : scan(client.volume(), m_query.get(), kUserPath, true)) {
            offered.insert(pathOf(record));
        }
        EXPECT_EQ(offered, (std::set<std::u16string>{u"/vl/5/local", u"/vl/5/skip"}));
    }
    const int64_t highest = highestCh(server.volume(), m_query.get(), kUserPath);
    EXPECT_EQ(recordedChid(client), highest);

    // Every record in step on both sides; the oracle decodes every tenth of them.
    std::set<int64_t> serverChs;
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(wideToOsUtf8(paths[i]));
        const auto up = server.stored(paths[i]);
        const auto back = client.stored(paths[i]);
        ASSERT_TRUE(up && back);
        // A fresh change id of the server (volume 1: above 1 << 32), the same on both sides.
        EXPECT_GT(chOf(*up), int64_t{1} << 32);
        EXPECT_EQ(chOf(*back), chOf(*up));
        serverChs.insert(chOf(*up));
    }
    client.close();
    server.close();
    for (size_t i = 0; i < paths.size(); i += 10) {
        SCOPED_TRACE(wideToOsUtf8(paths[i]));
        const auto up = decoded(server, paths[i]);
        const auto back = decoded(client, paths[i]);
        EXPECT_EQ(back.at("ch").payload, up.at("ch").payload);
        EXPECT_EQ(back.at("dn").payload, "name " + std::to_string(i));
        EXPECT_EQ(up.at("dn").payload, "name " + std::to_string(i));
        EXPECT_EQ(back.at("fs").payload, "1");
    }
    EXPECT_EQ(serverChs.size(), paths.size());
    EXPECT_FALSE(vl_store_test::storedHex(server.env(), u"/vl/5/local"));
    EXPECT_FALSE(vl_store_test::storedHex(server.env(), u"/vl/5/skip"));
    EXPECT_FALSE(vl_store_test::storedHex(client.env(), u"/vl/5/server_local"));
    EXPECT_EQ(decoded(client, quota).at("dn").payload, "q");
    const auto chid = decoded(client, u"/vl/1/sync_chid_5");
    EXPECT_EQ(chid.types.at(""), "VlChidRecord.VlDatastoreObject");
    EXPECT_EQ(chid.at("chid_rec").payload, std::to_string(highest));
    EXPECT_EQ(chid.at("f").payload, "12");
}

TEST_F(PathSyncerTest, AnEmptySourceReportsAtOnceAndWritesNothing) {
    Store client(7, false);
    Store server(1, true);
    {
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        EXPECT_TRUE(scan(server.volume(), m_query.get(), kUserPath).empty());
    }
    // Only the progress record, still at 0.
    EXPECT_TRUE(scan(client.volume(), m_query.get(), kUserPath).empty());
    EXPECT_EQ(recordedChid(client), 0);
}

TEST_F(PathSyncerTest, RootBucketRecordsNeverTravel) {
    Store client(7, false);
    Store server(1, true);
    client.save(u"/vl/1/settings", u"c");
    server.save(u"/vl/1/shared", u"s");
    {
        SyncPair pair(client, server, m_pool.get(), VlPath(u"/vl/1"), superuserToken());
        pair.run();
    }
    EXPECT_FALSE(server.stored(u"/vl/1/settings"));
    EXPECT_FALSE(client.stored(u"/vl/1/shared"));
}

// ---- Order and masks ---------------------------------------------------------------------------

TEST_F(PathSyncerTest, PassesOpenTheNextQueriesInOrder) {
    Store client(7, false);
    Store server(1, true);
    client.save(u"/vl/5/a");
    server.save(u"/vl/5/b");
    LogCapture log(u"datastore.sync", kLogDebug2);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    const std::vector<std::u16string> lines = log.lines();
    const int uploaderOpens = lineIndex(lines, u"5_uploader - opening sync query");
    const int uploadsDone = lineIndex(lines, u"notifyInitialSyncComplete: uploads");
    const int downloaderOpens = lineIndex(lines, u"5_downloader - opening sync query");
    const int downloadsDone = lineIndex(lines, u"notifyInitialSyncComplete: downloads");
    const int fileDownloads = lineIndex(lines, u"Starting sync query for file downloads");
    const int fileUploads = lineIndex(lines, u"Starting sync query for file uploads");
    EXPECT_GE(uploaderOpens, 0);
    EXPECT_LT(uploaderOpens, uploadsDone);
    EXPECT_LT(uploadsDone, downloaderOpens);
    EXPECT_LT(downloaderOpens, downloadsDone);
    EXPECT_LT(downloadsDone, fileDownloads);
    EXPECT_LT(fileDownloads, fileUploads);
    EXPECT_EQ(pair.syncer().getFileDownloadQuery()->getName(), u"sync file download");
    EXPECT_EQ(pair.syncer().getFileUploadQuery()->getName(), u"sync file upload");
    EXPECT_EQ(pair.syncer().getFileUploadQuery()->getNotifyMask(), 3u);
}

TEST_F(PathSyncerTest, MasksFollowThePathAndTheRecordedChangeId) {
    struct Case {
        const char16_t* path;
        uint32_t firstMask;
        uint32_t laterMask;
        bool ignoreChidMin;
    };
    for (const Case& c : {Case{u"/vl/5", 35, 39, false}, Case{u"/vl/9", 107, 127, true}}) {
        SCOPED_TRACE(wideToOsUtf8(c.path));
        Store client(7, false);
        Store server(1, true);
        server.save(std::u16string(c.path) + u"/x");
        const VlPath path(c.path);
        int64_t recorded = 0;
        for (int run = 0; run < 2; ++run) {
            SyncPair pair(client, server, m_pool.get(), path, superuserToken());
            pair.run();
            VlVolSyncer* uploader = pair.syncer().getUploader();
            VlVolSyncer* downloader = pair.syncer().getDownloader();
            EXPECT_EQ(uploader->getNotifyMask(), 39u);
            EXPECT_EQ(downloader->getNotifyMask(), run == 0 ? c.firstMask : c.laterMask);
            // The user's own path resumes at the change recorded (to check that the server
            // still holds it); a shared one after it.
            EXPECT_EQ(downloader->getChidMin(),
                      run == 0 ? 0 : (c.ignoreChidMin ? recorded + 1 : recorded));
            settle(client, server, path);
            recorded = recordedChid(client, static_cast<int32_t>(path.getBucketId()));
            EXPECT_GT(recorded, 0);
        }
    }
}

// ---- Resume ------------------------------------------------------------------------------------

TEST_F(PathSyncerTest, ASecondRunDownloadsOnlyWhatChangedMeanwhile) {
    Store client(7, false);
    Store server(1, true);
    for (const char16_t* path : {u"/vl/5/a", u"/vl/5/b", u"/vl/5/c"}) {
        client.save(path);
    }
    {
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        settle(client, server);
    }
    const int64_t recorded = recordedChid(client);
    // A change on the server while sync is stopped.
    VlRecord changed = *server.stored(u"/vl/5/b");
    changed.getOrCreateField("dn").setString(u"changed on the server");
    ASSERT_EQ(server.volume().saveRecord(userToken(kUser), changed, 0), 0);

    LogCapture log(u"datastore.sync", kLogDebug2);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    settle(client, server);
    EXPECT_EQ(pair.syncer().getDownloader()->getChidMin(), recorded);
    const std::vector<std::u16string> downloads = linesWith(log, u"5_downloader updating rec");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_NE(downloads[0].find(u"at path /vl/5/b with chid " + text(chOf(changed))),
              std::u16string::npos);
    EXPECT_TRUE(linesWith(log, u"5_uploader updating rec").empty());
    std::u16string name;
    VlRecordExchangeT::readString(*client.stored(u"/vl/5/b"), "dn", name);
    EXPECT_EQ(name, u"changed on the server");
}

// A server that restarted on an empty store (a new machine, a restore that lost its data): the
// next run finds nothing from the change it recorded on, and sends again everything of the
// user's own and what a guest made in her bucket, its files as not on the server (so that they
// are pushed again). The album's share-list elements go first, so the server knows whom the
// owner shared it with: a guest's record stays the guest's where the album lets her write; one
// of a guest the album is not shared with becomes the sender's.
TEST_F(PathSyncerTest, AServerThatLostTheStoreGetsTheUsersRecordsAgain) {
    const char16_t* const kAlbum = u"/vl/5/album";
    // Made by the share service at an id of its own form, which sorts after the guest's.
    const char16_t* const kShared = u"/vl/5/1_4294967297";
    Store client(7, false);
    {
        VlCollectionObject album;
        album.setPath(VlPath(kAlbum));
        album.setCreator(kUser);
        VlPermissionsSet set;
        set.setPermission(u"comments", 3);
        album.setDefaultPerms(set);
        ASSERT_EQ(client.volume().saveRecord(superuserToken(), album.getRecord(), 0), 0);
    }
    const std::vector<std::u16string> own = {u"/vl/5/a", u"/vl/5/b", u"/vl/5/group"};
    for (const std::u16string& path : own) {
        VlFileGroup record;
        record.setPath(VlPath(path));
        record.setCreator(kUser);
        if (path == own.back()) {
            VlFileInfo info;
            info.setCbTotal(10);
            info.setFileDataSynced(true);
            info.setPresentOnServer(true);
            info.setHaveLocalCopy(true);
            record.addGlobalFile(u"orig", info);
        }
        ASSERT_EQ(client.volume().saveRecord(superuserToken(), record.getRecord(), 0), 0);
    }
    {
        Store server(1, true);
        // Records other users made in the bucket: guests' photos of a group album, at ids of
        // their programs; and one at a name of the server's own, which the server writes.
        const std::pair<const char16_t*, int32_t> others[] = {{u"/vl/5/10001_guest", kUser + 1},
                                                              {u"/vl/5/10002_gone", kUser + 2},
                                                              {u"/vl/5/others", kUser + 1}};
        for (const auto& [path, creator] : others) {
            VlDatastoreObject record;
            record.setPath(VlPath(path));
            record.setCreator(creator);
            record.addMembership(VlPath(kAlbum), u"comments", 0);
            ASSERT_EQ(server.volume().saveRecord(superuserToken(), record.getRecord(), 0), 0);
        }
        // The owner shared the album with the first guest, not with the second.
        VlShareListElem elem;
        elem.setPath(VlPath(kShared));
        elem.setSharerId(kUser);
        elem.setRecipId(kUser + 1);
        elem.addMembership(VlPath(kAlbum), u"ShareList", 0);
        ASSERT_EQ(server.volume().saveRecord(superuserToken(), elem.getRecord(), 0), 0);
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        settle(client, server);
        EXPECT_TRUE(client.stored(u"/vl/5/10001_guest"));
        EXPECT_TRUE(client.stored(u"/vl/5/others"));
        EXPECT_TRUE(client.stored(kShared));
    }
    ASSERT_GT(recordedChid(client), 0);

    Store emptied(1, true);
    LogCapture log(u"datastore.sync", kLogNotice);
    SyncPair pair(client, emptied, m_pool.get());
    pair.run();
    settle(client, emptied);
    for (const std::u16string& path : own) {
        EXPECT_TRUE(emptied.stored(path)) << wideToOsUtf8(path);
    }
    EXPECT_TRUE(emptied.stored(kShared));
    EXPECT_FALSE(emptied.stored(u"/vl/5/others"));
    for (const auto& [path, creator] :
         {std::pair{u"/vl/5/10001_guest", kUser + 1}, std::pair{u"/vl/5/10002_gone", kUser}}) {
        const auto guests = emptied.stored(path);
        ASSERT_TRUE(guests);
        uint32_t stored = 0;
        VlRecordExchangeT::read(*guests, "cr", stored);
        EXPECT_EQ(stored, static_cast<uint32_t>(creator)) << wideToOsUtf8(path);
    }
    EXPECT_EQ(recordedChid(client), highestCh(emptied.volume(), m_query.get(), kUserPath));
    EXPECT_EQ(linesWith(log, u"records of /vl/5 are sent again").size(), 1u);
    for (Store* store : {&client, &emptied}) {
        VlFileInfo member;
        ASSERT_TRUE(VlFileGroup::getFileInfoFromRecord(*store->stored(own.back()), "orig", member));
        EXPECT_FALSE(member.isPresentOnServer());
    }
}

// ---- Conflicts ---------------------------------------------------------------------------------

// One field of a stored record as a merge sees it.
struct FieldState {
    bool present = false;
    uint32_t flags = 0;
    VlRevision rev;
    std::u16string value;
};

FieldState fieldOf(Store& store, const char* key) {
    FieldState state;
    const auto record = store.stored(u"/vl/5/r");
    if (!record) {
        return state;
    }
    const VlRecordField field = record->getField(key);
    if (!field.isValid()) {
        return state;
    }
    state.present = true;
    state.flags = field.getFlags();
    field.getRevision(state.rev);
    VlRecordExchangeT::readString(*record, key, state.value);
    return state;
}

std::string revText(const VlRevision& r) {
    return std::to_string(r.masterVolume) + ", " + std::to_string(r.masterNumber) + ", " +
           std::to_string(r.currentVolume) + ", " + std::to_string(r.currentNumber);
}

// The field after a merge of `from` into `to` in `mode` on store `volume`, as the merge oracle
// (tests/oracles/record_merge.py) decides it: accepted fields take FROM's value and the new
// revision, refused ones stay as they were.
FieldState oracleMerge(int mode, uint32_t volume, const FieldState& from, const FieldState& to) {
    if (!from.present) {
        return to;
    }
    const std::string script =
        "import sys; sys.path.insert(0, '" + std::string(VL_SOURCE_DIR) +
        "/tests/oracles'); import record_merge as m; frev = (" + revText(from.rev) +
        "); trev = " + (to.present ? "(" + revText(to.rev) + ")" : std::string("None")) +
        "; a, _ = m.decide(" + std::to_string(mode) + ", " + std::to_string(from.flags) +
        ", frev, " + (to.present ? std::to_string(to.flags) : std::string("None")) +
        ", trev); print(int(a), *m.new_revision(" + std::to_string(mode) + ", " +
        std::to_string(volume) + ", frev, trev))";
    const auto result = vl_test_process::run(VL_PYTHON, {"-c", script});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream in(result.out);
    int accepted = 0;
    VlRevision rev;
    in >> accepted >> rev.masterVolume >> rev.masterNumber >> rev.currentVolume >>
        rev.currentNumber;
    if (!accepted) {
        return to;
    }
    FieldState merged = from;
    merged.rev = rev;
    return merged;
}

void expectField(const FieldState& got, const FieldState& want, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.present, want.present);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(revText(got.rev), revText(want.rev));
}

// Two clients of one server, synchronised one after the other; each sync is checked against
// the merge oracle for the fields the test changes.
class TwoClients {
  public:
    TwoClients(VlThreadTaskManager* pool, VlThreadTaskManager* query)
        : m_pool(pool), m_query(query) {}
    void sync(Store& client, uint32_t clientVolume) {
        std::vector<std::pair<FieldState, FieldState>> before;
        for (const char* key : kKeys) {
            before.emplace_back(fieldOf(client, key), fieldOf(server, key));
        }
        {
            SyncPair pair(client, server, m_pool);
            pair.run();
            vl_sync_test::settle(client, server, m_query);
        }
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            SCOPED_TRACE(kKeys[i]);
            const auto& [clientBefore, serverBefore] = before[i];
            // The upload merges into the server (mode 2), the server's version into the client
            // (mode 3).
            const FieldState uploaded = oracleMerge(2, 1, clientBefore, serverBefore);
            expectField(fieldOf(server, kKeys[i]), uploaded, "server");
            expectField(fieldOf(client, kKeys[i]),
                        oracleMerge(3, clientVolume, uploaded, clientBefore), "client");
        }
    }
    // Changes field `key` of the client's record /vl/5/r to `value` as a local save.
    static void change(Store& client, const char* key, const std::u16string& value) {
        VlRecord record = *client.stored(u"/vl/5/r");
        record.getOrCreateField(key).setString(value);
        ASSERT_EQ(client.volume().saveRecord(superuserToken(), record, 0), 0);
    }

    static constexpr const char* kKeys[] = {"dn", "note"};
    Store a{7, false};
    Store b{8, false};
    Store server{1, true};

  private:
    VlThreadTaskManager* m_pool;
    VlThreadTaskManager* m_query;
};

// Both clients change the record before either syncs again: changes of different fields both
// survive, and of one field the change that reached the server first wins, on every store.
TEST_F(PathSyncerTest, ConcurrentChangesSettleAlikeOnEveryStore) {
    const struct {
        const char* keyA;
        std::u16string valueA;
        const char* keyB;
        std::u16string valueB;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"dn",
         u"named on a",
         "note",
         u"noted on b",
         {{"dn", "named on a"}, {"note", "noted on b"}}},
        {"dn", u"from a", "dn", u"from b", {{"dn", "from a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyA) + " and " + c.keyB);
        TwoClients t(m_pool.get(), m_query.get());
        t.a.save(u"/vl/5/r", u"first");
        t.sync(t.a, 7);
        t.sync(t.b, 8);
        TwoClients::change(t.a, c.keyA, c.valueA);
        TwoClients::change(t.b, c.keyB, c.valueB);
        t.sync(t.a, 7);
        t.sync(t.b, 8);
        t.sync(t.a, 7);
        for (Store* store : {&t.a, &t.b, &t.server}) {
            store->close();
        }
        for (Store* store : {&t.a, &t.b, &t.server}) {
            const auto tree = decoded(*store, u"/vl/5/r");
            for (const auto& [key, value] : c.expected) {
                EXPECT_EQ(tree.at(key).payload, value) << key;
            }
        }
    }
}

// ---- Faults ------------------------------------------------------------------------------------

TEST_F(PathSyncerTest, AFailedDownloadIsFetchedAgainByTheNextRun) {
    Store client(7, false);
    Store server(1, true);
    const int64_t a = chOf(server.save(u"/vl/5/a"));
    const int64_t b = chOf(server.save(u"/vl/5/b"));
    const int64_t c = chOf(server.save(u"/vl/5/c"));
    ASSERT_LT(a, b);
    ASSERT_LT(b, c);
    client.database().failSavesAt(VlPath(u"/vl/5/b"));
    {
        LogCapture log(u"datastore.sync", kLogError);
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        ASSERT_TRUE(vl_test::waitUntil([&] { return client.stored(u"/vl/5/c") != nullptr; }));
        EXPECT_TRUE(vl_test::waitUntil([&] { return !linesWith(log, u"sync failed").empty(); }));
    }
    EXPECT_GT(client.database().failures(), 0);
    EXPECT_FALSE(client.stored(u"/vl/5/b"));
    EXPECT_EQ(recordedChid(client), b - 1);

    client.database().failSavesAt(VlPath());
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    settle(client, server);
    EXPECT_TRUE(client.stored(u"/vl/5/b"));
    EXPECT_EQ(recordedChid(client), c);
}

// While the run goes on, a download the local store refused is fetched again once the store
// takes it (the retry beat asks from the change recorded), and the change recorded passes it.
TEST_F(PathSyncerTest, AFailedDownloadIsFetchedAgainWithinTheRun) {
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/a");
    const int64_t b = chOf(server.save(u"/vl/5/b"));
    const int64_t c = chOf(server.save(u"/vl/5/c"));
    client.database().failSavesAt(VlPath(u"/vl/5/b"));
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return client.stored(u"/vl/5/c") != nullptr && recordedChid(client) == b - 1; }));
    EXPECT_GT(client.database().failures(), 0);
    EXPECT_FALSE(client.stored(u"/vl/5/b"));

    client.database().failSavesAt(VlPath());
    EXPECT_TRUE(vl_test::waitUntil([&] {
        return client.stored(u"/vl/5/b") != nullptr && recordedChid(client) == c;
    })) << "recorded "
        << recordedChid(client);
}

// The retry beat of a test, restored when it goes.
struct RetryBeat {
    explicit RetryBeat(std::chrono::milliseconds beat) {
        VlVolSyncer::setRetryBeatForTesting(beat);
    }
    ~RetryBeat() { VlVolSyncer::setRetryBeatForTesting(VlVolSyncer::kRetryBeat); }
};

// Fetching again costs the rest of the path each time: a store that takes no write at all (a full
// disk) gets nothing fetched for it again until it takes one, and then gets everything at once.
TEST_F(PathSyncerTest, AFullStoreGetsNothingFetchedAgainUntilItTakesAWrite) {
    RetryBeat fast(std::chrono::milliseconds(20));
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/a");
    {
        SyncPair first(client, server, m_pool.get());
        first.run();
        settle(client, server);
    }
    const std::vector<std::u16string> later = {u"/vl/5/b", u"/vl/5/c", u"/vl/5/d", u"/vl/5/e"};
    for (const std::u16string& path : later) {
        server.save(path);
    }
    client.database().failEverySave(true);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return client.database().failuresUnder(kUserPath) >= static_cast<int>(later.size());
    }));
    // A hundred beats of a full disk: its store is looked at, the service is not asked again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(client.database().failuresUnder(kUserPath), static_cast<int>(later.size()));
    EXPECT_GT(client.database().failures(), static_cast<int>(later.size()));

    client.database().failEverySave(false);
    settle(client, server);
    for (const std::u16string& path : later) {
        EXPECT_TRUE(client.stored(path)) << wideToOsUtf8(path);
    }
}

// A store that takes small writes but not the records (a disk with a little room left) gets them
// fetched again after a pause that doubles while nothing more lands; once they fit, they arrive.
TEST_F(PathSyncerTest, ARefusedDownloadIsFetchedAgainAfterDoublingPauses) {
    RetryBeat fast(std::chrono::milliseconds(20));
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/a");
    server.save(u"/vl/5/b");
    const int64_t c = chOf(server.save(u"/vl/5/c"));
    client.database().failSavesAt(VlPath(u"/vl/5/b"));
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    ASSERT_TRUE(vl_test::waitUntil([&] { return client.database().failures() > 0; }));
    // Two seconds are a hundred beats; pauses of 1, 2, 4, ... beats fit seven fetches.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int fetched = client.database().failures();
    EXPECT_GE(fetched, 3);
    EXPECT_LE(fetched, 9);

    client.database().failSavesAt(VlPath());
    EXPECT_TRUE(vl_test::waitUntil([&] {
        return client.stored(u"/vl/5/b") != nullptr && recordedChid(client) == c;
    })) << "recorded "
        << recordedChid(client);
}

// A full disk that gets a little room back every five beats: a fetch that got a few more records
// in, far fewer than it brought, keeps the doubling pause (room coming back does not start it
// over). The first pass comes in the order of paths, so saves answered out of the order of their
// changes: none is passed over by the change recorded while it may still fail. Once there is
// room, everything arrives.
TEST_F(PathSyncerTest, ALittleRoomNowAndThenKeepsThePause) {
    RetryBeat fast(std::chrono::milliseconds(20));
    Store client(7, false);
    Store server(1, true);
    constexpr int kRecords = 40;
    for (int i = 0; i < kRecords; ++i) {
        server.save(u"/vl/5/r" + text(i));
    }
    LogCapture log(u"datastore.sync", kLogInfo);
    client.database().addRoom(6);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    // Two seconds are a hundred beats; pauses of 1, 2, 4, ... beats fit seven fetches, where
    // each bit of room (twenty of them) fetched again at once.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.database().addRoom(2);
    }
    const size_t fetches = linesWith(log, u"fetching again from change").size();
    EXPECT_GE(fetches, 2u);
    EXPECT_LE(fetches, 9u);

    client.database().failEverySave(false);
    settle(client, server);
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_TRUE(client.stored(u"/vl/5/r" + text(i))) << i;
    }
}

// Whatever comes after a refused download is fetched again with it: the fetch stops at the
// refusal, and nothing more comes down (not even a later change) until it is fetched again.
TEST_F(PathSyncerTest, AFetchStopsAtTheStoresFirstRefusal) {
    RetryBeat fast(std::chrono::milliseconds(20));
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/a");
    LogCapture log(u"datastore.sync", kLogInfo);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    settle(client, server);
    client.database().failEverySave(true);
    server.save(u"/vl/5/b");
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return !linesWith(log, u"closing the fetch held at a refused download").empty(); }));
    EXPECT_EQ(client.database().failuresUnder(VlPath(u"/vl/5/b")), 1);
    server.save(u"/vl/5/c");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(client.database().failuresUnder(VlPath(u"/vl/5/c")), 0);

    client.database().failEverySave(false);
    EXPECT_TRUE(vl_test::waitUntil([&] {
        return client.stored(u"/vl/5/b") != nullptr && client.stored(u"/vl/5/c") != nullptr;
    }));
}

// A received album whose sync starts on a full disk: its progress record cannot be made, so the
// start waits for room, tried again on the retry beat (one small write each, nothing asked of the
// service meanwhile). Once there is room the album comes down with nothing else happening: no
// restart, no other write to the store. A syncer stopped while it waits stays stopped.
TEST_F(PathSyncerTest, AStartTheStoreRefusesWaitsForRoom) {
    RetryBeat fast(std::chrono::milliseconds(20));
    const VlPath shared(u"/vl/9");
    const VlPath progress = VlDsIdManager::instance().getSyncChidRecordDsId(9);
    for (const bool stopWhileFull : {false, true}) {
        SCOPED_TRACE(stopWhileFull);
        Store client(7, false);
        Store server(1, true);
        constexpr int kPhotos = 16;
        for (int i = 0; i < kPhotos; ++i) {
            server.save(u"/vl/9/p" + text(i));
        }
        client.database().failEverySave(true);
        SyncPair pair(client, server, m_pool.get(), shared, superuserToken());
        ASSERT_NO_THROW(pair.syncer().start());
        ASSERT_TRUE(
            vl_test::waitUntil([&] { return client.database().failuresUnder(progress) >= 3; }));
        EXPECT_EQ(pair.syncer().getUploader(), nullptr);
        EXPECT_FALSE(pair.syncer().isSettled());
        // Fifty beats: a try each at most, not a busy loop.
        const int before = client.database().failuresUnder(progress);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LE(client.database().failuresUnder(progress) - before, 60);
        EXPECT_EQ(client.database().failures(), client.database().failuresUnder(progress));

        if (stopWhileFull) {
            pair.stop();
        }
        const int saves = client.database().saves();
        client.database().failEverySave(false);
        if (stopWhileFull) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(client.database().saves(), saves);
            EXPECT_EQ(pair.syncer().getUploader(), nullptr);
            continue;
        }
        settle(client, server, shared);
        for (int i = 0; i < kPhotos; ++i) {
            EXPECT_TRUE(client.stored(u"/vl/9/p" + text(i))) << i;
        }
        EXPECT_TRUE(vl_test::waitUntil([&] { return pair.syncer().isSettled(); }));
    }
}

TEST_F(PathSyncerTest, ALocalRemovalIsSentOnce) {
    Store client(7, false);
    Store server(1, true);
    client.save(u"/vl/5/gone");
    {
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        settle(client, server);
    }
    ASSERT_EQ(client.volume().removeRecord(superuserToken(), VlPath(u"/vl/5/gone"), 0), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        LogCapture log(u"datastore.sync", kLogDebug2);
        SyncPair pair(client, server, m_pool.get());
        pair.run();
        settle(client, server);
        EXPECT_EQ(linesWith(log, u"5_uploader removing rec").size(), run == 0 ? 1u : 0u);
    }
    EXPECT_TRUE(VlDatastoreObject::isDeleted(*server.stored(u"/vl/5/gone")));
}

std::u16string nameOf(const VlRecord& record) {
    VlValue value;
    std::u16string name;
    if (record.getField("dn").getValue(value)) {
        value.getString(name);
    }
    return name;
}

// Records each refusal the uploader reports as "<kind> <path> <display name sent>", followed by
// the imported file and the collections it joins, when the record sent had them.
class RecordingRefusals : public VlSyncRefusalListener {
  public:
    void syncRefused(std::vector<VlSyncRefusal> refusals) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const VlSyncRefusal& refusal : refusals) {
            std::u16string name;
            if (refusal.record) {
                name = nameOf(*refusal.record);
                VlPath imported;
                if (refusal.record->getField("import_path").getPath(imported)) {
                    name += u" " + imported.getText();
                }
                VlDatastoreObject::MembershipIterator joined = VlDatastoreObject::membershipLookup(
                    *refusal.record, VlDatastoreObject::MembershipFilter{});
                const VlRefVectorMembership* membership = nullptr;
                while (joined.getNext(membership)) {
                    name += u" " + membership->getVectorPath().getText();
                }
            }
            const char* kind = refusal.kind == VlSyncRefusal::Kind::kRemove      ? "remove "
                               : refusal.kind == VlSyncRefusal::Kind::kOverBound ? "over "
                               : refusal.kind == VlSyncRefusal::Kind::kOverQuota ? "quota "
                                                                                 : "save ";
            m_seen.insert(kind + wideToOsUtf8(refusal.path.getText() + u" " + name));
            ++m_count;
        }
    }
    std::multiset<std::string> seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    int count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

  private:
    std::mutex m_lock;
    std::multiset<std::string> m_seen;
    int m_count = 0;
};

// The text field `name` of the record's sub-record "info"; "none" without one.
std::u16string infoField(const VlRecord& record, const char* name) {
    VlRecord info(VlRecord::kUnbound);
    VlValue value;
    std::u16string text = u"none";
    if (record.getField("info").openSubrecord(info) && info.getField(name).getValue(value)) {
        value.getString(text);
    }
    return text;
}

VlTimestamp creationTime(Store& store, const std::u16string& path) {
    VlValue value;
    VlTimestamp time;
    const auto record = store.stored(path);
    EXPECT_TRUE(record && record->getField("tc").getValue(value) && value.getTime(time));
    return time;
}

// The server refuses an edit, a removal and a new record of the user's (the two stored ones may
// be read but not changed): each is told once, and the client takes the server's version back
// (the record it does not hold is dropped), keeping what only the client knows; nothing is sent
// again, in this run or the next.
TEST_F(PathSyncerTest, WhatTheServerRefusesIsTakenBackAndToldOnce) {
    constexpr uint32_t kReadOnly = VlDatastoreObject::kFlagReadable;
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/edited", u"as served", kReadOnly);
    server.save(u"/vl/5/removed", u"kept", kReadOnly);
    {
        // A synchronised sub-record, in which the client will keep a local field (as a photo's
        // member keeps where its file lies on this computer).
        VlRecord edited = *server.stored(u"/vl/5/edited");
        VlRecordField info = edited.getOrCreateField("info");
        info.makeSubrecord(4);
        VlRecord fields(VlRecord::kUnbound);
        ASSERT_TRUE(info.openSubrecord(fields));
        fields.getOrCreateField("size").setString(u"served");
        ASSERT_EQ(server.volume().saveRecord(superuserToken(), edited, 0), 0);
    }
    RecordingRefusals refusals;
    {
        SyncPair pair(client, server, m_pool.get());
        pair.syncer().setRefusalListener(&refusals);
        pair.run();
        settle(client, server);
    }
    const VlTimestamp made = creationTime(client, u"/vl/5/edited");
    {
        VlRecord edited = *client.stored(u"/vl/5/edited");
        edited.getOrCreateField("dn").setString(u"mine");
        VlRecord info(VlRecord::kUnbound);
        ASSERT_TRUE(edited.getField("info").openSubrecord(info));
        info.getOrCreateField("size").setString(u"changed");
        info.getOrCreateField("here").setString(u"/local/file", vl_record::kFlagLocal);
        ASSERT_EQ(client.volume().saveRecord(superuserToken(), edited, 0), 0);
    }
    ASSERT_EQ(client.volume().removeRecord(superuserToken(), VlPath(u"/vl/5/removed"), 0), 0);
    {
        // A new record filed in a collection of the user's, as a photo is in an album, with the
        // file it was made from: the refusal names both.
        VlDatastoreObject planted;
        planted.setPath(VlPath(u"/vl/5/new"));
        planted.setDisplayName(u"planted");
        planted.setFlags(kReadOnly);
        planted.addMembership(VlPath(u"/vl/5/edited"), u"files", 1);
        VlRecord record(planted.getRecord());
        record.getOrCreateField("import_path").setPath(VlPath(u"/pictures/IMG_00.jpg"));
        ASSERT_EQ(client.volume().saveRecord(superuserToken(), record, 0), 0);
    }
    {
        LogCapture log(u"datastore.sync", kLogDebug2);
        SyncPair pair(client, server, m_pool.get());
        pair.syncer().setRefusalListener(&refusals);
        pair.run();
        ASSERT_TRUE(vl_test::waitUntil([&] { return refusals.count() == 3; }));
        settle(client, server);
        EXPECT_EQ(linesWith(log, u"sync failed").size(), 0u) << "a refusal is not a failure";
        // What was taken back is not heard as a change to send.
        EXPECT_EQ(linesWith(log, u"5_uploader updating rec").size(), 2u);
        EXPECT_EQ(linesWith(log, u"5_uploader removing rec").size(), 1u);
    }
    EXPECT_EQ(refusals.seen(),
              (std::multiset<std::string>{"save /vl/5/edited mine", "remove /vl/5/removed kept",
                                          "save /vl/5/new planted /pictures/IMG_00.jpg "
                                          "/vl/5/edited"}));
    const auto edited = client.stored(u"/vl/5/edited");
    ASSERT_TRUE(edited);
    EXPECT_EQ(nameOf(*edited), u"as served");
    EXPECT_EQ(VlDatastoreObject::getFlags(*edited), kReadOnly);
    EXPECT_EQ(creationTime(client, u"/vl/5/edited"), made) << "a local field stays";
    EXPECT_EQ(infoField(*edited, "size"), u"served");
    EXPECT_EQ(infoField(*edited, "here"), u"/local/file") << "a local field stays";
    const auto removed = client.stored(u"/vl/5/removed");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(VlDatastoreObject::isDeleted(*removed));
    EXPECT_EQ(nameOf(*removed), u"kept");
    EXPECT_FALSE(client.stored(u"/vl/5/new"));
    EXPECT_FALSE(server.stored(u"/vl/5/new"));
    EXPECT_EQ(nameOf(*server.stored(u"/vl/5/edited")), u"as served");

    // Nothing is offered again: a new run sends nothing and is refused nothing.
    LogCapture log(u"datastore.sync", kLogDebug2);
    SyncPair pair(client, server, m_pool.get());
    pair.syncer().setRefusalListener(&refusals);
    pair.run();
    settle(client, server);
    EXPECT_EQ(linesWith(log, u"5_uploader updating rec").size(), 0u);
    EXPECT_EQ(linesWith(log, u"5_uploader removing rec").size(), 0u);
    EXPECT_EQ(refusals.count(), 3);
}

// The original of the photo at `path` in `store` is kept for a while only.
bool originalIsTemporary(Store& store, const std::u16string& path) {
    VlFileInfo orig;
    const auto photo = store.stored(path);
    return photo && VlFileGroup::getFileInfoFromRecord(*photo, "orig", orig) &&
           orig.isFileDataTemporary();
}

// The store's quota of permanent originals for the user (others: 1,000,000 bytes), keeping the
// usage it counts.
void setPermanentQuota(Store& store, int64_t bytes) {
    VlResourceMetrics metrics;
    metrics.setPath(VlDsIdManager::instance().getQuotaDsId(kUser));
    for (int32_t type = vl_quota::kResourceNonJpg; type <= vl_quota::kResourceDownsizedJpg;
         ++type) {
        metrics.setQuota(type, 1000000);
    }
    metrics.setQuota(vl_quota::kResourcePermOrigJpg, bytes);
    if (const auto stored = store.stored(metrics.getPath().getText())) {
        VlResourceMetrics counted;
        counted.takeRecord(std::make_unique<VlRecord>(*stored));
        for (int32_t type = 1; type < vl_quota::kResourceCount; ++type) {
            metrics.setUsage(type, counted.getUsage(type));
        }
    }
    VlRecord record(metrics.getRecord());
    ASSERT_EQ(store.volume().saveRecord(superuserToken(), record, 0), 0);
}

// A change the server has no room for is told, not undone: it stays here and goes again in the
// next run, which the server takes once there is room. The server has no room when the user's
// records would pass what it keeps of one user's, or when the files of the change would pass the
// quota of their owner (the original of a photo the server holds made permanent).
TEST_F(PathSyncerTest, WhatTheServerHasNoRoomForIsToldKeptAndSentAgain) {
    struct Bound {
        explicit Bound(const char* megabytes) {
            VlQuotaManager::instance().Configure(*vl_volume_test::configRoot(
                std::string("<quota_manager records_megabytes=\"") + megabytes + "\"/>"));
        }
        ~Bound() { VlQuotaManager::instance().resetForTesting(); }
    };
    const std::u16string photo = u"/vl/5/photo";
    const struct {
        const char* name;
        const char* megabytes;
        const char* told;  // the refusal's kind as RecordingRefusals writes it
        // The client's change the server refuses (its path), and whether the client kept it.
        std::u16string (*change)(Store& client);
        bool (*kept)(Store& client);
        void (*makeRoom)(Store& server);
    } cases[] = {
        {"records bound", "1", "over ",
         [](Store& client) {
             client.save(u"/vl/5/large", std::u16string(1'100'000, u'x'));
             return std::u16string(u"/vl/5/large");
         },
         [](Store& client) {
             const auto kept = client.stored(u"/vl/5/large");
             return kept && !VlDatastoreObject::isDeleted(*kept);
         },
         [](Store&) {
             VlQuotaManager::instance().Configure(
                 *vl_volume_test::configRoot("<quota_manager records_megabytes=\"0\"/>"));
         }},
        {"quota", "0", "quota ",
         [](Store& client) {
             VlFileGroup group;
             group.takeRecord(client.stored(u"/vl/5/photo"));
             group.getFileInfo(u"orig")->setFileDataTemporary(false);
             VlRecord record(group.getRecord());
             EXPECT_EQ(client.volume().saveRecord(superuserToken(), record, 0), 0);
             return std::u16string(u"/vl/5/photo");
         },
         [](Store& client) { return !originalIsTemporary(client, u"/vl/5/photo"); },
         [](Store& server) { setPermanentQuota(server, 2000000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store client(7, false);
        Store server(1, true);
        const Bound bound(c.megabytes);
        // A photo whose original (900,000 bytes) the server keeps for a while, which does not
        // fit the user's quota of permanent originals. The client counts its own usage, in a
        // record of its own.
        setPermanentQuota(server, 800000);
        setPermanentQuota(client, 800000);
        vl_photo_test::PhotoMember orig;
        orig.cbTotal = 900000;
        orig.temporary = true;
        orig.presentOnServer = true;
        orig.held = true;
        VlRecord held = vl_photo_test::photoRecord(photo, {orig});
        ASSERT_EQ(server.volume().saveRecord(superuserToken(), held, 0), 0);
        RecordingRefusals refusals;
        {
            SyncPair pair(client, server, m_pool.get());
            pair.syncer().setRefusalListener(&refusals);
            pair.run();
            settle(client, server);
            ASSERT_TRUE(client.stored(photo));
            client.save(u"/vl/5/small", u"fits");
            const std::u16string refused = c.change(client);
            // Not settled: the refused change stays unsent.
            ASSERT_TRUE(vl_test::waitUntil(
                [&] { return refusals.count() == 1 && server.stored(u"/vl/5/small") != nullptr; }));
            ASSERT_EQ(refusals.seen().size(), 1u);
            EXPECT_EQ(refusals.seen().begin()->rfind(c.told + wideToOsUtf8(refused) + " ", 0), 0u);
        }
        EXPECT_TRUE(c.kept(client)) << "not taken back";
        EXPECT_TRUE(originalIsTemporary(server, photo));
        EXPECT_FALSE(server.stored(u"/vl/5/large"));

        c.makeRoom(server);
        SyncPair pair(client, server, m_pool.get());
        pair.syncer().setRefusalListener(&refusals);
        pair.run();
        settle(client, server);
        EXPECT_TRUE(c.kept(client));
        EXPECT_EQ(refusals.count(), 1);
    }
}

TEST_F(PathSyncerTest, AnAclUpdateDropsWhatTheOldQueryHadQueued) {
    Store client(7, false);
    Store server(1, true);
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    settle(client, server);

    LogCapture log(u"datastore.sync", kLogDebug2);
    std::promise<void> entered;
    std::promise<void> release;
    VlTaskGroup gate(true, true, m_pool.get());
    gate.start();
    gate.addTask(new vl_ds_test::GateTask(entered, release.get_future().share()));
    entered.get_future().wait();
    // Two saves heard before the update, one after it: the old query still hears and queues
    // the last until the restart closes it.
    client.save(u"/vl/5/p");
    client.save(u"/vl/5/q");
    pair.syncer().getUploader()->handleAclUpdate();
    client.save(u"/vl/5/r");
    release.set_value();
    settle(client, server);

    // Each record goes up once, from the restarted query; nothing of the old one runs between
    // the update and the reopening.
    const std::vector<std::u16string> lines = log.lines();
    const int update = lineIndex(lines, u"5_uploader - ACL update.  Restarting query");
    const int reopen = lineIndex(lines, u"5_uploader - opening sync query");
    ASSERT_GE(update, 0);
    ASSERT_GT(reopen, update);
    EXPECT_EQ(linesWith(log, u"5_uploader updating rec").size(), 3u);
    for (int i = update; i < reopen; ++i) {
        EXPECT_EQ(lines[i].find(u"updating rec"), std::u16string::npos) << wideToOsUtf8(lines[i]);
    }
    for (const char16_t* path : {u"/vl/5/p", u"/vl/5/q", u"/vl/5/r"}) {
        EXPECT_TRUE(server.stored(path)) << wideToOsUtf8(path);
    }
}

TEST_F(PathSyncerTest, AnAclRestartIsUpToDateOnlyOnceTheRestartedQueryEnds) {
    Store client(7, false);
    Store server(1, true);
    server.save(u"/vl/5/a");
    SyncPair pair(client, server, m_pool.get());
    pair.run();
    settle(client, server);
    VlVolSyncer* downloader = pair.syncer().getDownloader();
    ASSERT_TRUE(downloader->isUpdatesComplete());
    VlQueryListener* retired = downloader->getQueryListener();

    LogCapture log(u"datastore.sync", kLogDebug2);
    std::promise<void> entered;
    std::promise<void> release;
    VlTaskGroup gate(true, true, m_pool.get());
    gate.start();
    gate.addTask(new vl_ds_test::GateTask(entered, release.get_future().share()));
    entered.get_future().wait();
    // The restart is queued behind the gate: the flag is down from the update on, and the
    // retired query's own end, however late it comes, does not raise it again.
    downloader->handleAclUpdate();
    EXPECT_FALSE(downloader->isUpdatesComplete());
    retired->updatesComplete();
    EXPECT_FALSE(downloader->isUpdatesComplete());
    release.set_value();

    ASSERT_TRUE(vl_test::waitUntil([&] { return downloader->isUpdatesComplete(); }));
    const std::vector<std::u16string> lines = log.lines();
    const int reopen = lineIndex(lines, u"5_downloader - opening sync query");
    ASSERT_GE(reopen, 0);
    const auto end = std::find_if(lines.begin() + reopen, lines.end(), [](const auto& line) {
        return line.find(u"sync 5_downloader updatesComplete") != std::u16string::npos;
    });
    EXPECT_NE(end, lines.end());
}

}  // namespace
