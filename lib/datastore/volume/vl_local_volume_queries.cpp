// VlLocalVolume: queries, change notification and access control.
#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_local_volume_retry.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/metrics/vl_metric_event_aggregator.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using vl_local_volume::isSuperuser;
using vl_local_volume::membershipsOf;
using vl_local_volume::perfLog;
using vl_local_volume::requester;
using vl_local_volume::retried;
using vl_local_volume::volumeLog;

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using UniqueLock = std::unique_lock<std::shared_mutex>;

// Volume event codes of the metrics.
constexpr uint16_t kEventOpenQuery = 0;
constexpr uint16_t kEventCloseQuery = 1;

constexpr const char16_t* kCollectionType = u"VlCollectionObject";
constexpr const char16_t* kAclType = u"VlAcl";
// The vector name under which a collection's ACL entry covers the collection itself.
constexpr const char16_t* kSelfVector = u"self";

// Gives -1 for a path outside every bucket; callers test for that before they narrow the id to an
// int32_t.
int64_t bucketOf(const VlPath& path) {
    return path.getBucketId();
}

// "ch", 0 when absent.
int64_t changeIdOf(const VlRecord& record) {
    // The found flag is dropped, so callers cannot tell an absent change id from a stored 0.
    bool found = false;
    return VlDatastoreObject::getChangeId(record, &found);
}

// The entry keys through which an ACL may cover the record: its memberships' keys (with the
// membership; null for the collection's own entry).
template <class Visit>
void forEachCoveringKey(const VlRecord& record, bool includeRemoved, Visit visit) {
    for (const auto& [key, membership] : membershipsOf(record)) {
        // A removed membership no longer grants anything, but a search for lost access needs it:
        // its removal may be what ended the access.
        if (includeRemoved || !membership.isRemoved()) {
            visit(membership.getKey(), &membership);
        }
    }
    // A collection is visited under its own key even when it has no memberships. The membership
    // passed is then null, so a visitor has to test it before use.
    if (record.getObjectType().isA(kCollectionType)) {
        visit(VlAcl::makeKey(VlDatastoreObject::getPath(record), kSelfVector), nullptr);
    }
}

// The pointer leads into the ACL's own element map, so it is valid only while that ACL lives and
// its elements stay unchanged.
const VlAcl::AclElem* findElem(const VlAcl& acl, const std::u16string& key) {
    const auto found = acl.getElems().find(key);
    return found == acl.getElems().end() ? nullptr : &found->second;
}

// Accepts a null ACL and a key without an entry; neither grants anything. For a mode of several
// bits, one shared bit is enough.
bool elemGrants(const VlAcl* acl, const std::u16string& key, uint32_t mode) {
    const VlAcl::AclElem* elem = acl == nullptr ? nullptr : findElem(*acl, key);
    return elem != nullptr && (elem->getMask() & mode) != 0;
}

// Whether the ACL grants `mode` on the record.
bool aclGrants(const VlAcl& acl, const VlRecord& record, uint32_t mode) {
    bool granted = false;
    forEachCoveringKey(record, false, [&](const std::u16string& key, const VlRefVectorMembership*) {
        // Once one key has granted, the remaining keys are still visited but no longer looked up.
        granted = granted || elemGrants(&acl, key, mode);
    });
    return granted;
}

// The latest change at which the ACL gave read access to the record; 0 when it gives none.
int64_t aclGrantChid(const VlAcl& acl, const VlRecord& record) {
    int64_t latest = 0;
    forEachCoveringKey(record, false, [&](const std::u16string& key, const VlRefVectorMembership*) {
        const VlAcl::AclElem* elem = findElem(acl, key);
        // An entry with no update change id is passed over, since 0 is the result that stands for
        // no grant. With read entries updated at 40 and 70 the result is 70.
        if (elem != nullptr && (elem->getMask() & VlAcl::kRead) != 0 &&
            elem->getUpdateChid() != 0) {
            latest = std::max(latest, elem->getUpdateChid());
        }
    });
    return latest;
}

// The latest change at which the ACL may have taken read access away: over every entry that
// ever granted read, the removal of the membership when that came later, else the entry's last
// change. False when no entry ever granted read.
bool aclRevocationChid(const VlAcl& acl, const VlRecord& record, int64_t& chid) {
    bool found = false;
    chid = 0;
    // Removed memberships are included here, unlike in the grant checks, because the removal
    // itself may be the revocation.
    forEachCoveringKey(record, true,
                       [&](const std::u16string& key, const VlRefVectorMembership* membership) {
                           const VlAcl::AclElem* elem = findElem(acl, key);
                           // The mask history is tested, not the current mask: an entry that has
                           // lost its read bit is exactly the one of interest.
                           if (elem == nullptr || (elem->getMaskHistory() & VlAcl::kRead) == 0) {
                               return;
                           }
                           int64_t value = elem->getUpdateChid();
                           // Takes the later of the two events for one key. An entry last changed
                           // at 30 whose membership was removed at 45 counts as 45; had the entry
                           // changed at 60, it would stay 60.
                           if (membership != nullptr && membership->isRemoved() &&
                               membership->getRemovalChangeId() > value) {
                               value = membership->getRemovalChangeId();
                           }
                           // The first value is taken as it is and later ones only raise it. The
                           // found flag, not a chid of 0, tells the caller whether any entry
                           // qualified.
                           chid = found ? std::max(chid, value) : value;
                           found = true;
                       });
    return found;
}

// Takes over the record and hands it to the query. A deleted record goes out as a removal, without
// its changes. The changes are copied because the caller keeps its own and may pass them to
// further queries.
void dispatchRecord(VlQuery& query, std::unique_ptr<VlRecord> record,
                    const VlRecordChanges* changes, bool more) {
    const uint8_t flag = more ? 1 : 0;
    if (VlDatastoreObject::isDeleted(*record)) {
        query.dispatchRemove(std::move(record), flag);
    } else {
        query.dispatchUpdate(
            std::move(record),
            changes != nullptr ? std::make_unique<VlRecordChanges>(*changes) : nullptr, flag);
    }
}

}  // namespace

// ---- Database listeners ------------------------------------------------------------------------

// Hands every record of a one-shot run to the volume's result handling.
class VlLocalVolume::DbListener : public VlDatabaseListener {
  public:
    // The token is copied, while the volume and the ACLs are held by reference and must outlive
    // the run. In runQuery they do: the ACLs are declared before the listener in the same scope.
    DbListener(VlLocalVolume& volume, const VlAuthToken& token, const Acls& acls)
        : m_volume(volume), m_token(token), m_acls(acls) {}

    void onRecord(VlQuery& query, std::unique_ptr<VlRecord> record, bool more) override {
        // Counted before the access and change-id checks, so the total in the performance log
        // covers records that were never dispatched.
        ++m_iCount;
        m_volume.handleResult(m_token, query, m_acls, std::move(record), more);
    }

    int64_t getCount() const { return m_iCount; }

  private:
    VlLocalVolume& m_volume;
    const VlAuthToken m_token;
    const Acls& m_acls;
    int64_t m_iCount = 0;
};

// Keeps the first record of a run.
class VlLocalVolume::SingleResultListener : public VlDatabaseListener {
  public:
    // Later records are dropped, not treated as an error. When the run yields nothing, take
    // returns null, which the caller reads as not found.
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        if (m_record) {
            VL_LOG(volumeLog(), kLogDebug2,
                   u"multiple results received for single-result query listener, discarding");
            return;
        }
        m_record = std::move(record);
    }

    std::unique_ptr<VlRecord> take() { return std::move(m_record); }

  private:
    std::unique_ptr<VlRecord> m_record;
};

// ---- Access decision ---------------------------------------------------------------------------

VlPath VlLocalVolume::requesterAclPath(int32_t bucket, int32_t requester) {
    // User id -1 is the anonymous requester, whose ACL lies at a path of its own in the bucket.
    VlDsIdManager& dsids = VlDsIdManager::instance();
    return requester == -1 ? dsids.getAnonymousAclDsId(bucket)
                           : dsids.getUserAclDsId(bucket, requester);
}

// Returns null both when there is no ACL and when the record there is not one; either way nothing
// is granted. Any other read status throws, so that a failed read is not mistaken for a missing
// ACL.
std::unique_ptr<VlAcl> VlLocalVolume::readAcl(const VlPath& path, VlTxn* txn) {
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = readObject(path, txn, object);
    if (status == kNotFound) {
        return nullptr;
    }
    if (status != kSuccess) {
        VL_THROW(volumeLog(), VlVolumeException(u"could not retrieve ACL"));
    }
    auto* acl = dynamic_cast<VlAcl*>(object.get());
    if (acl == nullptr) {
        VL_LOG_AT(volumeLog(), kLogError, u"invalid acl record at " << path.getText());
        return nullptr;
    }
    // Ownership moves only after the cast has succeeded. On the failure path above, the object is
    // still freed by its first owner.
    object.release();
    return std::unique_ptr<VlAcl>(acl);
}

// Decides in a fixed order: superuser, the record's readable flag, bucket owner, the requester's
// ACL, the public ACL. The ACLs are handed out through acls only when the decision gets as far as
// them; a write and the earlier returns leave the caller's value untouched.
bool VlLocalVolume::checkAccess(const VlAuthToken& token, const VlRecord& record, uint32_t mode,
                                Acls* acls, VlTxn* txn) {
    // Writes follow rules of their own in mayWrite, which is given the stored record as the
    // starting point; none of the tests below apply to them.
    if (mode == kModeWrite) {
        Write change;
        change.stored = &record;
        return mayWrite(token, change, txn);
    }
    const int32_t who = token.getUserId();
    const VlPath path = VlDatastoreObject::getPath(record);
    const std::u16string& text = path.getText();
    if (isSuperuser(token)) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access granted, requester=" << who << u" reason=superuser objpath=" << text);
        return true;
    }
    // Tested before ownership, so a record without this flag is denied even to the owner of its
    // bucket. Only a superuser gets past it.
    if ((VlDatastoreObject::getFlags(record) & VlDatastoreObject::kFlagReadable) == 0) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access denied, requester=" << who << u" reason=access flags objpath=" << text);
        return false;
    }
    // A path outside every bucket belongs to nobody (not even to the anonymous requester, whose
    // id -1 is also the "no bucket" value) and has no ACLs.
    const int64_t bucket = bucketOf(path);
    // Without the test for -1, the anonymous requester would be taken for the owner of every path
    // outside the buckets, since -1 would equal -1.
    if (bucket != -1 && who == bucket) {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access granted, requester=" << who << u" reason=defaultPath objpath=" << text);
        return true;
    }
    Acls read;
    bool granted = false;
    const char16_t* reason = nullptr;
    if (bucket != -1) {
        // The id is narrowed only here, after -1 has been ruled out.
        const auto b = static_cast<int32_t>(bucket);
        read.requester = readAcl(requesterAclPath(b, who), txn);
        if (read.requester && aclGrants(*read.requester, record, mode)) {
            granted = true;
            reason = u" reason=acl objpath=";
        } else {
            // Read only when the requester's own ACL does not grant, which saves a read. On a
            // denial inside a bucket both have therefore been looked up, and notifyQuery relies on
            // that when it passes them to revocationChid.
            read.publicAcl = readAcl(VlDsIdManager::instance().getPublicAclDsId(b), txn);
            if (read.publicAcl && aclGrants(*read.publicAcl, record, mode)) {
                granted = true;
                reason = u" reason=public acl objpath=";
            }
        }
    }
    if (granted) {
        VL_LOG(volumeLog(), kLogDebug2, u"Access granted, requester=" << who << reason << text);
    } else {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access denied, requester=" << who << u" objpath=" << text);
    }
    if (acls != nullptr) {
        *acls = std::move(read);
    }
    return granted;
}

// Removed memberships are left out, so these are the keys through which an ACL can grant access
// now.
std::vector<std::u16string> VlLocalVolume::coveringKeys(const VlRecord& record) {
    std::vector<std::u16string> keys;
    forEachCoveringKey(record, false, [&](const std::u16string& key, const VlRefVectorMembership*) {
        keys.push_back(key);
    });
    return keys;
}

// The counterpart of checkAccess for query results: the same order of tests, but with ACLs that
// runQuery read once for the whole run instead of once per record. They are null for a superuser
// or the bucket's owner, who are settled before the ACLs matter, save for a record without the
// readable flag.
bool VlLocalVolume::checkResultAccess(const VlAuthToken& token, const VlRecord& record,
                                      const Acls& acls) {
    const int32_t who = token.getUserId();
    const VlPath path = VlDatastoreObject::getPath(record);
    const std::u16string& text = path.getText();
    if (isSuperuser(token)) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access granted, requester=" << who << u" reason=superuser objpath=" << text);
        return true;
    }
    if ((VlDatastoreObject::getFlags(record) & VlDatastoreObject::kFlagReadable) == 0) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"Access denied, requester=" << who << u" reason=access flags objpath=" << text);
        return false;
    }
    const int64_t bucket = bucketOf(path);
    if (bucket != -1 && who == bucket) {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access granted, requester=" << who << u" reason=defaultPath objpath=" << text);
        return true;
    }
    const char16_t* reason = nullptr;
    if (acls.requester && aclGrants(*acls.requester, record, kModeRead)) {
        reason = u" reason=requeter_acl objpath=";
    } else if (acls.publicAcl && aclGrants(*acls.publicAcl, record, kModeRead)) {
        reason = u" reason=public_acl objpath=";
    }
    // A null reason doubles as the mark of a denial, so a new way of granting has to set one.
    if (reason == nullptr) {
        VL_LOG(volumeLog(), kLogDebug2,
               u"Access denied, requester=" << who << u" objpath=" << text);
        return false;
    }
    VL_LOG(volumeLog(), kLogDebug2, u"Access granted, requester=" << who << reason << text);
    return true;
}

bool VlLocalVolume::passesChidMin(const VlAuthToken& token, const VlRecord& record,
                                  const VlQuery& query, const Acls& acls) {
    const int64_t chidMin = query.getChidMin();
    // A bound of 0 means that the query asks for records of any age.
    if (chidMin == 0) {
        return true;
    }
    const int64_t changeId = changeIdOf(record);
    const int64_t bucket = bucketOf(VlDatastoreObject::getPath(record));
    // A superuser or a bucket's owner does not depend on ACLs, so for them the record's own change
    // id settles it. For others, a recent enough record passes at once and only an older one goes
    // on to the ACL dates.
    if (changeId >= chidMin || isSuperuser(token) ||
        (bucket != -1 && token.getUserId() == bucket)) {
        return changeId >= chidMin;
    }
    // A record that became readable through an ACL change after chid_min is new to the
    // requester even when the record itself did not change.
    const int64_t byPublic = acls.publicAcl ? aclGrantChid(*acls.publicAcl, record) : 0;
    const int64_t byRequester = acls.requester ? aclGrantChid(*acls.requester, record) : 0;
    // When both ACLs grant, the record became readable with the earlier of the two. Granted
    // publicly at 40 and to the requester at 70, it counts as 40, so a query from 50 does not get
    // it as new. When one value is 0, meaning no grant, the maximum picks the other.
    const int64_t granted = byPublic != 0 && byRequester != 0 ? std::min(byPublic, byRequester)
                                                              : std::max(byPublic, byRequester);
    return granted >= chidMin;
}

// Meant for a record that has just been denied. It sets chid only when it returns true; false
// means that no entry ever gave read access, so there is nothing to revoke and the requester need
// not learn of the record.
bool VlLocalVolume::revocationChid(const VlAuthToken& token, const VlRecord& record,
                                   const Acls& acls, int64_t& chid) {
    int64_t byRequester = 0;
    int64_t byPublic = 0;
    const bool requesterKnows =
        acls.requester && aclRevocationChid(*acls.requester, record, byRequester);
    const bool publicKnows = acls.publicAcl && aclRevocationChid(*acls.publicAcl, record, byPublic);
    if (!requesterKnows && !publicKnows) {
        return false;
    }
    // Access lasts as long as either ACL gives it, so it ended with the later loss: 20 in the
    // requester's ACL and 35 in the public one give 35. A side that knows of no read access is
    // left out.
    chid = requesterKnows && publicKnows ? std::max(byRequester, byPublic)
                                         : (requesterKnows ? byRequester : byPublic);
    VL_LOG(volumeLog(), kLogDebug2,
           u"Access revoked, requester=" << token.getUserId() << u" objpath="
                                         << VlDatastoreObject::getPath(record).getText());
    return true;
}

// Stamps the ACL's entries whose mask is new or different with the ACL record's own change id, so
// that id must be set before the call. Grant and revocation dates are later read from these
// stamps. Without a previous record every entry counts as new.
void VlLocalVolume::updateAclChids(VlRecord& acl, const VlRecord* previous) {
    VlAcl::ElemMap elems;
    VlAcl::readElems(acl, elems);
    VlAcl::ElemMap before;
    if (previous != nullptr) {
        VlAcl::readElems(*previous, before);
    }
    const int64_t changeId = changeIdOf(acl);
    bool changed = false;
    for (auto& [key, elem] : elems) {
        const auto old = before.find(key);
        // An entry with an unchanged mask keeps the change id it came with. Stamping it anew would
        // make old grants look recent and send records again to queries with a lower bound.
        if (old != before.end() && old->second.getMask() == elem.getMask()) {
            continue;
        }
        elem.setUpdateChid(changeId);
        changed = true;
        VL_LOG(volumeLog(), kLogDebug3,
               u"updating ACL at " << VlDatastoreObject::getPath(acl).getText() << u":" << key
                                   << u" with chid " << changeId);
    }
    if (changed) {
        VlAcl::writeElems(acl, elems);
    }
}

// ---- getObjectWithTest -------------------------------------------------------------------------

int32_t VlLocalVolume::getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                                         std::unique_ptr<VlTestOp> test, const VlPath& path,
                                         std::unique_ptr<VlDatastoreObject>& object) {
    VlQuery query(nullptr);
    query.setName(u"getObjectWithTest");
    query.setPath(path);
    // The limit of 1 stops the search at the first match. The test moves into the query, which is
    // built once outside the retry and used again by each attempt.
    query.setTests(type, std::move(test), 1, 0);
    return retried(
        u"getObjectWithTest",
        [] { return std::u16string(u"re-executing getObjectWithTest due to system error"); },
        [&] { return getObjectWithTestOnce(token, query, path, object); });
}

int32_t VlLocalVolume::getObjectWithTestOnce(const VlAuthToken& token, VlQuery& query,
                                             const VlPath& path,
                                             std::unique_ptr<VlDatastoreObject>& object) {
    // Like every read, behind the database's writers: a query running beside an open
    // transaction waits for its page locks while its commit waits for this reader.
    const DbLock db(*this, false);
    VL_LOG(perfLog(), kLogDebug2, u"getObjectWithTest " << path.getText());
    const SharedLock volume(m_volumeLock);
    checkPath(path);
    // Created inside the attempt, so that a repeated run does not find the record kept by an
    // earlier one.
    SingleResultListener first;
    if (m_database->executeQuery(query, first) != 0) {
        return kFailure;
    }
    std::unique_ptr<VlRecord> record = first.take();
    if (!record) {
        return kNotFound;
    }
    // Access is decided on the one record found. A denial is reported as such and no further match
    // is looked for.
    if (!checkAccess(token, *record, kModeRead)) {
        return kDenied;
    }
    object = VlDatastoreObject::createFromRecord(std::move(record));
    return object ? kSuccess : kFailure;
}

// ---- executeQuery ------------------------------------------------------------------------------

int32_t VlLocalVolume::executeQuery(const VlAuthToken& token, VlQuery& query, int32_t, int32_t) {
    // The two unnamed parameters are ignored. The locks are taken inside the retried call, so they
    // are released between attempts.
    return retried(
        u"executeQuery", [] { return std::u16string(u"re-executing query due to system error"); },
        [&] { return executeQueryOnce(token, query); });
}

int32_t VlLocalVolume::executeQueryOnce(const VlAuthToken& token, VlQuery& query) {
    // The database lock comes before the volume lock here, as in the other readers; runQuery takes
    // neither and expects its caller to hold both.
    const DbLock db(*this, false);
    const SharedLock volume(m_volumeLock);
    return runQuery(token, query);
}

// Runs the query once and hands its results to handleResult. The caller must hold the database
// lock and the volume lock, as executeQueryOnce and openQuery do.
int32_t VlLocalVolume::runQuery(const VlAuthToken& token, VlQuery& query) {
    const VlPath path = query.getPath();
    VL_LOG(perfLog(), kLogDebug1, u"executeQuery " << query.getName());
    VL_LOG(volumeLog(), kLogDebug2, requester(token) << u"executeQuery " << path.getText());
    // Only reported, not refused: the run goes on with the bound in place.
    if (query.getChidMin() != 0 && !m_bServer.load()) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"executing query with non-zero min-chid on the client. new, unsynced objects "
                  u"will not match the query.");
    }
    checkPath(path);
    const int64_t bucket = bucketOf(path);
    const int32_t who = token.getUserId();
    if (bucket == -1 && !isSuperuser(token)) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"attempt to execute query on non-user path by non-superuser: "
                      << u"query path = " << path.getText() << u" user = " << who);
        return kDenied;
    }
    Acls acls;
    // A superuser and the bucket's owner are decided without ACLs, so their reads are spared. The
    // bucket cannot be -1 past this test, because a non-superuser with such a path was turned away
    // above.
    if (!isSuperuser(token) && who != bucket) {
        const auto b = static_cast<int32_t>(bucket);
        acls.requester = readAcl(requesterAclPath(b, who));
        acls.publicAcl = readAcl(VlDsIdManager::instance().getPublicAclDsId(b));
    }
    DbListener listener(*this, token, acls);
    // On a failure the query is not told that its updates are complete, though records found
    // before it may already have been dispatched.
    if (m_database->executeQuery(query, listener) != 0) {
        return kFailure;
    }
    if (query.hasMoreToRun()) {
        // One page of a run in pages: the end of its results comes with the last one.
        return kSuccess;
    }
    VL_LOG(perfLog(), kLogDebug1, u"executeQuery complete " << listener.getCount() << u" results");
    query.dispatchUpdatesComplete();
    return kSuccess;
}

void VlLocalVolume::handleResult(const VlAuthToken& token, VlQuery& query, const Acls& acls,
                                 std::unique_ptr<VlRecord> record, bool more) {
    // A readable record that is too old for the query is dropped silently; it must not fall
    // through to the revocation part, since access to it was not lost.
    if (checkResultAccess(token, *record, acls)) {
        if (passesChidMin(token, *record, query, acls)) {
            dispatchRecord(query, std::move(record), nullptr, more);
        }
        return;
    }
    // From here on the record is denied. A run over stored records reports lost access only to a
    // query that asked for it with this bit.
    if ((query.getNotifyMask() & VlQuery::kNotifyRevokedFromChid) == 0) {
        return;
    }
    int64_t chid = 0;
    if (!revocationChid(token, *record, acls, chid)) {
        return;
    }
    const int64_t chidMin = query.getChidMin();
    const std::u16string& type = record->getObjectType().getTypeName();
    // The bound is inclusive: with a query from 50, access lost at 50 is delivered and at 49 is
    // not.
    if (chid >= chidMin) {
        VL_LOG(volumeLog(), kLogDebug3,
               u"delivering access revoked for otype " << type << u", chidrevoked " << chid
                                                       << u" >= query chid " << chidMin);
        query.dispatchAccessRevoked(VlDatastoreObject::getPath(*record), chid, more ? 1 : 0);
    } else {
        VL_LOG(volumeLog(), kLogDebug3,
               u"suppressing access revoked for otype " << type << u", chidrevoked " << chid
                                                        << u" < query chid " << chidMin);
    }
}

// ---- Live queries ------------------------------------------------------------------------------

int32_t VlLocalVolume::openQuery(const VlAuthToken& token, VlQuery& query) {
    std::shared_ptr<OpenQuery> entry;
    std::exception_ptr failed;
    {
        const DbLock db(*this, false);
        const VlPath path = query.getPath();
        VL_LOG(volumeLog(), kLogDebug2, requester(token) << u"openQuery: " << path.getText());
        const SharedLock volume(m_volumeLock);
        checkPath(path);
        if (bucketOf(path) == -1 && !isSuperuser(token)) {
            // Registered, it would never hear updates-complete: its opener would wait for ever.
            VL_LOG_AT(volumeLog(), kLogError,
                      u"attempt to execute query on non-user path by non-superuser: "
                          << u"query path = " << path.getText() << u" user = "
                          << token.getUserId());
            return kDenied;
        }
        // Comes after the refusal above, so refused queries are not counted as opened.
        VlMetricEventAggregator::handleVolumeEvent(m_metrics, m_iVolumeId, kEventOpenQuery,
                                                   token.getAgentName());
        // Later notifications run with no token at hand; notifyQuery takes this one back from the
        // query to decide access.
        query.setToken(token);
        {
            // The list lock is held only for the insertion and released before the run, so that a
            // long first run does not block others from reading or changing the list.
            const UniqueLock list(m_queryListLock);
            sweepAbandoned();
            entry = std::make_shared<OpenQuery>();
            entry->query = &query;
            entry->path = path;
            m_openQueries.push_back(entry);
        }
        try {
            // Without the live bit no stored records are run through; the query is only told that
            // its initial results are complete, and hears later changes.
            if ((query.getNotifyMask() & VlQuery::kNotifyLive) != 0) {
                runQuery(token, query);
            } else {
                query.dispatchUpdatesComplete();
            }
        } catch (...) {
            // Kept for later because the entry has to be settled in any case: otherwise notifiers
            // waiting for the end of the opening would wait for ever.
            failed = std::current_exception();
        }
    }
    // With no lock of the volume held: a notifier waits for this with the entry's mutex
    // released, and takes the volume's read locks once it is told.
    settleOpening(*entry, failed != nullptr);
    if (failed) {
        std::rethrow_exception(failed);
    }
    return kSuccess;
}

void VlLocalVolume::settleOpening(OpenQuery& entry, bool failed) {
    {
        // Both flags change under the mutex that a waiting notifier uses for its condition, so the
        // wake-up cannot be lost and no notifier sees the opening ended without also seeing
        // whether it failed.
        const std::lock_guard<std::mutex> hold(entry.mutex);
        entry.opening = false;
        // The caller closes the query and may free it: no notifier touches it from now on.
        // The entry stays listed (a notifier may hold it) and is dropped later.
        entry.abandoned = failed;
    }
    // Several notifiers may be waiting for the same entry, so all are woken.
    entry.settled.notify_all();
}

int32_t VlLocalVolume::closeQuery(const VlAuthToken& token, VlQuery& query) {
    const VlFunctionTracer tracer(volumeLog(), u"closeQuery: ");
    VL_LOG(volumeLog(), kLogDebug2,
           requester(token) << u"closeQuery: " << query.getPath().getText());
    std::shared_ptr<OpenQuery> closed;
    {
        const SharedLock volume(m_volumeLock);
        VlMetricEventAggregator::handleVolumeEvent(m_metrics, m_iVolumeId, kEventCloseQuery,
                                                   token.getAgentName());
        const UniqueLock list(m_queryListLock);
        // Entries of failed openings go first, so closing a query whose opening threw gives
        // kNotFound.
        sweepAbandoned();
        const auto found =
            std::find_if(m_openQueries.begin(), m_openQueries.end(),
                         [&query](const auto& entry) { return entry->query == &query; });
        if (found == m_openQueries.end()) {
            return kNotFound;
        }
        // This reference keeps the entry and its mutex alive after it has left the list.
        closed = *found;
        m_openQueries.erase(found);
    }
    // A notification that picked the query before it left the list no longer touches it. Its
    // mutex is taken with no lock of the volume held: a notification holds it while it waits
    // for dbLock, which a save may hold while it waits for the list.
    const std::lock_guard<std::mutex> hold(closed->mutex);
    // Taking the mutex waits for a notification under way; one that comes later sees this flag and
    // leaves the query alone, so the caller may free it after the return. Called from inside the
    // query's own dispatch, on the notifying thread, this would wait for itself.
    closed->closed = true;
    return kSuccess;
}

// The caller must hold the list lock exclusively. The flag is atomic because it is read here
// without the entry's mutex. A notifier still holding a dropped entry keeps it alive through its
// own reference.
void VlLocalVolume::sweepAbandoned() {
    m_openQueries.remove_if([](const auto& entry) { return entry->abandoned.load(); });
}

// ---- Change notification -----------------------------------------------------------------------

void VlLocalVolume::queueNotices(NoticeBatch& batch) {
    {
        // Each hearer's place in `batch.hearers`.
        std::unordered_map<const OpenQuery*, size_t> places;
        const SharedLock list(m_queryListLock);
        // Groups the notices by query: if a query's path contains the records of notices 0 and 2,
        // it becomes one hearer with the list 0, 2, in the order of the batch. A record without a
        // readable path is skipped and the others go on.
        for (size_t i = 0; i < batch.notices.size(); ++i) {
            VlPath path;
            if (VlRecordExchangeT::readPath(batch.notices[i].record, "p", path) != 0) {
                VL_LOG_AT(volumeLog(), kLogError, u"could not retrieve path from record");
                continue;
            }
            for (const auto& entry : m_openQueries) {
                if (!entry->path.contains(path)) {
                    continue;
                }
                // The map stores an index, not a pointer, because the vector of hearers may move
                // as it grows. The size before the insertion is the place that a new hearer will
                // get.
                const auto [place, added] = places.emplace(entry.get(), batch.hearers.size());
                if (added) {
                    batch.hearers.push_back(NoticeBatch::Hearer{entry, {}});
                }
                batch.hearers[place->second].notices.push_back(i);
            }
        }
    }
    // The batch takes no turn, and tellNotices returns at once for a turn of 0.
    if (batch.hearers.empty()) {
        return;
    }
    // The number is drawn and queued at every hearer under one lock, so turns rise in the same
    // order at each query. Two batches, 7 and 8, with the same two hearers therefore cannot each
    // be first at one and wait for the other.
    const std::lock_guard<std::mutex> turns(m_turnLock);
    batch.turn = ++m_iLastTurn;
    for (const NoticeBatch::Hearer& hearer : batch.hearers) {
        hearer.entry->turns.push_back(batch.turn);
    }
}

// Delivers a batch that queueNotices has queued. It has to be called for each of them: a turn left
// in a query's queue would hold up every later batch for that query.
void VlLocalVolume::tellNotices(NoticeBatch& batch) {
    if (batch.turn == 0) {
        return;
    }
    const VlRecordChanges noChanges;
    for (const NoticeBatch::Hearer& hearer : batch.hearers) {
        OpenQuery& entry = *hearer.entry;
        {
            std::unique_lock<std::mutex> turns(m_turnLock);
            // The queue cannot be empty here, since this batch's own turn stays in it until it is
            // popped below. The lock is released before the query is told, so other batches can
            // queue and other queries can be served meanwhile.
            m_turnTold.wait(turns, [&] { return entry.turns.front() == batch.turn; });
        }
        for (const size_t i : hearer.notices) {
            const Notice& notice = batch.notices[i];
            // The turn is given up only after this loop has ended, so each notice runs in a guard
            // of its own.
            runGuarded(volumeLog(), kLogError, [&] {
                tellQuery(entry, notice.record, VlDatastoreObject::getPath(notice.record),
                          notice.kind, notice.withChanges ? &noChanges : nullptr,
                          notice.syncNeutral);
            });
        }
        const std::lock_guard<std::mutex> turns(m_turnLock);
        entry.turns.pop_front();
        // One condition serves the queues of all queries, so every waiter is woken and checks its
        // own front.
        m_turnTold.notify_all();
    }
    // Marks the batch as told; a second call does nothing.
    batch.turn = 0;
}

int32_t VlLocalVolume::notifyOpenQueries(const VlRecord& record, uint32_t kind,
                                         const VlRecordChanges* changes, bool syncNeutral) {
    VlPath path;
    if (VlRecordExchangeT::readPath(record, "p", path) != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"could not retrieve path from record");
        return kFailure;
    }
    // The hearers are gathered under the list lock but told after it is released, since telling
    // one may wait for its opening or for the database. The shared references keep entries alive
    // that are closed in between. This way takes no turns, unlike a batch.
    std::vector<std::shared_ptr<OpenQuery>> hearing;
    {
        const SharedLock list(m_queryListLock);
        for (const auto& entry : m_openQueries) {
            if (entry->path.contains(path)) {
                hearing.push_back(entry);
            }
        }
    }
    for (const auto& entry : hearing) {
        tellQuery(*entry, record, path, kind, changes, syncNeutral);
    }
    return kSuccess;
}

void VlLocalVolume::tellQuery(OpenQuery& entry, const VlRecord& record, const VlPath& path,
                              uint32_t kind, const VlRecordChanges* changes, bool syncNeutral) {
    // Held to the end of the notification, so that a query is told of one change at a time and
    // closeQuery can wait for the one under way.
    std::unique_lock<std::mutex> hold(entry.mutex);
    // A query that hears a batch may still be in its first run (a batch announced under the
    // read locks): it misses nothing once that run ended. The wait lets go of the mutex, which
    // a failed opening takes to give the query up.
    entry.settled.wait(hold, [&] { return !entry.opening; });
    if (entry.abandoned || entry.closed) {
        return;
    }
    VlQuery& query = *entry.query;
    // openQuery returned: VlQuery::open marks the query open next, waiting for nothing.
    while (query.getState() == VlQuery::kStateOpening) {
        std::this_thread::yield();
    }
    // The new state comes first, the expected one second. Only an open query moves to notifying.
    if (!query.compareAndSetState(VlQuery::kStateNotifying, VlQuery::kStateOpen)) {
        return;  // closing, or closed
    }
    runGuarded(volumeLog(), kLogError,
               [&] { notifyQuery(query, record, path, kind, changes, syncNeutral); });
    // Goes back to open only if the state is still notifying; a state set in the meantime is left
    // as it is.
    query.compareAndSetState(VlQuery::kStateOpen, VlQuery::kStateNotifying);
}

void VlLocalVolume::notifyQuery(VlQuery& query, const VlRecord& record, const VlPath& path,
                                uint32_t kind, const VlRecordChanges* changes, bool syncNeutral) {
    const uint32_t mask = query.getNotifyMask();
    // Two filters: the kind of change must be one the query asked for, and a query with the skip
    // bit does not hear changes marked as sync-neutral.
    if ((mask & kind) == 0 || ((mask & VlQuery::kNotifySkipNoEcho) != 0 && syncNeutral)) {
        return;
    }
    const VlAuthToken owner = query.getToken();
    const int64_t bucket = bucketOf(path);
    if ((mask & VlQuery::kNotifyAclUpdates) != 0 && record.getObjectType().isA(kAclType) &&
        bucket != -1) {
        const auto b = static_cast<int32_t>(bucket);
        // Only the two ACLs that can decide this requester's access count. The record then goes on
        // through the tests below like any other, so an ACL may also be delivered as a result.
        if (path == requesterAclPath(b, owner.getUserId()) ||
            path == VlDsIdManager::instance().getPublicAclDsId(b)) {
            query.dispatchAclUpdate();
        }
    }
    const int64_t chidMin = query.getChidMin();
    // A change older than the query's bound, or one its tests do not match, ends here before a
    // copy is made or a lock is taken.
    if (changeIdOf(record) < chidMin || !query.testRecord(record, nullptr, true)) {
        return;
    }
    // The caller's record is shared with the other hearers, while the dispatch takes ownership, so
    // each query gets its own copy.
    auto copy = std::make_unique<VlRecord>(record);
    Acls acls;
    bool granted = false;
    {
        // Its reads as any reader's: a save waits for one access decision at most, never for
        // a query's test or for the other queries.
        const DbLock db(*this, false);
        const SharedLock volume(m_volumeLock);
        // On a denial inside a bucket this also fills acls, from which the revocation below is
        // dated. The locks end with this block, so the dispatch runs without them.
        granted = checkAccess(owner, *copy, kModeRead, &acls);
    }
    if (granted) {
        dispatchRecord(query, std::move(copy), changes, false);
        return;
    }
    if ((mask & (VlQuery::kNotifyRevoked | VlQuery::kNotifyRevokedFromChid)) == 0) {
        return;
    }
    int64_t chid = 0;
    // The bound is exclusive here: with chidMin at 50, a loss at 51 is told and one at 50 is not.
    if (revocationChid(owner, *copy, acls, chid) && chid > chidMin) {
        query.dispatchAccessRevoked(path, chid, 0);
    }
}
