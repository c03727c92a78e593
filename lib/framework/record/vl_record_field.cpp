/*
 * Reads and writes one field of a record in place: a handle keeps just the slot and a block
 * offset, and looks its blocks up in the slot's buffer on each call. Typed getters go through
 * getValue, which hands out a value sharing that buffer. Typed setters build a VlValue and end in
 * setValue, which appends the block, repoints the field's value slot, applies the flags and marks
 * the field changed. Writes first ask the slot for writable(), and since that can switch buffers,
 * block positions are resolved again afterwards.
 */
#include "framework/record/vl_record_field.h"

#include "framework/path/vl_path.h"
#include "framework/record/vl_record_block.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

namespace {
constexpr const char16_t* kInvalidField = u"invalid field object";

// Field kind of a value slot's block type.
int kindOfBlock(uint8_t type) {
    // Types outside this list, kBinaryBlock among them, report kKindBinary.
    switch (type) {
        case kNullBlock:
            return kKindNull;
        case kIntBlock:
            return kKindInt;
        case kUIntBlock:
            return kKindUInt;
        case kBoolBlock:
            return kKindBool;
        case kTimeBlock:
            return kKindTime;
        case kStringBlock:
            return kKindString;
        case kPathBlock:
            return kKindPath;
        case kRecordBlock:
            return kKindRecord;
        default:
            return kKindBinary;
    }
}

// The value a scalar setter builds before setValue copies its block into the record: one per
// thread, its buffer reused from call to call (after setValue nothing else holds it; a setter
// reached while one is under way finds it held and writes into a new buffer).
VlValue& scratchValue() {
    thread_local VlValue t_value;
    return t_value;
}

// The reference is to the thread's scratch value, so it holds these bits only until the next use
// of scratchValue on this thread.
const VlValue& integerValue(uint64_t bits, uint8_t blockType) {
    VlValue& value = scratchValue();
    value.setInteger(bits, blockType);
    return value;
}
}  // namespace

const VlContigBuf& VlRecordField::bytes() const {
    requireValid();
    return m_slot->bytes();
}

void VlRecordField::requireValid() const {
    if (!isValid()) {
        throwRecordError(kInvalidField);
    }
}

const char* VlRecordField::getName() const {
    return fieldName(bytes(), m_offset);
}

uint8_t VlRecordField::getFlags() const {
    const VlContigBuf& buf = bytes();
    const VlRecordBlock field = blockAt(buf, m_offset);
    // The flags are the first data byte of the field block; without this check an empty block
    // would yield a byte lying past its end.
    if (field.dataLength() < 1) {
        throwRecordError(kInvalidField);
    }
    return buf.getU8(field.dataOffset);
}

void VlRecordField::setFlags(uint8_t flags) {
    // Only exactly 0x80 keeps the flags. Mixed with other bits it is masked away: 0x81 stores
    // 0x01, and kEmbedRecord alone (0x20) stores 0.
    if (flags == kKeepFlags) {
        requireValid();
        return;
    }
    const uint8_t stored = flags & kStoredFlagsMask;
    // Unchanged flags return before writable(), so a shared buffer is not copied for nothing.
    if (getFlags() == stored) {
        return;
    }
    VlContigBuf& buf = m_slot->writable();
    buf.putU8(blockAt(buf, m_offset).dataOffset, stored);
}

uint32_t VlRecordField::valueOffset() const {
    const VlContigBuf& buf = bytes();
    return blockAt(buf, m_offset).slot(buf, kFieldValueSlot);
}

int VlRecordField::getType() const {
    const uint32_t value = valueOffset();
    if (value == 0) {
        return kKindNull;
    }
    return kindOfBlock(blockAt(m_slot->bytes(), value).type);
}

bool VlRecordField::getValue(VlValue& value) const {
    if (!isValid()) {
        value.reset();
        return false;
    }
    const uint32_t offset = valueOffset();
    if (offset == 0) {
        value.reset();
        return true;
    }
    // A sub-record leaves `value` untouched, while an invalid handle resets it, so a caller must
    // go by the result.
    if (blockAt(m_slot->bytes(), offset).type == kRecordBlock) {
        return false;
    }
    value.share(m_slot->buffer(), offset);
    return true;
}

bool VlRecordField::getInt64(int64_t& out) const {
    uint64_t bits = 0;
    VlValue value;
    const bool ok = getValue(value) && value.getInteger(kIntBlock, bits);
    out = ok ? static_cast<int64_t>(bits) : 0;
    return ok;
}

bool VlRecordField::getUInt64(uint64_t& out) const {
    VlValue value;
    out = 0;
    return getValue(value) && value.getInteger(kUIntBlock, out);
}

bool VlRecordField::getInt16(int16_t& out) const {
    int64_t wide = 0;
    const bool ok = getInt64(wide);
    // Narrowing does not affect the result: a stored 70000 gives 4464 (70000 - 65536) and still
    // answers true.
    out = static_cast<int16_t>(wide);
    return ok;
}

bool VlRecordField::getUInt16(uint16_t& out) const {
    uint64_t wide = 0;
    const bool ok = getUInt64(wide);
    out = static_cast<uint16_t>(wide);
    return ok;
}

bool VlRecordField::getBool(bool& out) const {
    VlValue value;
    out = false;
    return getValue(value) && value.getBool(out);
}

bool VlRecordField::getPath(VlPath& out) const {
    VlValue value;
    if (getValue(value)) {
        return value.getPath(out);
    }
    out = VlPath();
    return false;
}

void VlRecordField::setUInt8(uint8_t v) {
    setValue(integerValue(v, kUIntBlock));
}
void VlRecordField::setUInt16(uint16_t v) {
    setValue(integerValue(v, kUIntBlock));
}
void VlRecordField::setUInt32(uint32_t v, uint8_t flags) {
    setValue(integerValue(v, kUIntBlock), flags);
}
void VlRecordField::setUInt64(uint64_t v) {
    setValue(integerValue(v, kUIntBlock));
}
void VlRecordField::setInt16(int16_t v) {
    // Sign-extended to 64 bits: -2 is stored as 0xFFFFFFFFFFFFFFFE, which getInt64 casts back to
    // -2.
    setValue(integerValue(static_cast<uint64_t>(static_cast<int64_t>(v)), kIntBlock));
}
void VlRecordField::setInt32(int32_t v) {
    setValue(integerValue(static_cast<uint64_t>(static_cast<int64_t>(v)), kIntBlock));
}
void VlRecordField::setInt64(int64_t v, uint8_t flags) {
    setValue(integerValue(static_cast<uint64_t>(v), kIntBlock), flags);
}

void VlRecordField::setBool(bool v, uint8_t flags) {
    VlValue& value = scratchValue();
    value.setBool(v);
    setValue(value, flags);
}

void VlRecordField::setPath(const VlPath& path, uint8_t flags) {
    VlValue& value = scratchValue();
    value.setPath(path);
    setValue(value, flags);
}

void VlRecordField::setOptionalPath(const VlPath* path) {
    if (path == nullptr) {
        setValue(VlValue());
    } else {
        setPath(*path, kKeepFlags);
    }
}

void VlRecordField::setTime(const VlTimestamp& time, uint8_t flags) {
    VlValue& value = scratchValue();
    value.setTime(time);
    setValue(value, flags);
}

void VlRecordField::setString(const std::u16string& text, uint8_t flags) {
    VlValue value;
    value.setString(text);
    setValue(value, flags);
}

void VlRecordField::setNarrowString(const std::string& text) {
    VlValue value;
    value.setString(text);
    setValue(value);
}

void VlRecordField::setValue(const VlValue& value, uint8_t flags) {
    (void)getFlags();  // raises for an invalid handle or a field block without its flags byte
    // A value that points into this very buffer would be invalidated by the growth below.
    VlValue own = value;
    if (own.buffer() != nullptr && own.buffer() == m_slot->buffer()) {
        own.compact();
    }
    // A field without a revision block reads as current volume 0, so it counts as dirty and skips
    // the comparison: its value is written even when equal.
    if (!isDirty() && valueOffset() != 0) {
        // Lives only in this block: it shares the slot's buffer, and if it were still held at
        // writable() below, the slot would have to copy all its bytes.
        VlValue current;
        bool kindsMatch = false;
        // getValue answers false for a sub-record, so a sub-record is replaced without being
        // compared.
        if (getValue(current) && VlValue::equals(current, own, kindsMatch)) {
            return;
        }
    }
    VlContigBuf& buf = m_slot->writable();
    const auto block = static_cast<uint32_t>(own.copyBlockTo(buf));
    // The slot position is looked up after the append, in the buffer as it now stands. The former
    // value block stays where it was, no longer referenced by this field.
    buf.putU32(blockAt(buf, m_offset).slotPosition(kFieldValueSlot), block);
    setFlags(flags);
    markChanged();
}

void VlRecordField::getRevision(VlRevision& out) const {
    const VlContigBuf& buf = bytes();
    out = VlRevision();
    const uint32_t offset = blockAt(buf, m_offset).slot(buf, kFieldRevisionSlot);
    if (offset == 0) {
        return;
    }
    const VlRecordBlock block = blockAt(buf, offset);
    if (block.dataLength() == 0) {
        throwRecordError(u"invalid revision block");
    }
    // Storage order of the numbers; setRevision writes them in the same order, and the two lists
    // must stay in step.
    uint32_t* parts[] = {&out.masterVolume, &out.masterNumber, &out.currentVolume,
                         &out.currentNumber};
    uint64_t pos = block.dataOffset;
    for (uint32_t* part : parts) {
        // Every number must lie inside the block, not merely inside the buffer.
        if (!varlenFits(buf, pos, block.end)) {
            out = VlRevision();
            throwRecordError(u"invalid revision block");
        }
        *part = static_cast<uint32_t>(buf.getVarlen(pos));
    }
}

void VlRecordField::setRevision(const VlRevision& revision) {
    requireValid();
    VlContigBuf& buf = m_slot->writable();
    uint32_t block = 0;
    // With all four numbers zero, `block` stays 0 and the slot is emptied, which getRevision reads
    // back as all zero.
    if (!revision.isZero()) {
        const uint32_t parts[] = {revision.masterVolume, revision.masterNumber,
                                  revision.currentVolume, revision.currentNumber};
        // The block is allocated uninitialised, so this sum must equal exactly what the putVarlen
        // loop writes.
        uint64_t length = 0;
        for (uint32_t part : parts) {
            length += VlContigBuf::varlenSize(part);
        }
        block = static_cast<uint32_t>(
            buf.allocateBlock(kRevisionBlock, 0, length, VlContigBuf::kLeaveDataUninitialised));
        uint64_t pos = blockAt(buf, block).dataOffset;
        for (uint32_t part : parts) {
            buf.putVarlen(pos, part);
        }
    }
    buf.putU32(blockAt(buf, m_offset).slotPosition(kFieldRevisionSlot), block);
}

// Turns (3, 7, 3, 7) into (3, 7, 0, 7). A volume already 0 writes nothing, so repeated changes do
// not append further revision blocks.
void VlRecordField::markChanged() {
    VlRevision revision;
    getRevision(revision);
    if (revision.currentVolume != 0) {
        revision.currentVolume = 0;
        setRevision(revision);
    }
}

// Goes through getRevision, so an invalid handle or a malformed revision block raises here too.
bool VlRecordField::isDirty() const {
    VlRevision revision;
    getRevision(revision);
    return revision.currentVolume == 0;
}
