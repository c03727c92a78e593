// Map-valued record fields: an ordered map kept in a record as one field per entry.
//
// The field holds a sub-record; each entry is one field of it, named by the UTF-8 form of the
// map key (each UTF-16 unit encoded on its own, so the record's byte order of names is the map's
// order of keys) and holding the entry's value: a nested record for object values, a uint for
// masks. A key that leaves the map stays behind as a field holding null (a tombstone), so that a
// removal travels through the record merge and sync like any other change. Access lists,
// permission sets, users, collections and sharing records keep their maps this way.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/base/vl_exception.h"
#include "framework/object/vl_object.h"
#include "framework/object/vl_object_type.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_map_walk.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace vl_map_field {

// Read statuses (those of the strict exchange).
inline constexpr int kRead = 0;
inline constexpr int kMalformed = 1;  // not a sub-record, or an entry that does not load
inline constexpr int kAbsent = 2;

// Raises VlRecordException "exchange of <key> failed with status <status>", the strict
// exchange's error, unless the status is kRead.
void raiseUnlessRead(const char* key, int status);

// Raises VlRecordException "map key holds a NUL character: <field key>" when a key of the map
// cannot be a field name (a field name ends at its first NUL, so such a key would land on
// another key's field and break the record's name order). Nothing is written before the check.
void requireStorableKey(const char* fieldKey, const std::u16string& mapKey);

// Entry values. A mask is a uint (its low 32 bits, as the strict uint32 exchange takes them).
bool readMaskEntry(const VlRecordField& field, uint32_t& mask);
void writeMaskEntry(VlRecordField& field, uint32_t mask);

// An object entry: a sub-record (or embedded record) whose type chain holds `expected`'s name,
// loaded into `value`. False for anything else, and for a record whose strict fields fail to
// load (the failure is logged where it was raised).
bool readObjectEntry(const VlRecordField& field, const VlObjectType& expected, VlObject& value);
// Saves `value` into the field's sub-record, keeping the fields and flags already there; a field
// that holds a record of another type is first reset to null, so it never keeps a foreign type.
void writeObjectEntry(VlRecordField& field, VlObject& value);

// Empties `map`, then reads the sub-record of the field `key` in record order: null fields are
// skipped, every other field must load through readEntry(field, value) -> bool. Answers kRead,
// kAbsent (no field) or kMalformed (the field holds no sub-record, or some entry does not load);
// on any status but kRead the map is left empty. Never throws for what the record holds.
template <class Value, class ReadEntry>
int readMapField(const VlRecord& record, const char* key, std::map<std::u16string, Value>& map,
                 ReadEntry readEntry) {
    map.clear();
    VlRecord sub(VlRecord::kUnbound);
    const int status = getSubrecordField(record, key, sub);
    if (status != kRead) {
        return status;
    }
    for (VlRecordFieldIterator it = sub.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (field.getType() == vl_record::kKindNull) {
            continue;  // a removed key
        }
        Value value{};
        if (!readEntry(field, value)) {
            map.clear();
            return kMalformed;
        }
        std::u16string mapKey;
        utf8ToWide(field.getName(), mapKey);
        map.emplace(std::move(mapKey), std::move(value));
    }
    return kRead;
}

// Writes `map` into the field `key`, created when missing unless the map is empty and
// `writeWhenEmpty` is false. Walks the existing sub-record and the map together: a key on both
// sides is rewritten in place by writeEntry(field, value), a key only in the record becomes
// null, a key only in the map gets a new field. Every value is written with the field's flags
// unchanged. A key holding a NUL raises (requireStorableKey) before anything is written.
template <class Map, class WriteEntry>
void writeMapField(VlRecord& record, const char* key, Map& map, WriteEntry writeEntry,
                   bool writeWhenEmpty) {
    for (const auto& entry : map) {
        requireStorableKey(key, entry.first);
    }
    VlRecordField field = record.getField(key);
    if (!field.isValid()) {
        if (map.empty() && !writeWhenEmpty) {
            return;
        }
        field = record.getOrCreateField(key);
    }
    field.makeSubrecord(vl_record::kNewTocSlots);
    VlRecord sub(VlRecord::kUnbound);
    field.openSubrecord(sub);
    mergeWalkRecordMap(
        sub, map.begin(), map.end(), [](const auto& entry) { return makeUtf8String(entry.first); },
        [&writeEntry](VlRecordMapWalk& walk, VlRecordField* existing, auto* entry) {
            if (entry == nullptr) {
                existing->setValue(VlValue(), vl_record::kKeepFlags);
            } else if (existing != nullptr) {
                writeEntry(*existing, entry->second);
            } else {
                VlRecordField created = walk.insertField(makeUtf8String(entry->first).c_str());
                writeEntry(created, entry->second);
            }
        });
}

}  // namespace vl_map_field
