/*
 * Keeps the server's notes of which user each volume id belongs to, and works out from a record's
 * path whose program may claim its name. The notes are ordinary bookkeeping records under the root
 * working DsId, built with the helpers of vl_user_usage. When a record is created under an id the
 * store did not choose, VlLocalVolume::mayTakeId asks placeOf for the kind of name and, for a
 * program's id, compares the recorded owner with the requester.
 */
#include "datastore/volume/vl_program_ids.h"

#include <limits>
#include <string>

#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/volume/vl_user_usage.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_program_ids {

namespace {

using X = VlRecordExchangeT;

constexpr const char16_t* kOwnerType = u"VlVolumeOwner.VlDatastoreObject";
constexpr const char16_t* kMarkType = u"VlVolumeOwnersDerived.VlDatastoreObject";

}  // namespace

VlPath ownerPath(uint32_t volumeId) {
    return vl_user_usage::rootPath(u"vol_owner_" + osUtf8ToWide(std::to_string(volumeId)));
}

VlRecord ownerRecord(uint32_t volumeId, int32_t user) {
    VlRecord record = vl_user_usage::bookkeepingRecord(ownerPath(volumeId), kOwnerType);
    record.getOrCreateField("owner").setUInt32(static_cast<uint32_t>(user));
    return record;
}

int32_t ownerOf(const VlRecord& record) {
    uint32_t owner = 0;
    // A user id of -1 is stored by ownerRecord as 4294967295, which is above 2147483647 and so
    // reads back as -1, the same as a missing field.
    if (X::read(record, "owner", owner) != X::kRead ||
        owner > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    return static_cast<int32_t>(owner);
}

VlPath derivedMarkPath() {
    return vl_user_usage::rootPath(u"vol_owners_derived");
}

VlRecord derivedMarkRecord(uint32_t upTo) {
    VlRecord record = vl_user_usage::bookkeepingRecord(derivedMarkPath(), kMarkType);
    record.getOrCreateField("vid").setUInt32(upTo);
    return record;
}

Place placeOf(const VlPath& path) {
    Place place;
    const VlDsId::Parse parsed = VlDsId::parse(path);
    if (!parsed.valid) {
        return place;
    }
    const std::u16string& name = parsed.unique;
    if (name.empty()) {
        place.kind = Place::kStoreFills;
        return place;
    }
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= u'0' && name[digits] <= u'9') {
        ++digits;
    }
    // Both a digit and the underscore are needed: "12" and "_5" stay kFree, while "12_" already
    // counts as program 12's.
    if (digits > 0 && digits < name.size() && name[digits] == u'_') {
        // Leading zeros name the same number: "010002_5" is program 10002's id too.
        uint64_t value = 0;
        // Stopping at the first value above 4294967295 keeps the sum at 42949672959 or less, so a
        // long run of digits cannot wrap round to a small id that some program holds:
        // "4294967296_1" gets volume id 0.
        for (size_t i = 0; i < digits && value <= std::numeric_limits<uint32_t>::max(); ++i) {
            value = value * 10 + static_cast<uint64_t>(name[i] - u'0');
        }
        place.kind = Place::kProgram;
        place.volumeId =
            value > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(value);
        return place;
    }
    return place;
}

}  // namespace vl_program_ids
