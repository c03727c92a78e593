// Helpers of the web services' tests: the Python web host, a recording post target, the
// login manager set up with a host and a cached login, and a captured logger.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datastore/login/vl_login_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/http/vl_http_get.h"
#include "test_support.h"
#include "web/web_post.h"

namespace web_test {

inline std::u16string w(const std::string& text) {
    return osUtf8ToWide(text);
}

// app/photos/tests/web_test_host.py in a folder of its own; killed at the end of the scope.
class WebHost {
  public:
    WebHost() {
        m_pid = vl_test_process::start(
            VL_PYTHON,
            {std::string(VL_SOURCE_DIR) + "/app/photos/tests/web_test_host.py", m_dir.path()},
            m_dir.file("out"), m_dir.file("err"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && m_port.empty()) {
            m_port = vl_test_process::readFile(m_dir.file("port"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~WebHost() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            vl_test_process::waitExit(m_pid);
        }
    }
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    bool running() const { return !m_port.empty(); }
    // "127.0.0.1:<port>".
    std::string host() const { return "127.0.0.1:" + m_port; }
    std::string folder() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    void configure(const std::string& json) const {
        std::ofstream(m_dir.file("config.json")) << json;
    }
    // The recorded requests, one JSON line each.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(m_dir.file("requests.jsonl"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> requestsTo(const std::string& route) const {
        std::vector<std::string> out;
        for (const std::string& line : requests()) {
            if (field(line, "route") == route)
                out.push_back(line);
        }
        return out;
    }
    // The text value of `"key": "..."` in one JSON line (no escapes expected).
    static std::string field(const std::string& line, const std::string& key) {
        const std::string mark = "\"" + key + "\": \"";
        const std::size_t start = line.find(mark);
        if (start == std::string::npos) {
            return "";
        }
        const std::size_t from = start + mark.size();
        return line.substr(from, line.find('"', from) - from);
    }

  private:
    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

// A loopback port that accepts connections (the kernel completes them) and never answers.
class SilentListener {
  public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// One posted message as the owner received it.
struct Posted {
    ui::UINT message = 0;
    ui::WPARAM wParam = 0;
    ui::LPARAM lParam = 0;
    std::shared_ptr<ui::MsgPayload> payload;
};

class PostRecorder {
  public:
    WebPost target() {
        return [this](ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam,
                      std::unique_ptr<ui::MsgPayload> payload) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_posts.push_back({message, wParam, lParam, std::move(payload)});
        };
    }
    std::vector<Posted> posts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posts.clear();
    }
    std::vector<Posted> postsOf(ui::UINT message) {
        std::vector<Posted> out;
        for (const Posted& p : posts()) {
            if (p.message == message)
                out.push_back(p);
        }
        return out;
    }

  private:
    std::mutex m_lock;
    std::vector<Posted> m_posts;
};

// Points the login manager at `host` (admin_hostname and update_path), with a cached login
// when `user` is not empty; resets it at the end of the scope.
class WebLoginSetup {
  public:
    WebLoginSetup(const std::string& host, const std::string& updatePath,
                  const std::u16string& user, const std::u16string& password,
                  const std::u16string& displayName) {
        VlLoginManager& manager = VlLoginManager::instance();
        manager.resetForTesting();
        auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
        VlConfigReader reader(VlConfigManager::instance());
        reader.readDocument(*root,
                            "<vl_conf><login_manager admin_hostname=\"" + host +
                                "\" update_path=\"" + updatePath + "\"/></vl_conf>",
                            u"test");
        manager.Configure(*root);
        if (!user.empty()) {
            VlLoginInfo login;
            login.setDomain(u"velmorant");
            login.setUsername(user);
            login.setPassword(password);
            login.setDisplayName(displayName);
            login.setUid(5);
            manager.setLoginStatus(login, VlLoginManager::kStatusSuccess);
        }
    }
    ~WebLoginSetup() { VlLoginManager::instance().resetForTesting(); }
};

// Every line logged on `name` at level 8 or below while in scope.
class LogLines {
  public:
    explicit LogLines(const char16_t* name) : m_logger(VlLogManager::instance().getLogger(name)) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        m_capture = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogDebug2);
    }
    ~LogLines() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    bool has(std::u16string_view text) { return m_capture->contains(text); }
    std::vector<std::u16string> lines() { return m_capture->lines(); }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

// Small limits for the tests; the defaults come back at the end of the scope. Small, not tight:
// the test's own web host on a loaded machine may take a few seconds to answer a request.
class ShortHttpLimits {
  public:
    ShortHttpLimits() {
        vl_os::setHttpLimits({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    }
    ~ShortHttpLimits() { vl_os::setHttpLimits({}); }
};

// MD5 of `bytes` as upper-case hex, by openssl.
inline std::string opensslMd5Upper(const std::string& shellBytes) {
    std::string out = photos_test::run(shellBytes + " | openssl dgst -md5 -r");
    out = out.substr(0, 32);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace web_test
