/*
 * Turns an asynchronous supply of credentials into a blocking call, using a countdown of one as
 * the gate. getLogin stores the login, arms the gate, asks for credentials and waits;
 * supplyCredentials fills in the stored login and opens the gate. The lock covers only the copies,
 * never the wait, so the supplier can get in.
 */
#include "datastore/login/vl_blocking_login_handler.h"

#include "framework/log/vl_log.h"

namespace {

VlLogger* handlerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.blocking_login_handler");
    return s_log;
}

}  // namespace

VlBlockingLoginHandler::VlBlockingLoginHandler() = default;

VlBlockingLoginHandler::~VlBlockingLoginHandler() = default;

bool VlBlockingLoginHandler::getLogin(VlLoginInfo& login, int32_t, const std::u16string& domain) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_login = login;
    }
    VL_LOG(handlerLog(), kLogDebug1, u"getLogin() called: " << login);
    // Armed before the request, because credentials may be supplied inside requestCredentials: the
    // count is then already 0 and wait returns at once.
    m_countdown.setCount(1);
    if (!requestCredentials()) {
        // Nobody will supply credentials for this request: waiting would never end.
        VL_LOG(handlerLog(), kLogDebug1, u"getLogin(): no credentials requested");
        return false;
    }
    m_countdown.wait();
    const std::lock_guard<std::mutex> guard(m_lock);
    login = m_login;
    login.setDomain(domain);
    return true;
}

void VlBlockingLoginHandler::supplyCredentials(const std::u16string& username,
                                               const std::u16string& password) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_login.setUsername(username);
        m_login.setPassword(password);
    }
    // Comes after the store, so the released getLogin reads the new credentials.
    m_countdown.decrement();
}

VlLoginInfo VlBlockingLoginHandler::getPendingLogin() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_login;
}
