// Removing fields: one by its name, or by their flags at every depth (the serving side drops a
// peer's local-only fields this way).
#include <algorithm>
#include <cstring>

#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/record/vl_record_field.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

// Takes one entry out of the TOC by closing the gap. The slot count of the block and the field's
// own block stay as they are; only the used count shrinks. With 4 used entries and index 1,
// entries 2 and 3 move down (8 bytes), slot 3 becomes 0 and the count becomes 3.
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
    // The used count may be below the slot count, but not above it. Requiring index < used also
    // rules out used == 0, so the subtractions below cannot wrap.
    if (used > toc.slotCount || index >= used) {
        throwRecordError(u"invalid record: bad toc");
    }
    uint8_t* slots = buf.pointerAt(toc.slotsOffset);
    // Source and target overlap whenever more than one entry moves, hence memmove.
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

// Removes the first match only and returns at once, because the positions after it have shifted. A
// nested record's fields are not searched.
bool VlRecord::removeField(const char* name) {
    requireBound(u"invalid record header, no TOC block");
    for (uint32_t index = 0; index < fieldCount(); ++index) {
        if (std::strcmp(getFieldAt(index).getName(), name) == 0) {
            removeFromToc(index);
            return true;
        }
    }
    return false;
}

uint32_t VlRecord::dropFlaggedFields(uint8_t mask, std::span<const char* const> alsoNamed) {
    Dropping dropping{mask, alsoNamed, kAnyFlags};
    dropFieldsAt(dropping, 0);
    return dropping.dropped;
}

VlRecord::Dropped VlRecord::dropFlaggedFields(uint8_t mask, std::span<const char* const> alsoNamed,
                                              uint8_t allowedFlags) {
    Dropping dropping{mask, alsoNamed, allowedFlags};
    dropFieldsAt(dropping, 0);
    return Dropped{dropping.dropped, dropping.cut};
}

// One Dropping is passed by reference through every level, so its counts cover the whole tree.
void VlRecord::dropFieldsAt(Dropping& dropping, int depth) {
    if (depth > kMaxDropDepth) {
        throwRecordError(u"record nested too deeply");
    }
    requireBound(u"invalid record header, no TOC block");
    // From the last position down, so that a removal moves none of the positions still to come.
    for (uint32_t index = fieldCount(); index-- > 0;) {
        VlRecordField field = getFieldAt(index);
        // A removed field takes its nested fields with it; they are neither visited nor counted.
        if ((field.getFlags() & dropping.mask) != 0 || namedIn(field.getName(), dropping.named)) {
            removeFromToc(index);
            ++dropping.dropped;
            continue;
        }
        // With allowed 0x01, a field flagged 0x05 has 0x04 outside the set, so it is rewritten as
        // 0x01 and counted as cut.
        if ((field.getFlags() & ~dropping.allowed) != 0) {
            field.setFlags(static_cast<uint8_t>(field.getFlags() & dropping.allowed));
            ++dropping.cut;
        }
        field.editRecord([&dropping, depth](VlRecord& inner) {
            // Comparing the totals before and after tells editRecord whether anything changed at
            // this depth or below.
            const uint32_t before = dropping.dropped + dropping.cut;
            inner.dropFieldsAt(dropping, depth + 1);
            return dropping.dropped + dropping.cut != before;
        });
    }
}
