/*
 * Holds the non-template half of the typed handlers, so their templates need only a forward
 * declaration of VlMessageChannel. A received message goes through createBody first; without an
 * object of the wanted class, the default error path, failParse, logs, answers a request and
 * throws.
 */
#include "framework/net/vl_message_parser.h"

#include <exception>

#include "framework/log/vl_log.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_net_format.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.messageparser");
}  // namespace

void VlMessageHandler::handleChannelError(int) {}

namespace vl_net_detail {

std::unique_ptr<VlObject> createBody(VlMessage& message, std::unique_ptr<VlRecord>& record) {
    // Taken before the load, so that the caller still has the record for the error line when
    // createObject throws.
    record = message.releaseRecord();
    if (record == nullptr) {
        return nullptr;
    }
    try {
        return VlObjectManager::instance().createObject(*record);
    } catch (const VlException& e) {
        // A body that does not load (a strict field missing or of another kind) takes the
        // parse-failure path, whose line shows the record.
        VL_LOG(s_log, kLogDebug2, u"body does not load: " << e);
    } catch (const std::exception& e) {
        VL_LOG(s_log, kLogDebug2, u"body does not load: " << e.what());
    }
    return nullptr;
}

void failParse(VlMessageChannel* channel, const VlMessageHeader& header, VlConnection* connection,
               const VlRecord* record) {
    VL_LOG_AT(s_log, kLogError, header.m_strType << u" Error parsing record: " << record);
    // A reply gets no answer, so a bad body cannot start an exchange of errors; a request with ID
    // 7 is answered under ID 7.
    if ((header.m_flags & vl_msg::kMsgFlagReply) == 0 && channel != nullptr) {
        channel->sendMessage(std::make_unique<VlMessage>(
                                 channel->messageSource(), header.m_strType, vl_msg::kMsgFlagReply,
                                 header.m_msgID, vl_msg::kStatusBadBody, vl_net::kTextBadBody),
                             connection, /*flush=*/true);
    }
    // Comes after the answer is handed over, because the exception ends the receive and closes the
    // connection.
    VL_THROW(s_log, VlRecordException(u"Error parsing message"));
}

void deleteResponseHandler(VlMessageChannel* channel, int32_t msgID) {
    channel->deleteResponseHandler(msgID);
}

}  // namespace vl_net_detail
