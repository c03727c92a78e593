/*
 * Decides whether a record passes a comparison of one of its fields with a stored value, or of two
 * fields with each other. VlCompOp::test reads the named field, hands it to the concrete class's
 * compare, and puts the default in place of an answer marked as not comparable. exchange moves the
 * operator's members to and from its record, while clones take them through copyFrom or the
 * constructor.
 */
#include "datastore/query/vl_comp_op.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_utils.h"
#include "framework/value/vl_value_format.h"

VL_REGISTER_OBJECT(VlEqualOp, VlTestOp);
VL_REGISTER_OBJECT(VlNotEqualOp, VlTestOp);
VL_REGISTER_OBJECT(VlCaselessCompareOp, VlTestOp);
VL_REGISTER_OBJECT(VlGreaterThanOp, VlTestOp);
VL_REGISTER_OBJECT(VlLessThanOp, VlTestOp);
VL_REGISTER_OBJECT(VlGreaterThanEqualOp, VlTestOp);
VL_REGISTER_OBJECT(VlLessThanEqualOp, VlTestOp);
VL_REGISTER_OBJECT(VlFieldsNotEqualOp, VlTestOp);

namespace {

using X = VlRecordExchangeT;

bool isNull(const VlValue& value) {
    return value.getKind() == kVlKindNull;
}

}  // namespace

VlCompOp::VlCompOp(std::string fieldName, VlValue value, bool defaultResult)
    : m_value(std::move(value)), m_strFieldName(std::move(fieldName)), m_bDefault(defaultResult) {}

bool VlCompOp::test(const VlRecord& record) const {
    VlValue field;
    if (getFieldValue(record, m_strFieldName, field) != X::kRead) {
        return m_bDefault;
    }
    // Starts true, so a compare that leaves the flag alone counts as comparable.
    bool comparable = true;
    const bool result = compare(field, comparable);
    // With the default true and the value 5, a field holding text passes: the kinds differ,
    // compare clears the flag and its own result is dropped.
    return comparable ? result : m_bDefault;
}

void VlCompOp::exchange(VlRecordExchange& ex) {
    VlTestOp::exchange(ex);
    if (ex.isLoading()) {
        VlValue value;
        const int status = getFieldValue(*ex.record, "value", value);
        if (status != X::kRead) {
            raiseExchangeFailure("value", static_cast<uint8_t>(status));
        }
        // A private copy: the operator must not keep the whole record's buffer alive.
        value.compact();
        m_value = value;
    } else {
        ex.record->getOrCreateField("value").setValue(m_value, vl_record::kKeepFlags);
    }
    exchangeFieldName("fname", m_strFieldName, ex);
    X::exchangeBool("default", m_bDefault, ex);
}

// cloneAs fills a default-built object through this method alone, so a member added to VlCompOp
// must be copied here too or clones lose it.
void VlCompOp::copyFrom(const VlCompOp& other) {
    m_value = other.m_value;
    m_strFieldName = other.m_strFieldName;
    m_bDefault = other.m_bDefault;
}

bool VlEqualOp::compare(const VlValue& field, bool& comparable) const {
    // A null value is settled here with a definite answer, so a field holding 5 gives false even
    // when the default is true.
    if (isNull(getValue())) {
        comparable = true;
        return isNull(field);
    }
    return VlValue::equals(field, getValue(), comparable);
}

bool VlNotEqualOp::compare(const VlValue& field, bool& comparable) const {
    if (isNull(getValue())) {
        comparable = true;
        return !isNull(field);
    }
    // A null field against a value that is not null gets here as a pair of different kinds, so the
    // default decides.
    return VlValue::differsFrom(field, getValue(), comparable);
}

bool VlCaselessCompareOp::compare(const VlValue& field, bool& comparable) const {
    std::u16string fieldText;
    if (!field.getString(fieldText)) {
        comparable = false;
        return false;
    }
    std::u16string valueText;
    getValue().getString(valueText);  // not a string: stays empty
    // Both texts are local copies, so folding changes neither the record nor the operator;
    // "README" and "ReadMe" both become "readme" and match.
    toLowerInPlace(fieldText);
    toLowerInPlace(valueText);
    comparable = true;
    return fieldText == valueText;
}

bool VlGreaterThanOp::compare(const VlValue& field, bool& comparable) const {
    // The field is the left operand: with the value 10, a field of 12 passes and one of 10 does
    // not.
    return VlValue::greaterThan(field, getValue(), comparable);
}

bool VlLessThanOp::compare(const VlValue& field, bool& comparable) const {
    return VlValue::lessThan(field, getValue(), comparable);
}

bool VlGreaterThanEqualOp::compare(const VlValue& field, bool& comparable) const {
    return VlValue::greaterOrEqual(field, getValue(), comparable);
}

bool VlLessThanEqualOp::compare(const VlValue& field, bool& comparable) const {
    return VlValue::lessOrEqual(field, getValue(), comparable);
}

VlFieldsNotEqualOp::VlFieldsNotEqualOp(std::string left, std::string right, bool defaultResult)
    : m_strFieldLeft(std::move(left)),
      m_strFieldRight(std::move(right)),
      m_bDefault(defaultResult) {}

bool VlFieldsNotEqualOp::test(const VlRecord& record) const {
    VlValue left;
    VlValue right;
    if (getFieldValue(record, m_strFieldLeft, left) != X::kRead ||
        getFieldValue(record, m_strFieldRight, right) != X::kRead) {
        return m_bDefault;
    }
    bool kindsMatch = false;
    // 3 and 4 give true, 3 and 3 give false, and the number 3 against the text "3" clears
    // kindsMatch, so the default is returned.
    const bool differ = VlValue::differsFrom(left, right, kindsMatch);
    return kindsMatch ? differ : m_bDefault;
}

std::unique_ptr<VlTestOp> VlFieldsNotEqualOp::clone() const {
    return std::make_unique<VlFieldsNotEqualOp>(m_strFieldLeft, m_strFieldRight, m_bDefault);
}

void VlFieldsNotEqualOp::exchange(VlRecordExchange& ex) {
    VlTestOp::exchange(ex);
    exchangeFieldName("field_left", m_strFieldLeft, ex);
    exchangeFieldName("field_right", m_strFieldRight, ex);
    X::exchangeBool("default", m_bDefault, ex);
}
