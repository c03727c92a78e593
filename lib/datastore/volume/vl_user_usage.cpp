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

constexpr const char16_t* kCountedType = u"VlUsageCounted.VlDatastoreObject";
constexpr const char16_t* kRecordBytesName = u"rec_bytes_";

VlPath inRoot(const std::u16string& name, int32_t user) {
    return rootPath(name + osUtf8ToWide(std::to_string(user)));
}

}  // namespace

VlPath rootPath(const std::u16string& name) {
    return VlPath(VlDsIdManager::instance().getRootWorkingDsId().getText() + u"/" + name);
}

VlRecord bookkeepingRecord(const VlPath& path, const char16_t* type) {
    VlDatastoreObject object;
    object.setPath(path);
    object.setFlags(kLocalOnly);
    VlRecord record(object.getRecord());
    record.setObjectType(VlObjectType(type), true);
    return record;
}

VlPath recordBytesPath(int32_t user) {
    return inRoot(kRecordBytesName, user);
}

VlRecord recordBytesRecord(int32_t user, int64_t bytes) {
    VlRecord record = bookkeepingRecord(recordBytesPath(user), kRecordBytesType);
    record.getOrCreateField("bytes").setInt64(bytes);
    return record;
}

bool isRecordBytesPath(const VlPath& path) {
    const std::u16string prefix = rootPath(kRecordBytesName).getText();
    return path.getText().compare(0, prefix.size(), prefix) == 0;
}

VlPath countedMarkPath() {
    return rootPath(u"usage_counted");
}

VlRecord countedMarkRecord() {
    VlRecord record = bookkeepingRecord(countedMarkPath(), kCountedType);
    record.getOrCreateField("version").setUInt32(kCountedVersion);
    return record;
}

bool isCurrentMark(const VlRecord& mark) {
    uint32_t version = 0;
    return VlRecordExchangeT::read(mark, "version", version) == VlRecordExchangeT::kRead &&
           version == kCountedVersion;
}

int64_t bytesOf(const VlRecord& record) {
    int64_t bytes = 0;
    if (VlRecordExchangeT::read(record, "bytes", bytes) != VlRecordExchangeT::kRead) {
        return 0;
    }
    return bytes;
}

VlPath volumeIdsPath(int32_t user, uint64_t period) {
    return VlPath(inRoot(u"vol_ids_", user).getText() + u"_" +
                  osUtf8ToWide(std::to_string(period)));
}

}  // namespace vl_user_usage
