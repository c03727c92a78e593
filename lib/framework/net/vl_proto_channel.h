// VlProtoChannel: channel 0 of every connection, which runs the handshake: hello (agent verdict,
// heartbeat interval, hash algorithm, salt), authentication, heartbeats and the creation of the
// connection's other channels.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/auth/vl_auth_token.h"
#include "framework/auth/vl_login_info.h"
#include "framework/net/vl_message_channel.h"

class VlAuthReqHdlr;
class VlAuthenticationRequest;
class VlCreateChanReqHdlr;
class VlCreateChanRequest;
class VlHelloReqHdlr;
class VlHelloRequest;
class VlHeartbeatReqHdlr;
class VlMessageHeader;
class VlTaskGroup;

// Created with its connection and open from the start (state 5, channel ID 0). Both sides answer
// heartbeats. The accepting side ("server") answers hello with a salt fixed for the connection,
// authenticates each "vl.auth" through VlAuthManager on a worker thread (the eleventh failure on
// a connection closes it unanswered), and creates the channels a peer that authenticated on this
// connection asks for by object type; the channels it creates are its own and die with it.
// The connecting side's half of the handshake (hello, login, queued creations) builds on this.
//
// Threading: the request handlers run under the channel's handler lock on reactor threads; the
// authentication completes under the same lock on a worker. The peer's identity (authenticated
// flag and token) is read from any thread. Logger "framework.protochannel".
class VlProtoChannel : public VlMessageChannel {
  public:
    // Files the four request handlers ("vl.hello", "vl.auth", "vl.heartbeat",
    // "vl.createchannel") and attaches to `connection`.
    explicit VlProtoChannel(VlConnection* connection);
    // Deletes the channels created for the peer and the handlers.
    ~VlProtoChannel() override;

    // The connection is up: `isClient` makes this the connecting side (its channels are numbered
    // 1, 2, ...); otherwise the accepting side (-2, -3, ...), whose connection closes after
    // 2 x heartbeat interval + 60 seconds without input.
    void open(VlConnection* connection, bool isClient);
    // Sends "vl.heartbeat" (the connection's heartbeat timer calls this).
    void sendHeartbeat(VlConnection* connection);
    // Forgets a channel whose creation waits for authentication.
    void cancelChannelCreation(VlMessageChannel* channel);

    // Whether the peer authenticated on this connection; never reset once set.
    bool isPeerAuthenticated() const;
    // A copy of the channel's token: on the accepting side the peer's address and agent, and its
    // identity once it authenticated. Channels created for the peer act with it.
    VlAuthToken getToken() const;
    // The authentication result of a VlProtoAuthTask (any thread): counts failures, answers the
    // request (or closes the connection at the eleventh failure) and raises a VlLoginEvent.
    void completeAuthentication(const VlAuthToken& token, int32_t result, int32_t msgID);

    // The group the authentication tasks of every connection run on (the default worker pool,
    // concurrent, deleting finished tasks). Shared, so that a connection never owns the group
    // whose task may release its last reference.
    static VlTaskGroup& authTaskGroup();

  private:
    friend class VlHelloReqHdlr;
    friend class VlAuthReqHdlr;
    friend class VlHeartbeatReqHdlr;
    friend class VlCreateChanReqHdlr;

    void handleHello(const VlMessageHeader& header, const VlHelloRequest& request,
                     VlConnection* connection);
    void handleAuth(const VlMessageHeader& header, const VlAuthenticationRequest& request,
                    VlConnection* connection);
    void handleHeartbeat(const VlMessageHeader& header, VlConnection* connection);
    void handleCreateChannel(const VlMessageHeader& header, const VlCreateChanRequest& request,
                             VlConnection* connection);
    // Status 0 with a channel made for the peer, or the reason none was made.
    int32_t createChannelForPeer(int32_t id, const std::u16string& type, VlConnection* connection,
                                 const char16_t*& text);
    // The salt of this connection, made at the first hello.
    const std::vector<uint8_t>& salt();

    std::unique_ptr<VlHelloReqHdlr> m_helloHandler;
    std::unique_ptr<VlAuthReqHdlr> m_authHandler;
    std::unique_ptr<VlHeartbeatReqHdlr> m_heartbeatHandler;
    std::unique_ptr<VlCreateChanReqHdlr> m_createHandler;

    // Guarded by the state lock.
    int32_t m_iNextChannelID = 1;
    std::deque<VlMessageChannel*> m_pendingCreations;

    // Guarded by the handler lock (the request handlers and the completion hold it).
    std::vector<std::unique_ptr<VlMessageChannel>> m_createdChannels;
    VlLoginInfo m_loginInfo;
    int32_t m_iHashAlgorithm = 0;
    std::vector<uint8_t> m_salt;
    int32_t m_iFailureCount = 0;

    // The peer's identity, read from any thread.
    mutable std::mutex m_identityLock;
    bool m_bAuthenticated = false;
    VlAuthToken m_token;
};
