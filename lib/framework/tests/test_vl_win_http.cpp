// Proxy detection from the environment: which variable wins, what is kept of a setting, and
// which no_proxy lists turn the proxy off for the service's host.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/proxy/vl_win_http.h"

namespace {

constexpr const char* kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                      "HTTP_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets exactly the given proxy variables for its scope; the others are unset.
class Environment {
  public:
    explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const char* name : kVariables) {
            if (const char* old = ::getenv(name)) {
                m_saved.emplace_back(name, old);
            }
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            ::setenv(name, value, 1);
        }
    }
    ~Environment() {
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

  private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST(VlWinHttp, TheEnvironmentGivesTheServicesProxy) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        const char16_t* expected;  // null: no proxy
    };
    const Case cases[] = {
        {"scheme, user information and path removed",
         {{"https_proxy", "http://u:p@proxy.test:3128/"}},
         u"proxy.test:3128"},
        {"only HTTPS_PROXY", {{"HTTPS_PROXY", "proxy2.test:8080"}}, u"proxy2.test:8080"},
        {"only http_proxy", {{"http_proxy", "http://proxy3.test:81"}}, u"proxy3.test:81"},
        {"only HTTP_PROXY", {{"HTTP_PROXY", "http://proxy4.test:82/x"}}, u"proxy4.test:82"},
        {"https_proxy before http_proxy",
         {{"http_proxy", "http://plain.test:1"}, {"https_proxy", "http://tls.test:2"}},
         u"tls.test:2"},
        {"no_proxy naming a parent domain",
         {{"https_proxy", "http://proxy.test:3128"}, {"no_proxy", "localhost,.example.org"}},
         nullptr},
        {"NO_PROXY naming the domain without a dot",
         {{"https_proxy", "http://proxy.test:3128"}, {"NO_PROXY", "example.org"}},
         nullptr},
        {"no_proxy for everything",
         {{"https_proxy", "proxy.test:3128"}, {"no_proxy", "*"}},
         nullptr},
        {"no_proxy for other hosts",
         {{"https_proxy", "proxy.test:3128"}, {"no_proxy", "ample.org, photos.example.org.uk"}},
         u"proxy.test:3128"},
        {"nothing set", {}, nullptr},
    };
    const VlWinHttp detection(u"photos.example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Environment environment(c.environment);
        std::u16string proxy = u"stale";
        EXPECT_EQ(detection.getProxyForService(proxy), c.expected != nullptr);
        EXPECT_EQ(proxy, c.expected != nullptr ? c.expected : u"");
    }
}

}  // namespace
