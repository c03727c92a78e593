// VlShareListElem: one person a collection is shared with (a member of its "ShareList").
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"

// Record form after the datastore object's fields, all strict (a missing key or another kind
// throws VlRecordException "exchange of <key> failed with status <s>"):
//   "sharer_id" uint (all bits set: unknown), "recip_id" uint (likewise), "sharer_email" string,
//   "recip_email" string. The collection's share queries match recipients on recip_email.
class VlShareListElem : public VlDatastoreObject {
  public:
    static constexpr uint32_t kNoUser = 0xFFFFFFFF;

    VlShareListElem();
    ~VlShareListElem() override;

    void exchange(VlRecordExchange& ex) override;

    uint32_t getSharerId() const { return m_iSharerId; }
    void setSharerId(uint32_t id) { m_iSharerId = id; }
    uint32_t getRecipId() const { return m_iRecipId; }
    void setRecipId(uint32_t id) { m_iRecipId = id; }
    const std::u16string& getSharerEmail() const { return m_strSharerEmail; }
    void setSharerEmail(const std::u16string& email) { m_strSharerEmail = email; }
    const std::u16string& getRecipEmail() const { return m_strRecipEmail; }
    void setRecipEmail(const std::u16string& email) { m_strRecipEmail = email; }

  private:
    uint32_t m_iSharerId = kNoUser;
    uint32_t m_iRecipId = kNoUser;
    std::u16string m_strSharerEmail;
    std::u16string m_strRecipEmail;
};
