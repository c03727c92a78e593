// VlWinHttp: the proxy that the user's environment sets for the online service.
#pragma once

#include <string>

// Automatic proxy settings come from the environment, as command-line programs take them:
// https_proxy, else HTTPS_PROXY, http_proxy, HTTP_PROXY (the service is reached over TLS, so the
// https setting comes first). A no_proxy (else NO_PROXY) list that names the service's host
// turns the proxy off for it: comma-separated entries, each matching the host itself or any
// host under it (".example.org" and "example.org" both match "photos.example.org"), "*" all.
// Proxy auto-configuration scripts and discovery are not supported. Reads the environment on
// each call; thread-safe as long as nobody changes the environment meanwhile.
class VlWinHttp {
  public:
    // `serviceHost`: the host name of the service's web address (a deployment value).
    // Constructing it cannot fail.
    explicit VlWinHttp(std::u16string serviceHost);

    // True with "host:port" in `proxy` when a proxy applies to the service: the setting with its
    // scheme, user information and path removed, and the scheme's default port (443 for
    // https, else 1080) when it names none. False (and `proxy` empty) otherwise.
    bool getProxyForService(std::u16string& proxy) const;
    // The same for another host.
    bool getProxyForHost(const std::u16string& host, std::u16string& proxy) const;

    // "host:port" of a proxy setting such as "http://user:secret@proxy.test:3128/"; empty when
    // it names no host.
    static std::u16string proxyAddress(const std::string& setting);
    // Whether the no_proxy list `list` covers `host`.
    static bool bypassed(const std::string& list, const std::string& host);

  private:
    std::u16string m_serviceHost;
};
