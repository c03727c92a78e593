// VlHTTPProxyAuthHandler: one authentication scheme answering a proxy's Proxy-Authenticate
// challenges during the CONNECT negotiation, and the choice of a scheme.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/proxy/vl_http_proxy_credentials.h"

// A handler lives inside one proxy tunnel and runs on its connection's reactor thread; it is not
// thread-safe. Challenges and values are the header values as text (ASCII).
class VlHTTPProxyAuthHandler {
  public:
    virtual ~VlHTTPProxyAuthHandler() = default;

    // Whether this handler takes `challenge` (its scheme is the handler's).
    virtual bool wantChallenge(const std::string& challenge) = 0;
    // The Proxy-Authorization value answering `challenge`; false when the handler cannot answer.
    virtual bool handleChallenge(const std::string& challenge, std::string& value) = 0;
    // The handler gave up on its credentials: the tunnel reports an authentication failure
    // instead of a plain one.
    virtual bool hasFailed() = 0;
    // Whether a failure of this handler is an NTLM failure (result 5 rather than 4).
    virtual bool isNTLM() const { return false; }

    // Replaces the stored copy.
    void setCredentials(const VlHTTPProxyCredentials& credentials);
    // The stored copy; null until set.
    const VlHTTPProxyCredentials* getCredentials() const;

    // The handler for `challenges` (Proxy-Authenticate values in header order): NTLM whenever
    // one of them is NTLM (starting with the connection manager's use-SSPI setting), else Basic
    // when one is Basic, else none ("No supported authentication scheme is available").
    static std::unique_ptr<VlHTTPProxyAuthHandler> create(
        const std::vector<std::string>& challenges);
    // Whether `challenge` begins with `scheme` (compared without regard to case) followed by
    // its end, a blank, a tab, CR or LF.
    static bool schemeMatches(std::string_view scheme, std::string_view challenge);
    // The challenge's first token: the text before its first blank, tab, CR or LF (all of it
    // when there is none).
    static std::string_view firstToken(std::string_view challenge);

  private:
    std::optional<VlHTTPProxyCredentials> m_credentials;
};
