// VlAuthManager: the registry that authenticates peers and looks users up by domain, each domain
// served by one VlAuthHandler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/auth/vl_auth_handler.h"
#include "framework/base/vl_mutex.h"

struct VlAuthCredentials;
class VlAuthToken;

// A process-wide singleton, never destroyed. Handlers are not owned (they are singletons of
// their own) and must stay registered only while they live.
//
// Threading: every operation runs under the manager's lock, handler calls included, so a handler
// is never entered twice at once through the manager; a handler must not call back into the
// manager. Logger "framework.auth_manager".
class VlAuthManager {
  public:
    // Authentication status when no handler serves the domain.
    static constexpr int kNoHandler = 3;
    static constexpr int kAuthenticated = 4;

    // The text form of a user for the log lines of createUser. The datastore layer, which
    // defines VlUser, installs it when it registers its types.
    using UserFormatter = std::function<std::u16string(const VlUser&)>;

    static VlAuthManager& instance();

    // Maps `domain` to `handler`, replacing an earlier handler of the domain.
    void registerHandler(const std::u16string& domain, VlAuthHandler* handler) VL_EXCLUDES(m_lock);
    // The domain's handler, or nullptr after an error line naming the domain.
    VlAuthHandler* findHandler(const std::u16string& domain) VL_EXCLUDES(m_lock);

    // The handler's status for the credentials' domain (filling `token` on success), or
    // kNoHandler when the domain has none.
    int authenticate(VlAuthToken& token, const VlAuthCredentials& credentials) VL_EXCLUDES(m_lock);
    // The handler's answer; false without a handler. On true the caller owns `user`.
    bool getUserByName(const std::u16string& domain, const std::u16string& name,
                       std::unique_ptr<VlUser>& user) VL_EXCLUDES(m_lock);
    bool getUserById(const std::u16string& domain, int32_t id, std::unique_ptr<VlUser>& user)
        VL_EXCLUDES(m_lock);
    // The handler's answer, logged with the user's text form ("(none)" when no formatter is
    // installed or it throws: a created user is never reported as a failure); false without a
    // handler.
    bool createUser(const std::u16string& domain, VlUser& user) VL_EXCLUDES(m_lock);

    void setUserFormatter(UserFormatter formatter) VL_EXCLUDES(m_lock);

    // Test hook: forgets every handler and the formatter.
    void resetForTesting() VL_EXCLUDES(m_lock);

    VlAuthManager(const VlAuthManager&) = delete;
    VlAuthManager& operator=(const VlAuthManager&) = delete;

  private:
    VlAuthManager() = default;

    // The handler of `domain` or nullptr, without logging.
    VlAuthHandler* lookup(const std::u16string& domain) const VL_REQUIRES(m_lock);
    VlAuthHandler* findHandlerLocked(const std::u16string& domain) const VL_REQUIRES(m_lock);
    std::u16string describe(const VlUser& user) const VL_REQUIRES(m_lock);

    VlMutex m_lock;
    std::map<std::u16string, VlAuthHandler*> m_handlers VL_GUARDED_BY(m_lock);
    UserFormatter m_formatter VL_GUARDED_BY(m_lock);
};
