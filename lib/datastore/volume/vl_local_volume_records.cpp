// VlLocalVolume: the record operations (get, save, remove, counter increment).
//
// HOOK: the record operations with their merges, change-id stamping and quota accounting
// replace the stand-ins below. Until then every record operation throws, which sessions report
// as status 3; the query side, the change ids and the notification are complete, and records
// reach the store through VlDatabase.
#include "datastore/base/vl_datastore_exception.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"

namespace {

[[noreturn]] void notAvailable(const char16_t* operation) {
    VlLogMsg message;
    message << operation << u": record operations are not available";
    VL_THROW(vl_local_volume::volumeLog(), VlVolumeException(message.str()));
}

}  // namespace

int32_t VlLocalVolume::getRecord(const VlAuthToken&, const VlPath&, std::unique_ptr<VlRecord>&) {
    notAvailable(u"getRecord");
}

void VlLocalVolume::getRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*) {
    notAvailable(u"getRecord");
}

int32_t VlLocalVolume::removeRecord(const VlAuthToken&, const VlPath&, uint32_t) {
    notAvailable(u"removeRecord");
}

void VlLocalVolume::removeRecord(const VlAuthToken&, const VlPath&, VlDatastoreResponseListener*,
                                 uint32_t) {
    notAvailable(u"removeRecord");
}

int32_t VlLocalVolume::saveRecord(const VlAuthToken&, VlRecord&, uint32_t) {
    notAvailable(u"saveRecord");
}

void VlLocalVolume::saveRecord(const VlAuthToken&, const VlRecord&, VlDatastoreResponseListener*,
                               uint32_t) {
    notAvailable(u"saveRecord");
}

int32_t VlLocalVolume::incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                                   std::unique_ptr<VlDatastoreCounter>&) {
    notAvailable(u"incrCounter");
}

void VlLocalVolume::incrCounter(const VlAuthToken&, const VlPath&, int64_t, int64_t,
                                VlDatastoreResponseListener*) {
    notAvailable(u"incrCounter");
}
