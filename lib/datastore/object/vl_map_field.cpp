/*
 * Supplies the non-template half of keeping an ordered map in a record: it turns read statuses
 * into exceptions, vets keys and converts single entries. The header's templates walk the record
 * and take entry converters like these as callbacks. A reader answers false for a bad entry, on
 * which readMapField gives up the whole map; a writer overwrites the one field it is handed.
 */
#include "datastore/object/vl_map_field.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"

namespace vl_map_field {

namespace {

// The strict exchange's own logger: a strict map field fails like any strict field.
VlLogger* exchangeLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record_exchange");
    return s_log;
}

VlLogger* objectLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_object");
    return s_log;
}

bool holdsRecord(const VlRecordField& field) {
    const int kind = field.getType();
    return kind == vl_record::kKindRecord || kind == vl_record::kKindBinary;
}

}  // namespace

void raiseUnlessRead(const char* key, int status) {
    if (status == kRead) {
        return;
    }
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(exchangeLog(), VlRecordException(text.str()));
}

void requireStorableKey(const char* fieldKey, const std::u16string& mapKey) {
    if (mapKey.find(u'\0') == std::u16string::npos) {
        return;
    }
    VlLogMsg text;
    text << u"map key holds a NUL character: " << fieldKey;
    VL_THROW(objectLog(), VlRecordException(text.str()));
}

bool readMaskEntry(const VlRecordField& field, uint32_t& mask) {
    uint64_t value = 0;
    if (!field.getUInt64(value)) {
        return false;
    }
    // The cast drops the high half instead of rejecting it: a stored 0x100000003 reads as 3.
    mask = static_cast<uint32_t>(value);
    return true;
}

void writeMaskEntry(VlRecordField& field, uint32_t mask) {
    field.setUInt32(mask, vl_record::kKeepFlags);
}

bool readObjectEntry(const VlRecordField& field, const VlObjectType& expected, VlObject& value) {
    if (!holdsRecord(field)) {
        return false;
    }
    try {
        VlRecord sub(VlRecord::kUnbound);
        // Checked before load, so a record of an unrelated type leaves the value untouched; a
        // subtype of the expected type passes.
        if (!field.getSubrecord(sub) || !sub.getObjectType().isA(expected.getTypeName())) {
            return false;
        }
        // A throw midway can leave the value partly filled, so callers must discard it on false,
        // as readMapField does.
        value.load(sub);
        return true;
    } catch (const VlException&) {
        // Logged where it was raised; the caller treats the entry as malformed.
        return false;
    }
}

void writeObjectEntry(VlRecordField& field, VlObject& value) {
    if (field.getType() == vl_record::kKindRecord) {
        VlRecord sub(VlRecord::kUnbound);
        field.openSubrecord(sub);
        // A stored subtype of the value's type is kept; an unrelated type, or a mere base type, is
        // nulled first.
        if (!sub.getObjectType().isA(value.getObjectType().getTypeName())) {
            field.setValue(VlValue(), vl_record::kKeepFlags);
        }
    }
    // Anything else (null, a scalar, an embedded record) is replaced by a fresh sub-record.
    field.setObject(value, vl_record::kKeepFlags);
}

}  // namespace vl_map_field
