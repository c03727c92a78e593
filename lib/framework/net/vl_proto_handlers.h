// The request handlers of the protocol channel, the heartbeat reply handler, and the task that
// authenticates a peer on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/base/vl_mutex.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_handshake_messages.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_message_parser.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/task/vl_task.h"

// "vl.hello" from a peer: answered with the heartbeat interval, hash algorithm, salt and the
// verdict on the peer's agent.
class VlHelloReqHdlr : public VlRequestHandlerT<VlProtoChannel, VlHelloRequest> {
  public:
    explicit VlHelloReqHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlHelloRequest> body,
                VlConnection* connection) override;
};

// "vl.auth" from a peer: authenticated by a VlProtoAuthTask.
class VlAuthReqHdlr : public VlRequestHandlerT<VlProtoChannel, VlAuthenticationRequest> {
  public:
    explicit VlAuthReqHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlAuthenticationRequest> body,
                VlConnection* connection) override;
};

// "vl.heartbeat" from a peer: answered at once.
class VlHeartbeatReqHdlr : public VlRequestHandlerT<VlProtoChannel, VlEmptyMessage> {
  public:
    explicit VlHeartbeatReqHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage> body,
                VlConnection* connection) override;
};

// "vl.createchannel" from a peer: creates the channel (or says why not).
class VlCreateChanReqHdlr : public VlRequestHandlerT<VlProtoChannel, VlCreateChanRequest> {
  public:
    explicit VlCreateChanReqHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlCreateChanRequest> body,
                VlConnection* connection) override;
};

// The reply to this side's hello: the handshake goes on (or stops), then the handler removes
// itself.
class VlHelloRespHdlr : public VlResponseHandlerT<VlProtoChannel, VlHelloResponse> {
  public:
    explicit VlHelloRespHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlHelloResponse> body,
                VlConnection* connection) override;
};

// The reply to this side's "vl.auth": logged in, or the credentials asked for again; then the
// handler removes itself.
class VlAuthRespHdlr : public VlResponseHandlerT<VlProtoChannel, VlAuthResponse> {
  public:
    explicit VlAuthRespHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlAuthResponse> body,
                VlConnection* connection) override;
};

// The successful reply to this side's "vl.createchannel": the channel with the requested ID
// opens, then the handler removes itself. A refused creation never reaches it (the protocol
// channel closes the channel that asked).
class VlCreateChanRespHdlr : public VlResponseHandlerT<VlProtoChannel, VlEmptyMessage> {
  public:
    VlCreateChanRespHdlr(VlProtoChannel* channel, int32_t channelID);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage> body,
                VlConnection* connection) override;
    int32_t getRequestedChannelID() const { return m_iChannelID; }

  private:
    int32_t m_iChannelID;
};

// The reply to this side's heartbeat: logged, then the handler removes itself.
class VlHeartbeatRespHdlr : public VlResponseHandlerT<VlProtoChannel, VlEmptyMessage> {
  public:
    explicit VlHeartbeatRespHdlr(VlProtoChannel* channel);
    void handle(const VlMessageHeader& header, std::unique_ptr<VlEmptyMessage> body,
                VlConnection* connection) override;
};

// The connecting side's login step on the login thread (VlProtoChannel::continueLogin). Holds a
// reference to the connection until it has run.
class VlProtoLoginTask : public VlTask {
  public:
    VlProtoLoginTask(VlConnection* connection, bool again);

    void execute() override;

  private:
    VlConnectionRef m_connection;
    bool m_bAgain;
};

// What a sign-in waiting for its turn keeps of its connection: nothing that keeps it open. The
// connection's teardown empties it (forget); until then take gives a counted reference, so that
// an attempt whose turn came reaches its connection only while it lives.
class VlSignInHandle {
  public:
    explicit VlSignInHandle(VlConnection* connection) : m_connection(connection) {}

    VlConnectionRef take() VL_EXCLUDES(m_lock);
    void forget() VL_EXCLUDES(m_lock);

  private:
    VlMutex m_lock;
    VlConnection* m_connection VL_GUARDED_BY(m_lock);
};

// One "vl.auth" of a peer as the throttle holds it until its turn: the token and credentials it
// is checked with, the request it answers, the device's lane and secret (when it brought one).
struct VlSignInAttempt {
    VlAuthToken token;
    VlAuthCredentials credentials;
    int32_t msgID = 0;
    std::u16string lane;
    std::optional<std::vector<uint8_t>> deviceSecret;
};

// Authenticates one "vl.auth" request through VlAuthManager and hands the result (with the
// device's secret from now, on a success of a request that carried the field) to the
// connection's protocol channel. Made once the throttle gave the attempt its turn; holds a
// reference to the connection until it has run.
class VlProtoAuthTask : public VlTask {
  public:
    VlProtoAuthTask(VlConnectionRef connection, VlSignInAttempt attempt);

    void execute() override;

  private:
    VlConnectionRef m_connection;
    VlSignInAttempt m_attempt;
};

// Settles the device's secret of a sign-in that took its place (a new one made, or the use of
// the one it brought noted, each kept on disk first), then answers the sign-in with it. Off the
// threads that answer and watch the places: it writes and syncs a file.
class VlDeviceSecretTask : public VlTask {
  public:
    VlDeviceSecretTask(VlConnectionRef connection, VlAuthToken token, int32_t msgID,
                       VlDeviceSignIn device);

    void execute() override;

  private:
    VlConnectionRef m_connection;
    VlAuthToken m_token;
    int32_t m_msgID;
    VlDeviceSignIn m_device;
};
