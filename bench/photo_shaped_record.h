// The photo-shaped record the record benchmarks measure: about 20 fields with revisions and two
// member sub-records of a dozen fields each, repeated values that the writer stores once. With
// `varied` (the packing bench), every text differs from seed to seed and the import fields are
// there too, so that packing against the type's dictionary sees what two photos' records differ
// by; without it the record is the smaller one the sync path's bench states its figures for.
#pragma once

#include <cstdint>
#include <string>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace bench_records {

inline VlRecord memberRecord(int seed, const char16_t* key, bool varied) {
    VlRecord member;
    member.setObjectType(VlObjectType(u"VlFileInfo"));
    member.getOrCreateField("cb_total").setUInt32(static_cast<uint32_t>(40000 + seed));
    member.getOrCreateField("cb_local").setUInt32(static_cast<uint32_t>(40000 + seed));
    const std::u16string suffix =
        varied ? u"_" + std::u16string(1, static_cast<char16_t>(u'0' + seed % 10)) : u"";
    member.getOrCreateField("LocalPath")
        .setString(u"/home/someone/Pictures/2026/IMG_" + std::u16string(key) + suffix + u".jpg");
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
inline VlRecord photoRecord(int seed, bool varied) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlBenchPhoto"));
    std::u16string id =
        u"10001_" + std::u16string(1, static_cast<char16_t>(u'a' + (varied ? seed % 26 : seed)));
    if (varied) {
        id += std::u16string(1, static_cast<char16_t>(u'a' + seed / 26 % 26));
    }
    record.getOrCreateField("p").setPath(VlPath(u"/vl/10000/" + id));
    record.getOrCreateField("dn").setString(u"IMG_" + id + u".jpg");
    record.getOrCreateField("ch").setInt64(4000000 + seed);
    record.getOrCreateField("d").setBool(false);
    if (varied) {
        record.getOrCreateField("import_path").setPath(VlPath(u"/home/someone/Pictures/IMG_" + id));
        record.getOrCreateField("extension").setString(u".jpg");
    }
    for (const char* text : {"VariantRoot", "Caption", "localEditHash", "masterEditHash",
                             "iceEditHash", "Contributor"}) {
        record.getOrCreateField(text).setString(u"value of " + id);
    }
    for (const char* number : {"Rotation", "SourceWidth", "SourceHeight", "SourceFileSize"}) {
        record.getOrCreateField(number).setInt32(seed * 7 + 640);
    }
    VlRecord map;
    map.getOrCreateField("orig").setSubrecord(memberRecord(seed, u"orig", varied));
    map.getOrCreateField("jpg1600x1200")
        .setSubrecord(memberRecord(seed + 1, u"jpg1600x1200", varied));
    record.getOrCreateField("global_map").setSubrecord(map);
    for (uint32_t index = 0; index < record.fieldCount(); ++index) {
        VlRecordField field = record.getFieldAt(index);
        field.setRevision(VlRevision{70227, static_cast<uint32_t>(seed), 70227, 9});
    }
    return record;
}

}  // namespace bench_records
