/*
 * Answers a proxy's NTLM challenges, either with messages built here from the configured
 * credentials or with tokens from the security package. handleChallenge chooses the path, and the
 * challenge's length tells a bare "NTLM" from one that carries a type 2 message. m_state records
 * what was sent last, which is how a repeated bare challenge is recognised as a refusal. The usual
 * order is bare challenge, type 1, type 2 challenge, type 3, all on one handler. Refusals also
 * change the connection manager's use-SSPI setting, which outlives this handler.
 */
#include "framework/proxy/vl_http_proxy_ntlm_auth_handler.h"

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/proxy/vl_ntlm_messages.h"
#include "framework/proxy/vl_proxy_base64.h"

namespace {

VlLogger* s_ntlmAuthLog = VlLogManager::instance().getLogger(u"framework.connection.proxy");

// NTLM messages store the length of a field in 16 bits, so this is the largest byte count one can
// describe.
constexpr size_t kMaxSecurityBuffer = 0xFFFF;

bool isNtlmSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string ntlmValue(std::string_view message) {
    return "NTLM " + vl_proxy::base64Encode(message);
}

}  // namespace

VlHTTPProxyNTLMAuthHandler::VlHTTPProxyNTLMAuthHandler(bool useSSPI, VlSspi& sspi)
    : m_bUseSSPI(useSSPI), m_sspi(sspi) {}

VlHTTPProxyNTLMAuthHandler::~VlHTTPProxyNTLMAuthHandler() {
    releaseSecurityContext();
}

// The context is deleted before the credentials it was made from. Resetting each handle makes a
// second call do nothing, so both the destructor and a new negotiation can call this.
void VlHTTPProxyNTLMAuthHandler::releaseSecurityContext() {
    if (m_contextHandle.isSet()) {
        m_sspi.deleteContext(m_contextHandle);
        m_contextHandle = VlSspiHandle();
    }
    if (m_credentialsHandle.isSet()) {
        m_sspi.freeCredentials(m_credentialsHandle);
        m_credentialsHandle = VlSspiHandle();
    }
}

bool VlHTTPProxyNTLMAuthHandler::wantChallenge(const std::string& challenge) {
    VlFunctionTracer tracer(s_ntlmAuthLog, "VlHTTPProxyNTLMAuthHandler::wantChallenge");
    return schemeMatches(vl_proxy::kSchemeNtlm, firstToken(challenge));
}

bool VlHTTPProxyNTLMAuthHandler::handleChallenge(const std::string& challenge, std::string& value) {
    VlFunctionTracer tracer(s_ntlmAuthLog, "VlHTTPProxyNTLMAuthHandler::handleChallenge");
    VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Received NTLM challenge: " << challenge);
    const VlHTTPProxyCredentials* credentials = getCredentials();
    // Without a user name there is nothing to build a type 3 from. The switch lasts for the
    // handler's lifetime, and it also means buildAuthenticateMessage is reached only with
    // credentials present.
    if (credentials == nullptr || credentials->username.empty()) {
        m_bUseSSPI = true;
    }
    bool answered = false;
    if (m_bUseSSPI) {
        answered = handleChallengeSSPI(challenge, value);
    } else if (challenge.size() == vl_proxy::kNtlmBareChallengeLength) {
        // A bare challenge after a type 3 is a refusal. In the other two states it is answered
        // with a type 1 message.
        if (m_state == kAuthenticateSent) {
            // The proxy refused the authenticate message built from the configured credentials.
            m_state = kNothingSent;
            m_bUseSSPI = true;
            // This has to come before the call below, which sets it back to false when the package
            // yields no credentials.
            VlConnectionManager::instance().setUseSSPI(true);
            VL_LOG(s_ntlmAuthLog, kLogDebug1,
                   u"Authentication with application credentials failed; trying SSPI");
            answered = handleChallengeSSPI(challenge, value);
        } else {
            VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Received initial challenge.");
            buildNegotiateMessage(value);
            answered = true;
        }
    } else {
        VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Received type 2 challenge.");
        // A failure here leaves m_bFailed unset, so the tunnel reports a general failure rather
        // than that NTLM gave up.
        answered = buildAuthenticateMessage(challenge, value);
    }
    if (answered) {
        VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Sending NTLM response: " << value);
    }
    return answered;
}

void VlHTTPProxyNTLMAuthHandler::buildNegotiateMessage(std::string& value) {
    value = ntlmValue(vl_ntlm::negotiateMessage());
    m_state = kNegotiateSent;
}

bool VlHTTPProxyNTLMAuthHandler::decodeChallenge(const std::string& challenge,
                                                 std::string& message) {
    // A challenge no longer than the bare scheme name has no room for a message, and the scan
    // below can then start at that length.
    if (challenge.size() <= vl_proxy::kNtlmBareChallengeLength) {
        VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Invalid type 2 challenge");
        return false;
    }
    size_t start = vl_proxy::kNtlmBareChallengeLength;
    while (start < challenge.size() && !isNtlmSeparator(challenge[start])) {
        ++start;
    }
    // No separator was found, as in "NTLMabc", so there is no place where the encoded part begins.
    if (start == challenge.size()) {
        VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Couldn't find encoded NTLM challenge");
        return false;
    }
    // Text that is not Base64 decodes to nothing, which is too short below.
    vl_proxy::base64Decode(std::string_view(challenge).substr(start), message);
    if (message.size() < vl_proxy::kNtlmMinChallengeSize) {
        VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Invalid type 2 challenge: not enough decoded data");
        return false;
    }
    VL_LOG(s_ntlmAuthLog, kLogDebug3,
           u"Decoded type 2 challenge of " << message.size() << u" bytes");
    return true;
}

bool VlHTTPProxyNTLMAuthHandler::buildAuthenticateMessage(const std::string& challenge,
                                                          std::string& value) {
    std::string message;
    if (!decodeChallenge(challenge, message)) {
        return false;
    }
    // Points into `message`, which therefore has to stay unchanged until both responses are
    // computed. decodeChallenge has already turned away messages below the minimum size.
    const auto* serverChallenge =
        reinterpret_cast<const uint8_t*>(message.data() + vl_proxy::kNtlmServerChallengeOffset);
    const VlHTTPProxyCredentials& credentials = *getCredentials();
    uint8_t lm[vl_proxy::kNtlmResponseSize];
    uint8_t nt[vl_proxy::kNtlmResponseSize];
    // The NT response takes the password's real UTF-16 units, as a proxy computes it; the LM
    // response only knows bytes.
    if (!vl_ntlm::lmResponse(vl_ntlm::lowBytes(credentials.password), serverChallenge, lm) ||
        !vl_ntlm::ntResponse(credentials.password, serverChallenge, nt)) {
        VL_LOG(s_ntlmAuthLog, kLogInfo, u"Could not compute the NTLM responses");
        return false;
    }
    const std::u16string workstation = vl_ntlm::workstationName();
    // Each UTF-16 unit takes two bytes. The three names are checked as a sum, which bounds each of
    // them too: 32767 units make 65534 bytes and pass, 32768 make 65536 and are refused.
    if ((credentials.domain.size() + credentials.username.size() + workstation.size()) * 2 >
        kMaxSecurityBuffer) {
        VL_LOG(s_ntlmAuthLog, kLogInfo, u"NTLM credentials too long for the authenticate message");
        return false;
    }
    VL_LOG(s_ntlmAuthLog, kLogDebug3, u"Using hostname: " << workstation);
    VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Using user name: " << credentials.username);
    VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Using domain:    " << credentials.domain);
    VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Using password:  (not shown)");
    value = ntlmValue(vl_ntlm::authenticateMessage(credentials.domain, credentials.username,
                                                   workstation, lm, nt));
    VL_LOG(s_ntlmAuthLog, kLogDebug3, u"Constructed type 3 response: " << value);
    // Set only once the message is built, so that a bare challenge coming next is read as a
    // refusal of these credentials.
    m_state = kAuthenticateSent;
    return true;
}

bool VlHTTPProxyNTLMAuthHandler::handleChallengeSSPI(const std::string& challenge,
                                                     std::string& value) {
    VlFunctionTracer tracer(s_ntlmAuthLog, "VlHTTPProxyNTLMAuthHandler::handleChallengeSSPI");
    if (challenge.size() == vl_proxy::kNtlmBareChallengeLength) {
        return handleInitialChallengeSSPI(value);
    }
    return handleType2ChallengeSSPI(challenge, value);
}

bool VlHTTPProxyNTLMAuthHandler::handleInitialChallengeSSPI(std::string& value) {
    // On this path any earlier message counts, a type 1 as well as a type 3: a bare challenge
    // after either means the negotiation was turned down.
    if (m_state != kNothingSent) {
        // The proxy refused the negotiation made with the logged-on user's credentials: the next
        // attempt tries the configured ones again.
        m_state = kNothingSent;
        m_bFailed = true;
        VlConnectionManager::instance().setUseSSPI(false);
        return false;
    }
    VL_LOG(s_ntlmAuthLog, kLogDebug2, u"Received initial challenge.");
    // Handles left from an earlier negotiation are given back first, as the calls below fill the
    // same two members.
    releaseSecurityContext();
    if (!m_sspi.acquireCredentials(vl_proxy::kSspiPackage, m_credentialsHandle)) {
        VL_LOG(s_ntlmAuthLog, kLogInfo, u"Failed to get user's Windows credentials");
        m_bFailed = true;
        // Without a package that yields credentials every later attempt would come here again.
        VlConnectionManager::instance().setUseSSPI(false);
        return false;
    }
    VL_LOG(s_ntlmAuthLog, kLogDebug3, u"Acquired user's credentials from Windows");
    VlSspiToken token;
    const VlSspi::Status status =
        m_sspi.initializeContext(m_credentialsHandle, m_contextHandle, u"", nullptr, token);
    // The first step has no input message and must ask for another round, since NTLM still needs
    // the proxy's type 2. Any other status, even kOk, counts as a failure.
    if (status != VlSspi::Status::kContinueNeeded) {
        VL_LOG(s_ntlmAuthLog, kLogInfo, u"Failed to initialize security context");
        m_sspi.freeToken(token);
        m_bFailed = true;
        return false;
    }
    value = tokenValue(token);
    m_state = kNegotiateSent;
    return true;
}

bool VlHTTPProxyNTLMAuthHandler::handleType2ChallengeSSPI(const std::string& challenge,
                                                          std::string& value) {
    VlFunctionTracer tracer(s_ntlmAuthLog, "VlHTTPProxyNTLMAuthHandler::handleType2ChallengeSSPI");
    std::string message;
    if (!decodeChallenge(challenge, message)) {
        return false;
    }
    VlSspiToken token;
    const VlSspi::Status status =
        m_credentialsHandle.isSet()
            ? m_sspi.initializeContext(m_credentialsHandle, m_contextHandle, vl_proxy::kSspiPackage,
                                       &message, token)
            : VlSspi::Status::kFailed;
    // This step has to finish the exchange, so kContinueNeeded is a failure here, the reverse of
    // the first step.
    if (status != VlSspi::Status::kOk) {
        VL_LOG(s_ntlmAuthLog, kLogInfo, u"Error updating security context");
        m_sspi.freeToken(token);
        m_bFailed = true;
        return false;
    }
    value = tokenValue(token);
    m_state = kAuthenticateSent;
    return true;
}

// Encodes the token's bytes into a string before giving the token back, so the caller must not use
// `token` afterwards. The failure paths do not come through here and free the token themselves.
std::string VlHTTPProxyNTLMAuthHandler::tokenValue(VlSspiToken& token) {
    const std::string value =
        ntlmValue(std::string_view(reinterpret_cast<const char*>(token.data), token.size));
    m_sspi.freeToken(token);
    return value;
}
