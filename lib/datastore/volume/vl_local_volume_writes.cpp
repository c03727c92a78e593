// VlLocalVolume: the write rule, the one decision every save, update, removal and file push
// asks before anything is written.
#include <algorithm>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_program_ids.h"
#include "datastore/volume/vl_rights_records.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using vl_local_volume::isSuperuser;
using vl_local_volume::membershipsOf;
using vl_local_volume::volumeLog;

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using Write = VlLocalVolume::Write;

// Whether the stored record names `who` as its creator ("cr"; a record without one was created
// by nobody a requester can be).
bool createdBy(const VlRecord& stored, int32_t who) {
    const auto none = static_cast<uint32_t>(VlDatastoreObject::kNoCreator);
    uint32_t creator = none;
    return VlRecordExchangeT::read(stored, "cr", creator) == VlRecordExchangeT::kRead &&
           creator != none && creator == static_cast<uint32_t>(who);
}

// The memberships the merge changed: every one `after` holds that `before` does not hold in the
// same state (removed or not, rank), and every one `before` holds that `after` lost.
std::vector<std::u16string> touchedMemberships(const VlRecord& before, const VlRecord& after) {
    const VlDatastoreObject::MembershipMap was = membershipsOf(before);
    const VlDatastoreObject::MembershipMap is = membershipsOf(after);
    std::vector<std::u16string> keys;
    for (const auto& [key, membership] : is) {
        const auto old = was.find(key);
        if (old == was.end() || old->second.isRemoved() != membership.isRemoved() ||
            old->second.getRank() != membership.getRank()) {
            keys.push_back(membership.getKey());
        }
    }
    for (const auto& [key, membership] : was) {
        if (is.find(key) == is.end()) {
            keys.push_back(membership.getKey());
        }
    }
    return keys;
}

// The first unremoved membership of the record in a collection of another bucket that its type
// may not join from there (a user's received-share record and share requests about another
// user's album may); empty when there is none. A membership names its collection by path, and a
// record of one user's filed under another's album or contact group would show there.
std::u16string foreignCollection(const VlRecord& record) {
    const int64_t bucket = VlDatastoreObject::getPath(record).getBucketId();
    for (const auto& [key, membership] : membershipsOf(record)) {
        if (!membership.isRemoved() && membership.getVectorPath().getBucketId() != bucket &&
            !membership.admitsFromAnotherBucket(record.getObjectType())) {
            return key;
        }
    }
    return {};
}

// Whether an update sent as `incoming` names the stored record's type (a record sent without a
// type names none).
bool keepsType(const VlRecord& incoming, const VlRecord& stored) {
    const VlObjectType& sent = incoming.getObjectType();
    return sent.empty() || sent.getTypeName() == stored.getObjectType().getTypeName();
}

bool writableThrough(const VlAcl* acl, const std::u16string& key) {
    if (acl == nullptr) {
        return false;
    }
    const auto found = acl->getElems().find(key);
    return found != acl->getElems().end() && (found->second.getMask() & VlAcl::kWrite) != 0;
}

bool denied(int32_t who, const char16_t* reason, const VlPath& path) {
    if (reason == nullptr) {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access denied, requester=" << who << u" objpath=" << path.getText());
    } else {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access denied, requester=" << who << u" reason=" << reason << u" objpath="
                                            << path.getText());
    }
    return false;
}

}  // namespace

bool VlLocalVolume::mayWrite(const VlAuthToken& token, const Write& write, VlTxn* txn) {
    const VlRecord& subject = write.kind == Write::kCreate ? *write.result : *write.stored;
    const VlPath path = VlDatastoreObject::getPath(subject);
    const int32_t who = token.getUserId();
    if (isSuperuser(token)) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access granted, requester=" << who << u" reason=superuser objpath="
                                             << path.getText());
        return true;
    }
    if ((VlDatastoreObject::getFlags(subject) & VlDatastoreObject::kFlagWritable) == 0) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access denied, requester=" << who << u" reason=access flags objpath="
                                            << path.getText());
        return false;
    }
    // A path outside every bucket belongs to nobody (not even to the anonymous requester, whose
    // id -1 is also the "no bucket" value).
    const int64_t bucket = path.getBucketId();
    const bool owner = bucket != -1 && who == bucket;
    if (m_bServer.load()) {
        if (write.kind == Write::kCreate && !write.idChosenByStore &&
            !mayTakeId(token, *write.result, owner, txn)) {
            return false;
        }
        if (write.kind == Write::kUpdate && write.incoming != nullptr &&
            !createdBy(*write.stored, who) && !keepsType(*write.incoming, *write.stored)) {
            // The merge keeps the stored type and creator: another user's record would go on
            // standing where the requester's program put hers.
            return denied(who, u"type of another user's record", path);
        }
        if (write.kind == Write::kCreate || write.kind == Write::kUpdate) {
            const std::u16string foreign = foreignCollection(*write.result);
            if (!foreign.empty()) {
                VL_LOG(volumeLog(), kLogDebug2,
                       u"Access denied, requester=" << who << u" reason=collection of another "
                                                    << u"bucket " << foreign << u" objpath="
                                                    << path.getText());
                return false;
            }
        }
    }
    if (owner) {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access granted, requester=" << who << u" reason=defaultPath objpath="
                                             << path.getText());
        return true;
    }
    return guestMayWrite(token, write, path, txn);
}

bool VlLocalVolume::mayTakeId(const VlAuthToken& token, const VlRecord& record, bool owner,
                              VlTxn* txn) {
    const VlPath path = VlDatastoreObject::getPath(record);
    const int32_t who = token.getUserId();
    if (isReservedId(path) && !(owner && record.getObjectType().isA(u"VlShareListElem"))) {
        // The store's own records (the share service's) go to ids of this form, reserved ahead
        // of their save: a peer's record there would take them over. The share-list elements
        // the service made in a bucket come back from its owner's program when the store lost
        // them; the service saves create-only and passes over an id a record holds.
        return denied(who, u"reserved id", path);
    }
    const vl_program_ids::Place place = vl_program_ids::placeOf(path);
    switch (place.kind) {
        case vl_program_ids::Place::kStoreFills:
            return true;
        case vl_program_ids::Place::kFree:
            // In another's bucket a guest takes no name of her own choosing: any such name may
            // be one the owner uses. Her programs write there at their own volume ids, or let
            // the store fill the name in.
            return owner || denied(who, u"name outside the requester's programs' ids", path);
        case vl_program_ids::Place::kProgram: {
            // An id no owner was recorded for is the bucket owner's alone. A guest's record her
            // bucket's owner sends again (keepsResentCreator) goes back to the guest's program's
            // id, as that guest's.
            const int32_t recorded = programOwner(place.volumeId, txn);
            const bool mine =
                recorded == -1 ? owner : recorded == who || (owner && createdBy(record, recorded));
            return mine || denied(who, u"id of another user's program", path);
        }
    }
    return false;
}

bool VlLocalVolume::guestMayWrite(const VlAuthToken& token, const Write& write, const VlPath& path,
                                  VlTxn* txn) {
    const int32_t who = token.getUserId();
    const int64_t bucket = path.getBucketId();
    if (bucket == -1) {
        return denied(who, nullptr, path);
    }
    for (const VlRecord* record : {write.stored, write.result, write.incoming}) {
        if (record != nullptr && vl_rights_records::carriesRights(*record)) {
            // Rights are the owner's to give: a writable membership lets a peer add comments to
            // a shared album, not grant itself (or anyone) more.
            return denied(who, u"rights record", path);
        }
    }
    const auto b = static_cast<int32_t>(bucket);
    Acls acls;
    acls.requester = readAcl(requesterAclPath(b, who), txn);
    acls.publicAcl = readAcl(VlDsIdManager::instance().getPublicAclDsId(b), txn);
    const auto writable = [&](const std::u16string& key) {
        return writableThrough(acls.requester.get(), key) ||
               writableThrough(acls.publicAcl.get(), key);
    };
    const std::vector<std::u16string> keys =
        coveringKeys(write.kind == Write::kCreate ? *write.result : *write.stored);
    bool granted = false;
    if (write.kind == Write::kCreate || write.kind == Write::kRemove) {
        // It shows in, or leaves, every collection it is in: each must be hers to write.
        granted = !keys.empty() && std::all_of(keys.begin(), keys.end(), writable);
    } else {
        granted = std::any_of(keys.begin(), keys.end(), writable);
    }
    if (!granted) {
        return denied(who, nullptr, path);
    }
    if (write.kind == Write::kUpdate) {
        for (const std::u16string& key : touchedMemberships(*write.stored, *write.result)) {
            if (!writable(key)) {
                return denied(who, u"membership", path);
            }
        }
    }
    if (write.kind != Write::kCreate && !createdBy(*write.stored, who)) {
        return denied(who, u"creator", path);
    }
    VL_LOG(volumeLog(), kLogDebug2,
           u"Access granted, requester=" << who << u" reason=acl objpath=" << path.getText());
    return true;
}

bool VlLocalVolume::writesInACollectionOf(int32_t user, const VlRecord& record, VlTxn* txn) {
    const int64_t bucket = VlDatastoreObject::getPath(record).getBucketId();
    if (bucket == -1 || user <= 0) {
        return false;
    }
    const auto b = static_cast<int32_t>(bucket);
    const std::unique_ptr<VlAcl> own = readAcl(requesterAclPath(b, user), txn);
    const std::unique_ptr<VlAcl> publicAcl =
        readAcl(VlDsIdManager::instance().getPublicAclDsId(b), txn);
    const std::vector<std::u16string> keys = coveringKeys(record);
    return std::any_of(keys.begin(), keys.end(), [&](const std::u16string& key) {
        return writableThrough(own.get(), key) || writableThrough(publicAcl.get(), key);
    });
}

int32_t VlLocalVolume::checkFileWrite(const VlAuthToken& token, const VlPath& path) {
    const DbLock db(*this, false);
    const SharedLock volume(m_volumeLock);
    checkPath(path);
    std::unique_ptr<VlRecord> stored;
    const int32_t read = readRecord(path, nullptr, stored);
    if (read != kSuccess) {
        return read;
    }
    Write change;
    change.stored = stored.get();
    if (!mayWrite(token, change, nullptr)) {
        return kDenied;
    }
    return VlDatastoreObject::isDeleted(*stored) ? kNotFound : kSuccess;
}
