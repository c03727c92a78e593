// The listener that answers a peer's single-record request (get, save, remove, increment) for
// VlVolumeRelayServer; only the relay server's own files include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "datastore/quota/vl_quota_manager.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/serve/vl_relay_server_parts.h"
#include "datastore/serve/vl_store_turn_holds.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

// Answers one single-record request: each callback sends the reply, then has the listener
// deleted by a task of the result group that runs after the callback (a listener is never
// destroyed inside its own callback). Its request runs in the channel's request session, which
// the server keeps until every listener is gone.
class VlDsRelayListener : public VlDatastoreResponseListener {
  public:
    // `key` files it with the server (the peer's message IDs may repeat).
    VlDsRelayListener(VlVolumeRelayServer& server, uint64_t key, int32_t msgID,
                      const char16_t* type)
        : VlDatastoreResponseListener(server.resultGroup()),
          m_server(server),
          m_iKey(key),
          m_iMsgID(msgID),
          m_type(type) {
        setRequestId(msgID);
    }
    ~VlDsRelayListener() override { stop(); }

    // The request's place in flight, given back once it is answered, and its user's turn, told
    // of the answer (the request's task tells it of the store call's cost).
    void holdTickets(VlFlowTicket request, std::shared_ptr<VlStoreTurn> turn) {
        m_request = std::move(request);
        m_turn = std::move(turn);
    }

    void handleError(int32_t statusCode) override {
        VL_LOG(vl_relay_server::serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleError " << statusCode);
        m_bAnswered = true;
        scheduleRelease();
        m_server.closeOnError();
        releaseTickets();
    }
    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(vl_relay_server::serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleGetObjectResponse "
                   << (record ? pathOf(*record) : std::u16string(u"error")));
        answer(std::move(record), status, VlAuthToken());
    }
    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(vl_relay_server::serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleSaveObjectResponse " << record.get());
        answer(std::move(record), status, VlAuthToken());
    }
    void handleRemoveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(vl_relay_server::serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleRemoveObjectResponse");
        answer(std::move(record), status, VlAuthToken());
    }
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        VL_LOG(vl_relay_server::serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleIncrCounterResponse "
                   << static_cast<const VlObject*>(counter.get()));
        std::unique_ptr<VlRecord> record;
        if (counter) {
            record = counter->releaseRecord();
        }
        VlAuthToken token;
        token.setUserId(-1);
        answer(std::move(record), status, token);
    }

    // A task that threw before the store could answer: status 3, once.
    void answerFailure() { answer(nullptr, vl_relay_server::kFailure, VlAuthToken()); }
    // The bucket of the record a save request saves (its refusal for quota names the owner).
    void setSavedBucket(int64_t bucket) { m_iSavedBucket = bucket; }

  private:
    static std::u16string pathOf(const VlRecord& record) {
        VlPath path;
        VlRecordExchangeT::read(record, "p", path);
        return path.getText();
    }

    void answer(std::unique_ptr<VlRecord> record, uint32_t status, const VlAuthToken& token) {
        if (m_bAnswered.exchange(true)) {
            return;
        }
        if (!vl_relay_server::dropLocalFields(record)) {
            status = vl_relay_server::kFailure;
        }
        const std::u16string words = statusText(status);
        VlDatastoreMsg reply;
        reply.m_token = token;
        reply.m_record = std::move(record);
        reply.m_iStatus = status;
        // The release runs after this callback (the result group runs one task at a time).
        scheduleRelease();
        m_server.sendReply(reply, m_type, m_iMsgID, words);
        // The reply is counted as output now: the request's place goes, and the user's turn once
        // what the request's store call cost was paid for.
        m_request.reset();
        if (m_turn) {
            m_turn->answered();
        }
    }

    void releaseTickets() {
        if (m_turn) {
            m_turn->dropped();
        }
        m_request.reset();
    }

    // A refusal the peer's person is to be told of carries its reason in words; a quota
    // refusal names whose quota it is (the bucket owner's, whoever saved).
    std::u16string statusText(uint32_t status) const {
        if (status == static_cast<uint32_t>(VlLocalVolume::kOverQuota)) {
            return u"Quota exceeded for user " + osUtf8ToWide(std::to_string(m_iSavedBucket)) +
                   u": the change was not saved.";
        }
        if (status != static_cast<uint32_t>(VlLocalVolume::kOverBound)) {
            return {};
        }
        return u"The records of this user would pass what the service keeps for one user (at "
               u"most " +
               osUtf8ToWide(std::to_string(VlQuotaManager::instance().getRecordBytesBound() /
                                           (1000 * 1000))) +
               u" MB): the change was not saved.";
    }

    void scheduleRelease();

    VlVolumeRelayServer& m_server;
    uint64_t m_iKey;
    int32_t m_iMsgID;
    const char16_t* m_type;
    int64_t m_iSavedBucket = -1;
    std::atomic<bool> m_bAnswered{false};
    VlFlowTicket m_request;
    std::shared_ptr<VlStoreTurn> m_turn;
};
