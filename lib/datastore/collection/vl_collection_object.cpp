/*
 * Keeps the handles of a collection's named reference vectors, saves its permission map and
 * reshare flag, and answers who it is shared with. The share queries lay the pending add and
 * remove requests over the share list, so a change not yet dealt with already shows in their
 * answers. They scan through findMember, whose visitor stops the walk by answering true or uses it
 * as a plain loop by answering false. Recipients are matched by exact string, so a request's
 * recip_name must be spelled like the element's recip_email.
 */
#include "datastore/collection/vl_collection_object.h"

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlCollectionObject, VlDatastoreObject);

namespace {

VlLogger* collectionLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.collection_object");
    return s_log;
}

// Calls visit(member) for each member of the vector that is a T, in rank order, until it
// answers true; answers that member (null when none).
template <class T, class Visit>
T* findMember(VlRefVector& vector, Visit visit) {
    // The pointer form of dynamic_cast gives null for a member of another class, so such a member
    // is passed over without an error.
    for (auto it = vector.begin(); it != vector.end(); ++it) {
        T* member = dynamic_cast<T*>(*it);
        if (member != nullptr && visit(*member)) {
            return member;
        }
    }
    return nullptr;
}

}  // namespace

// Asking for the five names creates their handles. The cached pointers stay good while the map
// grows, because the map holds each vector through a unique_ptr and drops none before the
// destructor.
VlCollectionObject::VlCollectionObject() {
    m_shareList = &getRefVector(kShareList);
    m_shareRecvInfo = &getRefVector(kShareRecvInfo);
    m_pendingShares = &getRefVector(kPendingShares);
    m_pendingUnshares = &getRefVector(kPendingUnshares);
    m_pendingAccessUpdates = &getRefVector(kPendingAccessUpdates);
}

VlCollectionObject::~VlCollectionObject() {
    // The handles are bound to this object, so they go while it is still whole; the five cached
    // pointers dangle from here on.
    m_refVectors.clear();
    m_permsetMap.clear();
}

void VlCollectionObject::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    vl_permset_map::exchange("permset_map", m_permsetMap, ex);
    // A load that throws for a missing flag has already replaced the base fields and the
    // permission map.
    X::exchangeBool("reshare", m_bReshare, ex);
}

VlRefVector& VlCollectionObject::getRefVector(const std::u16string& name) {
    // For a new name operator[] inserts a null handle, which the test below then fills; a known
    // name gets its existing handle back.
    std::unique_ptr<VlRefVector>& handle = m_refVectors[name];
    if (!handle) {
        handle = VlRefVector::createBound(this, name);
    }
    return *handle;
}

// Lists the names asked for so far, whether or not the vectors have members. Order is by code
// unit: the space puts "Pending Access Updates" before "PendingShares", then come
// "PendingUnshares", "ShareList" and "ShareRecvInfo".
std::vector<std::u16string> VlCollectionObject::getRefVectorNames() const {
    std::vector<std::u16string> names;
    for (const auto& [name, handle] : m_refVectors) {
        names.push_back(name);
    }
    return names;
}

VlShareListAddRequest* VlCollectionObject::findPendingAdd(const std::u16string& recipient) {
    if (!m_pendingShares->isOpen()) {
        return nullptr;
    }
    return findMember<VlShareListAddRequest>(
        *m_pendingShares,
        [&](const VlShareListAddRequest& request) { return request.getRecipName() == recipient; });
}

VlShareListRmvRequest* VlCollectionObject::findPendingRemove(const std::u16string& recipient) {
    if (!m_pendingUnshares->isOpen()) {
        return nullptr;
    }
    return findMember<VlShareListRmvRequest>(
        *m_pendingUnshares,
        [&](const VlShareListRmvRequest& request) { return request.getRecipName() == recipient; });
}

bool VlCollectionObject::isSharedWith(const std::u16string& recipient, bool includePending) {
    if (includePending) {
        // A pending add wins over a pending remove of the same recipient.
        if (findPendingAdd(recipient) != nullptr) {
            return true;
        }
        // Must come before the share list is read: the element is still there while its removal is
        // pending.
        if (findPendingRemove(recipient) != nullptr) {
            return false;
        }
    }
    return findMember<VlShareListElem>(*m_shareList, [&](const VlShareListElem& elem) {
               return elem.getRecipEmail() == recipient;
           }) != nullptr;
}

// With a and b in the share list, a pending remove of b and a pending add of c, the rows are a
// (not pending) and c (pending). A recipient with both an element and a pending add gets two rows.
void VlCollectionObject::getShares(std::vector<ShareEntry>& out) {
    out.clear();
    findMember<VlShareListElem>(*m_shareList, [&](const VlShareListElem& elem) {
        if (findPendingRemove(elem.getRecipEmail()) == nullptr) {
            out.push_back({elem.getRecipEmail(), elem.getSharerEmail(), false});
        }
        // Answering false keeps findMember going to the end of the vector.
        return false;
    });
    if (m_pendingShares->isOpen()) {
        findMember<VlShareListAddRequest>(*m_pendingShares,
                                          [&](const VlShareListAddRequest& request) {
                                              out.push_back({request.getRecipName(), u"", true});
                                              return false;
                                          });
    }
}

bool VlCollectionObject::isShared() {
    if (m_pendingShares->isOpen() && m_pendingShares->begin() != m_pendingShares->end()) {
        return true;
    }
    // A list that is not open answers false, whereas isSharedWith and getShares iterate it without
    // this test.
    if (!m_shareList->isOpen()) {
        return false;
    }
    // Of two elements, one pending remove still leaves the collection shared; pending removes for
    // both do not.
    return findMember<VlShareListElem>(*m_shareList, [&](const VlShareListElem& elem) {
               return findPendingRemove(elem.getRecipEmail()) == nullptr;
           }) != nullptr;
}

bool VlCollectionObject::hasPermissionEntry(const std::u16string& key) const {
    return m_permsetMap.count(key) != 0;
}

VlPermissionsSet& VlCollectionObject::getPermissionSet(const std::u16string& key) {
    // Looks up with find, since operator[] would insert an empty set for a mistyped key and the
    // next save would write it. The returned reference holds until the key is erased or the map is
    // reloaded.
    const auto found = m_permsetMap.find(key);
    if (found == m_permsetMap.end()) {
        VL_LOG_AT(collectionLog(), kLogError, u"perm set not found with key " << key);
        VL_THROW(collectionLog(), VlDatastoreException(u"perm set not found"));
    }
    return found->second;
}

void VlCollectionObject::setDefaultPerms(const VlPermissionsSet& perms) {
    m_permsetMap[kDefaultPermsKey] = perms;
}
