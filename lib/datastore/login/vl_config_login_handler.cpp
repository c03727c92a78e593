/*
 * Answers the login manager with one login read from the configuration and forwards a few events
 * to a second handler, the update listener. Configure stores the login, and start, which must come
 * after it, registers this object only if a login was stored. From then on the manager calls in
 * under its own lock. Each method copies what it needs under m_lock and releases it before it logs
 * or calls out.
 */
#include "datastore/login/vl_config_login_handler.h"

#include "datastore/login/vl_login_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_capability.h"
#include "framework/message/vl_message_format.h"

namespace {

VlLogger* configHandlerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.config_login_handler");
    return s_log;
}

// The status before any login was tried: an authentication error.
constexpr int32_t kInitialStatus = 3;

}  // namespace

VlConfigLoginHandler& VlConfigLoginHandler::instance() {
    // Never deleted, so the pointer that start gives the login manager stays valid until the
    // process ends.
    static VlConfigLoginHandler* const s_handler = new VlConfigLoginHandler();
    return *s_handler;
}

VlConfigLoginHandler::VlConfigLoginHandler()
    : VlConfigListener(u"VlConfigLoginHandler"), VlLifecycleListener(u"VlConfigLoginHandler") {}

VlConfigLoginHandler::~VlConfigLoginHandler() = default;

void VlConfigLoginHandler::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"login", false);
    // Without the element nothing changes: a login stored by an earlier call stays in force.
    if (element == nullptr) {
        return;
    }
    VlLoginInfo login;
    login.setDomain(element->getAttribute(u"domain", true));
    login.setUsername(element->getAttribute(u"username", true));
    login.setPassword(element->getAttribute(u"password", true));
    // The attributes are read into a local first, so m_login is replaced as a whole and never seen
    // half filled.
    const std::lock_guard<std::mutex> guard(m_lock);
    m_login = login;
    m_bConfigured = true;
}

void VlConfigLoginHandler::start() {
    VlLoginInfo login;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bConfigured) {
            return;
        }
        login = m_login;
    }
    VL_LOG(configHandlerLog(), kLogInfo, u"Registering login via configuration: " << login);
    // Called with m_lock released. The manager holds its lock while it calls getLogin here, which
    // takes m_lock; taking the two in the opposite order could deadlock.
    VlLoginManager::instance().setLoginHandler(this);
}

void VlConfigLoginHandler::cleanup() {
    VlLoginManager::instance().closeLocalSession();
}

// The domain asked for is ignored in favour of the configured one. After a refusal the manager
// asks again and gets the same login.
bool VlConfigLoginHandler::getLogin(VlLoginInfo& login, int32_t, const std::u16string&) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        login = m_login;
    }
    VL_LOG(configHandlerLog(), kLogDebug1, u"getLogin() called: " << login);
    return true;
}

void VlConfigLoginHandler::setLoginStatus(const VlLoginInfo& login, int32_t status) {
    VlLoginHandler* listener = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Every status is remembered for getLastStatus, including those not passed on.
        m_iStatus = status;
        listener = m_pUpdateListener;
    }
    VL_LOG(configHandlerLog(), kLogDebug1, u"login status: " << status);
    // Nothing else of the configured login's outcome is the person's to act on.
    if (status == VlLoginManager::kStatusUpdateRequired && listener != nullptr) {
        listener->setLoginStatus(login, status);
    }
}

void VlConfigLoginHandler::capabilityReceived(const VlCapability& capability) {
    VlLoginHandler* listener = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        listener = m_pUpdateListener;
    }
    if (capability.getUpdateStatus() == vl_msg::kUpdateMandatory && listener != nullptr) {
        listener->capabilityReceived(capability);
    }
}

std::optional<std::vector<uint8_t>> VlConfigLoginHandler::loadDeviceSecret(
    const std::u16string& username) {
    VlLoginHandler* listener = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        listener = m_pUpdateListener;
    }
    // Without a listener the answer is nullopt, which tells the caller that no secret is kept, as
    // opposed to an empty one.
    return listener != nullptr ? listener->loadDeviceSecret(username) : std::nullopt;
}

void VlConfigLoginHandler::saveDeviceSecret(const std::u16string& username,
                                            const std::vector<uint8_t>& secret) {
    VlLoginHandler* listener = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        listener = m_pUpdateListener;
    }
    if (listener != nullptr) {
        listener->saveDeviceSecret(username, secret);
    }
}

void VlConfigLoginHandler::setUpdateListener(VlLoginHandler* listener) {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_pUpdateListener = listener;
}

bool VlConfigLoginHandler::isConfigured() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_bConfigured;
}

int32_t VlConfigLoginHandler::getLastStatus() {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_iStatus;
}

// Does not withdraw the handler from the login manager; if start registered it, it stays
// registered and answers with the empty login.
void VlConfigLoginHandler::resetForTesting() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_login = VlLoginInfo();
    m_iStatus = kInitialStatus;
    m_bConfigured = false;
    m_pUpdateListener = nullptr;
}
