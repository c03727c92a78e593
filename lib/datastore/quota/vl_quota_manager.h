// VlQuotaManager: which kind of storage a stored photo takes and how much, whether it still
// fits, and how a user's quotas are set up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datastore/quota/vl_resource_metrics.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlDatastoreSession;
class VlFileInfo;
class VlRecord;

// One per process: a configuration listener and a lifecycle listener, both "VlQuotaManager";
// the lifecycle operations do nothing.
//
// Configuration (optional):
//   <quota_manager enabled="true" policy="orig_only" records_megabytes="1024" volume_ids="100"
//                  volume_ids_seconds="86400" copies_megabytes="1024"/>
// enabled="false" disables the manager: every check allows, initQuota refuses, and the local
// volume moves no usage. policy is one of "none", "largest", "orig_only", "all" (exactly); any
// other text leaves the policy as it was. Nothing acts on the policy.
// What one user may take of a serving store beside her files: records_megabytes (10^6 octets)
// of records she stored (kDefaultRecordMegabytes), and volume_ids ids handed to her programs
// in each period of volume_ids_seconds (kDefaultVolumeIds a day: a rate, not a lifetime, since
// every new computer, reinstall or cleared store takes one); 0 bounds nothing. A disabled
// manager bounds neither. A period of 0 seconds is taken as 1. copies_megabytes: what the
// copies of a user whose plan keeps no originals (a quota of 0 for them) may hold, and the
// temporary originals of a user whose plan is smaller (kDefaultCopiesMegabytes; 0 bounds
// nothing), see VlResourceMetrics::getBound.
//
// The manager reads and writes resource-metrics records through its own session (user id 0,
// the superuser role, agent "datastoreQuotaManager"), opened on first use. It holds no lock
// over its work: each operation works on its own copy of the record, and the local volume's
// transaction serialises usage updates. Logger "datastore.quota_manager".
class VlQuotaManager : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr int32_t kPolicyNone = 0;
    static constexpr int32_t kPolicyLargest = 1;
    static constexpr int32_t kPolicyOrigOnly = 2;
    static constexpr int32_t kPolicyAll = 3;

    // Created on first use (traced as "instance"); never destroyed.
    static VlQuotaManager& instance();

    void Configure(const VlConfigElement& root) override;

    // A library of thousands of albums and 100,000 photos (2 to 6 kB of record each, with
    // their edits and EXIF data) fits with room.
    static constexpr uint32_t kDefaultRecordMegabytes = 1024;
    // A person who reinstalls her program now and then, on a few computers.
    static constexpr uint32_t kDefaultVolumeIds = 100;
    static constexpr uint32_t kDefaultVolumeIdsSeconds = 24 * 60 * 60;
    // The copies of a few thousand photos (0.2 to 0.5 MB each).
    static constexpr uint32_t kDefaultCopiesMegabytes = 1024;

    bool isDisabled() const { return m_bDisabled.load(); }
    int32_t getPolicy() const { return m_iPolicy.load(); }
    // The bytes one user's records may hold in a serving store; -1 when nothing bounds them.
    int64_t getRecordBytesBound() const;
    // The bytes of copies a user whose plan keeps no originals may hold, and the least room of
    // any limited plan's temporary originals; -1 when nothing bounds them.
    int64_t getCopiesBytesBound() const;
    // The volume ids one user's programs may be handed in one period; 0 when nothing bounds
    // them. The periods follow each other from the epoch, each getVolumeIdsSeconds long.
    uint32_t getVolumeIdsBound() const;
    uint32_t getVolumeIdsSeconds() const { return std::max(m_iVolumeIdsSeconds.load(), 1u); }

    // The user's resource metrics (at the user's quota DsId); none when the read fails (logged
    // at error level "UserId:<id>, getResourceMetrics: failed to get resource metrics at path
    // <path>" unless `quiet`) or the record is of another type.
    std::unique_ptr<VlResourceMetrics> getResourceMetrics(int32_t userId, bool quiet);
    // Sets the quota of the type and resets its usage to 0, creating the user's metrics record
    // when there is none; false when disabled or the save fails.
    bool initQuota(int32_t type, int32_t userId, int64_t quota);

    // The storage a record takes (type, bytes), (0, 0) for none. Only photos (type chain holds
    // "VlPhoto") count; with `countAll` false only those under the user's own working DsId. One
    // member counts: "orig" when its data is synchronised (by its Extension: ".jpg", ".jpeg",
    // ".jp2", ".jp2000" and ".bmp", ignoring case, are JPEG storage, temporary or permanent;
    // anything else non-JPEG), else a synchronised "jpg1600x1200" (downsized). It counts its
    // cb_total when its data is synchronised (`countAll` false) or present on the server
    // (`countAll` true). The amount is the unsigned 32-bit cb_total in 64 bits, the unset value
    // 0xFFFFFFFF counting 0, so no client-written size can lower a usage.
    void getRecordImpact(const VlRecord& record, bool countAll, int32_t userId, int32_t& type,
                         int64_t& impact) const;
    // What a file group's record holds on a serving store, per resource: every member whose
    // file the service keeps (HaveLocalCopy) counts the bytes it received (cb_local, else
    // cb_total), under memberResource, in either map; both fields are the service's own, which
    // no peer's record brings in. A record that is no file group, or is deleted, holds
    // nothing. Unlike getRecordImpact, no member's FileDataSynced or PresentOnServer and no
    // choice of one member per photo decides what counts: every byte the service keeps does.
    static vl_quota::Usage heldUsage(const VlRecord& record);
    // The resource a member of `key` takes on a serving store: an original ("orig") by its
    // Extension and FileDataTemporary, as getRecordImpact types one; the large and the small
    // copy ("jpg1600x1200", "jpg400x400") downsized storage; any other member non-JPEG storage,
    // a quota no user is given unless her quotas say so: such a push is refused.
    static int32_t memberResource(const std::u16string& key, const VlFileInfo& member);

    // What a copy can be, whatever room its storage has (the downsized storage holds what the
    // originals' quota does, which may be no bound): the largest "jpg1600x1200" the program
    // makes is a frame of noise 1600 pixels square at its quality (85, chroma halved), about
    // 1.9 MB, and an EXIF block adds at most 64 kB; twice that and more refuses no copy of
    // ours, yet no member pushed as a copy stores a file of any size for nothing.
    static constexpr int64_t kLargestDownsizedBytes = int64_t{4} << 20;
    // The small copy (400 pixels on the longer side, quality 85): about 0.15 MB of noise.
    static constexpr int64_t kLargestSmallBytes = int64_t{1} << 20;
    // The largest file a member of `key` can be by what it is: the bounds above for the two
    // copies; -1 for any other member, which only its quota bounds (an original can be any
    // size a camera or a scanner makes).
    static int64_t largestMemberBytes(const std::u16string& key);
    // The application's check before it keeps a permanent original: allowed when disabled;
    // refused when the user has no metrics record; else the metrics' check of permanent
    // originals.
    bool checkQuota(int32_t userId, int64_t impact);

    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}

    // Test hook: enabled, policy orig_only, the default bounds, the session closed and dropped
    // (it opens again on next use).
    void resetForTesting();

  private:
    VlQuotaManager();
    ~VlQuotaManager() override;

    void getPhotoImpact(const VlRecord& record, bool countAll, int32_t& type,
                        int64_t& impact) const;
    VlDatastoreSession& session();

    std::atomic<bool> m_bDisabled{false};
    std::atomic<int32_t> m_iPolicy{kPolicyOrigOnly};
    std::atomic<uint32_t> m_iRecordMegabytes{kDefaultRecordMegabytes};
    std::atomic<uint32_t> m_iCopiesMegabytes{kDefaultCopiesMegabytes};
    std::atomic<uint32_t> m_iVolumeIds{kDefaultVolumeIds};
    std::atomic<uint32_t> m_iVolumeIdsSeconds{kDefaultVolumeIdsSeconds};
    std::mutex m_sessionLock;
    std::unique_ptr<VlDatastoreSession> m_session;
};
