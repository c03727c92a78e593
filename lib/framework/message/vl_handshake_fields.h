// The two composite field kinds of the handshake bodies: the capability map and the byte
// sequence. Both are strict exchanges in the manner of VlRecordExchangeT: a load that fails
// throws VlRecordException "exchange of <key> failed with status <n>".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/message/vl_capability.h"

struct VlRecordExchange;

// Entries by key; the hello exchange uses the single key "velmorant.agent".
using VlCapabilityMap = std::map<std::u16string, VlCapability>;

// The field holds a sub-record (written without an object type) with one field per entry,
// named by the entry's key, holding the capability's own record. Loading empties the map, then
// adds an entry for every field that holds a value (a null field is skipped). Status 2: the
// field is absent; status 1: it holds no sub-record, or an entry does not load as a capability
// (the map is then left empty).
void exchangeCapabilityMap(const char* key, VlCapabilityMap& map, VlRecordExchange& ex);

// The field holds a sub-record (written without an object type) with one uint field per byte,
// named by the byte's index in ten zero-padded decimal digits, and after the last byte one
// null field named by the next index. Loading empties the sequence and takes bytes in index
// order up to the first index whose field is absent, null or not a uint. Status 2: the field is
// absent; status 1: it holds no sub-record.
void exchangeByteSequence(const char* key, std::vector<uint8_t>& bytes, VlRecordExchange& ex);
// The same field where a peer may leave it out (one that does not know it): loading gives
// nullopt for a field that is absent or holds no sub-record, and at most `maxBytes` bytes (a
// longer sequence is cut); saving writes the field only when the member holds a sequence (an
// empty one too).
void exchangeOptionalByteSequence(const char* key, std::optional<std::vector<uint8_t>>& bytes,
                                  size_t maxBytes, VlRecordExchange& ex);

// The field name of element `index` of a list: ten decimal digits, zero-padded.
std::string listIndexName(uint32_t index);
