// VlVolumeBootstrapChannel: how a new client store gets its volume id from the bootstrap server,
// and how a serving process hands volume ids out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/net/vl_message_channel.h"
#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlTaskGroup;

// The body of the "VolBootstrap" request (id 0) and reply (the new id). Registered as
// "VlBootstrapMsg" (parent "VlObject"); the record's "id" (int) is required on load.
class VlBootstrapMsg : public VlObject {
  public:
    VlBootstrapMsg() = default;
    explicit VlBootstrapMsg(int32_t id) : m_id(id) {}
    void exchange(VlRecordExchange& ex) override;

    int32_t getId() const { return m_id; }

  private:
    int32_t m_id = 0;
};

// Registered as "VlVolumeBootstrapChannel" (parent "VlMessageChannel"). One class serves both
// ends.
//
// Client (the local volume of a new client store): requestVolumeId connects, on its first call,
// to the volume manager's bootstrap server (a shared connection that reconnects by itself) and
// asks with "VolBootstrap" until an answer carries a non-zero id. Every attempt dispatches one
// VlVolumeBootstrapEvent with the id it got, 0 for a failed attempt (a reply of 0, a channel
// error, a reply whose body does not load). After a failed attempt it waits before asking
// again, kFirstRetryDelay and twice as long after each failure up to kLastRetryDelay, and logs
// the server's words when its reply gave some and tells them to the refusal listener (with
// empty words once an id came after such a refusal). The connection logs in first, so on a
// first start the call waits for the user's login.
//
// Server (made by the factory when a peer opens the channel): each request becomes a task on the
// channel's one-at-a-time group, so a channel's requests are served in arrival order. A task
// increments the root bucket's "vol_id_ctr" (starting at 10001) through a superuser session
// (agent "serialCounter"), records the user the connection authenticated as the id's owner
// (vl_program_ids::ownerRecord; the store lets a program's ids in a bucket be written only by
// its owner), counts the id as the user's (vl_user_usage::volumeIdsPath) and replies with the
// new value. When the counter cannot be incremented or the owner cannot be recorded it replies
// with 0, which the client answers by asking again later; an id whose owner was not recorded is
// never handed out. A user whose programs were handed VlQuotaManager::getVolumeIdsBound ids in
// the current period (VlQuotaManager::getVolumeIdsSeconds long, counted from the epoch) is
// handed no more until the next: the reply is 0 with the bound and the wait in words in its
// status text, and nothing is written. A channel opened by a peer nobody authenticated closes
// itself and hands out nothing.
//
// Logger "datastore.volume_bootstrap".
class VlVolumeBootstrapChannel : public VlMessageChannel {
  public:
    static constexpr const char16_t* kRequestType = u"VolBootstrap";
    static constexpr int32_t kFirstVolumeId = 10001;
    static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds kLastRetryDelay{5 * 60 * 1000};

    VlVolumeBootstrapChannel();
    // Closes the channel and cancels the queued requests (waiting for a running one).
    ~VlVolumeBootstrapChannel() override;

    // Client. Blocks until the server answered with a non-zero id and returns it. Throws
    // VlVolumeException "Bootstrap server not configured" when the volume manager has none.
    uint32_t requestVolumeId();

    // Server: takes the user the connection authenticated (without one, closes the channel).
    void opened(VlConnection* connection) override;
    // Closes the serving session and cancels the queued requests, then the base's work.
    void notifyConnectionClose() override;

    // Server: queues the request with message id `msgID` (the request handler).
    void queueRequest(int32_t msgID);
    // Server: one request (a task of the group): increments the counter and replies.
    void serveRequest(int32_t msgID);

    // Replaces the client's wait between two attempts (tests; empty: sleeping).
    using RetryWait = std::function<void(std::chrono::milliseconds)>;
    static void setRetryWaitForTesting(RetryWait wait);
    // Who is told of the server's words when it refuses an id (empty: none). Called on the
    // thread that asks, which waits meanwhile; it must not block.
    using RefusalListener = std::function<void(const std::u16string& words)>;
    static void setRefusalListener(RefusalListener listener);

  private:
    class RequestHandler;

    // Server: the period a request falls in, worked out once for both its check and its count.
    struct IdsPeriod {
        uint64_t seconds = 1;  // its length
        uint64_t left = 1;     // seconds from the request to its end
        VlPath counted;        // the user's counter of ids given in it
    };
    // Server: the refusal's words when the user's programs may be handed no more ids in the
    // period; empty when they may.
    std::u16string checkIdsOf(int32_t user, const IdsPeriod& period);
    // Server: a new id recorded as the user's (and counted in the period), 0 when none could be.
    uint32_t handOutId(int32_t user, const IdsPeriod& period);

    std::unique_ptr<RequestHandler> m_requestHandler;
    bool m_bConnectStarted = false;
    std::unique_ptr<VlTaskGroup> m_tasks;
    std::unique_ptr<VlDatastoreSession> m_session;
    // Server: the user whose program asks (-1 before the channel opened).
    std::atomic<int32_t> m_iPeerUser{-1};
    // Server: a refusal past the bound was logged (one line per channel; the group's tasks only).
    bool m_bBoundLogged = false;
};
