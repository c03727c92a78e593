// VlVolumeRelayClient: the requesting end of the volume relay. A remote volume hands each of its
// store operations to it; it sends the request on its channel and routes every reply to the
// listener or query that waits for it, and keeps live queries open across reconnections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/auth/vl_auth_token.h"
#include "framework/net/vl_message_channel.h"

class VlDatastoreResponseListener;
class VlPath;
class VlQuery;
class VlRecord;
class VlRemoteVolume;

// The client's record of one live query that it relays. Shared by the open-query table and by
// every OpenQuery response handler of the query (std::shared_ptr is the reference count).
// Every member is guarded by `lock`.
struct VlRelayQueryEntry {
    std::recursive_mutex lock;
    VlQuery* query = nullptr;  // the caller's, not owned
    VlAuthToken token;
    int64_t chidMin = 0;
    // Greatest "chid" of a result of kind 1, 2 or 4.
    int64_t lastChid = 0;
    // A kind-3 result arrived since the query was last (re)opened.
    bool updatesSeen = false;
    // The first kind-3 result has arrived.
    bool executeCompleted = false;
    bool closed = false;
    // The latest OpenQuery waits in the channel's queue for the next opening, which sends it.
    bool queued = false;
    // The opening (VlVolumeRelayClient's count) in which the latest OpenQuery was sent.
    uint64_t sentInOpening = 0;
};

// A message channel whose peer creates "VlVolumeRelayServer". Operations run on the threads of
// the volume operations; replies and results are handled on the reactor threads (under the
// channel's handler lock) and reach listeners as tasks on the listeners' own task managers.
//
// Lock order: the client lock, then an entry lock, then a handler's own lock. No client or
// entry lock is held while saved results are replayed or while a request is sent.
//
// Log lines go to "datastore.volumerelayclient" (and the single-record handlers' own loggers).
class VlVolumeRelayClient : public VlMessageChannel {
  public:
    // `volume` (not owned) is the remote volume served; its connected flag is set and cleared
    // here. A null volume is allowed (tests).
    explicit VlVolumeRelayClient(VlRemoteVolume* volume);
    ~VlVolumeRelayClient() override;

    // --- single-record requests: the message ID goes into the listener's request id; the
    // answer reaches the listener's post...Response with the reply's record and status, a
    // failed channel its postError. The listener (may be null) must outlive the request or
    // drop it first (deleteResponseHandler of its request id).
    void relayGet(const VlAuthToken& token, const VlPath& path,
                  VlDatastoreResponseListener* listener);
    void relaySave(const VlAuthToken& token, const VlRecord& record,
                   VlDatastoreResponseListener* listener, uint32_t flags);
    void relayRemove(const VlAuthToken& token, const VlPath& path,
                     VlDatastoreResponseListener* listener, uint32_t flags);
    void relayIncr(const VlAuthToken& token, const VlPath& path, uint64_t initialValue,
                   uint64_t increment, VlDatastoreResponseListener* listener);

    // --- queries
    // Sends ExecuteQuery and blocks until the kind-3 result arrived or the request failed or
    // was dropped; results reach `query`'s listener. No time limit.
    void relayQueryExecute(VlQuery& query, const VlAuthToken& token, int32_t max, int32_t first);
    // Sends OpenQuery and files the query in the open-query table; returns at once. `query`
    // must stay alive until relayQueryClose.
    void relayQueryOpen(VlQuery& query, const VlAuthToken& token);
    // Drops the query from the table (its later results are dropped) and sends CloseQuery.
    void relayQueryClose(VlQuery& query);
    // Opens the query again with `chid` as its chid_min (0: the query's own), with a new
    // response handler; returns the new relay query id.
    int32_t sendOpenQuery(const std::shared_ptr<VlRelayQueryEntry>& entry, int64_t chid);

    // --- channel
    void notifyConnectionClose() override;
    // Marks the volume connected, runs the channel's own opening (queued requests go out),
    // then opens every live query again under a new id.
    void opened(VlConnection* connection) override;
    std::u16string getPeerObjType() const override;

    // The open-query table's size (tests).
    size_t openQueryCount();

  private:
    void reopenQueries();
    // Sends `message` with `handler` at the relay priority; returns the message ID.
    int32_t sendRelayRequest(std::unique_ptr<VlMessage> message,
                             std::unique_ptr<VlResponseHandler> handler);

    VlRemoteVolume* m_pVolume;
    std::recursive_mutex m_lock;  // guards the table
    std::map<uint32_t, std::shared_ptr<VlRelayQueryEntry>> m_openQueries;
    // Openings of the channel so far; guarded by the channel's state lock.
    uint64_t m_iOpenings = 0;
    std::unique_ptr<VlRequestHandler> m_devSchemaHandler;
};
