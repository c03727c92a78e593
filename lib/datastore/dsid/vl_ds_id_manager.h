// VlDsIdManager: the process-wide factory of DsIds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/config/vl_config_listener.h"
#include "framework/path/vl_path.h"

// Knows the DsId prefix and the root bucket from the configuration and builds the DsId of every
// well-known object, so that no other code writes such paths itself.
//
// Configuration (optional; when the element is absent nothing changes):
//   <dsid_manager protocol="..." domain="..." root_bucket="1"
//                 unresolved_share_user="..." unresolved_contact_user="..."
//                 unresolved_share_bucket="..." unresolved_contact_bucket="..."/>
// A non-empty protocol or domain replaces the current one; the numbers are whole unsigned
// decimal texts (VlConfigElement::getUIntAttribute) kept as 32-bit buckets, absent ones taking
// their defaults. A failing number throws VlConfigElementException "Invalid <name> value
// <text>\n"; the attributes read before it stay applied. Every change of the prefix is also set
// as VlPath's bucket prefix.
//
// Prefix: "/" + domain (default /vl); with a protocol, protocol + ":/" + domain.
//
// The values are written only while the configuration loads (start-up) and read afterwards from
// any thread without a lock. Construction keeps no state. Each DsId built is logged on
// "datastore.dsid_manager" after its label (level 8 unless noted).
class VlDsIdManager : public VlConfigListener {
  public:
    // Owners of the shares and contacts whose recipient is not resolved yet: addresses under the
    // reserved "invalid" top-level domain, so they can never reach a real mailbox.
    static constexpr std::u16string_view kDefaultUnresolvedShareUser =
        u"unresolved-shares@photos.invalid";
    static constexpr std::u16string_view kDefaultUnresolvedContactUser =
        u"unresolved-contacts@photos.invalid";

    // Created on first use (registering as the listener "VlDsIdManager"); never destroyed.
    // Each call is traced ("instance").
    static VlDsIdManager& instance();

    void Configure(const VlConfigElement& root) override;

    const VlPath& getDomain() const { return m_domain; }
    const VlPath& getProtocol() const { return m_protocol; }
    int32_t getRootBucket() const { return m_iRootBucket; }
    int32_t getUnresolvedShareBucket() const { return m_iUnresolvedShareBucket; }
    int32_t getUnresolvedContactBucket() const { return m_iUnresolvedContactBucket; }
    const std::u16string& getUnresolvedShareUser() const { return m_strUnresolvedShareUser; }
    const std::u16string& getUnresolvedContactUser() const { return m_strUnresolvedContactUser; }

    // Not logged.
    VlPath getPrefix() const;
    // prefix/bucket ("Working DsId: ", level 9).
    VlPath getWorkingDsId(int32_t bucket) const;
    VlPath getRootWorkingDsId() const;
    // The working DsId of the logged-in user's bucket (VlBucketIdSource; -1 without a login).
    VlPath getSelfWorkingDsId() const;
    // The working DsId, then `name` when given ("Obj DsId: ", level 9).
    VlPath getObjDsId(int32_t bucket, const std::u16string* name = nullptr) const;
    VlPath getObjDsId(int32_t bucket, const std::u16string& name) const {
        return getObjDsId(bucket, &name);
    }
    // working/reservation_counter ("Unique DsId : ", level 9).
    VlPath getUniqueDsId(int32_t bucket, uint32_t reservation, uint64_t counter) const;
    VlPath getQuotaDsId(int32_t bucket) const;
    // working/acl_<name>; the access lists use "public", "anon" and decimal user ids.
    VlPath getAclDsId(int32_t bucket, const std::u16string& name) const;
    // The access lists of a bucket: one per user id (acl_<id>), the anonymous requesters'
    // (acl_anon) and everyone's (acl_public).
    VlPath getUserAclDsId(int32_t bucket, int32_t userId) const;
    VlPath getAnonymousAclDsId(int32_t bucket) const;
    VlPath getPublicAclDsId(int32_t bucket) const;
    VlPath getVolInfoDsId() const;
    VlPath getUserRecordsDsId() const;
    VlPath getUserIdCounterDsId() const;
    VlPath getVolIdCounterDsId() const;
    VlPath getGlobalPhotosPrefsDsId(int32_t bucket) const;
    VlPath getDesktopPhotosPrefsDsId(int32_t bucket, int32_t number) const;
    VlPath getRootAlbumDsId(int32_t bucket) const;
    VlPath getMobileAlbumDsId(int32_t bucket) const;
    VlPath getAcceptedSharesDsId(int32_t bucket) const;
    VlPath getPendingSharesDsId(int32_t bucket) const;
    VlPath getBlockedSharesDsId(int32_t bucket) const;
    VlPath getRecvShareInfoDsId(int32_t bucket, const std::u16string& key) const;
    // The working DsId itself: a new comment's DsId is reserved below it.
    VlPath getCommentDsId(int32_t bucket) const;
    VlPath getCommentStatusDsId(int32_t bucket, int32_t number, const std::u16string& a,
                                const std::u16string& b) const;
    // root/caches_<lower-cased name>.
    VlPath getFileCacheDsId(const std::u16string& cacheName) const;
    VlPath getLoginInfoDsId() const;
    // The root's (inRoot) or the logged-in user's working DsId, then <lower-cased app>_chid.
    VlPath getChidRecordDsId(bool inRoot, const std::u16string& application) const;
    // root/sync_chid_<number>.
    VlPath getSyncChidRecordDsId(int32_t number) const;

    // Test hook: every value back to its default, and the bucket prefix with them.
    void resetForTesting();

  private:
    VlDsIdManager();

    void setDefaults();
    void publishPrefix() const;

    VlPath m_domain;
    VlPath m_protocol;
    int32_t m_iRootBucket = 1;
    int32_t m_iUnresolvedShareBucket = -1;
    int32_t m_iUnresolvedContactBucket = -1;
    std::u16string m_strUnresolvedShareUser;
    std::u16string m_strUnresolvedContactUser;
};
