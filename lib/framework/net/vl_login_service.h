// VlLoginService: what the handshake asks of the login layer above it (credentials, the outcome
// of a login, the capabilities a server announced), behind one process-wide registration point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VlCapability;
class VlLoginInfo;

// The volume layer's login manager implements this and registers itself; the messaging layer
// only calls through registered(). Implementations are thread-safe: the handshake calls them
// from reactor threads, and getLogin may block until a user answers.
class VlLoginService {
  public:
    virtual ~VlLoginService() = default;

    // Copies usable credentials into `login`; false when there are none (the connection then
    // closes without authenticating).
    virtual bool getLogin(VlLoginInfo& login) = 0;
    // The outcome of a login: 4 success, 6 upgrade required, the server's result on failure, 9,
    // 10 or 11 for a connection that failed in its proxy step.
    virtual void setLoginStatus(const VlLoginInfo& login, int32_t status) = 0;
    // Handed on to the registered login handler: a capability of a server's hello reply, or
    // "velmorant.protocol" MANDATORY when a peer's protocol version is incompatible.
    virtual void capabilityReceived(const VlCapability& capability) = 0;
    // Not an outcome: the sign-in sent with `login` has not been answered for a few seconds (a
    // service that delays the checks of an account after wrong passwords, or a busy one). Does
    // nothing unless a service tells someone.
    virtual void signInWaits(const VlLoginInfo& login) { static_cast<void>(login); }
    // The secret a service gave this device at an earlier sign-in of `username` (empty when it
    // has none yet), sent with the sign-in so that the service knows the device; nullopt when
    // this program keeps no secret (the sign-in then carries none and asks for none).
    virtual std::optional<std::vector<uint8_t>> deviceSecret(const std::u16string& username) {
        static_cast<void>(username);
        return std::nullopt;
    }
    // A sign-in of `username` succeeded and the service gave the device `secret` for the next
    // ones (the same one again when it knew the device).
    virtual void deviceSecretGiven(const std::u16string& username,
                                   const std::vector<uint8_t>& secret) {
        static_cast<void>(username);
        static_cast<void>(secret);
    }

    // Replaces the registered service (nullptr: none). The service is not owned and must stay
    // alive while registered.
    static void registerService(VlLoginService* service);
    static VlLoginService* registered();

    // The calls the handshake makes: each goes to the registered service; with none, getLogin
    // answers false, requestDeviceSecret nullopt, and the others do nothing.
    static bool requestLogin(VlLoginInfo& login);
    static void reportLoginStatus(const VlLoginInfo& login, int32_t status);
    static void reportCapability(const VlCapability& capability);
    static void reportSignInWaits(const VlLoginInfo& login);
    static std::optional<std::vector<uint8_t>> requestDeviceSecret(const std::u16string& username);
    static void reportDeviceSecret(const std::u16string& username,
                                   const std::vector<uint8_t>& secret);
};
