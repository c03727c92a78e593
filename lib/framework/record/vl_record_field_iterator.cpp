/*
 * Steps an index over the used slots of a record's TOC. The count and field offset are read from
 * the slot's buffer on each call, so inserting or removing fields during a walk shifts what the
 * index refers to.
 */
#include "framework/record/vl_record_field_iterator.h"

#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"

VlRecordFieldIterator::VlRecordFieldIterator(const VlRecord& record)
    : m_slot(record.m_slot), m_root(record.m_root) {}

bool VlRecordFieldIterator::isValid() const {
    if (m_slot == nullptr) {
        throwRecordError(u"invalid record header, no TOC block");
    }
    return m_index < VlRecord::usedCount(m_slot->bytes(), m_root);
}

const VlRecordField& VlRecordFieldIterator::loadCurrent() {
    if (!isValid()) {
        throwRecordError(u"invalid field object");
    }
    m_current = VlRecordField(m_slot, VlRecord::fieldOffsetAt(m_slot->bytes(), m_root, m_index));
    return m_current;
}

bool operator==(const VlRecordFieldIterator& a, const VlRecordFieldIterator& b) {
    // Compares buffers, not slots: iterators from two records sharing one buffer can be equal
    // until either record's slot switches to a private copy.
    const VlContigBuf* bufferA = a.m_slot != nullptr ? a.m_slot->buffer().get() : nullptr;
    const VlContigBuf* bufferB = b.m_slot != nullptr ? b.m_slot->buffer().get() : nullptr;
    return bufferA == bufferB && a.m_root == b.m_root && a.m_index == b.m_index;
}
