// VlLocalVolume: what the records a user created hold in a serving store, counted as each save
// changes them and bounded per user.
#include <algorithm>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_user_usage.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using vl_local_volume::isSuperuser;
using vl_local_volume::volumeLog;

namespace {

// The user a stored record counts for: its creator; -1 for none (the server's own records).
int32_t countedFor(const VlRecord& stored) {
    uint32_t creator = static_cast<uint32_t>(VlDatastoreObject::kNoCreator);
    if (VlRecordExchangeT::read(stored, "cr", creator) != VlRecordExchangeT::kRead ||
        creator == static_cast<uint32_t>(VlDatastoreObject::kNoCreator) || creator == 0 ||
        creator > static_cast<uint32_t>(INT32_MAX)) {
        return -1;
    }
    return static_cast<int32_t>(creator);
}

}  // namespace

int64_t VlLocalVolume::storedSize(const VlRecord& record) {
    const VlContigBufPtr& buffer = record.getBuffer();
    return buffer ? static_cast<int64_t>(buffer->size()) : 0;
}

int32_t VlLocalVolume::chargeRecordBytes(const VlAuthToken& token, const VlRecord& stored,
                                         int64_t sizeBefore, Transaction& txn) {
    // The server's own managers write what the service needs; a peer's saves are what one
    // user could grow without end.
    if (!m_bServer.load() || isSuperuser(token)) {
        return kSuccess;
    }
    const int64_t bound = VlQuotaManager::instance().getRecordBytesBound();
    const int32_t user = countedFor(stored);
    const int64_t delta = storedSize(stored) - sizeBefore;
    if (bound < 0 || user < 0 || delta == 0) {
        return kSuccess;
    }
    const VlPath path = vl_user_usage::recordBytesPath(user);
    std::unique_ptr<VlRecord> usage;
    const int32_t read = readRecord(path, txn.get(), usage);
    if (read != kSuccess && read != kNotFound) {
        return kFailure;
    }
    const int64_t held = usage ? vl_user_usage::bytesOf(*usage) : 0;
    const int64_t after = std::max<int64_t>(held + delta, 0);
    if (delta > 0 && after > bound) {
        VL_LOG(volumeLog(), kLogInfo,
               u"UserId:" << user << u", records of " << held << u" bytes and " << delta
                          << u" more would pass the bound of " << bound
                          << u" bytes: save refused at "
                          << VlDatastoreObject::getPath(stored).getText());
        return kOverBound;
    }
    VlRecord counted = vl_user_usage::recordBytesRecord(user, after);
    return writeRecord(path, counted, txn.get()) == 0 ? kSuccess : kFailure;
}
