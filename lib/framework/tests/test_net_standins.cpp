/*
 * Gives the serving-side tests their in-memory partners: logins and users come from maps and
 * members guarded by a mutex per object, and requests are answered by three small handlers that a
 * channel builds and registers for itself. An echo or file request is answered within the handler
 * call, while a hold request only parks a flow ticket in a list shared by all channels until a
 * test releases it. Live channels also sit in a registry, so a test can look one up by peer and
 * id. File replies are gathered chunk by chunk into a result object shared with the test.
 */
#include "test_net_standins.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/auth/vl_hash.h"
#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_serving_side.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlTestEchoMsg, VlObject);
VL_REGISTER_OBJECT(VlTestFileRequest, VlObject);
VL_REGISTER_OBJECT(VlTestChannel, VlMessageChannel);

// ---- authentication handler --------------------------------------------------------------------

void VlTestAuthHandler::addUser(const std::u16string& username, User user) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A second call with the same name replaces the stored user.
    m_users[username] = std::move(user);
}

int VlTestAuthHandler::authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_users.find(credentials.username);
    if (it == m_users.end()) {
        return 0;
    }
    // Sized for the longest digest, so whichever algorithm the credentials name fits in it.
    uint8_t expected[VlHash::kMaxDigestLength] = {};
    const int length = VlHash::digestLength(credentials.hashAlgorithm);
    // The order of the tests matters: the length comparison comes before memcmp, so bytes are
    // compared only when both digests have the same length. A failed hash, a different length and
    // different bytes all give the same answer, 1.
    if (!VlHash::instance().hashString(credentials.hashAlgorithm, credentials.salt,
                                       static_cast<size_t>(credentials.saltLength),
                                       it->second.password, expected) ||
        length != credentials.hashLength ||
        std::memcmp(expected, credentials.hash, static_cast<size_t>(length)) != 0) {
        return 1;
    }
    // The token is written only from here on, so a refused login leaves it as the caller passed
    // it.
    token.setDomain(credentials.domain);
    token.setDisplayName(it->second.displayName);
    token.setUserId(it->second.userId);
    return 4;
}

// ---- login service -----------------------------------------------------------------------------

void VlTestLoginService::setLogin(const VlLoginInfo& login) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_login = login;
    m_bHasLogin = true;
}

void VlTestLoginService::forgetLogin() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the flag drops; m_login keeps its old value, which getLogin no longer hands out.
    m_bHasLogin = false;
}

void VlTestLoginService::setGate(std::function<void()> gate) {
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty function removes the gate. A getLogin that has already copied the old gate still
    // runs that one.
    m_gate = std::move(gate);
}

int VlTestLoginService::loginRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iLoginRequests;
}

bool VlTestLoginService::getLogin(VlLoginInfo& login) {
    std::function<void()> gate;
    {
        // The request is counted before the gate runs, so a test can wait for loginRequests to
        // rise and know that a login has arrived while the gate still holds it. The gate is copied
        // so that it can be called after the lock is released.
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_iLoginRequests;
        gate = m_gate;
    }
    if (gate) {
        // Runs unlocked, so the gate may block or call setLogin and the other methods here without
        // deadlocking on m_lock.
        gate();
    }
    // The login is read only after the gate returns: one set while the gate was waiting is the one
    // handed out. With no login set, the caller's object stays untouched.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bHasLogin) {
        login = m_login;
    }
    return m_bHasLogin;
}

void VlTestLoginService::setLoginStatus(const VlLoginInfo&, int32_t status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_statuses.push_back(status);
}

void VlTestLoginService::capabilityReceived(const VlCapability& capability) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_capabilities.push_back(capability);
}

std::vector<int32_t> VlTestLoginService::statuses() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_statuses;
}

void VlTestLoginService::setDeviceSecret(std::optional<std::vector<uint8_t>> secret) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceSecret = std::move(secret);
}

std::optional<std::vector<uint8_t>> VlTestLoginService::deviceSecret(const std::u16string&) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deviceSecret;
}

void VlTestLoginService::deviceSecretGiven(const std::u16string&,
                                           const std::vector<uint8_t>& secret) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Recording a given secret does not change m_deviceSecret; deviceSecret keeps answering what
    // setDeviceSecret stored, whichever user is asked for.
    m_secretsGiven.push_back(secret);
}

std::vector<std::vector<uint8_t>> VlTestLoginService::secretsGiven() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_secretsGiven;
}

std::vector<VlCapability> VlTestLoginService::capabilities() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_capabilities;
}

// ---- bodies ------------------------------------------------------------------------------------

void VlTestEchoMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchangeString("text", text, ex);
}

void VlTestFileRequest::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchangeString("path", path, ex);
    VlRecordExchangeT::exchange("count", count, ex);
}

// ---- the test channel --------------------------------------------------------------------------

namespace {

std::mutex s_registryLock;
std::vector<VlTestChannel*> s_registry;

// Replies with the request's own body, type and message id, so the sender can match the answer to
// its request.
class EchoHandler : public VlRequestHandlerT<VlTestChannel, VlTestEchoMsg> {
  public:
    explicit EchoHandler(VlTestChannel* channel)
        : VlRequestHandlerT(VlTestChannel::kTypeEcho, channel) {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlTestEchoMsg> body,
                VlConnection* connection) override {
        getChannel()->sendMessage(
            std::make_unique<VlMessage>(getChannel()->messageSource(), *body, header.m_strType,
                                        vl_msg::kMsgFlagReply, header.m_msgID),
            connection, /*flush=*/true);
    }
};

class SendFileHandler : public VlRequestHandlerT<VlTestChannel, VlTestFileRequest> {
  public:
    explicit SendFileHandler(VlTestChannel* channel)
        : VlRequestHandlerT(VlTestChannel::kTypeSendFile, channel) {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlTestFileRequest> body,
                VlConnection* connection) override {
        getChannel()->sendMessage(
            std::make_unique<VlMessage>(getChannel()->messageSource(), *body,
                                        VlFilePart{body->path, body->count}, header.m_msgID),
            connection, /*flush=*/true);
    }
};

std::mutex s_heldLock;
// In order of arrival and independent of the channels: a ticket stays here even after the channel
// that took it is destroyed.
std::vector<VlFlowTicket> s_held;

class HoldHandler : public VlRequestHandlerT<VlTestChannel, VlTestEchoMsg> {
  public:
    explicit HoldHandler(VlTestChannel* channel)
        : VlRequestHandlerT(VlTestChannel::kTypeHold, channel) {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlTestEchoMsg>,
                VlConnection* connection) override {
        VlServingSide* const serving = connection->servingSide();
        // The size taken is header plus record, added in 64 bits: a 20-byte header with a 100-byte
        // record takes 120. Without a serving side a granted ticket stands in, so heldCount rises
        // for every hold request either way.
        VlFlowTicket request =
            serving != nullptr
                ? serving->takeRequest(uint64_t{header.m_cbHeader} + header.m_cbRecord)
                : VlFlowTicket::granted();
        std::lock_guard<std::mutex> lock(s_heldLock);
        s_held.push_back(std::move(request));
    }
};

}  // namespace

size_t VlTestChannel::heldCount() {
    std::lock_guard<std::mutex> lock(s_heldLock);
    return s_held.size();
}

void VlTestChannel::releaseHeld() {
    // Declared outside the inner block, so the tickets are destroyed after s_heldLock is released
    // and their destructors never run under it.
    std::vector<VlFlowTicket> held;
    {
        std::lock_guard<std::mutex> lock(s_heldLock);
        held.swap(s_held);
    }
}

void VlTestChannel::releaseOldest(size_t count) {
    std::vector<VlFlowTicket> held;
    {
        std::lock_guard<std::mutex> lock(s_heldLock);
        // Clamped to what is held: a count of 5 with 3 tickets waiting releases all 3. New tickets
        // are appended, so the front of the list is the oldest.
        const auto end =
            s_held.begin() + static_cast<std::ptrdiff_t>(std::min(count, s_held.size()));
        std::move(s_held.begin(), end, std::back_inserter(held));
        // Drops the moved-from entries; the tickets themselves end with the local list, once the
        // lock is free.
        s_held.erase(s_held.begin(), end);
    }
}

std::atomic<int64_t> VlTestChannel::s_live{0};
std::atomic<int64_t> VlTestChannel::s_constructed{0};

VlTestChannel::VlTestChannel()
    : m_echo(std::make_unique<EchoHandler>(this)),
      m_sendFile(std::make_unique<SendFileHandler>(this)),
      m_hold(std::make_unique<HoldHandler>(this)) {
    // The base gets plain pointers while the members keep ownership. Registration comes before the
    // registry entry, so a channel returned by find already has its three handlers and is counted.
    registerRequestHandler(m_echo.get());
    registerRequestHandler(m_sendFile.get());
    registerRequestHandler(m_hold.get());
    ++s_live;
    ++s_constructed;
    std::lock_guard<std::mutex> lock(s_registryLock);
    s_registry.push_back(this);
}

VlTestChannel::~VlTestChannel() {
    {
        // Leaves the registry first, so find cannot return a channel that is being closed. The
        // handlers are still alive during close, because members are destroyed only after this
        // body.
        std::lock_guard<std::mutex> lock(s_registryLock);
        s_registry.erase(std::remove(s_registry.begin(), s_registry.end(), this), s_registry.end());
    }
    close(nullptr);
    // Counted down last: once liveCount has dropped, close has returned.
    --s_live;
}

VlTestChannel* VlTestChannel::find(const std::u16string& peer, int32_t id) {
    std::lock_guard<std::mutex> lock(s_registryLock);
    for (VlTestChannel* channel : s_registry) {
        if (channel->getChannelID() == id && channel->peerText() == peer) {
            return channel;
        }
    }
    return nullptr;
}

// ---- file receiver -----------------------------------------------------------------------------

VlTestFileReceiver::VlTestFileReceiver(bool halfOnly)
    : VlFileHandler(vl_msg::kTypeGetFile), m_bHalfOnly(halfOnly) {}

void VlTestFileReceiver::recv(VlMessage&, VlConnection*) {}

void VlTestFileReceiver::recvFileChunk(VlMessage& message, VlConnection*, VlBufReader& reader,
                                       uint64_t position, uint64_t count) {
    // Rounds down when halved: a chunk of 5 bytes gives 2, and the rest is left unread in the
    // reader.
    const uint64_t take = m_bHalfOnly ? count / 2 : count;
    std::string bytes(static_cast<size_t>(take), '\0');
    reader.read(bytes.data(), bytes.size());
    std::lock_guard<std::mutex> lock(*m_lock);
    Result& result = *m_result;
    // Compared before nextPosition moves on, and once false it stays false.
    result.positionsInOrder = result.positionsInOrder && position == result.nextPosition;
    // Advances by the full chunk even when only half was read. A 10-byte file in chunks of 6 and 4
    // moves nextPosition to 6, then 10, which sets done; with halfOnly, bytes holds 3 + 2 = 5
    // while delivered is 10.
    result.nextPosition = position + count;
    result.delivered += count;
    result.bytes += bytes;
    ++result.chunks;
    result.done = result.nextPosition == message.header().m_cbFile;
}
