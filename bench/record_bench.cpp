// What one record costs the sync path on each program: parsing stored or received bytes (with
// the whole tree's validation), serialising an edited record (compaction, then the parse of the
// result), reading every field by name as an object's load does, and reading the record's path
// and its bucket, as a store save and each open query's test of it do.
//
// The record: a photo's shape (about 20 fields with revisions, two member sub-records of a
// dozen fields each, repeated values that the writer stores once), about 1.5 KB.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "photo_shaped_record.h"

namespace {

// The smaller photo-shaped record, as edited (not yet serialised).
VlRecord photoRecord(int seed) {
    return bench_records::photoRecord(seed, /*varied=*/false);
}

void BM_ParseStoredBytes(benchmark::State& state) {
    VlRecord record = photoRecord(1);
    record.serialize();
    for (auto _ : state) {
        auto bytes = std::make_shared<VlContigBuf>(*record.getBuffer());
        VlRecord parsed(VlRecord::kUnbound);
        VlRecord::parse(parsed, std::move(bytes));
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(record.getBuffer()->size());
}
BENCHMARK(BM_ParseStoredBytes);

void BM_SerializeEdited(benchmark::State& state) {
    const VlRecord edited = photoRecord(2);
    for (auto _ : state) {
        VlRecord copy(edited);
        copy.serialize();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SerializeEdited);

void BM_EveryFieldByName(benchmark::State& state) {
    VlRecord record = photoRecord(3);
    record.serialize();
    std::vector<std::string> names;
    for (uint32_t index = 0; index < record.fieldCount(); ++index) {
        names.push_back(record.getFieldAt(index).getName());
    }
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(record.getField(name));
        }
    }
    state.counters["fields"] = static_cast<double>(names.size());
}
BENCHMARK(BM_EveryFieldByName);

void BM_PathAndBucket(benchmark::State& state) {
    VlRecord record = photoRecord(4);
    record.serialize();
    for (auto _ : state) {
        VlPath path;
        record.getField("p").getPath(path);
        benchmark::DoNotOptimize(path.getBucketId());
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_PathAndBucket);

}  // namespace

BENCHMARK_MAIN();
