// VlRecord: the set of named, typed fields in which every stored object and message body lives.
//
// A record is a working buffer (a VlContigBuf shared through a VlRecordBufSlot), the offset of
// its root record block and its object type. Edits append blocks and rewrite slots in place;
// `serialize` rewrites the reachable blocks into the compact serialised form. Copies share the
// buffer until one of them changes (copy-on-write), so copying a record costs no bytes.
//
// Threading: a record and the field handles made from it are used by one thread at a time.
// Copies may be handed to other threads: every change first makes the buffer private, and the
// buffer's reference count is atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/buffer/vl_serializable.h"
#include "framework/object/vl_object_type.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_incompatible_version_exception.h"
#include "framework/record/vl_record_field.h"
#include "framework/record/vl_record_field_iterator.h"
#include "framework/record/vl_record_format.h"

class VlBufReader;
class VlBufWriter;
class VlLogMsg;

// Who merges a record over a stored version of itself (VlRecord::resolveConflicts).
struct VlConflictContext {
    static constexpr int kLocalSave = 0;        // in-memory record over the client's store
    static constexpr int kServerLocalSave = 1;  // the same on a server's store
    static constexpr int kSyncUpload = 2;       // client record over the server's copy
    static constexpr int kSyncDownload = 3;     // server record over the client's copy

    int mode = kLocalSave;  // any other value accepts nothing
    // The merging volume; it becomes the current volume of every field the merge changes.
    uint32_t volumeId = 0;
};

// Bytes handed to VlRecord::deserialize. When `ownsMemory` is true, [begin, capacityEnd) is a
// std::malloc block that the record's new buffer adopts without copying.
struct VlRecordBytes {
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    uint8_t* capacityEnd = nullptr;
    bool ownsMemory = false;
};

class VlRecord : public VlSerializable {
  public:
    struct Unbound {};
    static constexpr Unbound kUnbound{};

    // A new empty record: a fresh buffer holding a record block at offset 0 and a TOC of 32 empty
    // slots; empty object type.
    VlRecord();
    // A record with no buffer, to be filled by read, parse, copyFrom or a sub-record read. Field
    // operations on it raise VlRecordException.
    explicit VlRecord(Unbound);
    // Shares the other record's buffer (no bytes are copied until one side changes).
    VlRecord(const VlRecord& other);
    VlRecord& operator=(const VlRecord& other);
    ~VlRecord() override;

    // Makes this record share `other`'s buffer, root and type, in a new slot: field handles
    // taken from this record before keep seeing the old buffer.
    void copyFrom(const VlRecord& other);

    bool isBound() const { return m_slot != nullptr; }

    // Drops every field and the type block (the type member is kept). An unbound record stays
    // unbound.
    void clear();

    // Points the root's type slot at a new string block holding the type's dotted text. An empty
    // type raises "tried to set object type to empty" unless `force`. Nothing changes when the
    // record already has an equal type.
    void setObjectType(const VlObjectType& type, bool force = false);
    const VlObjectType& getObjectType() const { return m_type; }
    // Reloads the type member from the root's type slot (empty when the slot is 0).
    void loadType();

    // The field called `name` (NUL-terminated UTF-8), or an invalid handle when there is none.
    // Raises "invalid record: bad toc" when the record has no usable TOC.
    VlRecordField getField(const char* name) const;
    VlRecordField getField(const std::string& name) const { return getField(name.c_str()); }
    // As getField; a missing field is created at its sorted place. Always a valid handle.
    VlRecordField getOrCreateField(const char* name);
    VlRecordField getOrCreateField(const std::string& name) {
        return getOrCreateField(name.c_str());
    }
    // Appends a name block and an empty field block (flags 0, no value, no revision) and inserts
    // it into the TOC at `index`, which must keep the names in order. The TOC grows to
    // max(2 x slots, 32) slots when full.
    VlRecordField createField(const char* name, uint32_t index);

    // Removes the field called `name` from this record (not from its sub-records); false when
    // there is none. What it held is unreachable, so a later serialize leaves it out.
    bool removeField(const char* name);

    // Number of fields. Raises "invalid record header, no TOC block" / "invalid record header,
    // no toc data" for a record block without a usable TOC.
    uint32_t fieldCount() const;
    // Iteration over the fields in name order.
    VlRecordFieldIterator fieldsBegin() const;
    VlRecordFieldIterator fieldsEnd() const;
    // The field at TOC position `index` (name order); "invalid record: bad toc" past the slots.
    VlRecordField getFieldAt(uint32_t index) const;

    // Removes every field whose flags share a bit with `mask`, wherever it is: in this record,
    // in its sub-records and in the records embedded in its binary values (such a value is
    // rewritten without them, keeping its flags and revision), each level through its own
    // fields' flags. Returns how many fields went. Raises VlRecordException "record nested too
    // deeply" past kMaxDropDepth levels of embedded records (nothing is then guaranteed of the
    // record), and the access errors of a damaged record. What it removes is unreachable, so
    // a later serialize leaves it out. Every field named in `alsoNamed` goes as well, at any
    // depth, whatever its flags.
    static constexpr int kMaxDropDepth = 32;
    uint32_t dropFlaggedFields(uint8_t mask, std::span<const char* const> alsoNamed = {});
    // As above, and every field kept, wherever it is, has its flags cut to `allowedFlags`: a
    // record another party sent keeps no flag that only the store may set.
    struct Dropped {
        uint32_t dropped = 0;  // fields removed
        uint32_t cut = 0;      // fields kept whose flags were cut
    };
    Dropped dropFlaggedFields(uint8_t mask, std::span<const char* const> alsoNamed,
                              uint8_t allowedFlags);

    // True when some field whose flags share no bit with `mask` was changed since it was last
    // saved (current volume 0), looking into sub-records at any depth; a masked field is skipped
    // with everything below it.
    bool hasChanges(uint8_t mask) const;
    // Every field in sync (VlRecordField::isInSync).
    bool isInSync() const;

    // The bracket dump: "[record otype='<type>'  <name>='<value dump>'.<mv>.<mn>.<cv>.<cn>]",
    // a sub-record field showing the sub-record's own bracket dump in place of the quoted value.
    void dump(std::u16string& out) const;
    // The XML dump at `indent` tabs: <record otype="..."> with one <field> per field (name,
    // kind, flags and revision as attributes; the value's XML or the sub-record's dump inside)
    // and </record>, one element per line. Names and type texts are escaped.
    void dumpXml(std::u16string& out, int indent) const;

    // Merges `from` (the incoming version) into `to` (the stored version, changed in place)
    // field by field, following the field revisions and flags for the context's mode, and writes
    // the new revision of every accepted field. Each decision is logged on
    // "framework.record.conflicts". Field access errors propagate; `to` keeps the fields merged
    // so far. Answers how many changes of `from` a manual resolution kept out
    // (VlMergeDecision::droppedChange): a save that must not be told done when any was.
    static uint32_t resolveConflicts(const VlConflictContext& context, const VlRecord& from,
                                     VlRecord& to);

    // Rewrites the record into the serialised form in a new buffer and rebinds the record to it
    // (validating the result). Other records sharing the old buffer keep it. On failure
    // ("invalid record: field has no data block" for a field never given a value, ...) the
    // record is unchanged.
    void serialize();
    // Appends the reachable block tree (TOCs cut to their used slots, identical value and
    // revision blocks written once) to `dest` and returns the offset of the copied root block.
    uint32_t compactInto(VlContigBuf& dest) const;

    // True while the record is bound to bytes that were parsed and not changed since, and whose
    // header describes exactly them: parsing the buffer's bytes again gives back this record.
    bool isInParsedForm() const;

    // Appends the serialised form to the stream, serialising first when the working buffer is
    // not in that form. Raises VlRecordException for a record that was never bound.
    void write(VlBufWriter& writer) override;
    // Reads one serialised record from the stream (its first u32 is its length) and parses it.
    // "invalid record: bad size" for a length below 4; VlIoException "Incomplete Read" when the
    // stream holds fewer bytes than announced (checked before anything is allocated). On any
    // failure this record is unchanged.
    void read(VlBufReader& reader) override;

    // Checks the header and the whole block tree of `bytes` and only then binds `target` to it
    // (new slot, root from the header, type from the root block). Raises VlRecordException,
    // VlIncompatibleVersionException for another major version, or VlContigBufException for
    // reads past the buffer; `target` is unchanged on failure.
    static void parse(VlRecord& target, VlContigBufPtr bytes);
    // As parse, for bytes that are an exact copy of bytes parse accepted before (the caller
    // vouches for that, with a checksum for instance): binds without walking the block tree
    // again. Raises what parse raises for a bad header.
    static void parseCopyOfParsed(VlRecord& target, VlContigBufPtr bytes);
    // As parse, for a byte block whose ownership passes to the call.
    static void deserialize(VlRecord& target, std::unique_ptr<VlRecordBytes> bytes);
    // Validates the block tree rooted at `offset` with the root at `depth`; raises
    // VlRecordException (or VlContigBufException for a length code cut off by the buffer's
    // end). Beyond the format's own rules it rejects what no sound writer makes and what the
    // writer could not copy faithfully: a block with sub-block slots reached twice, value and
    // revision blocks with slots, a TOC anywhere but in a record's first slot, and a record
    // type block without its NUL. So every tree it accepts serialises, and reads the same after.
    static void validateBlock(const VlContigBuf& buffer, uint32_t offset, uint32_t depth);

    // The working buffer (null for an unbound record) and the root block's offset in it.
    const VlContigBufPtr& getBuffer() const;
    uint32_t getRootOffset() const { return m_root; }

  private:
    friend class VlRecordFieldIterator;
    friend class VlRecordField;

    static void parseWith(VlRecord& target, VlContigBufPtr bytes, bool validateTree);
    // Rebinds this record to the record block at `root` of `slot` and loads its type.
    void bindTo(VlRecordBufSlotPtr slot, uint32_t root);
    // Reads the bytes of a binary value as a record: a whole serialised record, or a bare block
    // tree whose root record block is at offset 0. Validated before `target` is bound.
    static void readEmbedded(VlRecord& target, const uint8_t* data, uint64_t length);
    // The merge of VlRecordField::setSubrecord: `dest` ends with `from`'s values under `from`'s
    // names, plus null fields for the names `from` lacks.
    static void mergeFieldsInto(const VlRecord& from, VlRecord& dest);
    static void copyFieldValue(const VlRecordField& source, VlRecordField& target);

    // The TOC's used count ("invalid record header, ..." texts) and the field block at a TOC
    // position, for the record whose root block is at `root`.
    static uint32_t usedCount(const VlContigBuf& buffer, uint32_t root);
    static uint32_t fieldOffsetAt(const VlContigBuf& buffer, uint32_t root, uint32_t index);
    // Index of the lower bound of `name` in the TOC; `field` is the field's offset when the name
    // is there, else 0.
    uint32_t findField(const char* name, uint32_t& field) const;
    void insertIntoToc(uint32_t index, uint32_t field);
    // Takes the field at TOC position `index` out of the TOC (its blocks stay, unreachable).
    void removeFromToc(uint32_t index);
    // One walk of dropFlaggedFields: what goes, what flags stay, and the counts so far.
    struct Dropping {
        uint8_t mask;
        std::span<const char* const> named;
        uint8_t allowed;
        uint32_t dropped = 0;
        uint32_t cut = 0;
    };
    static constexpr uint8_t kAnyFlags = 0xFF;
    void dropFieldsAt(Dropping& dropping, int depth);
    uint32_t rootSlot(uint32_t slot) const;
    // The TOC block's offset, raising `noToc` when the root has none.
    uint32_t tocOffset(const char16_t* noToc) const;
    void requireBound(const char16_t* message) const;

    VlRecordBufSlotPtr m_slot;
    uint32_t m_root = 0;
    VlObjectType m_type;
};

// "null" for a null pointer, else the bracket dump.
VlLogMsg& operator<<(VlLogMsg& msg, const VlRecord* record);

// The UTF-8 text of a wide text (each UTF-16 unit encoded on its own), as field names are kept.
std::string makeUtf8String(const std::u16string& text);

// Reads the sub-record held by the field `name` of `record` into `out`: 0 read; 1 the field
// exists but holds no readable sub-record; 2 the field is absent. In both failure cases `out` is
// an empty record. Never throws for a missing, mistyped or unreadable field.
int getSubrecordField(const VlRecord& record, const char* name, VlRecord& out);
