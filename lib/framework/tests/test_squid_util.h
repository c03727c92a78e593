// Debian's squid as a real HTTP proxy for tests: a private instance on a free loopback port,
// with Basic (basic_ncsa_auth) and optionally NTLM (ntlm_fake_auth, which takes any response)
// authentication, in a folder of its own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "test_net_support.h"
#include "test_process_util.h"

namespace vl_test_squid {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kHelpers = "/usr/lib/squid";

// Started by the constructor (running() tells whether it listens), stopped with SIGTERM at the
// end of the scope. Run as root, squid becomes the account "proxy", so its folder is handed to
// that account first. It never uses the package's port 3128 or its service.
class SquidProxy {
  public:
    // One account `user` with `password` (stored as an APR1 hash, made by openssl); with `ntlm`
    // the proxy offers NTLM besides Basic.
    SquidProxy(const std::string& user, const std::string& password, bool ntlm) {
        const vl_test_process::Result hash =
            vl_test_process::run("/usr/bin/openssl", {"passwd", "-apr1", password});
        std::ofstream(m_dir.file("passwd")) << user << ":" << hash.out;
        // A port free a moment ago; when squid cannot bind it after all, another.
        for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
            start(net_test::freePort(), ntlm);
        }
    }
    ~SquidProxy() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            vl_test_process::waitExit(m_pid);
        }
    }
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    bool running() const { return m_pid > 0; }
    uint16_t port() const { return m_port; }
    std::string accessLog() const { return vl_test_process::readFile(m_dir.file("access.log")); }
    std::string cacheLog() const { return vl_test_process::readFile(m_dir.file("cache.log")); }
    // Waits until the access log holds `text` (squid writes a tunnel's line when it ends).
    bool waitForAccess(const std::string& text) const {
        return vl_test_process::waitForText(m_dir.file("access.log"), text);
    }

  private:
    void start(uint16_t port, bool ntlm) {
        const std::string& dir = m_dir.path();
        std::ofstream conf(m_dir.file("squid.conf"));
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "pid_filename " << dir << "/squid.pid\n"
             << "access_log stdio:" << dir << "/access.log\n"
             << "cache_log " << dir << "/cache.log\n"
             << "cache deny all\n"
             << "shutdown_lifetime 1 seconds\n";
        if (ntlm) {
            conf << "auth_param ntlm program " << kHelpers << "/ntlm_fake_auth\n"
                 << "auth_param ntlm children 2\n";
        }
        conf << "auth_param basic program " << kHelpers << "/basic_ncsa_auth " << dir << "/passwd\n"
             << "auth_param basic realm testrealm\n"
             << "auth_param basic children 2\n"
             << "acl authed proxy_auth REQUIRED\n"
             << "http_access allow authed\n"
             << "http_access deny all\n";
        conf.close();
        std::remove(m_dir.file("cache.log").c_str());
        if (::geteuid() == 0) {
            // Squid switches to "proxy" and must write its logs here.
            std::system(("chown -R proxy '" + dir + "'").c_str());
        }
        m_pid = vl_test_process::start(kSquid, {"-N", "-f", m_dir.file("squid.conf")},
                                       m_dir.file("out"), m_dir.file("err"));
        const std::string listening = "local=127.0.0.1:" + std::to_string(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const std::string log = cacheLog();
            if (log.find("Accepting HTTP Socket connections") != std::string::npos &&
                log.find(listening) != std::string::npos) {
                m_port = port;
                return;
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
                m_pid = -1;  // it stopped (the port was taken meanwhile), and is reaped
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

}  // namespace vl_test_squid
