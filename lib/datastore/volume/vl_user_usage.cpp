#include "datastore/volume/vl_user_usage.h"

#include <string>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_user_usage {

namespace {

constexpr const char16_t* kRecordBytesType = u"VlRecordBytes.VlDatastoreObject";
// Flags of a record that is never synced (local only).
constexpr uint32_t kLocalOnly = 12;

VlPath inRoot(const std::u16string& name, int32_t user) {
    return VlPath(VlDsIdManager::instance().getRootWorkingDsId().getText() + u"/" + name +
                  osUtf8ToWide(std::to_string(user)));
}

}  // namespace

VlPath recordBytesPath(int32_t user) {
    return inRoot(u"rec_bytes_", user);
}

VlRecord recordBytesRecord(int32_t user, int64_t bytes) {
    VlDatastoreObject object;
    object.setPath(recordBytesPath(user));
    object.setFlags(kLocalOnly);
    VlRecord record(object.getRecord());
    record.setObjectType(VlObjectType(kRecordBytesType), true);
    record.getOrCreateField("bytes").setInt64(bytes);
    return record;
}

int64_t bytesOf(const VlRecord& record) {
    int64_t bytes = 0;
    if (VlRecordExchangeT::read(record, "bytes", bytes) != VlRecordExchangeT::kRead) {
        return 0;
    }
    return bytes;
}

VlPath volumeIdsPath(int32_t user) {
    return inRoot(u"vol_ids_", user);
}

}  // namespace vl_user_usage
