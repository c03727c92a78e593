/*
 * Exchanges capability maps and byte lists as nested sub-records, choosing load or save by
 * ex.isLoading(). The strict loaders empty their target first, open the container through
 * openContainer() and report failures through raiseStatus(), so a throw leaves no stale content.
 * The optional variant opens the field itself, because it reports a missing or unreadable one as
 * nullopt instead of throwing. Byte loaders and savers agree on element names through
 * listIndexName().
 */
#include "framework/message/vl_handshake_fields.h"

#include <algorithm>
#include <cstdio>

#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace {

constexpr uint8_t kAbsent = 2;
constexpr uint8_t kWrongKind = 1;

VlLogger* exchangeLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record_exchange");
    return s_log;
}

// `status` is an unsigned char type, so the stream's unsigned integral overload prints it as a
// number, as in "failed with status 2".
[[noreturn]] void raiseStatus(const char* key, uint8_t status) {
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(exchangeLog(), VlRecordException(text.str()));
}

// The container's sub-record, or a raised status: 2 absent, 1 not a sub-record.
VlRecord openContainer(const char* key, const VlRecord& record) {
    const VlRecordField field = record.getField(key);
    if (!field.isValid()) {
        raiseStatus(key, kAbsent);
    }
    VlRecord sub(VlRecord::kUnbound);
    bool opened = false;
    try {
        opened = field.getSubrecord(sub);
    } catch (const VlException&) {
        // An embedded record that does not parse is a field of the wrong kind.
    }
    // The flag covers both failures, a false return and a swallowed exception, so each ends as
    // status 1.
    if (!opened) {
        raiseStatus(key, kWrongKind);
    }
    return sub;
}

void loadCapabilities(const char* key, const VlRecord& record, VlCapabilityMap& map) {
    map.clear();
    const VlRecord sub = openContainer(key, record);
    for (VlRecordFieldIterator it = sub.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (field.getType() == vl_record::kKindNull) {
            continue;
        }
        VlCapability capability;
        bool loaded = false;
        try {
            loaded = field.loadObject(capability);
        } catch (const VlException&) {
        }
        if (!loaded) {
            // Entries loaded before the bad one are dropped too, so no partial map is left behind.
            map.clear();
            raiseStatus(key, kWrongKind);
        }
        std::u16string entryKey;
        utf8ToWide(field.getName(), entryKey);
        // The field's name decides the map key; the capability's own "key" is not compared with
        // it.
        map[entryKey] = capability;
    }
}

void saveCapabilities(const char* key, VlRecord& record, VlCapabilityMap& map) {
    VlRecord sub;
    for (auto& [entryKey, capability] : map) {
        sub.getOrCreateField(makeUtf8String(entryKey)).setObject(capability);
    }
    record.getOrCreateField(key).setSubrecord(sub);
}

void loadBytes(const char* key, const VlRecord& record, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const VlRecord sub = openContainer(key, record);
    // Every byte has its own field, so the sequence cannot be longer than the field count.
    const uint32_t fields = sub.fieldCount();
    for (uint32_t index = 0; index < fields; ++index) {
        uint64_t value = 0;
        if (!sub.getField(listIndexName(index)).getUInt64(value)) {
            break;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
}

// Bytes 65 and 66 become "0000000000" = 65, "0000000001" = 66 and a null "0000000002"; an empty
// vector gives just a null "0000000000".
void saveBytes(const char* key, VlRecord& record, const std::vector<uint8_t>& bytes) {
    VlRecord sub;
    uint32_t index = 0;
    for (uint8_t byte : bytes) {
        sub.getOrCreateField(listIndexName(index++)).setUInt32(byte);
    }
    sub.getOrCreateField(listIndexName(index)).setValue(VlValue());
    record.getOrCreateField(key).setSubrecord(sub);
}

}  // namespace

std::string listIndexName(uint32_t index) {
    // The largest index, 4294967295, has ten digits, so it fits with its terminator.
    char name[16];
    std::snprintf(name, sizeof name, "%010u", index);
    return name;
}

void exchangeCapabilityMap(const char* key, VlCapabilityMap& map, VlRecordExchange& ex) {
    if (ex.isLoading()) {
        loadCapabilities(key, *ex.record, map);
    } else {
        saveCapabilities(key, *ex.record, map);
    }
}

void exchangeByteSequence(const char* key, std::vector<uint8_t>& bytes, VlRecordExchange& ex) {
    if (ex.isLoading()) {
        loadBytes(key, *ex.record, bytes);
    } else {
        saveBytes(key, *ex.record, bytes);
    }
}

void exchangeOptionalByteSequence(const char* key, std::optional<std::vector<uint8_t>>& bytes,
                                  size_t maxBytes, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        if (bytes) {
            saveBytes(key, *ex.record, *bytes);
        }
        return;
    }
    // Any early return below therefore leaves nullopt, not an earlier value.
    bytes.reset();
    const VlRecordField field = ex.record->getField(key);
    VlRecord sub(VlRecord::kUnbound);
    bool opened = false;
    try {
        opened = field.isValid() && field.getSubrecord(sub);
    } catch (const VlException&) {
        // Not a sequence: as if absent.
    }
    if (!opened) {
        return;
    }
    std::vector<uint8_t> loaded;
    // The closing null field counts as well: 32 bytes make 33 fields, and the loop stops at the
    // null one. With maxBytes 64, a sequence of 65 bytes is cut to 64.
    const uint32_t fields = std::min<uint64_t>(sub.fieldCount(), maxBytes);
    for (uint32_t index = 0; index < fields; ++index) {
        uint64_t value = 0;
        if (!sub.getField(listIndexName(index)).getUInt64(value)) {
            break;
        }
        loaded.push_back(static_cast<uint8_t>(value));
    }
    // An empty list gets here too and gives an empty vector, which stays distinct from nullopt.
    bytes = std::move(loaded);
}
