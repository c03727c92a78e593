#include "framework/record/vl_record_block.h"

#include <cstring>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"

namespace {
// Bytes of a length code, from its first byte.
uint64_t varlenWidth(uint8_t first) {
    switch (first) {
        case 0xFF:
            return 3;
        case 0xFE:
            return 5;
        case 0xFD:
            return 9;
        default:
            return 1;
    }
}
}  // namespace

VlLogger* recordLogger() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record");
    return s_log;
}

void throwRecordError(const char16_t* message) {
    VL_THROW(recordLogger(), VlRecordException(message));
}

void throwPastEnd() {
    VL_THROW(recordLogger(), VlContigBufException(std::u16string(VlContigBufException::kPastEnd)));
}

uint32_t VlRecordBlock::slot(const VlContigBuf& buf, uint64_t i) const {
    return i < slotCount ? buf.getU32(slotPosition(i)) : 0;
}

const char* fieldName(const VlContigBuf& buf, uint32_t field) {
    return blockText(buf, blockAt(buf, blockAt(buf, field).slot(buf, 0)));
}

bool varlenFits(const VlContigBuf& buf, uint64_t pos, uint64_t end) {
    return pos < end && end <= buf.size() && pos + varlenWidth(buf.getU8(pos)) <= end;
}

VlBlockFrame readBlockFrame(const VlContigBuf& buf, uint64_t offset, VlRecordBlock& block) {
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

VlRecordBlock blockAt(const VlContigBuf& buf, uint64_t offset) {
    VlRecordBlock block;
    if (readBlockFrame(buf, offset, block) != VlBlockFrame::kOk) {
        throwPastEnd();
    }
    return block;
}

const char* blockText(const VlContigBuf& buf, const VlRecordBlock& block) {
    if (block.dataLength() == 0) {
        throwPastEnd();
    }
    const char* text =
        reinterpret_cast<const char*>(buf.rangeAt(block.dataOffset, block.dataLength()));
    if (std::memchr(text, 0, block.dataLength()) == nullptr) {
        throwPastEnd();
    }
    return text;
}
