// The per-path and per-vector state a result set keeps (shared with reference vectors).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/result_set/vl_ranked_ref.h"
#include "framework/path/vl_path.h"

struct VlRsRefVector;

// A vector that lists an object, and the object's rank there.
struct VlRsListing {
    VlRsRefVector* vector = nullptr;  // borrowed: vectors live as long as the result set
    uint32_t rank = 0;
};

// One path the result set has seen. Created on first use and kept until the result set goes;
// its object comes and goes. Guarded by the result set's lock. (The path's save counter is kept
// apart, under a lock of its own, so that the save worker never needs the result set's lock.)
struct VlRsObject {
    using VectorMap = std::map<std::u16string, std::shared_ptr<VlRsRefVector>>;

    explicit VlRsObject(VlPath entryPath) : path(std::move(entryPath)) {}

    // Never changes: the result set's map is keyed by a view of its text.
    const VlPath path;
    // The live object, or none (not yet arrived, or removed).
    std::unique_ptr<VlDatastoreObject> object;
    // The object's live memberships as last announced, in the order of their keys: the vector
    // and rank of each, which is all the next diff reads of them (it rebuilds the memberships).
    std::vector<VlRsListing> seen;
    // The memberships as last announced, kept whole instead when one of their keys is not the
    // one its vector gives (a record written elsewhere): the diff pairs memberships by key.
    std::unique_ptr<VlDatastoreObject::MembershipMap> seenAsRead;
    // The vectors this object owns, by name; none until one is asked for (most objects own
    // none, and every path the result set has seen has an entry).
    std::unique_ptr<VectorMap> vectors;
    // Memberships inserted through a vector and not yet seen in an update; none when there are
    // none.
    std::unique_ptr<VlDatastoreObject::MembershipMap> pending;
    // The rank at which the object is listed in each vector that lists it (its key there is
    // that rank and this entry's path), in no order: an object is listed in a few vectors at
    // most. Invariant: a vector lists an object at most once, at the rank kept here.
    std::vector<VlRsListing> memberKeys;

    // The object's listing in the vector, or nullptr when the vector does not list it.
    VlRsListing* listingIn(const VlRsRefVector* vector) {
        for (VlRsListing& listing : memberKeys) {
            if (listing.vector == vector) {
                return &listing;
            }
        }
        return nullptr;
    }
};

// A member's key in a vector's member map: its rank and its entry, whose path orders members of
// equal rank. It refers to the entry's own path rather than copying it: entries live as long as
// the result set, and so longer than any vector's members.
struct VlRsMemberKey {
    uint32_t rank = 0;
    VlRsObject* entry = nullptr;

    const VlPath& path() const { return entry->path; }
    // The key as handles and listeners see it.
    VlRankedRef ref() const { return {rank, entry->path}; }
};

// The order of VlRankedRefLess (rank, then path text), between member keys and ranked references
// alike, so a ranked reference finds its place among the members.
struct VlRsMemberKeyLess {
    using is_transparent = void;

    bool operator()(const VlRsMemberKey& a, const VlRsMemberKey& b) const {
        return lessByRankThenPath(a.rank, a.path(), b.rank, b.path());
    }
    bool operator()(const VlRsMemberKey& a, const VlRankedRef& b) const {
        return lessByRankThenPath(a.rank, a.path(), b.rank, b.path);
    }
    bool operator()(const VlRankedRef& a, const VlRsMemberKey& b) const {
        return lessByRankThenPath(a.rank, a.path, b.rank, b.path());
    }
};

// One vector of one owner. Shared by every handle of the same owner and name.
struct VlRsRefVector {
    using MemberMap = std::map<VlRsMemberKey, VlDatastoreObject*, VlRsMemberKeyLess>;

    VlRsRefVector(VlRsObject* ownerEntry, std::u16string vectorName)
        : owner(ownerEntry), name(std::move(vectorName)) {}

    VlRsObject* owner;  // borrowed: entries live as long as the result set
    std::u16string name;
    // Listeners hear of the vector's changes only while it is opened.
    bool opened = false;
    // Rank key -> the member's live object (borrowed from the member's entry). Invariant: every
    // object here is the live object of its key's entry.
    MemberMap members;
};
