/*
 * Sends a CONNECT over the transport and works through the proxy's replies until the tunnel is
 * open or the attempt has ended. sendConnect goes first; after it, the bytes read go to
 * handleInput, which gathers them in m_response and acts once a reply's header block is whole. A
 * 401 or 407 passes on to handleAuthRequired, which gets a value from the auth handler and sends a
 * further CONNECT, so the two can alternate for several rounds. m_handler is kept through those
 * rounds because a scheme may depend on what it has already sent.
 */
#include "framework/proxy/vl_http_proxy_helper.h"

#include <algorithm>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_proxyHelperLog = VlLogManager::instance().getLogger(u"framework.connection.proxy");

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";
constexpr std::string_view kAuthorizationHeader = "Proxy-Authorization: ";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the storage behind `text`, so it must not outlive that buffer. Text
// made of blanks alone comes back empty.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds the ASCII letters A to Z alone, whatever the locale: setting bit 0x20 turns 'P' (0x50)
// into 'p' (0x70). The length check up front keeps b[i] in range.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The end of the line starting at `start` (where its CR LF begins, or the end of the block).
size_t lineEnd(std::string_view header, size_t start) {
    const size_t end = header.find(kLineEnd, start);
    return end == std::string_view::npos ? header.size() : end;
}

// Calls `visit(name, lineStart)` for every header line of the block (the status line and
// continuation lines are not header lines) until it returns false.
template <class Visit>
void forEachHeader(std::string_view header, Visit visit) {
    // Starting at the end of the first line is what skips the status line. In each round `line`
    // stands on a CR LF and steps over it. A block that stops right after a CR LF also gives end
    // == line, so header[line] is not read past the end.
    size_t line = lineEnd(header, 0);
    while (line < header.size()) {
        line += kLineEnd.size();
        const size_t end = lineEnd(header, line);
        if (end == line) {
            return;  // the blank line that ends the block
        }
        if (!isBlank(header[line])) {
            const std::string_view text = header.substr(line, end - line);
            const size_t colon = text.find(':');
            // A line without a colon is passed on whole as the name; extractHeaderValue returns an
            // empty value for such a line.
            const std::string_view name =
                trimBlanks(colon == std::string_view::npos ? text : text.substr(0, colon));
            if (!visit(name, line)) {
                return;
            }
        }
        line = end;
    }
}

// The request as it goes to the log: a Basic value is the password in clear, so it is masked.
std::string loggable(const std::string& request) {
    const size_t at = request.find(kAuthorizationHeader);
    if (at == std::string::npos) {
        return request;
    }
    const size_t value = at + kAuthorizationHeader.size();
    // buildConnectRequest puts a CR LF after the value, so `end` is a real position for the last
    // substr.
    const size_t end = request.find(kLineEnd, value);
    if (request.compare(value, 6, "Basic ") != 0) {
        return request;
    }
    return request.substr(0, value) + "Basic (not shown)" + request.substr(end);
}

}  // namespace

VlHTTPProxyHelper::VlHTTPProxyHelper(const std::u16string& host, int32_t port,
                                     VlHTTPProxyCredentials credentials,
                                     VlHTTPProxyTransport& transport)
    : m_targetHost(host),
      m_iTargetPort(port),
      m_credentials(std::move(credentials)),
      m_transport(transport) {}

VlHTTPProxyHelper::~VlHTTPProxyHelper() = default;

// Host example.org and port 443 give "CONNECT example.org:443 HTTP/1.1"; the Host line carries the
// name without the port.
std::string VlHTTPProxyHelper::buildConnectRequest(const std::u16string& host, int32_t port,
                                                   const std::string& authorization) {
    const std::string hostText = wideToOsUtf8(host);
    std::string request = "CONNECT " + hostText + ":" + std::to_string(port) + " HTTP/1.1\r\n";
    request += "Host: " + hostText + "\r\n";
    if (!authorization.empty()) {
        request += std::string(kAuthorizationHeader) + authorization + "\r\n";
    }
    // The second CR LF is the blank line that ends the request, so this header has to stay last.
    request += "Proxy-Connection: Keep-Alive\r\n\r\n";
    return request;
}

// `what` ends with an opening quote, which the log line closes after the request. A failed write
// is logged and returned; setting m_bDone is left to the caller.
bool VlHTTPProxyHelper::sendRequest(const std::string& authorization, const char16_t* what) {
    const std::string request = buildConnectRequest(m_targetHost, m_iTargetPort, authorization);
    VL_LOG(s_proxyHelperLog, kLogInfo, what << loggable(request) << u"' size=" << request.size());
    if (!m_transport.sendToProxy(request)) {
        VL_LOG_AT(s_proxyHelperLog, kLogError, u"Could not write the CONNECT request to the proxy");
        return false;
    }
    return true;
}

bool VlHTTPProxyHelper::sendConnect() {
    // A retry answers the challenge its earlier attempt answered last, at once.
    const std::vector<std::string> remembered{m_transport.getLastAcceptedChallenge()};
    // The vector has one element even when no challenge is stored (an empty string), so front()
    // below is valid.
    m_handler = VlHTTPProxyAuthHandler::create(remembered);
    std::string authorization;
    if (m_handler != nullptr) {
        m_handler->setCredentials(m_credentials);
        // A stored challenge that cannot be answered does not end the attempt. The handler is
        // dropped together with its state, the CONNECT goes out without credentials, and a 407
        // then makes handleAuthRequired create a new handler.
        if (!m_handler->handleChallenge(remembered.front(), authorization)) {
            m_handler.reset();
            authorization.clear();
        }
    }
    return sendRequest(authorization, u"Issuing CONNECT command to proxy '");
}

// No parse position is carried between calls: an incomplete reply stays whole in m_response and is
// parsed again from its first byte when more arrives. That is why a reply may be split at any
// byte.
int32_t VlHTTPProxyHelper::handleInput(std::string_view bytes) {
    m_response.append(bytes);
    VL_LOG(s_proxyHelperLog, kLogDebug2,
           u"handleInput: buffer: '" << m_response << u"', size=" << m_response.size());
    const size_t statusEnd = m_response.find(kLineEnd);
    const size_t blockEnd = m_response.find(kBlockEnd);
    const size_t headerSize =
        blockEnd == std::string::npos ? m_response.size() : blockEnd + kBlockEnd.size();
    // Until the blank line is found, the whole buffer counts as header, which bounds a block that
    // never ends. Once it is found, body bytes that came in the same read no longer count towards
    // the limit.
    if (headerSize > vl_proxy::kMaxHeaderBlock) {
        VL_LOG_AT(s_proxyHelperLog, kLogError,
                  u"handleInput: HTTP proxy reply header exceeds " << vl_proxy::kMaxHeaderBlock
                                                                   << u" bytes");
        m_bDone = true;
        return vl_proxy::kResultFailed;
    }
    if (statusEnd == std::string::npos) {
        return vl_proxy::kResultMoreInput;  // the status line is still incomplete
    }
    const std::string_view statusLine = std::string_view(m_response).substr(0, statusEnd);
    // A complete first line without a blank cannot hold a status, so it fails here without waiting
    // for the rest of the block.
    const size_t blank = statusLine.find(' ');
    if (blank == std::string_view::npos) {
        VL_LOG_AT(s_proxyHelperLog, kLogError,
                  u"handleInput: HTTP proxy returned bad response: '" << m_response << u"'");
        m_bDone = true;
        return vl_proxy::kResultFailed;
    }
    int status = 0;
    // "HTTP/1.1 407 Denied" is read as 4, 40, 407. The bound stops the loop at four digits, so the
    // number stays at 9999 or below and cannot overflow. Without digits the status stays 0 and
    // ends in the default case.
    for (size_t i = blank + 1;
         i < statusLine.size() && statusLine[i] >= '0' && statusLine[i] <= '9' && status < 1000;
         ++i) {
        status = status * 10 + (statusLine[i] - '0');
    }
    if (blockEnd == std::string::npos) {
        return vl_proxy::kResultMoreInput;
    }
    // The header block has arrived, so the CONNECT counts as answered, even if the body is still
    // on its way.
    m_bOutstanding = false;
    // This has to be a copy: the 407 branch erases the reply from m_response before
    // handleAuthRequired reads the header.
    const std::string header = m_response.substr(0, headerSize);
    switch (status) {
        case vl_proxy::kStatusOk:
            VL_LOG(s_proxyHelperLog, kLogInfo, u"handleInput: HTTP proxy returned 200 (success)");
            m_bDone = true;
            VL_LOG(s_proxyHelperLog, kLogDebug2,
                   u"handleInput: skipping " << headerSize << u" proxy bytes");
            // Bytes after the blank line already belong to the tunnelled protocol, so they are
            // saved before the buffer is cleared. With a 39-byte header block in a 50-byte buffer,
            // the last 11 bytes go to m_remainder.
            m_remainder = m_response.substr(headerSize);
            m_response.clear();
            return vl_proxy::kResultOpen;
        case vl_proxy::kStatusRedirect:
            m_bDone = true;
            VL_LOG(s_proxyHelperLog, kLogInfo,
                   u"handleResponse: HTTP proxy returned 302 (redirect)");
            return vl_proxy::kResultRedirect;
        case vl_proxy::kStatusUnauthorized:
        case vl_proxy::kStatusProxyAuthRequired: {
            VL_LOG(s_proxyHelperLog, kLogInfo,
                   u"handleResponse: HTTP proxy returned " << status << u" (auth required)");
            // The next reply follows on the same connection, so the body's length is needed to
            // tell where this one stops.
            const int64_t length = findContentLength(header);
            if (length < 0) {
                VL_LOG_AT(s_proxyHelperLog, kLogError,
                          u"Couldn't find length of proxy server's response");
                m_bDone = true;
                return vl_proxy::kResultFailed;
            }
            // findContentLength caps larger values at kMaxBody + 1, which is enough to be caught
            // here. What passes is non-negative and small enough for the cast below.
            if (length > vl_proxy::kMaxBody) {
                VL_LOG_AT(
                    s_proxyHelperLog, kLogError,
                    u"Proxy server's response is longer than " << vl_proxy::kMaxBody << u" bytes");
                m_bDone = true;
                return vl_proxy::kResultFailed;
            }
            // A 120-byte header block with a length of 30 makes 150. With 140 bytes buffered the
            // method waits; with 155 it removes 150 and leaves 5 as the start of the next reply.
            const size_t whole = headerSize + static_cast<size_t>(length);
            if (m_response.size() < whole) {
                VL_LOG(s_proxyHelperLog, kLogDebug1,
                       u"Full proxy server response is not available");
                return vl_proxy::kResultMoreInput;
            }
            VL_LOG(s_proxyHelperLog, kLogDebug2,
                   u"handleInput: skipping " << whole << u" proxy bytes");
            m_response.erase(0, whole);
            return handleAuthRequired(header);
        }
        default:
            m_bDone = true;
            m_handler.reset();
            VL_LOG(s_proxyHelperLog, kLogInfo,
                   u"handleResponse: HTTP proxy returned " << status
                                                           << u" (handled as proxy failure)");
            return vl_proxy::kResultFailed;
    }
}

int32_t VlHTTPProxyHelper::handleAuthRequired(std::string_view header) {
    VlFunctionTracer tracer(s_proxyHelperLog, "VlHTTPProxyHelper::handleAuthRequired");
    std::vector<std::string> challenges;
    extractChallenges(header, challenges);
    // A handler from sendConnect or an earlier round is kept, since an NTLM exchange depends on
    // the state it holds; a new one would start over.
    if (m_handler == nullptr) {
        m_handler = VlHTTPProxyAuthHandler::create(challenges);
        if (m_handler == nullptr) {
            m_bDone = true;
            return vl_proxy::kResultFailed;
        }
    }
    m_handler->setCredentials(m_credentials);
    // The first challenge the handler wants decides the round: if answering it fails, the attempt
    // ends and later challenges are not tried.
    for (const std::string& challenge : challenges) {
        VL_LOG(s_proxyHelperLog, kLogDebug3, u"Processing challenge: " << challenge);
        if (!m_handler->wantChallenge(challenge)) {
            continue;
        }
        std::string value;
        if (!m_handler->handleChallenge(challenge, value)) {
            VL_LOG(s_proxyHelperLog, kLogDebug3, u"Challenge processing failed.");
            m_bDone = true;
            // hasFailed tells a handler that has given up from one that merely could not use this
            // challenge, such as a malformed one; the latter is an ordinary failure.
            if (m_handler->hasFailed()) {
                return m_handler->isNTLM() ? vl_proxy::kResultNtlmGaveUp
                                           : vl_proxy::kResultAuthGaveUp;
            }
            return vl_proxy::kResultFailed;
        }
        if (!sendRequest(value, u"Challenge accepted; issuing CONNECT command to proxy '")) {
            m_bDone = true;
            return vl_proxy::kResultFailed;
        }
        VL_LOG(s_proxyHelperLog, kLogDebug3,
               u"Sent " << buildConnectRequest(m_targetHost, m_iTargetPort, value).size()
                        << u" bytes to proxy");
        // Set after the write has succeeded, so a request that never went out whole is not taken
        // for one awaiting its reply. The challenge is stored at the same point, for a retry to
        // answer.
        m_bOutstanding = true;
        m_transport.setLastAcceptedChallenge(challenge);
        return vl_proxy::kResultMoreInput;
    }
    VL_LOG(s_proxyHelperLog, kLogInfo, u"No acceptable authentication challenges found.");
    m_bDone = true;
    return vl_proxy::kResultFailed;
}

std::string VlHTTPProxyHelper::takeRemainder() {
    return std::exchange(m_remainder, std::string());
}

void VlHTTPProxyHelper::extractChallenges(std::string_view header,
                                          std::vector<std::string>& challenges) {
    VlFunctionTracer tracer(s_proxyHelperLog, "VlHTTPProxyHelper::extractChallenges");
    forEachHeader(header, [&](std::string_view name, size_t line) {
        if (equalsIgnoringCase(name, vl_proxy::kHeaderProxyAuthenticate)) {
            std::string value = extractHeaderValue(header, line);
            VL_LOG(s_proxyHelperLog, kLogDebug2, u"Found challenge: " << value);
            challenges.push_back(std::move(value));
        }
        // The walk goes on after a match because a proxy may send one such header for each scheme
        // it offers.
        return true;
    });
}

std::string VlHTTPProxyHelper::extractHeaderValue(std::string_view header, size_t line) {
    VlFunctionTracer tracer(s_proxyHelperLog, "VlHTTPProxyHelper::extractHeaderValue");
    size_t end = lineEnd(header, line);
    const size_t colon = header.substr(line, end - line).find(':');
    if (colon == std::string_view::npos) {
        VL_LOG(s_proxyHelperLog, kLogDebug3, u"Malformed header.");
        return {};
    }
    std::string value(trimBlanks(header.substr(line + colon + 1, end - line - colon - 1)));
    // Folded continuation lines (starting with a blank) belong to the value.
    while (end + kLineEnd.size() < header.size() && isBlank(header[end + kLineEnd.size()])) {
        const size_t next = end + kLineEnd.size();
        end = lineEnd(header, next);
        const std::string_view more = trimBlanks(header.substr(next, end - next));
        // A continuation line of blanks alone adds nothing, not even the joining space. "NTLM"
        // followed by a folded "  abc" becomes "NTLM abc".
        if (!more.empty()) {
            value += value.empty() ? "" : " ";
            value += more;
        }
    }
    VL_LOG(s_proxyHelperLog, kLogDebug3, u"Header value: " << value);
    return value;
}

int64_t VlHTTPProxyHelper::findContentLength(std::string_view header) {
    int64_t length = -1;
    forEachHeader(header, [&](std::string_view name, size_t line) {
        if (!equalsIgnoringCase(name, vl_proxy::kHeaderContentLength)) {
            return true;
        }
        const std::string value = extractHeaderValue(header, line);
        // "12x" gives 12, while "abc" leaves -1. The inner max turns the initial -1 into 0 at the
        // first digit. Once the cap is reached, further digits keep the value there.
        for (size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            // Capped while it is read, so that no count overflows.
            length = std::min<int64_t>(std::max<int64_t>(length, 0) * 10 + (value[i] - '0'),
                                       vl_proxy::kMaxBody + 1);
        }
        // The first Content-Length header settles the result, even when it holds no digits.
        return false;
    });
    return length;
}
