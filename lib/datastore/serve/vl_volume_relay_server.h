// VlVolumeRelayServer: the serving end of the volume relay. It runs a peer's get, save, remove,
// counter and query requests against this process's own store, with the identity the peer
// authenticated on the connection, and sends the answers back on its channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/auth/vl_auth_token.h"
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
// Threading: the request handlers run on the reactor thread and only queue tasks. The tasks of
// one server run one at a time in arrival order on the exec pool (its exec group), the store's
// answers one at a time on the result pool (its result group), query listener callbacks on the
// default worker pool. Every reply carries its request's type and message ID.
//
// Identity: every request runs with the token the peer authenticated with on the connection,
// whatever token the request carries. A server opened without an authenticated peer logs an
// error, closes its channel and runs nothing.
//
// Store flags: of a SaveObject's or RemoveObject's flags only the sync-upload flag (0x08)
// reaches the store; sync download, no notification and purge are the server's own.
//
// Failures: a store or query listener told of an asynchronous error closes the channel ("Closing
// channel due to asyncronous error"); a single-record task that throws is answered with status
// 3; a query that is refused or fails (ExecuteQuery or OpenQuery) is answered with the end of its
// results and a status text, and the channel stays open.
//
// Bounds: every live query is told of each change below its path, so what one peer keeps open
// is bounded: at most kMaxLiveQueriesPerConnection on one channel and kMaxLiveQueriesPerUser
// for one user over all channels (a program keeps some dozens: one per bucket it syncs). An
// OpenQuery beyond either is refused in words: the end of its results with "query ended with
// status 2: " and the bound's text; an OpenQuery that reuses an open query's id replaces it.
// The one-shot queries (ExecuteQuery) in flight, from their request until their run ended, are
// bounded the same way per connection and per user (VlRelayServerLimits), so that a peer that
// asks without pause queues neither runs nor results without end.
//
// Log lines go to "datastore.volumerelayserver".
class VlVolumeRelayServer : public VlMessageChannel {
  public:
    static constexpr size_t kMaxLiveQueriesPerConnection = 500;
    static constexpr size_t kMaxLiveQueriesPerUser = 1000;

    VlVolumeRelayServer();
    // Closes the channel, cancels queued requests (waiting for a running one), closes the open
    // queries, then drops the pending listeners (no reply reaches the peer).
    ~VlVolumeRelayServer() override;

    void opened(VlConnection* connection) override;

    // --- work of the tasks (exec pool)
    // Runs a one-shot query and relays its results. A run that ends without the store's
    // completion (refused, no volume for its path, failed) is answered with the end of its
    // results all the same (header status 0, the store's status in the status text), logged.
    void executeProxyQuery(std::unique_ptr<VlQuery> query);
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
    // reader takes a peer's for the server's own. The records the server sends back (GetObject,
    // SaveObject and RemoveObject replies, query results) lose their local-only fields the
    // same way.
    // Returns how many went (a debug line when any).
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
    // A listener filed under `msgID` that answers with `type`.
    VlDsRelayListener* makeListener(int32_t msgID, const char16_t* type);
    // Sends a reply with `type`, the reply flag and `msgID`.
    void sendReply(VlObject& body, const char16_t* type, int32_t msgID);
    // Deletes the listener filed under `msgID` (result pool, after its answer was sent).
    void releaseListener(int32_t msgID);
    // Logs "Closing channel due to asyncronous error" and closes the channel.
    void closeOnError();

    VlTaskGroup& execGroup() { return *m_execGroup; }
    VlTaskGroup& resultGroup() { return *m_resultGroup; }
    // False until opened with an authenticated peer.
    bool isAuthorized() const;
    VlAuthToken getChannelToken() const;

    // Live servers and how many were ever made (tests).
    static int64_t liveCount();
    static int64_t constructedCount();
    // The live queries `user` keeps open over every channel now.
    static size_t liveQueriesOf(int32_t user);
    // The one-shot queries `user` has in flight over every channel now.
    static size_t oneShotQueriesOf(int32_t user);

  private:
    struct ProxyQuery {
        std::unique_ptr<VlDatastoreSession> session;
        std::unique_ptr<VlQuery> query;
        int32_t user = -1;  // whose bound it counts in
    };

    // Counts a new live query of `user`; the refusal's text when a bound is reached.
    std::u16string admitLiveQuery(int32_t user);
    // Closes and forgets one open query, and counts it no more.
    static void closeOpenQuery(ProxyQuery& open);

    std::unique_ptr<VlRequestHandler> m_handlers[7];
    // Touched only by the exec group's tasks (one at a time) and the destructor.
    std::map<uint32_t, ProxyQuery> m_openQueries;
    bool m_bBoundLogged = false;  // a refusal past a bound was logged (exec group only)
    // The connection the channel opened on, as the key its one-shot queries count under; and
    // whether a one-shot refusal was logged (reactor thread).
    std::atomic<const void*> m_connectionKey{nullptr};
    bool m_bOneShotBoundLogged = false;
    std::unique_ptr<VlDatastoreSession> m_requestSession;
    uint64_t m_iSessionGeneration = 0;  // the token generation m_requestSession was made with
    std::vector<std::unique_ptr<VlDatastoreSession>> m_retiredSessions;
    std::recursive_mutex m_lock;  // guards m_pending
    std::map<int32_t, std::unique_ptr<VlDsRelayListener>> m_pending;
    std::unique_ptr<VlTaskGroup> m_resultGroup;
    std::unique_ptr<VlTaskGroup> m_execGroup;
    mutable std::mutex m_tokenLock;  // guards the two below
    VlAuthToken m_token;
    bool m_bAuthorized = false;
    uint64_t m_iTokenGeneration = 0;  // counts the tokens the channel was opened with
};
