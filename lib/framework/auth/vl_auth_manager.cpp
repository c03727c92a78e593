/*
 * Routes sign-ins and user requests to the handler registered for a domain. The public operations
 * that need a handler take m_lock, resolve the domain in m_handlers and make the handler call
 * before releasing the lock. One slow handler therefore holds up the requests of the other domains
 * too. Sign-ins resolve through lookup and the remaining requests through findHandlerLocked, which
 * differ in how loudly a missing domain is logged.
 */
#include "framework/auth/vl_auth_manager.h"

#include <exception>
#include <utility>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* authLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.auth_manager");
    return s_log;
}

}  // namespace

// No destructor runs at exit, so threads still running then can keep using the manager.
VlAuthManager& VlAuthManager::instance() {
    static VlAuthManager* const s_instance = new VlAuthManager();
    return *s_instance;
}

void VlAuthManager::registerHandler(const std::u16string& domain, VlAuthHandler* handler) {
    VlMutexLock lock(m_lock);
    VL_LOG(authLog(), kLogDebug2, u"Adding handler for domain " << domain);
    // A nullptr stored here still counts as an entry, but lookup returns it as is, so the domain
    // behaves as if it had no handler.
    m_handlers[domain] = handler;
}

// The match is exact and case-sensitive: a handler registered for "Local" is not found under
// "local".
VlAuthHandler* VlAuthManager::lookup(const std::u16string& domain) const {
    const auto it = m_handlers.find(domain);
    return it == m_handlers.end() ? nullptr : it->second;
}

// Logs at error level, so it suits domains the program itself names; authenticate calls lookup
// directly instead.
VlAuthHandler* VlAuthManager::findHandlerLocked(const std::u16string& domain) const {
    VlAuthHandler* handler = lookup(domain);
    if (handler == nullptr) {
        VL_LOG_AT(authLog(), kLogError,
                  u"No handler found for domain " << domain << u" among the " << m_handlers.size()
                                                  << u" registered handlers.");
    }
    return handler;
}

VlAuthHandler* VlAuthManager::findHandler(const std::u16string& domain) {
    VlMutexLock lock(m_lock);
    return findHandlerLocked(domain);
}

int VlAuthManager::authenticate(VlAuthToken& token, const VlAuthCredentials& credentials) {
    VlMutexLock lock(m_lock);
    VL_LOG(authLog(), kLogDebug2,
           u"Authenticating user " << credentials.username << u" at domain " << credentials.domain);
    VlAuthHandler* handler = lookup(credentials.domain);
    if (handler == nullptr) {
        // The domain is the peer's to name: at debug level, as every line a peer's sign-in
        // causes here (the protocol channel tells the outcome, counted per address).
        VL_LOG_AT(
            authLog(), kLogDebug1,
            u"Authentication failure - no handler registered for domain " << credentials.domain);
        return kNoHandler;
    }
    // The status passes through unchanged, so a handler that returns 3 itself cannot be told from
    // kNoHandler.
    return handler->authenticate(credentials, token);
}

bool VlAuthManager::getUserByName(const std::u16string& domain, const std::u16string& name,
                                  std::unique_ptr<VlUser>& user) {
    VlMutexLock lock(m_lock);
    VlAuthHandler* handler = findHandlerLocked(domain);
    // Without a handler the call is cut short and `user` stays untouched.
    return handler != nullptr && handler->getUserByName(name, user);
}

bool VlAuthManager::getUserById(const std::u16string& domain, int32_t id,
                                std::unique_ptr<VlUser>& user) {
    VlMutexLock lock(m_lock);
    VlAuthHandler* handler = findHandlerLocked(domain);
    return handler != nullptr && handler->getUserById(id, user);
}

bool VlAuthManager::createUser(const std::u16string& domain, VlUser& user) {
    VlMutexLock lock(m_lock);
    VlAuthHandler* handler = findHandlerLocked(domain);
    if (handler == nullptr) {
        return false;
    }
    const bool created = handler->createUser(user);
    // Described after the handler's call, so an id assigned there can show in the line.
    VL_LOG(authLog(), kLogInfo,
           (created ? u"Created user " : u"Could not create user ") << describe(user));
    return created;
}

std::u16string VlAuthManager::describe(const VlUser& user) const {
    if (m_formatter) {
        // The user's text form can throw (a user without a primary address); the log line must
        // not turn the handler's answer into a failure.
        try {
            return m_formatter(user);
        } catch (...) {
        }
    }
    return u"(none)";
}

void VlAuthManager::setUserFormatter(UserFormatter formatter) {
    VlMutexLock lock(m_lock);
    m_formatter = std::move(formatter);
}

// Drops only the mappings; the handlers themselves are not deleted.
void VlAuthManager::resetForTesting() {
    VlMutexLock lock(m_lock);
    m_handlers.clear();
    m_formatter = nullptr;
}
