// VlRecordField: a handle to one field of a record, and the buffer slot records share with
// their handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/record/vl_record_format.h"
#include "framework/value/vl_timestamp.h"

class VlObject;
class VlPath;
class VlRecord;
class VlValue;

// The holder of one working buffer. A record, every field handle made from it and every
// sub-record view opened in it share one slot, so they all see each change; other records that
// share the VlContigBuf itself hold their own slots and keep the old bytes when this slot's
// owner changes (copy-on-write).
class VlRecordBufSlot {
  public:
    explicit VlRecordBufSlot(VlContigBufPtr buffer) : m_buffer(std::move(buffer)) {}

    const VlContigBufPtr& buffer() const { return m_buffer; }
    const VlContigBuf& bytes() const { return *m_buffer; }

    // The buffer, ready to be changed: when anything else (another slot, a value) holds it too,
    // the slot first switches to a private copy of all its bytes.
    VlContigBuf& writable();

    // True until the first change through writable(): the bytes are still those that were
    // parsed (so they can be written out as they are).
    bool isPristine() const { return m_pristine; }
    void setPristine(bool pristine) { m_pristine = pristine; }

  private:
    VlContigBufPtr m_buffer;
    bool m_pristine = false;
};

using VlRecordBufSlotPtr = std::shared_ptr<VlRecordBufSlot>;

// The four numbers of a field's revision: the last version agreed with the server (master) and
// the version of the current value (current); current volume 0 means changed since last saved.
struct VlRevision {
    uint32_t masterVolume = 0;
    uint32_t masterNumber = 0;
    uint32_t currentVolume = 0;
    uint32_t currentNumber = 0;

    bool isZero() const {
        return masterVolume == 0 && masterNumber == 0 && currentVolume == 0 && currentNumber == 0;
    }
    friend bool operator==(const VlRevision&, const VlRevision&) = default;
};

// A handle on one field block. It shares its record's slot, so it stays usable after the record
// object is gone and sees the record's later changes. A default handle is invalid; every
// operation on an invalid handle raises VlRecordException "invalid field object", except the
// typed getters, which answer false (an absent field).
//
// Setters take field flags: bits 0x0D are stored, vl_record::kKeepFlags (0x80) leaves the flags
// as they are. Every value change marks the field changed (current volume 0).
class VlRecordField {
  public:
    VlRecordField() = default;
    VlRecordField(VlRecordBufSlotPtr slot, uint32_t offset)
        : m_slot(std::move(slot)), m_offset(offset) {}

    bool isValid() const { return m_slot != nullptr && m_offset != 0; }
    uint32_t getOffset() const { return m_offset; }
    const VlRecordBufSlotPtr& getSlot() const { return m_slot; }

    // The field's name inside the buffer (valid while the buffer is unchanged).
    const char* getName() const;

    uint8_t getFlags() const;
    void setFlags(uint8_t flags);

    // The value kind: 0 without a value block yet, 6 for a sub-record, 8 for a block of no value
    // type, else the kind of the value block.
    int getType() const;

    // A handle on the value block (sharing the buffer); a null value when the field has no value
    // yet; false for a sub-record or an invalid handle.
    bool getValue(VlValue& value) const;

    // Typed getters: false and a zeroed output when the field is absent, of another kind or
    // badly sized. 16-bit forms give the low 16 bits.
    bool getInt64(int64_t& out) const;
    bool getUInt64(uint64_t& out) const;
    bool getInt16(int16_t& out) const;
    bool getUInt16(uint16_t& out) const;
    bool getBool(bool& out) const;
    bool getPath(VlPath& out) const;

    void setUInt8(uint8_t v);
    void setUInt16(uint16_t v);
    void setUInt32(uint32_t v, uint8_t flags = vl_record::kKeepFlags);
    void setUInt64(uint64_t v);
    void setInt16(int16_t v);
    void setInt32(int32_t v);
    void setInt64(int64_t v, uint8_t flags = vl_record::kKeepFlags);
    void setBool(bool v, uint8_t flags = vl_record::kKeepFlags);
    void setPath(const VlPath& path, uint8_t flags = vl_record::kKeepFlags);
    // A null value when `path` is null.
    void setOptionalPath(const VlPath* path);
    void setTime(const VlTimestamp& time, uint8_t flags = vl_record::kKeepFlags);
    void setString(const std::u16string& text, uint8_t flags = vl_record::kKeepFlags);
    void setNarrowString(const std::string& text);

    // Stores a copy of the value's block. A field that is not dirty and already holds an equal
    // value (same kind, same data bytes) is left alone, flags included, and a shared buffer is
    // not copied. Otherwise the block is appended, the flags applied and the field marked changed.
    void setValue(const VlValue& value, uint8_t flags = vl_record::kKeepFlags);

    // Sets current volume to 0 when it is not (current number stays).
    void markChanged();
    // All zero without a revision block; "invalid revision block" for a block without data.
    void getRevision(VlRevision& out) const;
    // An all-zero revision removes the revision block.
    void setRevision(const VlRevision& revision);
    bool isDirty() const;
    // Flagged local or manually resolved, or master equal to current; a sub-record field also
    // needs every field of its sub-record in sync.
    bool isInSync() const;

    // Sub-records. A field holds a sub-record as a record block inside the same buffer, or an
    // embedded record as a binary value (vl_record::kEmbedRecord).

    // Unless the field already holds a sub-record: a new one with a TOC of `slots` empty slots;
    // the field is marked changed.
    void makeSubrecord(uint32_t slots);
    // Binds `record` to the sub-record inside this field's slot: changes through it change the
    // parent. False, and `record` rebound to a fresh empty record, when there is no sub-record.
    bool openSubrecord(VlRecord& record) const;
    // A separate record: for a sub-record, a new slot sharing the buffer; for a binary value,
    // the bytes copied and read as a record. The binary may hold a compacted tree without header
    // (root at offset 0) or a whole serialised record (it starts with a u32 equal to its size
    // and the tag); either is validated before use, so a cycle or an overrun raises
    // VlRecordException rather than being followed. False, and `record` rebound to a fresh
    // empty record, for any other kind.
    bool getSubrecord(VlRecord& record) const;
    // Edits the record the field holds in place: a sub-record through a view of this field's
    // buffer, a record embedded in a binary value written back (keeping the field's flags and
    // revision) when `edit` answers that it changed something. False, with `edit` not called,
    // when the field holds no record (plain bytes included).
    bool editRecord(const std::function<bool(VlRecord&)>& edit);
    // Null field: `record` reset, true. Otherwise a new record filled by getSubrecord (reset
    // again when that fails).
    bool getOwnedSubrecord(std::unique_ptr<VlRecord>& record) const;
    // With kEmbedRecord in `flags`: the record compacted without header into a binary value
    // (the other flag bits applied). Without: the field becomes a sub-record that takes the
    // source's type and values under the source's names; fields the source lacks stay as null
    // fields. Revisions are not copied; changed fields are marked changed. A source that lives
    // in this field's own buffer is copied first.
    void setSubrecord(const VlRecord& record, uint8_t flags = vl_record::kKeepFlags);

    // Objects stored in fields (see VlObject).
    // Loads `object` from the sub-record or embedded record; false when there is none.
    bool loadObject(VlObject& object) const;
    // Replaces `object`: none for a null field (true); for a sub-record or embedded record a new
    // object of the record's type made by VlObjectManager and loaded (true); false otherwise.
    bool getObject(std::unique_ptr<VlObject>& object) const;
    // With kEmbedRecord: the object saved into a new record stored by setSubrecord. Without:
    // saved into this field's sub-record (made when missing, given the object's type when it has
    // none), keeping fields the object does not write.
    void setObject(VlObject& object, uint8_t flags = vl_record::kKeepFlags);

    // A set of texts as a sub-record with one field per member (named by its UTF-8 text,
    // holding false). Reading collects the names of the fields that are not null; false (and an
    // empty set) when the field holds no sub-record.
    bool readStringSet(std::set<std::u16string>& set) const;
    void writeStringSet(const std::set<std::u16string>& set);

  private:
    const VlContigBuf& bytes() const;
    void requireValid() const;
    uint32_t valueOffset() const;

    VlRecordBufSlotPtr m_slot;
    uint32_t m_offset = 0;
};
