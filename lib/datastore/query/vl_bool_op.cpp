/*
 * Combines two record tests into one by AND or OR, with operands that are owned here and saved and
 * loaded alongside the base test.
 */
#include "datastore/query/vl_bool_op.h"

#include "framework/object/vl_object_manager.h"

VL_REGISTER_OBJECT(VlAndOp, VlTestOp);
VL_REGISTER_OBJECT(VlOrOp, VlTestOp);

VlBoolOp::VlBoolOp(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right)
    : m_opLeft(std::move(left)), m_opRight(std::move(right)) {}

// The explicit resets destroy the right operand before the left, whatever order the members are
// declared in.
VlBoolOp::~VlBoolOp() {
    m_opRight.reset();
    m_opLeft.reset();
}

void VlBoolOp::exchange(VlRecordExchange& ex) {
    VlTestOp::exchange(ex);
    exchangeOperand("op_left", m_opLeft, ex);
    exchangeOperand("op_right", m_opRight, ex);
}

// A missing operand counts as false: it fails an AND and leaves an OR to the other side.
bool VlBoolOp::testLeft(const VlRecord& record) const {
    return m_opLeft && m_opLeft->test(record);
}

bool VlBoolOp::testRight(const VlRecord& record) const {
    return m_opRight && m_opRight->test(record);
}

bool VlAndOp::test(const VlRecord& record) const {
    return testLeft(record) && testRight(record);
}

bool VlOrOp::test(const VlRecord& record) const {
    return testLeft(record) || testRight(record);
}
