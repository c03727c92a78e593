// mergeWalkRecordMap: one walk over a map-valued field's sub-record and an in-memory map, for
// the writers that keep a map in a record as one field per entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/record/vl_record.h"

// The walk's view for the visitor: the sub-record and the position a new field goes to.
class VlRecordMapWalk {
  public:
    explicit VlRecordMapWalk(VlRecord& subrecord) : m_subrecord(subrecord) {}

    VlRecord& subrecord() { return m_subrecord; }
    // Creates the field `name` (which must sort at the walk's position: the key of the entry
    // being visited) and steps past it, so the walk stays on the same existing field.
    VlRecordField insertField(const char* name) { return m_subrecord.createField(name, m_index++); }
    uint32_t index() const { return m_index; }
    void advance() { ++m_index; }

  private:
    VlRecord& m_subrecord;
    uint32_t m_index = 0;
};

// Walks the sub-record's fields (in name order) and the entries [begin, end) (in ascending
// order of keyOf(entry), the entry's key as UTF-8 bytes) together and calls
//   visitor(walk, field, entry)
// once for every key on either side: `field` is a pointer to the field or null, `entry` a
// pointer to the entry or null. Keys are compared as byte strings (strcmp), which is the
// record's own order; the map's order must agree with it. A visitor that writes a map-only entry
// calls walk.insertField with the entry's key.
template <class Iterator, class KeyOf, class Visitor>
void mergeWalkRecordMap(VlRecord& subrecord, Iterator begin, Iterator end, KeyOf keyOf,
                        Visitor visitor) {
    VlRecordMapWalk walk(subrecord);
    Iterator entry = begin;
    for (;;) {
        const bool recordDone = walk.index() >= subrecord.fieldCount();
        const bool mapDone = entry == end;
        if (recordDone && mapDone) {
            return;
        }
        if (recordDone) {
            visitor(walk, static_cast<VlRecordField*>(nullptr), &*entry);
            ++entry;
            continue;
        }
        VlRecordField field = subrecord.getFieldAt(walk.index());
        if (mapDone) {
            visitor(walk, &field, static_cast<decltype(&*entry)>(nullptr));
            walk.advance();
            continue;
        }
        const std::string key = keyOf(*entry);
        const int order = std::strcmp(field.getName(), key.c_str());
        if (order < 0) {
            visitor(walk, &field, static_cast<decltype(&*entry)>(nullptr));
            walk.advance();
        } else if (order == 0) {
            visitor(walk, &field, &*entry);
            walk.advance();
            ++entry;
        } else {
            visitor(walk, static_cast<VlRecordField*>(nullptr), &*entry);
            ++entry;
        }
    }
}
