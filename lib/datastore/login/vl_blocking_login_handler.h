// VlBlockingLoginHandler: a login handler whose getLogin waits until credentials are supplied
// from another thread (the application's login dialog).
#pragma once

#include <mutex>
#include <string>

#include "datastore/login/vl_login_handler.h"
#include "framework/auth/vl_login_info.h"
#include "framework/task/vl_countdown.h"

// getLogin keeps the caller's login (so a dialog can show the last user name), asks the
// subclass to start obtaining credentials (requestCredentials, which must not block), and waits
// without time limit until supplyCredentials releases it; then hands the supplied user name and
// password back with the given domain. When requestCredentials answers false no request was
// started and getLogin answers false at once.
//
// A subclass that answers true from requestCredentials calls supplyCredentials exactly once per
// request, from any thread; it takes no lock of the login manager. setLoginStatus and
// capabilityReceived are the subclass's. Logger "framework.blocking_login_handler".
class VlBlockingLoginHandler : public VlLoginHandler {
  public:
    VlBlockingLoginHandler();
    virtual ~VlBlockingLoginHandler();
    VlBlockingLoginHandler(const VlBlockingLoginHandler&) = delete;
    VlBlockingLoginHandler& operator=(const VlBlockingLoginHandler&) = delete;

    bool getLogin(VlLoginInfo& login, int32_t reserved, const std::u16string& domain) override;

    // Stores the credentials into the handler's login and releases the waiting getLogin.
    void supplyCredentials(const std::u16string& username, const std::u16string& password);
    // The login as getLogin received it (the last user name), for the user interface.
    VlLoginInfo getPendingLogin();

  protected:
    // Starts obtaining credentials without blocking: supply remembered ones at once or ask the
    // user. False when no request could be started.
    virtual bool requestCredentials() = 0;

  private:
    std::mutex m_lock;  // guards m_login
    VlLoginInfo m_login;
    VlCountdown m_countdown{0};
};
