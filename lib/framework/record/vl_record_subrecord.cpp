// Records inside fields: sub-records in the same buffer, embedded records in binary values,
// objects and string sets stored through them, and the change and sync state of whole trees.
#include <cstring>

#include "framework/object/vl_object.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

namespace {

// True when `data` is a whole serialised record (header included) rather than a bare tree.
bool isSerialisedForm(const uint8_t* data, uint64_t length) {
    // The size test comes first because the length bytes and the tag are read next without further
    // checks.
    if (length < kHeaderSize) {
        return false;
    }
    // The first four bytes hold the length, most significant first: 00 00 01 2C announces 300, and
    // only a value of exactly 300 bytes that also carries the tag passes.
    const uint32_t announced = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                               (uint32_t{data[2]} << 8) | uint32_t{data[3]};
    return announced == length && std::memcmp(data + kTagOffset, kTag, kTagSize) == 0;
}

}  // namespace

// The slot is shared, not the bytes copied, so a record bound to a field's slot writes into that
// field's buffer. The root is taken as given; callers check foreign bytes beforehand.
void VlRecord::bindTo(VlRecordBufSlotPtr slot, uint32_t root) {
    m_slot = std::move(slot);
    m_root = root;
    loadType();
}

// Accepts both forms a binary value may hold. A bare tree has its root at offset 0, which is where
// setSubrecord puts it by compacting into an empty buffer.
void VlRecord::readEmbedded(VlRecord& target, const uint8_t* data, uint64_t length) {
    auto buffer = std::make_shared<VlContigBuf>();
    if (length > 0) {
        buffer->assign(data, length);
    }
    if (isSerialisedForm(data, length)) {
        parse(target, std::move(buffer));
        return;
    }
    // Checked whole before binding: a cycle or an overrun is rejected here, never followed.
    validateBlock(*buffer, 0, 1);
    if (blockAt(*buffer, 0).type != kRecordBlock) {
        throwRecordError(u"invalid record: root is not a record block");
    }
    // The target is assigned last, so a bare tree that is rejected leaves it as it was.
    VlRecord bound(kUnbound);
    bound.bindTo(std::make_shared<VlRecordBufSlot>(std::move(buffer)), 0);
    target = bound;
}

VlRecordField VlRecord::getFieldAt(uint32_t index) const {
    requireBound(u"invalid record header, no TOC block");
    return VlRecordField(m_slot, fieldOffsetAt(m_slot->bytes(), m_root, index));
}

// A field with any bit of the mask set is skipped together with everything below it; a mask of 0
// skips nothing. Only sub-records in the same buffer are descended into; an embedded record counts
// through its binary field's own dirty state.
bool VlRecord::hasChanges(uint8_t mask) const {
    for (VlRecordFieldIterator it = fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if ((field.getFlags() & mask) != 0) {
            continue;
        }
        if (field.isDirty()) {
            return true;
        }
        VlRecord sub(kUnbound);
        if (field.getType() == kKindRecord && field.openSubrecord(sub) && sub.hasChanges(mask)) {
            return true;
        }
    }
    return false;
}

bool VlRecord::isInSync() const {
    for (VlRecordFieldIterator it = fieldsBegin(); it.isValid(); ++it) {
        if (!it.loadCurrent().isInSync()) {
            return false;
        }
    }
    return true;
}

// Local and manually resolved fields count as in sync without a look at their revision or at what
// lies below them.
bool VlRecordField::isInSync() const {
    if ((getFlags() & (kFlagLocal | kFlagManuallyResolved)) != 0) {
        return true;
    }
    VlRevision rev;
    getRevision(rev);
    // Volume and number must both agree: master 7/120 against current 7/121 is out of sync.
    if (rev.masterVolume != rev.currentVolume || rev.masterNumber != rev.currentNumber) {
        return false;
    }
    VlRecord sub(VlRecord::kUnbound);
    return getType() != kKindRecord || !openSubrecord(sub) || sub.isInSync();
}

// A field that already holds a sub-record keeps it with its fields, and the slot count is then
// ignored.
void VlRecordField::makeSubrecord(uint32_t slots) {
    if (getType() == kKindRecord) {
        return;
    }
    VlContigBuf& buf = m_slot->writable();
    const auto record =
        static_cast<uint32_t>(buf.allocateBlock(kRecordBlock, kRecordSlotCount, 0, 0));
    const auto toc = static_cast<uint32_t>(buf.allocateBlock(kTocBlock, slots, kTocDataSize, 0));
    buf.setSubOffset(record, kRecordTocSlot, toc);
    // The field is pointed at the new record only after both blocks exist and are linked, so a
    // failed allocation leaves the old value in place. The block is looked up by offset here,
    // after the allocations. The old value block merely becomes unreachable and is dropped by the
    // next compaction.
    buf.putU32(blockAt(buf, m_offset).slotPosition(kFieldValueSlot), record);
    markChanged();
}

bool VlRecordField::openSubrecord(VlRecord& record) const {
    if (getType() != kKindRecord) {
        record = VlRecord();
        return false;
    }
    record.bindTo(m_slot, valueOffset());
    return true;
}

// The result tells whether the field held a record, not whether anything changed. What the
// callback returns matters only for an embedded record, where true means store it back.
bool VlRecordField::editRecord(const std::function<bool(VlRecord&)>& edit) {
    const int kind = getType();
    if (kind == kKindRecord) {
        VlRecord sub(VlRecord::kUnbound);
        if (!openSubrecord(sub)) {
            return false;
        }
        edit(sub);  // a view in this field's own buffer: its changes are the parent's
        return true;
    }
    if (kind != kKindBinary) {
        return false;
    }
    // A binary value that reads as a record is read as one wherever a sub-record is expected
    // (getSubrecord): what it holds is edited as well.
    VlRecord embedded(VlRecord::kUnbound);
    // Only the decoding is guarded, so an exception thrown by the callback still reaches the
    // caller.
    try {
        getSubrecord(embedded);
    } catch (const VlException&) {
        return false;  // plain bytes
    }
    // The embedded record was decoded apart from the field, so edits are lost unless written back.
    // The revision is read before the store and restored after it, and kEmbedRecord keeps the
    // value binary.
    if (edit(embedded)) {
        VlRevision revision;
        getRevision(revision);
        setSubrecord(embedded, static_cast<uint8_t>(getFlags() | kEmbedRecord));
        setRevision(revision);
    }
    return true;
}

// The record gets a slot of its own over the field's buffer, whereas openSubrecord shares the
// field's slot; changes meant for the parent must go through openSubrecord. Binary bytes that are
// not a record end in an exception, not in false.
bool VlRecordField::getSubrecord(VlRecord& record) const {
    const int kind = getType();
    if (kind == kKindRecord) {
        record.bindTo(std::make_shared<VlRecordBufSlot>(m_slot->buffer()), valueOffset());
        return true;
    }
    if (kind == kKindBinary) {
        VlValue value;
        getValue(value);
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        value.getBinary(data, length);
        VlRecord::readEmbedded(record, data, length);
        return true;
    }
    record = VlRecord();
    return false;
}

// A null field succeeds with a null pointer, so callers must test the pointer as well as the
// result. Null is handled first because getSubrecord would answer false for it.
bool VlRecordField::getOwnedSubrecord(std::unique_ptr<VlRecord>& record) const {
    record.reset();
    if (getType() == kKindNull) {
        return true;
    }
    auto sub = std::make_unique<VlRecord>(VlRecord::kUnbound);
    if (!getSubrecord(*sub)) {
        return false;
    }
    record = std::move(sub);
    return true;
}

void VlRecordField::setSubrecord(const VlRecord& source, uint8_t flags) {
    requireValid();
    // A source in this very buffer would see its own bytes change under the merge; a copy keeps
    // the old buffer while this slot moves to a private one.
    const VlRecord from(source);
    // kEmbedRecord only selects this branch and is masked out of the flags passed on with the
    // value.
    if ((flags & kEmbedRecord) != 0) {
        VlContigBuf tree;
        from.compactInto(tree);
        VlValue value;
        value.setBinary(tree.data(), tree.size());
        setValue(value, static_cast<uint8_t>(flags & ~kEmbedRecord));
        return;
    }
    // An existing sub-record is merged into rather than replaced; a new one starts with one slot
    // per source field.
    makeSubrecord(from.fieldCount());
    VlRecord dest(VlRecord::kUnbound);
    openSubrecord(dest);
    if (!(dest.getObjectType() == from.getObjectType())) {
        dest.setObjectType(from.getObjectType(), true);
        markChanged();
    }
    VlRecord::mergeFieldsInto(from, dest);
    setFlags(flags);
}

// Walks both field lists in name order: destination-only fields become null, source-only
// fields are created, then each source value (or sub-record, recursively) is stored over the
// destination's.
void VlRecord::mergeFieldsInto(const VlRecord& from, VlRecord& dest) {
    // Both lists must be sorted by strcmp. With source b, c and destination a, c, d: a becomes
    // null, b is created at index 1, c is matched at index 2 and overwritten, and the tail loop
    // nulls d. The destination count is read afresh each time because createField adds to it.
    uint32_t d = 0;
    const uint32_t sourceCount = from.fieldCount();
    for (uint32_t s = 0; s < sourceCount; ++s) {
        const VlRecordField source = from.getFieldAt(s);
        const char* name = source.getName();
        for (; d < dest.fieldCount(); ++d) {
            VlRecordField only = dest.getFieldAt(d);
            if (std::strcmp(only.getName(), name) >= 0) {
                break;
            }
            only.setValue(VlValue(), kKeepFlags);
        }
        VlRecordField target;
        if (d < dest.fieldCount() && std::strcmp(dest.getFieldAt(d).getName(), name) == 0) {
            target = dest.getFieldAt(d);
        } else {
            target = dest.createField(name, d);
        }
        ++d;
        copyFieldValue(source, target);
    }
    for (; d < dest.fieldCount(); ++d) {
        dest.getFieldAt(d).setValue(VlValue(), kKeepFlags);
    }
}

// Recurses through setSubrecord for nested records, so removed fields become null at every depth.
void VlRecord::copyFieldValue(const VlRecordField& source, VlRecordField& target) {
    const uint8_t flags = source.getFlags();
    if (source.getType() == kKindRecord) {
        VlRecord sub(kUnbound);
        source.openSubrecord(sub);
        target.setSubrecord(sub, flags);
        return;
    }
    VlValue value;
    source.getValue(value);
    target.setValue(value, flags);
}

bool VlRecordField::loadObject(VlObject& object) const {
    VlRecord record(VlRecord::kUnbound);
    if (!getSubrecord(record)) {
        return false;
    }
    object.load(record);
    return true;
}

// True with a null object means the field is null; false means another kind of value or that no
// object could be created. Unreadable binary bytes throw.
bool VlRecordField::getObject(std::unique_ptr<VlObject>& object) const {
    object.reset();
    const int kind = getType();
    if (kind == kKindNull) {
        return true;
    }
    if (kind != kKindRecord && kind != kKindBinary) {
        return false;
    }
    VlRecord record(VlRecord::kUnbound);
    getSubrecord(record);
    object = VlObjectManager::instance().createObject(record);
    return object != nullptr;
}

// Without kEmbedRecord the object saves straight into the field's sub-record, and no merge nulls
// the fields it leaves unwritten.
void VlRecordField::setObject(VlObject& object, uint8_t flags) {
    if ((flags & kEmbedRecord) != 0) {
        VlRecord record;
        object.save(record);
        setSubrecord(record, flags);
        return;
    }
    makeSubrecord(kNewTocSlots);
    VlRecord sub(VlRecord::kUnbound);
    openSubrecord(sub);
    const VlObjectType type = object.getObjectType();
    // A type already present is kept; the object's type only fills an empty one.
    if (sub.getObjectType().empty() && !type.empty()) {
        sub.setObjectType(type);
        markChanged();
    }
    object.save(sub);
    setFlags(flags);
}

bool VlRecordField::readStringSet(std::set<std::u16string>& set) const {
    set.clear();
    VlRecord record(VlRecord::kUnbound);
    if (!getSubrecord(record)) {
        return false;
    }
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        // A null value (a removed member) and a field without a value both read as kind null.
        if (field.getType() != kKindNull) {
            std::u16string name;
            utf8ToWide(field.getName(), name);
            set.insert(std::move(name));
        }
    }
    return true;
}

// Members are stored as field names; false is just a non-null placeholder. Writing {b, c} over {a,
// b} leaves a as a null field, which readStringSet skips.
void VlRecordField::writeStringSet(const std::set<std::u16string>& set) {
    VlRecord record;
    for (const std::u16string& member : set) {
        record.getOrCreateField(makeUtf8String(member)).setBool(false);
    }
    setSubrecord(record, kKeepFlags);
}

std::string makeUtf8String(const std::u16string& text) {
    return wideToUtf8String(text);
}

// Returns 0 for a sub-record, 1 for a field that does not read as one and 2 for a missing field;
// the output is reset for 1 and 2.
int getSubrecordField(const VlRecord& record, const char* name, VlRecord& out) {
    const VlRecordField field = record.getField(name);
    if (!field.isValid()) {
        out = VlRecord();
        return 2;
    }
    try {
        if (field.getSubrecord(out)) {
            return 0;
        }
    } catch (const VlException&) {
        // Logged where it was raised; an unreadable embedded record is simply not a sub-record.
    }
    out = VlRecord();
    return 1;
}
