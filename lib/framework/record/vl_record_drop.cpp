// Removing fields by their flags, at every depth (the serving side drops a peer's local-only
// fields this way).
#include <algorithm>
#include <cstring>

#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/record/vl_record_field.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

void VlRecord::removeFromToc(uint32_t index) {
    VlContigBuf& buf = m_slot->writable();
    const uint32_t tocAt = rootSlot(kRecordTocSlot);
    if (tocAt == 0) {
        throwRecordError(u"invalid record header, no TOC block");
    }
    const VlRecordBlock toc = blockAt(buf, tocAt);
    if (toc.dataLength() < kTocDataSize) {
        throwRecordError(u"invalid record");
    }
    const uint32_t used = buf.getU32(toc.dataOffset);
    if (used > toc.slotCount || index >= used) {
        throwRecordError(u"invalid record: bad toc");
    }
    uint8_t* slots = buf.pointerAt(toc.slotsOffset);
    std::memmove(slots + 4ull * index, slots + 4ull * (index + 1), 4ull * (used - index - 1));
    buf.putU32(toc.slotPosition(used - 1), 0);
    buf.putU32(toc.dataOffset, used - 1);
}

namespace {

bool namedIn(const char* name, std::span<const char* const> names) {
    return std::any_of(names.begin(), names.end(),
                       [name](const char* named) { return std::strcmp(name, named) == 0; });
}

}  // namespace

uint32_t VlRecord::dropFlaggedFields(uint8_t mask, std::span<const char* const> alsoNamed) {
    return dropFieldsAt(mask, alsoNamed, 0);
}

uint32_t VlRecord::dropFieldsAt(uint8_t mask, std::span<const char* const> alsoNamed, int depth) {
    if (depth > kMaxDropDepth) {
        throwRecordError(u"record nested too deeply");
    }
    requireBound(u"invalid record header, no TOC block");
    uint32_t dropped = 0;
    // From the last position down, so that a removal moves none of the positions still to come.
    for (uint32_t index = fieldCount(); index-- > 0;) {
        VlRecordField field = getFieldAt(index);
        if ((field.getFlags() & mask) != 0 || namedIn(field.getName(), alsoNamed)) {
            removeFromToc(index);
            ++dropped;
            continue;
        }
        const int kind = field.getType();
        if (kind == kKindRecord) {
            // A view in this record's own buffer: its changes are this record's.
            VlRecord sub(kUnbound);
            if (field.openSubrecord(sub)) {
                dropped += sub.dropFieldsAt(mask, alsoNamed, depth + 1);
            }
        } else if (kind == kKindBinary) {
            // A binary value that reads as a record is read as one wherever a sub-record is
            // expected (VlRecordField::getSubrecord): what it holds counts as well.
            VlRecord embedded(kUnbound);
            try {
                field.getSubrecord(embedded);
            } catch (const VlException&) {
                continue;  // plain bytes
            }
            const uint32_t inside = embedded.dropFieldsAt(mask, alsoNamed, depth + 1);
            if (inside > 0) {
                VlRevision revision;
                field.getRevision(revision);
                const uint8_t flags = field.getFlags();
                field.setSubrecord(embedded, static_cast<uint8_t>(flags | kEmbedRecord));
                field.setRevision(revision);
                dropped += inside;
            }
        }
    }
    return dropped;
}
