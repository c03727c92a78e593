// The listener that relays a query's results to the peer and the run of a query a page at a
// time, for VlVolumeRelayServer's one-shot and live queries; only the relay server's own files
// include this header.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/serve/vl_relay_server_parts.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_relay_server {

using LiveState = VlVolumeRelayServer::LiveState;

// Sends every callback of one query to the peer as a "QueryResult" reply carrying the relay
// query id. A one-shot query's results all go; a live query's notices go when the query is
// not behind and there is room (VlVolumeRelayServer::admitNotice); the results of a live
// query's run go without their end, which the run's work sends once the query caught up.
class VlProxyQueryListener : public VlQueryListener {
  public:
    enum class Role { kOneShot, kNotices, kRun };

    // `live` is the live query this listener serves (null for a one-shot); `hideChids` (a run
    // after the end of the first results) sends change ids only with the last result.
    VlProxyQueryListener(VlDatastoreSession& session, uint32_t id, VlVolumeRelayServer& server,
                         Role role = Role::kOneShot, std::shared_ptr<LiveState> live = nullptr,
                         bool hideChids = false)
        : VlQueryListener(session),
          m_iId(id),
          m_server(server),
          m_role(role),
          m_live(std::move(live)),
          m_bHideChids(hideChids) {}
    ~VlProxyQueryListener() override { stop(); }

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                      uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleUpdate " << record.get());
        const int64_t chid = chidOf(record.get());
        const uint64_t bytes = bytesOf(record.get());
        if (!admit(chid, bytes)) {
            return;
        }
        const Made made(*this, bytes);
        if (!dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdate;
        result.m_iChid = reported(chid, flag);
        result.m_record = std::move(record);
        result.m_changes = std::move(changes);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleRemove " << record.get());
        const int64_t chid = chidOf(record.get());
        const uint64_t bytes = bytesOf(record.get());
        if (!admit(chid, bytes)) {
            return;
        }
        const Made made(*this, bytes);
        if (!dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultRemove;
        result.m_iChid = reported(chid, flag);
        result.m_record = std::move(record);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlProxyQueryListener::handleAccessRevoked: " << path.getText());
        if (!admit(chid)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAccessRevoked;
        result.m_path = path;
        result.m_iChid = reported(chid, flag);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAclUpdate() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleAclUpdate");
        if (m_role == Role::kNotices && !admitAclUpdate()) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAclUpdate;
        relayQueryResult(result);
    }
    void updatesComplete() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::updatesComplete");
        m_bCompleted = true;
        if (m_role == Role::kRun) {
            return;
        }
        if (m_role == Role::kNotices) {
            // Opened without its first run, which is still to come: its end goes after it.
            VlMutexLock lock(m_live->lock);
            if (m_live->completeOwed) {
                return;
            }
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdatesComplete;
        relayQueryResult(result);
    }
    void handleError(int32_t) override { m_server.closeOnError(); }

    // The store delivered the end of the results (a one-shot run's deliveries have all run once
    // executeQuery returned).
    bool completed() const { return m_bCompleted.load(); }

  private:
    static int64_t chidOf(const VlRecord* record) {
        int64_t chid = 0;
        if (record != nullptr) {
            VlRecordExchangeT::read(*record, "ch", chid);
        }
        return chid;
    }

    // The bytes a notice of the record copies (its buffer's).
    static uint64_t bytesOf(const VlRecord* record) {
        return record != nullptr && record->getBuffer() ? record->getBuffer()->size() : 0;
    }

    // A notice admitted with its bytes (kNotices), told made once it went or was dropped.
    class Made {
      public:
        Made(VlProxyQueryListener& listener, uint64_t bytes)
            : m_iOwner(listener.m_live ? listener.m_live->owner : 0),
              m_iBytes(listener.m_role == Role::kNotices ? bytes : 0) {}
        ~Made() {
            if (m_iBytes != 0) {
                VlVolumeRelayServer::noticeMade(m_iOwner, m_iBytes);
            }
        }
        Made(const Made&) = delete;
        Made& operator=(const Made&) = delete;

      private:
        int64_t m_iOwner;
        uint64_t m_iBytes;
    };

    bool admit(int64_t chid, uint64_t bytes = 0) {
        switch (m_role) {
            case Role::kOneShot:
                return true;
            case Role::kNotices:
                return m_server.admitNotice(m_live, chid, false, bytes);
            case Role::kRun:
                return !m_live->closed.load();
        }
        return true;
    }

    // An ACL notice held back goes once the query caught up.
    bool admitAclUpdate() { return m_server.admitNotice(m_live, kNothingMissed, true); }

    // The change id a result carries: its own, but within a run after the end of the first
    // results only the last one carries any (the highest of the run), so that a peer that
    // opens the query again from the highest it saw misses none that the run had still to send.
    int64_t reported(int64_t chid, uint8_t flag) {
        if (!m_bHideChids) {
            return chid;
        }
        m_iHighestChid = std::max(m_iHighestChid, chid);
        return flag != 0 ? 0 : m_iHighestChid;
    }

    void relayQueryResult(VlRemoteQueryResult& result) {
        VL_LOG(serverLog(), kLogDebug2, u"RELAYING QUERY RESULT to query ID " << m_iId);
        m_server.sendReply(result, vl_relay::kTypeQueryResult, static_cast<int32_t>(m_iId));
    }

    uint32_t m_iId;
    VlVolumeRelayServer& m_server;
    const Role m_role;
    const std::shared_ptr<LiveState> m_live;
    const bool m_bHideChids;
    int64_t m_iHighestChid = 0;  // of the results so far (deliveries run one at a time)
    std::atomic<bool> m_bCompleted{false};
};

// A query run one page at a time in a session of its own, its results going to a listener made
// for that session. Between pages it holds no lock of the store.
class PagedRun {
  public:
    template <class MakeListener>
    PagedRun(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query, uint32_t mask,
             MakeListener makeListener)
        : m_session(server.makeSession()),
          m_listener(makeListener(*m_session)),
          m_query(std::move(query)),
          m_mask(mask) {
        m_query->setSession(m_session.get());
        m_query->setPageBytes(VlVolumeRelayServer::kPageBytes);
    }

    // Runs the next page (its deliveries have all run when this returns): true when more is to
    // run; otherwise `status` and `reason` say how the run ended.
    bool next(int32_t& status, std::u16string& reason) {
        reason.clear();
        try {
            status = m_query->executeQuery(m_listener.get(), m_mask);
        } catch (const VlException& e) {
            status = static_cast<int32_t>(kFailure);
            reason = e.getMessage();
        } catch (const std::exception& e) {
            status = static_cast<int32_t>(kFailure);
            reason = osUtf8ToWide(e.what());
        }
        return status == 0 && m_query->hasMoreToRun();
    }

  private:
    // Declared in this order so that the query goes first, then its listener, then the session.
    std::unique_ptr<VlDatastoreSession> m_session;
    std::unique_ptr<VlQueryListener> m_listener;
    std::unique_ptr<VlQuery> m_query;
    uint32_t m_mask;
};

}  // namespace vl_relay_server
