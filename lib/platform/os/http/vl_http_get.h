// One HTTP GET on libcurl, the stand-in for the desktop platform's internet layer.
//
// The proxy is the environment's (http_proxy, https_proxy, no_proxy; user and password taken
// from the proxy URL). Only http and https are spoken, no redirect is followed, and a request
// that cannot connect within the connect limit, or receives nothing for the idle limit, fails:
// nothing waits without end. Thread-safe: every call has its own handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl_os {

// Where a GET ended.
enum class HttpOutcome {
    kCompleted,       // the whole answer was handed to the receiver (any status)
    kStopped,         // the receiver stopped it (false from onResponse or onData, or cancelled)
    kNoAnswer,        // connected, but the server closed without any answer
    kTransportError,  // bad address, refused scheme, no connection, time-out, cut short
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::kTransportError;
    long status = 0;            // the answer's status code, 0 when none arrived
    bool responseSeen = false;  // onResponse was called
    std::string error;          // libcurl's text for a transport error
};

// What receives an answer. Called on the calling thread, in order: onResponse once, when the
// status line and headers are in; then onData with the body as it arrives. cancelled() is asked
// at least once a second while the transfer runs, also while nothing arrives.
class HttpReceiver {
  public:
    virtual ~HttpReceiver() = default;
    // `contentLength` is empty when the answer does not state it. False stops the transfer.
    virtual bool onResponse(long status, std::optional<std::uint64_t> contentLength) = 0;
    // False stops the transfer.
    virtual bool onData(std::string_view bytes) = 0;
    virtual bool cancelled() { return false; }
};

struct HttpLimits {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds idle{60000};
};

// The limits of every later request (tests make them small).
void setHttpLimits(const HttpLimits& limits);
HttpLimits httpLimits();

// One GET of `url` (UTF-8, already escaped for a request line, see escapeForRequestLine).
HttpResult httpGet(const std::string& url, HttpReceiver& receiver);

// `url` with every byte that cannot stand in a request line percent-encoded ("%20"): controls,
// blank, '"', '<', '>', '\', '^', '`', '{', '|', '}' and every byte above 0x7E. Everything else
// (among it '%', '+', '&', '=', '@') stays as it is.
std::string escapeForRequestLine(std::string_view url);

inline bool isSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace vl_os
