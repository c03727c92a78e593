// The logical operators: VlAndOp and VlOrOp over two owned operands.
#pragma once

#include <memory>

#include "datastore/query/vl_test_op.h"

// Two operands, owned and deleted with the operator (right first, then left).
//
// Record form (strict on load): "op_left" and "op_right", each the operand's nested record or a
// null value for a null operand. Every operator the system builds has both operands; one loaded
// from a peer may lack one, and a missing operand counts as a failing test (it is never
// dereferenced, and clones keep it null).
//
// Never registered itself, so its name never appears in a type chain.
class VlBoolOp : public VlTestOp {
  public:
    VlBoolOp() = default;
    VlBoolOp(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right);
    ~VlBoolOp() override;

    void exchange(VlRecordExchange& ex) override;

    const VlTestOp* getLeft() const { return m_opLeft.get(); }
    const VlTestOp* getRight() const { return m_opRight.get(); }

  protected:
    // Each operand's test; false for a missing operand.
    bool testLeft(const VlRecord& record) const;
    bool testRight(const VlRecord& record) const;

    template <class T>
    std::unique_ptr<VlTestOp> cloneAs() const {
        return std::make_unique<T>(cloneOperand(m_opLeft), cloneOperand(m_opRight));
    }

  private:
    std::unique_ptr<VlTestOp> m_opLeft;
    std::unique_ptr<VlTestOp> m_opRight;
};

// left and right; right runs only when left passed.
class VlAndOp : public VlBoolOp {
  public:
    using VlBoolOp::VlBoolOp;
    bool test(const VlRecord& record) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlAndOp>(); }
};

// left or right; right runs only when left failed.
class VlOrOp : public VlBoolOp {
  public:
    using VlBoolOp::VlBoolOp;
    bool test(const VlRecord& record) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlOrOp>(); }
};
