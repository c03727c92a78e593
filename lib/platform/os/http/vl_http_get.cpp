/*
 * Runs one blocking GET through libcurl and reports it to a receiver. httpGet puts a Transfer on
 * its stack and gives its address to three callbacks: onHeader collects the length and announces
 * the answer at the blank line, onBody passes the bytes on, and onProgress watches for cancelling
 * and silence. A callback that ends the transfer first records why in the Transfer, because
 * libcurl's own code does not tell a stop by the receiver from other failures; httpGet turns those
 * flags into the outcome.
 */
#include "platform/os/http/vl_http_get.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace vl_os {

namespace {

// Guards s_limits; each request copies the limits at its start, so a later change leaves running
// transfers alone.
std::mutex s_limitsLock;
HttpLimits s_limits;

void initCurlOnce() {
    static std::once_flag once;
    // Threads that make their first request together wait here until the one initialisation is
    // done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `prefix` must be in lower case, as the letters of `text` alone are folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The state one transfer's callbacks share.
struct Transfer {
    CURL* curl = nullptr;
    HttpReceiver* receiver = nullptr;
    HttpLimits limits;
    // Starts when the Transfer is made, so the time spent connecting counts towards the idle limit
    // as well.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool responseSeen = false;
    bool stoppedByReceiver = false;
    bool idleTimedOut = false;
    long status = 0;

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

    // The header block of a final answer has ended: hand status and length over.
    bool deliverResponse() {
        responseSeen = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A chunked body marks its own end, so a stated length is not passed on.
        if (chunked) {
            contentLength.reset();
        }
        if (!receiver->onResponse(status, contentLength)) {
            stoppedByReceiver = true;
            return false;
        }
        return true;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->touch();
    const std::string_view line(data, length);
    if (startsWithNoCase(line, "http/")) {
        // A new status line (after a 1xx answer): its headers start afresh.
        t->contentLength.reset();
        t->chunked = false;
    } else if (startsWithNoCase(line, "content-length:")) {
        std::uint64_t value = 0;
        bool digits = false;
        bool valid = true;
        for (char c : line.substr(15)) {
            if (c >= '0' && c <= '9') {
                // Leaves room for one more digit: at the limit, 1844674407370955160 * 10 + 9 still
                // fits in 64 bits. A longer number makes the header count as not stated.
                if (value > (UINT64_MAX - 9) / 10) {
                    valid = false;
                    break;
                }
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                digits = true;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                valid = false;
                break;
            }
        }
        if (valid && digits) {
            t->contentLength = value;
        }
    } else if (startsWithNoCase(line, "transfer-encoding:") &&
               line.find("chunked") != std::string_view::npos) {
        t->chunked = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // Blank lines that end a 1xx answer are passed over, as the final answer's headers are
        // still to come. Returning 0 for a line that has bytes makes libcurl abort.
        if (code >= 200 && !t->deliverResponse()) {
            return 0;
        }
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->touch();
    // Keeps the order the receiver relies on: status and length before the first byte of the body.
    if (!t->responseSeen && !t->deliverResponse()) {
        return 0;
    }
    if (t->receiver->cancelled() || !t->receiver->onData(std::string_view(data, length))) {
        t->stoppedByReceiver = true;
        return 0;
    }
    return length;
}

// libcurl calls this during the transfer even when no data moves, which is what lets cancelling
// and the idle limit work on a silent connection. A value other than 0 aborts.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->receiver->cancelled()) {
        t->stoppedByReceiver = true;
        return 1;
    }
    if (std::chrono::steady_clock::now() - t->lastActivity > t->limits.idle) {
        t->idleTimedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

void setHttpLimits(const HttpLimits& limits) {
    std::lock_guard<std::mutex> lock(s_limitsLock);
    s_limits = limits;
}

HttpLimits httpLimits() {
    std::lock_guard<std::mutex> lock(s_limitsLock);
    return s_limits;
}

HttpResult httpGet(const std::string& url, HttpReceiver& receiver) {
    initCurlOnce();
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "libcurl could not make a handle";
        return result;
    }
    Transfer t;
    t.curl = curl;
    t.receiver = &receiver;
    t.limits = httpLimits();
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this line onProgress would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK && !t.responseSeen) {
        // An answer without a body: the receiver still hears status and length.
        t.deliverResponse();
    }
    result.status = t.status;
    result.responseSeen = t.responseSeen;
    if (code == CURLE_OK) {
        result.outcome = HttpOutcome::kCompleted;
    } else if (t.stoppedByReceiver) {
        result.outcome = HttpOutcome::kStopped;
    } else if (code == CURLE_GOT_NOTHING) {
        result.outcome = HttpOutcome::kNoAnswer;
        result.error = errorText[0] != 0 ? errorText : curl_easy_strerror(code);
    } else {
        result.outcome = HttpOutcome::kTransportError;
        // The idle limit comes first because libcurl would merely report an aborted callback. Its
        // error buffer can be empty, and then the general text for the code is used.
        result.error = t.idleTimedOut      ? "nothing received within the idle limit"
                       : errorText[0] != 0 ? errorText
                                           : curl_easy_strerror(code);
    }
    curl_easy_cleanup(curl);
    return result;
}

std::string escapeForRequestLine(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // The blank in "a b" gives "a%20b", and the two UTF-8 bytes C3 A9 give "%C3%A9". '%' is
        // left alone, so parts that are already escaped are not escaped twice.
        if (byte <= 0x20 || byte > 0x7E || std::strchr("\"<>\\^`{|}", c) != nullptr) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vl_os
