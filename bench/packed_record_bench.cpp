// The packed form of live objects' records: what packing and unpacking one photo-sized record
// costs, beside parsing the same bytes (what reading it from the store already costs), and the
// packed size.
//
// The record: a photo's shape (about 40 fields, two member sub-records of a dozen fields each,
// revisions on every field), about 2 KB; each iteration packs a record whose texts differ from
// the dictionary's (the first record of the type), as two photos' records do. Counters:
// `bytes` (the record) and `packed` (its packed size).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/object/vl_packed_record.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "photo_shaped_record.h"

namespace {

// A parsed photo-shaped record; `seed` varies its texts and numbers.
VlRecord photoRecord(int seed) {
    VlRecord record = bench_records::photoRecord(seed, /*varied=*/true);
    record.serialize();
    return record;
}

struct Sample {
    std::vector<VlRecord> records;
    Sample() {
        VlPackedRecord::pack(photoRecord(0));  // the dictionary of the type
        for (int i = 1; i <= 64; ++i) {
            records.push_back(photoRecord(i));
        }
    }
};

const Sample& sample() {
    static const Sample s;
    return s;
}

void BM_Pack(benchmark::State& state) {
    const Sample& s = sample();
    size_t i = 0;
    uint32_t packed = 0;
    for (auto _ : state) {
        auto result = VlPackedRecord::pack(s.records[i++ % s.records.size()]);
        packed = result->packedSize();
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes"] = static_cast<double>(s.records[0].getBuffer()->size());
    state.counters["packed"] = packed;
}
BENCHMARK(BM_Pack);

void BM_Unpack(benchmark::State& state) {
    const Sample& s = sample();
    std::vector<std::unique_ptr<VlPackedRecord>> packed;
    for (const VlRecord& record : s.records) {
        packed.push_back(VlPackedRecord::pack(record));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(packed[i++ % packed.size()]->unpack());
    }
}
BENCHMARK(BM_Unpack);

// What a start does per photo: the delivery unpacks the record, the live object packs it again
// (found as the bytes just unpacked, not deflated again).
void BM_UnpackThenPackAgain(benchmark::State& state) {
    const Sample& s = sample();
    std::vector<std::unique_ptr<VlPackedRecord>> packed;
    for (const VlRecord& record : s.records) {
        packed.push_back(VlPackedRecord::pack(record));
    }
    size_t i = 0;
    for (auto _ : state) {
        std::unique_ptr<VlRecord> record = packed[i++ % packed.size()]->unpack();
        benchmark::DoNotOptimize(VlPackedRecord::pack(*record));
    }
}
BENCHMARK(BM_UnpackThenPackAgain);

// The anchor: parsing (validating) the same bytes, as every record read from the store is.
void BM_ParseTheSameBytes(benchmark::State& state) {
    const Sample& s = sample();
    size_t i = 0;
    for (auto _ : state) {
        const VlRecord& record = s.records[i++ % s.records.size()];
        auto bytes = std::make_shared<VlContigBuf>(*record.getBuffer());
        VlRecord parsed(VlRecord::kUnbound);
        VlRecord::parse(parsed, std::move(bytes));
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseTheSameBytes);

}  // namespace

BENCHMARK_MAIN();
