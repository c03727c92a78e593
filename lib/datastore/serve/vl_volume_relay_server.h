// VlVolumeRelayServer: the serving end of the volume relay. It runs a peer's get, save, remove,
// counter and query requests against this process's own store, with the identity the peer
// authenticated on the connection, and sends the answers back on its channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_token.h"
#include "framework/base/vl_mutex.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_message_channel.h"
#include "framework/task/vl_thread_task_manager.h"

class VlDatastoreSession;
class VlDsRelayListener;
class VlQuery;
class VlRecord;
class VlTaskGroup;

// The two process-wide pools of every relay server: request execution and reply delivery. Each
// takes its thread count from the default pool's remote_volume_threads (its thread count when
// that is 0), is made on first use and started at once, and lives until exit.
class VlVRSExecTaskManager : public VlThreadTaskManager {
  public:
    static VlVRSExecTaskManager& instance();

  private:
    VlVRSExecTaskManager();
};

class VlVRSResultTaskManager : public VlThreadTaskManager {
  public:
    static VlVRSResultTaskManager& instance();

  private:
    VlVRSResultTaskManager();
};

// Registered as "VlVolumeRelayServer" (parent "VlMessageChannel"): made only when an
// authenticated peer creates a channel of that type on an accepted connection.
//
// Threading: the request handlers run on the reactor thread and only queue work. The work of
// one server runs one step at a time in arrival order on the exec pool (its exec group), the
// store's answers one at a time on the result pool (its result group), query listener callbacks
// on the default worker pool. Every reply carries its request's type and message ID.
//
// Flow: each request counts as in flight for its connection and its user (VlConnection::
// takeRequest) from its arrival until it is answered, so that the connection reads no more
// requests while those are at their bounds; requests queued when the connection goes are
// dropped. A step of work runs only with a producer's place (VlServingSide::tryProduce): while
// what waits for the peer and its user is above the marks, the channel's work waits until the
// peer took some of it. A query's results are made a page at a time (kPageBytes of records per
// run, no lock held between runs), each page once there is room again, so that a peer that
// reads slowly gets every result at its own pace and the service holds a page at a time. A
// live query whose notices find no room (or come while it runs) does not send them: from the
// first change it missed it catches up with a run of the changes since (removals and
// revocations included), and sends notices again once caught up. A live query with a first
// run (kNotifyLive) makes that run the same way, its end of results sent once it caught up with
// what changed meanwhile. After that end, a catch-up's results carry no change id until the
// last one, which carries the highest: a peer that opens the query again from the highest it
// saw misses nothing.
//
// Identity: every request runs with the token the peer authenticated with on the connection,
// whatever token the request carries. A server opened without an authenticated peer logs an
// error, closes its channel and runs nothing.
//
// Store flags: of a SaveObject's or RemoveObject's flags only the sync-upload flag (0x08)
// reaches the store; sync download, no notification and purge are the server's own.
//
// A save refused because its creator's records would pass what one user's records may hold
// (store status 5) is answered with that status and the bound in words in the reply's status
// text.
//
// Failures: a store or query listener told of an asynchronous error closes the channel ("Closing
// channel due to asyncronous error"); a single-record task that throws is answered with status
// 3; a query that is refused or fails (ExecuteQuery or OpenQuery) is answered with the end of its
// results and a status text, and the channel stays open.
//
// Bounds: every live query is told of each change below its path, so what one peer keeps open
// is bounded: at most kMaxLiveQueriesPerConnection on one channel and kMaxLiveQueriesPerUser
// for one user over all channels (a program keeps some dozens: one per bucket it syncs). An
// anonymous peer (user id -1) is no one user: it is bounded by its connection, at most
// kMaxLiveQueriesPerAnonymousConnection over the channels of the connection, so that no
// anonymous reader takes another's. An OpenQuery beyond a bound is refused in words: the end of
// its results with "query ended with status 2: " and the bound's text; an OpenQuery that reuses
// an open query's id replaces it. The one-shot queries (ExecuteQuery) in flight, from their
// request until their run ended, are bounded the same way per connection and per user
// (VlRelayServerLimits), so that a peer that asks without pause queues neither runs nor results
// without end.
//
// Log lines go to "datastore.volumerelayserver".
//
// Files by concern (vl_relay_server_parts.h lists them): the channel itself, the request
// handlers, the paging of one-shot queries, the live queries with their catch-up runs, and the
// pump that schedules the work.
class VlVolumeRelayServer : public VlMessageChannel {
  public:
    // Records (their stored size) one run of a query delivers before it waits for room.
    static constexpr uint64_t kPageBytes = 2 << 20;
    // Live query notices being made for one user at once, over all her channels and
    // connections (their records' bytes; an anonymous peer's by its connection): one of any
    // size goes alone, so that a large record heard by many queries is copied for one notice at
    // a time, the others caught up once there is room. Another user's notices never wait for
    // hers.
    static constexpr uint64_t kNoticeBytesAtOnce = 2 << 20;
    static constexpr size_t kMaxLiveQueriesPerConnection = 500;
    static constexpr size_t kMaxLiveQueriesPerUser = 1000;
    // A reader of public albums keeps one per bucket it follows.
    static constexpr size_t kMaxLiveQueriesPerAnonymousConnection = 100;
    static constexpr int32_t kAnonymousUser = -1;

    VlVolumeRelayServer();
    // Closes the channel, cancels queued requests (waiting for a running one), closes the open
    // queries, then drops the pending listeners (no reply reaches the peer).
    ~VlVolumeRelayServer() override;

    void opened(VlConnection* connection) override;
    // Drops the work still queued (the requests' places go back), then as the base.
    void notifyConnectionClose() override;

    // --- work (exec pool)
    // One request of the peer, or the next page of a query's results; see the .cpp.
    class Work;
    // The state a live query shares with its listener and the runs that catch it up.
    struct LiveState;
    // Queues `work` behind the channel's other work (dropped once the channel's connection
    // went). Any thread.
    void queueWork(std::unique_ptr<Work> work) VL_EXCLUDES(m_workLock);
    // Runs the next step of work when there is room for it (the exec group's task).
    void pump();
    // Whether a notice of `live` (of change `chid`, or an ACL notice) of a record of `bytes`
    // goes to the peer now: there is room, and it fits beside the notices being made for the
    // query's owner (kNoticeBytesAtOnce); otherwise it is held back and a run to catch up is
    // queued. A notice admitted with bytes is made and sent, then told with noticeMade. Any
    // thread.
    bool admitNotice(const std::shared_ptr<LiveState>& live, int64_t chid, bool aclNotice = false,
                     uint64_t bytes = 0);
    // A notice admitted with `bytes` for `owner` (its query's LiveState::owner) went to the
    // peer's output (or was dropped).
    static void noticeMade(int64_t owner, uint64_t bytes);
    // Counts `bytes` more among the notices being made for `owner` (a turnOwner), unless others
    // are being made for her and these would pass kNoticeBytesAtOnce.
    static bool claimNoticeBytes(int64_t owner, uint64_t bytes);
    // The bytes of the notices being made for `owner` now (tests).
    static uint64_t noticeBytesOf(int64_t owner);
    // The first run of `live` failed: the query is closed and its end answered with `status`.
    void endLiveQuery(const std::shared_ptr<LiveState>& live, int32_t status,
                      const std::u16string& reason);
    // The end of the results of query `id` (request `type`) that ended without the store's
    // completion: one "QueryResult" of kind 3 whose status text gives `status` and `reason`.
    // The channel stays open.
    void answerUnfinishedQuery(const char16_t* type, uint32_t id, const std::u16string& path,
                               int32_t status, const std::u16string& reason);
    // The end of the results of query `id` (one "QueryResult" of kind 3) with `statusText`.
    void sendQueryEnd(uint32_t id, const std::u16string& statusText);
    // Where a peer's record enters the serving store (every save the peer asks for, whether it
    // creates the record, merges into a stored one or is its first copy): every local-only
    // field (flag 1, never synchronised) goes, at any depth, whatever the peer sent, so that no
    // LocalPath, HaveLocalCopy or other field the server keeps for itself comes from a peer; a
    // member's LocalPath, HaveLocalCopy and cb_local go whatever flags they carry, so that no
    // reader takes a peer's for the server's own. Every field kept has its flags cut to those a
    // peer may send (carried), so that no peer pins a field against later changes ("manually
    // resolved"). The records the server sends back (GetObject, SaveObject and RemoveObject
    // replies, query results) lose their local-only fields the same way.
    // Returns how many fields went (a debug line when any went or were cut).
    uint32_t takePeerRecord(VlRecord& record);
    void openProxyQuery(std::unique_ptr<VlQuery> query);
    void closeProxyQuery(std::unique_ptr<VlQuery> query);
    // A one-shot query's place among those in flight of its connection and of its user, given
    // back when it is destroyed.
    class OneShotSlot;
    // A place for the one-shot query `id` over `path`, or null once its refusal was answered
    // (the end of its results with "query ended with status 2: " and the bound's text; the
    // first refusal on the channel logged). Reactor thread.
    std::unique_ptr<OneShotSlot> admitOneShotQuery(uint32_t id, const std::u16string& path);
    // A session opened with the channel's token.
    std::unique_ptr<VlDatastoreSession> makeSession();
    // The session the single-record requests run in: one per authenticated token of the
    // channel, made at the first request (a session per request cost a task group and its
    // start and teardown each). A session whose token was replaced stays until the server goes,
    // for the look-ups it may still run. Exec group only.
    VlDatastoreSession& requestSession();
    // A listener that answers with `type` and `msgID`, filed under a key of its own: a peer
    // that sends two requests with one message ID gets two answers, and neither listener goes
    // before its answer.
    VlDsRelayListener* makeListener(int32_t msgID, const char16_t* type);
    // Sends a reply with `type`, the reply flag, `msgID` and the header's `statusText`.
    void sendReply(VlObject& body, const char16_t* type, int32_t msgID,
                   const std::u16string& statusText = {});
    // Deletes the listener filed under `key` (result pool, after its answer was sent).
    void releaseListener(uint64_t key);
    // Logs "Closing channel due to asyncronous error" and closes the channel.
    void closeOnError();

    VlTaskGroup& execGroup() { return *m_execGroup; }
    VlTaskGroup& resultGroup() { return *m_resultGroup; }
    // False until opened with an authenticated peer.
    bool isAuthorized() const;
    VlAuthToken getChannelToken() const;
    // Whose turn the channel's work takes, as the store's turn holds tell users apart: the
    // signed-in user's id, or for an anonymous peer a key of its connection's own (below 0).
    int64_t turnOwner() const;

    // Live servers and how many were ever made (tests).
    static int64_t liveCount();
    static int64_t constructedCount();
    // The live queries `user` keeps open over every channel now.
    static size_t liveQueriesOf(int32_t user);
    // The one-shot queries `user` has in flight over every channel now.
    static size_t oneShotQueriesOf(int32_t user);

  private:
    // Makes the handlers of the peer's requests (vl_relay_request_handlers.cpp).
    void makeRequestHandlers();

    struct ProxyQuery {
        std::unique_ptr<VlDatastoreSession> session;
        std::unique_ptr<VlQuery> query;
        int32_t user = -1;  // whose bound it counts in
        // The serial of the connection whose anonymous bound it counts in; 0 for a user's.
        uint64_t connection = 0;
        std::shared_ptr<LiveState> live;
    };

    // Counts a new live query of `open`'s user (an anonymous one by this channel's connection);
    // the refusal's text when a bound is reached.
    std::u16string admitLiveQuery(ProxyQuery& open);
    class PumpWaiter;
    // Queues the exec group's pump task unless one is queued.
    void schedulePumpLocked() VL_REQUIRES(m_workLock);
    void schedulePump() VL_EXCLUDES(m_workLock);
    // Takes every queued step out (the channel's connection went) to be dropped by the caller.
    std::deque<std::unique_ptr<Work>> takeWork();
    // Counts the query admitted no more.
    static void releaseLiveQuery(const ProxyQuery& open);
    // Closes and forgets one open query, and counts it no more.
    static void closeOpenQuery(ProxyQuery& open);

    std::unique_ptr<VlRequestHandler> m_handlers[7];
    // Touched only by the exec group's tasks (one at a time) and the destructor.
    std::map<uint32_t, ProxyQuery> m_openQueries;
    // The serial of the connection the channel opened on (set before the first request), the
    // key its one-shot queries and an anonymous peer's live queries count under.
    std::atomic<uint64_t> m_connectionKey{0};
    std::unique_ptr<VlDatastoreSession> m_requestSession;
    uint64_t m_iSessionGeneration = 0;  // the token generation m_requestSession was made with
    std::vector<std::unique_ptr<VlDatastoreSession>> m_retiredSessions;
    // Lock order: a live query's lock (LiveState::lock) before m_workLock; the pump's waiter's
    // lock before m_workLock; m_lock and m_tokenLock are taken alone.
    VlMutex m_lock;
    std::map<uint64_t, std::unique_ptr<VlDsRelayListener>> m_pending VL_GUARDED_BY(m_lock);
    uint64_t m_iListenerKey VL_GUARDED_BY(m_lock) = 0;
    std::unique_ptr<VlTaskGroup> m_resultGroup;
    std::unique_ptr<VlTaskGroup> m_execGroup;
    // The work waiting for its turn and for room: guarded by m_workLock, as are whether a pump
    // task is queued and whether the connection went.
    VlMutex m_workLock;
    std::deque<std::unique_ptr<Work>> m_work VL_GUARDED_BY(m_workLock);
    bool m_bPumpQueued VL_GUARDED_BY(m_workLock) = false;
    bool m_bWorkClosed VL_GUARDED_BY(m_workLock) = false;
    std::shared_ptr<PumpWaiter> m_waiter;
    mutable VlMutex m_tokenLock;
    VlAuthToken m_token VL_GUARDED_BY(m_tokenLock);
    bool m_bAuthorized VL_GUARDED_BY(m_tokenLock) = false;
    // Counts the tokens the channel was opened with.
    uint64_t m_iTokenGeneration VL_GUARDED_BY(m_tokenLock) = 0;
};
