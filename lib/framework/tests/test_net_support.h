// Helpers of the connection tests: the serving side in this process on a free loopback port,
// a raw blocking peer written against the wire format, the scripted Python peer, and recorders
// of platform events.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ace/INET_Addr.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/auth/vl_auth_manager.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/buffer/vl_buf.h"
#include "framework/config/vl_config_manager.h"
#include "framework/event_loop/vl_event_loop.h"
#include "framework/message/vl_capability.h"
#include "framework/message/vl_handshake_messages.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/message/vl_protocol_manager.h"
#include "framework/net/vl_channel_status_listener.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_login_service.h"
#include "framework/net/vl_message_channel.h"
#include "framework/object/vl_object_manager.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "test_net_standins.h"
#include "test_process_util.h"
#include "test_support.h"

namespace net_test {

constexpr const char16_t* kDomain = u"d";
constexpr const char16_t* kUser = u"u";
constexpr const char16_t* kPassword = u"secret";
constexpr int32_t kUserId = 12;
constexpr const char16_t* kDisplayName = u"You";
constexpr const char16_t* kAgent = u"velmorant/apps/photos/desktop";

inline std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}

// MD5 of salt and password through OpenSSL directly (not through VlHash).
inline std::vector<uint8_t> md5(const std::vector<uint8_t>& salt, const std::string& password) {
    std::vector<uint8_t> out(16);
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, salt.data(), salt.size());
    EVP_DigestUpdate(context, password.data(), password.size());
    EVP_DigestFinal_ex(context, out.data(), &length);
    EVP_MD_CTX_free(context);
    return out;
}

// A loopback port nothing listens on now.
inline uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The name an EventRecorder accepts, set before the listener registers (and so can be called).
struct EventName {
    std::u16string m_name;
};

// Every platform event of one name, as the test sees them.
class EventRecorder : private EventName, public VlPlatformEventListener {
  public:
    explicit EventRecorder(std::u16string name)
        : EventName{std::move(name)}, VlPlatformEventListener(nullptr) {
        // Dispatching takes the event manager's lock, which every later dispatch takes too: this
        // listener is then seen whole (it registered while only its base existed).
        VlPlatformEventManager::instance().dispatch(std::make_unique<VlPlatformEvent>(u"-"), 1);
    }
    ~EventRecorder() override { stopDeliveries(); }

    bool accepts(const VlPlatformEvent& event) override { return event.getName() == m_name; }
    void handleEvent(VlPlatformEvent& event) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* login = dynamic_cast<VlLoginEvent*>(&event)) {
            m_values.push_back(static_cast<int64_t>(login->getAuthResult()));
        } else if (auto* channel = dynamic_cast<VlMessageChannelErrorEvent*>(&event)) {
            m_values.push_back(channel->getStatusCode());
        } else if (auto* network = dynamic_cast<VlNetworkEvent*>(&event)) {
            m_values.push_back(network->isIncoming() ? network->getBytes()
                                                     : -int64_t{network->getBytes()});
        }
    }
    // The events' values (login: the result; channel: the status; network: bytes, negative for
    // sent), once the deliveries queued so far have run.
    std::vector<int64_t> values() {
        waitForDeliveries();
        std::lock_guard<std::mutex> lock(m_lock);
        return m_values;
    }

  private:
    std::mutex m_lock;
    std::vector<int64_t> m_values;
};

// The serving side in this process: the worker pool, an event loop of four threads, the
// stand-in handler for domain "d" (user "u", password "secret", id 12, "You"), heartbeat
// interval 2 and the agent "velmorant/apps/photos/desktop" at 3.1, listening as the
// configuration says (<listen port="P" address="127.0.0.1"/>, P free), where 1,000 connections
// of one address may wait for their sign-in (the tests open hundreds from loopback). Every
// connection is gone again at the end of each test.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlEventLoop::instance().setNumThreads(4);
        VlEventLoop::instance().open();
        m_handler.addUser(kUser, {kPassword, kUserId, kDisplayName});
        // Failed sign-ins of an earlier case (of user "u" from loopback) slow no sign-in here.
        VlSignInThrottle::instance().resetForTesting();
        VlAuthManager::instance().resetForTesting();
        VlAuthManager::instance().registerHandler(kDomain, &m_handler);
        VlProtocolManager::instance().resetForTesting();
        // A port that was free a moment ago; when another process took it meanwhile, the next.
        for (int attempt = 0; attempt < 10 && m_port == 0; ++attempt) {
            manager().resetForTesting();
            const uint16_t port = freePort();
            configure(u"<listen port='" + osUtf8ToWide(std::to_string(port)) +
                      u"' address='127.0.0.1'/><protocol heartbeat_interval='2'/>"
                      u"<connection_limits not_signed_in_per_address='1000'/>"
                      u"<capabilities><capability key='velmorant.agent' "
                      u"name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='1'/>"
                      u"</capabilities>");
            try {
                manager().startListening();
                m_port = manager().getListeningPort();
            } catch (const VlSysException&) {
            }
        }
        ASSERT_NE(m_port, 0);
    }

    void TearDown() override {
        manager().stop();
        EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }))
            << VlConnection::liveCount() << " connections left";
        EXPECT_EQ(manager().connectionCount(), 0u);
        manager().resetForTesting();
        VlEventLoop::instance().close();
        VlAuthManager::instance().resetForTesting();
        VlSignInThrottle::instance().resetForTesting();
        VlLoginService::registerService(nullptr);
    }

    static VlConnectionManager& manager() { return VlConnectionManager::instance(); }
    static uint16_t freePort() { return net_test::freePort(); }
    static void configure(const std::u16string& elements) {
        VlConfigManager::instance().parseString(u"<vl_conf><event_loop num_threads='4'/>" +
                                                elements + u"</vl_conf>");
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

    uint16_t m_port = 0;
    VlTestAuthHandler m_handler;
};

// A peer on a blocking loopback socket, written against the wire format: it sends what it is
// given and reads whole messages with their file parts. Reads give up after 20 seconds.
class RawPeer {
  public:
    // `receiveBuffer` (bytes, 0: the system's) keeps the kernel from taking much of what the
    // server sends while the peer does not read. `source`: the loopback address it comes from
    // (127.0.0.2 and on reach a listener on 127.0.0.1 as well).
    explicit RawPeer(uint16_t port, int receiveBuffer = 0, const char* source = nullptr) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        if (source != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_localPort = ntohs(local.sin_port);
    }
    ~RawPeer() { ::close(m_fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return m_connected; }
    // The server's key of this peer's connection.
    std::u16string key() const { return u"127.0.0.1:" + osUtf8ToWide(std::to_string(m_localPort)); }
    int fd() const { return m_fd; }

    bool sendBytes(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Writes the message (header and record), then `file` as its file part.
    bool send(VlMessage& message, const std::string& file = "") {
        VlBuf buf;
        {
            VlBufWriter writer(buf);
            message.writeObject(writer);
        }
        const VlBufChunk* chunk = buf.flatten();
        return sendBytes(std::string(reinterpret_cast<const char*>(chunk->begin()), chunk->used()) +
                         file);
    }
    // A request with the next message ID (1, 2, ...) on `channel`; returns the ID.
    int32_t request(int32_t channel, VlObject& body, const std::u16string& type) {
        const int32_t id = m_nextId++;
        VlMessage message(VlMessageSource{channel, 1}, body, type, 0, id);
        send(message);
        return id;
    }

    // The next whole message, its file part in `*file`; null at the end of the stream or after
    // the time-out.
    std::unique_ptr<VlMessage> receive(std::string* file = nullptr) {
        auto message = std::make_unique<VlMessage>();
        for (;;) {
            if (!message->isComplete()) {
                message->readObject(m_reader);
            }
            if (message->isComplete()) {
                const VlMessageHeader& h = message->header();
                const uint64_t size = (h.m_flags & vl_msg::kMsgFlagFile) ? h.m_cbFile : 0;
                if (m_reader.available() >= size) {
                    std::string bytes(size, '\0');
                    m_reader.read(bytes.data(), size);
                    if (file != nullptr) {
                        *file = std::move(bytes);
                    }
                    return message;
                }
            }
            if (!fill()) {
                return nullptr;
            }
        }
    }
    // Every byte until the end of the stream (null-terminated by the time-out: false).
    bool readToEnd(std::string& out) {
        out.clear();
        const uint64_t buffered = m_reader.available();
        out.resize(buffered);
        m_reader.read(out.data(), buffered);
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n == 0) {
                return true;
            }
            if (n < 0) {
                return errno == ECONNRESET;
            }
            out.append(chunk, static_cast<size_t>(n));
        }
    }
    // True when the server ends the stream with nothing more to read.
    bool endsHere() {
        std::string rest;
        return readToEnd(rest) && rest.empty();
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // --- the handshake, as a connecting side does it
    // Sends hello and returns the reply (null when none came).
    std::unique_ptr<VlHelloResponse> hello() {
        VlHelloRequest request;
        request.capabilities[vl_msg::kAgentCapabilityKey] =
            VlCapability(vl_msg::kAgentCapabilityKey, kAgent, VlVersion(3, 1, 0, 0, 0),
                         vl_msg::kUpdateMandatory);
        const int32_t id = this->request(0, request, vl_msg::kTypeHello);
        std::unique_ptr<VlMessage> reply = receiveReply(id);
        if (reply == nullptr || reply->getRecord() == nullptr) {
            return nullptr;
        }
        std::unique_ptr<VlRecord> record = reply->releaseRecord();
        auto body = std::make_unique<VlHelloResponse>();
        body->load(*record);
        return body;
    }
    // Hello, then "vl.auth" for user "u"; true when the reply says authenticated.
    bool authenticate(const std::string& password = "secret") {
        std::unique_ptr<VlHelloResponse> hello = this->hello();
        if (hello == nullptr) {
            return false;
        }
        VlAuthenticationRequest auth;
        auth.username = kUser;
        auth.domain = kDomain;
        auth.hash = md5(hello->salt, password);
        const int32_t id = request(0, auth, vl_msg::kTypeAuth);
        std::unique_ptr<VlMessage> reply = receiveReply(id);
        if (reply == nullptr) {
            return false;
        }
        std::unique_ptr<VlRecord> record = reply->releaseRecord();
        VlAuthResponse body;
        body.load(*record);
        return body.authenticated;
    }
    // "vl.createchannel"; the reply's status (-1 when none came).
    int32_t createChannel(int32_t id, const std::u16string& type) {
        VlCreateChanRequest create;
        create.channelID = id;
        create.objectType = type;
        std::unique_ptr<VlMessage> reply =
            receiveReply(request(0, create, vl_msg::kTypeCreateChannel));
        return reply ? reply->header().m_iStatus : -1;
    }
    // The next message, which must be the reply to `id`.
    std::unique_ptr<VlMessage> receiveReply(int32_t id) {
        std::unique_ptr<VlMessage> reply = receive();
        EXPECT_TRUE(reply != nullptr) << "no reply to " << id;
        if (reply != nullptr) {
            EXPECT_EQ(reply->header().m_msgID, id);
            EXPECT_EQ(reply->header().m_flags & vl_msg::kMsgFlagReply, vl_msg::kMsgFlagReply);
        }
        return reply;
    }

  private:
    bool fill() {
        const size_t span = m_writer.writableSpan(65536);
        const ssize_t n = ::recv(m_fd, m_writer.position(), span, 0);
        if (n <= 0) {
            return false;
        }
        m_writer.commit(static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    uint16_t m_localPort = 0;
    int32_t m_nextId = 1;
    VlBuf m_buf{VlBuf::kConnectionChunkSize};
    VlBufWriter m_writer{m_buf};
    VlBufReader m_reader{m_buf};
};

// The scripted Python peer as a client against `port`; its exit code, and its log of JSON lines.
struct ScriptRun {
    int exitCode = -1;
    std::string log;
    std::string err;
};

inline ScriptRun runScript(uint16_t port, const std::string& script) {
    vl_test_process::TempDir dir;
    const std::string peer = std::string(VL_SOURCE_DIR) + "/tests/oracles/handshake_peer.py";
    const vl_test_process::Result result = vl_test_process::run(
        VL_PYTHON, {peer, "client", std::to_string(port), script, "--log", dir.file("log")});
    return ScriptRun{result.exitCode, vl_test_process::readFile(dir.file("log")), result.err};
}

// The lines of a script's log that hold `text`.
inline std::vector<std::string> logLines(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// ---- the connecting side ------------------------------------------------------------------------

// The outcomes told to the manager's set-up listener, "host:port reason", in order; it listens
// while it lives.
class SetupOutcomes {
  public:
    SetupOutcomes() {
        VlConnectionManager::instance().setSetupListener(
            [this](const std::u16string& host, int32_t port, const std::u16string& reason) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_outcomes.push_back(wideToOsUtf8(host) + ":" + std::to_string(port) + " " +
                                     wideToOsUtf8(reason));
            });
    }
    ~SetupOutcomes() { VlConnectionManager::instance().setSetupListener(nullptr); }
    std::vector<std::string> outcomes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_outcomes;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_outcomes;
};

// A latch: wait() blocks until open() (or gives up after 20 seconds, false).
class Latch {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bOpen = false;
};

// Every state a channel reported to it, in order.
class StatusRecorder : public VlChannelStatusListener {
  public:
    StatusRecorder() : VlChannelStatusListener(nullptr) {}
    ~StatusRecorder() override { stop(); }
    void channelStatusChanged(int32_t state) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_states.push_back(state);
    }
    std::vector<int32_t> states() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }
    bool saw(int32_t state) {
        const std::vector<int32_t> all = states();
        return std::find(all.begin(), all.end(), state) != all.end();
    }

  private:
    std::mutex m_lock;
    std::vector<int32_t> m_states;
};

// tests/oracles/tcp_relay.py on a free loopback port in front of `target`, with its `options`
// ("--rate", "--buffer", "--trickle", ...), relaying until the end of the scope.
class TcpRelay {
  public:
    TcpRelay(uint16_t target, const std::vector<std::string>& options) {
        const std::string relay = std::string(VL_SOURCE_DIR) + "/tests/oracles/tcp_relay.py";
        std::vector<std::string> argv{relay, std::to_string(target), "--port-file",
                                      m_dir.file("port")};
        argv.insert(argv.end(), options.begin(), options.end());
        m_pid = vl_test_process::start(VL_PYTHON, argv, m_dir.file("out"), m_dir.file("err"));
        vl_test::waitUntil([this] {
            const std::string text = vl_test_process::readFile(m_dir.file("port"));
            m_port = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
            return m_port != 0 || ::kill(m_pid, 0) != 0;
        });
    }
    ~TcpRelay() {
        ::kill(m_pid, SIGTERM);
        vl_test_process::waitExit(m_pid);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    uint16_t port() const { return m_port; }

  private:
    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The scripted Python peer as a server on a free loopback port, serving connections until the
// end of the scope. `config` holds its JSON keys without the braces (later keys win); by
// default it knows user "u" of domain "d" with password "secret" (id 12, "You"), announces
// salt aabbccdd, MD5 and a heartbeat interval of 300 seconds, and creates channels of any type.
class OracleServer {
  public:
    explicit OracleServer(const std::string& config = "") {
        const std::string peer = std::string(VL_SOURCE_DIR) + "/tests/oracles/handshake_peer.py";
        const std::string json =
            R"({"connections": 0, "timeout": 120, "heartbeatInterval": 300, "hashAlgorithm": 2,
                "salt": "aabbccdd", "users": [{"username": "u", "domain": "d",
                "password": "secret", "userId": 12, "displayName": "You"}])" +
            (config.empty() ? "" : ", " + config) + "}";
        m_pid = vl_test_process::start(
            VL_PYTHON,
            {peer, "server", json, "--port-file", m_dir.file("port"), "--log", m_dir.file("log")},
            m_dir.file("out"), m_dir.file("err"));
        vl_test::waitUntil([this] {
            const std::string text = vl_test_process::readFile(m_dir.file("port"));
            m_port = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
            return m_port != 0 || ::kill(m_pid, 0) != 0;
        });
    }
    ~OracleServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            vl_test_process::waitExit(m_pid);
        }
    }
    OracleServer(const OracleServer&) = delete;
    OracleServer& operator=(const OracleServer&) = delete;

    uint16_t port() const { return m_port; }
    std::string log() const { return vl_test_process::readFile(m_dir.file("log")); }
    std::string err() const { return vl_test_process::readFile(m_dir.file("err")); }
    // The lines of its log that hold every one of `texts`.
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
    // Messages of `type` it received.
    size_t received(const std::string& type) const {
        return lines({R"("event":"recv")", R"("type":")" + type + "\""}).size();
    }
    size_t accepted() const { return logLines(log(), R"("event":"accepted")").size(); }
    // Waits until it saw a connection end; false after 30 seconds.
    bool waitForClose() const {
        return vl_test::waitUntil(
            [this] { return !logLines(log(), R"("event":"closed")").empty(); });
    }

  private:
    vl_test_process::TempDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The connecting side in this process: the worker pool, an event loop of four threads, the
// agent "velmorant/apps/photos/desktop" 3.0, and the login stand-in handing out user "u" of
// domain "d" with password "secret". Every connection is gone again at the end of each test
// (channels with auto-reconnect must be closed by then).
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlEventLoop::instance().setNumThreads(4);
        VlEventLoop::instance().open();
        manager().resetForTesting();
        VlProtocolManager::instance().resetForTesting();
        VlConfigManager::instance().parseString(
            u"<vl_conf><event_loop num_threads='4'/><agent name='velmorant/apps/photos/desktop' "
            u"majorVersion='3' minorVersion='0'/></vl_conf>");
        VlLoginInfo login;
        login.setDomain(kDomain);
        login.setUsername(kUser);
        login.setPassword(kPassword);
        m_login.setLogin(login);
        VlLoginService::registerService(&m_login);
    }

    void TearDown() override {
        manager().stop();
        EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }))
            << VlConnection::liveCount() << " connections left";
        EXPECT_EQ(manager().connectionCount(), 0u);
        manager().resetForTesting();
        VlEventLoop::instance().close();
        VlLoginService::registerService(nullptr);
        VlConnection::setSecondForTesting(std::chrono::seconds(1));
    }

    static VlConnectionManager& manager() { return VlConnectionManager::instance(); }
    // Waits until `channel` is in `state`; false after 30 seconds.
    static bool reaches(VlMessageChannel& channel, int32_t state) {
        return vl_test::waitUntil([&] { return channel.getState() == state; });
    }
    // The number of established TCP connections to `port` on this machine, as ss sees them.
    static int socketsTo(uint16_t port) {
        const auto [status, out] = vl_test::runWithFile(
            "ss -Htn state established '( dport = :" + std::to_string(port) + " )' # {}", "");
        EXPECT_EQ(status, 0);
        return static_cast<int>(logLines(out, ":" + std::to_string(port)).size());
    }

    VlTestLoginService m_login;
};

}  // namespace net_test
