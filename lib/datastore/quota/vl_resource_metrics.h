// VlResourceMetrics: a user's storage quotas and usage per kind of photo storage, and the
// resource types under which both are kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "datastore/object/vl_datastore_object.h"

class VlQuotaManager;
class VlRecord;

// The kinds of photo storage a quota bounds, and the texts under which their quotas and usages
// are stored.
namespace vl_quota {

inline constexpr int32_t kResourceNone = 0;          // "none"
inline constexpr int32_t kResourceNonJpg = 1;        // "non_jpg_photo_storage"
inline constexpr int32_t kResourceTmpOrigJpg = 2;    // "tmp_orig_jpg_photo_storage"
inline constexpr int32_t kResourcePermOrigJpg = 3;   // "perm_orig_jpg_photo_storage"
inline constexpr int32_t kResourceDownsizedJpg = 4;  // "downsized_jpg_photo_storage"
// The resource types are 0 to kResourceCount - 1.
inline constexpr int32_t kResourceCount = 5;
// Bytes per resource type, indexed by the type (the entry of kResourceNone stays 0).
using Usage = std::array<int64_t, kResourceCount>;
inline constexpr const char16_t* kInvalidResourceKey = u"invalid_resource";

// A quota of -1 (all bits set) bounds nothing.
inline constexpr int64_t kUnlimited = -1;

}  // namespace vl_quota

// The key of a resource type; any other type gives "invalid_resource" after the error line
// "getResourceKey: bad rtype <type>" on "datastore.quota".
std::u16string getResourceKey(int32_t type);

// Stored at the user's quota DsId (VlDsIdManager::getQuotaDsId). Its sync flags "f" are 6: the
// record comes down from the server and never goes up. Record fields after those of
// VlDatastoreObject:
//   "quotaMap"  sub-record, one int field per resource key: bytes allowed (-1 unlimited).
//               Required: missing, not a sub-record or holding a non-integer throws
//               VlRecordException "exchange of quotaMap failed with status 2" (missing) or 1.
//   "usageMap"  the same form: bytes in use. Lenient (missing or unreadable reads as empty);
//               local (field flag 1, never synchronised); not created while empty.
// On save each map is merged into its sub-record: a key the map lost stays as a null field, so
// the removal travels through the record merge. One thread at a time.
class VlResourceMetrics : public VlDatastoreObject {
  public:
    using ResourceMap = std::map<std::u16string, int64_t>;

    // Empty maps, flags 6.
    VlResourceMetrics();

    void exchange(VlRecordExchange& ex) override;

    // The value of the type's key; 0 for a key that is absent (logged "value not found for key
    // <key>" at level 8).
    int64_t getQuota(int32_t type) const;
    int64_t getUsage(int32_t type) const;
    void setQuota(int32_t type, int64_t value);
    void setUsage(int32_t type, int64_t value);
    ResourceMap& getQuotaMap() { return m_quota; }
    ResourceMap& getUsageMap() { return m_usage; }

    // The bytes the type may hold: its quota (-1 unlimited), except for the copies of photos
    // (downsized storage) and the originals kept only for a while (temporary), which users are
    // given without a limit: those hold what the user's plan of permanent originals allows.
    // Unlimited originals leave them unlimited. For copies, a limited quota gives them a room of
    // the same size (a copy is a reduced picture of its original, mostly a small share of its
    // bytes, so the program's copies of the originals the quota holds fit, and those of many
    // more besides), and a plan that keeps no originals (a quota of 0), whose photos live on the
    // service as copies alone, gives them the manager's getCopiesBytesBound. Temporary
    // originals are those the program uploads where the plan has no room left, so they may
    // outgrow a small plan many times: they hold the larger of the plan and
    // getCopiesBytesBound (unlimited when that is). What a peer pushes as copies or as
    // temporary originals stays bounded by what she was given.
    int64_t getBound(const VlQuotaManager& manager, int32_t type) const;

    // Whether `impact` more bytes of the type still fit: always with the manager disabled or
    // an unlimited bound (getBound); otherwise when usage + impact <= bound. A refusal logs
    // "UserId:<id>, checkQuota: Over quota on resource <key>, usage <u>, impact <i>,
    // quota=<bound>" at info, counted per user as VlPeerLines tells.
    bool checkQuota(const VlQuotaManager& manager, int32_t type, int32_t userId,
                    int64_t impact) const;

    // Adds `delta` to the usage of the type inside a stored resource-metrics record, without
    // building the object: its "usageMap" (missing or unreadable counts as empty; the entry as
    // 0) is written back keeping its field flags (a new field is made local).
    static void addUsageToRecord(VlRecord& record, int32_t type, int64_t delta);

  private:
    ResourceMap m_quota;
    ResourceMap m_usage;
};
