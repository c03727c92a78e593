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

namespace {

VlRecord memberRecord(int seed, const char16_t* key) {
    VlRecord member;
    member.setObjectType(VlObjectType(u"VlFileInfo"));
    member.getOrCreateField("cb_total").setUInt32(static_cast<uint32_t>(40000 + seed));
    member.getOrCreateField("cb_local").setUInt32(static_cast<uint32_t>(40000 + seed));
    member.getOrCreateField("LocalPath")
        .setString(u"/home/someone/Pictures/2026/IMG_" + std::u16string(key) + u".jpg");
    for (const char* flag : {"PresentOnServer", "FileDataSynced", "FileDataTemporary",
                             "HaveLocalCopy", "DownloadRequested"}) {
        member.getOrCreateField(flag).setBool((seed & 1) != 0);
    }
    member.getOrCreateField("FileDataSyncTime").setUInt64(1765000000000ull + seed);
    member.getOrCreateField("Extension").setString(u".jpg");
    member.getOrCreateField("UploadPriority").setUInt32(static_cast<uint32_t>(seed % 3));
    member.getOrCreateField("CacheName").setString(u"Cache None");
    return member;
}

// An edited (not yet serialised) photo-shaped record.
VlRecord photoRecord(int seed) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlBenchPhoto"));
    const std::u16string id = u"10001_" + std::u16string(1, static_cast<char16_t>(u'a' + seed));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/10000/" + id));
    record.getOrCreateField("dn").setString(u"IMG_" + id + u".jpg");
    record.getOrCreateField("ch").setInt64(4000000 + seed);
    record.getOrCreateField("d").setBool(false);
    for (const char* text : {"VariantRoot", "Caption", "localEditHash", "masterEditHash",
                             "iceEditHash", "Contributor"}) {
        record.getOrCreateField(text).setString(u"value of " + id);
    }
    for (const char* number : {"Rotation", "SourceWidth", "SourceHeight", "SourceFileSize"}) {
        record.getOrCreateField(number).setInt32(seed * 7 + 640);
    }
    VlRecord map;
    map.getOrCreateField("orig").setSubrecord(memberRecord(seed, u"orig"));
    map.getOrCreateField("jpg1600x1200").setSubrecord(memberRecord(seed + 1, u"jpg1600x1200"));
    record.getOrCreateField("global_map").setSubrecord(map);
    for (uint32_t index = 0; index < record.fieldCount(); ++index) {
        VlRecordField field = record.getFieldAt(index);
        field.setRevision(VlRevision{70227, static_cast<uint32_t>(seed), 70227, 9});
    }
    return record;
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
