// VlHTTPProxyHelper: the HTTP CONNECT negotiation that opens a tunnel through a proxy before the
// protocol's first byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/proxy/vl_http_proxy_auth_handler.h"
#include "framework/proxy/vl_http_proxy_credentials.h"

// What the tunnel needs of its connection: the socket to write requests on, and the connection's
// set-up state, where the challenge answered last survives into a retry.
class VlHTTPProxyTransport {
  public:
    virtual ~VlHTTPProxyTransport() = default;
    // Writes `bytes` whole; false when the socket fails or takes less.
    virtual bool sendToProxy(std::string_view bytes) = 0;
    // The set-up state's last accepted challenge (empty when there is none).
    virtual std::string getLastAcceptedChallenge() = 0;
    virtual void setLastAcceptedChallenge(const std::string& challenge) = 0;
};

// The connection makes one for each attempt through the proxy and owns it. It writes the first
// CONNECT when the socket opens (sendConnect) and then hands every byte it reads to handleInput
// until the negotiation is done. A request is:
//   CONNECT <host>:<port> HTTP/1.1 CR LF  Host: <host> CR LF
//   [Proxy-Authorization: <value> CR LF]  Proxy-Connection: Keep-Alive CR LF  CR LF
// (the host in UTF-8, everything else ASCII). A 407 (or 401) is answered on the same
// connection with the chosen scheme's value (NTLM over Basic); a retry after the proxy closed
// while an authenticated CONNECT was outstanding answers the stored challenge in its first
// request.
//
// Replies are parsed soundly: the status line and the header block may arrive in any pieces,
// header names match without regard to case, the blank after the colon is optional, trailing
// blanks of a value are dropped. A header block over 64 KiB, or a body announced over 1 MiB,
// fails the attempt before it is buffered.
//
// Runs on the connection's reactor thread (the connection's input lock held), except
// isAuthenticatedConnectOutstanding, which any thread may call. Log lines go to
// "framework.connection.proxy".
class VlHTTPProxyHelper {
  public:
    // `transport` (not owned) must outlive the helper.
    VlHTTPProxyHelper(const std::u16string& host, int32_t port, VlHTTPProxyCredentials credentials,
                      VlHTTPProxyTransport& transport);
    ~VlHTTPProxyHelper();

    // The attempt's first CONNECT, answering the stored challenge when there is one. False when
    // it could not be written whole.
    bool sendConnect();
    // Takes the bytes just read and returns the step's result (vl_proxy::kResult...): 1 more
    // input needed (or a new CONNECT went out), 2 the tunnel is open (the bytes after the
    // proxy's reply are in takeRemainder), 3 a redirect, 4 or 5 authentication given up, 6 any
    // other failure.
    int32_t handleInput(std::string_view bytes);
    // A complete 401 or 407 (its header block in `header`): answers a challenge with a new
    // CONNECT (1) or fails (4, 5 or 6).
    int32_t handleAuthRequired(std::string_view header);

    // True once the tunnel is open or the attempt failed.
    bool isDone() const { return m_bDone; }
    // Whether a CONNECT with credentials went out and its reply has not come yet: a proxy that
    // closes now has not failed the attempt.
    bool isAuthenticatedConnectOutstanding() const { return m_bOutstanding.load(); }
    // The bytes that followed the proxy's 200 reply (protocol data); empties them.
    std::string takeRemainder();

    // --- the request and the header block (exposed for tests)
    static std::string buildConnectRequest(const std::u16string& host, int32_t port,
                                           const std::string& authorization);
    // The values of every Proxy-Authenticate header of `header`, in order.
    static void extractChallenges(std::string_view header, std::vector<std::string>& challenges);
    // The value of the header line starting at `line` (its continuation lines joined by a blank);
    // empty when the line holds no colon. `end` is the end of the header block.
    static std::string extractHeaderValue(std::string_view header, size_t line);
    // The Content-Length of `header`; -1 when there is none or it holds no digits; a value beyond
    // vl_proxy::kMaxBody is returned as kMaxBody + 1.
    static int64_t findContentLength(std::string_view header);

  private:
    // Writes a request with `authorization` (none when empty); logs it with `what`.
    bool sendRequest(const std::string& authorization, const char16_t* what);

    std::u16string m_targetHost;
    int32_t m_iTargetPort;
    VlHTTPProxyCredentials m_credentials;
    VlHTTPProxyTransport& m_transport;
    bool m_bDone = false;
    std::atomic<bool> m_bOutstanding{false};
    std::string m_response;  // bytes of the proxy's replies not yet consumed
    std::string m_remainder;
    std::unique_ptr<VlHTTPProxyAuthHandler> m_handler;
};
