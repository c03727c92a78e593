// The request handlers of the protocol channel, the heartbeat reply handler, and the task that
// authenticates a peer on a worker thread.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_token.h"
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

// Authenticates one "vl.auth" request through VlAuthManager and hands the result to the
// connection's protocol channel. Holds a reference to the connection until it has run.
class VlProtoAuthTask : public VlTask {
  public:
    VlProtoAuthTask(VlConnection* connection, const VlAuthToken& token,
                    const VlAuthCredentials& credentials, int32_t msgID);

    void execute() override;
    // Answers the attempt without checking it: too many sign-in attempts (instead of execute).
    void refuseUnchecked();

  private:
    VlConnectionRef m_connection;
    VlAuthToken m_token;
    VlAuthCredentials m_credentials;
    int32_t m_iMsgID;
};
