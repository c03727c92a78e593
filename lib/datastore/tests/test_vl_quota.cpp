// Quotas: the storage a photo record takes, whether an impact still fits, the stored forms of
// the resource-metrics record, and the manager's own reads and writes through the volumes.
#include "datastore/quota/vl_quota_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/quota/vl_quota_reservations.h"
#include "datastore/quota/vl_quota_update_record.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_photo_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/value/vl_value.h"

using vl_photo_test::PhotoMember;
using vl_photo_test::photoRecord;
using vl_session_test::LogCapture;

namespace {

// The quota manager is a process-wide singleton, so a flag, policy or bound that one test
// configures would still be in force for the next. The destructor resets it after each test, and
// every test therefore starts from the defaults.
class QuotaTest : public ::testing::Test {
  protected:
    ~QuotaTest() override { manager.resetForTesting(); }

    VlQuotaManager& manager = VlQuotaManager::instance();
};

// Builds metrics with a quota and a usage for permanent originals alone. The other resource types
// stay unset, which lets a test ask about a resource that has no quota entry.
std::unique_ptr<VlResourceMetrics> metrics(int64_t quota, int64_t usage) {
    auto m = std::make_unique<VlResourceMetrics>();
    m->setQuota(vl_quota::kResourcePermOrigJpg, quota);
    m->setUsage(vl_quota::kResourcePermOrigJpg, usage);
    return m;
}

TEST_F(QuotaTest, AnImpactFitsUpToTheQuota) {
    LogCapture log(u"datastore.quota", kLogInfo);
    const std::unique_ptr<VlResourceMetrics> owned = metrics(1000, 900);
    const VlResourceMetrics& m = *owned;
    // The quota itself is still within bounds: 900 used plus 100 is exactly 1000 and fits, while
    // 101 makes 1001 and is refused with the log line below.
    EXPECT_TRUE(m.checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 100));
    EXPECT_FALSE(m.checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 101));
    EXPECT_TRUE(
        log.has(u"info",
                u"UserId:5, checkQuota: Over quota on resource perm_orig_jpg_photo_storage, "
                u"usage 900, impact 101, quota=1000"));
    // Unlimited, nothing, and a resource without a quota (which counts as 0).
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    // A quota of -1 means unlimited. The impact is half the int64 maximum, so adding the 900
    // already used cannot overflow the sum.
    EXPECT_TRUE(metrics(-1, 900)->checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, huge));
    EXPECT_TRUE(metrics(0, 0)->checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 0));
    EXPECT_FALSE(metrics(0, 0)->checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 1));
    // These metrics never had a non-JPEG quota set. The missing entry reads as 0, so even one byte
    // is over.
    EXPECT_FALSE(m.checkQuota(manager, vl_quota::kResourceNonJpg, 5, 1));
    // A disabled manager allows everything.
    manager.Configure(*vl_volume_test::configRoot("<quota_manager enabled=\"false\"/>"));
    EXPECT_TRUE(manager.isDisabled());
    // The same metrics refused the same 101 bytes above; the disabled flag alone changes the
    // answer.
    EXPECT_TRUE(m.checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 101));
}

// A copies' quota of -1 is not simply unlimited: the check falls back on the quota of permanent
// originals, and where that is 0, on the manager's own bound. With originals at 3,000,000 and
// 2,700,000 bytes of copies stored, 400,000 more would make 3,100,000, so they are refused. Only
// when the originals are -1 as well is there no limit.
TEST_F(QuotaTest, CopiesWithoutALimitHoldWhatTheOriginalsPlanAllows) {
    // (copies' quota, originals' quota, copies' usage, impact, fits)
    struct Case {
        int64_t copies, originals, used, impact;
        bool fits;
    };
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    const Case cases[] = {
        {-1, 3'000'000, 0, 3'000'000, true},         // a whole quota's worth
        {-1, 3'000'000, 0, 3'990'000, false},        // one copy past it
        {-1, 3'000'000, 2'700'000, 400'000, false},  // many copies past it
        {-1, -1, 900'000'000, huge, true},           // unlimited originals, unlimited copies
        {-1, 0, 0, 1'024'000'000, true},             // a plan without originals: the
        {-1, 0, 1, 1'024'000'000, false},            // manager's bound for its copies
        {5'000, 3'000'000, 0, 5'001, false},         // a copies' quota of their own holds
        {5'000, 3'000'000, 0, 5'000, true},
    };
    // Each case gets metrics of its own, so no usage carries over. The manager is still at its
    // defaults here, which is what the two cases with an originals' quota of 0 measure:
    // 1,024,000,000 bytes fit at usage 0 and no longer fit at usage 1.
    for (const Case& c : cases) {
        VlResourceMetrics m;
        m.setQuota(vl_quota::kResourceDownsizedJpg, c.copies);
        m.setQuota(vl_quota::kResourcePermOrigJpg, c.originals);
        m.setUsage(vl_quota::kResourceDownsizedJpg, c.used);
        EXPECT_EQ(m.checkQuota(manager, vl_quota::kResourceDownsizedJpg, 5, c.impact), c.fits)
            << c.copies << " " << c.originals << " " << c.used << " " << c.impact;
    }
    // The bound of copies without originals is the configuration's; 0 leaves them unbounded.
    VlResourceMetrics copiesOnly;
    copiesOnly.setQuota(vl_quota::kResourceDownsizedJpg, -1);
    copiesOnly.setQuota(vl_quota::kResourcePermOrigJpg, 0);
    // The setting counts decimal megabytes: 2 stands for 2,000,000 bytes, not 2,097,152, as the
    // two checks on either side of that number show.
    manager.Configure(*vl_volume_test::configRoot("<quota_manager copies_megabytes=\"2\"/>"));
    EXPECT_TRUE(copiesOnly.checkQuota(manager, vl_quota::kResourceDownsizedJpg, 5, 2'000'000));
    EXPECT_FALSE(copiesOnly.checkQuota(manager, vl_quota::kResourceDownsizedJpg, 5, 2'000'001));
    manager.Configure(*vl_volume_test::configRoot("<quota_manager copies_megabytes=\"0\"/>"));
    EXPECT_TRUE(copiesOnly.checkQuota(manager, vl_quota::kResourceDownsizedJpg, 5, huge));
    // The originals' own room is theirs: what copies use takes none of it.
    VlResourceMetrics m;
    m.setQuota(vl_quota::kResourceDownsizedJpg, -1);
    m.setQuota(vl_quota::kResourcePermOrigJpg, 1000);
    // Usage is kept per resource. The 1000 bytes of copies leave the originals at usage 0, so 1000
    // more fit there, but the copies have now reached the limit they borrow from the originals'
    // quota, and 1000 + 1 is refused.
    m.setUsage(vl_quota::kResourceDownsizedJpg, 1000);
    EXPECT_TRUE(m.checkQuota(manager, vl_quota::kResourcePermOrigJpg, 5, 1000));
    EXPECT_FALSE(m.checkQuota(manager, vl_quota::kResourceDownsizedJpg, 5, 1));
}

// For temporary originals with a quota of -1 the limit is the larger of the manager's bound and
// the permanent originals' quota. A plan of 600,000 is lifted to 1,024,000,000, while a plan of
// 2,000,000,000 keeps its own size. This differs from downsized copies, which a small plan holds
// to the plan itself.
TEST_F(QuotaTest, TemporaryOriginalsWithoutALimitHoldWhatTheOriginalsPlanAllows) {
    // (temporary originals' quota, permanent originals' quota, their usage, impact, fits), with
    // the manager's bound of 1,024 MB
    struct Case {
        int64_t temporary, originals, used, impact;
        bool fits;
    };
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    const Case cases[] = {
        {-1, 600'000, 0, 1'024'000'000, true},  // a small plan: the manager's bound
        {-1, 600'000, 1, 1'024'000'000, false},
        {-1, 0, 1, 1'024'000'000, false},                       // a plan without originals alike
        {-1, 2'000'000'000, 1'500'000'000, 500'000'000, true},  // a larger plan: its own size
        {-1, 2'000'000'000, 1'500'000'000, 500'000'001, false},
        {-1, -1, 900'000'000, huge, true},  // unlimited originals, unlimited either way
        {5'000, 600'000, 0, 5'001, false},  // a quota of their own holds
    };
    // The usage set here is that of the temporary originals. In the larger plan 1,500,000,000 +
    // 500,000,000 meets the 2,000,000,000 exactly and fits; one byte more does not.
    for (const Case& c : cases) {
        VlResourceMetrics m;
        m.setQuota(vl_quota::kResourceTmpOrigJpg, c.temporary);
        m.setQuota(vl_quota::kResourcePermOrigJpg, c.originals);
        m.setUsage(vl_quota::kResourceTmpOrigJpg, c.used);
        EXPECT_EQ(m.checkQuota(manager, vl_quota::kResourceTmpOrigJpg, 5, c.impact), c.fits)
            << c.temporary << " " << c.originals << " " << c.used << " " << c.impact;
    }
    // The manager's bound is the configuration's; 0 leaves them unbounded.
    VlResourceMetrics small;
    small.setQuota(vl_quota::kResourceTmpOrigJpg, -1);
    small.setQuota(vl_quota::kResourcePermOrigJpg, 600'000);
    // The plan of 600,000 lies below the configured 2,000,000 bytes, so the bound decides. A bound
    // smaller than the plan would not show here, because the larger of the two applies.
    manager.Configure(*vl_volume_test::configRoot("<quota_manager copies_megabytes=\"2\"/>"));
    EXPECT_TRUE(small.checkQuota(manager, vl_quota::kResourceTmpOrigJpg, 5, 2'000'000));
    EXPECT_FALSE(small.checkQuota(manager, vl_quota::kResourceTmpOrigJpg, 5, 2'000'001));
    manager.Configure(*vl_volume_test::configRoot("<quota_manager copies_megabytes=\"0\"/>"));
    EXPECT_TRUE(small.checkQuota(manager, vl_quota::kResourceTmpOrigJpg, 5, huge));
    // The line above left the bound at 0, which allows any size. Setting it back to 1024 gives the
    // next check a real limit to meet.
    manager.Configure(*vl_volume_test::configRoot("<quota_manager copies_megabytes=\"1024\"/>"));
    // Each has a room of its own: copies and permanent originals take none of it.
    VlResourceMetrics m;
    m.setQuota(vl_quota::kResourceTmpOrigJpg, -1);
    m.setQuota(vl_quota::kResourceDownsizedJpg, -1);
    m.setQuota(vl_quota::kResourcePermOrigJpg, 1000);
    m.setUsage(vl_quota::kResourcePermOrigJpg, 1000);
    m.setUsage(vl_quota::kResourceDownsizedJpg, 1000);
    // The impact fills the whole bound. If the 1000 bytes of permanent originals or the 1000 of
    // copies were counted against it, the sum would pass 1,024,000,000 and the check would fail.
    EXPECT_TRUE(m.checkQuota(manager, vl_quota::kResourceTmpOrigJpg, 5, 1'024'000'000));
    // Non-JPEG originals are given no such room: their quota is what it says.
    m.setQuota(vl_quota::kResourceNonJpg, -1);
    // The permanent originals' quota is 1000 and already used up, yet this impact fits. For
    // non-JPEG originals -1 means unlimited, with no fallback to the originals' plan or the
    // manager's bound.
    EXPECT_TRUE(m.checkQuota(manager, vl_quota::kResourceNonJpg, 5, huge));
}

TEST_F(QuotaTest, ConfigurationSetsTheFlagAndThePolicy) {
    EXPECT_EQ(manager.getPolicy(), VlQuotaManager::kPolicyOrigOnly);
    manager.Configure(*vl_volume_test::configRoot("<quota_manager policy=\"all\"/>"));
    // The element names a policy but no enabled attribute, and the manager stays enabled.
    EXPECT_FALSE(manager.isDisabled());
    EXPECT_EQ(manager.getPolicy(), VlQuotaManager::kPolicyAll);
    // Case matters; an unknown text leaves the policy.
    manager.Configure(*vl_volume_test::configRoot("<quota_manager policy=\"None\"/>"));
    // The text "None" with a capital is not recognised, so the policy set just before stays.
    // Starting from a policy other than the default shows that an unknown text does not reset it
    // either.
    EXPECT_EQ(manager.getPolicy(), VlQuotaManager::kPolicyAll);
    manager.Configure(*vl_volume_test::configRoot("<quota_manager policy=\"largest\"/>"));
    EXPECT_EQ(manager.getPolicy(), VlQuotaManager::kPolicyLargest);
}

// A photo's impact is one resource type and one byte count for a given user, here always 5. The
// original decides when it is synced, otherwise a synced downsized copy does: a .png original of
// 1000 with a copy of 300 gives 1000 of non-JPEG, not 1300. Without the count-all flag a photo in
// another user's bucket weighs nothing.
TEST_F(QuotaTest, PhotoImpactsFollowTheirMembers) {
    struct Case {
        const char* name;
        std::u16string path;
        std::vector<PhotoMember> members;
        // When set, the bucket's owner no longer matters, but a member's bytes count only once it
        // is present on the server. The type is still reported before that, with an impact of 0.
        bool countAll;
        int32_t type;
        int64_t impact;
    };
    auto orig = [](const char16_t* extension) {
        PhotoMember m;
        m.extension = extension;
        return m;
    };
    PhotoMember temporary = orig(u".JPG");
    temporary.temporary = true;
    PhotoMember notSynced = orig(u".jpg");
    notSynced.synced = false;
    PhotoMember downsized = orig(u".jpg");
    downsized.key = u"jpg1600x1200";
    downsized.cbTotal = 300;
    PhotoMember onServer = orig(u".jpg");
    onServer.presentOnServer = true;
    PhotoMember unset = orig(u".jpg");
    // The largest 32-bit value marks a size that is not yet known. It must give an impact of 0
    // rather than 4,294,967,295 bytes.
    unset.cbTotal = 0xFFFFFFFF;
    PhotoMember large = orig(u".jpg");
    // This size is above 2,147,483,647, so it would turn negative if the impact passed through a
    // signed 32-bit integer on its way to the 64-bit result.
    large.cbTotal = 3000000000u;
    const Case cases[] = {
        {".JPG", u"/vl/5/p", {orig(u".JPG")}, false, vl_quota::kResourcePermOrigJpg, 1000},
        {".jpeg", u"/vl/5/p", {orig(u".jpeg")}, false, vl_quota::kResourcePermOrigJpg, 1000},
        {".JP2000", u"/vl/5/p", {orig(u".JP2000")}, false, vl_quota::kResourcePermOrigJpg, 1000},
        {"temporary", u"/vl/5/p", {temporary}, false, vl_quota::kResourceTmpOrigJpg, 1000},
        {".png", u"/vl/5/p", {orig(u".png")}, false, vl_quota::kResourceNonJpg, 1000},
        {".bmp", u"/vl/5/p", {orig(u".bmp")}, false, vl_quota::kResourcePermOrigJpg, 1000},
        {"downsized only",
         u"/vl/5/p",
         {notSynced, downsized},
         false,
         vl_quota::kResourceDownsizedJpg,
         300},
        {"original wins",
         u"/vl/5/p",
         {orig(u".png"), downsized},
         false,
         vl_quota::kResourceNonJpg,
         1000},
        {"nothing synced", u"/vl/5/p", {notSynced}, false, vl_quota::kResourceNone, 0},
        {"not yet on server", u"/vl/5/p", {orig(u".jpg")}, true, vl_quota::kResourcePermOrigJpg, 0},
        {"on server", u"/vl/5/p", {onServer}, true, vl_quota::kResourcePermOrigJpg, 1000},
        {"shared from bucket 6", u"/vl/6/p", {orig(u".jpg")}, false, vl_quota::kResourceNone, 0},
        {"bucket 6, counting all",
         u"/vl/6/p",
         {onServer},
         true,
         vl_quota::kResourcePermOrigJpg,
         1000},
        {"unset size", u"/vl/5/p", {unset}, false, vl_quota::kResourcePermOrigJpg, 0},
        {"3,000,000,000 bytes",
         u"/vl/5/p",
         {large},
         false,
         vl_quota::kResourcePermOrigJpg,
         3000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a call that leaves either output unwritten fails the comparison
        // instead of passing as "none" with 0 bytes.
        int32_t type = -1;
        int64_t impact = -1;
        manager.getRecordImpact(photoRecord(c.path, c.members), c.countAll, 5, type, impact);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(impact, c.impact);
    }
    // Only photos count.
    VlRecord group = photoRecord(u"/vl/5/p", {orig(u".jpg")});
    // This record would count 1000 bytes as a photo. Changing nothing but its type to a plain file
    // group brings it down to no resource and 0 bytes.
    group.setObjectType(VlObjectType(u"VlImg.VlFileGroup.VlDatastoreObject"), true);
    int32_t type = -1;
    int64_t impact = -1;
    manager.getRecordImpact(group, false, 5, type, impact);
    EXPECT_EQ(type, vl_quota::kResourceNone);
    EXPECT_EQ(impact, 0);
}

// Unlike the impact of a photo, held usage is summed over all members and split by resource type,
// with no regard to the sync flag or to whose bucket it is. The first case shows it: the original
// gives 100 permanent, and the two copies of 20 and 3 give 23 downsized.
TEST_F(QuotaTest, AServingStoreCountsEveryMemberItHolds) {
    auto held = [](const char16_t* key, const char16_t* extension, uint32_t size) {
        PhotoMember m;
        m.key = key;
        m.extension = extension;
        m.cbTotal = size;
        m.presentOnServer = true;
        // A file actually kept is what makes a member count. The presence flag beside it is not
        // enough, as the claimed member below shows with a usage of 0.
        m.held = true;
        return m;
    };
    PhotoMember unsynced = held(u"orig", u".jpg", 100);
    unsynced.synced = false;
    PhotoMember temporary = held(u"orig", u".JPG", 100);
    temporary.temporary = true;
    // A member whose key is neither the original nor a downsized size is counted as non-JPEG even
    // with a .jpg extension, as the case of 7 bytes states. The largest 32-bit size is taken as a
    // real size here, whereas the photo impact treats it as unset.
    PhotoMember claimed = held(u"orig", u".jpg", 100);
    claimed.held = false;  // said to be on the server, no file kept
    struct Case {
        const char* name;
        std::vector<PhotoMember> members;
        vl_quota::Usage usage;  // none, non-JPEG, temporary, permanent, downsized
    };
    const Case cases[] = {
        {"an original and both copies",
         {held(u"orig", u".jpg", 100), held(u"jpg1600x1200", u".jpg", 20),
          held(u"jpg400x400", u".jpg", 3)},
         {0, 0, 0, 100, 23}},
        {"an unsynced original", {unsynced}, {0, 0, 0, 100, 0}},
        {"a temporary original", {temporary}, {0, 0, 100, 0, 0}},
        {"a non-JPEG original", {held(u"orig", u".png", 100)}, {0, 100, 0, 0, 0}},
        {"a member of no kind", {held(u"extra", u".jpg", 7)}, {0, 7, 0, 0, 0}},
        {"no file kept", {claimed}, {0, 0, 0, 0, 0}},
        {"the largest size", {held(u"orig", u".jpg", 0xFFFFFFFF)}, {0, 0, 0, 0xFFFFFFFF, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is built anew for each case because the steps below change it in place: first
        // its type, then its deleted mark. Their order matters, since once "d" is set the usage is
        // empty.
        VlRecord photo = photoRecord(u"/vl/6/p", c.members);
        EXPECT_EQ(VlQuotaManager::heldUsage(photo), c.usage);
        // A plain file group holds the same; a deleted one or another record nothing.
        photo.setObjectType(VlObjectType(u"VlFileGroup.VlDatastoreObject"), true);
        EXPECT_EQ(VlQuotaManager::heldUsage(photo), c.usage);
        photo.getOrCreateField("d").setBool(true);
        EXPECT_EQ(VlQuotaManager::heldUsage(photo), vl_quota::Usage{});
    }
    VlRecord other = photoRecord(u"/vl/6/p", {held(u"orig", u".jpg", 100)});
    other.setObjectType(VlObjectType(u"VlComment.VlDatastoreObject"), true);
    EXPECT_EQ(VlQuotaManager::heldUsage(other), vl_quota::Usage{});
}

// The record of metrics is checked in both directions: what the maps look like once written, and
// what is read back from a stored record, including damaged ones. The quota map must be present
// and well formed, while a bad usage map merely loads as empty.
TEST_F(QuotaTest, MetricsRecordsKeepTheirMapsAsStated) {
    VlResourceMetrics m;
    m.setPath(VlPath(u"/vl/5/quota"));
    m.setQuota(vl_quota::kResourcePermOrigJpg, 1000);
    m.setQuota(vl_quota::kResourceNonJpg, -1);
    m.setUsage(vl_quota::kResourcePermOrigJpg, 400);
    m.setUsage(vl_quota::kResourceNonJpg, 20);
    // The result is not needed, but the call writes both maps into the record. The entry erased
    // next must already have a field there, or there would be nothing to leave behind as null.
    m.getRecord();
    // A dropped usage entry stays as a null field.
    m.getUsageMap().erase(u"non_jpg_photo_storage");
    const VlRecord record(m.getRecord());
    const vl_ds_test::OracleTree tree = vl_ds_test::oracleTree(record);
    EXPECT_EQ(tree.at("f").payload, "6");
    // The two maps differ in their flags: 0 for the quota map and 1, the local mark, for the usage
    // map. The map that is created further down for a record without usage must carry the same
    // mark.
    EXPECT_EQ(tree.at("quotaMap").flags, 0);
    EXPECT_EQ(tree.at("quotaMap/perm_orig_jpg_photo_storage").kind, 1);
    EXPECT_EQ(tree.at("quotaMap/perm_orig_jpg_photo_storage").payload, "1000");
    EXPECT_EQ(tree.at("quotaMap/non_jpg_photo_storage").payload, "-1");
    EXPECT_EQ(tree.at("usageMap").flags, 1);
    EXPECT_EQ(tree.at("usageMap/perm_orig_jpg_photo_storage").payload, "400");
    EXPECT_EQ(tree.at("usageMap/non_jpg_photo_storage").kind, 0);

    // Usage moves inside the stored record; absent entries count from 0.
    VlRecord stored(record);
    // The change is signed and works on the record directly, without loading metrics first: 400 -
    // 150 leaves 250. The downsized entry does not exist yet, so its 70 is added to 0.
    VlResourceMetrics::addUsageToRecord(stored, vl_quota::kResourcePermOrigJpg, -150);
    VlResourceMetrics::addUsageToRecord(stored, vl_quota::kResourceDownsizedJpg, 70);
    VlResourceMetrics back;
    // Loading takes ownership of the record it is given, so it is handed a copy on the heap and
    // the local one stays intact.
    back.takeRecord(std::make_unique<VlRecord>(stored));
    EXPECT_EQ(back.getUsage(vl_quota::kResourcePermOrigJpg), 250);
    EXPECT_EQ(back.getUsage(vl_quota::kResourceDownsizedJpg), 70);
    // The null field left by the erased entry reads as a usage of 0, just as an entry that was
    // never written does.
    EXPECT_EQ(back.getUsage(vl_quota::kResourceNonJpg), 0);
    EXPECT_EQ(back.getQuota(vl_quota::kResourceNonJpg), -1);
    EXPECT_EQ(back.getQuota(vl_quota::kResourceTmpOrigJpg), 0);
    // A record without usage gets a local one.
    VlResourceMetrics fresh;
    fresh.setPath(VlPath(u"/vl/5/quota"));
    VlRecord bare(fresh.getRecord());
    // Asking for a missing field gives back an invalid one and does not create it, so this check
    // leaves the record without a usage map for the next call.
    EXPECT_FALSE(bare.getField("usageMap").isValid());
    VlResourceMetrics::addUsageToRecord(bare, vl_quota::kResourceNonJpg, 5);
    EXPECT_EQ(vl_ds_test::oracleTree(bare).at("usageMap").flags, 1);

    // "quotaMap" is required; "usageMap" is not.
    struct Broken {
        const char* name;
        std::function<void(VlRecord&)> damage;
        const char16_t* error;
    };
    // A quota map that is null, is text, or holds a text entry fails with status 1, and the whole
    // load throws. A field that is missing altogether gives status 2, which is tested separately
    // below.
    const Broken broken[] = {
        {"null", [](VlRecord& r) { r.getField("quotaMap").setValue(VlValue()); },
         u"exchange of quotaMap failed with status 1"},
        {"text", [](VlRecord& r) { r.getField("quotaMap").setString(u"x"); },
         u"exchange of quotaMap failed with status 1"},
        {"text entry",
         [](VlRecord& r) {
             VlRecord map;
             map.getOrCreateField("a").setString(u"x");
             r.getField("quotaMap").setSubrecord(map);
         },
         u"exchange of quotaMap failed with status 1"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        // Every damage is done to a fresh copy, so the cases do not add up and the good record can
        // still be used after the loop.
        VlRecord damaged(record);
        b.damage(damaged);
        VlResourceMetrics loaded;
        try {
            loaded.takeRecord(std::make_unique<VlRecord>(damaged));
            ADD_FAILURE() << "no exception";
        } catch (const VlRecordException& e) {
            EXPECT_EQ(e.getMessage(), b.error);
        }
    }
    // Metrics write their quota map themselves, so a record without one is made from a plain
    // datastore object and then given the metrics type. The type must match, so that the missing
    // field is what the load fails on.
    VlDatastoreObject base;
    base.setPath(VlPath(u"/vl/5/quota"));
    VlRecord absent(base.getRecord());
    absent.setObjectType(VlObjectType(u"VlResourceMetrics.VlDatastoreObject"), true);
    VlResourceMetrics noQuota;
    try {
        noQuota.takeRecord(std::make_unique<VlRecord>(absent));
        ADD_FAILURE() << "no exception";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of quotaMap failed with status 2");
    }
    // The same text value that made the quota map throw is harmless in the usage map: the load
    // succeeds and usage starts out empty.
    VlRecord noUsage(record);
    noUsage.getField("usageMap").setString(u"x");
    VlResourceMetrics lenient;
    lenient.takeRecord(std::make_unique<VlRecord>(noUsage));
    EXPECT_TRUE(lenient.getUsageMap().empty());
}

// A type outside the known range gives a placeholder key and an error in the log instead of
// failing. Type 4 is the last with a key of its own, so 5 and -1 test both ends.
TEST_F(QuotaTest, UnknownResourceTypesHaveNoKey) {
    LogCapture log(u"datastore.quota", kLogError);
    EXPECT_EQ(getResourceKey(5), u"invalid_resource");
    EXPECT_EQ(getResourceKey(-1), u"invalid_resource");
    EXPECT_TRUE(log.has(u"error", u"getResourceKey: bad rtype 5"));
    EXPECT_EQ(getResourceKey(0), u"none");
    EXPECT_EQ(getResourceKey(4), u"downsized_jpg_photo_storage");
}

TEST_F(QuotaTest, QuotaUpdateRecordsLoad) {
    VlDatastoreObject base;
    base.setPath(VlPath(u"/vl/5/qu"));
    VlRecord record(base.getRecord());
    record.setObjectType(VlObjectType(u"VlQuotaUpdateRecord.VlDatastoreObject"), true);
    record.getOrCreateField("processed").setBool(true);
    record.getOrCreateField("rtype").setInt32(3);
    record.getOrCreateField("val_prev").setInt64(10);
    record.getOrCreateField("val_new").setInt64(20);
    // The class to build is chosen by the object type in the record, which is why the type is set
    // above before this call.
    const std::unique_ptr<VlDatastoreObject> object = VlDatastoreObject::createFromRecord(&record);
    // This pointer refers into the object held above and does not own it. A wrong class would give
    // null, so the assertion has to come before the fields are read.
    const auto* update = dynamic_cast<const VlQuotaUpdateRecord*>(object.get());
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isProcessed());
    EXPECT_EQ(update->getResourceType(), 3);
    EXPECT_EQ(update->getPreviousValue(), 10);
    EXPECT_EQ(update->getNewValue(), 20);
}

// The manager's own session runs over the volume manager's store.
class QuotaStoreTest : public QuotaTest {
  protected:
    QuotaStoreTest() { configure(false); }
    explicit QuotaStoreTest(bool serving) { configure(serving); }
    // The manager and the login manager are reset before the volumes stop, because the manager's
    // session runs over that store and must not outlive it. The base class then resets the manager
    // once more.
    ~QuotaStoreTest() override {
        manager.resetForTesting();
        VlLoginManager::instance().resetForTesting();
        volumes.stop();
    }

    VlVolumeManager& volumes = VlVolumeManager::instance();

  private:
    // Mounts a single in-memory volume at the root, so every path the tests use ends up in it. The
    // volumes are configured before they are started. The serving flag adds just the server
    // attribute, leaving both kinds of store otherwise the same.
    void configure(bool serving) {
        volumes.Configure(*vl_volume_test::configRoot(
            std::string("<volume_manager><local_volume mount_point=\"/\" id=\"7\"") +
            (serving ? " server=\"true\"" : "") +
            "><database type=\"MemDb\"/></local_volume></volume_manager>"));
        volumes.start();
    }
};

// The same store serving peers: their saves are checked against the quota of the bucket's owner.
class ServingQuotaTest : public QuotaStoreTest {
  protected:
    ServingQuotaTest() : QuotaStoreTest(true) {}
};

TEST_F(QuotaStoreTest, InitQuotaSetsUpTheUsersRecord) {
    // Without a stored record the result is null rather than empty metrics, so callers have to
    // test for it.
    EXPECT_EQ(manager.getResourceMetrics(5, true), nullptr);
    {
        LogCapture log(u"datastore.quota_manager", kLogError);
        // A user without a metrics record is refused even one byte, and the failure is logged.
        // Quotas must be initialised before anything can fit.
        EXPECT_FALSE(manager.checkQuota(5, 1));
        EXPECT_TRUE(log.has(u"error",
                            u"UserId:5, getResourceMetrics: failed to get resource "
                            u"metrics at path /vl/5/quota"));
    }
    ASSERT_TRUE(manager.initQuota(vl_quota::kResourcePermOrigJpg, 5, 1000));
    // The second call adds to the record made by the first instead of replacing it: both quotas
    // are read back below.
    ASSERT_TRUE(manager.initQuota(vl_quota::kResourceNonJpg, 5, -1));
    const std::unique_ptr<VlResourceMetrics> m = manager.getResourceMetrics(5, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getPath().getText(), u"/vl/5/quota");
    EXPECT_EQ(m->getQuota(vl_quota::kResourcePermOrigJpg), 1000);
    EXPECT_EQ(m->getQuota(vl_quota::kResourceNonJpg), -1);
    EXPECT_EQ(m->getUsage(vl_quota::kResourcePermOrigJpg), 0);
    EXPECT_EQ(m->getFlags(), 6u);
    // This form of the check names no resource. It is the permanent originals' quota of 1000 that
    // decides, since the non-JPEG one is unlimited and could not refuse 1001.
    EXPECT_TRUE(manager.checkQuota(5, 1000));
    EXPECT_FALSE(manager.checkQuota(5, 1001));

    manager.Configure(*vl_volume_test::configRoot("<quota_manager enabled=\"false\"/>"));
    LogCapture log(u"datastore.quota_manager", kLogInfo);
    // While disabled, the manager declines to set up a quota but lets every check pass, even for
    // user 6, who has no metrics record and would otherwise be refused.
    EXPECT_FALSE(manager.initQuota(vl_quota::kResourcePermOrigJpg, 5, 5));
    EXPECT_TRUE(log.has(u"info", u"UserId:5, initQuota: quota manager disabled"));
    EXPECT_TRUE(manager.checkQuota(6, 1));
}

// A push's bytes are held until its save records them, and from then on count once: the save
// gives the hold back as it records them, so a push checked right after it is judged against the
// bytes stored, not twice those of the push just saved.
TEST_F(ServingQuotaTest, APushsSaveGivesItsHoldBackAsItRecordsItsBytes) {
    constexpr int32_t kType = vl_quota::kResourcePermOrigJpg;
    ASSERT_TRUE(manager.initQuota(kType, 5, 1000));
    VlVolume* store = volumes.getVolume(VlPath(u"/vl/5/quota"));
    ASSERT_NE(store, nullptr);
    VlQuotaReservations& reservations = VlQuotaReservations::instance();
    // The metrics are passed as a function that reads them from the store, not as a value, so the
    // reservation fetches the usage itself while it checks. The hold is filled in for the caller,
    // whose object keeps the bytes reserved.
    const auto reserve = [&](int64_t bytes, VlQuotaReservations::Hold& hold) {
        return reservations.reserve(
            5, kType, bytes, [&] { return manager.getResourceMetrics(5, true); }, hold);
    };
    // The result is used without a null test, so this may be called only after the quota was
    // initialised above.
    const auto usage = [&] { return manager.getResourceMetrics(5, true)->getUsage(kType); };
    PhotoMember member;
    member.cbTotal = 600;
    VlRecord photo = photoRecord(u"/vl/5", {member});
    // This first save stores the photo's record without its file. It uses no quota yet, as the
    // usage of 0 seen further down confirms, and it makes the later create-only save fail.
    ASSERT_EQ(store->saveRecord(vl_volume_test::userToken(5), photo, 0), 0);
    VlFileGroup group;
    group.takeRecord(std::make_unique<VlRecord>(photo));
    // The original is now marked as arrived, with all 600 bytes kept locally. Such a record is
    // what turns the push's reserved bytes into stored usage when it is saved.
    group.getFileInfo(u"orig")->setPresentOnServer(true);
    group.getFileInfo(u"orig")->setHaveLocalCopy(true);
    group.getFileInfo(u"orig")->setCbLocal(600);
    const VlRecord received(group.getRecord());

    auto hold = std::make_shared<VlQuotaReservations::Hold>();
    ASSERT_EQ(reserve(600, *hold), VlQuotaReservations::Outcome::kHeld);
    {
        // Saves made while this scope is alive settle the given hold. The hold is shared, so it
        // outlives the scope and can be dropped separately at the end.
        const VlQuotaReservations::SettleScope settle(hold);
        // A save that records nothing leaves the push's bytes held.
        VlRecord refused(received);
        EXPECT_NE(
            store->saveRecord(vl_volume_test::userToken(5), refused,
                              VlLocalVolume::kFlagReceivedFile | VlLocalVolume::kFlagCreateOnly),
            0);
        EXPECT_EQ(usage(), 0);
        EXPECT_EQ(reservations.heldBy(5, kType), 600);
        VlRecord saved(received);
        ASSERT_EQ(store->saveRecord(vl_volume_test::userToken(5), saved,
                                    VlLocalVolume::kFlagReceivedFile),
                  0);
        // Still before the push ends (its hold is alive): the bytes count once.
        EXPECT_EQ(usage(), 600);
        EXPECT_EQ(reservations.heldBy(5, kType), 0);
        VlQuotaReservations::Hold next;
        // With 600 stored and nothing held, 400 more bring the total to exactly 1000 and fit. This
        // second hold ends with the block, giving its bytes back.
        EXPECT_EQ(reserve(400, next), VlQuotaReservations::Outcome::kHeld);
    }
    hold.reset();
    // Dropping the first hold after its save settled it must not give the bytes back a second
    // time: the held count stays at 0 and the usage at 600.
    EXPECT_EQ(reservations.heldBy(5, kType), 0);
    EXPECT_EQ(usage(), 600);
}

// A push's check holds the owner's checks while it reads her metrics from the store; a peer's
// save into her bucket holds the store while it checks. Run side by side for a while, neither
// may wait for the other for good.
TEST_F(ServingQuotaTest, PushChecksAndPeerSavesOfOneBucketGoOnSideBySide) {
    // The quota of 1,073,741,824 bytes is far above what the rounds reserve, as each holds just 10
    // bytes, so the test is about waiting and not about refusals.
    ASSERT_TRUE(manager.initQuota(vl_quota::kResourcePermOrigJpg, 5, 1 << 30));
    VlVolume* store = volumes.getVolume(VlPath(u"/vl/5/quota"));
    ASSERT_NE(store, nullptr);
    constexpr int kRounds = 2000;
    // The counters are atomic because the main thread reads them while both workers are still
    // running.
    std::atomic<int> checked{0};
    std::atomic<int> saved{0};
    std::thread pushes([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Declared inside the loop, the hold is released at the end of each round, so the
            // reservations do not pile up.
            VlQuotaReservations::Hold hold;
            VlQuotaReservations::instance().reserve(
                5, vl_quota::kResourcePermOrigJpg, 10,
                [&] { return manager.getResourceMetrics(5, true); }, hold);
            checked.fetch_add(1);
        }
    });
    std::thread saves([&] {
        for (int i = 0; i < kRounds; ++i) {
            VlRecord photo =
                photoRecord(std::u16string(u"/vl/5/p") + static_cast<char16_t>(u'0' + i % 7), {{}});
            // The result is ignored on purpose of the test: a round counts once the call returns,
            // whatever it answered.
            store->saveRecord(vl_volume_test::userToken(5), photo, 0);
            saved.fetch_add(1);
        }
    });
    // The main thread polls up to a deadline instead of joining straight away, since a join on two
    // threads that wait for each other would never return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((checked.load() < kRounds || saved.load() < kRounds) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (checked.load() < kRounds || saved.load() < kRounds) {
        // The two threads wait for each other: nothing can end them, so the run ends here.
        ADD_FAILURE() << "push checks " << checked.load() << " and saves " << saved.load() << " of "
                      << kRounds << " after a minute";
        // Leaving the test normally is not possible here: a join would hang, and destroying a
        // thread that is still joinable ends the program anyway. This exits at once, without
        // running destructors that might need the blocked locks, and reports failure through the
        // exit code.
        std::_Exit(1);
    }
    // Both loops have counted their last round, so the joins return promptly. They must come
    // before the end of the test, because the threads use its local variables by reference.
    pushes.join();
    saves.join();
}

}  // namespace
