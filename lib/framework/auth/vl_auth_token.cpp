#include "framework/auth/vl_auth_token.h"

#include "framework/auth/vl_field_exchange.h"
#include "framework/object/vl_object_manager.h"

VL_REGISTER_OBJECT(VlAuthToken, VlObject);

VlAuthToken::VlAuthToken()
    : m_domain(u"(local)"), m_IPAddress(u"127.0.0.1"), m_agentName(u"(unknown)") {}

void VlAuthToken::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    vl_exchange::exchangeString("domain", m_domain, ex);
    vl_exchange::exchangeString("displayName", m_displayName, ex);
    vl_exchange::exchangeInt32AsUInt("userId", m_userId, ex);
    vl_exchange::exchangeInt32AsUInt("roles", m_roles, ex);
    vl_exchange::exchangeString("IPAddress", m_IPAddress, ex);
    vl_exchange::exchangeString("agentName", m_agentName, ex);
}

void VlAuthToken::clearIdentity() {
    m_domain.clear();
    m_displayName.clear();
    m_userId = 0;
    m_roles = 0;
}
