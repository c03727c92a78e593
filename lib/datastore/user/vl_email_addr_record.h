// VlEmailAddrRecord: one e-mail address of a user account.
#pragma once

#include <string>

#include "framework/object/vl_object.h"

// Record form (strict: a missing field or one of another kind fails the load): "addr" string,
// "verified" bool, "primary" bool, "resolved" bool. Defaults: empty, false, false, false.
class VlEmailAddrRecord : public VlObject {
  public:
    VlEmailAddrRecord() = default;

    void exchange(VlRecordExchange& ex) override;

    // Lower-cased when the user adds it.
    const std::u16string& getAddr() const { return m_strAddr; }
    void setAddr(const std::u16string& addr) { m_strAddr = addr; }
    // The owner has confirmed the address; only verified addresses may log in.
    bool isVerified() const { return m_bVerified; }
    void setVerified(bool verified) { m_bVerified = verified; }
    // The account's name: one address of a user is primary.
    bool isPrimary() const { return m_bPrimary; }
    void setPrimary(bool primary) { m_bPrimary = primary; }
    // Shares and contacts waiting for this address have been resolved to the user.
    bool isResolved() const { return m_bResolved; }
    void setResolved(bool resolved) { m_bResolved = resolved; }

  private:
    std::u16string m_strAddr;
    bool m_bVerified = false;
    bool m_bPrimary = false;
    bool m_bResolved = false;
};
