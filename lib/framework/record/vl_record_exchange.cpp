/*
 * Moves single values between object members and named record fields, in the direction the
 * VlRecordExchange asks for. The typed overloads are thin: they pick a getter or setter and hand
 * it to one of two shared templates, `strict` or `lenient`. Loading in both goes through the
 * `read` overloads, which answer a status; `strict` turns a failure into an exception, while
 * `lenient` replaces it with the default. Object members take a path of their own, since they are
 * loaded and saved as sub-records.
 */
#include "framework/record/vl_record_exchange.h"

#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

namespace {

using X = VlRecordExchangeT;

VlLogger* exchangeLogger() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record_exchange");
    return s_log;
}

// Raising here ends a strict load at the first bad field. Members loaded before it keep their new
// values, so the object is left partly loaded.
void raiseUnless(const char* key, uint8_t status) {
    if (status == X::kRead) {
        return;
    }
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(exchangeLogger(), VlRecordException(text.str()));
}

// Looks the field up and reads it with `get` (which answers false for another kind).
template <class T, class Get>
uint8_t readField(const VlRecord& record, const char* key, T& member, Get get) {
    const VlRecordField field = record.getField(key);
    if (field.isValid() && get(field, member)) {
        return X::kRead;
    }
    // The member is reset even when `get` ran and failed, so neither an old value nor a
    // half-written one is left behind. Whether the field was valid then separates a wrong kind
    // from an absent field.
    member = T();
    return field.isValid() ? X::kWrongKind : X::kAbsent;
}

// Reads through a 64-bit getter and narrows afterwards without a range check. A stored 300 read
// into a uint8_t gives 44 (300 - 256), and the status is still kRead. On failure the wide value is
// 0, and so is the member.
template <class Narrow, class Wide>
uint8_t readLowBits(const VlRecord& record, const char* key, Narrow& member,
                    bool (VlRecordField::*get)(Wide&) const) {
    Wide wide = 0;
    const uint8_t status = readField(
        record, key, wide, [get](const VlRecordField& f, Wide& out) { return (f.*get)(out); });
    member = static_cast<Narrow>(wide);
    return status;
}

// Strict exchange through a read helper and a field setter.
template <class T, class Set>
void strict(const char* key, T& member, VlRecordExchange& ex, Set set) {
    // On load the member has already been set to its type's zero when the exception leaves. Saving
    // does not compare the member with anything, so zero values are written too.
    if (ex.isLoading()) {
        raiseUnless(key, X::read(*ex.record, key, member));
    } else {
        set(ex.record->getOrCreateField(key), member);
    }
}

// Lenient exchange: `set` stores with the given flags.
template <class T, class Set>
void lenient(const char* key, T& member, const T& def, VlRecordExchange& ex, Set set) {
    if (ex.isLoading()) {
        // An absent field and one of another kind are treated alike. The read has zeroed the
        // member by then, so the default must be assigned afterwards.
        if (X::read(*ex.record, key, member) != X::kRead) {
            member = def;
        }
        return;
    }
    // The look-up does not create the field, which lets a default value leave the record
    // untouched. An existing field is written even when the member equals the default: with
    // default 0 and a stored 7, saving 0 must replace the 7, or the next load would bring it back.
    VlRecordField field = ex.record->getField(key);
    if (!field.isValid()) {
        if (member == def) {
            return;  // defaults take no field
        }
        field = ex.record->getOrCreateField(key);
    }
    set(field, member);
}

}  // namespace

uint8_t X::read(const VlRecord& record, const char* key, uint8_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getUInt64);
}
uint8_t X::read(const VlRecord& record, const char* key, uint16_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getUInt64);
}
uint8_t X::read(const VlRecord& record, const char* key, uint32_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getUInt64);
}
// Signed members use the signed getter, so a stored -1 narrows to -1.
uint8_t X::read(const VlRecord& record, const char* key, int32_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getInt64);
}
uint8_t X::read(const VlRecord& record, const char* key, int64_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getInt64);
}
uint8_t X::read(const VlRecord& record, const char* key, uint64_t& member) {
    return readLowBits(record, key, member, &VlRecordField::getUInt64);
}
// No narrowing is needed here, so the field's getter fills the member directly.
uint8_t X::read(const VlRecord& record, const char* key, bool& member) {
    return readField(record, key, member,
                     [](const VlRecordField& f, bool& out) { return f.getBool(out); });
}
uint8_t X::read(const VlRecord& record, const char* key, VlPath& member) {
    return readField(record, key, member,
                     [](const VlRecordField& f, VlPath& out) { return f.getPath(out); });
}
// The time is fetched as a VlValue first. If either step fails on a valid field, the status is
// kWrongKind and the member becomes a default VlTimestamp.
uint8_t X::read(const VlRecord& record, const char* key, VlTimestamp& member) {
    return readField(record, key, member, [](const VlRecordField& f, VlTimestamp& out) {
        VlValue value;
        return f.getValue(value) && value.getTime(out);
    });
}
uint8_t X::read(const VlRecord& record, const char* key, std::u16string& member) {
    return readField(record, key, member, [](const VlRecordField& f, std::u16string& out) {
        VlValue value;
        return f.getValue(value) && value.getString(out);
    });
}

// Saving uses the setter of the member's own width, while loading goes through the 64-bit getter,
// so a field stored at another width can still be read.
void X::exchange(const char* key, uint8_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, uint8_t v) { f.setUInt8(v); });
}
void X::exchange(const char* key, uint16_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, uint16_t v) { f.setUInt16(v); });
}
void X::exchange(const char* key, uint32_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, uint32_t v) { f.setUInt32(v); });
}
void X::exchange(const char* key, int32_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, int32_t v) { f.setInt32(v); });
}
void X::exchange(const char* key, int64_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, int64_t v) { f.setInt64(v); });
}
void X::exchange(const char* key, uint64_t& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, uint64_t v) { f.setUInt64(v); });
}
void X::exchange(const char* key, bool& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, bool v) { f.setBool(v); });
}
void X::exchange(const char* key, VlPath& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, const VlPath& v) { f.setPath(v); });
}
void X::exchange(const char* key, VlTimestamp& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, const VlTimestamp& v) { f.setTime(v); });
}
void X::exchangeString(const char* key, std::u16string& member, VlRecordExchange& ex) {
    strict(key, member, ex, [](VlRecordField f, const std::u16string& v) { f.setString(v); });
}

// Bypasses `strict` because a sub-record has no `read` overload. Unlike the other strict forms, a
// failed load does not reset the member here; what it then holds is up to loadObject.
void X::exchange(const char* key, VlObject& member, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setObject(member, kKeepFlags);
        return;
    }
    const VlRecordField field = ex.record->getField(key);
    // Stays kAbsent unless the field is found; loadObject's answer then decides between kRead and
    // kWrongKind.
    uint8_t status = kAbsent;
    if (field.isValid()) {
        status = field.loadObject(member) ? kRead : kWrongKind;
    }
    raiseUnless(key, status);
}

// The flags travel inside the lambda, because `lenient` calls its setter with only the field and
// the value. They have no effect on load.
void X::exchangeWithDefault(const char* key, uint32_t& member, uint32_t def, uint8_t flags,
                            VlRecordExchange& ex) {
    lenient(key, member, def, ex, [flags](VlRecordField f, uint32_t v) { f.setUInt32(v, flags); });
}
void X::exchangeWithDefault(const char* key, int64_t& member, int64_t def, uint8_t flags,
                            VlRecordExchange& ex) {
    lenient(key, member, def, ex, [flags](VlRecordField f, int64_t v) { f.setInt64(v, flags); });
}
void X::exchangeWithDefault(const char* key, std::u16string& member, const std::u16string& def,
                            uint8_t flags, VlRecordExchange& ex) {
    lenient(key, member, def, ex,
            [flags](VlRecordField f, const std::u16string& v) { f.setString(v, flags); });
}
void X::exchangeWithDefault(const char* key, VlTimestamp& member, const VlTimestamp& def,
                            uint8_t flags, VlRecordExchange& ex) {
    lenient(key, member, def, ex,
            [flags](VlRecordField f, const VlTimestamp& v) { f.setTime(v, flags); });
}
void X::exchangeOptionalBool(const char* key, bool& member, bool def, uint8_t flags,
                             VlRecordExchange& ex) {
    lenient(key, member, def, ex, [flags](VlRecordField f, bool v) { f.setBool(v, flags); });
}

// Takes no flags, so the setter is called without them, yet it follows the same default rule as
// the other lenient forms.
void exchangePreferenceFlag(const char* key, int32_t& member, int32_t def, VlRecordExchange& ex) {
    lenient(key, member, def, ex, [](VlRecordField f, int32_t v) { f.setInt32(v); });
}

// Makes no comparison with a default, so the field exists afterwards even for value 0.
void X::write(VlRecord& record, const char* key, int64_t value) {
    record.getOrCreateField(key).setInt64(value);
}
void X::writeBool(VlRecord& record, const char* key, bool value) {
    record.getOrCreateField(key).setBool(value);
}
// Builds a temporary save-direction exchange so that the default rule stays in `lenient` alone.
// `value` is a by-value parameter, which gives the member reference something to bind to.
void X::write(VlRecord& record, const char* key, uint32_t value, uint32_t def, uint8_t flags) {
    VlRecordExchange ex{&record, VlRecordExchange::kSave};
    exchangeWithDefault(key, value, def, flags, ex);
}
void X::writeIntWithDefault(VlRecord& record, const char* key, int32_t value, int32_t def,
                            uint8_t flags) {
    VlRecordExchange ex{&record, VlRecordExchange::kSave};
    lenient(key, value, def, ex,
            [flags](VlRecordField f, int32_t v) { f.setValue(VlValue(v), flags); });
}
