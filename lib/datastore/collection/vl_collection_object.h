// VlCollectionObject: a datastore object that owns named reference vectors and carries the
// sharing state of the collection (albums and contact groups derive from it).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_permset_map.h"
#include "datastore/object/vl_datastore_object.h"

class VlRefVector;
class VlShareListAddRequest;
class VlShareListRmvRequest;

// Every collection has five sharing vectors, created in this order by the constructor:
//   "ShareList"               VlShareListElem members: the people it is shared with
//   "ShareRecvInfo"           VlReceivedShareInfo members
//   "PendingShares"           VlShareListAddRequest members not yet dealt with
//   "PendingUnshares"         VlShareListRmvRequest members not yet dealt with
//   "Pending Access Updates"  VlPermSetUpdateRequest members
// Subclasses add their own through getRefVector. Every handle is bound to this object
// (VlRefVector::createBound), so it resolves its members through the result set that holds the
// collection; the collection owns its handles, and they die with it.
//
// Record form, after the datastore object's fields:
//   "permset_map"  map-valued field (vl_permset_map.h), lenient: absent or malformed loads as an
//                  empty map; not created while the map is empty; removed keys stay as null
//   "reshare"      bool, strict: loading without it throws VlRecordException
//                  "exchange of reshare failed with status 2"
// The vectors are not part of the record: members record their own memberships.
//
// The share queries iterate vectors of the result set, so they belong on the thread that owns
// the result set (the session's callback thread). Members of a sharing vector that are not of
// the expected class are skipped.
class VlCollectionObject : public VlDatastoreObject {
  public:
    // One row of getShares.
    struct ShareEntry {
        std::u16string recipient;
        std::u16string sharer;  // empty for a pending share
        bool pending = false;

        friend bool operator==(const ShareEntry&, const ShareEntry&) = default;
    };

    static constexpr const char16_t* kShareList = u"ShareList";
    static constexpr const char16_t* kShareRecvInfo = u"ShareRecvInfo";
    static constexpr const char16_t* kPendingShares = u"PendingShares";
    static constexpr const char16_t* kPendingUnshares = u"PendingUnshares";
    static constexpr const char16_t* kPendingAccessUpdates = u"Pending Access Updates";
    // Principal keys of permset_map with a fixed meaning.
    static constexpr const char16_t* kPublicKey = u"public";
    static constexpr const char16_t* kAnonKey = u"anon";
    static constexpr const char16_t* kDefaultPermsKey = u"default_perms";

    VlCollectionObject();
    ~VlCollectionObject() override;

    void exchange(VlRecordExchange& ex) override;

    // The handle of that name: the existing one, or a new one bound to this object.
    VlRefVector& getRefVector(const std::u16string& name);
    // The vector names in name order.
    std::vector<std::u16string> getRefVectorNames() const;

    VlRefVector& getShareList() { return *m_shareList; }
    VlRefVector& getShareRecvInfo() { return *m_shareRecvInfo; }
    VlRefVector& getPendingShares() { return *m_pendingShares; }
    VlRefVector& getPendingUnshares() { return *m_pendingUnshares; }
    VlRefVector& getPendingAccessUpdates() { return *m_pendingAccessUpdates; }

    // The first add request (rank order) whose recip_name equals the recipient exactly; null
    // when "PendingShares" is not open or holds none. Borrowed from the result set.
    VlShareListAddRequest* findPendingAdd(const std::u16string& recipient);
    // The same over "PendingUnshares".
    VlShareListRmvRequest* findPendingRemove(const std::u16string& recipient);
    // With includePending a pending add answers true, else a pending remove false; otherwise
    // whether a share-list element has the recipient as recip_email. Iterating the share list
    // throws VlRefVectorException "ref vector is not bound to a result set" when no result set
    // holds the collection.
    bool isSharedWith(const std::u16string& recipient, bool includePending);
    // Share-list elements without a pending remove (rank order), then the pending adds when
    // "PendingShares" is open (rank order). Throws as isSharedWith.
    void getShares(std::vector<ShareEntry>& out);
    // A pending add while "PendingShares" is open, or a share-list element without a pending
    // remove while "ShareList" is open.
    bool isShared();

    bool hasPermissionEntry(const std::u16string& key) const;
    // The key's set, to be changed in place. An absent key logs "perm set not found with key
    // <key>" at level 5 on "datastore.collection_object" and throws VlDatastoreException "perm
    // set not found".
    VlPermissionsSet& getPermissionSet(const std::u16string& key);
    // permset_map["default_perms"] := a copy of `perms`.
    void setDefaultPerms(const VlPermissionsSet& perms);
    // The whole map; a key erased from it stays in the record as a null tombstone.
    const VlPermsetMap& getPermsetMap() const { return m_permsetMap; }
    VlPermsetMap& getPermsetMap() { return m_permsetMap; }

    bool getReshare() const { return m_bReshare; }
    void setReshare(bool reshare) { m_bReshare = reshare; }

  private:
    std::map<std::u16string, std::unique_ptr<VlRefVector>> m_refVectors;
    VlRefVector* m_shareList = nullptr;
    VlRefVector* m_shareRecvInfo = nullptr;
    VlRefVector* m_pendingShares = nullptr;
    VlRefVector* m_pendingUnshares = nullptr;
    VlRefVector* m_pendingAccessUpdates = nullptr;
    VlPermsetMap m_permsetMap;
    bool m_bReshare = false;
};
