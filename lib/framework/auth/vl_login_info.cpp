/*
 * Carries a login through a record and into log text. Saving and loading share one exchange
 * method, so the keys and their kinds cannot differ between the two directions.
 */
#include "framework/auth/vl_login_info.h"

#include "framework/log/vl_log_msg.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlLoginInfo, VlObject);

VlLoginInfo::~VlLoginInfo() = default;

void VlLoginInfo::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // The signed id travels as its 32-bit pattern (-1 as 4294967295).
    uint32_t uid = static_cast<uint32_t>(m_uid);
    VlRecordExchangeT::exchangeString("domain", m_domain, ex);
    VlRecordExchangeT::exchangeString("usr", m_username, ex);
    VlRecordExchangeT::exchangeString("pwd", m_password, ex);
    VlRecordExchangeT::exchangeString("displayName", m_displayName, ex);
    VlRecordExchangeT::exchange("uid", uid, ex);
    // Reached only when no field threw. On a failed load the texts read before the failing field
    // are already replaced, while the user id keeps its former value. On a save this writes back
    // the same number.
    m_uid = static_cast<int32_t>(uid);
}

bool VlLoginInfo::operator==(const VlLoginInfo& other) const {
    return m_domain == other.m_domain && m_username == other.m_username &&
           m_password == other.m_password && m_displayName == other.m_displayName &&
           m_uid == other.m_uid;
}

std::u16string VlLoginInfo::toString() const {
    return u"(VlLoginInfo: domain='" + m_domain + u"' username='" + m_username +
           u"' password='<not shown>' displayname='" + m_displayName + u"')";
}

VlLogMsg& operator<<(VlLogMsg& msg, const VlLoginInfo& login) {
    return msg << login.toString();
}
