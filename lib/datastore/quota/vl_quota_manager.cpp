/*
 * Works out which storage resource a photo's bytes fall under, turns the configuration into
 * bounds, and reads and writes users' quota records. There are two measures: getRecordImpact
 * counts one chosen member of a photo, while heldUsage adds up every member with a local copy;
 * both type an original through originalResource, so they agree on its resource. initQuota and
 * checkQuota start from a fresh copy of the record from getResourceMetrics, read through a session
 * that is opened on first use. The settings are separate atomics, read without a lock, so a reader
 * may see one new value beside an old one during Configure.
 */
#include "datastore/quota/vl_quota_manager.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

namespace {

VlLogger* managerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.quota_manager");
    return s_log;
}

// The position of a name is its policy number, because Configure stores the index: "orig_only" is
// at 2, which is kPolicyOrigOnly. The order must therefore match the kPolicy constants.
constexpr std::array<const char16_t*, 4> kPolicies = {u"none", u"largest", u"orig_only", u"all"};

// Originals with these extensions (any case) are JPEG storage.
constexpr std::array<const char16_t*, 5> kJpegExtensions = {u".jpg", u".jpeg", u".jp2", u".jp2000",
                                                            u".bmp"};

// The member keys that count towards a photo's quota: its original, else its downsized copy.
constexpr const char* kOriginalKey = "orig";
constexpr const char* kDownsizedKey = "jpg1600x1200";
// The small copy the service makes of every photo: downsized storage like the large one.
constexpr const char* kSmallKey = "jpg400x400";

// cb_total when unset (all 32 bits).
constexpr uint32_t kNoSize = 0xFFFFFFFF;

// The key of the member a photo's record counts towards its quota, its file info in `member`:
// the original when its data is synced, else the downsized copy when its is; none.
const char* countedKey(const VlRecord& record, VlFileInfo& member) {
    // The order gives the original precedence. An original that is present but not synced is
    // passed over, and the downsized copy can still count. The pointer returned is one of the two
    // constants itself, which getPhotoImpact relies on when it compares pointers.
    for (const char* key : {kOriginalKey, kDownsizedKey}) {
        if (VlFileGroup::getFileInfoFromRecord(record, key, member) && member.isFileDataSynced()) {
            return key;
        }
    }
    return nullptr;
}

// Changes only A to Z, whatever the locale: ".JPG" becomes ".jpg", and other characters stay as
// they are.
std::u16string asciiLower(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return text;
}

// The leading dot is part of the match, so "jpg" without it is not JPEG storage.
bool isJpegStorage(const std::u16string& extension) {
    const std::u16string lower = asciiLower(extension);
    for (const char16_t* jpeg : kJpegExtensions) {
        if (lower == jpeg) {
            return true;
        }
    }
    return false;
}

// The resource of an original: JPEG storage, temporary or permanent, by its extension; else
// non-JPEG storage.
int32_t originalResource(const VlFileInfo& original) {
    if (!isJpegStorage(original.getExtension())) {
        return vl_quota::kResourceNonJpg;
    }
    return original.isFileDataTemporary() ? vl_quota::kResourceTmpOrigJpg
                                          : vl_quota::kResourcePermOrigJpg;
}

bool keyIs(const std::u16string& key, const char* ascii) {
    const std::string_view name(ascii);
    // The sizes are compared first because std::equal reads as many units of `key` as `name` has.
    return key.size() == name.size() && std::equal(name.begin(), name.end(), key.begin());
}

std::u16string pathText(const VlRecord& record) {
    VlPath path;
    VlRecordField field = record.getField("p");
    field.getPath(path);
    return path.getText();
}

}  // namespace

VlQuotaManager& VlQuotaManager::instance() {
    const VlFunctionTracer tracer(managerLog(), "instance");
    static VlQuotaManager* const s_manager = new VlQuotaManager();
    return *s_manager;
}

VlQuotaManager::VlQuotaManager()
    : VlConfigListener(u"VlQuotaManager"), VlLifecycleListener(u"VlQuotaManager") {}

VlQuotaManager::~VlQuotaManager() = default;

// Without a quota_manager element every setting stays as it was. With one, all of them are stored
// again, except that a policy text not in kPolicies leaves the policy alone.
void VlQuotaManager::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"quota_manager", false);
    if (element == nullptr) {
        return;
    }
    m_bDisabled.store(!element->getBoolAttribute(u"enabled", false, true));
    m_iRecordMegabytes.store(
        element->getUIntAttribute(u"records_megabytes", false, kDefaultRecordMegabytes));
    m_iCopiesMegabytes.store(
        element->getUIntAttribute(u"copies_megabytes", false, kDefaultCopiesMegabytes));
    m_iVolumeIds.store(element->getUIntAttribute(u"volume_ids", false, kDefaultVolumeIds));
    m_iVolumeIdsSeconds.store(
        element->getUIntAttribute(u"volume_ids_seconds", false, kDefaultVolumeIdsSeconds));
    const std::u16string policy = element->getAttribute(u"policy", false, u"orig_only");
    for (size_t i = 0; i < kPolicies.size(); ++i) {
        if (policy == kPolicies[i]) {
            m_iPolicy.store(static_cast<int32_t>(i));
            break;
        }
    }
}

int64_t VlQuotaManager::getRecordBytesBound() const {
    // Loaded once, so that the test for 0 and the product use the same value. The product is taken
    // in 64 bits: 5000 megabytes are 5,000,000,000 bytes, more than 32 bits hold.
    const uint32_t megabytes = m_iRecordMegabytes.load();
    return isDisabled() || megabytes == 0 ? -1 : int64_t{megabytes} * 1000 * 1000;
}

int64_t VlQuotaManager::getCopiesBytesBound() const {
    const uint32_t megabytes = m_iCopiesMegabytes.load();
    return isDisabled() || megabytes == 0 ? -1 : int64_t{megabytes} * 1000 * 1000;
}

// Here 0 means no bound, unlike the two byte bounds above, which answer -1 for it.
uint32_t VlQuotaManager::getVolumeIdsBound() const {
    return isDisabled() ? 0 : m_iVolumeIds.load();
}

VlDatastoreSession& VlQuotaManager::session() {
    // The lock covers the opening, so that two first users do not each make a session. It is freed
    // on return and does not cover what callers then do with the reference, so resetForTesting
    // must not run while an operation is using the session.
    const std::lock_guard<std::mutex> guard(m_sessionLock);
    if (!m_session) {
        // The session finds volumes through the volume manager, which installs itself when made.
        VlVolumeManager::instance();
        m_session = std::make_unique<VlDatastoreSession>(nullptr);
        m_session->open(internalToken(u"datastoreQuotaManager"));
    }
    return *m_session;
}

std::unique_ptr<VlResourceMetrics> VlQuotaManager::getResourceMetrics(int32_t userId, bool quiet) {
    const VlPath path = VlDsIdManager::instance().getQuotaDsId(userId);
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = session().getObject(path, object);
    if (status != 0) {
        if (!quiet) {
            VL_LOG_AT(managerLog(), kLogError,
                      u"UserId:" << userId
                                 << u", getResourceMetrics: failed to get resource metrics at path "
                                 << path.getText());
        }
        return nullptr;
    }
    auto* metrics = dynamic_cast<VlResourceMetrics*>(object.get());
    // A record of another type gives none without a log line, even when `quiet` is false; `object`
    // still owns it and frees it.
    if (metrics == nullptr) {
        return nullptr;
    }
    // Released only once the cast has succeeded, so that the new pointer is the sole owner.
    object.release();
    return std::unique_ptr<VlResourceMetrics>(metrics);
}

bool VlQuotaManager::initQuota(int32_t type, int32_t userId, int64_t quota) {
    if (isDisabled()) {
        VL_LOG(managerLog(), kLogInfo,
               u"UserId:" << userId << u", initQuota: quota manager disabled");
        return false;
    }
    // Read quietly, because a user without metrics is the normal case for a first quota.
    std::unique_ptr<VlResourceMetrics> metrics = getResourceMetrics(userId, true);
    if (!metrics) {
        metrics = std::make_unique<VlResourceMetrics>();
        metrics->setPath(VlDsIdManager::instance().getQuotaDsId(userId));
        VL_LOG(managerLog(), kLogDebug2,
               u"UserId:" << userId << u", initQuota: Creating new resource metrics at path "
                          << metrics->getPath().getText());
    }
    const std::u16string path = metrics->getPath().getText();
    VL_LOG(managerLog(), kLogDebug2,
           u"UserId:" << userId << u", initQuota: resource=" << getResourceKey(type) << u", quota "
                      << quota << u" at path " << path);
    // Only this type is set; the other types of a record that was read go back as they were. The
    // changes are in the local copy until saveObject stores them, so false after a failed save
    // means the quota was not set up.
    metrics->setQuota(type, quota);
    metrics->setUsage(type, 0);
    const int32_t status = session().saveObject(*metrics);
    if (status != 0) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"save failed for object at " << path << u" with status " << status);
        return false;
    }
    return true;
}

void VlQuotaManager::getRecordImpact(const VlRecord& record, bool countAll, int32_t userId,
                                     int32_t& type, int64_t& impact) const {
    // Set before any test, so that each early return below answers "no storage".
    type = vl_quota::kResourceNone;
    impact = 0;
    if (!record.getObjectType().isA(u"VlPhoto")) {
        VL_LOG(managerLog(), kLogDebug2,
               u"no resource impact for record at " << pathText(record) << u" with type "
                                                    << record.getObjectType().getTypeName());
        return;
    }
    if (!countAll) {
        VlPath path;
        record.getField("p").getPath(path);
        // Photos in other users' buckets (shared with this user) never count against this user.
        if (!VlDsIdManager::instance().getWorkingDsId(userId).contains(path)) {
            VL_LOG(managerLog(), kLogDebug2,
                   u"Not counting shared record at " << path.getText() << u" towards quota of user "
                                                     << userId);
            return;
        }
    }
    getPhotoImpact(record, countAll, type, impact);
}

// Only an original is typed by its extension; the two copies are downsized storage by their key
// alone. An original ".png" and a member of an unknown key both end as non-JPEG storage.
int32_t VlQuotaManager::memberResource(const std::u16string& key, const VlFileInfo& member) {
    if (keyIs(key, kOriginalKey)) {
        return originalResource(member);
    }
    if (keyIs(key, kDownsizedKey) || keyIs(key, kSmallKey)) {
        return vl_quota::kResourceDownsizedJpg;
    }
    return vl_quota::kResourceNonJpg;
}

// The bounds are 4,194,304 and 1,048,576 bytes. A caller must test for -1 before comparing, since
// every file size is greater than it.
int64_t VlQuotaManager::largestMemberBytes(const std::u16string& key) {
    if (keyIs(key, kDownsizedKey)) {
        return kLargestDownsizedBytes;
    }
    if (keyIs(key, kSmallKey)) {
        return kLargestSmallBytes;
    }
    return -1;
}

vl_quota::Usage VlQuotaManager::heldUsage(const VlRecord& record) {
    // Zeroed, so that a deleted record or one that is no file group answers 0 for every resource.
    vl_quota::Usage usage{};
    bool deleted = false;
    VlRecordExchangeT::readBool(record, "d", deleted);
    if (deleted || !record.getObjectType().isA(u"VlFileGroup")) {
        return usage;
    }
    VlFileGroup::visitMembersOfRecord(record, [&usage](const char*, const std::u16string& key,
                                                       const VlFileInfo& member) {
        if (member.hasLocalCopy()) {
            // The bytes received go before the stated total: with cb_local 300,000 and cb_total
            // 500,000 the member adds 300,000.
            const uint32_t held = member.getCbLocal() != VlFileInfo::kNoSize ? member.getCbLocal()
                                                                             : member.getCbTotal();
            // The resource number is the index into the usage, so members of the same resource add
            // up. The size is widened before it is added.
            usage[static_cast<size_t>(memberResource(key, member))] += int64_t{held};
        }
    });
    return usage;
}

void VlQuotaManager::getPhotoImpact(const VlRecord& record, bool countAll, int32_t& type,
                                    int64_t& impact) const {
    VlFileInfo member;
    const char* const key = countedKey(record, member);
    if (key == nullptr) {
        VL_LOG(
            managerLog(), kLogDebug2,
            u"photo at " << pathText(record) << u" has neither original nor downsized file info");
        type = vl_quota::kResourceNone;
        impact = 0;
        return;
    }
    // Comparing pointers is enough here, because countedKey returns the constant itself and not a
    // copy of its text.
    type = key == kDownsizedKey ? vl_quota::kResourceDownsizedJpg : originalResource(member);
    // Without `countAll` nothing more is asked, since countedKey has already required synced data.
    // With it, a member that is not on the server keeps its type but has an impact of 0.
    const bool counted = countAll ? member.isPresentOnServer() : true;
    const uint32_t size = member.getCbTotal();
    // A size of 3,000,000,000 stays positive because it is widened from an unsigned value.
    impact = counted && size != kNoSize ? int64_t{size} : 0;
    VL_LOG(managerLog(), kLogDebug2,
           u"photo at " << pathText(record) << u" has quota usage " << impact << u" for resource "
                        << getResourceKey(type));
}

// A disabled manager allows before any record is read, while metrics that cannot be read refuse.
// Nothing is reserved here: VlQuotaReservations::reserve is the call that checks and also holds
// the bytes.
bool VlQuotaManager::checkQuota(int32_t userId, int64_t impact) {
    if (isDisabled()) {
        return true;
    }
    const std::unique_ptr<VlResourceMetrics> metrics = getResourceMetrics(userId, false);
    if (!metrics) {
        return false;
    }
    return metrics->checkQuota(*this, vl_quota::kResourcePermOrigJpg, userId, impact);
}

// These values repeat the initialisers in the class, so a new setting needs its default in both
// places. Only the session needs the lock; the settings are atomics.
void VlQuotaManager::resetForTesting() {
    m_bDisabled.store(false);
    m_iPolicy.store(kPolicyOrigOnly);
    m_iRecordMegabytes.store(kDefaultRecordMegabytes);
    m_iCopiesMegabytes.store(kDefaultCopiesMegabytes);
    m_iVolumeIds.store(kDefaultVolumeIds);
    m_iVolumeIdsSeconds.store(kDefaultVolumeIdsSeconds);
    const std::lock_guard<std::mutex> guard(m_sessionLock);
    if (m_session) {
        m_session->close();
        m_session.reset();
    }
}
