/*
 * Builds the paths under which stored objects are named, from a configurable prefix, a bucket
 * number and a fixed or supplied name. The prefix comes from the protocol and domain and is also
 * published to VlPath, so the two must change together. The builders start from getWorkingDsId,
 * directly or through the root and self variants, add one component with appended, and log the
 * result. Further pieces are joined with underscores, since VlDsId::parse accepts only one
 * component below the bucket.
 */
#include "datastore/dsid/vl_ds_id_manager.h"

#include <limits>
#include <string>

#include "datastore/dsid/vl_bucket_id_source.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_utils.h"

namespace {

VlLogger* dsidManagerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.dsid_manager");
    return s_log;
}

// A plain 32-bit argument would be ambiguous between the two overloads, so callers widen it
// explicitly with int64_t{...} or uint64_t{...}.
std::u16string decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Kept apart from the signed form so that counters above the signed 64-bit maximum print
// correctly.
std::u16string decimal(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string lowerCased(std::u16string text) {
    toLowerInPlace(text);
    return text;
}

// Logs `dsid` after `label` at `level` and answers it.
VlPath logged(const char16_t* label, VlPath dsid, int level = kLogDebug2) {
    VL_LOG(dsidManagerLog(), level, label << dsid.getText());
    return dsid;
}

// `base` with `name` appended after `between` (an empty name adds nothing).
VlPath appended(VlPath base, std::u16string_view name, char16_t between = u'/') {
    base.append(VlPath(std::u16string(name)), between);
    return base;
}

// Buckets are 32-bit; the configuration writes them unsigned (all bits set stands for -1).
int32_t readBucket(const VlConfigElement& element, std::u16string_view name, int32_t def) {
    // The default makes the same round trip: -1 is passed as 4294967295 and cast back to -1.
    return static_cast<int32_t>(element.getUIntAttribute(name, false, static_cast<uint32_t>(def)));
}

}  // namespace

VlDsIdManager& VlDsIdManager::instance() {
    VlFunctionTracer tracer(dsidManagerLog(), "instance");
    // Kept for the whole process: DsIds are built from any thread until the process ends.
    static VlDsIdManager* const s_instance = new VlDsIdManager();
    return *s_instance;
}

// Publishing here makes the default prefix "/vl" known to VlPath before any configuration is read.
VlDsIdManager::VlDsIdManager() : VlConfigListener(u"VlDsIdManager") {
    setDefaults();
    publishPrefix();
}

// Changes the members only; the caller must run publishPrefix afterwards.
void VlDsIdManager::setDefaults() {
    m_domain = VlPath(u"vl");
    m_protocol = VlPath();
    m_iRootBucket = 1;
    m_iUnresolvedShareBucket = -1;
    m_iUnresolvedContactBucket = -1;
    m_strUnresolvedShareUser = kDefaultUnresolvedShareUser;
    m_strUnresolvedContactUser = kDefaultUnresolvedContactUser;
}

void VlDsIdManager::resetForTesting() {
    setDefaults();
    // Without this VlPath would keep the prefix of the previous configuration.
    publishPrefix();
}

// Has to run after every change of m_protocol or m_domain, because VlPath is handed the prefix and
// does not ask for it here.
void VlDsIdManager::publishPrefix() const {
    VlPath::setBucketPrefix(getPrefix());
}

void VlDsIdManager::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"dsid_manager", false);
    if (element == nullptr) {
        return;
    }
    // Applied one by one: a bad number leaves the settings read before it in force.
    const std::u16string protocol = element->getAttribute(u"protocol", false);
    // An absent protocol or domain keeps its current value, whereas the settings further down fall
    // back to their defaults. A second configuration without either attribute therefore keeps the
    // old prefix but returns the root bucket to 1 unless it names one.
    if (!protocol.empty()) {
        m_protocol = VlPath(protocol);
    }
    const std::u16string domain = element->getAttribute(u"domain", false);
    if (!domain.empty()) {
        m_domain = VlPath(domain);
    }
    // Done before the numbers are read: if one of them throws, VlPath already agrees with the new
    // protocol and domain.
    publishPrefix();
    m_iRootBucket = readBucket(*element, u"root_bucket", 1);
    m_strUnresolvedShareUser =
        element->getAttribute(u"unresolved_share_user", false, kDefaultUnresolvedShareUser);
    m_strUnresolvedContactUser =
        element->getAttribute(u"unresolved_contact_user", false, kDefaultUnresolvedContactUser);
    m_iUnresolvedShareBucket = readBucket(*element, u"unresolved_share_bucket", -1);
    m_iUnresolvedContactBucket = readBucket(*element, u"unresolved_contact_bucket", -1);
    VL_LOG(dsidManagerLog(), kLogDebug1,
           u"DsId prefix " << getPrefix().getText() << u", root bucket " << m_iRootBucket);
}

// With domain "vl" and no protocol this gives "/vl"; with protocol "ab" it gives "ab:/vl".
VlPath VlDsIdManager::getPrefix() const {
    if (m_protocol.empty()) {
        return VlPath(u"/" + m_domain.getText());
    }
    return VlPath(m_protocol.getText() + u":/" + m_domain.getText());
}

// Bucket 5 under the default prefix gives "/vl/5". The bucket is not checked, so 0 and -1 also
// yield a path, though one that VlDsId::parse rejects.
VlPath VlDsIdManager::getWorkingDsId(int32_t bucket) const {
    return logged(u"Working DsId: ", appended(getPrefix(), decimal(int64_t{bucket})), kLogDebug3);
}

VlPath VlDsIdManager::getRootWorkingDsId() const {
    return getWorkingDsId(m_iRootBucket);
}

// The bucket is asked for on each call, so the answer follows the login. With no source installed
// it is -1 and the path ends in "/-1", which is not a valid DsId.
VlPath VlDsIdManager::getSelfWorkingDsId() const {
    const int32_t bucket = VlBucketIdSource::currentBucketId();
    VL_LOG(dsidManagerLog(), kLogDebug2, u"working bucket " << bucket << u" for self");
    return getWorkingDsId(bucket);
}

VlPath VlDsIdManager::getObjDsId(int32_t bucket, const std::u16string* name) const {
    VlPath dsid = getWorkingDsId(bucket);
    // A null name gives the bucket's own path; so does an empty one, since appended adds nothing
    // for it.
    if (name != nullptr) {
        dsid = appended(dsid, *name);
    }
    return logged(u"Obj DsId: ", dsid, kLogDebug3);
}

VlPath VlDsIdManager::getUniqueDsId(int32_t bucket, uint32_t reservation, uint64_t counter) const {
    // Bucket 5, reservation 7 and counter 9 give "/vl/5/7_9". The underscore keeps both numbers in
    // one component and marks where the first ends, so 1 and 23 differ from 12 and 3.
    const VlPath reserved = appended(getWorkingDsId(bucket), decimal(uint64_t{reservation}));
    return logged(u"Unique DsId : ", appended(reserved, decimal(counter), u'_'), kLogDebug3);
}

VlPath VlDsIdManager::getQuotaDsId(int32_t bucket) const {
    return logged(u"Quota DsId: ", appended(getWorkingDsId(bucket), u"quota"));
}

// The name goes in unchanged, so it must already be limited to a-z, 0-9 and "_" for the result to
// parse.
VlPath VlDsIdManager::getAclDsId(int32_t bucket, const std::u16string& name) const {
    return logged(u"Acl DsId: ", appended(appended(getWorkingDsId(bucket), u"acl"), name, u'_'));
}

// User 12 in bucket 5 gives "/vl/5/acl_12".
VlPath VlDsIdManager::getUserAclDsId(int32_t bucket, int32_t userId) const {
    return getAclDsId(bucket, decimal(int64_t{userId}));
}

// A word cannot collide with getUserAclDsId, whose names are decimal numbers.
VlPath VlDsIdManager::getAnonymousAclDsId(int32_t bucket) const {
    return getAclDsId(bucket, u"anon");
}

VlPath VlDsIdManager::getPublicAclDsId(int32_t bucket) const {
    return getAclDsId(bucket, u"public");
}

VlPath VlDsIdManager::getVolInfoDsId() const {
    return logged(u"Vol Info DsId: ", appended(getRootWorkingDsId(), u"volinfo"));
}

// The root bucket's own path, with no unique part.
VlPath VlDsIdManager::getUserRecordsDsId() const {
    return logged(u"User Records DsId: ", getRootWorkingDsId());
}

VlPath VlDsIdManager::getUserIdCounterDsId() const {
    return logged(u"Bucket Counter DsId: ", appended(getRootWorkingDsId(), u"user_id_ctr"));
}

VlPath VlDsIdManager::getVolIdCounterDsId() const {
    return logged(u"Volume Counter DsId: ", appended(getRootWorkingDsId(), u"vol_id_ctr"));
}

VlPath VlDsIdManager::getGlobalPhotosPrefsDsId(int32_t bucket) const {
    return logged(u"Global Photos Prefs DsId: ",
                  appended(getWorkingDsId(bucket), u"00_global_photos_prefs"));
}

// The number comes first here: bucket 5 and number 3 give "/vl/5/3_desktop_photos_prefs".
VlPath VlDsIdManager::getDesktopPhotosPrefsDsId(int32_t bucket, int32_t number) const {
    const VlPath numbered = appended(getWorkingDsId(bucket), decimal(int64_t{number}));
    return logged(u"Desktop Photos Prefs DsId: ",
                  appended(numbered, u"desktop_photos_prefs", u'_'));
}

VlPath VlDsIdManager::getRootAlbumDsId(int32_t bucket) const {
    return logged(u"Root Albums DsId: ", appended(getWorkingDsId(bucket), u"0_root_album"));
}

VlPath VlDsIdManager::getMobileAlbumDsId(int32_t bucket) const {
    return logged(u"Mobile Album DsId: ", appended(getWorkingDsId(bucket), u"0_mobile_album"));
}

VlPath VlDsIdManager::getAcceptedSharesDsId(int32_t bucket) const {
    return logged(u"Accepted Shares DsId: ",
                  appended(getWorkingDsId(bucket), u"0_accepted_share_cg"));
}

VlPath VlDsIdManager::getPendingSharesDsId(int32_t bucket) const {
    return logged(u"Pending Shares DsId: ",
                  appended(getWorkingDsId(bucket), u"0_pending_share_cg"));
}

VlPath VlDsIdManager::getBlockedSharesDsId(int32_t bucket) const {
    return logged(u"Blocked Shares DsId: ",
                  appended(getWorkingDsId(bucket), u"0_blocked_share_cg"));
}

// Key "ab" in bucket 5 gives "/vl/5/recv_info_ab"; an empty key leaves just "recv_info", without
// the underscore.
VlPath VlDsIdManager::getRecvShareInfoDsId(int32_t bucket, const std::u16string& key) const {
    return logged(u"Recv Share Info DsId: ",
                  appended(appended(getWorkingDsId(bucket), u"recv_info"), key, u'_'));
}

VlPath VlDsIdManager::getCommentDsId(int32_t bucket) const {
    return logged(u"Comment DsId: ", getWorkingDsId(bucket));
}

// Bucket 5, number 2, "x" and "y" give "/vl/5/comment_status_2_x_y". An empty text drops out with
// its underscore, so an empty `a` with `b` "x" gives the same path as `a` "x" with an empty `b`.
VlPath VlDsIdManager::getCommentStatusDsId(int32_t bucket, int32_t number, const std::u16string& a,
                                           const std::u16string& b) const {
    VlPath dsid = appended(getWorkingDsId(bucket), u"comment_status");
    dsid = appended(dsid, decimal(int64_t{number}), u'_');
    dsid = appended(dsid, a, u'_');
    return logged(u"Comment Status DsId: ", appended(dsid, b, u'_'));
}

// Lower-cased because the unique part allows no capitals: "Thumbs" gives "/vl/1/caches_thumbs"
// with the default root bucket. Names differing only in case share one DsId, so the log line also
// shows the name as given.
VlPath VlDsIdManager::getFileCacheDsId(const std::u16string& cacheName) const {
    const VlPath dsid =
        appended(appended(getRootWorkingDsId(), u"caches"), lowerCased(cacheName), u'_');
    VL_LOG(dsidManagerLog(), kLogDebug2,
           u"File Cache DsId: " << dsid.getText() << u" for cache " << cacheName);
    return dsid;
}

VlPath VlDsIdManager::getLoginInfoDsId() const {
    return logged(u"Login Info DsId: ", appended(getRootWorkingDsId(), u"login_info"));
}

VlPath VlDsIdManager::getChidRecordDsId(bool inRoot, const std::u16string& application) const {
    const std::u16string name = lowerCased(application);
    // The self variant depends on the current login, the root variant only on the configuration.
    const VlPath base = inRoot ? getRootWorkingDsId() : getSelfWorkingDsId();
    const VlPath dsid = appended(appended(base, name), u"chid", u'_');
    VL_LOG(dsidManagerLog(), kLogDebug2,
           u"Chid Record DsId: " << dsid.getText() << u" for app " << name);
    return dsid;
}

// Number 4 gives "/vl/1/sync_chid_4" with the defaults. The inner call logs its own path first, so
// each call leaves two "Chid Record" messages.
VlPath VlDsIdManager::getSyncChidRecordDsId(int32_t number) const {
    const VlPath dsid = appended(getChidRecordDsId(true, u"sync"), decimal(int64_t{number}), u'_');
    VL_LOG(dsidManagerLog(), kLogDebug2,
           u"Chid Record DsId: " << dsid.getText() << u" for app sync");
    return dsid;
}
