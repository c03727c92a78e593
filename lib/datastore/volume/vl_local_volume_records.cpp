// VlLocalVolume: the record operations (get, save, remove, counter increment) with their
// merges, change ids, sync markers and quota accounting.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "datastore/acl/vl_acl.h"
#include "datastore/base/vl_datastore_exception.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_permset_map.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/file/vl_member_receives.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_local_volume_retry.h"
#include "datastore/volume/vl_program_ids.h"
#include "datastore/volume/vl_rights_records.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/net/vl_peer_lines.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

using vl_local_volume::failForGood;
using vl_local_volume::isSuperuser;
using vl_local_volume::membershipsOf;
using vl_local_volume::perfLog;
using vl_local_volume::requester;
using vl_local_volume::retried;
using vl_local_volume::volumeLog;
using X = VlRecordExchangeT;

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// The access-list entry of a collection object itself.
constexpr const char16_t* kSelfVector = u"self";

// "ch", 0 when absent.
int64_t recordChangeIdOf(const VlRecord& record) {
    bool found = false;
    return VlDatastoreObject::getChangeId(record, &found);
}

void setChangeId(VlRecord& record, int64_t changeId) {
    record.getOrCreateField("ch").setInt64(changeId, vl_record::kKeepFlags);
}

// "d", false when absent: a record built by hand need not carry it.
bool isDeleted(const VlRecord& record) {
    bool deleted = false;
    X::readBool(record, "d", deleted);
    return deleted;
}

int32_t recordBucketOf(const VlPath& path) {
    return static_cast<int32_t>(path.getBucketId());
}

// The unsigned field `key` in `incoming` (when sent) is set to the stored value (`absent` when
// the stored record has none), so that the merge leaves it as it was.
void keepStoredValue(VlRecord& incoming, const VlRecord& stored, const char* key, uint32_t absent) {
    if (!incoming.getField(key).isValid()) {
        return;
    }
    uint32_t kept = absent;
    if (X::read(stored, key, kept) != X::kRead) {
        kept = absent;
    }
    uint32_t sent = 0;
    if (X::read(incoming, key, sent) == X::kRead && sent == kept) {
        return;  // unchanged: no new revision
    }
    incoming.getOrCreateField(key).setUInt32(kept, vl_record::kKeepFlags);
}

// A "cr" in `incoming` is set to the stored creator (none stays none).
void keepStoredCreator(VlRecord& incoming, const VlRecord& stored) {
    keepStoredValue(incoming, stored, "cr", static_cast<uint32_t>(VlDatastoreObject::kNoCreator));
}

// An "f" in `incoming` is set to the stored flags.
void keepStoredFlags(VlRecord& incoming, const VlRecord& stored) {
    keepStoredValue(incoming, stored, "f", VlDatastoreObject::kDefaultFlags);
}

// Memberships of `incoming` marked removed that `stored` holds unremoved or not at all.
std::vector<std::u16string> newlyRemovedMemberships(const VlRecord& incoming,
                                                    const VlRecord& stored) {
    VlDatastoreObject::MembershipMap before;
    VlDatastoreObject::MembershipMap after;
    VlDatastoreObject::readMembershipMap(stored, before);
    VlDatastoreObject::readMembershipMap(incoming, after);
    std::vector<std::u16string> keys;
    for (const auto& [key, membership] : after) {
        if (!membership.isRemoved()) {
            continue;
        }
        const auto old = before.find(key);
        if (old == before.end() || !old->second.isRemoved()) {
            keys.push_back(membership.getKey());
        }
    }
    return keys;
}

}  // namespace

// The changes an attempt notifies once its transaction has committed: queued in commit order
// under the attempt's locks (commit), told when the attempt ends, after its locks were released
// (declared before them, it outlives them), whether the attempt returns or throws. So are the
// files the committed change keeps no more removed: never before the commit, so that a failed
// attempt loses none, and without the store's locks (the file server folders are read under
// the allocator's lock, which it holds while it saves through the store). The caller still holds
// what it held for the change (a received file's member), so no newer file takes their place
// before they go.
struct VlLocalVolume::Notifications {
    explicit Notifications(VlLocalVolume& v) : volume(v) {}
    ~Notifications() {
        if (done && !unkept.empty()) {
            runGuarded(volumeLog(), kLogError, [this] {
                VlFileManager::instance().removeUnkeptFiles(unkeptGroup, unkept);
            });
        }
        if (done && touched && volume.m_bServer.load()) {
            runGuarded(volumeLog(), kLogError, [this] { recheckReceives(*touched); });
        }
        runGuarded(volumeLog(), kLogError, [this] { volume.tellNotices(batch); });
    }
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // After the commit: the stored change (none for no-notify), then the metrics that moved.
    void committed(const VlRecord* change, uint32_t kind, bool withChanges, bool syncNeutral) {
        if (change != nullptr) {
            batch.notices.push_back(Notice{*change, kind, withChanges, syncNeutral});
        }
        // Told whatever the change's own notice: the grantee's live queries start over.
        for (VlRecord& acl : grants) {
            batch.notices.push_back(Notice{std::move(acl), kKindUpdate, false, true});
        }
        grants.clear();
        for (VlRecord& moved : metrics) {
            batch.notices.push_back(Notice{std::move(moved), kKindUpdate, false, true});
        }
        metrics.clear();
        volume.queueNotices(batch);
        done = true;
    }

    VlLocalVolume& volume;
    std::vector<VlRecord> metrics;  // resource-metrics records whose usage moved
    std::vector<VlRecord> grants;   // access lists the change wrote beside its record
    // The attempt answers a refusal but wrote what must last (a sync marker): commit anyway.
    bool commitRefusal = false;
    NoticeBatch batch;
    // The files of the record at unkeptGroup that the change keeps no more.
    VlPath unkeptGroup;
    KeptFiles unkept;
    // The record the change saved or removed: a push of its files under way goes on only while
    // its pusher may still write them (an access list changes that for its whole bucket).
    std::optional<VlPath> touched;
    bool done = false;  // committed

    static void recheckReceives(const VlPath& path) {
        if (vl_rights_records::isAclPlace(path)) {
            VlMemberReceives::instance().rightsChanged(path.getBucketId());
        } else {
            VlMemberReceives::instance().recordChanged(path.getText());
        }
    }
};

void VlLocalVolume::noteUnkeptFiles(Notifications& notifications, const VlPath& group,
                                    const KeptFiles& before, const KeptFiles& after) {
    notifications.unkept.clear();
    for (const auto& member : before) {
        // A file another member still names stays (a key in both maps names one file).
        const VlPath& file = member.second;
        const bool named = std::any_of(after.begin(), after.end(), [&file](const auto& kept) {
            return kept.second.getText() == file.getText();
        });
        if (!named) {
            notifications.unkept.push_back(member);
        }
    }
    notifications.unkeptGroup = group;
}

int VlLocalVolume::mergeMode(uint32_t flags) const {
    if ((flags & kFlagSyncDownload) != 0) {
        return VlConflictContext::kSyncDownload;
    }
    if ((flags & kFlagSyncUpload) != 0) {
        return VlConflictContext::kSyncUpload;
    }
    return m_bServer.load() ? VlConflictContext::kServerLocalSave : VlConflictContext::kLocalSave;
}

int32_t VlLocalVolume::accountingUser(const VlAuthToken& token) const {
    return m_bServer.load() ? token.getUserId() : VlLoginManager::loggedInUserId();
}

bool VlLocalVolume::stampsSaver(const VlAuthToken& token) const {
    return m_bServer.load() && !isSuperuser(token);
}

bool VlLocalVolume::keepsGuestFlags(const VlAuthToken& token, const VlPath& path) const {
    const int64_t bucket = path.getBucketId();
    const bool owner = bucket != -1 && token.getUserId() == bucket;
    return stampsSaver(token) && !owner;
}

bool VlLocalVolume::keepsResentCreator(const VlAuthToken& token, const VlRecord& record,
                                       uint32_t creator, int mode, VlTxn* txn) {
    const VlPath path = VlDatastoreObject::getPath(record);
    const int32_t owner = token.getUserId();
    if (!m_bServer.load() || mode != VlConflictContext::kSyncUpload || owner <= 0 ||
        path.getBucketId() != owner || creator == 0 ||
        creator > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        static_cast<int32_t>(creator) == owner || vl_rights_records::carriesRights(record)) {
        return false;
    }
    // A guest's record lies at an id of one of her programs or one the store filled in: a name
    // of the owner's choosing, or an id of a program the store knows to be someone else's, was
    // never hers.
    const vl_program_ids::Place place = vl_program_ids::placeOf(path);
    if (place.kind != vl_program_ids::Place::kProgram || place.volumeId == 0) {
        return false;
    }
    const int32_t program = programOwner(place.volumeId, txn);
    if (program != -1 && program != static_cast<int32_t>(creator)) {
        return false;
    }
    // Only someone the bucket's owner lets write where the record shows could have made it:
    // anyone else named (a user who shares nothing with her) would be charged with, shown as
    // the author of, and given the changes of a record she never wrote.
    if (!writesInACollectionOf(static_cast<int32_t>(creator), record, txn)) {
        VL_LOG(volumeLog(), kLogDebug2,
               requester(token) << u"names " << creator << u" the creator of " << path.getText()
                                << u", who may write in none of its collections: the record is "
                                << u"the sender's");
        return false;
    }
    VL_LOG(volumeLog(), kLogDebug2,
           requester(token) << u"keeps " << creator << u" the creator of " << path.getText()
                            << u", sent again by its bucket's owner");
    return true;
}

int32_t VlLocalVolume::grantResentShare(const VlAuthToken& token, const VlRecord& stored, int mode,
                                        Transaction& txn, Notifications& notifications) {
    const int32_t owner = token.getUserId();
    if (!m_bServer.load() || mode != VlConflictContext::kSyncUpload || isSuperuser(token) ||
        owner <= 0 || !stored.getObjectType().isA(u"VlShareListElem")) {
        return kSuccess;
    }
    const VlPath path = VlDatastoreObject::getPath(stored);
    if (path.getBucketId() != owner) {
        return kSuccess;
    }
    uint32_t sharer = 0;
    uint32_t recipient = 0;
    if (X::read(stored, "sharer_id", sharer) != X::kRead ||
        X::read(stored, "recip_id", recipient) != X::kRead) {
        return kSuccess;
    }
    // A reshare gave its recipient no more than its sharer held, which this store cannot tell
    // before the sharer's own share is back: only what the owner shared herself is granted.
    if (sharer != static_cast<uint32_t>(owner) || recipient == 0 ||
        recipient > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        recipient == static_cast<uint32_t>(owner)) {
        return kSuccess;
    }
    const VlPath aclPath = requesterAclPath(owner, static_cast<int32_t>(recipient));
    std::unique_ptr<VlRecord> previous;
    const int32_t read = readRecord(aclPath, txn.get(), previous);
    if (read != kSuccess && read != kNotFound) {
        return kFailure;
    }
    std::unique_ptr<VlAcl> acl = read == kSuccess ? readAcl(aclPath, txn.get()) : nullptr;
    if (read == kSuccess && !acl) {
        return kSuccess;  // no access list lies there: nothing is written over it
    }
    if (!acl) {
        acl = std::make_unique<VlAcl>();
        acl->setPath(aclPath);
    }
    // The share service makes an element for one album's share list: one in several is none of
    // its making, and would have this save read and decode an album for each.
    const auto memberships = membershipsOf(stored);
    const auto inShareLists =
        std::count_if(memberships.begin(), memberships.end(), [](const auto& entry) {
            return !entry.second.isRemoved() &&
                   entry.second.getVectorName() == VlCollectionObject::kShareList;
        });
    if (inShareLists != 1) {
        return kSuccess;
    }
    bool granted = false;
    for (const auto& [key, membership] : memberships) {
        const VlPath& collection = membership.getVectorPath();
        if (membership.isRemoved() ||
            membership.getVectorName() != VlCollectionObject::kShareList ||
            collection.getBucketId() != owner) {
            continue;
        }
        const bool decided = std::any_of(
            acl->getElems().begin(), acl->getElems().end(),
            [&](const auto& entry) { return entry.second.getCollPath() == collection; });
        std::unique_ptr<VlRecord> shared;
        if (decided || readRecord(collection, txn.get(), shared) != kSuccess ||
            isDeleted(*shared)) {
            continue;
        }
        VlPermsetMap sets;
        VlRecordExchange loading{shared.get(), VlRecordExchange::kLoad};
        vl_permset_map::exchange("permset_map", sets, loading);
        const auto set = sets.find(VlCollectionObject::kDefaultPermsKey);
        if (set == sets.end()) {
            continue;
        }
        const auto grant = [&](const std::u16string& vector, uint32_t mask) {
            const uint32_t rights = mask & (VlAcl::kRead | VlAcl::kWrite);
            acl->setElem(VlAcl::AclElem(collection, vector, rights, rights, 0));
        };
        for (const auto& [vector, mask] : set->second.getMasks()) {
            grant(vector, mask);
        }
        grant(kSelfVector, set->second.getColPerms());
        granted = true;
        VL_LOG(volumeLog(), kLogDebug2,
               requester(token) << u"shares " << collection.getText() << u" with " << recipient
                                << u" again, as its share-list element " << path.getText()
                                << u" says");
    }
    if (!granted) {
        return kSuccess;
    }
    VlRecord written(acl->getRecord());
    setChangeId(written, nextChangeId(txn));
    updateAclChids(written, previous.get());
    if (writeRecord(aclPath, written, txn.get()) != 0) {
        return kFailure;
    }
    notifications.grants.push_back(std::move(written));
    return kSuccess;
}

// ---- getRecord ---------------------------------------------------------------------------------

int32_t VlLocalVolume::getRecord(const VlAuthToken& token, const VlPath& path,
                                 std::unique_ptr<VlRecord>& record) {
    return retried(
        u"getRecord",
        [&] {
            VlLogMsg line;
            line << u"re-executing getRecord at " << path.getText() << u" due to system error";
            return line.str();
        },
        [&] { return getRecordOnce(token, path, record); });
}

void VlLocalVolume::getRecord(const VlAuthToken& token, const VlPath& path,
                              VlDatastoreResponseListener* listener) {
    std::unique_ptr<VlRecord> record;
    const int32_t status = getRecord(token, path, record);
    if (listener != nullptr) {
        listener->postGetResponse(std::move(record), static_cast<uint32_t>(status));
    }
}

int32_t VlLocalVolume::getRecordOnce(const VlAuthToken& token, const VlPath& path,
                                     std::unique_ptr<VlRecord>& record) {
    const DbLock db(*this, false);
    VL_LOG(perfLog(), kLogDebug2, u"getRecord " << path.getText());
    VL_LOG(volumeLog(), kLogDebug2, requester(token) << u"getRecord " << path.getText());
    const SharedLock volume(m_volumeLock);
    checkPath(path);
    record.reset();
    std::unique_ptr<VlRecord> read;
    const int32_t status = readRecord(path, nullptr, read);
    if (status != kSuccess) {
        return status;
    }
    // Access first: a reader who may not see the record learns nothing of its deletion either.
    if (!checkAccess(token, *read, kModeRead)) {
        return kDenied;
    }
    if (isDeleted(*read)) {
        return kNotFound;
    }
    record = std::move(read);
    return kSuccess;
}

// ---- saveRecord --------------------------------------------------------------------------------

int32_t VlLocalVolume::saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) {
    return retried(
        u"saveRecord",
        [] { return std::u16string(u"re-executing saveRecord due to system error"); },
        [&] { return saveRecordOnce(token, record, flags); });
}

void VlLocalVolume::saveRecord(const VlAuthToken& token, const VlRecord& record,
                               VlDatastoreResponseListener* listener, uint32_t flags) {
    VlRecord copy(record);
    const int32_t status = saveRecord(token, copy, flags);
    if (listener != nullptr) {
        listener->postSaveResponse(status == kSuccess ? std::make_unique<VlRecord>(copy) : nullptr,
                                   static_cast<uint32_t>(status));
    }
}

void VlLocalVolume::announceUpdate(const VlRecord& stored) {
    // Told as a save's change is: queued in turn under the read locks, told once they are
    // released (the queries' access decisions take them again). The record as it lies now is
    // told, not `stored`: a save since then must not be followed by this older version.
    Notifications notifications(*this);
    const VlPath path = VlDatastoreObject::getPath(stored);
    const DbLock db(*this, false);
    const SharedLock volume(m_volumeLock);
    std::unique_ptr<VlRecord> current;
    if (path.empty() || readRecord(path, nullptr, current) != kSuccess || isDeleted(*current)) {
        return;
    }
    notifications.committed(current.get(), kKindUpdate, true, false);
}

int32_t VlLocalVolume::saveRecordOnce(const VlAuthToken& token, VlRecord& record, uint32_t flags) {
    Notifications notifications(*this);
    // Each attempt works on its own copy, so a failed one leaves nothing behind in the caller's
    // record (a retried sync upload must not count its save twice).
    VlRecord incoming(record);
    const VlPath path = VlDatastoreObject::getPath(incoming);
    // The bucket owner's checks are taken before the store's locks: a push check holds them
    // while it reads the owner's metrics from the store, so taken after they would wait for
    // each other.
    std::optional<VlQuotaReservations::CheckGuard> checks;
    const int64_t bucket = path.getBucketId();
    if (bucket >= 0 && movesPeerUsage(token, incoming, flags)) {
        checks.emplace(VlQuotaReservations::instance().holdChecks(static_cast<int32_t>(bucket)));
    }
    // A push's save records the bytes its push holds: the hold goes in the same step, under
    // the owner's checks, so that no push check between the two counts the bytes twice.
    std::optional<VlQuotaReservations::CheckGuard> settling;
    if (!checks && (flags & kFlagReceivedFile) != 0 && bucket >= 0 &&
        VlQuotaReservations::settlingUser() == bucket) {
        settling.emplace(VlQuotaReservations::instance().holdChecks(static_cast<int32_t>(bucket)));
    }
    const MutationLock locks(*this);
    VL_LOG(perfLog(), kLogDebug2,
           u"saveRecord " << incoming.getObjectType().getText() << u" at " << path.getText());
    VL_LOG(volumeLog(), kLogDebug3, requester(token) << u"saveRecord " << &incoming);
    // Fields changed by the program, not counting local or manually resolved ones.
    const bool modified =
        incoming.hasChanges(vl_record::kFlagLocal | vl_record::kFlagManuallyResolved);
    if (isDeleted(incoming)) {
        if ((flags & kFlagSyncDownload) != 0) {
            VL_LOG(volumeLog(), kLogDebug2,
                   requester(token) << u"sync save for already deleted object");
        } else {
            // A serving store's peer may send such saves without end: the refusal answers it,
            // and the line is a debug one there.
            VL_LOG_AT(volumeLog(), m_bServer.load() ? kLogDebug2 : kLogError,
                      requester(token)
                          << u"Attempt to save an object marked as deleted: " << &incoming);
        }
        return kNotFound;
    }
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        return kFailure;
    }
    std::unique_ptr<VlRecord> stored;
    const int32_t status = saveInTransaction(token, incoming, flags, *txn, stored, notifications,
                                             checks ? &*checks : nullptr);
    if (status != kSuccess) {
        txn->abort();
        return status;
    }
    if (txn->commit() != 0) {
        return kFailure;
    }
    if (settling) {
        settling->settle();
    }
    const bool notify = (flags & kFlagNoNotify) == 0;
    if (notify) {
        VL_LOG(volumeLog(), kLogDebug3, requester(token) << u"NOTIFY_UPDATE ");
    }
    const bool syncNeutral = (flags & (kFlagSyncUpload | kFlagSyncDownload)) == 0 && !modified;
    notifications.touched = VlDatastoreObject::getPath(*stored);
    notifications.committed(notify ? stored.get() : nullptr, kKindUpdate, true, syncNeutral);
    VL_LOG(volumeLog(), kLogDebug3, requester(token) << u"saveRecord - post " << &incoming);
    record.copyFrom(*stored);
    return kSuccess;
}

int32_t VlLocalVolume::saveInTransaction(const VlAuthToken& token, VlRecord& incoming,
                                         uint32_t flags, Transaction& txn,
                                         std::unique_ptr<VlRecord>& stored,
                                         Notifications& notifications,
                                         const VlQuotaReservations::CheckGuard* checks) {
    const int mode = mergeMode(flags);
    const VlPath path = VlDatastoreObject::getPath(incoming);
    int32_t read = kNotFound;
    if (!path.empty()) {
        checkPath(path);
        read = readRecord(path, txn.get(), stored);
    }
    if (read == kSuccess && (flags & kFlagCreateOnly) != 0) {
        VL_LOG(volumeLog(), kLogInfo,
               requester(token) << u"a record already lies at " << path.getText()
                                << u": the new record is not saved over it");
        return kExists;
    }
    if (m_bServer.load()) {
        setChangeId(incoming, nextChangeId(txn));
    }
    if (stampsSaver(token) && (flags & kFlagReceivedFile) == 0) {
        keepServiceMembers(incoming, read == kSuccess ? stored.get() : nullptr);
    }
    const int32_t user = accountingUser(token);
    vl_quota::Usage before{};
    RecordCharge chargedBefore;
    KeptFiles keptBefore;
    int32_t status = kSuccess;
    if (read == kSuccess) {
        before = usageOf(*stored, user);
        chargedBefore = chargeBeforeSave(token, *stored);
        keptBefore = keptFiles(*stored);
        const bool takeBack = (flags & kFlagReplace) != 0 && !m_bServer.load() &&
                              mode == VlConflictContext::kSyncDownload;
        status = takeBack ? replaceWithServerVersion(token, incoming, *stored, path, txn)
                          : updateExistingRecord(token, incoming, *stored, path, txn, flags, mode);
    } else if (read == kNotFound) {
        status = saveNewRecord(token, incoming, stored, txn, mode);
        if (status == kSuccess) {
            status = grantResentShare(token, *stored, mode, txn, notifications);
        }
    } else {
        status = read;
    }
    if (status != kSuccess) {
        return status;
    }
    const int32_t bucket = recordBucketOf(VlDatastoreObject::getPath(*stored));
    status = moveUsage(txn, bucket, before, usageOf(*stored, user), checks, notifications);
    if (status != kSuccess) {
        return status;
    }
    status = chargeRecordBytes(token, *stored, chargedBefore, false, txn);
    if (status == kSuccess && !keptBefore.empty()) {
        // A member dropped, or its file replaced by one under another name (a new Extension):
        // what a peer can no longer fetch is no longer kept.
        noteUnkeptFiles(notifications, path, keptBefore, keptFiles(*stored));
    }
    return status;
}

bool VlLocalVolume::loadsWhereAclsAreRead(const VlAuthToken& token, const VlRecord& stored) {
    const VlPath path = VlDatastoreObject::getPath(stored);
    if (!vl_rights_records::isAclPlace(path)) {
        return true;
    }
    try {
        if (VlDatastoreObject::createFromRecord(&stored)) {
            return true;
        }
    } catch (const VlException& e) {
        VL_LOG(volumeLog(), kLogDebug2, u"the record at " << path.getText() << u": " << e);
    }
    // Every guest's query of the bucket reads this place: one that does not load would fail
    // them all.
    VL_LOG(volumeLog(), kLogInfo,
           requester(token) << u"an access list that does not load is not saved at "
                            << path.getText());
    return false;
}

int32_t VlLocalVolume::updateExistingRecord(const VlAuthToken& token, VlRecord& incoming,
                                            VlRecord& stored, const VlPath& path, Transaction& txn,
                                            uint32_t flags, int mode) {
    // The write rule judges the change by what the merge makes of the stored record.
    const VlRecord before(stored);
    if (stampsSaver(token)) {
        keepStoredCreator(incoming, stored);
    }
    if (keepsGuestFlags(token, path)) {
        keepStoredFlags(incoming, stored);
    }
    std::vector<std::u16string> removedMemberships;
    if (m_bServer.load()) {
        removedMemberships = newlyRemovedMemberships(incoming, stored);
    }
    if (incoming.getObjectType().isA(u"VlAcl")) {
        updateAclChids(incoming, &stored);
    }
    if ((flags & (kFlagSyncUpload | kFlagSyncDownload)) == 0) {
        const int64_t rsch = VlDatastoreObject::getRsch(stored) + 1;
        VlDatastoreObject::setRsch(stored, rsch);
        VlDatastoreObject::setRsch(incoming, rsch);
    }
    const int64_t chidBefore = recordChangeIdOf(stored);
    const uint32_t dropped =
        VlRecord::resolveConflicts(VlConflictContext{mode, m_iVolumeId}, incoming, stored);
    const int64_t chidAfter = recordChangeIdOf(stored);
    if (dropped > 0) {
        // A change the merge keeps out is not saved: the saver hears it as refused, not done.
        VL_LOG(volumeLog(), kLogInfo,
               requester(token) << dropped << u" change(s) of " << path.getText()
                                << u" kept out by a manual resolution: the save is refused");
        return kDenied;
    }
    if (!removedMemberships.empty()) {
        stampRemovedMemberships(removedMemberships, stored);
    }
    Write change;
    change.kind = Write::kUpdate;
    change.stored = &before;
    change.result = &stored;
    change.incoming = &incoming;
    if (!mayWrite(token, change, txn.get())) {
        return kDenied;
    }
    if (isDeleted(before)) {
        if ((flags & kFlagSyncDownload) != 0) {
            VL_LOG(volumeLog(), kLogDebug2,
                   requester(token) << u"sync save for already deleted object");
        } else {
            // As above: a peer's save at a removed path is answered, not logged at the default
            // level.
            VL_LOG_AT(volumeLog(), m_bServer.load() ? kLogDebug2 : kLogError,
                      requester(token) << u"Attempt to modify deleted object: " << path.getText());
        }
        return kNotFound;
    }
    if (chidAfter < chidBefore && chidAfter != 0) {
        VL_LOG_AT(volumeLog(), kLogError,
                  requester(token)
                      << u"Chid decreased after conflict resolution: " << path.getText());
    }
    const bool inSync = stored.isInSync();
    VlDatastoreObject::setFs(stored, inSync);
    VlDatastoreObject::setFs(incoming, inSync);
    if (!loadsWhereAclsAreRead(token, stored)) {
        return kDenied;
    }
    if (writeRecord(path, stored, txn.get()) != 0) {
        VL_LOG_AT(volumeLog(), kLogError,
                  requester(token) << u"updateExistingRecord: save failed.");
        return kFailure;
    }
    return kSuccess;
}

void VlLocalVolume::stampRemovedMemberships(const std::vector<std::u16string>& keys,
                                            VlRecord& stored) {
    // The removal's change id travels with the membership, so that a later reader can tell
    // when the record left the vector.
    const int64_t changeId = recordChangeIdOf(stored);
    VlRecord copy(stored);
    VlRecord memberships(VlRecord::kUnbound);
    const VlRecordField vm = copy.getField("vm");
    if (!vm.isValid() || !vm.openSubrecord(memberships)) {
        VL_LOG(volumeLog(), kLogDebug2, u"removed memberships not found after merge");
        return;
    }
    for (const std::u16string& key : keys) {
        VlRecord membership(VlRecord::kUnbound);
        const VlRecordField entry = memberships.getField(makeUtf8String(key));
        if (!entry.isValid() || !entry.openSubrecord(membership)) {
            // The merge left it out (a manually resolved entry keeps the stored side): there
            // is nothing to stamp.
            VL_LOG(volumeLog(), kLogDebug2,
                   u"Removed membership " << key << u" not found after merge - not marked");
            continue;
        }
        VL_LOG(volumeLog(), kLogDebug2,
               u"Marking removed membership " << key << u" with changeId " << changeId);
        membership.getOrCreateField("rmch").setInt64(changeId, vl_record::kKeepFlags);
    }
    VlRecord::resolveConflicts(VlConflictContext{VlConflictContext::kServerLocalSave, m_iVolumeId},
                               copy, stored);
}

int32_t VlLocalVolume::saveNewRecord(const VlAuthToken& token, VlRecord& record,
                                     std::unique_ptr<VlRecord>& stored, Transaction& txn,
                                     int mode) {
    VL_LOG(volumeLog(), kLogDebug3, requester(token) << u"saveNewRecord ");
    VlPath path = VlDatastoreObject::getPath(record);
    bool idChosenByStore = false;
    uint32_t creator = 0;
    const bool named = X::read(record, "cr", creator) == X::kRead &&
                       creator != static_cast<uint32_t>(VlDatastoreObject::kNoCreator);
    const bool guestsResent =
        named && stampsSaver(token) && keepsResentCreator(token, record, creator, mode, txn.get());
    if (!named || (stampsSaver(token) && !guestsResent)) {
        X::write(record, "cr", static_cast<uint32_t>(accountingUser(token)),
                 static_cast<uint32_t>(VlDatastoreObject::kNoCreator), vl_record::kKeepFlags);
    }
    if (keepsGuestFlags(token, path) || guestsResent) {
        // Flags a guest chose would decide what the bucket's owner may do with the record.
        X::write(record, "f", VlDatastoreObject::kDefaultFlags, VlDatastoreObject::kDefaultFlags,
                 vl_record::kKeepFlags);
    }
    if (mode == VlConflictContext::kSyncDownload) {
        if (path.empty() || recordChangeIdOf(record) == 0) {
            VL_LOG_AT(volumeLog(), kLogError,
                      requester(token)
                          << u"Attempted to sync object with uninitialized dsid or chid: "
                          << path.getText());
            return failForGood();
        }
    } else {
        if (mode == VlConflictContext::kSyncUpload) {
            VlDatastoreObject::setRsch(record, VlDatastoreObject::getRsch(record) + 1);
        }
        if (!VlDsId::isValid(path)) {
            VL_LOG_AT(volumeLog(), kLogError,
                      requester(token)
                          << u"Attempted to save object with invalid dsid: " << path.getText());
            return failForGood();
        }
        if (VlDsId::hasNoUniquePart(path)) {
            path = freshUniqueDsId(VlDsId::getBucketId(path), txn);
            if (path.empty()) {
                return kFailure;
            }
            if (!VlDsId::isValid(path)) {
                VL_LOG_AT(volumeLog(), kLogError,
                          requester(token) << u"Internal error: invalid dsid " << path.getText());
                return failForGood();
            }
            VlDatastoreObject::putPath(record, path);
            idChosenByStore = true;
        }
    }
    Write change;
    change.kind = Write::kCreate;
    change.result = &record;
    change.idChosenByStore = idChosenByStore;
    if (!mayWrite(token, change, txn.get())) {
        return kDenied;
    }
    if (record.getObjectType().isA(u"VlAcl")) {
        updateAclChids(record, nullptr);
    }
    stored = std::make_unique<VlRecord>();
    VlRecord::resolveConflicts(VlConflictContext{mode, m_iVolumeId}, record, *stored);
    if (mode == VlConflictContext::kSyncUpload) {
        // "rsch" is a local field, which an upload merge never takes: store the count itself.
        VlDatastoreObject::setRsch(*stored, VlDatastoreObject::getRsch(record));
    }
    VlDatastoreObject::setFs(*stored, stored->isInSync());
    stored->getOrCreateField("tc").setTime(VlTimestamp::now(), vl_record::kFlagLocal);
    if (!loadsWhereAclsAreRead(token, *stored)) {
        return kDenied;
    }
    return writeRecord(path, *stored, txn.get());
}

// ---- removeRecord ------------------------------------------------------------------------------

int32_t VlLocalVolume::removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) {
    std::unique_ptr<VlRecord> removed;
    return removeRecordRetried(token, path, flags, removed);
}

void VlLocalVolume::removeRecord(const VlAuthToken& token, const VlPath& path,
                                 VlDatastoreResponseListener* listener, uint32_t flags) {
    std::unique_ptr<VlRecord> removed;
    const int32_t status = removeRecordRetried(token, path, flags, removed);
    if (listener != nullptr) {
        listener->postRemoveResponse(status == kSuccess ? std::move(removed) : nullptr,
                                     static_cast<uint32_t>(status));
    }
}

int32_t VlLocalVolume::removeRecordRetried(const VlAuthToken& token, const VlPath& path,
                                           uint32_t flags, std::unique_ptr<VlRecord>& removed) {
    return retried(
        u"removeRecord",
        [&] {
            VlLogMsg line;
            line << u"re-executing removeRecord at " << path.getText() << u" due to system error";
            return line.str();
        },
        [&] { return removeRecordOnce(token, path, flags, removed); });
}

int32_t VlLocalVolume::removeRecordOnce(const VlAuthToken& token, const VlPath& path,
                                        uint32_t flags, std::unique_ptr<VlRecord>& removed) {
    Notifications notifications(*this);
    const MutationLock locks(*this);
    VL_LOG(perfLog(), kLogDebug1, u"removeObject " << path.getText());
    VL_LOG(volumeLog(), kLogDebug2, requester(token) << u"removeObject " << path.getText());
    checkPath(path);
    removed.reset();
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        return kFailure;
    }
    const int32_t status = removeInTransaction(token, path, flags, *txn, removed, notifications);
    if (status != kSuccess) {
        removed.reset();
        if (notifications.commitRefusal) {
            return txn->commit() == 0 ? status : kFailure;
        }
        txn->abort();
        return status;
    }
    if (txn->commit() != 0) {
        removed.reset();
        return kFailure;
    }
    notifications.touched = path;
    notifications.committed((flags & kFlagNoNotify) == 0 ? removed.get() : nullptr, kKindRemoval,
                            false, false);
    return kSuccess;
}

int32_t VlLocalVolume::removeInTransaction(const VlAuthToken& token, const VlPath& path,
                                           uint32_t flags, Transaction& txn,
                                           std::unique_ptr<VlRecord>& removed,
                                           Notifications& notifications) {
    const int mode = mergeMode(flags);
    std::unique_ptr<VlRecord> stored;
    const int32_t read = readRecord(path, txn.get(), stored);
    if (read != kSuccess) {
        return read;
    }
    const int32_t bucket = recordBucketOf(path);
    const vl_quota::Usage held = usageOf(*stored, bucket);
    const RecordCharge chargedBefore = chargeOf(*stored);
    const KeptFiles kept = keptFiles(*stored);
    VlRecord copy(*stored);
    Write change;
    change.kind = Write::kRemove;
    change.stored = stored.get();
    if (!mayWrite(token, change, txn.get())) {
        return kDenied;
    }
    if (isDeleted(*stored)) {
        if (mode == VlConflictContext::kSyncDownload) {
            // The server has the deletion too: the store is in step, so the uploader stops
            // offering the removal. The status stays 1; the marker must still commit.
            VlDatastoreObject::setFs(*stored, true);
            if (writeRecord(path, *stored, txn.get()) != 0) {
                return kFailure;
            }
            notifications.commitRefusal = true;
        }
        return kNotFound;
    }
    stored->getOrCreateField("d").setBool(true, vl_record::kKeepFlags);
    if (m_bServer.load()) {
        setChangeId(*stored, nextChangeId(txn));
    }
    int32_t status = kSuccess;
    if ((flags & kFlagPurge) != 0) {
        // What the server no longer holds for the user is in step once it is gone here: the
        // uploader does not hear the purge as a removal of its own to send.
        if (mode == VlConflictContext::kSyncDownload) {
            VlDatastoreObject::setFs(*stored, true);
        }
        const int32_t db = m_database->remove(path, txn.get());
        if (db != 0) {
            VL_LOG_AT(volumeLog(), kLogError,
                      requester(token)
                          << u"Db Error " << db << u" removing record at " << path.getText());
            status = kFailure;
        }
    } else {
        const int64_t chidBefore = recordChangeIdOf(copy);
        VlRecord::resolveConflicts(VlConflictContext{mode, m_iVolumeId}, *stored, copy);
        const int64_t chidAfter = recordChangeIdOf(copy);
        if (chidAfter < chidBefore && chidAfter != 0) {
            VL_LOG_AT(volumeLog(), kLogError,
                      requester(token)
                          << u"Chid decreased after conflict resolution: " << path.getText());
        }
        const bool inSync =
            mode == VlConflictContext::kSyncDownload || copy.getField("d").isInSync();
        VlDatastoreObject::setFs(*stored, inSync);
        VlDatastoreObject::setFs(copy, inSync);
        if (m_bServer.load()) {
            shrinkToTombstone(*stored);
        }
        status = writeRecord(path, *stored, txn.get());
    }
    if (status != kSuccess) {
        return status;
    }
    const bool ownBucket = bucket != -1 && bucket == VlLoginManager::loggedInUserId();
    if (m_bServer.load() || ownBucket) {
        for (int32_t type = 1; type < vl_quota::kResourceCount; ++type) {
            const int64_t amount = held[static_cast<size_t>(type)];
            if (amount >= 1) {
                VL_LOG(volumeLog(), kLogDebug2,
                       requester(token) << u"removeObject: decrementing quota usage by " << amount);
            }
        }
        status = moveUsage(txn, bucket, held, vl_quota::Usage{}, nullptr, notifications);
        if (status != kSuccess) {
            return status;
        }
    }
    status = chargeRecordBytes(token, *stored, chargedBefore, (flags & kFlagPurge) != 0, txn);
    if (status != kSuccess) {
        return status;
    }
    // A removed record keeps no file: its usage was given back above.
    noteUnkeptFiles(notifications, path, kept, KeptFiles{});
    removed = std::move(stored);
    return kSuccess;
}

// ---- incrCounter -------------------------------------------------------------------------------

int32_t VlLocalVolume::incrCounter(const VlAuthToken& token, const VlPath& path,
                                   int64_t initialValue, int64_t increment,
                                   std::unique_ptr<VlDatastoreCounter>& counter) {
    return retried(
        u"incrCounter",
        [&] {
            VlLogMsg line;
            line << u"re-executing incrCounter at " << path.getText() << u" due to system error";
            return line.str();
        },
        [&] { return incrCounterOnce(token, path, initialValue, increment, counter); });
}

void VlLocalVolume::incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                                int64_t increment, VlDatastoreResponseListener* listener) {
    std::unique_ptr<VlDatastoreCounter> counter;
    const int32_t status = incrCounter(token, path, initialValue, increment, counter);
    if (listener != nullptr) {
        listener->postIncrResponse(std::move(counter), static_cast<uint32_t>(status));
    }
}

int32_t VlLocalVolume::incrCounterOnce(const VlAuthToken& token, const VlPath& path,
                                       int64_t initialValue, int64_t increment,
                                       std::unique_ptr<VlDatastoreCounter>& counter) {
    const DbLock db(*this, true);
    VL_LOG(volumeLog(), kLogDebug2,
           requester(token) << u"incrCounter path=" << path.getText() << u" initVal="
                            << initialValue << u" incrAmnt=" << increment);
    const SharedLock volume(m_volumeLock);
    counter.reset();
    if (!isSuperuser(token)) {
        // A peer may ask without pause: told once a period per user, the others counted.
        VlLogMsg user;
        user << u"UserId:" << token.getUserId();
        VL_PEER_LINE(volumeLog(), u"counter increments denied of", user.str(), kLogError,
                     u"Access to serial counter " << path.getText() << u" denied, requester="
                                                  << token.getUserId());
        return kDenied;
    }
    checkPath(path);
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        return kFailure;
    }
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t read = readObject(path, txn->get(), object);
    std::unique_ptr<VlDatastoreCounter> updated;
    if (read == kSuccess) {
        auto* found = dynamic_cast<VlDatastoreCounter*>(object.get());
        if (found == nullptr) {
            VL_LOG_AT(volumeLog(), kLogError,
                      u"Error in dynamic cast of VlDatastoreCounter at " << path.getText());
            return kFailure;
        }
        object.release();
        updated.reset(found);
        const uint64_t old = updated->getValue();
        const uint64_t sum = old + static_cast<uint64_t>(increment);
        if (sum < old) {
            VL_LOG_AT(volumeLog(), kLogError,
                      u"incrCounter: overflow detected for counter at "
                          << path.getText() << u"val=" << old << u" incrAmnt=" << increment);
            return kFailure;
        }
        updated->setValue(sum);
        VL_LOG(volumeLog(), kLogDebug2,
               u"Serial counter " << path.getText() << u" incremented to " << sum);
    } else if (read == kNotFound) {
        updated = std::make_unique<VlDatastoreCounter>();
        updated->setPath(path);
        updated->setValue(static_cast<uint64_t>(initialValue));
        VL_LOG(volumeLog(), kLogInfo, u"Created new serial counter " << path.getText());
    } else {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"Could not retrieve counter at path " << path.getText() << u" - error " << read);
        return read;
    }
    // A database status is no datastore status: a failed write is a failure to retry.
    if (writeRecord(path, updated->getRecord(), txn->get()) != 0) {
        txn->abort();
        return kFailure;
    }
    if (txn->commit() != 0) {
        return kFailure;
    }
    counter = std::move(updated);
    return kSuccess;
}

// ---- Quota usage -------------------------------------------------------------------------------

vl_quota::Usage VlLocalVolume::usageOf(const VlRecord& record, int32_t user) const {
    if (m_bServer.load()) {
        return VlQuotaManager::heldUsage(record);
    }
    vl_quota::Usage usage{};
    int32_t type = vl_quota::kResourceNone;
    int64_t amount = 0;
    VlQuotaManager::instance().getRecordImpact(record, false, user, type, amount);
    if (type > vl_quota::kResourceNone && type < vl_quota::kResourceCount) {
        usage[static_cast<size_t>(type)] = amount;
    }
    return usage;
}

int32_t VlLocalVolume::moveUsage(Transaction& txn, int32_t bucket, const vl_quota::Usage& before,
                                 const vl_quota::Usage& after,
                                 const VlQuotaReservations::CheckGuard* checks,
                                 Notifications& notifications) {
    // Every growth is judged before anything moves: a refusal leaves no usage half moved (the
    // transaction is aborted all the same).
    for (int32_t type = 1; type < vl_quota::kResourceCount; ++type) {
        const auto index = static_cast<size_t>(type);
        const int64_t delta = after[index] - before[index];
        if (delta > 0 && checks != nullptr) {
            const int32_t fits = fitsQuota(txn, bucket, type, delta, checks->held(type));
            if (fits != kSuccess) {
                return fits;
            }
        }
    }
    for (int32_t type = 1; type < vl_quota::kResourceCount; ++type) {
        const auto index = static_cast<size_t>(type);
        const int64_t delta = after[index] - before[index];
        if (delta != 0 && !updateResourceMetric(txn, type, bucket, delta, notifications)) {
            return kFailure;
        }
    }
    return kSuccess;
}

int32_t VlLocalVolume::fitsQuota(Transaction& txn, int32_t bucket, int32_t type, int64_t delta,
                                 int64_t held) {
    VlQuotaManager& quotas = VlQuotaManager::instance();
    if (quotas.isDisabled()) {
        return kSuccess;
    }
    const VlPath path = VlDsIdManager::instance().getQuotaDsId(bucket);
    std::unique_ptr<VlRecord> stored;
    VlResourceMetrics metrics;
    bool loaded = false;
    if (readRecord(path, txn.get(), stored) == kSuccess) {
        try {
            metrics.takeRecord(std::move(stored));
            loaded = true;
        } catch (const VlException&) {
            // logged where it was raised
        }
    }
    if (!loaded) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"UserId:" << bucket << u", no quota to check a change of her files against at "
                             << path.getText() << u": save refused");
        return kFailure;
    }
    // The bytes her pushes in flight hold count as used, as a push's own check counts them.
    metrics.setUsage(type, metrics.getUsage(type) + held);
    if (metrics.checkQuota(quotas, type, bucket, delta)) {
        return kSuccess;
    }
    VlLogMsg user;
    user << u"UserId:" << bucket;
    VL_PEER_LINE(volumeLog(), u"saves over the quota of", user.str(), kLogInfo,
                 user.view() << u", a change that adds " << delta << u" bytes of "
                             << getResourceKey(type) << u" would pass her quota: save refused");
    return kOverQuota;
}

bool VlLocalVolume::updateResourceMetric(Transaction& txn, int32_t type, int32_t bucket,
                                         int64_t delta, Notifications& notifications) {
    if (VlQuotaManager::instance().isDisabled()) {
        return true;  // nothing to adjust
    }
    const VlPath path = VlDsIdManager::instance().getQuotaDsId(bucket);
    std::unique_ptr<VlRecord> metrics;
    if (readRecord(path, txn.get(), metrics) != kSuccess) {
        VL_LOG_AT(volumeLog(), kLogError, u"resource metric lookup failed at " << path.getText());
        return false;
    }
    VlResourceMetrics::addUsageToRecord(*metrics, type, delta);
    if (writeRecord(path, *metrics, txn.get()) != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"resource metric save failed at " << path.getText());
        return false;
    }
    notifications.metrics.push_back(*metrics);
    return true;
}
