// VlRecordExchangeT: moving object members into and out of record fields.
//
// A class's exchange makes one call per member, naming its key, so the same list serves both
// directions of the VlRecordExchange it is given:
//
//   void VlVersion::exchange(VlRecordExchange& ex) {
//       VlObject::exchange(ex);
//       VlRecordExchangeT::exchange("major", m_major, ex);
//       ...
//   }
//
// Forms, chosen by the member's type (overloads):
// - strict `exchange`: on load the field must exist with the member's kind, else
//   VlRecordException "exchange of <key> failed with status <s>" (1 another kind or a badly sized
//   value, 2 absent); on save the field is created when missing and written with its flags kept
//   (a new field has flags 0).
// - lenient `exchangeWithDefault` (and exchangeOptionalBool, exchangePreferenceFlag): on load a
//   missing or unreadable field gives the default and raises nothing; on save a field is written
//   with `flags` when it exists, and is created only when the member differs from the default.
//   The lenient text form with the empty default is exchangeWithDefault(key, text, u"", flags).
// - `read` helpers answer the read status (0 read, 1 another kind, 2 absent) and set the member
//   to its type's zero on failure; `write` helpers create the field and store with flags kept.
//
// Unsigned 8/16/32-bit members are kept in uint fields and signed 32-bit ones in int fields; on
// load the low bits of the stored 64-bit value are taken. Keys are field names (UTF-8).
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"
#include "framework/record/vl_record_format.h"
#include "framework/value/vl_timestamp.h"

class VlPath;
class VlRecord;

class VlRecordExchangeT {
  public:
    // Read statuses.
    static constexpr uint8_t kRead = 0;
    static constexpr uint8_t kWrongKind = 1;
    static constexpr uint8_t kAbsent = 2;

    // Strict forms.
    static void exchange(const char* key, uint8_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, uint16_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, uint32_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, int32_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, int64_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, uint64_t& member, VlRecordExchange& ex);
    static void exchange(const char* key, bool& member, VlRecordExchange& ex);
    static void exchange(const char* key, VlPath& member, VlRecordExchange& ex);
    static void exchange(const char* key, VlTimestamp& member, VlRecordExchange& ex);
    // The whole object as the sub-record of the field: loaded into `member` (its class stays as
    // declared) by VlRecordField::loadObject, saved by VlRecordField::setObject (flags kept).
    static void exchange(const char* key, VlObject& member, VlRecordExchange& ex);
    // Text has a strict form (exchangeString) and a lenient one (exchangeWithDefault); name the
    // one meant.
    static void exchange(const char* key, std::u16string& member, VlRecordExchange& ex) = delete;

    static void exchangeInt(const char* key, int32_t& member, VlRecordExchange& ex) {
        exchange(key, member, ex);
    }
    static void exchangeBool(const char* key, bool& member, VlRecordExchange& ex) {
        exchange(key, member, ex);
    }
    static void exchangePath(const char* key, VlPath& member, VlRecordExchange& ex) {
        exchange(key, member, ex);
    }
    static void exchangeTime(const char* key, VlTimestamp& member, VlRecordExchange& ex) {
        exchange(key, member, ex);
    }
    static void exchangeString(const char* key, std::u16string& member, VlRecordExchange& ex);
    // The datastore object's path field "p".
    static void exchangePathP(VlPath& member, VlRecordExchange& ex) { exchange("p", member, ex); }

    // Lenient forms.
    static void exchangeWithDefault(const char* key, uint32_t& member, uint32_t def, uint8_t flags,
                                    VlRecordExchange& ex);
    static void exchangeWithDefault(const char* key, int64_t& member, int64_t def, uint8_t flags,
                                    VlRecordExchange& ex);
    static void exchangeWithDefault(const char* key, std::u16string& member,
                                    const std::u16string& def, uint8_t flags, VlRecordExchange& ex);
    static void exchangeOptionalBool(const char* key, bool& member, bool def, uint8_t flags,
                                     VlRecordExchange& ex);
    // A time member; the all-zero time is the usual default (no field for a time never set).
    static void exchangeWithDefault(const char* key, VlTimestamp& member, const VlTimestamp& def,
                                    uint8_t flags, VlRecordExchange& ex);

    // Read helpers.
    static uint8_t read(const VlRecord& record, const char* key, uint8_t& member);
    static uint8_t read(const VlRecord& record, const char* key, uint16_t& member);
    static uint8_t read(const VlRecord& record, const char* key, uint32_t& member);
    static uint8_t read(const VlRecord& record, const char* key, int32_t& member);
    static uint8_t read(const VlRecord& record, const char* key, int64_t& member);
    static uint8_t read(const VlRecord& record, const char* key, uint64_t& member);
    static uint8_t read(const VlRecord& record, const char* key, bool& member);
    static uint8_t read(const VlRecord& record, const char* key, VlPath& member);
    static uint8_t read(const VlRecord& record, const char* key, VlTimestamp& member);
    static uint8_t read(const VlRecord& record, const char* key, std::u16string& member);
    static uint8_t readBool(const VlRecord& record, const char* key, bool& member) {
        return read(record, key, member);
    }
    static uint8_t readPath(const VlRecord& record, const char* key, VlPath& member) {
        return read(record, key, member);
    }
    static uint8_t readString(const VlRecord& record, const char* key, std::u16string& member) {
        return read(record, key, member);
    }

    // Write helpers (field created when missing, flags kept).
    static void write(VlRecord& record, const char* key, int64_t value);
    static void writeBool(VlRecord& record, const char* key, bool value);
    // The save half of the lenient uint32 form: nothing when the field is absent and `value`
    // equals `def`, else stored with `flags`.
    static void write(VlRecord& record, const char* key, uint32_t value, uint32_t def,
                      uint8_t flags);
    // The same for a signed 32-bit value in an int field.
    static void writeIntWithDefault(VlRecord& record, const char* key, int32_t value, int32_t def,
                                    uint8_t flags);
};

// The lenient form of a signed 32-bit member in an int field; saving always keeps the flags.
void exchangePreferenceFlag(const char* key, int32_t& member, int32_t def, VlRecordExchange& ex);
