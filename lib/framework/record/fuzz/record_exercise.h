// Feeds arbitrary bytes through the record reader, every field getter, the dumps, the conflict
// merge and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VlRecordExercise {
    bool accepted = false;  // the reader took the bytes
    // Empty, or what went wrong with a record the reader took: it failed to serialise, read
    // differently once serialised, serialised twice to different bytes, failed to dump, or
    // merged differently (or failed to merge) with the conflicts log at its most verbose.
    std::string fault;
};

// Parses `data` as a serialised record. When it is accepted, every record reached from it (the
// record, its sub-records and the embedded records of its binary values, down to a few levels)
// is read through each field getter, dumped in both text forms, serialised and compared field
// by field (name, flags, revision, value block type and data bytes, sub-records in place) with
// what it held before, and serialised again to the same bytes. The record is also merged over
// an empty record and over its own serialised copy in the local-save and both sync modes, once
// with the "framework.record.conflicts" log off and once at level 11; the two merged records
// must be the same, and no merge may fail. The reader's errors (VlRecordException,
// VlContigBufException, VlIncompatibleVersionException) count as a rejection; a getter raising
// VlContigBufException on a value block whose data does not fit its kind is expected. Any other
// exception escapes.
VlRecordExercise exerciseRecordBytes(const uint8_t* data, size_t size);
