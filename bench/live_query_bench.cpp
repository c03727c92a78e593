// Saves on a server store (Berkeley DB, the shipped settings) while carol keeps live queries on
// alice's bucket, where she may read one album: alice's save in that album, which each of
// carol's queries is told of, and dave's save in his own bucket, alone and while alice saves
// without a pause on another thread (a save used to hold the store's write lock while it told
// the queries). With 0, 1,000 (the most one user may keep open through the relay server) and
// 20,000 of carol's queries. Wall time per save.
//
//   [VL_BENCH_DIR=/dev/shm] build/bench/live_query_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"

namespace {

constexpr int32_t kAlice = 10000;
constexpr int32_t kCarol = 10001;
constexpr int32_t kDave = 10002;
const char16_t* const kAlbum = u"/vl/10000/alb";

VlAuthToken tokenOf(int32_t user) {
    VlAuthToken token;
    token.setUserId(user);
    token.setAgentName(u"bench");
    return token;
}

class Scratch {
  public:
    Scratch() {
        const char* base = std::getenv("VL_BENCH_DIR");
        std::string pattern =
            std::string(base != nullptr ? base : "/tmp") + "/vl_live_query_bench_XXXXXX";
        m_path = ::mkdtemp(pattern.data());
    }
    ~Scratch() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Hears everything, keeps nothing.
class QuietListener : public VlQueryListener {
  public:
    explicit QuietListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~QuietListener() override { stop(); }
    void handleUpdate(std::unique_ptr<VlRecord>, std::unique_ptr<VlRecordChanges>,
                      uint8_t) override {}
};

// A plain record at /vl/<bucket>/<leaf>, in alice's album's files when `inAlbum`.
VlRecord recordAt(int32_t bucket, const std::string& leaf, bool inAlbum) {
    VlDatastoreObject object;
    object.setPath(
        VlPath(u"/vl/" + osUtf8ToWide(std::to_string(bucket)) + u"/" + osUtf8ToWide(leaf)));
    object.setDisplayName(u"a comment of some length, as people write them");
    if (inAlbum) {
        object.addMembership(VlPath(kAlbum), u"files", 0);
    }
    return VlRecord(object.getRecord());
}

// The store with carol's read access to alice's album and `queries` live queries of carol's on
// alice's bucket, as the relay server opens them for a peer (a session each).
class Store {
  public:
    explicit Store(int queries) : m_callbacks(u"LiveQueryBenchPool") {
        m_callbacks.setNumThreads(2);
        m_callbacks.start();
        auto database = std::make_unique<VlBdbDatabase>(VlPath(osUtf8ToWide(m_dir.path())),
                                                        VlBdbDatabase::kDefaultName);
        database->settings().logAutoremove = true;
        database->settings().txnWriteNoSync = true;
        database->settings().isPrivate = true;
        volume.setDatabase(std::move(database));
        volume.setVolumeId(1);
        volume.setServer(true);
        volume.open();
        VlAcl acl;
        acl.setPath(VlPath(u"/vl/10000/acl_10001"));
        acl.setElem(VlAcl::AclElem(VlPath(kAlbum), u"files", VlAcl::kRead, VlAcl::kRead, 1));
        VlRecord aclRecord(acl.getRecord());
        VlAuthToken service = tokenOf(0);
        service.setRoles(kSuperuserRole);
        volume.saveRecord(service, aclRecord, 0);
        for (int i = 0; i < queries; ++i) {
            auto session = std::make_unique<VlDatastoreSession>(&volume, &m_callbacks);
            session->open(tokenOf(kCarol));
            auto listener = std::make_unique<QuietListener>(*session);
            auto query = std::make_unique<VlQuery>(session.get());
            query->setPath(VlPath(u"/vl/10000"));
            query->setTests(VlObjectType(u"VlDatastoreObject"), nullptr,
                            VlQuery::TestSpec::kNoLimit, 0);
            query->open(listener.get(), VlQuery::kNotifySaves | VlQuery::kNotifyRevoked, false);
            m_sessions.push_back(std::move(session));
            m_listeners.push_back(std::move(listener));
            m_queries.push_back(std::move(query));
        }
    }
    ~Store() {
        for (auto& query : m_queries) {
            query->close();
        }
        m_queries.clear();
        m_listeners.clear();
        m_sessions.clear();
        m_callbacks.stop();
        volume.close();
    }

    bool save(int32_t user, bool inAlbum) {
        VlRecord record = recordAt(user, "r" + std::to_string(++m_iNext), inAlbum);
        return volume.saveRecord(tokenOf(user), record, 0) == 0;
    }

    VlLocalVolume volume;

  private:
    Scratch m_dir;
    VlThreadTaskManager m_callbacks;
    std::atomic<int64_t> m_iNext{0};
    std::vector<std::unique_ptr<VlDatastoreSession>> m_sessions;
    std::vector<std::unique_ptr<QuietListener>> m_listeners;
    std::vector<std::unique_ptr<VlQuery>> m_queries;
};

// One user's saves, one after another, beside range(0) of carol's live queries.
void saves(benchmark::State& state, int32_t user, bool sharedAlbum, const char* failed) {
    Store store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!store.save(user, sharedAlbum)) {
            state.SkipWithError(failed);
            break;
        }
    }
}

void aliceSavesInTheSharedAlbum(benchmark::State& state) {
    saves(state, kAlice, true, "alice's save failed");
}

void daveSavesInHisBucket(benchmark::State& state) {
    saves(state, kDave, false, "dave's save failed");
}

void daveSavesWhileAliceSaves(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    std::atomic<bool> running{true};
    std::thread alice([&] {
        while (running.load()) {
            store.save(kAlice, true);
        }
    });
    for (auto _ : state) {
        if (!store.save(kDave, false)) {
            state.SkipWithError("dave's save failed");
            break;
        }
    }
    running = false;
    alice.join();
}

}  // namespace

BENCHMARK(aliceSavesInTheSharedAlbum)
    ->ArgName("queries")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(daveSavesInHisBucket)
    ->ArgName("queries")
    ->Arg(0)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(daveSavesWhileAliceSaves)
    ->ArgName("queries")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
