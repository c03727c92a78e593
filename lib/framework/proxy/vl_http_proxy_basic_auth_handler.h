// VlHTTPProxyBasicAuthHandler: the Basic scheme ("Basic " and the Base64 of user:password).
#pragma once

#include <string>

#include "framework/proxy/vl_http_proxy_auth_handler.h"

// Answers once per tunnel attempt: a second challenge means the proxy refused the credentials
// ("Credentials rejected"), and the handler gives up. Each UTF-16 unit of the user name and
// password is sent as its low 8 bits.
class VlHTTPProxyBasicAuthHandler : public VlHTTPProxyAuthHandler {
  public:
    // A challenge whose first token is "basic" (any case) and that carries more (its realm).
    bool wantChallenge(const std::string& challenge) override;
    bool handleChallenge(const std::string& challenge, std::string& value) override;
    bool hasFailed() override { return m_bFailed; }

  private:
    bool m_bTried = false;
    bool m_bFailed = false;
};
