// VlShareService: carries out the share requests clients save, on the serving side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "datastore/serve/vl_store_watch.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlCollectionObject;
class VlDatastoreSession;
class VlPermissionsSet;
class VlPermSetUpdateRequest;
class VlRecord;
class VlShareListAddRequest;
class VlShareListRmvRequest;
class VlShareRequestBase;
class VlUser;

// One per process, created on first use and never destroyed; a configuration listener and a
// lifecycle listener, both "VlShareService".
//
// Configuration (optional; without it the service stays inert):
//   <share_service enabled="true" outbox="/var/lib/photos-server/outbox"/>
// outbox is the folder where invitation messages to addresses that are no user are written
// (one RFC 5322 file each, mode 0600); without it no message is written.
//
// start watches the store (VlStoreWatch, agent "shareService") for pending share requests: those
// saved while the service was down come first, then each new one. A request is carried out when its
// status code is 1 (pending), one at a time in the order delivered:
// - add (VlShareListAddRequest): every named collection must exist and belong to the request's
//   own bucket (the sender's), or have "reshare" set and the sender in its share list, else
//   status 3 and nothing changes. A recipient that is a user of
//   the service (matched by address, case-blind) gets, per collection, a VlShareListElem in the
//   collection's "ShareList" (once), the rights of the collection's permission set
//   `permset_key` through the VlAcl of the recipient in the owner's bucket, a
//   VlReceivedShareInfo in the collection's "ShareRecvInfo" in the recipient's bucket, and the
//   sender as an accepted contact of the recipient (its user id filled in) so that the
//   recipient's program syncs the sender's bucket. Any other address gets a VlUnresolvedShare
//   in the sender's bucket per collection and, when send_email is set, one message in the
//   outbox.
// - remove (VlShareListRmvRequest): the recipient's share-list elements leave the collections'
//   "ShareList", its ACL entries for them lose every right (their history is kept, so live
//   queries of the recipient hear that access was revoked at once), and unresolved shares of the
//   address for them are removed.
// - permission update (VlPermSetUpdateRequest): each set replaces the collections' set of its
//   key; "default_perms" is applied to the ACL of every recipient in the share list, "public" and
//   "anon" to the bucket's public and anonymous ACLs.
// - any other request (an update notification) is refused: the service sends no mail.
// Then the request gets status 2 and an empty text, leaves its pending vectors and is saved.
// The records a request changes are saved before the request itself, and every step is
// idempotent, so a request cut short by a crash is carried out again at the next start.
// Refusals get status 3 and a text a person can read; the request then also leaves its pending
// vectors. A request whose record does not load (a field missing or of another kind) gets
// status 3 and "The request could not be read." written into its record as it is.
//
// Threading: deliveries run one at a time on the default worker pool. Logger
// "datastore.share_service".
class VlShareService : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr uint32_t kStatusPending = 1;
    static constexpr uint32_t kStatusDone = 2;
    static constexpr uint32_t kStatusFailed = 3;

    static VlShareService& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    // Closes the query (after its queued deliveries) and the session.
    void stop() override;
    void cleanup() override {}

    // Carries out the pending request at `path`; nothing for a request that is not pending.
    void processRequest(const VlPath& path);
    // A pending request whose record does not load as its class gets status 3 and a text.
    void failUnreadable(const VlRecord& record, const std::u16string& reason);

  private:
    VlShareService();
    ~VlShareService() override;

    // Each answers the empty text when done, else the refusal's text.
    std::u16string checkCollections(VlShareRequestBase& request);
    std::u16string share(VlShareListAddRequest& request);
    std::u16string unshare(VlShareListRmvRequest& request);
    std::u16string updatePermissions(VlPermSetUpdateRequest& request);

    std::unique_ptr<VlCollectionObject> loadCollection(const VlPath& path);
    // Whether `user` is in the collection's share list.
    bool isRecipient(const VlPath& collection, uint32_t user);
    bool grant(int32_t ownerBucket, uint32_t recipientId, const VlPath& collection,
               const VlPermissionsSet& perms);
    bool grantAcl(const VlPath& aclPath, const VlPath& collection, const VlPermissionsSet& perms);
    bool addShareListElem(const VlPath& collection, const VlUser& sender, const VlUser& recipient);
    bool addReceivedShareInfo(const VlCollectionObject& collection, const VlUser& recipient,
                              const VlPermissionsSet& perms);
    bool addSenderContact(const VlUser& sender, const VlUser& recipient);
    bool addUnresolvedShare(const VlShareListAddRequest& request, const VlPath& collection,
                            const std::u16string& recipient);
    bool writeInvitation(const VlShareListAddRequest& request, const VlUser& sender,
                         const std::u16string& recipient);
    void finish(VlShareRequestBase& request, const std::u16string& failure);

    bool m_bEnabled = false;
    std::filesystem::path m_outbox;
    VlStoreWatch m_watch;

    // The watch's session: set before its first delivery, so every delivery may use it.
    VlDatastoreSession* session() const { return m_watch.session(); }
};
