// VlResultSet: applying what the queries deliver, keeping the vectors' members, and telling the
// listeners.
#include <cassert>
#include <exception>
#include <set>
#include <tuple>
#include <vector>

#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_result_set_listener.h"
#include "datastore/result_set/vl_result_set_log.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

namespace {

using Guard = std::lock_guard<VlRecursiveMutex>;
using MembershipMap = VlDatastoreObject::MembershipMap;

// Stands for "no longer a member of anything": deliverRemoval passes it as the new state, so that
// the diff in updateMemberships turns every remembered membership into an erase. The same function
// also loops over it when nothing is pending, which spares a null check around the loop.
const MembershipMap kNoMemberships;

// An absent key and a membership marked removed count the same, as they do in the diff of
// updateMemberships.
bool isLive(const MembershipMap& map, const std::u16string& key) {
    auto found = map.find(key);
    return found != map.end() && !found->second.isRemoved();
}

// Whether `key` is the key the membership's vector gives ("<owner path>$<vector name>").
bool isKeyOf(const std::u16string& key, const VlRefVectorMembership& membership) {
    // Compares in place instead of building the key. With owner path "a/b" and name "Members" the
    // key must be 3 + 1 + 7 = 11 characters long with '$' at index 3. The length test has to come
    // first: it keeps the index of the '$' test within the key.
    const std::u16string& owner = membership.getVectorPath().getText();
    const std::u16string& name = membership.getVectorName();
    return key.size() == owner.size() + 1 + name.size() &&
           key.compare(0, owner.size(), owner) == 0 && key[owner.size()] == u'$' &&
           key.compare(owner.size() + 1, name.size(), name) == 0;
}

}  // namespace

// ---- Deliveries ----

void VlResultSet::applyUpdate(std::unique_ptr<VlRecord> record, bool flag) {
    if (!record) {
        return;
    }
    VlPath path;
    VlRecordExchangeT::readPath(*record, "p", path);
    // Held until the function returns, so the wait-for decision, the change to the entry and the
    // listener callbacks form one step for other threads that take this lock.
    Guard guard(m_lock);
    if (path.empty()) {
        VL_LOG_AT(resultSetLog(), kLogError, u"update without path dropped");
        return;
    }
    VlRsObject& entry = entryOf(path);
    // Read now because the record is moved away further down.
    const int64_t rsch = VlDatastoreObject::getRsch(*record);
    int64_t waitFor = 0;
    // With a wait-for of 7, updates carrying 5 or 6 stop here, while 7 or 8 passes and resets the
    // wait-for to 0. The reset belongs to the acceptance, so it has already happened when the
    // record is loaded below.
    if (!acceptUpdate(path, rsch, waitFor)) {
        VL_LOG(resultSetLog(), kLogDebug2,
               u"suppressing update of " << record.get() << u" chid is" << rsch << u" waiting for "
                                         << waitFor);
        return;
    }
    // A path that already has a live object keeps that same object and only gives it the new
    // record, so pointers held by listeners and vectors stay valid. An entry without an object
    // takes the add route instead.
    if (entry.object) {
        deliverUpdate(entry, std::move(record), flag);
        return;
    }
    std::unique_ptr<VlDatastoreObject> object;
    // A record that does not load costs only this update: the entry stays without an object and
    // the exception does not reach the query listener.
    try {
        object = VlDatastoreObject::createFromRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(resultSetLog(), kLogError,
                  u"update of " << path.getText() << u" does not load: " << e);
        return;
    }
    if (!object) {
        VL_LOG(resultSetLog(), kLogDebug2,
               u"update of " << path.getText() << u" holds no datastore object; dropped");
        return;
    }
    deliverAdd(entry, std::move(object), flag);
}

// Unlike an update, a removal is not measured against the wait-for; deliverRemoval clears it
// instead.
void VlResultSet::applyRemoval(const VlPath& path, bool flag) {
    Guard guard(m_lock);
    deliverRemoval(path, flag);
}

void VlResultSet::applyUpdatesComplete() {
    Guard guard(m_lock);
    fanOutUpdatesComplete();
}

// Makes the object live and then tells listeners from the outside in: the add itself, the members
// its own vectors already hold, and last its membership in other vectors. Members may have been
// listed before their owner arrived; fanOutVector drops changes without a live owner, so the
// middle step is where listeners first hear of those members.
void VlResultSet::deliverAdd(VlRsObject& entry, std::unique_ptr<VlDatastoreObject> object,
                             bool flag) {
    // Vectors list members by raw object pointer, so the old object must leave them before the
    // assignment below frees it.
    if (entry.object) {
        dropFromAllVectors(entry);
    }
    entry.object = std::move(object);
    VlDatastoreObject* live = entry.object.get();
    // Set before the first callback, so that a listener can already reach the result set through
    // the object.
    live->setResultSetHandle(m_ppOwnerHandle);

    // While the add is announced, a listener that opens the object's vectors hears nothing of
    // their members: the announcement below follows.
    const VlPath outer = m_deliveringPath;
    // The previous value is put back afterwards rather than cleared, because the lock is recursive
    // and an add may be delivered from inside another add's callback.
    m_deliveringPath = entry.path;
    fanOutObject(Kind::kAdd, live, flag);
    m_deliveringPath = outer;

    // Three full passes: listeners get the "before" call for all members, then the change calls,
    // then the "after" calls. The delivering path has been restored by now, so isBeingAdded no
    // longer holds these vectors back.
    for (Kind kind : {Kind::kBefore, Kind::kChange, Kind::kAfter}) {
        announceOwnedVectors(entry, VlResultSetListener::kInsert, kind);
    }
    const MembershipMap memberships = countedMemberships(*live);
    // The diff must run before reconcileMemberKeys. It announces each change around the moment the
    // vector changes, whereas the reconciliation is silent; in the opposite order, listeners would
    // find the vector already changed in their "before" call.
    updateMemberships(entry, memberships);
    reconcileMemberKeys(entry);
    // The live object is decoded; its record is needed again only when it is saved.
    live->packRecord();
}

void VlResultSet::deliverUpdate(VlRsObject& entry, std::unique_ptr<VlRecord> record, bool flag) {
    VlDatastoreObject* live = entry.object.get();
    try {
        // When this throws, the function returns before any callback, and neither the remembered
        // memberships nor the vector listings are touched.
        live->takeRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(resultSetLog(), kLogError,
                  u"update of " << entry.path.getText() << u" does not load: " << e);
        return;
    }
    // During this callback the object carries the new record, but the vectors still list it as
    // before; their changes are announced next.
    fanOutObject(Kind::kUpdate, live, flag);
    const MembershipMap memberships = countedMemberships(*live);
    updateMemberships(entry, memberships);
    reconcileMemberKeys(entry);
    live->packRecord();
}

void VlResultSet::deliverRemoval(const VlPath& path, bool flag) {
    VlRsObject* entry = findEntry(path);
    // A second removal of the same path, or one for a path never delivered, ends here without a
    // callback.
    if (entry == nullptr || !entry->object) {
        VL_LOG(resultSetLog(), kLogDebug2,
               u"updateStateForRemovedObj called for object not in map " << path.getText());
        return;
    }
    // The object's own vectors are announced as emptied while it is still live, since fanOutVector
    // stays silent without an owner. Only the announcement is made: the members remain listed, so
    // a later add of this path can announce them again as inserts.
    for (Kind kind : {Kind::kBefore, Kind::kChange, Kind::kAfter}) {
        announceOwnedVectors(*entry, VlResultSetListener::kErase, kind);
    }
    // Ends the suppression that removeObject set up, so an object stored again under this path is
    // accepted.
    setWaitFor(path, 0);
    updateMemberships(*entry, kNoMemberships);
    // Local changes not yet confirmed may still list it.
    dropFromAllVectors(*entry);
    // The object is freed only after the last listener has returned; pointers to it are dead from
    // then on. The entry itself stays, with its vectors.
    fanOutObject(Kind::kRemove, entry->object.get(), flag);
    entry->object.reset();
}

bool VlResultSet::isBeingAdded(const VlRsObject& entry) const {
    return !m_deliveringPath.empty() && m_deliveringPath == entry.path;
}

void VlResultSet::announceOwnedVectors(VlRsObject& entry, int32_t changeType, Kind kind) {
    if (!entry.vectors) {
        return;
    }
    for (auto& [name, vector] : *entry.vectors) {
        if (vector->members.empty() || !vector->opened) {
            continue;
        }
        // Applies to inserts only; erases are announced whether or not an add is under way.
        if (changeType == VlResultSetListener::kInsert && isBeingAdded(entry)) {
            continue;
        }
        announceVector(*vector, changeType, kind);
    }
}

void VlResultSet::announceVector(VlRsRefVector& vector, int32_t changeType, Kind kind) {
    // Listeners may change the vector from their callbacks; announce what it held.
    std::vector<std::pair<VlRankedRef, VlDatastoreObject*>> members;
    members.reserve(vector.members.size());
    for (const auto& [key, member] : vector.members) {
        members.emplace_back(key.ref(), member);
    }
    // The flag tells listeners that more members follow: three members give true, true, false, and
    // a single one gives false. Nothing changes place here, so the old and new keys are equal.
    for (size_t i = 0; i < members.size(); ++i) {
        VectorChange change;
        change.owner = vector.owner->object.get();
        change.name = &vector.name;
        change.member = members[i].second;
        change.changeType = changeType;
        change.newKey = members[i].first;
        change.oldKey = members[i].first;
        change.flag = i + 1 < members.size();
        fanOutVector(kind, change);
    }
}

// ---- Memberships ----

void VlResultSet::updateMemberships(VlRsObject& entry, const MembershipMap& memberships) {
    using Change = std::tuple<VlRefVectorMembership, VlRefVectorMembership>;
    // Changes are collected first and applied after the walk, as callbacks may alter the entry.
    // Old {A rank 1, B rank 2, C rank 3} against new {B rank 5, C rank 3, D rank 1} gives an erase
    // of A, a move of B, an insert of D and nothing for C.
    std::vector<Change> inserts;
    std::vector<Change> erases;
    std::vector<Change> moves;
    const MembershipMap old = announcedMemberships(entry);
    auto o = old.begin();
    auto n = memberships.begin();
    // A merge of two maps sorted by key: the side with the smaller key advances alone, and equal
    // keys advance together. A side that has run out lets the other one finish.
    while (o != old.end() || n != memberships.end()) {
        const bool takeOld = n == memberships.end() || (o != old.end() && o->first < n->first);
        const bool takeNew = o == old.end() || (n != memberships.end() && n->first < o->first);
        if (takeOld) {
            if (!o->second.isRemoved()) {
                erases.emplace_back(o->second, o->second);
            }
            ++o;
        } else if (takeNew) {
            if (!n->second.isRemoved()) {
                inserts.emplace_back(n->second, n->second);
            }
            ++n;
        } else {
            const bool oldLive = !o->second.isRemoved();
            const bool newLive = !n->second.isRemoved();
            // Same key and both live: only a different rank matters. If one side is marked
            // removed, the pair becomes an erase or an insert, and if both are, nothing happens.
            if (oldLive && newLive && o->second.getRank() != n->second.getRank()) {
                moves.emplace_back(o->second, n->second);
            } else if (oldLive && !newLive) {
                erases.emplace_back(o->second, o->second);
            } else if (!oldLive && newLive) {
                inserts.emplace_back(n->second, n->second);
            }
            ++o;
            ++n;
        }
    }
    // Stored before the callbacks, so that a delivery nested in one of them diffs against the new
    // state and does not announce the same changes again. The old state is a separate copy and
    // survives the overwrite.
    rememberAnnounced(entry, memberships);

    // Inserts go first, so an object that passes from one vector to another is briefly in both
    // rather than in neither.
    for (const auto& [from, to] : inserts) {
        applyMembershipChange(entry, from, to, VlResultSetListener::kInsert);
    }
    for (const auto& [from, to] : erases) {
        applyMembershipChange(entry, from, to, VlResultSetListener::kErase);
    }
    for (const auto& [from, to] : moves) {
        applyMembershipChange(entry, from, to, VlResultSetListener::kMove);
    }

    // A local insert that the store's state does not hold is announced and withdrawn.
    const std::unique_ptr<MembershipMap> pending = std::move(entry.pending);
    for (const auto& [key, membership] : pending ? *pending : kNoMemberships) {
        if (!isLive(memberships, key)) {
            applyMembershipChange(entry, membership, membership, VlResultSetListener::kInsert);
            applyMembershipChange(entry, membership, membership, VlResultSetListener::kErase);
        }
    }
}

void VlResultSet::rememberAnnounced(VlRsObject& entry, const MembershipMap& memberships) {
    // Two forms are possible: a compact list of vector and rank, or the whole map. Both are
    // cleared first, so at most one is filled afterwards.
    entry.seen = {};
    entry.seenAsRead.reset();
    std::vector<VlRsListing> seen;
    for (const auto& [key, membership] : memberships) {
        if (membership.isRemoved()) {
            continue;  // the diff takes a removed membership as an absent one
        }
        // The compact form rebuilds each key from the vector's owner path and name. A key that
        // differs from that could not be recovered and the next diff would see a false erase and
        // insert, so the whole map is kept and the partial list is discarded.
        if (!isKeyOf(key, membership)) {
            entry.seenAsRead = std::make_unique<MembershipMap>(memberships);
            return;
        }
        VlRsRefVector& vector =
            vectorOf(entryOf(membership.getVectorPath()), membership.getVectorName());
        seen.push_back({&vector, membership.getRank()});
    }
    // Held for as long as the object lives: no spare capacity.
    entry.seen = std::vector<VlRsListing>(seen.begin(), seen.end());
}

MembershipMap VlResultSet::announcedMemberships(const VlRsObject& entry) const {
    if (entry.seenAsRead) {
        return *entry.seenAsRead;
    }
    MembershipMap memberships;
    for (const VlRsListing& listing : entry.seen) {
        VlRefVectorMembership membership(listing.vector->owner->path, listing.vector->name,
                                         listing.rank);
        // Taken before the membership is moved into the map. Removed memberships are missing from
        // a map rebuilt this way, which the diff treats no differently.
        std::u16string key = membership.getKey();
        memberships.emplace(std::move(key), std::move(membership));
    }
    return memberships;
}

void VlResultSet::applyMembershipChange(VlRsObject& entry,
                                        const VlRefVectorMembership& oldMembership,
                                        const VlRefVectorMembership& newMembership,
                                        int32_t changeType) {
    // The owner may have no live object yet. The listing below is updated all the same, as it is
    // for an unopened vector; only the callbacks are left out, and deliverAdd catches up once the
    // owner arrives.
    VlRsObject& owner = entryOf(newMembership.getVectorPath());
    VlRsRefVector& vector = vectorOf(owner, oldMembership.getVectorName());
    VectorChange change;
    change.owner = owner.object.get();
    change.name = &vector.name;
    change.member = entry.object.get();
    change.changeType = changeType;
    change.newKey = {newMembership.getRank(), entry.path};
    change.oldKey = {oldMembership.getRank(), entry.path};

    if (vector.opened) {
        fanOutVector(Kind::kBefore, change);
    }
    // Inserts skip the drop and erases skip the placing; a move does both. A move from rank 4 to
    // rank 2 drops the key at 4 and lists the object at 2, after the "before" call and ahead of
    // the other two.
    if (changeType != VlResultSetListener::kInsert) {
        dropMember(vector, entry, oldMembership.getRank());
    }
    if (changeType != VlResultSetListener::kErase) {
        placeMember(vector, entry, newMembership.getRank());
    }
    if (vector.opened) {
        fanOutVector(Kind::kChange, change);
        fanOutVector(Kind::kAfter, change);
    }
}

void VlResultSet::reconcileMemberKeys(VlRsObject& entry) {
    if (!entry.object) {
        dropFromAllVectors(entry);
        return;
    }
    // The applied state is the store's, and the object now carries it: list the object where
    // its memberships say (local changes the store did not take are undone here, silently, as
    // listeners never heard of them).
    std::set<VlRsRefVector*> named;
    // Read from the object again, as callbacks have run since the caller's copy was made.
    const MembershipMap memberships = countedMemberships(*entry.object);
    for (const auto& [key, membership] : memberships) {
        if (membership.isRemoved()) {
            continue;
        }
        VlRsRefVector& vector =
            vectorOf(entryOf(membership.getVectorPath()), membership.getVectorName());
        named.insert(&vector);
        // Listed at V1 rank 3 and V2 rank 5, with memberships V1 rank 4 and V3 rank 1: this loop
        // re-ranks V1 and adds V3, and the next one drops V2. A listing already at the right rank
        // is left alone.
        const VlRsListing* listed = entry.listingIn(&vector);
        if (listed == nullptr || listed->rank != membership.getRank()) {
            placeMember(vector, entry, membership.getRank());
        }
    }
    for (auto listed = entry.memberKeys.begin(); listed != entry.memberKeys.end();) {
        if (named.count(listed->vector) == 0) {
            // A listing exists on both sides, in the vector's members and in the entry's own keys,
            // and both must go together. The vector's side goes first because its key is built
            // from the listing erased next.
            listed->vector->members.erase(VlRsMemberKey{listed->rank, &entry});
            listed = entry.memberKeys.erase(listed);
        } else {
            ++listed;
        }
    }
}

MembershipMap VlResultSet::countedMemberships(const VlDatastoreObject& object) const {
    // A copy is filtered; the object keeps all its memberships, including those that do not count
    // here.
    MembershipMap memberships = object.getMemberships();
    const VlPath& path = object.getPath();
    const int64_t bucket = path.getBucketId();
    std::erase_if(memberships, [&](const auto& keyed) {
        const VlRefVectorMembership& membership = keyed.second;
        // Returning false keeps the membership. Removed ones stay in the map because later steps
        // skip them anyway.
        if (membership.isRemoved() || membership.getVectorPath().getBucketId() == bucket) {
            return false;
        }
        // Both conditions must hold. If the session's bucket is 10, an object in bucket 10 may
        // join a vector in bucket 20 when its type is admitted, but an object in bucket 30 never
        // joins a vector in bucket 10.
        const bool counted = membership.admitsFromAnotherBucket(object.getObjectType()) &&
                             bucket == m_session.getPath().getBucketId();
        if (!counted) {
            VL_LOG(resultSetLog(), kLogDebug2,
                   u"not a member: " << path.getText() << u" of " << keyed.first
                                     << u" (another bucket)");
        }
        return !counted;
    });
    return memberships;
}

// ---- Fan-out ----

template <class Call>
void VlResultSet::callEach(Call call) {
    assert(m_lock.heldByCurrentThread());
    // By index: a listener may register another from its callback.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        // Caught per listener, so one that throws neither keeps the rest from being told nor
        // interrupts the delivery halfway.
        try {
            call(*m_listeners[i]);
        } catch (const VlException& e) {
            VL_LOG(resultSetLog(), kLogCritical, u"Unhandled Exception thrown by callback: " << e);
        } catch (const std::exception& e) {
            VL_LOG(resultSetLog(), kLogCritical,
                   u"Unhandled Exception thrown by callback: " << e.what());
        }
    }
}

void VlResultSet::fanOutObject(Kind kind, VlDatastoreObject* object, bool flag) {
    callEach([&](VlResultSetListener& listener) {
        switch (kind) {
            case Kind::kAdd:
                listener.handleAdd(object, flag);
                break;
            case Kind::kUpdate:
                listener.handleUpdate(object, flag);
                break;
            default:
                listener.handleRemove(object, flag);
                break;
        }
    });
}

void VlResultSet::fanOutUpdatesComplete() {
    callEach([](VlResultSetListener& listener) { listener.updatesComplete(); });
}

void VlResultSet::fanOutVector(Kind kind, const VectorChange& change) {
    // A missing owner is an ordinary case: members can be delivered before the object whose vector
    // they belong to.
    if (change.owner == nullptr || change.name == nullptr || change.name->empty() ||
        change.member == nullptr) {
        return;
    }
    using Callback =
        void (VlResultSetListener::*)(VlDatastoreObject*, const std::u16string&, VlDatastoreObject*,
                                      int32_t, const VlRankedRef&, const VlRankedRef&, bool);
    const Callback callback = kind == Kind::kBefore   ? &VlResultSetListener::beforeRefVectorChange
                              : kind == Kind::kChange ? &VlResultSetListener::refVectorChange
                                                      : &VlResultSetListener::afterRefVectorChange;
    callEach([&](VlResultSetListener& listener) {
        (listener.*callback)(change.owner, *change.name, change.member, change.changeType,
                             change.newKey, change.oldKey, change.flag);
    });
}
