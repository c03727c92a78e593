// VlDatastoreLoginInfo: the last good login, kept in the local store.
#pragma once

#include "datastore/object/vl_datastore_object.h"
#include "framework/auth/vl_login_info.h"

// Registered as "VlDatastoreLoginInfo" (parent VlDatastoreObject). Holds one VlLoginInfo as the
// nested record "login" (required on load: VlRecordException "exchange of login failed with
// status <n>"). Its access flags are 12: it stays on this computer and is never synchronised.
// Stored at VlDsIdManager::getLoginInfoDsId. The password is kept as typed ("pwd"), protected
// only by the store's file modes.
class VlDatastoreLoginInfo : public VlDatastoreObject {
  public:
    VlDatastoreLoginInfo();

    void exchange(VlRecordExchange& ex) override;

    const VlLoginInfo& getLogin() const { return m_login; }
    void setLogin(const VlLoginInfo& login) { m_login = login; }

  private:
    VlLoginInfo m_login;
};
