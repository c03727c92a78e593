// VlTestOp: the root of the test operators that make up a query's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/object/vl_object.h"

class VlRecord;
class VlValue;

// An operator decides for one record whether it belongs to a query's result. Operators are
// serialisable: a whole tree travels inside a query's record (the volume relay carries it as a
// nested record, so the record forms are a wire format) and is rebuilt by the object manager.
//
// Deciding never throws for a missing field, a field of the wrong kind or values of different
// kinds (each operator answers its default or false), so a test can be run on any record, also
// on records from peers. An operator is not changed by testing; one tree may be tested from
// several threads at once once it is built.
//
// Registered as an abstract class: asking the object manager for a plain "VlTestOp" throws
// VlRecordException "Cannot instantiate abstract class: VlTestOp".
class VlTestOp : public VlObject {
  public:
    VlTestOp() = default;
    VlTestOp(const VlTestOp&) = delete;
    VlTestOp& operator=(const VlTestOp&) = delete;
    ~VlTestOp() override = default;

    // The decision for one record.
    virtual bool test(const VlRecord& record) const = 0;
    // A deep copy: operand operators are cloned too (a null operand stays null).
    virtual std::unique_ptr<VlTestOp> clone() const = 0;

    // The plain value of a field: 0 read; 1 the field holds no plain value (a sub-record);
    // 2 the field is absent. On 1 and 2 `out` is null.
    static int getFieldValue(const VlRecord& record, const std::string& name, VlValue& out);

    // The strict exchange of an owned operand: saved as the operator's nested record, or as a
    // null value for a null operand. Loading needs the field ("exchange of <key> failed with
    // status 2" when absent); a null value gives a null operand; a record whose registered type
    // is not a VlTestOp, or any other kind, fails with status 1. Errors of creating or loading
    // the operand itself propagate.
    static void exchangeOperand(const char* key, std::unique_ptr<VlTestOp>& op,
                                VlRecordExchange& ex);
    // The strict exchange of a field name held as UTF-8 in a string field (status 1 for another
    // kind, 2 when absent).
    static void exchangeFieldName(const char* key, std::string& name, VlRecordExchange& ex);
    // Throws the strict exchange's VlRecordException "exchange of <key> failed with status <s>".
    [[noreturn]] static void raiseExchangeFailure(const char* key, uint8_t status);
};

// A clone of `op`, or none for none.
inline std::unique_ptr<VlTestOp> cloneOperand(const std::unique_ptr<VlTestOp>& op) {
    return op ? op->clone() : nullptr;
}
