/*
 * Carries the file channel's requests, replies and store answers between the network, the store
 * and VlFileChannel, which makes the decisions. A request handler pairs the body with a flow
 * ticket and hands both to the channel. The channel's look-up queue later builds a listener around
 * the request, and the store's answer comes back through that listener together with the message
 * ID needed to reply. Listeners and the reply handler serve one answer each and end by asking the
 * channel to remove them, so that call comes last.
 */
#include "datastore/filechannel/vl_file_channel_handlers.h"

#include "framework/net/vl_connection.h"
#include "framework/net/vl_serving_side.h"

#include <utility>

#include "datastore/file/vl_file_group.h"
#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/filechannel/vl_file_channel_log.h"
#include "datastore/object/vl_datastore_object.h"

using namespace vl_file_channel;

VlGetFileRequestHdlr::VlGetFileRequestHdlr(VlFileChannel* channel)
    : VlRequestHandlerT(kTypeGetFile, channel) {}

void VlGetFileRequestHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlFileMsg> body,
                                  VlConnection* connection) {
    // In flight from now until answered: past the bounds the connection reads no more.
    VlServingSide* const serving = connection != nullptr ? connection->servingSide() : nullptr;
    // The cast widens the sum to 64 bits before the addition; a header of 100 bytes and a record
    // of 900 count as 1000. A null connection, or one without a serving side, gets a granted
    // ticket and is not counted.
    getChannel()->handleGetRequest(
        header.m_msgID, std::move(body), connection,
        serving != nullptr ? serving->takeRequest(uint64_t{header.m_cbHeader} + header.m_cbRecord)
                           : VlFlowTicket::granted());
}

VlPushFileRequestHdlr::VlPushFileRequestHdlr(VlFileChannel* channel)
    : VlRequestHandlerT(kTypePushFile, channel) {}

void VlPushFileRequestHdlr::handle(const VlMessageHeader& header, std::unique_ptr<VlFileMsg> body,
                                   VlConnection* connection) {
    VlServingSide* const serving = connection != nullptr ? connection->servingSide() : nullptr;
    // The ticket is passed on unexamined, so a push that got no place still reaches the channel,
    // which holds the message ID to answer it with.
    getChannel()->handlePushRequest(
        header.m_msgID, std::move(body),
        serving != nullptr ? serving->tryTakePush() : VlFlowTicket::granted());
}

// The path and key are kept here because the channel is told them along with the status, and
// handle() takes them from these members, not from the reply.
VlPushFileResponseHdlr::VlPushFileResponseHdlr(VlFileChannel* channel, const VlPath& groupPath,
                                               std::u16string key)
    : VlResponseHandlerT(kTypePushFile, channel), m_groupPath(groupPath), m_key(std::move(key)) {}

void VlPushFileResponseHdlr::handle(const VlMessageHeader&, std::unique_ptr<VlFileChanStatus> body,
                                    VlConnection*) {
    getChannel()->handlePushResponse(m_groupPath, m_key, *body);
    // Must stay last: the call above reads members of this handler, which may be gone after this
    // one.
    vl_net_detail::deleteResponseHandler(getChannel(), getMessageID());
}

// Wraps the header's error as a status body, so the channel ends the push the same way as for an
// ordinary reply. It also deletes the handler, so a push ends through either this or handle(), not
// both.
void VlPushFileResponseHdlr::abandon(uint32_t status, const std::u16string& text) {
    getChannel()->handlePushResponse(m_groupPath, m_key, VlFileChanStatus(status, text));
    vl_net_detail::deleteResponseHandler(getChannel(), getMessageID());
}

// ---- store listeners ---------------------------------------------------------------------------

VlFileChannelListener::VlFileChannelListener(VlFileChannel& channel)
    : VlDatastoreResponseListener(channel.listenerGroup()), m_channel(channel) {}

VlFileChannelListener::~VlFileChannelListener() = default;

// Defined in this source file, so only the listeners here can use it. The work runs before this
// returns, which is why the callers' lambdas may capture their parameters by reference.
template <class Work>
void VlFileChannelListener::answered(Work work) {
    // A std::exception from the work is logged and goes no further, so the listener is still
    // removed below.
    try {
        work();
    } catch (const std::exception& e) {
        VL_LOG_AT(channelLog(), kLogError,
                  m_channel.userPrefix() << u"file channel store answer failed: " << e.what());
    }
    m_channel.removePendingListener(this);
}

VlGetRequestInfoListener::VlGetRequestInfoListener(VlFileChannel& channel,
                                                   std::unique_ptr<VlFileMsg> request,
                                                   int32_t msgID, VlFlowTicket ticket,
                                                   VlFlowTicket producing)
    : VlFileChannelListener(channel),
      m_request(std::move(request)),
      m_msgID(msgID),
      m_ticket(std::move(ticket)),
      m_producing(std::move(producing)) {}

VlGetRequestInfoListener::~VlGetRequestInfoListener() {
    // Called in the derived destructor, while the request, the tickets and the handleGetObject
    // override still exist; in the base destructor they would already be gone.
    stop();
}

void VlGetRequestInfoListener::handleGetObject(std::unique_ptr<VlDatastoreObject> object,
                                               uint32_t status) {
    answered([&] {
        // What the look-up read is held until the answer is queued: it counts as the request's.
        if (object != nullptr && object->getRecord().getBuffer()) {
            // The size must be read before the object is moved into the channel's call below.
            m_ticket.addBytes(static_cast<int64_t>(object->getRecord().getBuffer()->size()));
        }
        m_channel.handleFileGroupLookup(*m_request, m_msgID, std::move(object), status);
        // The answer is queued: the request is no longer in flight, and the user's next store
        // work may go.
        m_ticket.reset();
        // If the look-up throws, both resets are skipped and the tickets go with the listener
        // instead.
        m_producing.reset();
    });
}

VlPushRequestInfoListener::VlPushRequestInfoListener(VlFileChannel& channel,
                                                     std::unique_ptr<VlFileMsg> request,
                                                     int32_t msgID, VlFlowTicket producing)
    : VlFileChannelListener(channel),
      m_request(std::move(request)),
      m_msgID(msgID),
      m_producing(std::move(producing)) {}

VlPushRequestInfoListener::~VlPushRequestInfoListener() {
    stop();
}

void VlPushRequestInfoListener::handleGetObject(std::unique_ptr<VlDatastoreObject> object,
                                                uint32_t status) {
    answered([&] {
        // The request is only lent and stays owned by the listener, which is removed soon after,
        // so the channel must copy whatever it needs for longer.
        m_channel.handlePushGroupLookup(*m_request, m_msgID, std::move(object), status);
        m_producing.reset();
    });
}

VlUploadSaveListener::VlUploadSaveListener(VlFileChannel& channel, const VlPath& groupPath,
                                           std::u16string key, int32_t pushMsgID)
    : VlFileChannelListener(channel),
      m_groupPath(groupPath),
      m_key(std::move(key)),
      m_pushMsgID(pushMsgID) {}

VlUploadSaveListener::~VlUploadSaveListener() {
    stop();
}

void VlUploadSaveListener::handleSaveObjectResponse(std::unique_ptr<VlRecord> record,
                                                    uint32_t status) {
    answered([&] {
        // The record is lent as a raw pointer, null if the store gave none, and is freed when this
        // method returns.
        m_channel.handleUploadSaved(m_groupPath, m_key, m_pushMsgID, status, record.get());
    });
}
