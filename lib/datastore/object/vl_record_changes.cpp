/*
 * Saves and loads a list of field names as a sub-record keyed by decimal index. Both directions
 * share one method: saving writes the names and then a null terminator, and loading reads upwards
 * from index 0 until an entry yields no text.
 */
#include "datastore/object/vl_record_changes.h"

#include <cstddef>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

VL_REGISTER_OBJECT(VlRecordChanges, VlObject);

namespace {

constexpr const char* kFieldNames = "fieldnames";

VlLogger* changesLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.record_changes");
    return s_log;
}

}  // namespace

void VlRecordChanges::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    if (!ex.isLoading()) {
        VlRecordField field = ex.record->getOrCreateField(kFieldNames);
        field.makeSubrecord(vl_record::kNewTocSlots);
        VlRecord list(VlRecord::kUnbound);
        field.openSubrecord(list);
        for (std::size_t i = 0; i < m_fieldNames.size(); ++i) {
            list.getOrCreateField(std::to_string(i)).setString(m_fieldNames[i]);
        }
        // The null ends the list for the loader. With two names, "0" and "1" hold text and "2"
        // becomes null, so an older entry at "3" would not be reached.
        list.getOrCreateField(std::to_string(m_fieldNames.size())).setValue(VlValue());
        return;
    }
    // Cleared before the status check, so a failed load leaves an empty list, not the previous
    // names.
    m_fieldNames.clear();
    VlRecord list(VlRecord::kUnbound);
    const int status = getSubrecordField(*ex.record, kFieldNames, list);
    if (status != 0) {
        VlLogMsg text;
        text << u"exchange of " << kFieldNames << u" failed with status " << status;
        VL_THROW(changesLog(), VlRecordException(text.str()));
    }
    for (std::size_t i = 0;; ++i) {
        std::u16string name;
        VlValue value;
        const VlRecordField entry = list.getField(std::to_string(i));
        if (!entry.isValid() || !entry.getValue(value) || !value.getString(name)) {
            break;
        }
        m_fieldNames.push_back(std::move(name));
    }
}
