/*
 * Gives the identity token its defaults and its record form, with one exchange method serving both
 * loading and saving.
 */
#include "framework/auth/vl_auth_token.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlAuthToken, VlObject);

VlAuthToken::VlAuthToken()
    : m_domain(u"(local)"), m_IPAddress(u"127.0.0.1"), m_agentName(u"(unknown)") {}

void VlAuthToken::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // The signed members travel as their 32-bit patterns in uint fields (-1 as 4294967295).
    uint32_t userId = static_cast<uint32_t>(m_userId);
    uint32_t roles = static_cast<uint32_t>(m_roles);
    VlRecordExchangeT::exchangeString("domain", m_domain, ex);
    VlRecordExchangeT::exchangeString("displayName", m_displayName, ex);
    VlRecordExchangeT::exchange("userId", userId, ex);
    VlRecordExchangeT::exchange("roles", roles, ex);
    VlRecordExchangeT::exchangeString("IPAddress", m_IPAddress, ex);
    VlRecordExchangeT::exchangeString("agentName", m_agentName, ex);
    // Runs in both directions: after a save it writes back the same values. A throw before this
    // point leaves both numbers as they were.
    m_userId = static_cast<int32_t>(userId);
    m_roles = static_cast<int32_t>(roles);
}

// Leaves the domain empty, not at the constructor's "(local)".
void VlAuthToken::clearIdentity() {
    m_domain.clear();
    m_displayName.clear();
    m_userId = 0;
    m_roles = 0;
}
