/*
 * Tests parts nested inside a record by applying an inner operator to a sub-record. VlMapOp first
 * fetches the map field, then picks one entry by key or tries the entries in turn, while
 * VlSubObjectOp goes straight to a single sub-record. Inner operators may themselves hold
 * operators, and a clone gets its own through cloneOperand.
 */
#include "datastore/query/vl_map_op.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlMapOp, VlTestOp);
// Naming VlMapOp as the parent puts it in VlMemberOp's type chain.
VL_REGISTER_OBJECT(VlMemberOp, VlMapOp);
VL_REGISTER_OBJECT(VlSubObjectOp, VlTestOp);

VlMapOp::VlMapOp(std::string mapFieldName, const std::u16string& key,
                 std::unique_ptr<VlTestOp> entryOp)
    : m_strMapFieldName(std::move(mapFieldName)),
      m_iMode(kModeKey),
      m_strMapKeyName(makeUtf8String(key)),
      m_mapEntryOp(std::move(entryOp)) {}

VlMapOp::VlMapOp(std::string mapFieldName, std::unique_ptr<VlTestOp> entryOp)
    : m_strMapFieldName(std::move(mapFieldName)),
      m_iMode(kModeAny),
      m_mapEntryOp(std::move(entryOp)) {}

bool VlMapOp::entryPasses(const VlRecord& entry) const {
    return !m_mapEntryOp || m_mapEntryOp->test(entry);
}

bool VlMapOp::test(const VlRecord& record) const {
    VlRecord map(VlRecord::kUnbound);
    if (getSubrecordField(record, m_strMapFieldName.c_str(), map) != 0) {
        return false;  // no map: no entry
    }
    VlRecord entry(VlRecord::kUnbound);
    if (m_iMode == kModeKey) {
        return getSubrecordField(map, m_strMapKeyName.c_str(), entry) == 0 && entryPasses(entry);
    }
    if (m_iMode == kModeAny) {
        // The first passing entry ends the scan: with entries a, b and c where b passes, c is not
        // tested. A key whose field holds null fails getSubrecordField and is skipped.
        for (VlRecordFieldIterator it = map.fieldsBegin(); it.isValid(); ++it) {
            const std::string name = it.loadCurrent().getName();
            if (getSubrecordField(map, name.c_str(), entry) == 0 && entryPasses(entry)) {
                return true;
            }
        }
    }
    // Reached when no entry passed, and also for a mode other than 1 or 2, such as the 0 of a
    // default-built operator.
    return false;
}

void VlMapOp::exchange(VlRecordExchange& ex) {
    VlTestOp::exchange(ex);
    exchangeFieldName("map_field_name", m_strMapFieldName, ex);
    VlRecordExchangeT::exchange("mode", m_iMode, ex);
    exchangeFieldName("map_key_name", m_strMapKeyName, ex);
    exchangeOperand("map_entry_op", m_mapEntryOp, ex);
}

VlSubObjectOp::VlSubObjectOp(std::string fieldName, std::unique_ptr<VlTestOp> innerOp)
    : m_strFieldName(std::move(fieldName)), m_innerOp(std::move(innerOp)) {}

bool VlSubObjectOp::test(const VlRecord& record) const {
    VlRecord sub(VlRecord::kUnbound);
    if (getSubrecordField(record, m_strFieldName.c_str(), sub) != 0) {
        return false;
    }
    return !m_innerOp || m_innerOp->test(sub);
}

std::unique_ptr<VlTestOp> VlSubObjectOp::clone() const {
    return std::make_unique<VlSubObjectOp>(m_strFieldName, cloneOperand(m_innerOp));
}

void VlSubObjectOp::exchange(VlRecordExchange& ex) {
    VlTestOp::exchange(ex);
    exchangeFieldName("field_name", m_strFieldName, ex);
    exchangeOperand("inner_op", m_innerOp, ex);
}
