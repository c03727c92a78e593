// VlShareService: carries out the share requests clients save, on the serving side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "datastore/serve/vl_mail_budget.h"
#include "datastore/serve/vl_outbox.h"
#include "datastore/serve/vl_share_request_queue.h"
#include "datastore/serve/vl_share_request_waits.h"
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
class VlShareUpdateNotificationRequest;
class VlUser;

// One per process, created on first use and never destroyed; a configuration listener and a
// lifecycle listener, both "VlShareService".
//
// Configuration (optional; without it the service stays inert):
//   <share_service enabled="true" outbox="/var/lib/photos-server/outbox"
//                  mail_messages_per_hour="1000" mail_megabytes_per_hour="64"
//                  mail_messages_held="5000" mail_megabytes_held="320"/>
// outbox is the folder where the messages the service writes go (one mail file each, mode
// 0600, lines within the mail limits, VlOutboxMessage), named by the whole path of the request
// (VlOutbox, which the Message-ID names too); without it no message is written. What one user's
// requests may write there in any hour is bounded (VlMailBudget), and so is what her messages
// hold there while they wait to be sent (VlOutbox::allowsHeld; the attributes, their defaults
// as shown): a notice or invitation that would pass either is refused in words and writes
// nothing. At start the messages in the outbox count again for their senders, both bounds.
//
// start watches the store (VlStoreWatch, agent "shareService") for pending share requests
// (status code 1): those saved while the service was down and each new one. They are carried
// out one at a time on the service's own thread: each user's in the order they were saved
// (change ids, also after a restart), the users in turns (VlShareRequestQueue).
//
// A request is carried out for the user who saved it (its creator, which the server records
// from the saving connection), never for the bucket it lies in. Before anything changes:
// - it names at least one and at most kMaxCollections collections (a path named twice counts
//   once), its recipient's text is at most kMaxAddressLength long and its message (email_msg,
//   email_body) at most VlOutboxMessage::kMaxBody;
// - the creator is a user of the service;
// - every named collection exists and belongs to the creator (but see below for one of hers
//   that is not stored yet); an add request may also name a
//   collection whose "reshare" is set and in whose share list the creator is, and an update
//   notification one in whose share list the creator is and whose photos her access list lets
//   her add (the member of a group album announcing the photos she added).
// Otherwise the request gets status 3 and a text a person can read (an album named by its name,
// never by its path, and only when the creator may see it), and nothing changes.
//
// A program uploads its new records in the order its store lists them, so a request may come
// before albums of the creator's own that it names. Such a request, when nothing else refuses
// it, stays pending and waits (VlShareRequestWaits) until the store holds every one of them,
// then is carried out; so does each later request of the same user that names an album of a
// waiting one, so that her requests about an album are carried out in the order she saved them.
// The service hears of albums from a second watch ("shareAlbums") over the store's collections.
// Only an album that may still come is waited for: an id the store would take, at which it
// holds no record and never held one (a removed album, or a missing one of another user, is
// refused at once: "The album does not exist.", or "One of the albums does not exist." for a
// request naming several). What one user's requests may hold waiting is bounded: at most
// kMaxWaitingPerUser (past it her oldest gives way), each for kAlbumWait at most (from when it
// began to wait in this run of the service); either gets status 3 and "The album does not
// exist.". A waiting request is looked at again only once every album it missed was stored, or
// once a request it waited behind left.
//
// - add (VlShareListAddRequest): a recipient that is a user of the service (matched by address,
//   case-blind) gets, per collection, one VlShareListElem in the collection's "ShareList" (an
//   element of an earlier share comes back), the rights of the collection's permission set
//   `permset_key` through the VlAcl of the recipient in the owner's bucket, a
//   VlReceivedShareInfo in the collection's "ShareRecvInfo" in the recipient's bucket, and the
//   sender as an accepted contact of the recipient (its user id filled in) so that the
//   recipient's program syncs the sender's bucket. A recipient given the share by another
//   recipient (a reshare) gets at most what that recipient holds itself: each right of the
//   named set only when the resharer's own access list holds it, and never less than the
//   recipient held already. Any other address gets a VlUnresolvedShare in the sender's bucket
//   per collection and, when send_email is set, one invitation in the outbox (an address no
//   mail can be written to, VlOutboxMessage::isWritable, is refused before anything is stored,
//   with or without an invitation, since every later notice of the albums goes to it).
// - remove (VlShareListRmvRequest): the recipient's share-list elements leave the collections'
//   "ShareList", its ACL entries for them lose every right (their history is kept, so live
//   queries of the recipient hear that access was revoked at once), and unresolved shares of the
//   address for them are removed.
// - permission update (VlPermSetUpdateRequest): each set replaces the collections' set of its
//   key; "default_perms" is applied to the ACL of every recipient in the share list, "public" and
//   "anon" to the bucket's public and anonymous ACLs.
// - update notification (VlShareUpdateNotificationRequest): one message in the outbox per
//   member of the collections (the people they are shared with, share list and unresolved
//   shares of the owner's, and the owner for a member's notice; at most kMaxRecipients), never
//   to anyone else, counted against the sender's mail bound; the sender gets one only when
//   cc_sender is set. Each written as it is made,
//   so that one message at a time is held, and all put in place together or none (a message
//   that cannot be made or written, or the sender's mail bound reached, refuses the notice,
//   nothing sent). A person whose stored address
//   no mail can be written to (a share of a service that took such addresses) gets no message,
//   and a warning line names the address; the others get theirs.
// The records the service makes (share-list elements, unresolved shares, contacts) go only to
// ids no record holds: each is saved create-only at an id the store reserves for it, and a
// record already there (planted where the service writes next) makes it reserve another.
// Then the request gets status 2 and an empty text, leaves its pending vectors and is saved.
// The records a request changes are saved before the request itself, and every step is
// idempotent, so a request cut short by a crash is carried out again at the next start.
// Refusals also leave the pending vectors. A request whose record does not load (a field
// missing or of another kind) gets status 3 and "The request could not be read." written into
// its record as it is.
//
// Threading: the watch's deliveries only queue requests, and the album watch's only tell the
// waits which album arrived (waking the service's thread when a request may go); requests are
// carried out on the service's own thread, which also answers those past their time and carries
// out those whose albums came before it takes the next from the queue. There another user's
// waiting request is let in between two collections of a long one, so that no request holds
// another user's back by more than one collection's work. start and stop come from the
// lifecycle's thread. Logger "datastore.share_service".
class VlShareService : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr uint32_t kStatusPending = 1;
    static constexpr uint32_t kStatusDone = 2;
    static constexpr uint32_t kStatusFailed = 3;
    // What one request may ask for; beyond it the request is refused.
    static constexpr size_t kMaxCollections = 200;
    static constexpr size_t kMaxRecipients = 500;
    static constexpr size_t kMaxAddressLength = 16384;
    // An album's name as a notice's own text gives it (longer ones are cut).
    static constexpr size_t kMaxAlbumNameInNotice = 200;
    // What one user's requests may hold waiting for albums not stored yet: how many, how long.
    static constexpr size_t kMaxWaitingPerUser = 128;
    static constexpr std::chrono::milliseconds kAlbumWait{24LL * 60 * 60 * 1000};

    static VlShareService& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    // Throws VlQueryException when the store cannot be watched.
    void start() override;
    // Ends the request being carried out, then the watch (after its queued deliveries) and the
    // session; requests still waiting stay pending in the store.
    void stop() override;
    void cleanup() override {}

    // Carries out the pending request at `path` here and now; nothing for a request that is
    // not pending.
    void processRequest(const VlPath& path);
    // A pending request whose record does not load as its class gets status 3 and a text.
    void failUnreadable(const VlRecord& record, const std::u16string& reason);

    // Tests: how long a request waits for its album at most (kAlbumWait for 0), for requests
    // that begin to wait after the call.
    static void setAlbumWaitForTesting(std::chrono::milliseconds wait);
    // Tests: how many requests wait for albums now.
    size_t waitingRequests() const;

  private:
    struct Job;

    VlShareService();
    ~VlShareService() override;

    // Counts the messages in the outbox for their senders (start).
    void countOutbox();
    // A delivered pending request joins the queue under its creator.
    void enqueue(const VlPath& path);
    void runQueue();
    // Answers the waiting requests past their time, then carries out those that may go now.
    void runWaitingThatMayGo();
    // processRequest; with `mayLetOthersIn` (the queue's requests) another user's waiting
    // request may run between two steps of this one. `due`: when a request that waited already
    // stops waiting (none: kAlbumWait from now).
    void carryOut(const VlPath& path, bool mayLetOthersIn,
                  std::optional<VlShareRequestWaits::Clock::time_point> due);
    // carryOut with nothing it throws leaving.
    void carryOutGuarded(const VlPath& path,
                         std::optional<VlShareRequestWaits::Clock::time_point> due);
    // When the job misses an album that may still arrive, or names one an older waiting
    // request of its user names: files it to wait (answering a request that gave way) and
    // answers true; the request stays pending.
    bool waitsForAlbum(Job& job, std::optional<VlShareRequestWaits::Clock::time_point> due);
    // Gives a waiting request that may wait no longer status 3, "The album does not exist.".
    void failWaiting(const VlShareRequestWaits::Entry& entry);
    // Whether the store would take a record at `path` and neither holds nor held one there.
    bool mayStillArrive(const VlPath& path);
    // Whether the store holds a removed record at `path` (also when it cannot tell).
    bool holdsRemoved(const VlPath& path);
    // Runs one waiting request of another user, when the job may let one in and one waits.
    void letOthersIn(const Job& job);

    // Each answers the empty text when done, else the refusal's text.
    std::u16string admit(Job& job);
    std::u16string checkCollections(Job& job);
    std::u16string share(Job& job, VlShareListAddRequest& request);
    std::u16string unshare(Job& job, VlShareListRmvRequest& request);
    std::u16string updatePermissions(Job& job, VlPermSetUpdateRequest& request);
    std::u16string notify(Job& job, VlShareUpdateNotificationRequest& request);

    std::unique_ptr<VlCollectionObject> loadCollection(const VlPath& path);
    // Whether `user` is in the collection's share list.
    bool isRecipient(const VlPath& collection, uint32_t user);
    // Whether `user`'s access list in the collection's bucket lets her add photos to it.
    bool mayAddPhotos(uint32_t user, const VlPath& collection);
    // The named set cut down to what `user`'s access list in the collection's bucket holds.
    VlPermissionsSet heldBy(uint32_t user, const VlPath& collection, const VlPermissionsSet& set);
    // With `keepHigher` no right the access list holds already is taken away.
    bool grant(int32_t ownerBucket, uint32_t recipientId, const VlPath& collection,
               const VlPermissionsSet& perms, bool keepHigher = false);
    bool grantAcl(const VlPath& aclPath, const VlPath& collection, const VlPermissionsSet& perms,
                  bool keepHigher = false);
    bool addShareListElem(const VlPath& collection, const VlUser& sender, const VlUser& recipient);
    bool addReceivedShareInfo(const VlCollectionObject& collection, const VlUser& recipient,
                              const VlPermissionsSet& perms);
    bool addSenderContact(const VlUser& sender, const VlUser& recipient);
    bool addUnresolvedShare(const VlShareListAddRequest& request, const VlUser& sender,
                            const VlPath& collection, const std::u16string& recipient);
    void finish(Job& job, const std::u16string& failure);

    bool m_bEnabled = false;
    VlOutbox m_outbox;
    VlMailBudget m_mailBudget;
    VlStoreWatch m_watch;
    VlStoreWatch m_albumWatch;
    VlShareRequestQueue m_queue;
    VlShareRequestWaits m_waits;
    static std::atomic<int64_t> s_albumWaitMs;
    std::thread m_worker;

    // The watch's session: set before its first delivery, so every delivery may use it.
    VlDatastoreSession* session() const { return m_watch.session(); }
};
