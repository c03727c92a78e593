#include "framework/proxy/vl_win_http.h"

#include <dlfcn.h>
#include <proxy.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

// The library's entry points and the one factory the process asks through. Once a factory has
// answered, the library and its plugins stay loaded for the rest of the process: the JavaScript
// plugin leaves thread-exit hooks and threads of its own behind, which would run into unmapped
// code after an unload.
struct VlWinHttp::Library {
    using Factory = pxProxyFactory;
    // Typed by the library's own header; bound at run time. freeFactory is never called (see
    // above) but a library without it is not the one these calls were written for.
    void* handle = nullptr;
    decltype(&px_proxy_factory_new) newFactory = nullptr;
    decltype(&px_proxy_factory_free) freeFactory = nullptr;
    decltype(&px_proxy_factory_get_proxies) getProxies = nullptr;
    decltype(&px_proxy_factory_free_proxies) freeProxies = nullptr;

    std::once_flag factoryMade;
    Factory* factory = nullptr;
    // The factory, made on first use; null when the library could not make one.
    Factory* getFactory() {
        std::call_once(factoryMade, [this] { factory = newFactory(); });
        return factory;
    }
};

namespace {

VlLogger* s_winHttpLog = VlLogManager::instance().getLogger(u"framework.connection.proxy");

constexpr const char* kBypassVariables[] = {"no_proxy", "NO_PROXY"};
constexpr const char* kDefaultPort = "1080";
constexpr const char* kDefaultTlsPort = "443";
constexpr std::string_view kDirect = "direct://";
constexpr const char* kLoadError = "Unable to load WinHTTP";

// Each entry point with the error text that names it when it is missing; the texts are those the
// program has always reported, named after the role each entry point plays.
struct EntryPoint {
    const char* symbol;
    const char* error;
};
constexpr EntryPoint kEntryPoints[] = {
    {"px_proxy_factory_new", "Unable to locate WinHttpOpen"},
    {"px_proxy_factory_free", "Unable to locate WinHttpCloseHandle"},
    {"px_proxy_factory_get_proxies", "Unable to locate WinHttpGetProxyForUrl"},
    {"px_proxy_factory_free_proxies", "Unable to locate WinHttpGetIEProxyConfigForCurrentUser"},
};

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

// Loads `name` and its entry points, once per process. Throws std::runtime_error with the text of
// the first thing missing, leaving nothing loaded.
VlWinHttp::Library* loadLibrary(const char* name) {
    static VlMutex lock;
    static auto* loaded = new std::map<std::string, VlWinHttp::Library*>();  // never unloaded
    VlMutexLock guard(lock);
    if (const auto found = loaded->find(name); found != loaded->end()) {
        return found->second;
    }
    auto library = std::make_unique<VlWinHttp::Library>();
    library->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
        VL_LOG(s_winHttpLog, kLogError,
               u"Cannot load " << osUtf8ToWide(name) << u": " << osUtf8ToWide(dlerror()));
        throw std::runtime_error(kLoadError);
    }
    void** const slots[] = {reinterpret_cast<void**>(&library->newFactory),
                            reinterpret_cast<void**>(&library->freeFactory),
                            reinterpret_cast<void**>(&library->getProxies),
                            reinterpret_cast<void**>(&library->freeProxies)};
    static_assert(std::size(slots) == std::size(kEntryPoints));
    for (size_t i = 0; i < std::size(kEntryPoints); ++i) {
        *slots[i] = dlsym(library->handle, kEntryPoints[i].symbol);
        if (*slots[i] == nullptr) {
            dlclose(library->handle);
            throw std::runtime_error(kEntryPoints[i].error);
        }
    }
    return (*loaded)[name] = library.release();
}

// One question and its answer, shared by the asking thread and the thread that asks the library.
struct Question {
    VlMutex lock;
    VlCondition answered;
    bool done VL_GUARDED_BY(lock) = false;
    bool failed VL_GUARDED_BY(lock) = false;
    std::vector<std::string> proxies VL_GUARDED_BY(lock);
};

// Asks the library and hands the answer to `question`.
void ask(VlWinHttp::Library* library, std::shared_ptr<Question> question, std::string url) {
    std::vector<std::string> proxies;
    bool failed = true;
    try {
        if (VlWinHttp::Library::Factory* factory = library->getFactory()) {
            if (char** list = library->getProxies(factory, url.c_str())) {
                for (char** entry = list; *entry != nullptr; ++entry) {
                    proxies.emplace_back(*entry);
                }
                library->freeProxies(list);
                failed = false;
            }
        }
    } catch (const std::exception& e) {
        VL_LOG(s_winHttpLog, kLogError, u"Proxy configuration failed: " << osUtf8ToWide(e.what()));
    }
    VlMutexLock guard(question->lock);
    question->proxies = std::move(proxies);
    question->failed = failed;
    question->done = true;
    question->answered.notifyAll();
}

// The "host:port" of the first HTTP proxy of `proxies` before any "direct://"; empty for none.
// A bare "host:port" (as an environment variable may hold it) counts as HTTP.
std::u16string firstHttpProxy(const std::vector<std::string>& proxies, const std::u16string& url) {
    for (const std::string& entry : proxies) {
        const std::string scheme = entry.find("://") == std::string::npos
                                       ? std::string("http")
                                       : lowered(entry.substr(0, entry.find("://")));
        if (lowered(entry) == kDirect) {
            return {};
        }
        if (scheme == "http") {
            if (std::u16string address = VlWinHttp::proxyAddress(entry); !address.empty()) {
                return address;
            }
            continue;  // names no host
        }
        VL_LOG(s_winHttpLog, kLogInfo,
               u"Skipping proxy " << osUtf8ToWide(entry) << u" for " << url
                                  << u": only HTTP proxies are supported");
    }
    return {};
}

}  // namespace

VlWinHttp::VlWinHttp(std::u16string serviceHost, const char* library)
    : m_serviceHost(std::move(serviceHost)), m_library(loadLibrary(library)) {}

VlWinHttp::~VlWinHttp() = default;

bool VlWinHttp::getProxyForService(std::u16string& proxy) const {
    return getProxyForHost(m_serviceHost, proxy);
}

bool VlWinHttp::getProxyForHost(const std::u16string& host, std::u16string& proxy) const {
    proxy.clear();
    if (bypassed(firstSet(kBypassVariables, std::size(kBypassVariables)), wideToOsUtf8(host))) {
        VL_LOG(s_winHttpLog, kLogDebug2, u"No proxy for " << host << u" (no_proxy)");
        return false;
    }
    return getProxyForUrl(u"https://" + host + u"/", proxy);
}

bool VlWinHttp::getProxyForUrl(const std::u16string& url, std::u16string& proxy) const {
    proxy.clear();
    auto question = std::make_shared<Question>();
    std::thread(ask, m_library, question, wideToOsUtf8(url)).detach();
    VlMutexLock lock(question->lock);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    // The predicate runs with the lock held (the condition takes it back before each look).
    if (!question->answered.waitUntil(
            lock, deadline, [&]() VL_NO_THREAD_SAFETY_ANALYSIS { return question->done; })) {
        VL_LOG(s_winHttpLog, kLogError,
               u"No answer from the proxy configuration for " << url << u" within "
                                                              << kAnswerTimeout.count() << u" s");
        return false;
    }
    if (question->failed) {
        VL_LOG(s_winHttpLog, kLogError, u"The proxy configuration gave no answer for " << url);
        return false;
    }
    proxy = firstHttpProxy(question->proxies, url);
    if (proxy.empty()) {
        VL_LOG(s_winHttpLog, kLogInfo, u"No proxy for " << url);
        return false;
    }
    VL_LOG(s_winHttpLog, kLogInfo, u"Proxy for " << url << u": " << proxy);
    return true;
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
