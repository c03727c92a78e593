/*
 * Turns a user's quota and usage maps into record fields and back, and decides from them whether
 * more bytes may be stored. Both maps are keyed by the text of a resource type, so getters,
 * setters and stored records meet at the same key through getResourceKey. A check runs from
 * checkQuota to getUsage and getBound, which may put another room in place of an unlimited quota,
 * and then compares the sum. addUsageToRecord changes a stored record directly, so an object
 * loaded from it earlier keeps the old usage until it is loaded again.
 */
#include "datastore/quota/vl_resource_metrics.h"

#include <algorithm>
#include <iterator>

#include "datastore/object/vl_map_field.h"
#include "datastore/quota/vl_quota_manager.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_peer_lines.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"

VL_REGISTER_OBJECT(VlResourceMetrics, VlDatastoreObject);

namespace {

VlLogger* quotaLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.quota");
    return s_log;
}

// Indexed by resource type.
constexpr const char16_t* kResourceKeys[] = {
    u"none",
    u"non_jpg_photo_storage",
    u"tmp_orig_jpg_photo_storage",
    u"perm_orig_jpg_photo_storage",
    u"downsized_jpg_photo_storage",
};

constexpr const char* kQuotaMap = "quotaMap";
constexpr const char* kUsageMap = "usageMap";

bool readAmount(const VlRecordField& field, int64_t& amount) {
    if (field.getInt64(amount)) {
        return true;
    }
    // An amount stored unsigned keeps its 64 bits through the cast, so one with all bits set reads
    // as -1, the unlimited quota.
    uint64_t unsignedAmount = 0;
    if (field.getUInt64(unsignedAmount)) {
        amount = static_cast<int64_t>(unsignedAmount);
        return true;
    }
    return false;
}

void writeAmount(VlRecordField& field, int64_t amount) {
    field.setInt64(amount, vl_record::kKeepFlags);
}

int readResourceMap(const VlRecord& record, const char* key, VlResourceMetrics::ResourceMap& map) {
    return vl_map_field::readMapField(record, key, map, readAmount);
}

// The usage map is local: it never leaves this computer, and a server's never arrives.
void writeUsageMap(VlRecord& record, VlResourceMetrics::ResourceMap& usage) {
    vl_map_field::writeMapField(record, kUsageMap, usage, writeAmount, false);
    VlRecordField field = record.getField(kUsageMap);
    // An empty map creates no field, so there may be nothing to flag here.
    if (field.isValid()) {
        field.setFlags(vl_record::kFlagLocal);
    }
}

int64_t lookup(const VlResourceMetrics::ResourceMap& map, int32_t type) {
    const std::u16string key = getResourceKey(type);
    const auto found = map.find(key);
    if (found == map.end()) {
        VL_LOG(quotaLog(), kLogDebug2, u"value not found for key " << key);
        return 0;
    }
    return found->second;
}

}  // namespace

std::u16string getResourceKey(int32_t type) {
    // Keeps the index inside the table. Types outside 0 to 4 all share one key, so their entries
    // in a map would be the same entry.
    if (type < 0 || type >= static_cast<int32_t>(std::size(kResourceKeys))) {
        VL_LOG_AT(quotaLog(), kLogError, u"getResourceKey: bad rtype " << type);
        return vl_quota::kInvalidResourceKey;
    }
    return kResourceKeys[type];
}

VlResourceMetrics::VlResourceMetrics() {
    setFlags(kSkipUploadFlags);
}

void VlResourceMetrics::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    if (ex.isLoading()) {
        // Read first: when this throws, m_usage is still as it was before the load.
        vl_map_field::raiseUnlessRead(kQuotaMap, readResourceMap(*ex.record, kQuotaMap, m_quota));
        readResourceMap(*ex.record, kUsageMap, m_usage);
        return;
    }
    vl_map_field::writeMapField(*ex.record, kQuotaMap, m_quota, writeAmount, true);
    writeUsageMap(*ex.record, m_usage);
}

int64_t VlResourceMetrics::getQuota(int32_t type) const {
    return lookup(m_quota, type);
}

int64_t VlResourceMetrics::getUsage(int32_t type) const {
    return lookup(m_usage, type);
}

int64_t VlResourceMetrics::getBound(const VlQuotaManager& manager, int32_t type) const {
    const int64_t quota = getQuota(type);
    const bool givenUnlimited =
        type == vl_quota::kResourceDownsizedJpg || type == vl_quota::kResourceTmpOrigJpg;
    // Only the two kinds given without a limit, and only while their quota is -1, get a derived
    // room. An absent quota reads as 0 and is returned as 0, which leaves no room.
    if (!givenUnlimited || quota != vl_quota::kUnlimited) {
        return quota;
    }
    const int64_t originals = getQuota(vl_quota::kResourcePermOrigJpg);
    if (type == vl_quota::kResourceDownsizedJpg) {
        return originals == 0 ? manager.getCopiesBytesBound() : originals;
    }
    // The program uploads as temporary the originals its plan has no room for: those of a small
    // plan may be many times its size, so the configured room is theirs whatever the plan.
    const int64_t configured = manager.getCopiesBytesBound();
    // Tested before std::max, because -1 is the smaller number there: max(-1, 5000) would make an
    // unlimited plan a room of 5000. With both limited, a plan of 1000 and a configured 5000 give
    // 5000.
    if (originals == vl_quota::kUnlimited || configured == vl_quota::kUnlimited) {
        return vl_quota::kUnlimited;
    }
    return std::max(originals, configured);
}

void VlResourceMetrics::setQuota(int32_t type, int64_t value) {
    m_quota[getResourceKey(type)] = value;
}

void VlResourceMetrics::setUsage(int32_t type, int64_t value) {
    m_usage[getResourceKey(type)] = value;
}

bool VlResourceMetrics::checkQuota(const VlQuotaManager& manager, int32_t type, int32_t userId,
                                   int64_t impact) const {
    if (manager.isDisabled()) {
        return true;
    }
    const int64_t usage = getUsage(type);
    const int64_t quota = getBound(manager, type);
    // Must come before the comparison, where a bound of -1 would refuse even a push of no bytes.
    if (quota == vl_quota::kUnlimited) {
        return true;
    }
    const std::u16string key = getResourceKey(type);
    // Compared in 64 bits; an impact that fills the quota exactly still fits.
    if (usage + impact > quota) {
        // A peer past her quota may push or save without pause: her refusals are counted.
        VlLogMsg user;
        user << u"UserId:" << userId;
        VL_PEER_LINE(quotaLog(), u"checks over the quota of", user.str(), kLogInfo,
                     user.view() << u", checkQuota: Over quota on resource " << key << u", usage "
                                 << usage << u", impact " << impact << u", quota=" << quota);
        return false;
    }
    VL_LOG(quotaLog(), kLogDebug2,
           u"UserId:" << userId << u", checkQuota: resource " << key << u", usage " << usage
                      << u", impact " << impact << u", quota " << quota);
    return true;
}

void VlResourceMetrics::addUsageToRecord(VlRecord& record, int32_t type, int64_t delta) {
    ResourceMap usage;
    readResourceMap(record, kUsageMap, usage);
    // A key not yet in the map starts at 0: a delta of 300 gives 300, and a later delta of -100
    // leaves 200.
    usage[getResourceKey(type)] += delta;
    // Asked before the write, which creates the field; afterwards a new field could not be told
    // from one whose flags must stay.
    const bool existed = record.getField(kUsageMap).isValid();
    vl_map_field::writeMapField(record, kUsageMap, usage, writeAmount, true);
    if (!existed) {
        record.getField(kUsageMap).setFlags(vl_record::kFlagLocal);
    }
}
