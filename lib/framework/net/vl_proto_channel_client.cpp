// VlProtoChannel: the connecting side of the handshake (hello, login, channel creation) and its
// reply handlers.
#include <algorithm>
#include <utility>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_hash.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_format.h"
#include "framework/message/vl_protocol_manager.h"
#include "framework/net/vl_connecting_side.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_login_service.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_proto_handlers.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"

using vl_net_log::protoChannelLog;

namespace {

// The login statuses of a connection lost in its proxy step, by the step's last result.
int32_t proxyLoginStatus(int32_t proxyResult) {
    switch (proxyResult) {
        case 4:  // the Basic proxy authentication gave up
            return 10;
        case 5:  // the NTLM proxy authentication failed
            return 11;
        default:
            return 9;
    }
}

void logCapability(const char16_t* what, const VlCapability& capability) {
    VL_LOG(protoChannelLog(), kLogInfo,
           what << capability.getKey() << u", name " << capability.getName() << u", version "
                << capability.getVersion().getMajor() << u'.'
                << capability.getVersion().getMinor());
}

}  // namespace

VlTaskGroup& VlProtoChannel::loginTaskGroup() {
    static VlTaskGroup* s_group = [] {
        auto* thread = new VlThreadTaskManager(u"VlLoginThread");
        thread->setNumThreads(1);
        thread->start();
        auto* group = new VlTaskGroup(/*deleteWhenDone=*/true, /*oneAtATime=*/true, thread);
        group->start();
        return group;
    }();
    return *s_group;
}

// ---- hello -------------------------------------------------------------------------------------

void VlProtoChannel::sendHello(VlConnection* connection) {
    VlFunctionTracer tracer(protoChannelLog(), "sendHello");
    const VlProtocolManager& protocol = VlProtocolManager::instance();
    VlHelloRequest request;
    request.capabilities[vl_msg::kAgentCapabilityKey] =
        VlCapability(vl_msg::kAgentCapabilityKey, protocol.getAgentName(),
                     protocol.getAgentVersion(), vl_msg::kUpdateMandatory);
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"Sending hello request to " << connection->getPeerText());
    sendRequest(std::make_unique<VlMessage>(messageSource(), request, vl_msg::kTypeHello, 0, 0),
                std::make_unique<VlHelloRespHdlr>(this), connection, /*flush=*/true);
}

void VlProtoChannel::handleHelloReply(const VlHelloResponse& reply, VlConnection* connection) {
    VL_LOG(protoChannelLog(), kLogDebug2,
           u"Received hello reply, heartbeat " << reply.heartbeatInterval);
    m_bHelloAnswered = true;
    VlConnectingSide* const dialled = connection->connectingSide();
    if (dialled != nullptr) {
        dialled->stopSetupTimeout();
    }
    // The peer speaks: whatever kept it out of reach before is over.
    VlConnectionManager::instance().reportSetupOutcome(connection->getPeerHost(),
                                                       connection->getPeerPort(), u"");

    bool mandatory = false;
    for (const auto& [key, capability] : reply.capabilities) {
        if (capability.getUpdateStatus() != vl_msg::kUpdateMandatory) {
            logCapability(u"non-mandatory capability found for key ", capability);
        } else {
            logCapability(u"mandatory capability required for key ", capability);
            mandatory = true;
        }
        VlLoginService::reportCapability(capability);
    }
    if (mandatory) {
        if (isInitiator()) {
            VlConnectionManager::instance().setUpdateRequired();
        }
        reportLogin(vl_net::kLoginUpdateRequired);
        connection->setChannelStatus();
        connection->close(0);
        return;
    }
    // Only a 4-byte salt and a known algorithm give a digest the peer can check.
    if (reply.salt.size() != static_cast<size_t>(VlAuthCredentials::kSaltSize) ||
        VlHash::digestLength(reply.hashAlgorithm) == 0) {
        VL_LOG_AT(protoChannelLog(), kLogError,
                  u"Unusable hello reply from " << connection->getPeerText() << u": salt of "
                                                << reply.salt.size() << u" bytes, hash algorithm "
                                                << reply.hashAlgorithm);
        connection->setChannelStatus();
        connection->close(0);
        return;
    }
    connection->startHeartbeat(reply.heartbeatInterval);
    // The peer answered: from now on a peer that goes quiet is noticed, whatever the interval.
    if (dialled != nullptr) {
        dialled->startLivenessWatch();
    }
    {
        VlMutexLock lock(m_loginLock);
        m_iPeerHashAlgorithm = reply.hashAlgorithm;
        m_peerSalt = reply.salt;
    }
    loginTaskGroup().addTask(new VlProtoLoginTask(connection, /*again=*/false));
}

// ---- login -------------------------------------------------------------------------------------

void VlProtoChannel::continueLogin(VlConnection* connection, bool again) {
    VlLoginInfo login;
    {
        VlMutexLock lock(m_loginLock);
        login = m_credentials;
    }
    // May wait for the user.
    if (!VlLoginService::requestLogin(login)) {
        VL_LOG_AT(protoChannelLog(), kLogError, u"getLogin failed");
        connection->setChannelStatus();
        connection->close(0);
        return;
    }
    {
        VlMutexLock lock(m_loginLock);
        m_credentials = login;
    }
    if (again) {
        VL_LOG(protoChannelLog(), kLogInfo, u"Re-attempting login");
    }
    sendAuth(connection);
}

void VlProtoChannel::sendAuth(VlConnection* connection) {
    VlFunctionTracer tracer(protoChannelLog(), "sendAuth");
    VlLoginInfo login;
    int32_t algorithm = 0;
    std::vector<uint8_t> salt;
    {
        VlMutexLock lock(m_loginLock);
        login = m_credentials;
        algorithm = m_iPeerHashAlgorithm;
        salt = m_peerSalt;
    }
    uint8_t digest[VlHash::kMaxDigestLength] = {};
    if (salt.size() < static_cast<size_t>(VlAuthCredentials::kSaltSize) ||
        !VlHash::instance().hashString(algorithm, salt.data(), VlAuthCredentials::kSaltSize,
                                       login.getPassword(), digest)) {
        VL_LOG_AT(protoChannelLog(), kLogError,
                  u"sendAuth - no digest for hash algorithm " << algorithm);
        connection->setChannelStatus();
        connection->close(0);
        return;
    }
    VlAuthenticationRequest request;
    request.username = login.getUsername();
    request.domain = login.getDomain();
    request.hash.assign(digest, digest + VlHash::digestLength(algorithm));
    // The secret a service gave this device, by which its sign-in is checked in a lane of its
    // own; a program that keeps none sends no field (and asks for no secret).
    request.deviceSecret = VlLoginService::requestDeviceSecret(login.getUsername());
    VL_LOG(protoChannelLog(), kLogDebug2, u"Sending auth request to " << connection->getPeerText());
    {
        VlMutexLock lock(m_loginLock);
        m_bSignInWaitTold = false;
    }
    // Counts from here: the time spent waiting for credentials does not.
    if (VlConnectingSide* dialled = connection->connectingSide()) {
        dialled->startSetupTimeout();
        dialled->watchSignInAnswer();
    }
    sendRequest(std::make_unique<VlMessage>(messageSource(), request, vl_msg::kTypeAuth, 0, 0),
                std::make_unique<VlAuthRespHdlr>(this), connection, /*flush=*/true);
}

void VlProtoChannel::handleAuthReply(const VlMessageHeader& header, const VlAuthResponse& reply,
                                     VlConnection* connection) {
    if (VlConnectingSide* dialled = connection->connectingSide()) {
        dialled->stopSetupTimeout();
    }
    if (!reply.authenticated) {
        VL_LOG(protoChannelLog(), kLogInfo, u"Login failed");
        // A refusal of a sign-in because the account holds too many connections at work is
        // told apart by its words: the person learns why, and nothing is said of the password.
        const bool tooManyDevices = reply.authenticationResult == vl_msg::kAuthTooManyAttempts &&
                                    header.m_strStatus == vl_msg::kTextTooManyDevices;
        reportLogin(tooManyDevices ? vl_net::kLoginTooManyDevices : reply.authenticationResult);
        if (tooManyDevices) {
            holdOffForDevices(connection, u"its sign-in was refused");
        }
        if (reply.authenticationResult == vl_msg::kAuthTooManyAttempts) {
            // Not checked: asked again at once it would be refused again at once. The
            // connection goes, and its channels come back after their growing pauses (after
            // the wait for a free place, refused for too many devices).
            connection->setChannelStatus();
            connection->close(0);
            return;
        }
        loginTaskGroup().addTask(new VlProtoLoginTask(connection, /*again=*/true));
        return;
    }
    VL_LOG(protoChannelLog(), kLogInfo, u"Login success");
    if (reply.deviceSecret && !reply.deviceSecret->empty()) {
        VlLoginInfo login;
        {
            VlMutexLock lock(m_loginLock);
            login = m_credentials;
        }
        VlLoginService::reportDeviceSecret(login.getUsername(), *reply.deviceSecret);
    }
    {
        VlMutexLock lock(m_loginLock);
        m_iUserId = reply.userId;
        m_credentials.setDisplayName(reply.displayName);
        // The login manager takes the logged-in user's bucket from the reported login.
        m_credentials.setUid(reply.userId);
    }
    std::deque<VlMessageChannel*> pending;
    {
        VlReentrantMutexLock lock(m_stateLock);
        m_bLoggedIn = true;
        pending.swap(m_pendingCreations);
    }
    reportLogin(vl_net::kLoginSucceeded);
    // Taken out under the state lock and requested after it, in the order the channels asked:
    // connectChannel takes each channel's state lock before this one's. The channels stay alive
    // meanwhile: this runs under the connection's channel lock, which their close needs.
    for (VlMessageChannel* channel : pending) {
        connectChannel(channel);
    }
}

void VlProtoChannel::reportSignInWaits() {
    VlLoginInfo login;
    bool first = false;
    {
        VlMutexLock lock(m_loginLock);
        login = m_credentials;
        first = !std::exchange(m_bSignInWaitTold, true);
    }
    // Told each second while it waits: the log says it once.
    VL_LOG(protoChannelLog(), first ? kLogInfo : kLogDebug2,
           u"The sign-in sent " << vl_net::kSignInWaitsSeconds << u" seconds ago waits");
    VlLoginService::reportSignInWaits(login);
}

void VlProtoChannel::reportLogin(int32_t status) {
    VlLoginInfo login;
    {
        VlMutexLock lock(m_loginLock);
        m_bLoginReported = true;
        login = m_credentials;
    }
    VlLoginService::reportLoginStatus(login, status);
}

// ---- channel creation --------------------------------------------------------------------------

void VlProtoChannel::connectChannel(VlMessageChannel* channel) {
    VlFunctionTracer tracer(protoChannelLog(), "connectChannel");
    std::unique_ptr<VlMessage> request;
    int32_t id = 0;
    {
        VlReentrantMutexLock theirs(channel->m_stateLock);
        VlReentrantMutexLock ours(m_stateLock);
        if (channel->m_iState == kClosed) {
            return;
        }
        if (!m_bLoggedIn) {
            VL_LOG(protoChannelLog(), kLogDebug2, u"Queueing channel creation request");
            channel->m_iState = kCreationQueued;
            if (std::find(m_pendingCreations.begin(), m_pendingCreations.end(), channel) ==
                m_pendingCreations.end()) {
                m_pendingCreations.push_back(channel);
            }
            return;
        }
        channel->m_iState = kRequested;
        id = m_iNextChannelID;
        m_iNextChannelID += isInitiator() ? 1 : -1;
        channel->m_iChannelID = id;
        VlCreateChanRequest body;
        body.channelID = id;
        body.objectType = channel->getPeerObjType();
        VL_LOG(protoChannelLog(), kLogDebug2,
               u"Requesting new channel of type " << channel->getObjectType().getText()
                                                  << u" with ID " << id);
        request =
            std::make_unique<VlMessage>(messageSource(), body, vl_msg::kTypeCreateChannel, 0, 0);
    }
    // Sent after both state locks are released: sendRequest takes this channel's handler lock,
    // which comes before its state lock.
    sendRequest(std::move(request), std::make_unique<VlCreateChanRespHdlr>(this, id), nullptr,
                /*flush=*/true);
}

void VlProtoChannel::handleCreateReply(int32_t channelID, VlConnection* connection) {
    VL_LOG(protoChannelLog(), kLogDebug2, u"CreateChannel request: success");
    if (connection->findChannel(channelID) == nullptr) {
        // Closed here while its creation was under way: the peer made it all the same and keeps
        // it (counted among the channels it allows the connection) until it is told.
        VL_LOG(protoChannelLog(), kLogDebug2,
               u"channel " << channelID
                           << u" closed before its creation was answered; closing it"
                              u" at the peer");
        connection->sendMessage(
            std::make_unique<VlMessage>(VlMessageSource{channelID, vl_msg::kPriorityNormal},
                                        vl_net::kTypeCloseChannel, 0, 0, vl_msg::kStatusOk, u""),
            /*flush=*/true);
        return;
    }
    connection->openChannel(channelID);
}

void VlProtoChannel::errorReplyReceived(const VlMessageHeader& header, VlConnection* connection) {
    if (header.m_strType != vl_msg::kTypeCreateChannel || connection == nullptr) {
        return;
    }
    const std::unique_ptr<VlResponseHandler> handler = takeResponseHandler(header.m_msgID);
    const auto* create = dynamic_cast<const VlCreateChanRespHdlr*>(handler.get());
    if (create == nullptr) {
        return;
    }
    // The channel learns the refusal (its listeners see it closed) instead of waiting for ever
    // with a growing queue. It is found under the connection's channel lock, held by the
    // delivery that runs this.
    if (VlMessageChannel* channel = connection->findChannel(create->getRequestedChannelID())) {
        VL_LOG(protoChannelLog(), kLogInfo,
               u"Channel creation refused (" << header.m_iStatus << u" " << header.m_strStatus
                                             << u"); closing channel "
                                             << create->getRequestedChannelID());
        channel->close(connection);
    }
}

void VlProtoChannel::errorReceived(const VlMessageHeader& header, VlConnection* connection) {
    if (!isInitiator() || connection == nullptr || header.m_strType != vl_msg::kTypeProtoError ||
        header.m_iStatus != vl_net::kInputGaveWay ||
        header.m_strStatus != vl_net::kTextGaveWaySignedIn) {
        return;
    }
    holdOffForDevices(connection, u"it gave way to a newer one of this user's");
    reportLogin(vl_net::kLoginTooManyDevices);
}

void VlProtoChannel::holdOffForDevices(VlConnection* connection, const char16_t* why) {
    const int32_t seconds = VlConnectionManager::instance().holdOffDials(connection->getPeerHost(),
                                                                         connection->getPeerPort());
    VL_LOG(protoChannelLog(), kLogInfo,
           u"Signed in on too many devices (" << why << u"): " << connection->getPeerText()
                                              << u" is dialled again in " << seconds
                                              << u" seconds");
}

// ---- connection loss ---------------------------------------------------------------------------

void VlProtoChannel::notifyConnectionClose() {
    // An accepted connection's sign-in that still waits for its turn leaves the wait.
    withdrawSignIn();
    VlConnectionRef connection = getRefCountedConnection();
    bool report = false;
    VlLoginInfo login;
    {
        VlMutexLock lock(m_loginLock);
        if (!m_bLoginReported && !m_bHelloAnswered.load()) {
            m_bLoginReported = true;
            report = true;
            login = m_credentials;
        }
    }
    // Only a connection that failed in its proxy step (a result above 2) says so.
    const VlConnectingSide* dialled = connection ? connection->connectingSide() : nullptr;
    const int32_t proxyResult = dialled != nullptr ? dialled->getProxyResult() : 0;
    if (report && isInitiator() && proxyResult > 2) {
        VlLoginService::reportLoginStatus(login, proxyLoginStatus(proxyResult));
    }
    // Channel 0 lives and dies with its connection: never retried, never reconnected.
    closeWithoutConnection();
}

// ---- handlers ----------------------------------------------------------------------------------

VlHelloRespHdlr::VlHelloRespHdlr(VlProtoChannel* channel)
    : VlResponseHandlerT(vl_msg::kTypeHello, channel) {}

void VlHelloRespHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlHelloResponse> body,
                             VlConnection* connection) {
    VlProtoChannel* channel = getChannel();
    channel->handleHelloReply(*body, connection);
    channel->deleteResponseHandler(header.m_msgID);  // deletes this handler
}

VlAuthRespHdlr::VlAuthRespHdlr(VlProtoChannel* channel)
    : VlResponseHandlerT(vl_msg::kTypeAuth, channel) {}

void VlAuthRespHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlAuthResponse> body,
                            VlConnection* connection) {
    VlProtoChannel* channel = getChannel();
    channel->handleAuthReply(header, *body, connection);
    channel->deleteResponseHandler(header.m_msgID);  // deletes this handler
}

VlCreateChanRespHdlr::VlCreateChanRespHdlr(VlProtoChannel* channel, int32_t channelID)
    : VlResponseHandlerT(vl_msg::kTypeCreateChannel, channel), m_iChannelID(channelID) {}

void VlCreateChanRespHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage>,
                                  VlConnection* connection) {
    VlProtoChannel* channel = getChannel();
    channel->handleCreateReply(m_iChannelID, connection);
    channel->deleteResponseHandler(header.m_msgID);  // deletes this handler
}

VlProtoLoginTask::VlProtoLoginTask(VlConnection* connection, bool again)
    : m_connection(connection), m_bAgain(again) {}

void VlProtoLoginTask::execute() {
    // The reference goes with this call, not with the task (see VlProtoAuthTask).
    VlConnectionRef connection = std::move(m_connection);
    connection->getProtoChannel().continueLogin(connection.get(), m_bAgain);
}
