#include "framework/record/fuzz/record_exercise.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

namespace {

// Reads everything a caller could read from one field and folds it into `out`.
void readField(const VlRecordField& field, std::string& out) {
    out += field.getName();
    out += static_cast<char>(field.getFlags());
    out += static_cast<char>(field.getType());
    VlRevision revision;
    field.getRevision(revision);
    out += std::to_string(revision.masterVolume) + "." + std::to_string(revision.masterNumber) +
           "." + std::to_string(revision.currentVolume) + "." +
           std::to_string(revision.currentNumber);
    int64_t i = 0;
    uint64_t u = 0;
    bool b = false;
    VlPath path;
    out += field.getInt64(i) ? std::to_string(i) : "-";
    out += field.getUInt64(u) ? std::to_string(u) : "-";
    out += field.getBool(b) ? (b ? "T" : "F") : "-";
    out += field.getPath(path) ? "p" : "-";
    VlValue value;
    if (field.getValue(value)) {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        value.getBinary(bytes, length);
        // A block of no value type (a TOC used as a value) is rewritten by compaction, so only
        // real value data takes part in the comparison.
        if (value.getKind() != 8) {
            out.append(reinterpret_cast<const char*>(bytes), length);
        }
        std::string narrow;
        if (value.getNarrowString(narrow)) {
            out += narrow;
        }
        VlTimestamp time;
        if (value.getTime(time)) {
            out += std::to_string(time.seconds);
        }
    }
    out += '\n';
}

// Every field, each read on its own so that a value error in one does not hide the others.
std::string readAll(const VlRecord& record) {
    std::string out;
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        try {
            readField(it.loadCurrent(), out);
        } catch (const VlContigBufException&) {
            out += "value error\n";
        }
    }
    return out;
}

// The whole-tree operations, then every field read as a record (sub-records in place, binary
// values as embedded records, which must be rejected cleanly when they are not sound).
void exerciseTree(const VlRecord& record, int depth) {
    try {
        record.hasChanges(0);
        record.isInSync();
        std::u16string text;
        record.dump(text);
        record.dumpXml(text, 0);
    } catch (const VlException&) {
        // a malformed value block surfaces when it is read
    }
    if (depth > 4) {
        return;
    }
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        try {
            VlRecord sub(VlRecord::kUnbound);
            if (it.loadCurrent().getSubrecord(sub)) {
                exerciseTree(sub, depth + 1);
            }
        } catch (const VlException&) {
        }
    }
}

}  // namespace

bool exerciseRecordBytes(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<VlContigBuf>();
    bytes->assign(data, size);
    VlRecord record(VlRecord::kUnbound);
    try {
        VlRecord::parse(record, bytes);
    } catch (const VlRecordException&) {
        return false;
    } catch (const VlContigBufException&) {
        return false;
    } catch (const VlIncompatibleVersionException&) {
        return false;
    }
    exerciseTree(record, 0);
    const std::string before = readAll(record);
    VlRecord copy(record);
    copy.serialize();
    if (readAll(copy) != before) {
        std::abort();  // serialising changed what the record says
    }
    // Values carried into another record (a merge over the stored copy, as a save or a sync
    // does) must never make that record's walks run away. A malformed block met on the way (a
    // sub-record's type text without its end, say) may surface as the usual errors.
    try {
        VlRecord stored(copy);
        VlRecord::resolveConflicts({VlConflictContext::kLocalSave, 1}, record, stored);
        stored.serialize();
    } catch (const VlRecordException&) {
    } catch (const VlContigBufException&) {
    }
    const VlContigBufPtr once = copy.getBuffer();
    copy.serialize();
    const VlContigBufPtr& twice = copy.getBuffer();
    if (once->size() != twice->size() ||
        (once->size() > 0 && std::memcmp(once->data(), twice->data(), once->size()) != 0)) {
        std::abort();  // serialising a serialised record must give the same bytes
    }
    return true;
}
