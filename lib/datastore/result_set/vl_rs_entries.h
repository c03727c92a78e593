// The per-path and per-vector state a result set keeps (shared with reference vectors).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/result_set/vl_ranked_ref.h"
#include "framework/path/vl_path.h"

struct VlRsRefVector;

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
    // The object's memberships as last announced.
    VlDatastoreObject::MembershipMap seen;
    // The vectors this object owns, by name.
    VectorMap vectors;
    // Memberships inserted through a vector and not yet seen in an update.
    VlDatastoreObject::MembershipMap pending;
    // The key under which the object is listed in each vector that lists it. Invariant: a
    // vector lists an object at most once, under the key kept here.
    std::map<VlRsRefVector*, VlRankedRef> memberKeys;
};

// One vector of one owner. Shared by every handle of the same owner and name.
struct VlRsRefVector {
    using MemberMap = std::map<VlRankedRef, VlDatastoreObject*, VlRankedRefLess>;

    VlRsRefVector(VlRsObject* ownerEntry, std::u16string vectorName)
        : owner(ownerEntry), name(std::move(vectorName)) {}

    VlRsObject* owner;  // borrowed: entries live as long as the result set
    std::u16string name;
    // Listeners hear of the vector's changes only while it is opened.
    bool opened = false;
    // Rank key -> the member's live object (borrowed from the member's entry). Invariant: every
    // object here is the live object of its key's path.
    MemberMap members;
};
