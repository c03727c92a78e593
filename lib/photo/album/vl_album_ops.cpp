// The album's operations: permissions and pending access updates, sharing, the order of its
// photos, its cover and comment numbering.
#include <algorithm>
#include <iterator>
#include <utility>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_utils.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/image/vl_img.h"

namespace {

// The logger is looked up on the first call and kept in a function static, so nothing here depends
// on the log manager being ready during static initialisation.
VlLogger* albumLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photo.vlalbum");
    return s_log;
}

// The set index given to hasPermission selects a name here, so the order of the entries must agree
// with the values of kPublicSet, kAnonSet and kDefaultSet.
constexpr const char16_t* kSetNames[] = {VlCollectionObject::kPublicKey,
                                         VlCollectionObject::kAnonKey,
                                         VlCollectionObject::kDefaultPermsKey};

// Access masks are bit sets. hasPermission accepts a mask when at least one of its bits is
// granted, so asking for kReadWrite (3) would also succeed on a read-only grant of 1.
constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr uint32_t kReadWrite = kRead | kWrite;

// Requests stay pending until the service deals with them.
constexpr uint32_t kStatusPending = 1;

// Works on its own copy, so the caller's string is unchanged. Sharing and unsharing both pass
// through here, so " Bob " and "bob" name the same recipient when pending requests are looked up.
std::u16string normalisedRecipient(std::u16string recipient) {
    trimWhitespace(recipient);
    toLowerInPlace(recipient);
    return recipient;
}

// Logs both states as digits, for example "setPublic from 0 to 1 for" and the path. Setters call
// it before their early return, so a call that changes nothing is traced too.
void traceSetter(const char16_t* prefix, bool from, bool to, const VlPath& path) {
    VL_LOG(albumLog(), kLogDebug2,
           prefix << (from ? 1 : 0) << u" to " << (to ? 1 : 0) << u" for " << path.getText());
}

// Turns the session's status into a bool: 0 is success, and another value is logged with the
// album's path and answered as false.
bool saveAlbum(VlAlbum& album, VlDatastoreSession& session) {
    const int32_t status = session.saveObject(album);
    if (status != 0) {
        VL_LOG_AT(
            albumLog(), kLogError,
            u"saving album " << album.getPath().getText() << u" failed with status " << status);
    }
    return status == 0;
}

bool saveRequest(VlShareRequestBase& request, VlDatastoreSession& session) {
    const int32_t status = session.saveObject(request);
    if (status != 0) {
        VL_LOG_AT(albumLog(), kLogError, u"save failed with status " << status);
    }
    return status == 0;
}

// The photo time of a member; a member that is no image orders by its creation time.
VlTimestamp photoTime(const VlDatastoreObject* member) {
    if (const auto* image = dynamic_cast<const VlImg*>(member)) {
        return image->getPhotoTime();
    }
    return member->getCreationTime();
}

// The sets of the album's newest pending access update, copied into `local`; answers that
// request's path (empty when there is none).
VlPath takePendingSets(VlAlbum& album, VlPermsetMap& local) {
    // An unopened vector is treated like an empty one, so the caller then builds on the stored
    // sets alone.
    VlRefVector& pending = album.getPendingAccessUpdates();
    if (!pending.isOpen() || pending.size() == 0) {
        return VlPath();
    }
    // The newest request is the last member. Stepping back from end() is valid because the size
    // was checked above.
    VlRefVector::iterator last = pending.end();
    --last;
    const auto* previous = dynamic_cast<const VlPermSetUpdateRequest*>(*last);
    if (previous == nullptr) {
        return VlPath();
    }
    for (const char16_t* name : {VlCollectionObject::kDefaultPermsKey,
                                 VlCollectionObject::kPublicKey, VlCollectionObject::kAnonKey}) {
        const auto carried = previous->getPermsetMap().find(name);
        if (carried != previous->getPermsetMap().end()) {
            // The set is copied because the request it comes from is removed later, once its
            // replacement has been saved.
            local[name] = carried->second;
        }
    }
    return previous->getPath();
}

// A given set that names resources overrides their masks and the col_perms of the pending set of
// its name, which starts from the stored set when nothing is pending for that name.
void mergeGivenSet(const VlAlbum& album, const char16_t* name, const VlPermissionsSet& given,
                   VlPermsetMap& local) {
    // This must come before local[name], which would otherwise create an entry for a set the
    // caller left blank.
    if (given.getMasks().empty()) {
        return;
    }
    VlPermissionsSet& target = local[name];
    // An empty target means that nothing is pending under this name. The hasPermissionEntry test
    // keeps at() from throwing when the album stores no such set either.
    if (target.getMasks().empty() && album.hasPermissionEntry(name)) {
        target = album.getPermsetMap().at(name);
    }
    // With a stored set of files 1 and comments 0, a given set of comments 3 yields files 1 and
    // comments 3: resources that the given set does not name keep their masks.
    target.merge(given);
}

}  // namespace

// ---- Permissions ------------------------------------------------------------------------------

bool VlAlbum::isPublic() {
    return hasPermission(kPublicSet, kFiles, kRead);
}

// Restricted means that the anonymous set lacks read access to the files. An album with no
// anonymous set, stored or pending, therefore counts as restricted.
bool VlAlbum::isRestricted() {
    return !hasPermission(kAnonSet, kFiles, kRead);
}

bool VlAlbum::allowsComments() {
    return hasPermission(kDefaultSet, kComments, kWrite);
}

// Needs both the album's own flag and the write bit in the default set. A group album whose
// default set grants files 1 is inactive, and one that grants 3 is active.
bool VlAlbum::isGroupAlbumActive() {
    return m_bGroupAlbum && hasPermission(kDefaultSet, kFiles, kWrite);
}

// Answers from the state the album will have once pending updates are applied, not just from the
// stored sets. The setters compare against this answer, so repeating a change that is still
// pending creates no second request.
bool VlAlbum::hasPermission(int setIndex, const std::u16string& resource, uint32_t mask) {
    if (setIndex < 0 || setIndex >= static_cast<int>(std::size(kSetNames))) {
        return false;
    }
    const std::u16string name = kSetNames[setIndex];
    // Starts as the stored set, or as an empty set that grants nothing, and is replaced below by a
    // pending set of the same name.
    VlPermissionsSet effective;
    const auto stored = getPermsetMap().find(name);
    if (stored != getPermsetMap().end()) {
        effective = stored->second;
    }
    uint32_t granted = 0;
    VlRefVector& pending = getPendingAccessUpdates();
    if (pending.isOpen() && pending.size() > 0) {
        // Newest first: the last request that names the resource decides.
        VlRefVector::iterator it = pending.end();
        while (it != pending.begin()) {
            --it;
            const auto* request = dynamic_cast<const VlPermSetUpdateRequest*>(*it);
            if (request == nullptr) {
                continue;
            }
            const auto carried = request->getPermsetMap().find(name);
            if (carried != request->getPermsetMap().end()) {
                effective = carried->second;
            }
            // A mask of 0 still names the resource and ends the search, so a pending withdrawal of
            // access hides an older grant.
            if (effective.getPermission(resource, granted)) {
                break;
            }
        }
    }
    // The lookup is repeated because the loop may not have run at all, or may have ended without
    // finding the resource.
    return effective.getPermission(resource, granted) && (granted & mask) != 0;
}

// Changes the public set through a pending request and the reshare flag on the album itself, so
// two saves are involved. The answer is true when both succeed, or when the album already has the
// wanted state.
bool VlAlbum::setPublic(bool makePublic, VlDatastoreSession& session) {
    const bool current = isPublic();
    traceSetter(u"setPublic from ", current, makePublic, getPath());
    if (current == makePublic) {
        return true;
    }
    VlPermissionsSet set;
    if (makePublic) {
        // Visitors to an active group album may add files (3); for other albums they may just read
        // them (1).
        set.setPermission(kFiles, isGroupAlbumActive() ? kReadWrite : kRead);
        set.setPermission(kShareList, kRead);
        if (allowsComments()) {
            set.setPermission(kComments, kReadWrite);
        }
        setReshare(true);
    } else {
        // The zeros are written out because mergeGivenSet skips a set without masks. Leaving them
        // out would keep the old grants in force.
        set.setPermission(kFiles, 0);
        set.setPermission(kShareList, 0);
        set.setPermission(kComments, 0);
        // Resharing stays possible as long as the anonymous set still grants read access.
        setReshare(!isRestricted());
    }
    const bool requested = requestPermissionUpdate(VlPermissionsSet(), set, VlPermissionsSet(),
                                                   makePublic ? 1 : 0, session);
    // saveAlbum stands first so that the reshare flag is saved even when the permission request
    // failed.
    return saveAlbum(*this, session) && requested;
}

// The counterpart of setPublic for the anonymous set. Lifting the restriction gives that set
// col_perms 1 and imposing it gives 0.
void VlAlbum::setRestricted(bool restricted, VlDatastoreSession& session) {
    const bool current = isRestricted();
    traceSetter(u"setRestricted from ", current, restricted, getPath());
    if (current == restricted) {
        return;
    }
    VlPermissionsSet set;
    uint32_t colPerms = 0;
    if (restricted) {
        set.setPermission(kFiles, 0);
        set.setPermission(kShareList, 0);
        set.setPermission(kComments, 0);
        setReshare(false);
    } else {
        set.setPermission(kFiles, isGroupAlbumActive() ? kReadWrite : kRead);
        set.setPermission(kShareList, kRead);
        if (allowsComments()) {
            // Anonymous visitors get read access to comments (1), whereas setPublic grants the
            // public set read and write (3).
            set.setPermission(kComments, kRead);
        }
        setReshare(true);
        colPerms = 1;
    }
    requestPermissionUpdate(set, VlPermissionsSet(), VlPermissionsSet(), colPerms, session);
    session.saveObject(*this);
}

bool VlAlbum::setAllowComments(bool allow, VlDatastoreSession& session) {
    const bool current = allowsComments();
    traceSetter(u"setAllowComments from ", current, allow, getPath());
    // Comments on a group album cannot be switched off: such a call leaves everything as it was
    // and still answers true.
    if (current == allow || (!allow && m_bGroupAlbum)) {
        return true;
    }
    VlPermissionsSet defaults;
    VlPermissionsSet publicSet;
    VlPermissionsSet anon;
    defaults.setPermission(kComments, allow ? kReadWrite : 0);
    // The public and anonymous sets are touched just when that audience can already see the album.
    // When an audience is admitted later, setPublic and setRestricted consult allowsComments and
    // add the comment mask themselves.
    if (isPublic()) {
        publicSet.setPermission(kComments, allow ? kReadWrite : 0);
    }
    if (!isRestricted()) {
        anon.setPermission(kComments, allow ? kRead : 0);
    }
    return requestPermissionUpdate(anon, publicSet, defaults, 1, session);
}

bool VlAlbum::setGroupAlbumActiveState(bool active, VlDatastoreSession& session) {
    traceSetter(u"setGroupAlbumActiveState from ", isGroupAlbumActive(), active, getPath());
    // The write bit is tested directly instead of through isGroupAlbumActive. setGroupAlbum clears
    // m_bGroupAlbum before it calls here with false, so isGroupAlbumActive would already answer
    // false and the write access would never be withdrawn.
    if ((active && !m_bGroupAlbum) || hasPermission(kDefaultSet, kFiles, kWrite) == active) {
        return true;
    }
    // Deactivating keeps read access: the mask goes from 3 to 1, not to 0, so the album stays
    // visible to those who could see it.
    const uint32_t files = active ? kReadWrite : kRead;
    VlPermissionsSet defaults;
    VlPermissionsSet publicSet;
    VlPermissionsSet anon;
    defaults.setPermission(kFiles, files);
    if (!isRestricted()) {
        anon.setPermission(kFiles, files);
    }
    if (isPublic()) {
        publicSet.setPermission(kFiles, files);
    }
    return requestPermissionUpdate(anon, publicSet, defaults, 1, session);
}

bool VlAlbum::setGroupAlbum(bool groupAlbum, bool activeState, VlDatastoreSession& session) {
    traceSetter(u"setGroupAlbum from ", m_bGroupAlbum, groupAlbum, getPath());
    bool saved = true;
    // The flag must change before the calls below, because setGroupAlbumActiveState ignores an
    // activation while m_bGroupAlbum is false.
    if (m_bGroupAlbum != groupAlbum) {
        m_bGroupAlbum = groupAlbum;
        saved = saveAlbum(*this, session);
    }
    if (groupAlbum) {
        // The call stands left of && so that it runs even after an earlier step failed; the answer
        // is true only if each step succeeded.
        saved = setGroupAlbumActiveState(activeState, session) && saved;
        saved = setAllowComments(true, session) && saved;
    } else {
        saved = setGroupAlbumActiveState(false, session) && saved;
    }
    return saved;
}

// Folds the given sets into the newest pending request and replaces that request with one that
// holds both. If it carries public files 1 and the caller gives default comments 3, the new
// request carries both sets. The three sets are taken by value because col_perms is stamped on
// them here.
bool VlAlbum::requestPermissionUpdate(VlPermissionsSet anon, VlPermissionsSet publicSet,
                                      VlPermissionsSet defaults, uint32_t colPerms,
                                      VlDatastoreSession& session) {
    // Stamping a set that has no masks has no effect, since mergeGivenSet drops it.
    anon.setColPerms(colPerms);
    publicSet.setColPerms(colPerms);
    defaults.setColPerms(colPerms);

    VlPermsetMap local;
    // The pending sets must be in place before the merges, so that the masks given now override
    // the earlier ones.
    const VlPath previousPath = takePendingSets(*this, local);
    mergeGivenSet(*this, kPublicKey, publicSet, local);
    mergeGivenSet(*this, kAnonKey, anon, local);
    mergeGivenSet(*this, kDefaultPermsKey, defaults, local);

    VlPermSetUpdateRequest request;
    request.setStatusCode(kStatusPending);
    request.addCollectionPath(getPath());
    for (const char16_t* name : {kDefaultPermsKey, kPublicKey, kAnonKey}) {
        const auto found = local.find(name);
        // Sets without masks are left out, so the request speaks just for the names it means to
        // change.
        if (found != local.end() && !found->second.getMasks().empty()) {
            request.setPermissionSet(name, found->second);
        }
    }
    // The previous request goes only once the new one holds its sets: a failed save must not
    // lose the change that was already pending.
    const int32_t status = session.saveObject(request);
    if (status != 0) {
        VL_LOG_AT(albumLog(), kLogError, u"save failed with status " << status);
        return false;
    }
    // The path is empty when there was no earlier request to replace.
    if (!previousPath.empty()) {
        session.removeObject(previousPath);
    }
    return true;
}

// ---- Sharing ----------------------------------------------------------------------------------

void VlAlbum::shareAlbums(const std::vector<VlAlbum*>& albums, const std::u16string& recipient,
                          const std::u16string& message, bool restricted, bool sendEmail,
                          VlDatastoreSession& session) {
    // The lookups of pending requests and the new request must use the same form of the name, so
    // it is normalised once, before the loop.
    const std::u16string recip = normalisedRecipient(recipient);
    VlShareListAddRequest request;
    request.setStatusCode(kStatusPending);
    request.setSendEmail(sendEmail);
    request.setEmailMsg(message);
    request.setPermsetKey(kDefaultPermsKey);
    request.setRecipName(recip);
    for (VlAlbum* album : albums) {
        // Only the owner may change the album's restriction; someone who reshares an album leaves
        // it as it is.
        if (album->isOwnedBy(&session)) {
            album->setRestricted(restricted, session);
        }
        // Earlier requests for this recipient are withdrawn in both directions, so that a pending
        // removal cannot compete with the new share and a pending add is not doubled.
        album->withdrawPendingRequest(recip, RequestKind::kRemove, session);
        album->withdrawPendingRequest(recip, RequestKind::kAdd, session);
        request.addCollectionPath(album->getPath());
        // The new share announces the album, so its mark for unannounced photos is dropped here.
        album->clearNewPhotosMark(session);
    }
    saveRequest(request, session);
}

void VlAlbum::share(VlAlbum& album, const std::u16string& recipient, const std::u16string& message,
                    bool restricted, bool sendEmail, VlDatastoreSession& session) {
    shareAlbums({&album}, recipient, message, restricted, sendEmail, session);
}

void VlAlbum::unshareAlbums(const std::vector<VlAlbum*>& albums, const std::u16string& recipient,
                            VlDatastoreSession& session) {
    if (albums.empty()) {
        return;
    }
    const std::u16string recip = normalisedRecipient(recipient);
    VlShareListRmvRequest request;
    request.setStatusCode(kStatusPending);
    request.setDefaultPermsetKey();
    request.setRecipName(recip);
    for (VlAlbum* album : albums) {
        // A pending add is withdrawn as well as a pending removal; otherwise the add could share
        // the album again after this request.
        album->withdrawPendingRequest(recip, RequestKind::kRemove, session);
        album->withdrawPendingRequest(recip, RequestKind::kAdd, session);
        request.addCollectionPath(album->getPath());
    }
    saveRequest(request, session);
}

void VlAlbum::unshare(VlAlbum& album, VlDatastoreSession& session,
                      const std::u16string& recipient) {
    unshareAlbums({&album}, recipient, session);
}

void VlAlbum::unshareAll(VlDatastoreSession& session) {
    VL_LOG(albumLog(), kLogDebug2, u"[unshareAll]");
    std::vector<ShareEntry> shares;
    // The shares are gathered into a local vector first, so the loop does not walk the album's
    // share list while unshare changes requests. Each recipient gets a request of their own.
    getShares(shares);
    for (const ShareEntry& entry : shares) {
        unshare(*this, session, entry.recipient);
    }
}

// One request names all the albums given. Their marks are cleared as the paths are collected,
// before the request is saved.
bool VlAlbum::notifyShareUpdate(const std::vector<VlAlbum*>& albums, VlDatastoreSession& session) {
    VlShareUpdateNotificationRequest request;
    for (VlAlbum* album : albums) {
        request.addCollectionPath(album->getPath());
        album->clearNewPhotosMark(session);
    }
    request.setEmailBody(u"");
    request.setStatusCode(kStatusPending);
    return saveRequest(request, session);
}

// Takes this album out of the recipient's pending request, which may cover several. With a pending
// add for albums A and B, withdrawing A leaves the add for B in place. Nothing happens when no
// such request is pending.
void VlAlbum::withdrawPendingRequest(const std::u16string& recipient, RequestKind kind,
                                     VlDatastoreSession& session) {
    VlShareRequestBase* request = nullptr;
    if (kind == RequestKind::kAdd) {
        request = findPendingAdd(recipient);
    } else {
        request = findPendingRemove(recipient);
    }
    if (request == nullptr) {
        return;
    }
    request->removeCollectionPath(getPath());
    session.saveObject(*request);
}

// Ownership is read from the path: an album belongs to the session's user when its path lies below
// the session's own. A null session owns nothing.
bool VlAlbum::isOwnedBy(const VlDatastoreSession* session) const {
    return session != nullptr && VlPath::hasPrefix(getPath(), session->getPath());
}

// The mark lives in two places: for the owner it is a flag on the album, for a recipient the
// modified flag of the share record in their bucket. Either is saved only if it was set, so
// repeated calls write nothing.
void VlAlbum::clearNewPhotosMark(VlDatastoreSession& session) {
    if (isOwnedBy(&session)) {
        if (m_bUnannouncedPhotos) {
            m_bUnannouncedPhotos = false;
            session.saveObject(*this);
        }
        return;
    }
    VlReceivedShareInfo* info = getReceivedShareInfo(session.getPath().getBucketId());
    if (info != nullptr && info->isModified()) {
        info->setModified(false);
        session.saveObject(*info);
    }
}

// Finds the share record of one recipient by the bucket in its path, and answers null when there
// is none. The pointer refers to the vector's own member, so the caller must not delete it.
VlReceivedShareInfo* VlAlbum::getReceivedShareInfo(int64_t bucket) {
    VlResultSet** const handle = getResultSetHandle();
    if (handle == nullptr || *handle == nullptr) {
        return nullptr;  // only a live album reaches its vectors
    }
    VlRefVector& infos = getShareRecvInfo();
    for (auto it = infos.begin(); it != infos.end(); ++it) {
        auto* info = dynamic_cast<VlReceivedShareInfo*>(*it);
        if (info != nullptr && info->getPath().getBucketId() == bucket) {
            return info;
        }
    }
    return nullptr;
}

// Answers the sharer of the first matching element, or an empty string. The address is compared
// exactly, case included, so it must be given as the share list holds it.
std::u16string VlAlbum::getSharerEmail(const std::u16string& recipientEmail) {
    VlRefVector& shares = getShareList();
    for (auto it = shares.begin(); it != shares.end(); ++it) {
        const auto* elem = dynamic_cast<const VlShareListElem*>(*it);
        if (elem != nullptr && elem->getRecipEmail() == recipientEmail) {
            return elem->getSharerEmail();
        }
    }
    return u"";
}

// ---- Members and order ------------------------------------------------------------------------

bool VlAlbum::insertFile(VlDatastoreObject* photo, VlDatastoreObject* before) {
    // A photo already in the album is repositioned rather than inserted, which keeps it from
    // appearing twice.
    if (m_files->contains(photo)) {
        return moveFile(photo, this, before);
    }
    // A photo's new place is told as done (pasted, dropped): it is saved before this returns.
    return m_files->insert(photo, before != nullptr ? m_files->find(before) : m_files->end(),
                           true) == 0;
}

void VlAlbum::removeFile(VlDatastoreObject* photo) {
    // A photo that is not in the album is ignored. The cover is not adjusted here;
    // updateCoverPhoto does that.
    const VlRefVector::iterator it = m_files->find(photo);
    if (!it.isEnd()) {
        m_files->erase(it, syncChanges());
    }
}

// Covers three cases: reordering within this album, transfer to another one, and plain insertion
// into the target when the photo is not a member here. A null target means this album, and a null
// `before` means the end.
bool VlAlbum::moveFile(VlDatastoreObject* photo, VlAlbum* target, VlDatastoreObject* before) {
    if (target == nullptr) {
        target = this;
    }
    // The position must come from the target's vector, because `before` is a member there and not
    // necessarily here.
    VlRefVector& targetFiles = target->getFiles();
    const VlRefVector::iterator position =
        before != nullptr ? targetFiles.find(before) : targetFiles.end();
    const VlRefVector::iterator member = m_files->find(photo);
    if (target == this) {
        if (!member.isEnd()) {
            m_files->move(position, member, syncChanges());
        }
        return true;
    }
    // Between albums the photo leaves one and joins the other in one save of its record, made
    // before this returns: a move told as done stays done whenever the program ends.
    if (member.isEnd()) {
        return targetFiles.insert(photo, position, true) == 0;
    }
    return m_files->transfer(member, targetFiles, position, true) == 0;
}

VlRefVector::iterator VlAlbum::findFile(VlDatastoreObject* photo) {
    return m_files->find(photo);
}

// Within one album the sub-album goes to the end. Unlike moveFile, this answers false for a
// non-member instead of inserting it into the target.
bool VlAlbum::moveCollection(VlDatastoreObject* subAlbum, VlAlbum* target) {
    if (target == nullptr) {
        target = this;
    }
    const VlRefVector::iterator member = m_collections->find(subAlbum);
    if (member.isEnd()) {
        return false;
    }
    if (target == this) {
        m_collections->move(m_collections->end(), member, syncChanges());
        return true;
    }
    // As for photos: one save of the sub-album's record, made before this returns.
    VlRefVector& collections = target->getCollections();
    return m_collections->transfer(member, collections, collections.end(), true) == 0;
}

bool VlAlbum::isSortedByTime() {
    // A vector that is not open also counts as sorted, which makes sortFilesByTime leave it alone.
    if (!m_files->isOpen() || m_files->size() <= 1) {
        return true;
    }
    VlRefVector::iterator it = m_files->begin();
    VlTimestamp previous = photoTime(*it);
    for (++it; it != m_files->end(); ++it) {
        const VlTimestamp time = photoTime(*it);
        // Equal times are in order: 10, 10, 12 passes, while 10, 12, 11 stops at the 11.
        if (time < previous) {
            return false;
        }
        previous = time;
    }
    return true;
}

void VlAlbum::sortFilesByTime() {
    if (isSortedByTime()) {
        return;
    }
    // Times and members are collected first because the appends below change the vector, which
    // must not happen while it is being iterated.
    std::vector<std::pair<VlTimestamp, VlDatastoreObject*>> members;
    for (auto it = m_files->begin(); it != m_files->end(); ++it) {
        members.emplace_back(photoTime(*it), *it);
    }
    // Only times are compared, and the stable sort keeps photos with equal times in their present
    // order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, member] : members) {
        // This relies on append taking an existing member to the end. Times 30, 10, 20 then become
        // 30, 20, 10, then 30, 10, 20, and finally 10, 20, 30.
        m_files->append(member, true);
    }
}

void VlAlbum::updateCoverPhoto(bool fillIfEmpty, const VlDatastoreObject* removedPhoto,
                               VlDatastoreSession& session) {
    if (!isOwnedBy(&session)) {
        return;
    }
    bool changed = false;
    if (removedPhoto != nullptr && removedPhoto->getPath() == m_coverPhotoPath) {
        VlPath next;
        for (auto it = m_files->begin(); it != m_files->end(); ++it) {
            // The removed photo is skipped because it may still be in the vector at this point.
            // With files A, B, C and cover A, the new cover is B; with cover B it is A.
            if (it.getPath() != removedPhoto->getPath()) {
                next = it.getPath();
                break;
            }
        }
        m_coverPhotoPath = next;
        changed = true;
    }
    if (fillIfEmpty && m_coverPhotoPath.empty() && m_files->size() > 0) {
        m_coverPhotoPath = m_files->begin().getPath();
        changed = true;
    }
    // Both steps above share one save, and an unchanged cover causes none.
    if (changed) {
        notifyChanged();
    }
}

// Numbers continue from the last member's rank, not from the count. With ranks 0, 1 and 4 the next
// number is 5, whereas the size of 3 would give a rank below an existing one.
uint32_t VlAlbum::nextCommentNumber() {
    if (m_comments->size() == 0) {
        return 0;
    }
    VlRefVector::iterator last = m_comments->end();
    --last;
    return last.getKey().rank + 1;
}

std::unique_ptr<VlCommentStatus> VlAlbum::getCommentStatus(VlDatastoreSession& session,
                                                           const VlPath& containerPath,
                                                           const VlPath& commentedObjPath) {
    std::unique_ptr<VlDatastoreObject> object;
    session.getObject(VlCommentStatus::statusDsId(containerPath, commentedObjPath, session),
                      object);
    // Covers a failed load, which leaves the pointer null, as well as a record of another type,
    // which `object` then destroys. Ownership is released only after the type is known, so the
    // static_cast is valid.
    if (dynamic_cast<VlCommentStatus*>(object.get()) == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<VlCommentStatus>(static_cast<VlCommentStatus*>(object.release()));
}

// ---- Other ------------------------------------------------------------------------------------

void VlAlbum::setName(const std::u16string& name, bool notify) {
    // Read-only albums keep their name, and the call is ignored without a report.
    if (m_bReadOnly) {
        return;
    }
    setDisplayName(name);
    if (notify) {
        notifyChanged();
    }
}

// The handle points to the owner's result set pointer, so users of it must test both levels, as
// notifyChanged does. The handle is set before the sub-albums are opened.
void VlAlbum::setResultSet(VlResultSet** resultSet) {
    setResultSetHandle(resultSet);
    m_collections->open();
}

// Saves the album through the result set it is bound to, either in the background or before
// returning, as m_bAsyncSave says.
void VlAlbum::notifyChanged() {
    VlResultSet** const handle = getResultSetHandle();
    if (handle == nullptr || *handle == nullptr) {
        return;  // an unbound album is saved by its owner through a session
    }
    if (m_bAsyncSave) {
        VlResultSet::saveObjectAsync(handle, *this);
    } else {
        VlResultSet::saveObject(handle, *this);
    }
}
