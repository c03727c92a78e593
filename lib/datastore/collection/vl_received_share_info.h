// VlReceivedShareInfo: a recipient's own record of a share it received (a member of the shared
// collection's "ShareRecvInfo").
#pragma once

#include <cstdint>

#include "datastore/acl/vl_permissions_set.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/value/vl_timestamp.h"

class VlCollectionObject;

// Record form after the datastore object's fields:
//   "recv_time" time, "unread" bool, "notified" bool, "hidden" bool   strict
//   "modified"   bool, lenient (absent loads false; not created while false)
//   "permset"    the granted VlPermissionsSet as a nested record, lenient: absent or not
//                loading gives an empty set; written when the field exists or the set is not
//                empty, so an empty set never creates the field
class VlReceivedShareInfo : public VlDatastoreObject {
  public:
    VlReceivedShareInfo();
    ~VlReceivedShareInfo() override;

    void exchange(VlRecordExchange& ex) override;

    // Places the info in `bucket` at recv_info_<leaf of the collection's path>, makes it a
    // member (rank 0) of the collection's "ShareRecvInfo", stamps recv_time with the current
    // whole second, sets unread and clears notified, hidden and modified. The caller saves it.
    void addToCollection(const VlCollectionObject& collection, int32_t bucket);

    const VlPermissionsSet& getPermset() const { return m_permset; }
    VlPermissionsSet& getPermset() { return m_permset; }
    const VlTimestamp& getRecvTime() const { return m_recvTime; }
    void setRecvTime(const VlTimestamp& time) { m_recvTime = time; }
    bool isUnread() const { return m_bUnread; }
    void setUnread(bool unread) { m_bUnread = unread; }
    bool isNotified() const { return m_bNotified; }
    void setNotified(bool notified) { m_bNotified = notified; }
    bool isHidden() const { return m_bHidden; }
    void setHidden(bool hidden) { m_bHidden = hidden; }
    bool isModified() const { return m_bModified; }
    void setModified(bool modified) { m_bModified = modified; }

  private:
    void exchangePermset(VlRecordExchange& ex);

    VlPermissionsSet m_permset;
    VlTimestamp m_recvTime;
    bool m_bUnread = false;
    bool m_bNotified = false;
    bool m_bHidden = false;
    bool m_bModified = false;
};
