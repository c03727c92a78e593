/*
 * Reports record errors through one shared logger and reads text out of blocks. A field's name
 * takes two steps: slot 0 of the field block gives the offset of a second block, whose data is the
 * name.
 */
#include "framework/record/vl_record_block.h"

#include <cstring>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"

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

const char* fieldName(const VlContigBuf& buf, uint32_t field) {
    return blockText(buf, blockAt(buf, blockAt(buf, field).slot(buf, 0)));
}

const char* blockText(const VlContigBuf& buf, const VlRecordBlock& block) {
    if (block.dataLength() == 0) {
        throwPastEnd();
    }
    const char* text =
        reinterpret_cast<const char*>(buf.rangeAt(block.dataOffset, block.dataLength()));
    // The search ends with the block, so a NUL found only in a following block does not count.
    if (std::memchr(text, 0, block.dataLength()) == nullptr) {
        throwPastEnd();
    }
    return text;
}
