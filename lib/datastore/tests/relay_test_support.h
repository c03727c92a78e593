// Helpers of the volume relay's tests: this process as a serving side (listener, stand-in
// authentication, a server-mode store at "/") and as a connecting side (the login stand-in), so
// that a remote volume can reach the process's own relay server.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "datastore/relay/vl_remote_volume.h"
#include "datastore/relay/vl_volume_relay_client.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_credentials.h"
#include "framework/tests/test_net_support.h"

namespace vl_relay_test {

using namespace net_test;

// The stand-in handler; while `superuser` is set the peers it authenticates carry the superuser
// role (a service identity, which counters require).
class RelayAuthHandler : public VlTestAuthHandler {
  public:
    int authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) override {
        const int result = VlTestAuthHandler::authenticate(credentials, token);
        if (result == 4 && superuser.load()) {
            token.setRoles(kSuperuserRole);
        }
        return result;
    }
    std::atomic<bool> superuser{false};
};

// The store is a memory database at "/" in server mode (it stamps change ids), volume id 7.
// The relay pools get 4 threads. The login stand-in hands out user "u" (id 12).
class RelayLoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlEventLoop::instance().setNumThreads(4);
        VlEventLoop::instance().open();
        m_handler.addUser(kUser, {kPassword, kUserId, kDisplayName});
        VlAuthManager::instance().resetForTesting();
        VlAuthManager::instance().registerHandler(kDomain, &m_handler);
        VlProtocolManager::instance().resetForTesting();
        for (int attempt = 0; attempt < 10 && m_port == 0; ++attempt) {
            manager().resetForTesting();
            const uint16_t port = freePort();
            VlConfigManager::instance().parseString(
                u"<vl_conf><event_loop num_threads='4'/>"
                u"<task_manager num_threads='8' remote_volume_threads='4'/>"
                u"<listen port='" +
                osUtf8ToWide(std::to_string(port)) +
                u"' address='127.0.0.1'/><protocol heartbeat_interval='30'/>"
                u"<capabilities><capability key='velmorant.agent' "
                u"name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='1'/>"
                u"</capabilities><agent name='velmorant/apps/photos/desktop' majorVersion='3' "
                u"minorVersion='1'/></vl_conf>");
            try {
                manager().startListening();
                m_port = manager().getListeningPort();
            } catch (const VlSysException&) {
            }
        }
        ASSERT_NE(m_port, 0);
        volumes().Configure(*vl_volume_test::configRoot(
            "<volume_manager><local_volume mount_point=\"/\" id=\"7\" server=\"true\">"
            "<database type=\"MemDb\"/></local_volume></volume_manager>"));
        volumes().start();
        VlLoginInfo login;
        login.setDomain(kDomain);
        login.setUsername(kUser);
        login.setPassword(kPassword);
        m_login.setLogin(login);
        VlLoginService::registerService(&m_login);
    }

    void TearDown() override {
        m_remote.reset();
        // The store stays until the relay servers (which answer from it) went with their
        // connections. A test that configures a remote volume closes its channel itself.
        manager().stop();
        EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }))
            << VlConnection::liveCount() << " connections left";
        manager().resetForTesting();
        VlEventLoop::instance().close();
        volumes().stop();
        VlAuthManager::instance().resetForTesting();
        VlLoginService::registerService(nullptr);
    }

    static VlConnectionManager& manager() { return VlConnectionManager::instance(); }
    static VlVolumeManager& volumes() { return VlVolumeManager::instance(); }

    // A remote volume connected to this process's listener, once its channel opened.
    VlRemoteVolume& remote() {
        if (!m_remote) {
            m_remote = std::make_unique<VlRemoteVolume>();
            m_remote->setServer(u"127.0.0.1", m_port);
            m_remote->connect();
            EXPECT_TRUE(vl_test::waitUntil([this] { return m_remote->isConnected(); }));
        }
        return *m_remote;
    }

    // The accepted connection of a peer, once the server opened it.
    static VlConnectionRef connectionOf(const std::u16string& key) {
        VlConnectionRef found;
        vl_test::waitUntil([&] {
            found = manager().findSharedConnection(key);
            return found && found->hasOpened();
        });
        return found;
    }

    // The store at "/" (the server's side of the relay).
    static VlVolume& store() { return *volumes().getVolume(VlPath(u"/")); }

    uint16_t m_port = 0;
    RelayAuthHandler m_handler;
    VlTestLoginService m_login;
    std::unique_ptr<VlRemoteVolume> m_remote;
};

// A relay_peer.py process (tests/oracles): "server" with its JSON config (keys without braces,
// added to user "u" of domain "d", salt aabbccdd, MD5, any channel type), or "proxy" in front of
// a port. Killed at the end of the scope.
class RelayOracle {
  public:
    static RelayOracle server(const std::string& config = "") {
        const std::string json =
            R"({"connections": 0, "timeout": 120, "heartbeatInterval": 300, "hashAlgorithm": 2,
                "salt": "aabbccdd", "users": [{"username": "u", "domain": "d",
                "password": "secret", "userId": 12, "displayName": "You"}])" +
            (config.empty() ? "" : ", " + config) + "}";
        return RelayOracle("server", json);
    }
    static RelayOracle proxy(uint16_t target) {
        return RelayOracle("proxy", std::to_string(target));
    }

    RelayOracle(RelayOracle&& other) noexcept
        : m_dir(std::move(other.m_dir)),
          m_pid(std::exchange(other.m_pid, -1)),
          m_port(other.m_port) {}
    ~RelayOracle() { kill(SIGTERM); }

    uint16_t port() const { return m_port; }
    std::string log() const { return vl_test_process::readFile(m_dir->file("log")); }
    std::string logPath() const { return m_dir->file("log"); }
    // Lines of the log holding every one of `texts`.
    std::vector<std::string> lines(const std::vector<std::string>& texts) const {
        std::vector<std::string> found = logLines(log(), texts.front());
        std::erase_if(found, [&](const std::string& line) {
            for (const std::string& text : texts) {
                if (line.find(text) == std::string::npos) {
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Requests of `type` it received.
    size_t received(const std::string& type) const {
        return lines({R"("event":"recv")", R"("type":")" + type + "\""}).size();
    }
    void kill(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            vl_test_process::waitExit(m_pid);
            m_pid = -1;
        }
    }

  private:
    RelayOracle(const std::string& mode, const std::string& arg)
        : m_dir(std::make_unique<vl_test_process::TempDir>()) {
        const std::string peer = std::string(VL_SOURCE_DIR) + "/tests/oracles/relay_peer.py";
        m_pid = vl_test_process::start(
            VL_PYTHON,
            {peer, mode, arg, "--port-file", m_dir->file("port"), "--log", m_dir->file("log")},
            m_dir->file("out"), m_dir->file("err"));
        vl_test::waitUntil([this] {
            const std::string text = vl_test_process::readFile(m_dir->file("port"));
            m_port = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
            return m_port != 0 || ::kill(m_pid, 0) != 0;
        });
    }

    std::unique_ptr<vl_test_process::TempDir> m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// Shortens the connecting side's second (reconnection back-off, heartbeats) while it lives.
class FastSeconds {
  public:
    explicit FastSeconds(std::chrono::microseconds second) {
        VlConnection::setSecondForTesting(second);
    }
    ~FastSeconds() { VlConnection::setSecondForTesting(std::chrono::seconds(1)); }
    FastSeconds(const FastSeconds&) = delete;
    FastSeconds& operator=(const FastSeconds&) = delete;
};

// The hex of a record's serialised form (what the scripted peer sends as "rec").
inline std::string recordHex(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    return vl_test::hex(copy.getBuffer()->data(), copy.getBuffer()->size());
}

}  // namespace vl_relay_test
