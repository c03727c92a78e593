/*
 * Loads and saves the operands and field names of test operators, and reads plain field values for
 * tests. Both exchange methods run in two directions, chosen by ex.isLoading(). Loading is strict:
 * each mismatch found here ends in raiseExchangeFailure, which throws. An operand is rebuilt
 * through the factory of its record's registered class, and its own load may come back here for
 * its operands, so a tree is rebuilt from the root down.
 */
#include "datastore/query/vl_test_op.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/value/vl_value.h"

VL_REGISTER_ABSTRACT_OBJECT(VlTestOp, VlObject);

namespace {

using X = VlRecordExchangeT;

VlLogger* opLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.query");
    return s_log;
}

// Builds the operand a nested record describes; false when its registered class is not an
// operator (nothing is built then).
bool buildOperand(const VlRecord& nested, std::unique_ptr<VlTestOp>& op) {
    const VlObjectFactory& factory =
        VlObjectManager::instance().findFactory(nested.getObjectType());
    if (!factory.getType().isA(u"VlTestOp")) {
        return false;
    }
    std::unique_ptr<VlObject> created = factory.create();
    auto* built = dynamic_cast<VlTestOp*>(created.get());
    if (built == nullptr) {
        return false;
    }
    // Ownership moves only after the cast has succeeded; until then `created` still frees an
    // object of another class. The release comes before the reset so that two pointers never own
    // the operator at once.
    created.release();
    op.reset(built);
    VlRecord source(nested);
    op->load(source);
    return true;
}

}  // namespace

void VlTestOp::raiseExchangeFailure(const char* key, uint8_t status) {
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(opLog(), VlRecordException(text.str()));
}

int VlTestOp::getFieldValue(const VlRecord& record, const std::string& name, VlValue& out) {
    out.reset();
    const VlRecordField field = record.getField(name);
    if (!field.isValid()) {
        return X::kAbsent;
    }
    if (!field.getValue(out)) {
        // Cleared again, so that a failed read leaves a null value whatever getValue wrote.
        out.reset();
        return X::kWrongKind;
    }
    return X::kRead;
}

void VlTestOp::exchangeOperand(const char* key, std::unique_ptr<VlTestOp>& op,
                               VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        VlRecordField field = ex.record->getOrCreateField(key);
        if (!op) {
            // Written as null rather than left out, because loading takes an absent field for a
            // failure.
            field.setValue(VlValue(), vl_record::kKeepFlags);
            return;
        }
        // Rebuilt from scratch so that nothing of an earlier operand of another class survives.
        VlRecord nested;
        op->save(nested);
        field.setValue(VlValue(), vl_record::kKeepFlags);
        field.setSubrecord(nested, vl_record::kKeepFlags);
        return;
    }
    const VlRecordField field = ex.record->getField(key);
    if (!field.isValid()) {
        raiseExchangeFailure(key, X::kAbsent);
    }
    if (field.getType() == vl_record::kKindNull) {
        op.reset();
        return;
    }
    VlRecord nested;
    if (getSubrecordField(*ex.record, key, nested) != 0) {
        raiseExchangeFailure(key, X::kWrongKind);
    }
    // Built apart from `op`, which keeps its earlier operand if the class is wrong or if creating
    // or loading the new one throws.
    std::unique_ptr<VlTestOp> loaded;
    if (!buildOperand(nested, loaded)) {
        raiseExchangeFailure(key, X::kWrongKind);
    }
    op = std::move(loaded);
}

void VlTestOp::exchangeFieldName(const char* key, std::string& name, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        ex.record->getOrCreateField(key).setValue(VlValue(name), vl_record::kKeepFlags);
        return;
    }
    VlValue value;
    const int status = getFieldValue(*ex.record, key, value);
    if (status != X::kRead) {
        raiseExchangeFailure(key, static_cast<uint8_t>(status));
    }
    if (!value.getNarrowString(name)) {
        raiseExchangeFailure(key, X::kWrongKind);
    }
}
