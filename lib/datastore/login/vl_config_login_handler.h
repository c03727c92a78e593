// VlConfigLoginHandler: a login taken from the configuration, for unattended programs.
#pragma once

#include <cstdint>
#include <mutex>

#include "datastore/login/vl_login_handler.h"
#include "framework/auth/vl_login_info.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

// One per process, created with the other managers: a configuration listener and a lifecycle
// listener, both "VlConfigLoginHandler".
//
// Configuration (optional; the shipped configuration has none):
//   <login domain="..." username="..." password="..."/>   every attribute required
// Only when the element exists does start register the handler with the login manager
// (replacing the application's handler); it then answers every getLogin with the configured
// login. A service that demands a newer program (result 6 and the capability marked mandatory)
// is passed on to the update listener, so that the person still learns it. cleanup closes the
// login manager's local session. Logger "framework.config_login_handler".
class VlConfigLoginHandler : public VlLoginHandler,
                             public VlConfigListener,
                             public VlLifecycleListener {
  public:
    static VlConfigLoginHandler& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override;

    // The configured login (all five fields), logged "getLogin() called: <login>"; true.
    bool getLogin(VlLoginInfo& login, int32_t reserved, const std::u16string& domain) override;
    // Remembers the status (3 until the first outcome); result 6 also reaches the update
    // listener.
    void setLoginStatus(const VlLoginInfo& login, int32_t status) override;
    // A capability marked mandatory reaches the update listener.
    void capabilityReceived(const VlCapability& capability) override;
    // The device's secret is kept where the update listener (the application's own handler)
    // keeps it; without one, nowhere.
    std::optional<std::vector<uint8_t>> loadDeviceSecret(const std::u16string& username) override;
    void saveDeviceSecret(const std::u16string& username,
                          const std::vector<uint8_t>& secret) override;
    // Who hears that the service demands a newer program (not owned; nullptr for none): the
    // application's own handler, which tells the person.
    void setUpdateListener(VlLoginHandler* listener);

    bool isConfigured();
    int32_t getLastStatus();

    // Test hook: not configured, an empty login, status 3.
    void resetForTesting();

  private:
    VlConfigLoginHandler();
    ~VlConfigLoginHandler() override;

    std::mutex m_lock;
    VlLoginInfo m_login;
    int32_t m_iStatus = 3;  // an authentication error until the first outcome
    bool m_bConfigured = false;
    VlLoginHandler* m_pUpdateListener = nullptr;
};
