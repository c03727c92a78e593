// The members of VlObject and VlObjectManager that work on records. They live with the record
// code because records sit above objects (a record carries an object type).
#include "framework/log/vl_log.h"
#include "framework/object/vl_object.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"

void VlObject::load(VlRecord& record) {
    VL_LOG(recordLogger(), kLogDebug3, u"load prec " << static_cast<const VlRecord*>(&record));
    VlRecordExchange exchange{&record, VlRecordExchange::kLoad};
    this->exchange(exchange);
}

void VlObject::takeRecord(VlRecord* record) {
    delete record;
}

void VlObject::save(VlRecord& record) {
    VL_LOG(recordLogger(), kLogDebug3, u"save prec " << static_cast<const VlRecord*>(&record));
    if (record.getObjectType().empty()) {
        const VlObjectType type = getObjectType();
        if (!type.empty()) {
            record.setObjectType(type);
        }
    }
    VlRecordExchange exchange{&record, VlRecordExchange::kSave};
    this->exchange(exchange);
}

void VlObject::dumpToStream(std::u16string& out) const {
    VlRecord record;
    // Saving only reads the members; exchange takes them by reference for both directions.
    const_cast<VlObject*>(this)->save(record);
    record.dump(out);
}

VlLogMsg& operator<<(VlLogMsg& msg, const VlObject* object) {
    if (object == nullptr) {
        return msg << u"null";
    }
    std::u16string text;
    object->dumpToStream(text);
    return msg << text;
}

std::unique_ptr<VlObject> VlObjectManager::createObject(VlRecord& record) const {
    std::unique_ptr<VlObject> object = createObject(record.getObjectType());
    object->load(record);
    return object;
}
