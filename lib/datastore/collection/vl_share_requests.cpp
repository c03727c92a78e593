/*
 * Holds the requests that change or announce a collection's sharing. The base class keeps the list
 * of target collections and, for a request with a kind, a membership in each collection's vector
 * of that name, which is how the collection's share queries find it. The add, remove and
 * access-update requests pass their vector's name as the kind, and each subclass appends its own
 * fields to the base's record form.
 */
#include "datastore/collection/vl_share_requests.h"

#include <algorithm>
#include <cstdio>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/object/vl_map_field.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/value/vl_value.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlShareRequestBase, VlDatastoreObject);
VL_REGISTER_OBJECT(VlShareListAddRequest, VlShareRequestBase);
VL_REGISTER_OBJECT(VlShareListRmvRequest, VlShareRequestBase);
VL_REGISTER_OBJECT(VlPermSetUpdateRequest, VlShareRequestBase);
VL_REGISTER_OBJECT(VlShareUpdateNotificationRequest, VlShareRequestBase);

namespace {

constexpr const char* kColPathsKey = "col_paths";

// The name of list element `index`: ten decimal digits, zero-padded, so that the record's name
// order is the list order.
std::string listFieldName(size_t index) {
    char name[16];
    // Index 2 gives 0000000002 and 10 gives 0000000010; unpadded, "10" would sort before "2". The
    // buffer has room for the ten digits and the closing zero, and snprintf cuts short what does
    // not fit.
    std::snprintf(name, sizeof name, "%010zu", index);
    return name;
}

}  // namespace

// ---- VlShareRequestBase ------------------------------------------------------------------------

VlShareRequestBase::VlShareRequestBase() = default;

// The kind is the name of the collection vector the request joins, such as "PendingShares"; an
// empty kind joins none.
VlShareRequestBase::VlShareRequestBase(std::u16string kind) : m_strKind(std::move(kind)) {}

VlShareRequestBase::~VlShareRequestBase() = default;

void VlShareRequestBase::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("status_code", m_iStatusCode, ex);
    X::exchangeString("status_txt", m_strStatusTxt, ex);
    exchangeColPaths(ex);
}

// Saves the paths as numbered elements closed by a null one: two paths give 0000000000 and
// 0000000001 as paths and 0000000002 as null. Loading restores the list alone and leaves
// memberships as they are.
void VlShareRequestBase::exchangeColPaths(VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        VlRecord list;
        for (size_t i = 0; i < m_colPaths.size(); ++i) {
            list.getOrCreateField(listFieldName(i)).setPath(m_colPaths[i]);
        }
        // The end mark a load stops at; for an empty list it is the sole element.
        list.getOrCreateField(listFieldName(m_colPaths.size())).setValue(VlValue());
        VlRecordField field = ex.record->getOrCreateField(kColPathsKey);
        // Nulling the field first drops every element of an earlier, longer list.
        field.setValue(VlValue(), vl_record::kKeepFlags);
        field.setSubrecord(list, vl_record::kKeepFlags);
        return;
    }
    VlRecord list(VlRecord::kUnbound);
    // Read before m_colPaths is cleared, so if this raises, the earlier list is still in place.
    vl_map_field::raiseUnlessRead(kColPathsKey, getSubrecordField(*ex.record, kColPathsKey, list));
    m_colPaths.clear();
    // Counts up until an element fails the test, so a gap ends the list: with elements 0, 1 and 3,
    // two paths are loaded.
    for (size_t i = 0;; ++i) {
        const VlRecordField element = list.getField(listFieldName(i));
        VlPath path;
        if (!element.isValid() || element.getType() != vl_record::kKindPath ||
            !element.getPath(path)) {
            break;  // absent, null or not a path: the list ends here
        }
        m_colPaths.push_back(std::move(path));
    }
}

void VlShareRequestBase::addCollectionPath(const VlPath& collection) {
    m_colPaths.push_back(collection);
    // Adding a collection again finds the membership already there and makes no second one.
    if (!m_strKind.empty() && findMembership(collection, m_strKind) == nullptr) {
        addMembership(collection, m_strKind, 0);
    }
}

// Undoes addCollectionPath and addOwnedObject for one collection. The two halves are independent:
// an owned object is freed even when the path is not in the list, and an unknown collection
// changes nothing.
void VlShareRequestBase::removeCollectionPath(const VlPath& collection) {
    const auto found = std::find(m_colPaths.begin(), m_colPaths.end(), collection);
    if (found != m_colPaths.end()) {
        m_colPaths.erase(found);
        // Marks the membership as removed instead of simply forgetting it, and does so just when
        // the path was listed.
        markMembershipRemoved(collection, m_strKind);
    }
    const auto owned = std::find_if(m_ownedObjects.begin(), m_ownedObjects.end(),
                                    [&](const auto& entry) { return entry.first == collection; });
    if (owned != m_ownedObjects.end()) {
        m_ownedObjects.erase(owned);
    }
}

// Takes ownership of the object and files it under the collection's path, by which
// removeCollectionPath later finds and frees it. The path itself is not added to the list.
void VlShareRequestBase::addOwnedObject(const VlPath& collection,
                                        std::unique_ptr<VlDatastoreObject> object) {
    m_ownedObjects.emplace_back(collection, std::move(object));
}

// ---- VlShareListAddRequest ---------------------------------------------------------------------

VlShareListAddRequest::VlShareListAddRequest()
    : VlShareRequestBase(VlCollectionObject::kPendingShares) {}

VlShareListAddRequest::~VlShareListAddRequest() = default;

void VlShareListAddRequest::exchange(VlRecordExchange& ex) {
    VlShareRequestBase::exchange(ex);
    // The name findPendingAdd compares, and the recipient getShares reports for a pending row.
    X::exchangeString("recip_name", m_strRecipName, ex);
    X::exchangeString("permset_key", m_strPermsetKey, ex);
    X::exchangeBool("send_email", m_bSendEmail, ex);
    X::exchangeString("email_msg", m_strEmailMsg, ex);
}

// Stores a key, not a copy of the rights. It names the entry that the collection's setDefaultPerms
// fills; until that is there, getPermissionSet throws for it.
void VlShareListAddRequest::setDefaultPermsetKey() {
    m_strPermsetKey = VlCollectionObject::kDefaultPermsKey;
}

// ---- VlShareListRmvRequest ---------------------------------------------------------------------

VlShareListRmvRequest::VlShareListRmvRequest()
    : VlShareRequestBase(VlCollectionObject::kPendingUnshares) {}

VlShareListRmvRequest::~VlShareListRmvRequest() = default;

void VlShareListRmvRequest::exchange(VlRecordExchange& ex) {
    VlShareRequestBase::exchange(ex);
    // Has to equal the element's recip_email, or the share queries go on showing the person as
    // shared.
    X::exchangeString("recip_name", m_strRecipName, ex);
    X::exchangeString("permset_key", m_strPermsetKey, ex);
}

void VlShareListRmvRequest::setDefaultPermsetKey() {
    m_strPermsetKey = VlCollectionObject::kDefaultPermsKey;
}

// ---- VlPermSetUpdateRequest --------------------------------------------------------------------

VlPermSetUpdateRequest::VlPermSetUpdateRequest()
    : VlShareRequestBase(VlCollectionObject::kPendingAccessUpdates) {}

VlPermSetUpdateRequest::~VlPermSetUpdateRequest() = default;

void VlPermSetUpdateRequest::exchange(VlRecordExchange& ex) {
    VlShareRequestBase::exchange(ex);
    // Same field name and form as the collection's own map. It is lenient, so a damaged map loads
    // as empty without an error.
    vl_permset_map::exchange("permset_map", m_permsetMap, ex);
}

void VlPermSetUpdateRequest::setPermissionSet(const std::u16string& key,
                                              const VlPermissionsSet& perms) {
    // Replaces the whole set under that key; rights from an earlier call are not merged in.
    m_permsetMap[key] = perms;
}

// ---- VlShareUpdateNotificationRequest ----------------------------------------------------------

VlShareUpdateNotificationRequest::VlShareUpdateNotificationRequest() = default;

VlShareUpdateNotificationRequest::~VlShareUpdateNotificationRequest() = default;

// This request passes no kind to the base, unlike the other three, so its own fields and the
// base's are what it carries.
void VlShareUpdateNotificationRequest::exchange(VlRecordExchange& ex) {
    VlShareRequestBase::exchange(ex);
    X::exchangeBool("cc_sender", m_bCcSender, ex);
    X::exchangeString("email_body", m_strEmailBody, ex);
}
