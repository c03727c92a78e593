// VlRefVector: binding, queries, changes and rank reservation.
#include "datastore/result_set/vl_ref_vector.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <mutex>
#include <optional>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/result_set/vl_rank_planner.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_result_set_listener.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"

namespace {

// The function-local static looks the logger up at the first call, not during static
// initialisation, and keeps it for later calls.
VlLogger* refVectorLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.ref_vector");
    return s_log;
}

// A handle starts at kUnbound, gets kByOwner or kByPath from its factory, and becomes kResolved
// when resolve() first finds its vector.
enum Binding : int32_t { kUnbound = 0, kByOwner = 1, kByPath = 2, kResolved = 3 };

using MemberMap = VlRsRefVector::MemberMap;

// Throws (and logs, with this line's location) the vector error `message`.
#define VL_REF_VECTOR_FAIL(message) VL_THROW(refVectorLog(), VlRefVectorException(message))

// One bracket per member in map order, holding index, rank and path: a first member of rank 1024
// and path "a" gives "[0 1024 a]".
std::u16string dumpMembers(const MemberMap& members) {
    std::u16string out;
    size_t index = 0;
    for (const auto& [key, member] : members) {
        VlLogMsg item;
        item << u"[" << index++ << u" " << key.rank << u" " << key.path().getText() << u"]";
        out += item.view();
    }
    return out;
}

// One (gain,count) pair per entry. With lower neighbours at 2048 and then 1024, the left table
// starts "(-1,0)(1022,1)": passing no member gains -1, and passing the one at 2048 adds the 1023
// free ranks below it.
std::u16string dumpCosts(const vl_rank::CostTable& table) {
    VlLogMsg out;
    for (const vl_rank::CostEntry& entry : table) {
        out << u"(" << entry.gain << u"," << entry.count << u")";
    }
    return std::u16string(out.view());
}

}  // namespace

VlRefVectorException::VlRefVectorException(std::u16string message)
    : VlException(u"VlRefVectorException") {
    setMessage(std::move(message));
}

// The handle's state; iterators borrow the handle.
struct VlRefVector::State {
    int32_t binding = kUnbound;
    VlDatastoreObject* owner = nullptr;  // borrowed (bound by owner)
    std::u16string name;
    // A pointer to the holder's own pointer, read again on every use, so a result set that is gone
    // or replaced shows up there. The plain resultSet below remembers which one was resolved, for
    // requireResultSet() to compare with.
    VlResultSet** handle = nullptr;  // bound by path, or resolved
    VlResultSet* resultSet = nullptr;
    VlPath ownerPath;
    VlRsObject* ownerEntry = nullptr;
    VlRsRefVector* vector = nullptr;
};

// The resolved vector with its result set's lock held for the scope's life.
class VlRefVector::Scope {
  public:
    // The members initialise in declaration order, and the locking relies on it: the result set
    // must be known before its lock can be taken, and resolve() must run with the lock held
    // because it looks up entries. Keep m_guard declared between the two references. If resolve()
    // throws, the guard already built releases the lock.
    explicit Scope(const VlRefVector& handle)
        : resultSet(handle.requireResultSet()),
          m_guard(resultSet.m_lock),
          vector(handle.resolve(resultSet)) {}

    VlResultSet& resultSet;

  private:
    std::lock_guard<VlRecursiveMutex> m_guard;

  public:
    VlRsRefVector& vector;
};

// ---- Creation and binding ----

VlRefVector::VlRefVector() : m_state(std::make_unique<State>()) {}

// Defined here and not in the header because the unique_ptr to State needs the complete type to
// delete it.
VlRefVector::~VlRefVector() = default;

// Only stores the owner and the name. Path, result set and vector are looked up by the first
// Scope, so creating the handle neither locks nor throws for an owner that has no result set yet.
std::unique_ptr<VlRefVector> VlRefVector::createBound(VlDatastoreObject* owner,
                                                      const std::u16string& name) {
    auto vector = std::make_unique<VlRefVector>();
    vector->m_state->binding = kByOwner;
    vector->m_state->owner = owner;
    vector->m_state->name = name;
    return vector;
}

std::unique_ptr<VlRefVector> VlRefVector::create(const VlPath& ownerPath,
                                                 const std::u16string& name,
                                                 VlResultSet** resultSetHandle) {
    auto vector = std::make_unique<VlRefVector>();
    vector->m_state->binding = kByPath;
    vector->m_state->ownerPath = ownerPath;
    vector->m_state->name = name;
    vector->m_state->handle = resultSetHandle;
    return vector;
}

// Before resolving, an owner-bound handle asks its owner each time. Afterwards it uses the handle
// that resolve() stored, and the owner pointer is no longer read.
VlResultSet** VlRefVector::getResultSetHandle() const {
    switch (m_state->binding) {
        case kByOwner:
            return m_state->owner != nullptr ? m_state->owner->getResultSetHandle() : nullptr;
        case kByPath:
        case kResolved:
            return m_state->handle;
        default:
            return nullptr;
    }
}

const std::u16string& VlRefVector::getName() const {
    return m_state->name;
}

VlResultSet* VlRefVector::reachableResultSet() const {
    VlResultSet** handle = getResultSetHandle();
    return handle != nullptr ? *handle : nullptr;
}

// Runs before the lock is taken, since it finds the object that holds the lock. Each way of being
// unusable throws with its own message, so callers get a valid reference or an exception.
VlResultSet& VlRefVector::requireResultSet() const {
    const State& state = *m_state;
    if (state.binding == kUnbound) {
        VL_REF_VECTOR_FAIL(u"ref vector is unbound");
    }
    if (state.binding == kByOwner && state.owner == nullptr) {
        VL_REF_VECTOR_FAIL(u"ref vector owner object is invalid");
    }
    VlResultSet* resultSet = reachableResultSet();
    // A resolved handle whose result set went away (or was replaced) is bound to none.
    if (resultSet == nullptr || (state.binding == kResolved && resultSet != state.resultSet)) {
        VL_REF_VECTOR_FAIL(u"ref vector is not bound to a result set");
    }
    return *resultSet;
}

// Needs the result set's lock held. The first call finds the owner's entry and the vector and
// caches both; later calls return the cached vector, which requireResultSet() has already tied to
// the same result set.
VlRsRefVector& VlRefVector::resolve(VlResultSet& resultSet) const {
    State& state = *m_state;
    if (state.binding == kResolved) {
        return *state.vector;
    }
    if (state.binding == kByOwner) {
        state.ownerPath = state.owner->getPath();
        state.handle = state.owner->getResultSetHandle();
    }
    if (state.ownerPath.empty()) {
        VL_REF_VECTOR_FAIL(u"ref vector owner path is invalid");
    }
    state.resultSet = &resultSet;
    state.ownerEntry = &resultSet.entryOf(state.ownerPath);
    state.vector = &resultSet.vectorOf(*state.ownerEntry, state.name);
    // Set last, so that a throw above leaves the former binding and the next call looks everything
    // up again.
    state.binding = kResolved;
    return *state.vector;
}

// Changes and getKey() insist on an opened vector; size(), find(), reserve() and the iterators
// work on a closed one too.
void VlRefVector::requireOpened(const VlRsRefVector& vector) {
    if (!vector.opened) {
        VL_REF_VECTOR_FAIL(u"ref vector is not opened");
    }
}

// ---- Queries ----

void VlRefVector::open() {
    Scope scope(*this);
    // The old flag is kept because only the change from closed to opened announces the members. A
    // second open() stays silent, as does opening an empty vector or one whose owner is still
    // being added.
    const bool wasOpened = scope.vector.opened;
    scope.vector.opened = true;
    if (wasOpened || scope.vector.members.empty() ||
        scope.resultSet.isBeingAdded(*scope.vector.owner)) {
        return;
    }
    // The members already present are announced as one insert, passing through the before, change
    // and after kinds in that order, all under the lock held by the scope.
    for (VlResultSet::Kind kind :
         {VlResultSet::Kind::kBefore, VlResultSet::Kind::kChange, VlResultSet::Kind::kAfter}) {
        scope.resultSet.announceVector(scope.vector, VlResultSetListener::kInsert, kind);
    }
}

// Closing a handle that has no result set is a quiet no-op; without this test the Scope would
// throw. isOpen() answers false for the same case.
void VlRefVector::close() {
    if (m_state->binding == kUnbound || reachableResultSet() == nullptr) {
        return;
    }
    Scope scope(*this);
    scope.vector.opened = false;
}

bool VlRefVector::isOpen() const {
    if (m_state->binding == kUnbound || reachableResultSet() == nullptr) {
        return false;
    }
    Scope scope(*this);
    return scope.vector.opened;
}

size_t VlRefVector::size() const {
    Scope scope(*this);
    return scope.vector.members.size();
}

// A null object becomes the empty path, for which find() logs an error and returns the end, so the
// answer is false.
bool VlRefVector::contains(VlDatastoreObject* object) const {
    return !find(object != nullptr ? object->getPath() : VlPath()).isEnd();
}

VlRefVector::iterator VlRefVector::find(VlDatastoreObject* object) const {
    return find(object != nullptr ? object->getPath() : VlPath());
}

VlRefVector::iterator VlRefVector::find(const VlPath& path) const {
    Scope scope(*this);
    VlRsObject* entry = path.empty() ? nullptr : scope.resultSet.findEntry(path);
    if (entry == nullptr || !entry->object) {
        VL_LOG_AT(refVectorLog(), kLogError,
                  u"find called with object that is not in the result set");
        return positionOf(true, {});
    }
    // The entry knows its own listing in this vector, so the rank comes from there without a walk
    // over the members. An object that is in the result set but not in this vector gives the end
    // without an error being logged.
    const VlRsListing* listed = entry->listingIn(&scope.vector);
    if (listed == nullptr) {
        return positionOf(true, {});
    }
    return positionOf(false, {listed->rank, entry->path});
}

VlRankedRef VlRefVector::getKey(VlDatastoreObject* object) const {
    Scope scope(*this);
    requireOpened(scope.vector);
    const VlPath path = object != nullptr ? object->getPath() : VlPath();
    VlRsObject* entry = path.empty() ? nullptr : scope.resultSet.findEntry(path);
    if (entry == nullptr || !entry->object) {
        VL_LOG_AT(refVectorLog(), kLogError,
                  u"getKey called with object that is not in the result set");
        return {};
    }
    const VlRsListing* listed = entry->listingIn(&scope.vector);
    // A non-member gives the default key, rank 0 with an empty path. Members sit on ranks above 0,
    // so it cannot be mistaken for a member's key.
    return listed != nullptr ? VlRankedRef{listed->rank, entry->path} : VlRankedRef{};
}

VlRefVector::iterator VlRefVector::begin() const {
    Scope scope(*this);
    const MemberMap& members = scope.vector.members;
    return members.empty() ? positionOf(true, {}) : positionOf(false, members.begin()->first.ref());
}

VlRefVector::iterator VlRefVector::end() const {
    Scope scope(*this);
    return positionOf(true, {});
}

// A position stores the handle and a key, not a map iterator, so it can outlive changes to the
// map; seek() finds the place again on each use. End positions drop the key and stay the end
// however many members are added later.
VlRefVector::iterator VlRefVector::positionOf(bool atEnd, const VlRankedRef& key) const {
    return iterator(this, atEnd, atEnd ? VlRankedRef{} : key);
}

// ---- Changes ----

template <class Change>
int32_t VlRefVector::change(bool synchronous, Change body) {
    VlResultSet* resultSet = nullptr;
    std::vector<VlResultSet::SyncSave> later;
    {
        Scope scope(*this);
        requireOpened(scope.vector);
        std::vector<VlDatastoreObject*> changed;
        body(scope.resultSet, scope.vector, changed);
        later = scope.resultSet.saveChangedMembers(changed, synchronous);
        resultSet = &scope.resultSet;
    }
    return resultSet->runSyncSaves(std::move(later));
}

int32_t VlRefVector::insert(VlDatastoreObject* object, const iterator& before, bool synchronous) {
    return insert(object != nullptr ? object->getPath() : VlPath(), before, synchronous);
}

int32_t VlRefVector::insert(const VlPath& path, const iterator& before, bool synchronous) {
    // Called only for its check: an iterator without a vector throws here, before the lock is
    // taken and before anything changes. erase(), move() and reserve() do the same.
    before.owner();
    return change(synchronous, [&](VlResultSet& resultSet, VlRsRefVector& vector,
                                   std::vector<VlDatastoreObject*>& changed) {
        insertLocked(resultSet, vector, path, before, changed);
    });
}

int32_t VlRefVector::append(VlDatastoreObject* object, bool synchronous) {
    // The end position holds no key, so the object goes behind whatever is last when the insert
    // takes the lock, even if members were added after end() returned.
    return insert(object, end(), synchronous);
}

int32_t VlRefVector::erase(const iterator& position, bool synchronous) {
    position.owner();
    return change(synchronous, [&](VlResultSet&, VlRsRefVector& vector,
                                   std::vector<VlDatastoreObject*>& changed) {
        eraseLocked(vector, position, &changed);
    });
}

int32_t VlRefVector::move(const iterator& before, const iterator& member, bool synchronous) {
    before.owner();
    member.owner();
    return change(synchronous, [&](VlResultSet& resultSet, VlRsRefVector& vector,
                                   std::vector<VlDatastoreObject*>& changed) {
        moveLocked(resultSet, vector, before, member, changed);
    });
}

int32_t VlRefVector::transfer(const iterator& member, VlRefVector& target, const iterator& before,
                              bool synchronous) {
    member.owner();
    // The target position must come from the very handle passed as target, not merely from another
    // handle on the same vector.
    if (&before.owner() != &target) {
        VL_REF_VECTOR_FAIL(u"The iterator is invalid");
    }
    if (&target == this) {
        return move(before, member, synchronous);
    }
    return change(synchronous, [&](VlResultSet& resultSet, VlRsRefVector& vector,
                                   std::vector<VlDatastoreObject*>& changed) {
        // Only this vector's result set is locked here. The target is resolved under that same
        // lock, which is valid only if both handles share the result set.
        if (&target.requireResultSet() != &resultSet) {
            VL_REF_VECTOR_FAIL(u"ref vectors of two result sets");
        }
        VlRsRefVector& to = target.resolve(resultSet);
        requireOpened(to);
        const auto moving = seek(vector, member);
        if (moving == vector.members.end()) {
            VL_LOG_AT(refVectorLog(), kLogError, u"attempt to erase end");
            return;
        }
        // Object and path are copied out first, because eraseLocked() removes the map element that
        // `moving` points to.
        VlDatastoreObject* object = moving->second;
        const VlPath path = moving->first.path();
        // Both memberships are the member's own: it is saved once, after the members the insert
        // renumbered, with its old place gone and its new one taken.
        eraseLocked(vector, member, nullptr);
        target.insertLocked(resultSet, to, path, before, changed);
        // Usually insertLocked() has added the object already. If the target listed it at the
        // wanted place, though, moveLocked() returns without adding it, and the removal from this
        // vector would go unsaved. The search avoids a second entry in the first case and supplies
        // the missing one in the second.
        if (std::find(changed.begin(), changed.end(), object) == changed.end()) {
            changed.push_back(object);
        }
    });
}

// Unlike change(), this saves nothing: renumbered members are appended to `changed` for the caller
// to save. The two ranks returned are exclusive bounds. Nothing marks the ranks between them as
// taken, so they stay free only while no other insert gets in.
std::pair<uint32_t, uint32_t> VlRefVector::reserve(const iterator& before, uint32_t count,
                                                   std::vector<VlDatastoreObject*>& changed) {
    before.owner();
    Scope scope(*this);
    return reserveLocked(scope.resultSet, scope.vector, before, count, changed);
}

// With a `mayRenumber` that refuses members, the bounds may belong to another position near
// `before`, so the caller must use the returned ranks and not assume the place it asked for.
std::pair<uint32_t, uint32_t> VlRefVector::reserve(const iterator& before, uint32_t count,
                                                   std::vector<VlDatastoreObject*>& changed,
                                                   const MayRenumber& mayRenumber) {
    before.owner();
    Scope scope(*this);
    return reserveLocked(scope.resultSet, scope.vector, before, count, changed, mayRenumber);
}

void VlRefVector::insertLocked(VlResultSet& resultSet, VlRsRefVector& vector, const VlPath& path,
                               const iterator& before, std::vector<VlDatastoreObject*>& changed) {
    VlRsObject* entry = path.empty() ? nullptr : &resultSet.entryOf(path);
    // An entry can exist without an object, so both the empty path and an entry with no object are
    // rejected before any rank is reserved.
    if (entry == nullptr || !entry->object) {
        VL_LOG_AT(refVectorLog(), kLogError,
                  u"insert called with object that is not in the result set");
        return;
    }
    const VlRsListing* listed = entry->listingIn(&vector);
    if (listed != nullptr) {
        // Already a member: listing it twice would give the vector a wrong size until the
        // store's echo arrived, so it moves instead.
        moveLocked(resultSet, vector, before, positionOf(false, {listed->rank, entry->path}),
                   changed);
        return;
    }
    // Reserving may renumber neighbours and append them to `changed`, so they come before the new
    // member, which is added at the end.
    const auto [lower, upper] = reserveLocked(resultSet, vector, before, 1, changed);
    assert(vl_rank::freeRanks(lower, upper) >= 1);
    // In an empty vector the bounds are 0 and kTopRank, a wide gap, so the first member gets rank
    // 1024. Further appends get 2048, 3072 and so on, each leaving 1023 free ranks below it for
    // later inserts.
    const uint32_t rank = vl_rank::insertRank(lower, upper);
    // The new rank is recorded three times: in the vector's map, in the object's own memberships
    // and in the entry's pending map, which is created when first needed. All three must carry the
    // same rank.
    resultSet.placeMember(vector, *entry, rank);
    entry->object->addMembership(m_state->ownerPath, vector.name, rank);
    VlRefVectorMembership membership(m_state->ownerPath, vector.name, rank);
    if (!entry->pending) {
        entry->pending = std::make_unique<VlDatastoreObject::MembershipMap>();
    }
    (*entry->pending)[membership.getKey()] = membership;
    VL_LOG(refVectorLog(), kLogDebug2, u"new rank is " << rank);
    changed.push_back(entry->object.get());
}

// A null `changed` means the caller is relocating the member and sees to its saving. The scope
// must have resolved the handle, because the owner path and result set are read from its state.
void VlRefVector::eraseLocked(VlRsRefVector& vector, const iterator& position,
                              std::vector<VlDatastoreObject*>* changed) {
    auto found = seek(vector, position);
    if (found == vector.members.end()) {
        VL_LOG_AT(refVectorLog(), kLogError, u"attempt to erase end");
        return;
    }
    VlDatastoreObject* member = found->second;
    // A copy, because dropMember() takes the element out of the map and a reference into it would
    // dangle.
    const VlRsMemberKey key = found->first;
    member->markMembershipRemoved(m_state->ownerPath, vector.name);
    m_state->resultSet->dropMember(vector, *key.entry, key.rank);
    if (changed != nullptr) {
        changed->push_back(member);
    }
}

void VlRefVector::moveLocked(VlResultSet& resultSet, VlRsRefVector& vector, const iterator& before,
                             const iterator& member, std::vector<VlDatastoreObject*>& changed) {
    const MemberMap& members = vector.members;
    auto moving = seek(vector, member);
    auto target = seek(vector, before);
    // Placing a member before itself or before its successor changes nothing: in A B C, moving B
    // before B or before C keeps the order. Returning here spares the new rank and the save.
    if (moving != members.end() && (moving == target || std::next(moving) == target)) {
        return;  // already there
    }
    // Copied before the erase frees the key. If `member` is at the end the path stays empty, and
    // the two calls below log an error each and change nothing.
    const VlPath path = moving != members.end() ? moving->first.path() : VlPath();
    // The erase has to come first: insertLocked() sends a member that is still listed back to this
    // method. `before` stays usable because it is sought again by key, and the test above made
    // sure that it is not the erased member.
    eraseLocked(vector, member, nullptr);
    insertLocked(resultSet, vector, path, before, changed);
}

namespace {

// The position nearest to `node` (counted in members; the later one first on a tie) whose
// neighbours leave `count` free ranks; `node` itself when no position has that many.
VlRsRefVector::MemberMap::iterator nearestRoom(VlRsRefVector::MemberMap& members,
                                               VlRsRefVector::MemberMap::iterator node,
                                               uint32_t count) {
    using It = VlRsRefVector::MemberMap::iterator;
    // A position stands for the gap just below it, with 0 and kTopRank as the outer bounds, so the
    // end position is a candidate as well.
    auto roomAt = [&](It p) {
        const uint32_t lower = p == members.begin() ? 0u : std::prev(p)->first.rank;
        const uint32_t upper = p == members.end() ? vl_rank::kTopRank : p->first.rank;
        return vl_rank::freeRanks(lower, upper) >= static_cast<int64_t>(count);
    };
    It later = node;
    It earlier = node;
    // Each round goes one position further on both sides. With ranks 5, 6, 7, 20, `node` at 6 and
    // a count of 1, the later gap between 6 and 7 has no free rank, while the earlier one between
    // 0 and 5 has 4, so the position of 5 is returned. `node` itself is not tested, as the caller
    // has found it too narrow.
    while (later != members.end() || earlier != members.begin()) {
        if (later != members.end()) {
            ++later;
            if (roomAt(later)) {
                return later;
            }
        }
        if (earlier != members.begin()) {
            --earlier;
            if (roomAt(earlier)) {
                return earlier;
            }
        }
    }
    return node;
}

}  // namespace

// Returns the exclusive bounds of a gap meant to hold `count` ranks. If the gap below `before` is
// wide enough nothing moves. Otherwise the cheapest range around it is planned and renumbered, or,
// if refused members prevent that, a nearby gap is taken.
std::pair<uint32_t, uint32_t> VlRefVector::reserveLocked(VlResultSet& resultSet,
                                                         VlRsRefVector& vector,
                                                         const iterator& before, uint32_t count,
                                                         std::vector<VlDatastoreObject*>& changed,
                                                         const MayRenumber& mayRenumber) {
    MemberMap& members = vector.members;
    VlLogger* log = refVectorLog();
    VL_LOG(log, kLogDebug2, u"reserve " << count);
    VL_LOG(log, kLogDebug3, u"members (before) " << dumpMembers(members));
    auto node = seek(vector, before);
    VL_LOG(log, kLogDebug2, u"before is " << std::distance(members.begin(), node));

    auto rankAt = [&](MemberMap::iterator p) {
        return p == members.end() ? vl_rank::kTopRank : p->first.rank;
    };
    auto rankBefore = [&](MemberMap::iterator p) {
        return p == members.begin() ? 0u : std::prev(p)->first.rank;
    };
    const int64_t free = vl_rank::freeRanks(rankBefore(node), rankAt(node));
    VL_LOG(log, kLogDebug2, u"ranksFree is " << free);
    // Between ranks 10 and 11 there are 0 free ranks. One insert lacks 1, which is raised to 1024,
    // so the renumbering makes room for later inserts too.
    const int64_t shortfall = vl_rank::shortfall(count, free);
    VL_LOG(log, kLogDebug2, u"moreRanksNeeded is " << shortfall);

    if (shortfall > 0) {
        auto rankOf = [](const MemberMap::value_type& member) -> int64_t {
            return member.first.rank;
        };
        auto movable = [&](const MemberMap::value_type& member) {
            return !mayRenumber || mayRenumber(*member.second);
        };
        // Builds both cost tables for one target and picks a range. It is a lambda because a
        // refusal by `mayRenumber` can call for a second, smaller target.
        auto plan = [&](int64_t wanted) {
            const vl_rank::CostTable left =
                vl_rank::leftCosts(members.begin(), node, rankOf, wanted, movable);
            const vl_rank::CostTable right =
                vl_rank::rightCosts(node, members.end(), rankOf, wanted, movable);
            VL_LOG(log, kLogDebug2, u"left costs " << dumpCosts(left));
            VL_LOG(log, kLogDebug2, u"right costs " << dumpCosts(right));
            return vl_rank::findRange(left, right, wanted);
        };
        std::optional<vl_rank::RangePlan> range = plan(shortfall);
        // Members that may not move can leave less than the usual margin around the position:
        // then just what the insert lacks.
        if (!range && mayRenumber) {
            // This is positive, since the branch is entered only when ranks are lacking. In the
            // example of ranks 10 and 11 it asks for 1 instead of 1024.
            range = plan(static_cast<int64_t>(count) - free);
        }
        if (range || !mayRenumber) {
            // Without any room at all the empty range leaves the members as they are.
            const vl_rank::RangePlan chosen = range.value_or(vl_rank::RangePlan{});
            // The range is half-open: `first` is its first member and `last` the one after it.
            // With countRight 0, `last` is `node`, so the member at the insertion point keeps its
            // rank.
            auto first = std::prev(node, static_cast<std::ptrdiff_t>(chosen.countLeft));
            auto last = std::next(node, static_cast<std::ptrdiff_t>(chosen.countRight));
            VL_LOG(log, kLogDebug2,
                   u"save range is (" << std::distance(members.begin(), first) << u","
                                      << std::distance(members.begin(), last) << u")");
            // Re-keying can invalidate the old `node`, so the one returned by renumber() must
            // replace it.
            node = renumber(resultSet, vector, first, last, node, count, changed);
        } else {
            node = nearestRoom(members, node, count);
            VL_LOG(log, kLogDebug2,
                   u"no room without renumbering others; before is "
                       << std::distance(members.begin(), node));
        }
    }
    VL_LOG(log, kLogDebug3, u"members (after) " << dumpMembers(members));
    // Read again from the map, as renumbering or the choice of another position has changed the
    // neighbours since `free` was computed.
    const uint32_t lower = rankBefore(node);
    const uint32_t upper = rankAt(node);
    VL_LOG(log, kLogDebug3, u"free ranks are (" << lower << u"," << upper << u")");
    return {lower, upper};
}

template <class MemberIt>
MemberIt VlRefVector::renumber(VlResultSet& resultSet, VlRsRefVector& vector, MemberIt first,
                               MemberIt last, MemberIt node, uint32_t count,
                               std::vector<VlDatastoreObject*>& changed) {
    MemberMap& members = vector.members;
    // The bounds are the ranks of the nearest members outside the range, which stay put; they are
    // read before any member moves.
    const uint32_t lower = first == members.begin() ? 0u : std::prev(first)->first.rank;
    const uint32_t upper = last == members.end() ? vl_rank::kTopRank : last->first.rank;
    // Placing a member re-keys it, so the range is taken first. Entries outlive the vector's
    // members, so the keys may refer to them while they move.
    const std::vector<std::pair<VlRsMemberKey, VlDatastoreObject*>> range(first, last);
    const uint32_t step = vl_rank::renumberStep(lower, upper, count, range.size());
    // The insertion point is followed by key, because its map iterator does not survive its own
    // re-keying. It stays empty when the insert goes to the end.
    std::optional<VlRsMemberKey> insertionKey;
    if (node != members.end()) {
        insertionKey = node->first;
    }

    uint32_t rank = lower;
    for (const auto& [key, member] : range) {
        const bool atInsertion =
            insertionKey && key.rank == insertionKey->rank && key.entry == insertionKey->entry;
        // The member at the insertion point gets `count` extra ranks below it. From a lower bound
        // of 100 with step 1 and count 1, three members with the insert before the second get 101,
        // 103 and 104, leaving 102 free. For an insert after the range, the room is what remains
        // below `upper`.
        rank += step + (atInsertion ? count : 0);
        // The old membership is marked removed before the new rank is added under the same owner
        // path and vector name; the reverse order would mark the new one.
        member->markMembershipRemoved(m_state->ownerPath, vector.name);
        resultSet.placeMember(vector, *key.entry, rank);
        member->addMembership(m_state->ownerPath, vector.name, rank);
        if (atInsertion) {
            insertionKey = VlRsMemberKey{rank, key.entry};
        }
        changed.push_back(member);
    }
    // Finds the insertion point under its new key, or under its old one if it lay just after the
    // range.
    return insertionKey ? members.find(*insertionKey) : members.end();
}

// ---- Iterators ----

VlRsRefVector::MemberMap::iterator VlRefVector::seek(VlRsRefVector& vector,
                                                     const iterator& position) {
    // lower_bound makes a position whose member is gone mean the next one: with members 10, 20, 30
    // and 20 erased, a position on 20 now finds 30. After a renumbering, an old key can likewise
    // land on a different member.
    return position.m_bAtEnd ? vector.members.end() : vector.members.lower_bound(position.m_key);
}

VlRefVector::iterator::iterator(const VlRefVector* vector, bool atEnd, VlRankedRef key)
    : m_pVector(vector), m_bAtEnd(atEnd), m_key(std::move(key)) {}

const VlRefVector& VlRefVector::iterator::owner() const {
    if (m_pVector == nullptr) {
        VL_REF_VECTOR_FAIL(u"The iterator is invalid");
    }
    return *m_pVector;
}

// The end stays the end. If the member under the iterator was erased, seek() already yields its
// successor and the increment goes one further, so a loop that erases at its position should not
// also advance.
VlRefVector::iterator& VlRefVector::iterator::operator++() {
    Scope scope(owner());
    auto position = seek(scope.vector, *this);
    if (position != scope.vector.members.end()) {
        ++position;
    }
    m_bAtEnd = position == scope.vector.members.end();
    m_key = m_bAtEnd ? VlRankedRef{} : position->first.ref();
    return *this;
}

VlRefVector::iterator& VlRefVector::iterator::operator--() {
    Scope scope(owner());
    const MemberMap& members = scope.vector.members;
    auto position = seek(scope.vector, *this);
    // At the first member the iterator stays where it is. From the end it steps to the last
    // member, and in an empty vector it remains at the end.
    if (position != members.begin()) {
        --position;
    }
    m_bAtEnd = position == members.end();
    m_key = m_bAtEnd ? VlRankedRef{} : position->first.ref();
    return *this;
}

VlRefVector::iterator VlRefVector::iterator::operator++(int) {
    iterator old = *this;
    ++*this;
    return old;
}

VlRefVector::iterator VlRefVector::iterator::operator--(int) {
    iterator old = *this;
    --*this;
    return old;
}

// Gives null at the end instead of failing. The lock is held only during the call, so it does not
// protect later use of the pointer.
VlDatastoreObject* VlRefVector::iterator::operator*() const {
    Scope scope(owner());
    auto position = seek(scope.vector, *this);
    return position != scope.vector.members.end() ? position->second : nullptr;
}

VlPath VlRefVector::iterator::getPath() const {
    Scope scope(owner());
    auto position = seek(scope.vector, *this);
    if (position == scope.vector.members.end()) {
        return VlPath();
    }
    // A member can be listed with no object pointer; its path then comes from the map key.
    return position->second != nullptr ? position->second->getPath() : position->first.path();
}

VlRankedRef VlRefVector::iterator::getKey() const {
    Scope scope(owner());
    auto position = seek(scope.vector, *this);
    // The key of the member found now, which differs from the stored one if that member has gone.
    return position != scope.vector.members.end() ? position->first.ref() : VlRankedRef{};
}

bool VlRefVector::iterator::isEnd() const {
    Scope scope(owner());
    // The stored flag alone is not enough: a position whose key lies beyond the last remaining
    // member is at the end too.
    return seek(scope.vector, *this) == scope.vector.members.end();
}

int VlRefVector::iterator::compare(const iterator& other) const {
    const VlRefVector& mine = owner();
    const VlRefVector& theirs = other.owner();
    // Two handles may name the same vector, so differing handles are not yet a mismatch. Comparing
    // result sets first ensures that the second scope below only takes the same recursive lock
    // again and never the lock of another result set.
    if (&mine != &theirs && mine.reachableResultSet() != theirs.reachableResultSet()) {
        return -1;
    }
    Scope scope(mine);
    Scope otherScope(theirs);  // the same result set: its lock is held already
    if (&scope.vector != &otherScope.vector) {
        // Positions in different vectors give -1 in both directions, so -1 means "before" only
        // when both belong to one vector.
        return -1;
    }
    const MemberMap& members = scope.vector.members;
    auto here = seek(scope.vector, *this);
    auto there = seek(scope.vector, other);
    if (here == there) {
        return 0;
    }
    // The end sorts after every member, and both end cases must be settled before the keys are
    // read, because an end iterator has none.
    if (there == members.end()) {
        return -1;
    }
    if (here == members.end()) {
        return 1;
    }
    return VlRsMemberKeyLess()(here->first, there->first) ? -1 : 1;
}
