/*
 * Moves one scalar member between an object and its record, with ex.isLoading() choosing the
 * direction in each function. Saving writes straight to the field; loading first puts the member
 * in an empty state or reads into a local, works out a status, and leaves it to failIfUnread to
 * raise anything but kRead. The unsigned loads share readUInt, and the signed one is built on the
 * 32-bit unsigned exchange.
 */
#include "framework/auth/vl_field_exchange.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

namespace vl_exchange {
namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.record_exchange");

void failIfUnread(const char* key, int status) {
    if (status == kRead) {
        return;
    }
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(s_log, VlRecordException(std::u16string(text.view())));
}

// Separates a field that is not there from one that does not convert, so the exception can tell
// the two apart. The zero set first is what the caller gets for an absent field.
int readUInt(const VlRecord& record, const char* key, uint64_t& out) {
    out = 0;
    const VlRecordField field = record.getField(key);
    if (!field.isValid()) {
        return kAbsent;
    }
    return field.getUInt64(out) ? kRead : kWrongKind;
}

}  // namespace

void exchangeString(const char* key, std::u16string& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setString(member);
        return;
    }
    member.clear();
    const VlRecordField field = ex.record->getField(key);
    int status = kAbsent;
    if (field.isValid()) {
        VlValue value;
        status = field.getValue(value) && value.getString(member) ? kRead : kWrongKind;
    }
    failIfUnread(key, status);
}

void exchangeUInt16(const char* key, uint16_t& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setUInt32(member);
        return;
    }
    uint64_t value = 0;
    const int status = readUInt(*ex.record, key, value);
    // The narrowing is unchecked: a stored 65537 loads as 1. The member is assigned before the
    // status is tested, so an absent field leaves it 0 when the exception goes out.
    member = static_cast<uint16_t>(value);
    failIfUnread(key, status);
}

void exchangeUInt32(const char* key, uint32_t& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setUInt32(member);
        return;
    }
    uint64_t value = 0;
    const int status = readUInt(*ex.record, key, value);
    member = static_cast<uint32_t>(value);
    failIfUnread(key, status);
}

void exchangeUInt64(const char* key, uint64_t& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setUInt64(member);
        return;
    }
    const int status = readUInt(*ex.record, key, member);
    failIfUnread(key, status);
}

// Serves both directions without asking which one runs: a save copies back the bits it started
// from, so the member does not change. On a load that throws, the last line is not reached and the
// member keeps its former value.
void exchangeInt32AsUInt(const char* key, int32_t& member, VlRecordExchange& ex) {
    uint32_t bits = static_cast<uint32_t>(member);
    exchangeUInt32(key, bits, ex);
    member = static_cast<int32_t>(bits);
}

void exchangeBool(const char* key, bool& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setBool(member);
        return;
    }
    member = false;
    const VlRecordField field = ex.record->getField(key);
    int status = kAbsent;
    if (field.isValid()) {
        status = field.getBool(member) ? kRead : kWrongKind;
    }
    failIfUnread(key, status);
}

}  // namespace vl_exchange
