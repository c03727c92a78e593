// Strict member <-> field exchange for the scalar kinds the framework's own objects hold.
//
// Each function moves one member in the direction of the exchange: on save it creates the field
// when missing and stores the member with the field's flags kept (a new field has flags 0); on
// load it reads the field and throws VlRecordException "exchange of <key> failed with status
// <s>" when the field is absent (2) or holds another kind or a badly sized value (1).
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"

namespace vl_exchange {

// Read statuses.
constexpr int kRead = 0;
constexpr int kWrongKind = 1;
constexpr int kAbsent = 2;

// String field.
void exchangeString(const char* key, std::u16string& member, VlRecordExchange& ex);
// Uint fields; on load the low bits of the stored value are kept.
void exchangeUInt16(const char* key, uint16_t& member, VlRecordExchange& ex);
void exchangeUInt32(const char* key, uint32_t& member, VlRecordExchange& ex);
void exchangeUInt64(const char* key, uint64_t& member, VlRecordExchange& ex);
// A signed member kept in a uint field as its 32-bit pattern (-1 is stored as 4294967295).
void exchangeInt32AsUInt(const char* key, int32_t& member, VlRecordExchange& ex);
// Bool field.
void exchangeBool(const char* key, bool& member, VlRecordExchange& ex);

}  // namespace vl_exchange
