/*
 * Picks the authentication scheme for a proxy's challenges and holds what the handlers share: a
 * copy of the credentials and the text tests on a challenge. create sets no credentials itself;
 * the caller passes them with setCredentials before the handler has to answer.
 */
#include "framework/proxy/vl_http_proxy_auth_handler.h"

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/proxy/vl_http_proxy_basic_auth_handler.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_http_proxy_ntlm_auth_handler.h"

namespace {

VlLogger* s_authHandlerLog = VlLogManager::instance().getLogger(u"framework.connection.proxy");

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Changes only A to Z, whatever the locale; other bytes come back as they are.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void VlHTTPProxyAuthHandler::setCredentials(const VlHTTPProxyCredentials& credentials) {
    m_credentials = credentials;
}

const VlHTTPProxyCredentials* VlHTTPProxyAuthHandler::getCredentials() const {
    // The pointer leads into this handler's own copy, so it must not outlive the handler.
    return m_credentials ? &*m_credentials : nullptr;
}

std::unique_ptr<VlHTTPProxyAuthHandler> VlHTTPProxyAuthHandler::create(
    const std::vector<std::string>& challenges) {
    bool basic = false;
    bool ntlm = false;
    // All challenges are looked at before a handler is built, so header order does not decide:
    // Basic followed by NTLM sets both flags, and NTLM wins below.
    for (const std::string& challenge : challenges) {
        VL_LOG(s_authHandlerLog, kLogDebug3, u"Checking challenge: " << challenge);
        if (!basic && schemeMatches(vl_proxy::kSchemeBasic, challenge)) {
            basic = true;
        } else if (!ntlm && schemeMatches(vl_proxy::kSchemeNtlm, challenge)) {
            ntlm = true;
        }
    }
    if (ntlm) {
        VL_LOG(s_authHandlerLog, kLogDebug2, u"Creating NTLM authentication handler");
        return std::make_unique<VlHTTPProxyNTLMAuthHandler>(
            VlConnectionManager::instance().getUseSSPI());
    }
    if (basic) {
        VL_LOG(s_authHandlerLog, kLogDebug2, u"Creating basic authentication handler");
        return std::make_unique<VlHTTPProxyBasicAuthHandler>();
    }
    VL_LOG(s_authHandlerLog, kLogInfo, u"No supported authentication scheme is available");
    return nullptr;
}

bool VlHTTPProxyAuthHandler::schemeMatches(std::string_view scheme, std::string_view challenge) {
    if (challenge.size() < scheme.size()) {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (lower(challenge[i]) != lower(scheme[i])) {
            return false;
        }
    }
    // The scheme must end here, so "NTLM" and "NTLM abc" match "ntlm" but "NTLMv2" does not. Equal
    // sizes are tested first, which keeps the index in range.
    return challenge.size() == scheme.size() || isSeparator(challenge[scheme.size()]);
}

// The result is a view into the challenge's text and lives no longer than that text. A challenge
// that starts with a blank gives an empty token.
std::string_view VlHTTPProxyAuthHandler::firstToken(std::string_view challenge) {
    size_t end = 0;
    while (end < challenge.size() && !isSeparator(challenge[end])) {
        ++end;
    }
    return challenge.substr(0, end);
}
