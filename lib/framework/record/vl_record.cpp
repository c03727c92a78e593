#include "framework/record/vl_record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "framework/buffer/vl_contig_buf_holders.h"
#include "framework/record/vl_record_block.h"
#include "framework/text/vl_text_encoding.h"

using namespace vl_record;

namespace {

// Bytes a copy made for writing keeps free beyond its 64th part: a small field appended. (A
// small record's second copy costs little; a large one's is what the 64th part spares.)
constexpr uint64_t kWriteHeadroom = 64;

}  // namespace

VlContigBuf& VlRecordBufSlot::writable() {
    if (!holdsBufferAlone(m_buffer)) {
        // The copy is made to be written, and a write mostly appends (a new field, a longer
        // value): with room for that, a large record is copied once, not a second time by
        // its first append.
        const uint64_t headroom = kWriteHeadroom + m_buffer->size() / 64;
        m_buffer = std::make_shared<VlContigBuf>(*m_buffer, headroom);
    }
    m_pristine = false;
    return *m_buffer;
}

VlRecord::VlRecord() {
    auto buffer = std::make_shared<VlContigBuf>();
    m_root = static_cast<uint32_t>(buffer->allocateBlock(kRecordBlock, kRecordSlotCount, 0, 0));
    const auto toc =
        static_cast<uint32_t>(buffer->allocateBlock(kTocBlock, kNewTocSlots, kTocDataSize, 0));
    buffer->setSubOffset(m_root, kRecordTocSlot, toc);
    m_slot = std::make_shared<VlRecordBufSlot>(std::move(buffer));
}

VlRecord::VlRecord(Unbound) {}

VlRecord::VlRecord(const VlRecord& other) : VlSerializable() {
    copyFrom(other);
}

VlRecord& VlRecord::operator=(const VlRecord& other) {
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

VlRecord::~VlRecord() = default;

void VlRecord::copyFrom(const VlRecord& other) {
    if (other.m_slot == nullptr) {
        m_slot.reset();
    } else {
        auto slot = std::make_shared<VlRecordBufSlot>(other.m_slot->buffer());
        slot->setPristine(other.m_slot->isPristine());
        m_slot = std::move(slot);
    }
    m_root = other.m_root;
    m_type = other.m_type;
}

const VlContigBufPtr& VlRecord::getBuffer() const {
    static const VlContigBufPtr s_none;
    return m_slot != nullptr ? m_slot->buffer() : s_none;
}

void VlRecord::requireBound(const char16_t* message) const {
    if (m_slot == nullptr) {
        throwRecordError(message);
    }
}

uint32_t VlRecord::rootSlot(uint32_t slot) const {
    const VlContigBuf& buf = m_slot->bytes();
    return blockAt(buf, m_root).slot(buf, slot);
}

uint32_t VlRecord::tocOffset(const char16_t* noToc) const {
    requireBound(noToc);
    const uint32_t toc = rootSlot(kRecordTocSlot);
    if (toc == 0) {
        throwRecordError(noToc);
    }
    return toc;
}

void VlRecord::clear() {
    if (m_slot == nullptr) {
        return;
    }
    VlContigBuf& buf = m_slot->writable();
    const auto toc =
        static_cast<uint32_t>(buf.allocateBlock(kTocBlock, kNewTocSlots, kTocDataSize, 0));
    const VlRecordBlock root = blockAt(buf, m_root);
    buf.putU32(root.slotPosition(kRecordTypeSlot), 0);
    buf.putU32(root.slotPosition(kRecordTocSlot), toc);
}

void VlRecord::setObjectType(const VlObjectType& type, bool force) {
    if (type.empty() && !force) {
        throwRecordError(u"tried to set object type to empty");
    }
    if (type == m_type) {
        return;
    }
    requireBound(u"invalid record header, no TOC block");
    VlContigBuf& buf = m_slot->writable();
    const VlRecordBlock root = blockAt(buf, m_root);
    if (root.slotCount <= kRecordTypeSlot) {
        throwRecordError(u"invalid record");
    }
    buf.beginBlock(kStringBlock);
    buf.appendUtf8(type.getText().c_str());
    const auto block = static_cast<uint32_t>(buf.endBlock());
    buf.putU32(root.slotPosition(kRecordTypeSlot), block);
    m_type = type;
}

void VlRecord::loadType() {
    requireBound(u"invalid record header, no TOC block");
    const VlContigBuf& buf = m_slot->bytes();
    const uint32_t block = rootSlot(kRecordTypeSlot);
    if (block == 0) {
        m_type.clear();
        return;
    }
    std::u16string text;
    utf8ToWide(blockText(buf, blockAt(buf, block)), text);
    m_type.setFromText(text);
}

uint32_t VlRecord::usedCount(const VlContigBuf& buf, uint32_t root) {
    const uint32_t toc = blockAt(buf, root).slot(buf, kRecordTocSlot);
    if (toc == 0) {
        throwRecordError(u"invalid record header, no TOC block");
    }
    const VlRecordBlock block = blockAt(buf, toc);
    if (block.dataLength() < kTocDataSize) {
        throwRecordError(u"invalid record header, no toc data");
    }
    return buf.getU32(block.dataOffset);
}

uint32_t VlRecord::fieldOffsetAt(const VlContigBuf& buf, uint32_t root, uint32_t index) {
    const VlRecordBlock toc = blockAt(buf, blockAt(buf, root).slot(buf, kRecordTocSlot));
    if (index >= toc.slotCount) {
        throwRecordError(u"invalid record: bad toc");
    }
    return toc.slot(buf, index);
}

uint32_t VlRecord::fieldCount() const {
    requireBound(u"invalid record header, no TOC block");
    return usedCount(m_slot->bytes(), m_root);
}

uint32_t VlRecord::findField(const char* name, uint32_t& field) const {
    const uint32_t tocAt = tocOffset(u"invalid record: bad toc");
    const VlContigBuf& buf = m_slot->bytes();
    const VlRecordBlock toc = blockAt(buf, tocAt);
    if (toc.dataLength() < kTocDataSize) {
        throwRecordError(u"invalid record: bad toc");
    }
    const uint32_t used = buf.getU32(toc.dataOffset);
    if (used > toc.slotCount) {
        throwRecordError(u"invalid record: bad toc");
    }
    // Invariant: the used slots hold field blocks in strictly increasing byte order of names.
    uint32_t low = 0;
    uint32_t high = used;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (std::strcmp(fieldName(buf, toc.slot(buf, mid)), name) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    field = 0;
    if (low < used) {
        const uint32_t at = toc.slot(buf, low);
        if (std::strcmp(fieldName(buf, at), name) == 0) {
            field = at;
        }
    }
    return low;
}

VlRecordField VlRecord::getField(const char* name) const {
    uint32_t field = 0;
    findField(name, field);
    return field != 0 ? VlRecordField(m_slot, field) : VlRecordField();
}

VlRecordField VlRecord::getOrCreateField(const char* name) {
    uint32_t field = 0;
    const uint32_t index = findField(name, field);
    return field != 0 ? VlRecordField(m_slot, field) : createField(name, index);
}

VlRecordField VlRecord::createField(const char* name, uint32_t index) {
    requireBound(u"invalid record header, no TOC block");
    VlContigBuf& buf = m_slot->writable();
    buf.beginBlock(kStringBlock);
    buf.appendCString(name);
    const auto nameBlock = static_cast<uint32_t>(buf.endBlock());
    const auto field = static_cast<uint32_t>(buf.allocateBlock(kFieldBlock, kFieldSlotCount, 1, 0));
    buf.setSubOffset(field, kFieldNameSlot, nameBlock);
    insertIntoToc(index, field);
    return VlRecordField(m_slot, field);
}

void VlRecord::insertIntoToc(uint32_t index, uint32_t field) {
    VlContigBuf& buf = m_slot->writable();
    const uint32_t tocAt = rootSlot(kRecordTocSlot);
    if (tocAt == 0) {
        throwRecordError(u"invalid record header, no TOC block");
    }
    VlRecordBlock toc = blockAt(buf, tocAt);
    if (toc.dataLength() < kTocDataSize) {
        throwRecordError(u"invalid record");
    }
    const uint32_t used = buf.getU32(toc.dataOffset);
    if (used > toc.slotCount || index > used) {
        throwRecordError(u"invalid record: bad toc");
    }
    if (toc.slotCount <= used) {
        // Full: move to a TOC of twice the slots; the old one stays behind, unreachable.
        const uint64_t slots = std::max<uint64_t>(2 * toc.slotCount, kNewTocSlots);
        const auto grown =
            static_cast<uint32_t>(buf.allocateBlock(kTocBlock, slots, kTocDataSize, 0));
        const VlRecordBlock next = blockAt(buf, grown);
        std::memmove(buf.pointerAt(next.slotsOffset), buf.pointerAt(toc.slotsOffset), 4ull * used);
        buf.putU32(next.dataOffset, used);
        buf.putU32(blockAt(buf, m_root).slotPosition(kRecordTocSlot), grown);
        toc = next;
    }
    uint8_t* slots = buf.pointerAt(toc.slotsOffset);
    std::memmove(slots + 4ull * (index + 1), slots + 4ull * index, 4ull * (used - index));
    buf.putU32(toc.slotPosition(index), field);
    buf.putU32(toc.dataOffset, used + 1);
}

VlRecordFieldIterator VlRecord::fieldsBegin() const {
    return VlRecordFieldIterator(*this);
}

VlRecordFieldIterator VlRecord::fieldsEnd() const {
    VlRecordFieldIterator end(*this);
    end.m_index = fieldCount();
    return end;
}
