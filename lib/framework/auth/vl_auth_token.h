// VlAuthToken: the identity on whose behalf something happens (a server connection's peer, a
// datastore session, a relay request, a login or network event).
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"

// A plain value object: copies carry all six fields. Registered with the object manager as
// "VlAuthToken". Record form (every field strict): "domain", "displayName", "IPAddress" and
// "agentName" strings; "userId" and "roles" uint fields holding the 32-bit patterns of the
// signed members.
class VlAuthToken : public VlObject {
  public:
    // Domain "(local)", empty display name, user id 0, roles 0, IP address "127.0.0.1", agent
    // name "(unknown)".
    VlAuthToken();
    VlAuthToken(const VlAuthToken&) = default;
    VlAuthToken& operator=(const VlAuthToken&) = default;
    ~VlAuthToken() override = default;

    // Loading throws VlRecordException when a field is missing or of another kind.
    void exchange(VlRecordExchange& ex) override;

    // Empties domain and display name and zeroes user id and roles; the IP address and the
    // agent name stay.
    void clearIdentity();

    void setIPAddress(const std::u16string& address) { m_IPAddress = address; }
    void setAgentName(const std::u16string& name) { m_agentName = name; }

    // Identity fields, filled by an authentication handler.
    void setDomain(const std::u16string& domain) { m_domain = domain; }
    void setDisplayName(const std::u16string& name) { m_displayName = name; }
    void setUserId(int32_t id) { m_userId = id; }
    void setRoles(int32_t roles) { m_roles = roles; }

    const std::u16string& getDomain() const { return m_domain; }
    const std::u16string& getDisplayName() const { return m_displayName; }
    int32_t getUserId() const { return m_userId; }
    int32_t getRoles() const { return m_roles; }
    const std::u16string& getIPAddress() const { return m_IPAddress; }
    const std::u16string& getAgentName() const { return m_agentName; }

  private:
    std::u16string m_domain;
    std::u16string m_displayName;
    int32_t m_userId = 0;
    int32_t m_roles = 0;
    std::u16string m_IPAddress;
    std::u16string m_agentName;
};
