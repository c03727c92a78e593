// Helpers of the record synchronisation tests: client and server stores on Berkeley DB in one
// process, a path syncer between them, and the stores' records as the record oracle decodes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_path_syncer.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_store_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"

namespace vl_sync_test {

using vl_volume_test::superuserToken;
using vl_volume_test::userToken;

// The user whose bucket is synchronised.
constexpr int32_t kUser = 5;
inline const VlPath kUserPath(u"/vl/5");

// A Berkeley DB database whose saves at one path, or every save (a full disk), fail while armed
// (a database error).
class FaultyDatabase : public VlBdbDatabase {
  public:
    using VlBdbDatabase::saveRecord;
    using VlBdbDatabase::VlBdbDatabase;
    int32_t saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_saves;
            if (m_bFull && m_room > 0) {
                --m_room;
            } else if (m_bFull || path == m_failing) {
                ++m_failures;
                m_failed.push_back(path);
                return 5;  // an I/O error, as the database reports one
            }
        }
        return VlBdbDatabase::saveRecord(path, chunk, txn);
    }
    void failSavesAt(const VlPath& path) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failing = path;
    }
    void failEverySave(bool full) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bFull = full;
        m_room = 0;
    }
    // A full disk that takes `saves` more saves (and refuses every one after them), added to
    // what it still takes.
    void addRoom(int saves) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bFull = true;
        m_room += saves;
    }
    int room() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_room;
    }
    // Saves tried so far, taken or refused.
    int saves() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_saves;
    }
    int failures() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failures;
    }
    // The saves refused at or under `path` so far.
    int failuresUnder(const VlPath& path) {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count_if(m_failed.begin(), m_failed.end(),
                                              [&](const VlPath& p) { return path.contains(p); }));
    }

  private:
    std::mutex m_lock;
    VlPath m_failing;
    bool m_bFull = false;
    int m_room = 0;
    int m_saves = 0;
    int m_failures = 0;
    std::vector<VlPath> m_failed;
};

// One store in its own environment folder; reopened by reopen(), closed by close().
class Store {
  public:
    Store(uint32_t volumeId, bool server) : m_iId(volumeId), m_bServer(server) { reopen(); }
    ~Store() { close(); }

    void reopen() {
        auto database = std::make_unique<FaultyDatabase>(VlPath(osUtf8ToWide(m_dir.path())),
                                                         VlBdbDatabase::kDefaultName);
        database->settings() = vl_bdb_test::shippedSettings();
        m_pDatabase = database.get();
        m_volume = std::make_unique<VlLocalVolume>();
        m_volume->setDatabase(std::move(database));
        m_volume->setVolumeId(m_iId);
        m_volume->setServer(m_bServer);
        m_volume->open();
    }
    void close() {
        if (m_volume) {
            m_volume->close();
            m_volume.reset();
        }
    }
    VlLocalVolume& volume() { return *m_volume; }
    FaultyDatabase& database() { return *m_pDatabase; }
    const std::string& env() const { return m_dir.path(); }

    // Saves a plain record at `path` with display name `name` and flags `f`, as a local change.
    VlRecord save(const std::u16string& path, const std::u16string& name = u"n",
                  uint32_t f = VlDatastoreObject::kDefaultFlags) {
        VlDatastoreObject object;
        object.setPath(VlPath(path));
        object.setDisplayName(name);
        object.setFlags(f);
        VlRecord record(object.getRecord());
        EXPECT_EQ(m_volume->saveRecord(superuserToken(), record, 0), 0) << wideToOsUtf8(path);
        return record;
    }
    // The record at `path` as the database holds it (deleted ones too); none when absent.
    // Read under the volume's own locks: a read beside a running sync must not meet one of its
    // transactions half-way.
    std::unique_ptr<VlRecord> stored(const std::u16string& path) {
        const VlLocalVolume::MutationLock lock(*m_volume);
        auto record = std::make_unique<VlRecord>(VlRecord::kUnbound);
        if (m_volume->getDatabase()->getRecord(VlPath(path), *record, nullptr) != 0) {
            return nullptr;
        }
        return record;
    }

  private:
    vl_test_process::TempDir m_dir;
    const uint32_t m_iId;
    const bool m_bServer;
    std::unique_ptr<VlLocalVolume> m_volume;
    FaultyDatabase* m_pDatabase = nullptr;
};

// Collects the records a one-shot query delivers.
class CollectingListener : public VlQueryListener {
  public:
    explicit CollectingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~CollectingListener() override { stop(); }
    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges>,
                      uint8_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        records.push_back(*record);
    }
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        records.push_back(*record);
    }
    std::vector<VlRecord> records;

  private:
    std::mutex m_lock;
};

// The records under `path` (deleted ones too); with `unsentOnly`, those the uploader still offers.
inline std::vector<VlRecord> scan(VlLocalVolume& volume, VlThreadTaskManager* pool,
                                  const VlPath& path, bool unsentOnly = false) {
    VlDatastoreSession session(&volume, pool);
    session.open(superuserToken());
    CollectingListener listener(session);
    VlQuery query(&session);
    query.setPath(path);
    if (unsentOnly) {
        query.setTests(VlObjectType(u"VlDatastoreObject"),
                       std::make_unique<VlEqualOp>("fs", VlValue(false), true), -1, 0);
    }
    EXPECT_EQ(query.executeQuery(&listener, 0x27), 0);
    std::vector<VlRecord> records = listener.records;
    return records;
}

inline std::u16string pathOf(const VlRecord& record) {
    return VlDatastoreObject::getPath(record).getText();
}

inline int64_t chOf(const VlRecord& record) {
    return VlDatastoreObject::getChangeId(record);
}

// The records under `path` that the uploader would still send: not in step with the server and
// not kept from travelling by their flags.
inline std::vector<VlRecord> unsent(VlLocalVolume& volume, VlThreadTaskManager* pool,
                                    const VlPath& path) {
    std::vector<VlRecord> records = scan(volume, pool, path, true);
    std::erase_if(records, [](const VlRecord& record) {
        const uint32_t f = VlDatastoreObject::getFlags(record);
        return f == VlDatastoreObject::kLocalOnlyFlags || f == VlDatastoreObject::kSkipUploadFlags;
    });
    return records;
}

// The highest "ch" of the records under `path`.
inline int64_t highestCh(VlLocalVolume& volume, VlThreadTaskManager* pool, const VlPath& path) {
    int64_t highest = 0;
    for (const VlRecord& record : scan(volume, pool, path)) {
        highest = std::max(highest, chOf(record));
    }
    return highest;
}

// The "chid_rec" the client's store holds for the user's bucket; -1 when there is none.
inline int64_t recordedChid(Store& client, int32_t bucket = kUser) {
    const auto record =
        client.stored(VlDsIdManager::instance().getSyncChidRecordDsId(bucket).getText());
    int64_t chid = -1;
    if (record) {
        VlRecordExchangeT::read(*record, "chid_rec", chid);
    }
    return chid;
}

// Waits until the client offers nothing more under `path` and has recorded the server's highest
// change there (the scans run on `query`).
inline void settle(Store& client, Store& server, VlThreadTaskManager* query,
                   const VlPath& path = kUserPath) {
    const auto bucket = static_cast<int32_t>(path.getBucketId());
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return unsent(client.volume(), query, path).empty() &&
               recordedChid(client, bucket) == highestCh(server.volume(), query, path);
    })) << "recorded "
        << recordedChid(client, bucket);
}

// The user logged in: the login manager's working path is /vl/<uid>.
class LoggedIn {
  public:
    explicit LoggedIn(int32_t uid = kUser) {
        VlLoginInfo login;
        login.setUsername(u"user@example.com");
        login.setUid(uid);
        VlLoginManager::instance().setLoginStatus(login, VlLoginManager::kStatusSuccess);
    }
    ~LoggedIn() { VlLoginManager::instance().resetForTesting(); }
};

// A path syncer between a client store (its local session, superuser as the sync manager is)
// and a server store (a session under the user's own token, as the relay server opens it).
class SyncPair {
  public:
    SyncPair(Store& client, Store& server, VlThreadTaskManager* pool,
             const VlPath& path = kUserPath, const VlAuthToken& serverToken = userToken(kUser))
        : m_local(&client.volume(), pool), m_remote(&server.volume(), pool), m_syncer(path, 7) {
        m_local.open(superuserToken());
        m_remote.open(serverToken);
        m_syncer.setSessions(&m_local, &m_remote);
    }
    ~SyncPair() { stop(); }

    // Starts a run and waits until both initial passes are reported (the file queries opened).
    void run() {
        m_syncer.start();
        ASSERT_TRUE(
            vl_test::waitUntil([this] { return m_syncer.getFileUploadQuery() != nullptr; }));
    }
    void stop() { m_syncer.stop(); }
    VlPathSyncer& syncer() { return m_syncer; }

  private:
    VlDatastoreSession m_local;
    VlDatastoreSession m_remote;
    VlPathSyncer m_syncer;
};

}  // namespace vl_sync_test
