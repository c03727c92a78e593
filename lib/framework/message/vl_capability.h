// VlCapability: an agent's name and version under a capability key, with the update status a
// server gives it in the hello exchange.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"
#include "framework/record/vl_version.h"

// A value object; registered with the object manager as "VlCapability". Record form (every
// field strict): "key" and "name" strings, "version" the VlVersion sub-record, "update_status"
// a uint. Loading throws VlRecordException "exchange of <key> failed with status <n>".
class VlCapability : public VlObject {
  public:
    // Empty key and name, version 0.0.0.0, update status MANDATORY (0).
    VlCapability() = default;
    VlCapability(std::u16string key, std::u16string name, const VlVersion& version,
                 uint8_t updateStatus);
    VlCapability(const VlCapability&) = default;
    VlCapability& operator=(const VlCapability&) = default;
    ~VlCapability() override = default;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getKey() const { return m_key; }
    const std::u16string& getName() const { return m_name; }
    const VlVersion& getVersion() const { return m_version; }
    // vl_msg::kUpdateMandatory, kUpdateOptional or kUpdateOk.
    uint8_t getUpdateStatus() const { return m_updateStatus; }

    void setKey(const std::u16string& key) { m_key = key; }
    void setName(const std::u16string& name) { m_name = name; }
    void setVersion(const VlVersion& version) { m_version = version; }
    void setUpdateStatus(uint8_t status) { m_updateStatus = status; }

  private:
    std::u16string m_key;
    std::u16string m_name;
    VlVersion m_version;
    uint8_t m_updateStatus = 0;
};
