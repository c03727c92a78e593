#include "framework/proxy/vl_http_proxy_basic_auth_handler.h"

#include "framework/log/vl_log.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_ntlm_messages.h"
#include "framework/proxy/vl_proxy_base64.h"

namespace {

VlLogger* s_basicAuthLog = VlLogManager::instance().getLogger(u"framework.connection.proxy");

}  // namespace

bool VlHTTPProxyBasicAuthHandler::wantChallenge(const std::string& challenge) {
    const std::string_view token = firstToken(challenge);
    // Without a separator there is no realm, which every Basic challenge carries.
    return token.size() < challenge.size() && schemeMatches(vl_proxy::kSchemeBasic, token);
}

bool VlHTTPProxyBasicAuthHandler::handleChallenge(const std::string&, std::string& value) {
    VlFunctionTracer tracer(s_basicAuthLog, "VlHTTProxyBasicAuthHandler::handleChallenge");
    const char16_t* failure = nullptr;
    const VlHTTPProxyCredentials* credentials = getCredentials();
    if (m_bTried) {
        failure = u"Credentials rejected";  // the proxy refused what was sent before
    } else if (credentials == nullptr) {
        failure = u"No credentials available";
    }
    m_bTried = true;
    if (failure != nullptr) {
        VL_LOG(s_basicAuthLog, kLogInfo, failure);
        m_bFailed = true;
        return false;
    }
    value = "Basic " + vl_proxy::base64Encode(
                           vl_ntlm::lowBytes(credentials->username + u":" + credentials->password));
    // The value is the password in clear: it stays out of the log.
    VL_LOG(s_basicAuthLog, kLogDebug3, u"Hashed basic credentials: Basic (not shown)");
    return true;
}
