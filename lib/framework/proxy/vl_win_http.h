// VlWinHttp: the proxy that the user's automatic proxy configuration selects for the online
// service.
#pragma once

#include <chrono>
#include <string>

// Answers through libproxy, loaded at run time so that the program still starts (without a
// proxy) on a machine that lacks it. libproxy follows the desktop's proxy settings where its
// desktop plugins are installed, else the environment (https_proxy, http_proxy, ...), and
// evaluates a proxy auto-config script from a configured URL ("pac+http://..."), or one found by
// WPAD ("wpad://"), with its JavaScript plugin. Of the list it gives, the first HTTP proxy is
// used; "direct://" means no proxy; entries of other schemes (SOCKS, ...) are logged and passed
// over, since the connection only speaks HTTP CONNECT to a proxy. A no_proxy (else NO_PROXY)
// list that names the service's host turns the proxy off for it whatever the configuration
// says: comma-separated entries, each matching the host itself or any host under it
// (".example.org" and "example.org" both match "photos.example.org"), "*" all.
//
// Each question runs on a thread of its own and is given up after kAnswerTimeout (a PAC server
// that accepts and never answers would otherwise hold the caller for good). The library is
// loaded once per process and stays loaded. Thread-safe; logs to "framework.connection.proxy".
class VlWinHttp {
  public:
    // The shared object loaded by default.
    static constexpr const char* kLibraryName = "libproxy.so.1";
    // How long a question may take before it counts as "no proxy".
    static constexpr std::chrono::seconds kAnswerTimeout{8};

    // `serviceHost`: the host name of the service's web address (a deployment value). Loads
    // `library` and its entry points; throws std::runtime_error "Unable to load WinHTTP" when
    // the library cannot be loaded, and "Unable to locate WinHttpOpen" (the factory's
    // constructor), "Unable to locate WinHttpCloseHandle" (its destructor), "Unable to locate
    // WinHttpGetProxyForUrl" (the question) or "Unable to locate
    // WinHttpGetIEProxyConfigForCurrentUser" (the release of its answer) when an entry point is
    // missing; nothing stays loaded then.
    explicit VlWinHttp(std::u16string serviceHost, const char* library = kLibraryName);
    ~VlWinHttp();
    VlWinHttp(const VlWinHttp&) = delete;
    VlWinHttp& operator=(const VlWinHttp&) = delete;

    // True with "host:port" in `proxy` when a proxy applies to the service's web address
    // ("https://" + host + "/"): the setting with its scheme, user information and path removed,
    // and port 1080 when it names none. False (and `proxy` empty) otherwise.
    bool getProxyForService(std::u16string& proxy) const;
    // The same for another host.
    bool getProxyForHost(const std::u16string& host, std::u16string& proxy) const;
    // The same for the web address `url`; the no_proxy list is the caller's business.
    bool getProxyForUrl(const std::u16string& url, std::u16string& proxy) const;

    // "host:port" of a proxy setting such as "http://user:secret@proxy.test:3128/"; empty when
    // it names no host.
    static std::u16string proxyAddress(const std::string& setting);
    // Whether the no_proxy list `list` covers `host`.
    static bool bypassed(const std::string& list, const std::string& host);

    struct Library;

  private:
    std::u16string m_serviceHost;
    // Loaded once per process and kept (see the source).
    Library* m_library;
};
