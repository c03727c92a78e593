// Helpers shared by the tests of collections, sharing records and contacts: records with a field
// left out, and exception texts.
#pragma once

#include <functional>
#include <string>

#include "framework/base/vl_exception.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

namespace vl_collection_test {

// A copy of the record's top-level fields, with its type, leaving out the field `key`.
inline VlRecord without(const VlRecord& full, const char* key) {
    VlRecord out;
    out.setObjectType(full.getObjectType(), true);
    for (VlRecordFieldIterator it = full.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (std::string(field.getName()) == key) {
            continue;
        }
        VlRecordField copy = out.getOrCreateField(field.getName());
        if (field.getType() == vl_record::kKindRecord) {
            VlRecord sub;
            field.getSubrecord(sub);
            copy.setSubrecord(sub);
        } else {
            VlValue value;
            field.getValue(value);
            copy.setValue(value);
        }
    }
    return out;
}

// The message of the VlException the body throws, or "no exception".
inline std::u16string exceptionText(const std::function<void()>& body) {
    try {
        body();
    } catch (const VlException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

}  // namespace vl_collection_test
