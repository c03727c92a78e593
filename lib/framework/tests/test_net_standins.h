// Stand-ins for the serving-side tests of the messaging layer: an authentication handler with
// users in memory, a login service that records what it is told, a channel type that only tests
// register, and a file-part receiver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_handler.h"
#include "framework/auth/vl_login_info.h"
#include "framework/message/vl_capability.h"
#include "framework/net/vl_login_service.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_message_parser.h"
#include "framework/object/vl_object.h"

// Users in memory. authenticate recomputes the digest with VlHash::hashString from the
// credentials' algorithm and salt and the stored password: 4 on a match (the identity goes into
// the token), 1 for a wrong digest, 0 for an unknown user. The user look-ups answer false.
class VlTestAuthHandler : public VlAuthHandler {
  public:
    struct User {
        std::u16string password;
        int32_t userId;
        std::u16string displayName;
    };

    void addUser(const std::u16string& username, User user);

    int authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) override;
    bool getUserByName(const std::u16string&, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserById(int32_t, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserByDisplayName(const std::u16string&, std::unique_ptr<VlUser>&) override {
        return false;
    }
    bool createUser(VlUser&) override { return false; }
    void updateUser(VlUser&) override {}
    void deleteUser(VlUser&, bool) override {}

  private:
    std::mutex m_lock;
    std::map<std::u16string, User> m_users;
};

// Records every status and capability; getLogin hands out the login set with setLogin (false
// while none was set), after running the gate, when one is set.
class VlTestLoginService : public VlLoginService {
  public:
    void setLogin(const VlLoginInfo& login);
    // From now on getLogin answers false.
    void forgetLogin();
    // Runs (outside the service's lock) at the start of every getLogin: a test holds logins
    // back or makes them wait for something.
    void setGate(std::function<void()> gate);
    // How often getLogin was asked.
    int loginRequests();

    bool getLogin(VlLoginInfo& login) override;
    void setLoginStatus(const VlLoginInfo& login, int32_t status) override;
    void capabilityReceived(const VlCapability& capability) override;

    std::vector<int32_t> statuses();
    std::vector<VlCapability> capabilities();

    // The device's secret it keeps (nullopt, as built: it keeps none), and the secrets it was
    // given.
    void setDeviceSecret(std::optional<std::vector<uint8_t>> secret);
    std::optional<std::vector<uint8_t>> deviceSecret(const std::u16string& username) override;
    void deviceSecretGiven(const std::u16string& username,
                           const std::vector<uint8_t>& secret) override;
    std::vector<std::vector<uint8_t>> secretsGiven();

  private:
    std::mutex m_lock;
    std::optional<std::vector<uint8_t>> m_deviceSecret;
    std::vector<std::vector<uint8_t>> m_secretsGiven;
    std::function<void()> m_gate;
    int m_iLoginRequests = 0;
    bool m_bHasLogin = false;
    VlLoginInfo m_login;
    std::vector<int32_t> m_statuses;
    std::vector<VlCapability> m_capabilities;
};

// The body of the test channel's "echo" requests and replies. Record: "text" (string).
class VlTestEchoMsg : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;
    std::u16string text;
};

// The body of a "sendfile" request: "path" (string) and "count" (uint): the file whose first
// count bytes the reply carries.
class VlTestFileRequest : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;
    std::u16string path;
    uint32_t count = 0;
};

// A channel only tests register ("VlTestChannel", parent "VlMessageChannel"): answers "echo"
// with the same text, and "sendfile" with a file reply ("GetFile", flags 3) carrying the asked
// part. Counts its instances and keeps a registry of the live ones.
class VlTestChannel : public VlMessageChannel {
  public:
    static constexpr const char16_t* kTypeEcho = u"echo";
    static constexpr const char16_t* kTypeSendFile = u"sendfile";
    // Not answered: its request's place is held until releaseHeld.
    static constexpr const char16_t* kTypeHold = u"hold";

    VlTestChannel();
    ~VlTestChannel() override;

    static int64_t liveCount() { return s_live.load(); }
    static int64_t constructedCount() { return s_constructed.load(); }
    // The live channel with `id` on the connection whose peer text is `peer`; null when none.
    static VlTestChannel* find(const std::u16string& peer, int32_t id);
    // How many "hold" requests of any channel wait; releaseHeld answers them all, releaseOldest
    // the `count` that waited longest.
    static size_t heldCount();
    static void releaseHeld();
    static void releaseOldest(size_t count);

  private:
    static std::atomic<int64_t> s_live;
    static std::atomic<int64_t> s_constructed;

    std::unique_ptr<VlRequestHandler> m_echo;
    std::unique_ptr<VlRequestHandler> m_sendFile;
    std::unique_ptr<VlRequestHandler> m_hold;
};

// The handler of a file reply on this side: collects each chunk (all of it, or only its first
// half when `halfOnly`), and counts the chunks. done() once the last chunk arrived.
class VlTestFileReceiver : public VlFileHandler {
  public:
    explicit VlTestFileReceiver(bool halfOnly = false);

    void recv(VlMessage& message, VlConnection* connection) override;
    void recvFileChunk(VlMessage& message, VlConnection* connection, VlBufReader& reader,
                       uint64_t position, uint64_t count) override;

    struct Result {
        std::string bytes;       // what was consumed, in order
        uint64_t delivered = 0;  // sum of the chunk counts
        uint64_t nextPosition = 0;
        int chunks = 0;
        bool positionsInOrder = true;
        bool done = false;
    };
    // Shared with the test: the handler is owned (and deleted) by its channel.
    std::shared_ptr<Result> result() const { return m_result; }
    std::shared_ptr<std::mutex> lock() const { return m_lock; }

  private:
    bool m_bHalfOnly;
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
    std::shared_ptr<Result> m_result = std::make_shared<Result>();
};
