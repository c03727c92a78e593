// VlLoginHandler: where the login manager gets credentials, and whom it tells the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VlCapability;
class VlLoginInfo;

// Registered with VlLoginManager::setLoginHandler (the last registration wins; not owned). The
// manager calls it under its own lock, on the thread that asked (a reactor thread during a
// handshake), so a handler must not wait for another thread that needs the login manager.
// Handlers are never deleted through this interface.
class VlLoginHandler {
  public:
    // Fills in credentials; true when `login` then holds usable ones. `reserved` is always 0;
    // `domain` is the service's account domain. May block until a user answers.
    virtual bool getLogin(VlLoginInfo& login, int32_t reserved, const std::u16string& domain) = 0;
    // The outcome of a login (after the manager's own handling): 4 success, others failures.
    virtual void setLoginStatus(const VlLoginInfo& login, int32_t status) = 0;
    // Every capability of a server's hello reply, mandatory or not.
    virtual void capabilityReceived(const VlCapability& capability) = 0;
    // The sign-in sent with `login` has not been answered for a few seconds (no outcome yet);
    // told again every second until it is.
    virtual void signInWaits(const VlLoginInfo& login) { static_cast<void>(login); }
    // The secret a service gave this device for `username`, as kept where the handler keeps
    // it (empty: none); nullopt when the handler keeps none.
    virtual std::optional<std::vector<uint8_t>> loadDeviceSecret(const std::u16string& username) {
        static_cast<void>(username);
        return std::nullopt;
    }
    // Keeps the secret the service gave this device for `username`, in place of any other.
    virtual void saveDeviceSecret(const std::u16string& username,
                                  const std::vector<uint8_t>& secret) {
        static_cast<void>(username);
        static_cast<void>(secret);
    }

  protected:
    VlLoginHandler() = default;
    VlLoginHandler(const VlLoginHandler&) = default;
    VlLoginHandler& operator=(const VlLoginHandler&) = default;
    ~VlLoginHandler() = default;
};
