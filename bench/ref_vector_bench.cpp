// Reference-vector inserts: how many members each insert renumbers, and how long it takes.
//
// Workload (each phase runs after the previous ones): 100,000 appends, then 100,000 inserts at
// random positions, then 100,000 inserts at one fixed position (before the member that was in
// the middle after the appends).
//
// Two levels:
// - ranks/*: rank arithmetic alone on a sorted array of ranks. "planner" is the reference
//   vectors' planner (cheapest range from the cost tables, evenly spaced renumbering);
//   "naive" is the anchor: take the middle of the gap, and when there is no free rank,
//   renumber every member with step 1024.
// - vector/*: VlRefVector::insert through a result set, with the membership changes and the
//   synchronous save of every changed member (to a volume that only counts the saves).
// Times are the inserting thread's CPU time; every phase is one pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/result_set/vl_rank_planner.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_volume.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"

namespace {

constexpr int kPhaseInserts = 100000;

// Seconds of CPU time of this thread (every insert runs on it), so that other work on a shared
// machine does not count.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Phase { kAppend, kRandom, kFixed };

// ---- Rank arithmetic alone ----

struct RankVector {
    std::vector<uint32_t> ranks;
    uint64_t renumbered = 0;
};

uint32_t rankAt(const std::vector<uint32_t>& ranks, size_t position) {
    return position < ranks.size() ? ranks[position] : vl_rank::kTopRank;
}
uint32_t rankBefore(const std::vector<uint32_t>& ranks, size_t position) {
    return position > 0 ? ranks[position - 1] : 0;
}

// The reference vectors' way: reserve one rank before `node`, then take the insert rank.
void plannedInsert(RankVector& vector, size_t node) {
    std::vector<uint32_t>& ranks = vector.ranks;
    const int64_t shortfall =
        vl_rank::shortfall(1, vl_rank::freeRanks(rankBefore(ranks, node), rankAt(ranks, node)));
    if (shortfall > 0) {
        auto identity = [](uint32_t rank) -> int64_t { return rank; };
        const auto left =
            vl_rank::leftCosts(ranks.begin(), ranks.begin() + node, identity, shortfall);
        const auto right =
            vl_rank::rightCosts(ranks.begin() + node, ranks.end(), identity, shortfall);
        const vl_rank::RangePlan plan = vl_rank::planRange(left, right, shortfall);
        const size_t first = node - plan.countLeft;
        const size_t last = node + plan.countRight;
        const uint32_t step =
            vl_rank::renumberStep(rankBefore(ranks, first), rankAt(ranks, last), 1, last - first);
        uint32_t rank = rankBefore(ranks, first);
        for (size_t i = first; i < last; ++i) {
            rank += step + (i == node ? 1 : 0);
            ranks[i] = rank;
        }
        vector.renumbered += last - first;
    }
    ranks.insert(ranks.begin() + static_cast<std::ptrdiff_t>(node),
                 vl_rank::insertRank(rankBefore(ranks, node), rankAt(ranks, node)));
}

// The anchor: the middle of the gap, or everything renumbered with step 1024.
void naiveInsert(RankVector& vector, size_t node) {
    std::vector<uint32_t>& ranks = vector.ranks;
    if (vl_rank::freeRanks(rankBefore(ranks, node), rankAt(ranks, node)) < 1) {
        uint32_t rank = 0;
        for (size_t i = 0; i < ranks.size(); ++i) {
            rank += 1024 + (i == node ? 1024 : 0);
            ranks[i] = rank;
        }
        vector.renumbered += ranks.size();
    }
    const uint32_t lower = rankBefore(ranks, node);
    const uint32_t upper = rankAt(ranks, node);
    const uint32_t rank = upper - lower > 2048 ? lower + 1024 : lower + (upper - lower) / 2;
    ranks.insert(ranks.begin() + static_cast<std::ptrdiff_t>(node), rank);
}

const char* phaseName(Phase phase) {
    return phase == Phase::kAppend ? "append" : phase == Phase::kRandom ? "random" : "fixed";
}

// Reports one phase: members renumbered and microseconds, per insert.
void report(benchmark::State& state, Phase phase, uint64_t renumbered, int inserts,
            double seconds) {
    const std::string name = phaseName(phase);
    state.counters[name + "_renumbered"] = static_cast<double>(renumbered) / inserts;
    state.counters[name + "_us"] = seconds * 1e6 / inserts;
}

// Runs the three phases with `insert`; reports each.
template <class Insert>
void runRanks(benchmark::State& state, Insert insert) {
    for (auto _ : state) {
        double total = 0;
        RankVector vector;
        vector.ranks.reserve(3 * kPhaseInserts + 1);
        std::mt19937 rng(7);
        size_t fixedMember = 0;
        for (Phase phase : {Phase::kAppend, Phase::kRandom, Phase::kFixed}) {
            vector.renumbered = 0;
            const double start = threadSeconds();
            for (int i = 0; i < kPhaseInserts; ++i) {
                const size_t size = vector.ranks.size();
                const size_t node = phase == Phase::kAppend   ? size
                                    : phase == Phase::kRandom ? rng() % (size + 1)
                                                              : fixedMember;
                insert(vector, node);
                if (phase == Phase::kFixed || (phase == Phase::kRandom && node <= fixedMember)) {
                    ++fixedMember;  // the same member, pushed right
                }
            }
            const double elapsed = threadSeconds() - start;
            total += elapsed;
            report(state, phase, vector.renumbered, kPhaseInserts, elapsed);
            if (phase == Phase::kAppend) {
                fixedMember = kPhaseInserts / 2;
            }
        }
        state.SetIterationTime(total);
    }
}

void BM_RanksPlanner(benchmark::State& state) {
    runRanks(state, plannedInsert);
}
void BM_RanksNaive(benchmark::State& state) {
    runRanks(state, naiveInsert);
}

// ---- Through a result set ----

// Saves succeed and count; everything else is not served.
class CountingVolume : public VlVolume {
  public:
    bool isLocal() override { return true; }
    bool isPersistent() override { return false; }
    uint32_t getVolumeId() override { return 1; }
    int32_t reserveDsId(const VlAuthToken&, uint32_t, VlPath&) override { return 3; }
    int32_t getRecord(const VlAuthToken&, const VlPath&, std::unique_ptr<VlRecord>&) override {
        return 1;
    }
    void getRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*) override {}
    int32_t removeRecord(const VlAuthToken&, const VlPath&, uint32_t) override { return 1; }
    void removeRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*,
                      uint32_t) override {}
    int32_t saveRecord(const VlAuthToken&, VlRecord& record, uint32_t) override {
        VlDatastoreObject::setRsch(record, VlDatastoreObject::getRsch(record) + 1);
        // A store rewrites what it saves into the compact form; without it every save would
        // leave the edited blocks behind, and the records the objects take back would grow.
        record.serialize();
        ++saves;
        return 0;
    }
    void saveRecord(const VlAuthToken&, const VlRecord&, VlDatastoreResponseListener*,
                    uint32_t) override {
        ++saves;
    }
    int32_t incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                        std::unique_ptr<VlDatastoreCounter>&) override {
        return 3;
    }
    void incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                     VlDatastoreResponseListener*) override {}
    int32_t getObjectWithTest(const VlAuthToken&, const VlObjectType&, std::unique_ptr<VlTestOp>,
                              const VlPath&, std::unique_ptr<VlDatastoreObject>&) override {
        return 1;
    }
    int32_t executeQuery(const VlAuthToken&, VlQuery&, int32_t, int32_t) override { return 3; }
    int32_t openQuery(const VlAuthToken&, VlQuery&) override { return 3; }
    int32_t closeQuery(const VlAuthToken&, VlQuery&) override { return 1; }

    uint64_t saves = 0;
};

class NoWaker : public VlTaskWaker {
  public:
    void wake() override {}
};

VlPath memberPath(int index) {
    const std::string text = "/vl/5/m/" + std::to_string(index);
    return VlPath(std::u16string(text.begin(), text.end()));
}

void BM_Vector(benchmark::State& state) {
    const int fixedInserts = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double total = 0;
        NoWaker waker;
        VlMFCEventTaskManager callbacks;
        callbacks.init(&waker);  // adds run at once on this thread
        CountingVolume volume;
        VlDatastoreSession session(&volume, &callbacks);
        session.open(VlAuthToken());
        VlResultSet* resultSet = nullptr;
        new VlResultSet(&resultSet, session);
        auto add = [&](const VlPath& path) {
            auto object = std::make_unique<VlDatastoreObject>();
            object->setPath(path);
            object->setDisplayName(u"photo");
            return VlResultSet::addObject(&resultSet, std::move(object));
        };
        VlDatastoreObject* owner = add(VlPath(u"/vl/5/album"));
        auto files = VlRefVector::createBound(owner, u"files");
        files->open();

        std::mt19937 rng(7);
        int next = 0;
        std::vector<VlPath> members;
        members.reserve(3 * kPhaseInserts);
        VlPath fixedMember;
        for (Phase phase : {Phase::kAppend, Phase::kRandom, Phase::kFixed}) {
            const int inserts = phase == Phase::kFixed ? fixedInserts : kPhaseInserts;
            const uint64_t savesBefore = volume.saves;
            const double start = threadSeconds();
            for (int i = 0; i < inserts; ++i) {
                VlDatastoreObject* object = add(memberPath(next++));
                if (phase == Phase::kAppend) {
                    files->append(object, true);
                } else {
                    const VlPath& before =
                        phase == Phase::kRandom ? members[rng() % members.size()] : fixedMember;
                    files->insert(object, files->find(before), true);
                }
                members.push_back(object->getPath());
            }
            const double elapsed = threadSeconds() - start;
            total += elapsed;
            // Every insert saves its member, and each renumbered member once more.
            report(state, phase, volume.saves - savesBefore - inserts, inserts, elapsed);
            if (phase == Phase::kAppend) {
                fixedMember = members[kPhaseInserts / 2];
            }
        }
        state.SetIterationTime(total);
        VlResultSet::destroy(&resultSet);
        callbacks.detach(&waker);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_RanksPlanner)->Apply(once)->Name("ranks/planner");
BENCHMARK(BM_RanksNaive)->Apply(once)->Name("ranks/naive");
// The argument is the number of inserts at the fixed position.
BENCHMARK(BM_Vector)->Apply(once)->Name("vector/insert")->ArgName("fixed")->Arg(kPhaseInserts);

BENCHMARK_MAIN();
