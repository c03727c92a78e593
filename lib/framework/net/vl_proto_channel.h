// VlProtoChannel: channel 0 of every connection, which runs the handshake: hello (agent verdict,
// heartbeat interval, hash algorithm, salt), authentication, heartbeats and the creation of the
// connection's other channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_token.h"
#include "framework/auth/vl_login_info.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/base/vl_mutex.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_sign_in_place.h"

class VlAuthReqHdlr;
class VlAuthResponse;
class VlAuthenticationRequest;
class VlCreateChanReqHdlr;
class VlCreateChanRequest;
class VlHelloReqHdlr;
class VlHelloRequest;
class VlHelloResponse;
class VlHeartbeatReqHdlr;
class VlMessageHeader;
class VlSignInHandle;
class VlTaskGroup;
struct VlSignInAttempt;

// The device's part of a sign-in: the secret it brought and, once its sign-in took a place,
// the secret the answer gives it.
struct VlDeviceSignIn {
    // The request carried the field (a program that keeps a secret, or asks for its first).
    bool asked = false;
    std::u16string account;          // the name it signed in with
    std::vector<uint8_t> presented;  // the secret it carried (empty: none yet)
    std::u16string lane;             // its device: the presented secret's lane when valid, the
                                     // given one's once settled (empty: none known)
    bool settled = false;            // `given` is what the answer carries
    std::vector<uint8_t> given;      // empty: none could be kept
};

// Created with its connection and open from the start (state 5, channel ID 0). Both sides answer
// heartbeats. The accepting side ("server") answers hello with a salt fixed for the connection,
// authenticates each "vl.auth" through VlAuthManager on a worker thread (the eleventh failure on
// a connection closes it unanswered), and creates the channels a peer that authenticated on this
// connection asks for by object type; the channels it creates are its own and die with it.
// Failed sign-ins of an account or an address delay the check of the next ones across
// connections (VlSignInThrottle); a connection has one "vl.auth" checked at a time, and another
// sent meanwhile is answered as a failure unchecked. A sign-in waiting for its turn holds
// nothing of its connection, and leaves the wait when the connection goes. A request that
// carries a device's secret the service gave for its account (VlDeviceSecrets) is checked in
// that device's lane; a success of a request that carries the field (empty from a program that
// has none yet) is answered with the secret the device keeps from then on. What a peer's
// sign-ins make the service log is counted per user or address (VlSignInLog).
//
// The connecting side ("client") says hello with this program's agent, hands every capability of
// the reply to the login layer (VlLoginService), stops for good on a mandatory update (status 6,
// no more dialling), starts the heartbeat, asks the login layer for credentials and
// authenticates with the digest of the password and the reply's salt; a failure is reported and
// the credentials are asked for again. Once logged in it requests, in order, the creation of the
// channels that waited (and of later ones at once). Login statuses go to the login layer: 4, 6,
// the server's result on failure; nothing when there are no credentials. A creation the peer
// refuses closes the channel that asked. A peer that does not answer the hello or an auth
// request within the set-up time-out loses the connection.
//
// Threading: the request and reply handlers run under the channel's handler lock on reactor
// threads; the authentication completes under the same lock on a worker. The login layer is
// asked for credentials on a thread of its own (loginTaskGroup), never on a reactor thread nor
// on the default worker pool, since it may wait for the user, who may need the reactor. The
// peer's identity (authenticated flag and token) is read from any thread. Logger
// "framework.protochannel".
class VlProtoChannel : public VlMessageChannel {
  public:
    // Files the four request handlers ("vl.hello", "vl.auth", "vl.heartbeat",
    // "vl.createchannel") and attaches to `connection`.
    explicit VlProtoChannel(VlConnection* connection);
    // Deletes the channels created for the peer and the handlers.
    ~VlProtoChannel() override;

    // The connection is up: `isClient` makes this the connecting side (its channels are numbered
    // 1, 2, ...), which says hello; otherwise the accepting side (-2, -3, ...), whose connection
    // closes after 2 x heartbeat interval + 60 seconds without input (a signed-in peer is asked
    // sooner, see VlConnection).
    void open(VlConnection* connection, bool isClient);
    // Sends "vl.heartbeat" (the connection's heartbeat timer calls this).
    void sendHeartbeat(VlConnection* connection);
    // The connecting side's "vl.auth" has not been answered for a while: the login service is
    // told that the sign-in waits (no outcome is reported by it), and told again each second
    // until the answer.
    void reportSignInWaits();
    // The connecting side's requests: "vl.hello" with this program's agent, and "vl.auth" with
    // the credentials and the digest of the password with the hello reply's salt.
    void sendHello(VlConnection* connection);
    void sendAuth(VlConnection* connection);
    // Asks for the creation of `channel` on this connection: queued (state 2) until the login
    // succeeded, then requested (state 3) with the next channel ID. A closed channel is left
    // alone. Takes the channel's state lock, then this channel's; never call it holding this
    // channel's state lock.
    void connectChannel(VlMessageChannel* channel);
    // Forgets a channel whose creation waits for authentication.
    void cancelChannelCreation(VlMessageChannel* channel);
    // The connection went away: a connection lost in its proxy step before any hello reply
    // reports its login status (9, 10 or 11); channel 0 is never retried.
    void notifyConnectionClose() override;
    // The connection is being destroyed (its destructor calls this before it destroys this
    // channel): every channel created for the peer forgets it and closes without it, so none
    // sends anything or takes a reference on the dying connection, even one its teardown never
    // told (made while the teardown ran).
    void forgetConnection();

    // Whether the peer authenticated on this connection; never reset once set.
    bool isPeerAuthenticated() const;
    // A copy of the channel's token: on the accepting side the peer's address and agent, and its
    // identity once it authenticated. Channels created for the peer act with it.
    VlAuthToken getToken() const;
    // The authentication result of a request (any thread): counts failures, answers the
    // request (or closes the connection at the eleventh failure) and raises a VlLoginEvent.
    // `checked`: the result of the VlProtoAuthTask of the request the connection waits for.
    // A success answers with `deviceSecret` when one is given.
    // `device`: what the sign-in settles of its device's secret; once it took its place, a
    // VlDeviceSecretTask settles it and completes the sign-in again, which answers.
    void completeAuthentication(const VlAuthToken& token, int32_t result, int32_t msgID,
                                bool checked = false, const VlDeviceSignIn& device = {});
    // A sign-in the throttle decided (any thread): checked on a worker while its connection
    // lives, refused unchecked otherwise; nothing when the connection went (a check it was
    // given ends at once).
    static void startSignIn(const std::shared_ptr<VlSignInHandle>& handle, VlSignInAttempt& attempt,
                            VlSignInThrottle::Verdict verdict);
    // A sign-in that succeeded waits for a place among its user's connections
    // (VlSignInPlace::kAwaited): its completion runs again, and is answered once the place is
    // taken or refused. Nothing when none waits. Any thread.
    void retryAwaitedSignIn();

    // The group the authentication tasks of every connection run on (the default worker pool,
    // concurrent, deleting finished tasks). Shared, so that a connection never owns the group
    // whose task may release its last reference.
    static VlTaskGroup& authTaskGroup();
    // The group on which the connecting side asks the login layer for credentials: one thread
    // of its own ("VlLoginThread"), one task at a time.
    static VlTaskGroup& loginTaskGroup();

    // The connecting side, after the hello reply or a failed authentication (on the login
    // thread): credentials from the login layer, then "vl.auth"; without credentials the
    // channels are marked down and the connection closes.
    void continueLogin(VlConnection* connection, bool again);

  protected:
    // A refused "vl.createchannel": the channel that asked closes.
    void errorReplyReceived(const VlMessageHeader& header, VlConnection* connection) override;
    // The connecting side's connection gave way to a newer one of its user's (the service's
    // words before it ends it): reported as too many devices (12), and the service is dialled
    // again only after the wait for a free place (VlConnectionManager::holdOffDials).
    void errorReceived(const VlMessageHeader& header, VlConnection* connection) override;

  private:
    friend class VlHelloReqHdlr;
    friend class VlAuthReqHdlr;
    friend class VlHeartbeatReqHdlr;
    friend class VlCreateChanReqHdlr;
    friend class VlHelloRespHdlr;
    friend class VlAuthRespHdlr;
    friend class VlCreateChanRespHdlr;

    // The connecting side's reply handlers (reactor thread, handler lock held).
    void handleHelloReply(const VlHelloResponse& reply, VlConnection* connection);
    void handleAuthReply(const VlMessageHeader& header, const VlAuthResponse& reply,
                         VlConnection* connection);
    void handleCreateReply(int32_t channelID, VlConnection* connection);
    // The login outcome for the login layer, marking it reported.
    void reportLogin(int32_t status);

    // The accepting side's request handlers (reactor thread, handler lock held).
    void handleHello(const VlMessageHeader& header, const VlHelloRequest& request,
                     VlConnection* connection) VL_REQUIRES(m_handlerLock);
    void handleAuth(const VlMessageHeader& header, const VlAuthenticationRequest& request,
                    VlConnection* connection) VL_REQUIRES(m_handlerLock);
    void handleHeartbeat(const VlMessageHeader& header, VlConnection* connection)
        VL_REQUIRES(m_handlerLock);
    void handleCreateChannel(const VlMessageHeader& header, const VlCreateChanRequest& request,
                             VlConnection* connection) VL_REQUIRES(m_handlerLock);
    // Status 0 with a channel made for the peer, or the reason none was made.
    int32_t createChannelForPeer(int32_t id, const std::u16string& type, VlConnection* connection,
                                 const char16_t*& text) VL_REQUIRES(m_handlerLock);
    // Whether the peer may have one more channel on an accepted connection (the channels it
    // closed no longer count); a refusal's line is counted for `user` (peerUserKey).
    bool roomForChannel(VlConnection* connection, const std::u16string& user)
        VL_REQUIRES(m_handlerLock);
    // The signed-in peer's user, as the lines its refused requests are counted by.
    std::u16string peerUserKey() const;
    // Hands the created channels the peer closed to a worker that destroys them, so that what
    // they held goes while the connection lives on.
    void retireClosedChannels() VL_REQUIRES(m_handlerLock);
    // The peer signed in as `userId`: the connection counts for the user (kTaken), waits for
    // a place among hers (kAwaited) or is refused one (kRefused); kGone when it gave way or
    // went meanwhile (it is closed then).
    VlSignInPlace admitSignedIn(int32_t userId, const std::u16string& lane);
    // The salt of this connection, made at the first hello.
    const std::vector<uint8_t>& salt() VL_REQUIRES(m_handlerLock);
    // The lane of the device's secret the request carries, when it is one the service gave for
    // the account; empty otherwise.
    static std::u16string laneOf(const VlAuthenticationRequest& request);
    // Answers a sign-in the throttle refused unchecked, and tells it (counted per address).
    void refuseSignIn(const VlSignInAttempt& attempt, VlSignInThrottle::Verdict verdict);
    // The connection goes: a sign-in still waiting leaves the throttle, and one whose turn comes
    // meanwhile finds no connection; a "vl.auth" delivered after this is never admitted.
    void withdrawSignIn() VL_EXCLUDES(m_signInLock);
    // The connecting side learnt its user is signed in on too many devices (`why`): the
    // service is dialled again only after the wait for a free place.
    static void holdOffForDevices(VlConnection* connection, const char16_t* why);

    std::unique_ptr<VlHelloReqHdlr> m_helloHandler;
    std::unique_ptr<VlAuthReqHdlr> m_authHandler;
    std::unique_ptr<VlHeartbeatReqHdlr> m_heartbeatHandler;
    std::unique_ptr<VlCreateChanReqHdlr> m_createHandler;

    // The pending channels are in the connection's table, and stay alive while they are (their
    // close takes them out of both).
    int32_t m_iNextChannelID VL_GUARDED_BY(m_stateLock) = 1;
    std::deque<VlMessageChannel*> m_pendingCreations VL_GUARDED_BY(m_stateLock);
    // The connecting side: the auth reply said authenticated.
    bool m_bLoggedIn VL_GUARDED_BY(m_stateLock) = false;

    // The connecting side's login, used in turn by the reactor and the login thread.
    VlMutex m_loginLock;
    VlLoginInfo m_credentials VL_GUARDED_BY(m_loginLock);
    int32_t m_iPeerHashAlgorithm VL_GUARDED_BY(m_loginLock) = 0;
    std::vector<uint8_t> m_peerSalt VL_GUARDED_BY(m_loginLock);
    int32_t m_iUserId VL_GUARDED_BY(m_loginLock) = VlLoginInfo::kNoUser;
    // A final login status went to the login layer.
    bool m_bLoginReported VL_GUARDED_BY(m_loginLock) = false;
    // The log said that the last "vl.auth" waits.
    bool m_bSignInWaitTold VL_GUARDED_BY(m_loginLock) = false;
    std::atomic<bool> m_bHelloAnswered{false};

    // The request handlers and the completion hold the handler lock.
    std::vector<std::unique_ptr<VlMessageChannel>> m_createdChannels VL_GUARDED_BY(m_handlerLock);
    VlLoginInfo m_loginInfo VL_GUARDED_BY(m_handlerLock);
    int32_t m_iHashAlgorithm VL_GUARDED_BY(m_handlerLock) = 0;
    std::vector<uint8_t> m_salt VL_GUARDED_BY(m_handlerLock);
    int32_t m_iFailureCount VL_GUARDED_BY(m_handlerLock) = 0;
    // A "vl.auth" of the peer waits for its delay, its check or its place; another is refused
    // meanwhile.
    bool m_bAuthWaiting VL_GUARDED_BY(m_handlerLock) = false;
    // A sign-in that succeeded and waits for its place: what its answer will carry.
    struct AwaitedSignIn {
        VlAuthToken token;
        int32_t msgID = 0;
        VlDeviceSignIn device;
    };
    std::optional<AwaitedSignIn> m_awaitedSignIn VL_GUARDED_BY(m_handlerLock);

    // The sign-in handed to the throttle, and what it keeps of the connection.
    VlMutex m_signInLock VL_ACQUIRED_AFTER(m_connectionLock);
    std::shared_ptr<VlSignInHandle> m_signInHandle VL_GUARDED_BY(m_signInLock);
    VlSignInThrottle::Ticket m_signInTicket VL_GUARDED_BY(m_signInLock) = 0;
    // The connection went: no sign-in is handed to the throttle any more.
    bool m_bSignInWithdrawn VL_GUARDED_BY(m_signInLock) = false;

    // The peer's identity, read from any thread.
    mutable VlMutex m_identityLock;
    bool m_bAuthenticated VL_GUARDED_BY(m_identityLock) = false;
    VlAuthToken m_token VL_GUARDED_BY(m_identityLock);
};
