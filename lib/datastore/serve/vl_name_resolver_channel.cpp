/*
 * Answers a peer's question about a user with one reply of the same type. The channel owns a
 * handler and registers it when constructed; the handler chooses the look-up, asks VlAuthManager
 * and builds the reply from the user found, or from the request's own keys. A failed look-up is
 * answered too, so the asker is not left waiting.
 */
#include "datastore/serve/vl_name_resolver_channel.h"

#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_message_parser.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlNameResolverMsg, VlObject);
VL_REGISTER_OBJECT(VlNameResolverChannel, VlMessageChannel);

namespace {
VlLogger* resolverLog() {
    // The logger is looked up at the first call only; later calls reuse the pointer.
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.nameresolver_channel");
    return s_log;
}
}  // namespace

VlNameResolverMsg::VlNameResolverMsg() : domain(kServiceDomain) {}

void VlNameResolverMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchangeString("domain", domain, ex);
    // The id passes through an unsigned copy that is assigned back afterwards, so the same code
    // serves reading and writing. An id of -1 travels as 4294967295 and becomes -1 again.
    auto pattern = static_cast<uint32_t>(id);
    VlRecordExchangeT::exchange("id", pattern, ex);
    id = static_cast<int32_t>(pattern);
    VlRecordExchangeT::exchangeString("name", name, ex);
    VlRecordExchangeT::exchange("found", found, ex);
}

class VlNameResolverChannel::VlResolveRequestHdlr
    : public VlRequestHandlerT<VlNameResolverChannel, VlNameResolverMsg> {
  public:
    explicit VlResolveRequestHdlr(VlNameResolverChannel* channel)
        : VlRequestHandlerT(kRequestType, channel) {}

    void handle(const VlMessageHeader& header, std::unique_ptr<VlNameResolverMsg> request,
                VlConnection* connection) override {
        VlAuthManager& auth = VlAuthManager::instance();
        std::unique_ptr<VlUser> user;
        bool found = false;
        // Only -1 selects the look-up by name; other negative ids still go to getUserById().
        if (request->id == -1) {
            // With neither key there is nothing to look up: found stays false and the request gets
            // the ordinary "not found" reply.
            if (request->name.empty()) {
                VL_LOG_AT(resolverLog(), kLogError,
                          u"resolve request missing valid id or username");
            } else {
                VL_LOG(resolverLog(), kLogDebug2,
                       u"Resolving user with username " << request->name);
                found = auth.getUserByName(request->domain, request->name, user);
            }
        } else {
            VL_LOG(resolverLog(), kLogDebug2, u"Resolving user with ID " << request->id);
            found = auth.getUserById(request->domain, request->id, user);
        }
        VlNameResolverMsg reply;
        reply.domain = request->domain;
        // The user is dereferenced below, so a positive result without an object counts as not
        // found.
        if (found && user) {
            VL_LOG(resolverLog(), kLogDebug2, u"resolve succeeded");
            reply.found = true;
            reply.id = static_cast<int32_t>(user->getUserId());
            reply.name = user->getUsername();
        } else {
            VL_LOG(resolverLog(), kLogDebug2, u"resolve failed");
            // The keys are echoed and found keeps its default of false.
            reply.id = request->id;
            reply.name = request->name;
        }
        // The request's message ID goes into the reply, which lets the peer match it to its
        // question.
        getChannel()->sendMessage(
            std::make_unique<VlMessage>(getChannel()->messageSource(), reply, kRequestType,
                                        vl_msg::kMsgFlagReply, header.m_msgID),
            connection, /*flush=*/true);
    }
};

VlNameResolverChannel::VlNameResolverChannel()
    : m_handler(std::make_unique<VlResolveRequestHdlr>(this)) {
    // The channel registers a raw pointer, while m_handler keeps the ownership.
    registerRequestHandler(m_handler.get());
}

VlNameResolverChannel::~VlNameResolverChannel() {
    // Closing here, in the destructor's body, comes before the members are destroyed, so the
    // handler still exists while the channel shuts down.
    close(nullptr);
}
