// Automatic proxy detection through libproxy: the environment (which variable wins, what is kept
// of a setting, which no_proxy lists turn the proxy off), a proxy auto-config script served by
// the test on loopback, the answers that count as no proxy, and a missing library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/proxy/vl_win_http.h"
#include "framework/tests/test_metric_support.h"

namespace {

// Both spellings of each variable are listed, so that settings of the machine running the tests
// cannot leak into a case.
constexpr const char* kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "no_proxy",    "NO_PROXY",    "all_proxy",  "ALL_PROXY"};

// Sets exactly the given proxy variables for its scope; the others are unset.
class Environment {
  public:
    // Old values are copied into strings before unsetenv, which may invalidate the pointer getenv
    // returned. Clearing comes before setting, so a variable the case does not name is really
    // absent. Names passed in should come from kVariables, because only those are undone
    // afterwards.
    explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const char* name : kVariables) {
            // Null means unset; a variable set to an empty text is saved too and comes back empty.
            if (const char* old = ::getenv(name)) {
                m_saved.emplace_back(name, old);
            }
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            ::setenv(name, value, 1);
        }
    }
    // Clearing first removes what the case added; variables that were unset before then stay
    // unset. The environment belongs to the whole process, so no other thread may be reading it
    // while an instance is made or destroyed.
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
    // The no_proxy rows fix where a name may match. ".example.org" and "example.org" both cover
    // photos.example.org. "ample.org" is a textual ending of the host but does not start at a dot,
    // and "photos.example.org.uk" is longer than the host, so neither turns the proxy off.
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
        {"a SOCKS proxy is passed over", {{"https_proxy", "socks5://socks.test:1080"}}, nullptr},
    };
    // One object serves all cases and is made before any environment is set, so the variables have
    // to be read at each lookup and not remembered from construction.
    const VlWinHttp detection(u"photos.example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Environment environment(c.environment);
        // A leftover value shows that a lookup without a result also empties the output.
        std::u16string proxy = u"stale";
        EXPECT_EQ(detection.getProxyForService(proxy), c.expected != nullptr);
        EXPECT_EQ(proxy, c.expected != nullptr ? c.expected : u"");
    }
}

// Serves one proxy auto-config script over HTTP on a loopback port, on a thread of its own; with
// `answer` false it accepts connections and never answers them.
class PacServer {
  public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket is listening before the constructor returns, so a client may connect before the
    // thread first polls. The thread starts last, when everything it reads is set.
    explicit PacServer(std::string script, bool answer = true)
        : m_script(std::move(script)), m_bAnswer(answer) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The thread notices the flag at its next poll, at most about 50 ms away when idle. The socket
    // is closed only after the join, so the loop never polls a closed descriptor.
    ~PacServer() {
        m_bStop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // The setting that points libproxy at the script.
    std::string pacSetting() const {
        return "pac+http://127.0.0.1:" + std::to_string(m_port) + "/proxy-" +
               std::to_string(m_iServer) + ".pac";
    }

  private:
    void serve() {
        // Unanswered connections stay open until the server stops. Closing them would let the
        // client fail at once instead of waiting for its own time limit.
        std::vector<int> held;
        while (!m_bStop) {
            // The short timeout lets the loop look at m_bStop even when nobody connects.
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1) {
                continue;
            }
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (!m_bAnswer) {
                held.push_back(client);
                continue;
            }
            // The request is read although its content does not matter: closing a socket with
            // unread input can reset the connection and lose the reply.
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);  // one read holds the GET
            // The length is taken from the script, so it fits any text. MSG_NOSIGNAL below keeps a
            // client that has already hung up from ending the test process with SIGPIPE.
            const std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(m_script.size()) + "\r\n\r\n" + m_script;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
        for (const int client : held) {
            ::close(client);
        }
    }

    const std::string m_script;
    const bool m_bAnswer;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Atomic because the destructor sets it while the thread reads it. The other members the
    // thread uses are fixed before it starts, so they need no lock.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    // A name of its own for each script: libproxy keeps the last script by its address, and a
    // later server may be given the same port.
    const int m_iServer = ++s_servers;
    // A plain int is enough, as servers are constructed on the test's thread only; the first one
    // gets number 1.
    static inline int s_servers = 0;
};

// The answer is pasted into a JavaScript string literal without escaping, so it must hold no quote
// or backslash. Hosts other than the service's get DIRECT.
std::string script(const std::string& serviceAnswer) {
    return "function FindProxyForURL(url, host) {\n"
           "  if (host == \"photos.example.org\") return \"" +
           serviceAnswer +
           "\";\n"
           "  return \"DIRECT\";\n"
           "}\n";
}

TEST(VlWinHttp, AnAutoConfigScriptChoosesTheProxy) {
    struct Case {
        const char* name;
        std::string serviceAnswer;
        const char16_t* expected;  // null: no proxy
    };
    // Only the first entry of a list counts: 3130 is returned and 3131 ignored, and a leading
    // SOCKS entry gives no proxy.
    const Case cases[] = {
        {"a proxy for the service", "PROXY 127.0.0.1:3129", u"127.0.0.1:3129"},
        {"the first of a list", "PROXY 127.0.0.1:3130; PROXY 127.0.0.1:3131; DIRECT",
         u"127.0.0.1:3130"},
        {"direct", "DIRECT", nullptr},
        {"a SOCKS proxy before direct", "SOCKS 127.0.0.1:1080; DIRECT", nullptr},
    };
    const VlWinHttp detection(u"photos.example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server comes first because its port is part of the setting, and being destroyed last
        // it outlives the environment that points at it.
        const PacServer server(script(c.serviceAnswer));
        // The temporary string behind c_str() lives until this declaration is complete, and setenv
        // has made its own copy by then.
        const Environment environment(std::vector<std::pair<const char*, const char*>>{
            {"http_proxy", server.pacSetting().c_str()}});
        std::u16string proxy = u"stale";
        EXPECT_EQ(detection.getProxyForService(proxy), c.expected != nullptr);
        EXPECT_EQ(proxy, c.expected != nullptr ? c.expected : u"");
        // Other hosts go direct.
        EXPECT_FALSE(detection.getProxyForHost(u"elsewhere.example.org", proxy));
    }
}

TEST(VlWinHttp, AnUnreachableScriptMeansNoProxyWithinTheTimeLimit) {
    struct Case {
        const char* name;
        bool listening;  // false: nothing listens on the port
    };
    for (const Case& c : {Case{"refused", false}, Case{"accepted and never answered", true}}) {
        SCOPED_TRACE(c.name);
        // Capturing has to begin before the lookup whose message is checked at the end.
        metric_test::LogCapture log(u"framework.connection.proxy", kLogInfo);
        std::string setting;
        // Declared outside the branch so that the silent server keeps listening during the lookup.
        std::unique_ptr<PacServer> silent;
        if (c.listening) {
            silent = std::make_unique<PacServer>(script("PROXY 127.0.0.1:3129"), false);
            setting = silent->pacSetting();
        } else {
            // The temporary server is destroyed at the end of this statement, which leaves a
            // well-formed address whose port refuses connections.
            setting = PacServer(script("DIRECT")).pacSetting();  // closed again at once
        }
        const Environment environment(
            std::vector<std::pair<const char*, const char*>>{{"http_proxy", setting.c_str()}});
        const VlWinHttp detection(u"photos.example.org");
        // A steady clock, so that an adjustment of the system time cannot distort the measured
        // wait.
        const auto start = std::chrono::steady_clock::now();
        std::u16string proxy;
        EXPECT_FALSE(detection.getProxyForService(proxy));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_FALSE(log.matching(u"https://photos.example.org/").empty());
    }
}

TEST(VlWinHttp, AMissingLibraryOrEntryPointIsARuntimeError) {
    struct Case {
        const char* library;
        const char* error;
    };
    // The two rows stop at different stages: the first name cannot be loaded at all, while the C
    // library loads but lacks the entry points looked for.
    for (const Case& c : {Case{"libvl-no-such-proxy-library.so", "Unable to load WinHTTP"},
                          Case{"libc.so.6", "Unable to locate WinHttpOpen"}}) {
        SCOPED_TRACE(c.library);
        try {
            VlWinHttp detection(u"photos.example.org", c.library);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

}  // namespace
