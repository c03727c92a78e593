#include "framework/proxy/vl_win_http.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.connection.proxy");

constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                           "HTTP_PROXY"};
constexpr const char* kBypassVariables[] = {"no_proxy", "NO_PROXY"};
constexpr const char* kDefaultPort = "1080";
constexpr const char* kDefaultTlsPort = "443";

// The first of `names` that is set and not empty.
std::string firstSet(const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char* value = std::getenv(names[i]);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

VlWinHttp::VlWinHttp(std::u16string serviceHost) : m_serviceHost(std::move(serviceHost)) {}

bool VlWinHttp::getProxyForService(std::u16string& proxy) const {
    return getProxyForHost(m_serviceHost, proxy);
}

bool VlWinHttp::getProxyForHost(const std::u16string& host, std::u16string& proxy) const {
    proxy.clear();
    const std::string setting = firstSet(kProxyVariables, std::size(kProxyVariables));
    if (setting.empty()) {
        return false;
    }
    if (bypassed(firstSet(kBypassVariables, std::size(kBypassVariables)), wideToOsUtf8(host))) {
        VL_LOG(s_log, kLogDebug2, u"No proxy for " << host << u" (no_proxy)");
        return false;
    }
    proxy = proxyAddress(setting);
    VL_LOG(s_log, kLogDebug2, u"Proxy for " << host << u" from the environment: " << proxy);
    return !proxy.empty();
}

std::u16string VlWinHttp::proxyAddress(const std::string& setting) {
    std::string_view rest = trim(setting);
    std::string scheme;
    if (const size_t at = rest.find("://"); at != std::string_view::npos) {
        scheme = lowered(rest.substr(0, at));
        rest.remove_prefix(at + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);  // user information
    }
    std::string_view host = rest;
    std::string_view port;
    // A bracketed IPv6 address keeps its colons.
    const size_t hostEnd = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
    const size_t colon = rest.find(':', hostEnd == std::string_view::npos ? 0 : hostEnd);
    if (colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        return {};
    }
    if (port.empty()) {
        port = scheme == "https" ? kDefaultTlsPort : kDefaultPort;
    }
    return osUtf8ToWide(std::string(host) + ":" + std::string(port));
}

bool VlWinHttp::bypassed(const std::string& list, const std::string& host) {
    const std::string name = lowered(host);
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string entry = lowered(trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (const size_t colon = entry.find(':'); colon != std::string::npos) {
            entry.erase(colon);  // a port of the entry
        }
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty()) {
            continue;
        }
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}
