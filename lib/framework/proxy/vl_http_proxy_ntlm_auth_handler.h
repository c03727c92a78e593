// VlHTTPProxyNTLMAuthHandler: the NTLM scheme, version 1, with the configured credentials or
// with the logged-on user's through the security package (VlSspi).
#pragma once

#include <cstdint>
#include <string>

#include "framework/proxy/vl_http_proxy_auth_handler.h"
#include "framework/proxy/vl_sspi.h"

// One negotiation per connection: a bare "NTLM" challenge is answered with the negotiate message
// (type 1), "NTLM <type 2>" with the authenticate message (type 3).
// - Configured credentials are used unless there is no user name, or the connection manager's
//   use-SSPI setting was on when the handler was made.
// - A bare "NTLM" after the type 3 (the proxy refused it) switches to the security package on
//   the same handler and sets the manager's use-SSPI for later attempts; a refusal of that
//   negotiation too, or a package that yields no credentials, makes the handler give up (the
//   tunnel's result 5) and clears the manager's use-SSPI again.
// Runs on its connection's reactor thread; not thread-safe. Log lines go to
// "framework.connection.proxy".
class VlHTTPProxyNTLMAuthHandler : public VlHTTPProxyAuthHandler {
  public:
    // Negotiation states.
    static constexpr uint32_t kNothingSent = 0;
    static constexpr uint32_t kNegotiateSent = 1;
    static constexpr uint32_t kAuthenticateSent = 2;

    // `sspi` (not owned) must outlive the handler.
    explicit VlHTTPProxyNTLMAuthHandler(bool useSSPI, VlSspi& sspi = VlSspi::current());
    // Deletes the security context and frees the credentials handle, when there are.
    ~VlHTTPProxyNTLMAuthHandler() override;

    // A challenge whose first token is "ntlm" (any case); a bare "NTLM" is wanted.
    bool wantChallenge(const std::string& challenge) override;
    bool handleChallenge(const std::string& challenge, std::string& value) override;
    bool hasFailed() override { return m_bFailed; }
    bool isNTLM() const override { return true; }

    uint32_t getState() const { return m_state; }
    bool usesSSPI() const { return m_bUseSSPI; }

  private:
    // "NTLM " and the Base64 of the negotiate message; state 1.
    void buildNegotiateMessage(std::string& value);
    // The answer to "NTLM <type 2>" from the configured credentials; state 2.
    bool buildAuthenticateMessage(const std::string& challenge, std::string& value);
    // The type 2 message of `challenge`, decoded; false (logged) when it is missing or short.
    static bool decodeChallenge(const std::string& challenge, std::string& message);
    bool handleChallengeSSPI(const std::string& challenge, std::string& value);
    bool handleInitialChallengeSSPI(std::string& value);
    bool handleType2ChallengeSSPI(const std::string& challenge, std::string& value);
    // "NTLM " and the Base64 of the package's token, which is given back.
    std::string tokenValue(VlSspiToken& token);
    void releaseSecurityContext();

    uint32_t m_state = kNothingSent;
    bool m_bFailed = false;
    bool m_bUseSSPI;
    VlSspi& m_sspi;
    VlSspiHandle m_credentialsHandle;
    VlSspiHandle m_contextHandle;
};
