// VlUnresolvedShare: a share addressed to someone not yet resolved to a user.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"

// Record form after the datastore object's fields, all strict: "recip" string (the recipient as
// the sharer entered it), "owner" uint (user id of the collection's owner, all bits set when
// unknown), "sender" uint (user id of the sharer, likewise), "col_path" path (the shared
// collection), "permset_key" string (the permission set granted).
class VlUnresolvedShare : public VlDatastoreObject {
  public:
    static constexpr uint32_t kNoUser = 0xFFFFFFFF;

    VlUnresolvedShare();
    ~VlUnresolvedShare() override;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getRecip() const { return m_strRecip; }
    void setRecip(const std::u16string& recip) { m_strRecip = recip; }
    uint32_t getOwner() const { return m_iOwner; }
    void setOwner(uint32_t owner) { m_iOwner = owner; }
    uint32_t getSender() const { return m_iSender; }
    void setSender(uint32_t sender) { m_iSender = sender; }
    const VlPath& getColPath() const { return m_colPath; }
    void setColPath(const VlPath& path) { m_colPath = path; }
    const std::u16string& getPermsetKey() const { return m_strPermsetKey; }
    void setPermsetKey(const std::u16string& key) { m_strPermsetKey = key; }

  private:
    std::u16string m_strRecip;
    uint32_t m_iOwner = kNoUser;
    uint32_t m_iSender = kNoUser;
    VlPath m_colPath;
    std::u16string m_strPermsetKey;
};
