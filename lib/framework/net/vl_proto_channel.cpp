#include "framework/net/vl_proto_channel.h"

#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "framework/auth/vl_auth_manager.h"
#include "framework/auth/vl_device_secrets.h"
#include "framework/auth/vl_hash.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_format.h"
#include "framework/message/vl_protocol_manager.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_peer_lines.h"
#include "framework/net/vl_proto_handlers.h"
#include "framework/net/vl_serving_side.h"
#include "framework/net/vl_sign_in_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"
#include "framework/task/vl_task_group.h"

using vl_net_log::protoChannelLog;

VlLogger* vl_net_log::protoChannelLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.protochannel");
    return s_log;
}

namespace {

std::u16string versionText(const VlVersion& version) {
    VlLogMsg text;
    text << version.getMajor() << u'.' << version.getMinor();
    return text.str();
}

// The reply capability's update status for the peer's agent, with its log line.
uint8_t agentVerdict(const VlCapability* agent, VlVersion& configured, bool& found) {
    found = false;
    // Told at debug level, as every line a connection writes of itself: a peer saying hello in
    // a loop must not fill the service's disk.
    if (agent == nullptr) {
        VL_LOG(protoChannelLog(), kLogDebug1, u"Agent missing, sending ");
        return vl_msg::kUpdateMandatory;
    }
    const std::u16string& name = agent->getName();
    if (!VlProtocolManager::instance().findCapabilityVersion(name, configured)) {
        VL_LOG(protoChannelLog(), kLogDebug1,
               u"Agent " << name << u" not found, sending MANDATORY");
        return vl_msg::kUpdateMandatory;
    }
    found = true;
    const VlVersion& client = agent->getVersion();
    const char16_t* relation = u" compatible with latest version ";
    uint8_t status = vl_msg::kUpdateOk;
    const char16_t* setting = u", setting OK";
    if (configured.getMajor() != client.getMajor()) {
        relation = u" incompatible with latest version ";
        status = vl_msg::kUpdateMandatory;
        setting = u", setting MANDATORY";
    } else if (VlVersion::isNewerThan(configured, client)) {
        status = vl_msg::kUpdateOptional;
        setting = u", setting OPTIONAL";
    }
    VL_LOG(protoChannelLog(), kLogDebug1,
           u"Agent " << name << u" version " << versionText(client) << relation
                     << versionText(configured) << setting);
    return status;
}

}  // namespace

VlProtoChannel::VlProtoChannel(VlConnection* connection)
    : m_helloHandler(std::make_unique<VlHelloReqHdlr>(this)),
      m_authHandler(std::make_unique<VlAuthReqHdlr>(this)),
      m_heartbeatHandler(std::make_unique<VlHeartbeatReqHdlr>(this)),
      m_createHandler(std::make_unique<VlCreateChanReqHdlr>(this)) {
    m_token.setAgentName(vl_net::kHandshakeAgent);
    setConnection(connection);
    setChannelID(vl_msg::kProtocolChannelID);
    setStatus(kOpened);
    registerRequestHandlerUnshared(m_helloHandler.get());
    registerRequestHandlerUnshared(m_authHandler.get());
    registerRequestHandlerUnshared(m_heartbeatHandler.get());
    registerRequestHandlerUnshared(m_createHandler.get());
}

VlProtoChannel::~VlProtoChannel() {
    // The created channels close first, while the handlers they may still reach exist.
    m_createdChannels.clear();
}

void VlProtoChannel::forgetConnection() {
    std::vector<VlMessageChannel*> created;
    {
        VlReentrantMutexLock handlers(m_handlerLock);
        for (const auto& channel : m_createdChannels) {
            created.push_back(channel.get());
        }
    }
    for (VlMessageChannel* channel : created) {
        runGuarded(protoChannelLog(), kLogError, [channel] { channel->closeWithoutConnection(); });
    }
}

VlTaskGroup& VlProtoChannel::authTaskGroup() {
    static VlTaskGroup* s_group = [] {
        auto* group = new VlTaskGroup(/*deleteWhenDone=*/true, /*oneAtATime=*/false);
        group->start();
        return group;
    }();
    return *s_group;
}

void VlProtoChannel::open(VlConnection* connection, bool isClient) {
    VlFunctionTracer tracer(protoChannelLog(), "open");
    {
        VlReentrantMutexLock lock(m_stateLock);
        setInitiator(isClient);
        m_iNextChannelID = isClient ? 1 : -2;
    }
    if (isClient) {
        sendHello(connection);
        return;
    }
    const int32_t seconds =
        2 * VlProtocolManager::instance().getHeartbeatInterval() + vl_net::kIdleGraceSeconds;
    VL_LOG(protoChannelLog(), kLogDebug2, u"Setting idle timeout to " << seconds << u" seconds");
    connection->setIdleTimeout(ACE_Time_Value(seconds));
}

void VlProtoChannel::sendHeartbeat(VlConnection* connection) {
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"Sending heartbeat request to " << connection->getPeerText());
    sendRequest(std::make_unique<VlMessage>(messageSource(), vl_msg::kTypeHeartbeat, 0, 0,
                                            vl_msg::kStatusOk, u""),
                std::make_unique<VlHeartbeatRespHdlr>(this), connection, /*flush=*/true);
}

void VlProtoChannel::cancelChannelCreation(VlMessageChannel* channel) {
    VlReentrantMutexLock theirs(channel->m_stateLock);
    VlReentrantMutexLock ours(m_stateLock);
    VL_LOG(protoChannelLog(), kLogDebug2, u"Cancelling channel creation");
    m_pendingCreations.erase(
        std::remove(m_pendingCreations.begin(), m_pendingCreations.end(), channel),
        m_pendingCreations.end());
}

bool VlProtoChannel::isPeerAuthenticated() const {
    VlMutexLock lock(m_identityLock);
    return m_bAuthenticated;
}

VlAuthToken VlProtoChannel::getToken() const {
    VlMutexLock lock(m_identityLock);
    return m_token;
}

const std::vector<uint8_t>& VlProtoChannel::salt() {
    if (m_salt.empty()) {
        // Fixed for the connection: a peer that says hello again gets the same salt.
        std::vector<uint8_t> fresh(VlAuthCredentials::kSaltSize);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
            VL_THROW(protoChannelLog(), VlIoException(u"no random bytes for the salt"));
        }
        m_salt = std::move(fresh);
    }
    return m_salt;
}

// ---- the accepting side ------------------------------------------------------------------------

void VlProtoChannel::handleHello(const VlMessageHeader& header, const VlHelloRequest& request,
                                 VlConnection* connection) {
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"Received Hello request from " << connection->getPeerText());
    m_iHashAlgorithm = VlProtocolManager::instance().getHashAlgorithm();

    auto response = std::make_unique<VlHelloResponse>();
    response->salt = salt();
    const auto entry = request.capabilities.find(vl_msg::kAgentCapabilityKey);
    const VlCapability* agent = entry != request.capabilities.end() ? &entry->second : nullptr;
    {
        VlMutexLock lock(m_identityLock);
        if (agent != nullptr) {
            m_token.setAgentName(agent->getName());
        }
        m_token.setIPAddress(connection->getPeerHost());
    }
    VlVersion configured;
    bool found = false;
    const uint8_t verdict = agentVerdict(agent, configured, found);
    response->capabilities[vl_msg::kAgentCapabilityKey] =
        VlCapability(vl_msg::kAgentCapabilityKey, agent != nullptr ? agent->getName() : u"",
                     found ? configured : VlVersion(), verdict);
    response->heartbeatInterval = VlProtocolManager::instance().getHeartbeatInterval();
    response->hashAlgorithm = m_iHashAlgorithm;
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"Sending hello reply with heartbeat interval "
               << response->heartbeatInterval << u", hash algorithm " << response->hashAlgorithm);
    sendMessage(std::make_unique<VlMessage>(messageSource(), *response, vl_msg::kTypeHello,
                                            vl_msg::kMsgFlagReply, header.m_msgID),
                connection, /*flush=*/true);
}

void VlProtoChannel::handleAuth(const VlMessageHeader& header,
                                const VlAuthenticationRequest& request, VlConnection* connection) {
    VL_LOG(
        protoChannelLog(), kLogDebug2,
        u"Received Auth request from " << request.username << u" @ " << connection->getPeerText());
    m_loginInfo.setDomain(request.domain);
    m_loginInfo.setUsername(request.username);
    const std::u16string address = VlSignInThrottle::addressKey(connection->getPeerHost());
    VlSignInLog& lines = VlSignInLog::instance();
    if (m_salt.empty()) {
        // Without a hello there is no salt the peer could have digested.
        lines.tell(VlSignInLog::Kind::kFaulty, address, kLogError,
                   u"Auth request before hello from " + connection->getPeerText());
        completeAuthentication(getToken(), vl_msg::kAuthFailure, header.m_msgID);
        return;
    }
    const int expected = VlHash::digestLength(m_iHashAlgorithm);
    const size_t received = request.hash.size();
    if (received != static_cast<size_t>(expected)) {
        VlLogMsg line;
        line << u"incorrect hash length: expected " << expected << u", received " << received
             << u" from " << connection->getPeerText();
        lines.tell(VlSignInLog::Kind::kFaulty, address, kLogError, line.str());
        completeAuthentication(getToken(), vl_msg::kAuthFailure, header.m_msgID);
        return;
    }
    if (m_bAuthWaiting) {
        // One attempt at a time: requests sent without waiting for the answer would all be
        // checked at once when their delay ends.
        lines.tell(VlSignInLog::Kind::kRefused, address, kLogInfo,
                   u"Auth request from " + connection->getPeerText() +
                       u" while another is checked: refused unchecked");
        completeAuthentication(getToken(), vl_msg::kAuthTooManyAttempts, header.m_msgID);
        return;
    }
    VlSignInAttempt attempt;
    attempt.token = getToken();
    attempt.msgID = header.m_msgID;
    VlAuthCredentials& credentials = attempt.credentials;
    credentials.username = request.username;
    credentials.domain = request.domain;
    std::copy_n(m_salt.begin(), VlAuthCredentials::kSaltSize, credentials.salt);
    credentials.saltLength = VlAuthCredentials::kSaltSize;
    std::copy(request.hash.begin(), request.hash.end(), credentials.hash);
    credentials.hashLength = static_cast<int>(received);
    credentials.hashAlgorithm = m_iHashAlgorithm;
    attempt.lane = laneOf(request);
    attempt.deviceSecret = request.deviceSecret;
    // Failed sign-ins of the account or the address delay the check; the attempt is checked
    // on a worker then (handed over from the throttle's own thread, never holding this one), or
    // answered unchecked when it found no turn. Meanwhile it holds nothing of the connection.
    std::shared_ptr<VlSignInHandle> handle;
    {
        VlMutexLock hold(m_signInLock);
        if (m_bSignInWithdrawn) {
            // The connection went (its teardown withdrew the sign-ins) after this delivery
            // began: a handle made now would outlive it, forgotten by nobody.
            VL_LOG(protoChannelLog(), kLogDebug2,
                   u"Auth request from " << connection->getPeerText()
                                         << u" after its connection went");
            return;
        }
        if (!m_signInHandle) {
            m_signInHandle = std::make_shared<VlSignInHandle>(connection);
        }
        handle = m_signInHandle;
    }
    m_bAuthWaiting = true;
    const std::u16string lane = attempt.lane;  // the attempt moves into the call's argument
    const VlSignInThrottle::Ticket ticket = VlSignInThrottle::instance().admit(
        request.username, connection->getPeerHost(), lane,
        [handle, attempt = std::move(attempt)](VlSignInThrottle::Verdict verdict) mutable {
            startSignIn(handle, attempt, verdict);
        });
    {
        VlMutexLock hold(m_signInLock);
        if (!m_bSignInWithdrawn) {
            m_signInTicket = ticket;
            return;
        }
    }
    // Withdrawn while it was admitted: it leaves the wait now (its handle was forgotten).
    if (ticket != 0) {
        VlSignInThrottle::instance().withdraw(ticket);
    }
}

std::u16string VlProtoChannel::laneOf(const VlAuthenticationRequest& request) {
    if (!request.deviceSecret || request.deviceSecret->empty()) {
        return {};
    }
    return VlDeviceSecrets::instance().laneOf(request.username, *request.deviceSecret);
}

void VlProtoChannel::startSignIn(const std::shared_ptr<VlSignInHandle>& handle,
                                 VlSignInAttempt& attempt, VlSignInThrottle::Verdict verdict) {
    VlConnectionRef connection = handle->take();
    const bool checked = verdict == VlSignInThrottle::Verdict::kChecked;
    if (!connection) {
        if (checked) {
            // Nobody to answer: the account's (or lane's) next attempt need not wait for it.
            VlSignInThrottle::instance().checkEnded(attempt.credentials.username, attempt.lane);
        }
        return;
    }
    if (checked) {
        authTaskGroup().addTask(new VlProtoAuthTask(std::move(connection), std::move(attempt)));
    } else {
        connection->getProtoChannel().refuseSignIn(attempt, verdict);
    }
}

void VlProtoChannel::refuseSignIn(const VlSignInAttempt& attempt,
                                  VlSignInThrottle::Verdict verdict) {
    const std::u16string address = VlSignInThrottle::addressKey(attempt.token.getIPAddress());
    VlSignInLog::instance().tell(
        VlSignInLog::Kind::kRefused, address, kLogInfo,
        u"sign-in of " + VlSignInThrottle::accountKey(attempt.credentials.username) + u" from " +
            address + u" refused unchecked: " + VlSignInThrottle::verdictText(verdict));
    completeAuthentication(attempt.token, vl_msg::kAuthTooManyAttempts, attempt.msgID,
                           /*checked=*/true);
}

void VlProtoChannel::withdrawSignIn() {
    std::shared_ptr<VlSignInHandle> handle;
    VlSignInThrottle::Ticket ticket = 0;
    {
        VlMutexLock hold(m_signInLock);
        m_bSignInWithdrawn = true;
        handle = std::move(m_signInHandle);
        ticket = std::exchange(m_signInTicket, 0);
    }
    if (handle) {
        handle->forget();
    }
    if (ticket != 0) {
        VlSignInThrottle::instance().withdraw(ticket);
    }
}

void VlProtoChannel::completeAuthentication(const VlAuthToken& token, int32_t result, int32_t msgID,
                                            bool checked, const VlDeviceSignIn& device) {
    VlReentrantMutexLock handlers(m_handlerLock);
    VL_LOG(protoChannelLog(), kLogDebug2, u"handling asyncronous authentication result");
    if (checked) {
        m_bAuthWaiting = false;
    }
    const std::u16string username = m_loginInfo.getUsername();
    const std::u16string peer = peerText();
    const std::u16string address = VlSignInThrottle::addressKey(token.getIPAddress());
    VlSignInLog& lines = VlSignInLog::instance();
    bool succeeded = result == vl_msg::kAuthSuccess;
    bool tooManyDevices = false;
    if (succeeded) {
        switch (admitSignedIn(token.getUserId(), device.lane)) {
            case VlSignInPlace::kTaken:
                if (device.asked && !device.settled) {
                    // Its secret is made (or its use noted) only now that it has its place,
                    // so that a device refused again and again revokes nobody's; answered
                    // once that is kept, no other checked meanwhile.
                    if (VlConnectionRef connection = getRefCountedConnection()) {
                        m_bAuthWaiting = true;
                        authTaskGroup().addTask(
                            new VlDeviceSecretTask(std::move(connection), token, msgID, device));
                    }
                    return;
                }
                break;
            case VlSignInPlace::kAwaited:
                // Answered when its place is taken or refused; no other is checked meanwhile.
                m_awaitedSignIn = AwaitedSignIn{token, msgID, device};
                m_bAuthWaiting = true;
                return;
            case VlSignInPlace::kRefused:
                // The password was right: told apart from the refusals of too many attempts by
                // the reply's words, and never counted as a wrong password by the program.
                succeeded = false;
                tooManyDevices = true;
                result = vl_msg::kAuthTooManyAttempts;
                break;
            case VlSignInPlace::kGone:
                lines.tell(VlSignInLog::Kind::kSucceeded, VlSignInThrottle::accountKey(username),
                           kLogInfo,
                           u"Closing connection to " + username + u"@" + peer +
                               u": it gave its place to another meanwhile");
                return;
        }
    }
    VlAuthToken identity;
    {
        VlMutexLock lock(m_identityLock);
        if (succeeded) {
            m_bAuthenticated = true;
            m_token = token;
        }
        identity = m_token;
    }
    if (succeeded) {
        lines.tell(VlSignInLog::Kind::kSucceeded, VlSignInThrottle::accountKey(username), kLogInfo,
                   u"Login succeeded: " + username + u"@" + peer);
    } else if (++m_iFailureCount > vl_net::kMaxAuthFailures) {
        VlLogMsg line;
        line << u"Closing connection to " << username << u"@" << peer << u" after "
             << m_iFailureCount << u" failures";
        lines.tell(VlSignInLog::Kind::kClosed, address, kLogInfo, line.str());
        if (VlConnectionRef connection = getRefCountedConnection()) {
            connection->close(0);
        }
        VlPlatformEventManager::instance().dispatch(
            std::make_unique<VlLoginEvent>(identity, username, vl_net::kLoginTooManyFailures),
            vl_net::kEventPriority);
        return;
    } else if (tooManyDevices) {
        lines.tell(
            VlSignInLog::Kind::kRefused, address, kLogInfo,
            u"Login refused: " + username + u"@" + peer + u" is signed in on too many devices");
    } else if (result != vl_msg::kAuthTooManyAttempts) {
        lines.tell(VlSignInLog::Kind::kFailed, address, kLogInfo,
                   u"Login failed: " + username + u"@" + peer);
    }
    VlPlatformEventManager::instance().dispatch(
        std::make_unique<VlLoginEvent>(identity, username, static_cast<uint32_t>(result)),
        vl_net::kEventPriority);

    // "authenticated" speaks for this attempt only: a failed retry after an earlier success must
    // not read as a success (that success still stands for the connection).
    VlAuthResponse response;
    response.authenticated = succeeded;
    response.authenticationResult = result;
    response.userId = succeeded ? identity.getUserId() : VlLoginInfo::kNoUser;
    response.displayName = succeeded ? identity.getDisplayName() : u"";
    if (succeeded && !device.given.empty()) {
        response.deviceSecret = device.given;
    }
    auto reply = std::make_unique<VlMessage>(messageSource(), response, vl_msg::kTypeAuth,
                                             vl_msg::kMsgFlagReply, msgID);
    if (result == vl_msg::kAuthTooManyAttempts) {
        reply->header().m_strStatus =
            tooManyDevices ? vl_msg::kTextTooManyDevices : vl_msg::kTextTooManyAttempts;
    }
    sendMessage(std::move(reply), nullptr, /*flush=*/true);
}

void VlProtoChannel::retryAwaitedSignIn() {
    VlReentrantMutexLock handlers(m_handlerLock);
    if (std::optional<AwaitedSignIn> awaited = std::exchange(m_awaitedSignIn, std::nullopt)) {
        completeAuthentication(awaited->token, vl_msg::kAuthSuccess, awaited->msgID,
                               /*checked=*/true, awaited->device);
    }
}

VlSignInPlace VlProtoChannel::admitSignedIn(int32_t userId, const std::u16string& lane) {
    VlConnectionRef connection = getRefCountedConnection();
    if (!connection) {
        return VlSignInPlace::kGone;  // gone meanwhile: nobody to answer
    }
    VlServingSide* const serving = connection->servingSide();
    const VlSignInPlace place =
        serving != nullptr ? serving->noteSignedIn(userId, lane) : VlSignInPlace::kTaken;
    if (place == VlSignInPlace::kGone) {
        connection->close(0);
    }
    return place;
}

void VlProtoChannel::handleHeartbeat(const VlMessageHeader& header, VlConnection* connection) {
    VL_LOG(
        protoChannelLog(), kLogDebug2,
        u"sending heartbeat reply to " << connection->getPeerText() << u" id " << header.m_msgID);
    sendMessage(
        std::make_unique<VlMessage>(messageSource(), vl_msg::kTypeHeartbeat, vl_msg::kMsgFlagReply,
                                    header.m_msgID, vl_msg::kStatusOk, u""),
        connection, /*flush=*/true);
}

void VlProtoChannel::handleCreateChannel(const VlMessageHeader& header,
                                         const VlCreateChanRequest& request,
                                         VlConnection* connection) {
    const char16_t* text = u"";
    const int32_t status =
        createChannelForPeer(request.channelID, request.objectType, connection, text);
    sendMessage(std::make_unique<VlMessage>(messageSource(), vl_msg::kTypeCreateChannel,
                                            vl_msg::kMsgFlagReply, header.m_msgID, status, text),
                connection, /*flush=*/true);
}

int32_t VlProtoChannel::createChannelForPeer(int32_t id, const std::u16string& type,
                                             VlConnection* connection, const char16_t*& text) {
    // Channels act for the peer that asked for them, so only a peer that proved who it is on
    // this connection may have one; a connecting end's peer never authenticates to it. A peer
    // may send refused requests without pause: their lines are counted per address (before
    // sign-in) or user and told once a period.
    if (isInitiator() || !isPeerAuthenticated()) {
        VL_PEER_LINE(protoChannelLog(), u"channel requests before sign-in from",
                     VlSignInThrottle::addressKey(connection->getPeerHost()), kLogError,
                     u"Create Channel request - peer not authenticated: " << type);
        text = vl_net::kTextNotAuthenticated;
        return vl_msg::kStatusBadObjectType;
    }
    const std::u16string user = peerUserKey();
    if (id == vl_msg::kNoChannelID || id == vl_msg::kProtocolChannelID) {
        VL_PEER_LINE(protoChannelLog(), u"channel requests with a bad ID of", user, kLogError,
                     u"Create Channel request - bad channel ID " << id);
        text = vl_net::kTextBadChannelID;
        return vl_msg::kStatusBadChannelID;
    }
    if (connection->findChannel(id) != nullptr) {
        VL_PEER_LINE(protoChannelLog(), u"channel requests with an ID in use of", user, kLogError,
                     u"Create Channel request - channel ID in use: " << id);
        text = vl_net::kTextChannelInUse;
        return vl_msg::kStatusChannelInUse;
    }
    if (!roomForChannel(connection, user)) {
        text = vl_net::kTextTooManyChannels;
        return vl_msg::kStatusBadObjectType;
    }
    // Only a class registered below VlMessageChannel is constructed: a peer's type name must not
    // make this side build arbitrary objects.
    VlObjectManager& objects = VlObjectManager::instance();
    const std::vector<std::u16string>& chain = objects.getFactory(type).getType().getNames();
    std::unique_ptr<VlMessageChannel> channel;
    if (std::find(chain.begin(), chain.end(), vl_net::kMessageChannelType) != chain.end()) {
        try {
            std::unique_ptr<VlObject> object = objects.createObject(type);
            if (auto* made = dynamic_cast<VlMessageChannel*>(object.get())) {
                object.release();
                channel.reset(made);
            }
        } catch (const VlException& e) {
            VL_LOG(protoChannelLog(), kLogDebug2, u"channel object not made: " << e);
        }
    }
    if (channel == nullptr) {
        VL_PEER_LINE(protoChannelLog(), u"channel requests of a bad object type of", user,
                     kLogError, u"Could not create channel object type " << type);
        text = vl_net::kTextBadObjectType;
        return vl_msg::kStatusBadObjectType;
    }
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"instantiated requested MessageChannel type " << type << u" id " << id);
    VlMessageChannel* created = channel.get();
    created->setChannelID(id);
    // The connection first, then the table: a teardown that runs meanwhile (the connection was
    // closed on another thread, a failed write of an earlier reply) either finds the channel in
    // the table and tells it, or refuses it here.
    created->setConnection(connection);
    if (!connection->addChannel(created)) {
        VL_LOG_AT(
            protoChannelLog(), kLogError,
            u"Create Channel request - connection closing, no channel " << type << u" id " << id);
        created->closeWithoutConnection();
        text = vl_net::kTextBadChannelID;
        return vl_msg::kStatusBadChannelID;
    }
    m_createdChannels.push_back(std::move(channel));
    created->opened(connection);
    text = u"";
    return vl_msg::kStatusOk;
}

bool VlProtoChannel::roomForChannel(VlConnection* connection, const std::u16string& user) {
    retireClosedChannels();
    const VlServingSide* serving = connection->servingSide();
    if (serving == nullptr || !serving->isAdmitted() ||
        m_createdChannels.size() < static_cast<size_t>(serving->limits().channelsPerConnection)) {
        return true;
    }
    VL_PEER_LINE(protoChannelLog(), u"channel requests past the bound of", user, kLogWarning,
                 u"Create Channel request refused: " << connection->getPeerText() << u" keeps "
                                                     << m_createdChannels.size()
                                                     << u" channels open");
    return false;
}

std::u16string VlProtoChannel::peerUserKey() const {
    VlLogMsg key;
    key << u"UserId:" << getToken().getUserId();
    return key.str();
}

namespace {

// Destroys channels a peer closed, away from the reactor thread: a channel's destruction may
// wait for its own work to finish.
class VlRetireChannelsTask : public VlTask {
  public:
    explicit VlRetireChannelsTask(std::vector<std::unique_ptr<VlMessageChannel>> channels)
        : m_channels(std::move(channels)) {}
    void execute() override { m_channels.clear(); }

  private:
    std::vector<std::unique_ptr<VlMessageChannel>> m_channels;
};

}  // namespace

void VlProtoChannel::retireClosedChannels() {
    std::vector<std::unique_ptr<VlMessageChannel>> closed;
    for (auto it = m_createdChannels.begin(); it != m_createdChannels.end();) {
        if ((*it)->getState() == kClosed) {
            closed.push_back(std::move(*it));
            it = m_createdChannels.erase(it);
        } else {
            ++it;
        }
    }
    if (!closed.empty()) {
        authTaskGroup().addTask(new VlRetireChannelsTask(std::move(closed)));
    }
}

// ---- handlers ----------------------------------------------------------------------------------

VlHelloReqHdlr::VlHelloReqHdlr(VlProtoChannel* channel)
    : VlRequestHandlerT(vl_msg::kTypeHello, channel) {}

void VlHelloReqHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlHelloRequest> body,
                            VlConnection* connection) {
    // A channel's handlers run under its handler lock (VlMessageChannel::recvMessage).
    getChannel()->m_handlerLock.assertHeld();
    getChannel()->handleHello(header, *body, connection);
}

VlAuthReqHdlr::VlAuthReqHdlr(VlProtoChannel* channel)
    : VlRequestHandlerT(vl_msg::kTypeAuth, channel) {}

void VlAuthReqHdlr::handle(const VlMessageHeader& header,
                           std::unique_ptr<VlAuthenticationRequest> body,
                           VlConnection* connection) {
    // A channel's handlers run under its handler lock (VlMessageChannel::recvMessage).
    getChannel()->m_handlerLock.assertHeld();
    getChannel()->handleAuth(header, *body, connection);
}

VlHeartbeatReqHdlr::VlHeartbeatReqHdlr(VlProtoChannel* channel)
    : VlRequestHandlerT(vl_msg::kTypeHeartbeat, channel) {}

void VlHeartbeatReqHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage>,
                                VlConnection* connection) {
    // A channel's handlers run under its handler lock (VlMessageChannel::recvMessage).
    getChannel()->m_handlerLock.assertHeld();
    getChannel()->handleHeartbeat(header, connection);
}

VlCreateChanReqHdlr::VlCreateChanReqHdlr(VlProtoChannel* channel)
    : VlRequestHandlerT(vl_msg::kTypeCreateChannel, channel) {}

void VlCreateChanReqHdlr::handle(const VlMessageHeader& header,
                                 std::unique_ptr<VlCreateChanRequest> body,
                                 VlConnection* connection) {
    // A channel's handlers run under its handler lock (VlMessageChannel::recvMessage).
    getChannel()->m_handlerLock.assertHeld();
    getChannel()->handleCreateChannel(header, *body, connection);
}

VlHeartbeatRespHdlr::VlHeartbeatRespHdlr(VlProtoChannel* channel)
    : VlResponseHandlerT(vl_msg::kTypeHeartbeat, channel) {}

void VlHeartbeatRespHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage>,
                                 VlConnection* connection) {
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"received heartbeat response (id " << header.m_msgID << u") from "
                                               << connection->getPeerText());
    getChannel()->deleteResponseHandler(header.m_msgID);
}

VlConnectionRef VlSignInHandle::take() {
    VlMutexLock hold(m_lock);
    // Invariant: the teardown forgets the connection before it releases its own reference, so
    // a connection still held here is alive.
    return VlConnectionRef(m_connection);
}

void VlSignInHandle::forget() {
    VlMutexLock hold(m_lock);
    m_connection = nullptr;
}

VlProtoAuthTask::VlProtoAuthTask(VlConnectionRef connection, VlSignInAttempt attempt)
    : m_connection(std::move(connection)), m_attempt(std::move(attempt)) {}

void VlProtoAuthTask::execute() {
    // The reference goes with this call, not with the task: a connection whose last reference
    // this is must not be destroyed from inside its task group's bookkeeping.
    VlConnectionRef connection = std::move(m_connection);
    VL_LOG(protoChannelLog(), kLogDebug2, u"executing authentication task");
    const VlAuthCredentials& credentials = m_attempt.credentials;
    const std::u16string& address = m_attempt.token.getIPAddress();
    VlAuthToken token;
    token.setIPAddress(address);
    token.setAgentName(m_attempt.token.getAgentName());
    int result = vl_msg::kAuthFailure;
    runGuarded(protoChannelLog(), kLogError,
               [&] { result = VlAuthManager::instance().authenticate(token, credentials); });
    VlSignInThrottle& throttle = VlSignInThrottle::instance();
    VlDeviceSignIn device;
    if (result == vl_msg::kAuthUserNotFound || result == vl_msg::kAuthWrongHash) {
        // A wrong password, or a name no account has: what a guesser gets (in a device's lane
        // too, so that a stolen device guesses no faster).
        throttle.failed(credentials.username, address, m_attempt.lane);
    } else if (result == vl_msg::kAuthSuccess) {
        throttle.succeeded(credentials.username, address, m_attempt.lane);
        // A program that keeps a secret asked for one by sending the field; it is settled once
        // the sign-in has its place.
        device.asked = m_attempt.deviceSecret.has_value();
        device.account = credentials.username;
        device.presented = m_attempt.deviceSecret.value_or(std::vector<uint8_t>());
        device.lane = m_attempt.lane;
    }
    throttle.checkEnded(credentials.username, m_attempt.lane);
    connection->getProtoChannel().completeAuthentication(token, result, m_attempt.msgID,
                                                         /*checked=*/true, device);
}

VlDeviceSecretTask::VlDeviceSecretTask(VlConnectionRef connection, VlAuthToken token, int32_t msgID,
                                       VlDeviceSignIn device)
    : m_connection(std::move(connection)),
      m_token(std::move(token)),
      m_msgID(msgID),
      m_device(std::move(device)) {}

void VlDeviceSecretTask::execute() {
    // The reference goes with this call, not with the task (see VlProtoAuthTask).
    VlConnectionRef connection = std::move(m_connection);
    VlDeviceSecrets& secrets = VlDeviceSecrets::instance();
    runGuarded(protoChannelLog(), kLogError, [&] {
        m_device.given = secrets.confirm(m_device.account, m_device.presented);
        if (!m_device.given.empty()) {
            m_device.lane = secrets.laneOf(m_device.account, m_device.given);
        }
    });
    m_device.settled = true;
    connection->getProtoChannel().completeAuthentication(m_token, vl_msg::kAuthSuccess, m_msgID,
                                                         /*checked=*/true, m_device);
}
