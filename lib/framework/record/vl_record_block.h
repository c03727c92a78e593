// Reading the frame of one block, and the other helpers internal to the record code.
#pragma once

#include <cstdint>

#include "framework/buffer/vl_contig_buf.h"

class VlLogger;
class VlValue;

// The logger every record throw is reported on ("framework.record").
VlLogger* recordLogger();

// Raises VlRecordException with `message`, logged on recordLogger().
[[noreturn]] void throwRecordError(const char16_t* message);

// The parts of one block. Every part lies inside [offset, end): the slot count and the slots
// were checked against the block's own length, not only against the buffer.
struct VlRecordBlock {
    uint64_t offset = 0;  // where the length code starts
    uint64_t end = 0;     // one past the block's last byte
    uint8_t type = 0;
    uint64_t slotCount = 0;
    uint64_t slotsOffset = 0;  // first slot
    uint64_t dataOffset = 0;   // data runs from here to `end`

    uint64_t dataLength() const { return end - dataOffset; }
    uint64_t slotPosition(uint64_t i) const { return slotsOffset + 4 * i; }
    // Slot i, or 0 when the block has no slot i.
    uint32_t slot(const VlContigBuf& buf, uint64_t i) const {
        return i < slotCount ? buf.getU32(slotPosition(i)) : 0;
    }
};

enum class VlBlockFrame {
    kOk,
    kWraps,       // offset + total size does not fit the 32-bit offsets of the format
    kPastBuffer,  // the block ends beyond the buffer
    kMalformed,   // no type byte, or the slot count or slots run past the block's length
};

// Raises VlContigBufException "offset is passed the end of buffer" (logged like every throw).
[[noreturn]] void throwPastEnd();

// True when a whole length code starts at `pos` and ends at or before `end`.
inline bool varlenFits(const VlContigBuf& buf, uint64_t pos, uint64_t end) {
    if (pos >= end || end > buf.size()) {
        return false;
    }
    return pos + VlContigBuf::varlenCodeSize(buf.getU8(pos)) <= end;
}

// Decodes the block at `offset`. Raises VlContigBufException when `offset` or the length code
// lies outside the buffer; every other fault is reported by the result. Inline: every field
// look-up decodes several blocks.
inline VlBlockFrame readBlockFrame(const VlContigBuf& buf, uint64_t offset, VlRecordBlock& block) {
    uint64_t pos = offset;
    const uint64_t length = buf.getVarlen(pos);
    if (length > 0xFFFFFFFFull - pos) {
        return VlBlockFrame::kWraps;
    }
    block.offset = offset;
    block.end = pos + length;
    if (block.end > buf.size()) {
        return VlBlockFrame::kPastBuffer;
    }
    // Type byte, then the slot count code, both inside the block.
    if (length < 2) {
        return VlBlockFrame::kMalformed;
    }
    block.type = buf.getU8(pos);
    ++pos;
    if (!varlenFits(buf, pos, block.end)) {
        return VlBlockFrame::kMalformed;
    }
    const uint64_t slotCount = buf.getVarlen(pos);
    if (slotCount > (block.end - pos) / 4) {
        return VlBlockFrame::kMalformed;
    }
    block.slotCount = slotCount;
    block.slotsOffset = pos;
    block.dataOffset = pos + 4 * slotCount;
    return VlBlockFrame::kOk;
}

// readBlockFrame that accepts only a sound block: anything else raises VlContigBufException
// "offset is passed the end of buffer" (a read past what the block holds).
inline VlRecordBlock blockAt(const VlContigBuf& buf, uint64_t offset) {
    VlRecordBlock block;
    if (readBlockFrame(buf, offset, block) != VlBlockFrame::kOk) {
        throwPastEnd();
    }
    return block;
}

// The NUL-terminated text at the start of a block's data; the NUL must lie inside the block,
// else VlContigBufException "offset is passed the end of buffer". Points into `buf`.
const char* blockText(const VlContigBuf& buf, const VlRecordBlock& block);

// The name of the field block at `field` (a C string inside `buf`).
const char* fieldName(const VlContigBuf& buf, uint32_t field);

// `value` as the record dumps and the merge log show it. The reader accepts value blocks whose
// data their kind cannot read (a time shorter than 12 bytes, a bool without its byte, a text
// without its NUL, an integer of another width); such a value is shown by its raw bytes, as a
// binary value, so that logging a record never fails where reading it did not.
VlValue valueAsDumped(const VlValue& value);
