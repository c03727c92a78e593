#include "datastore/relay/vl_volume_bootstrap_channel.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_program_ids.h"
#include "datastore/volume/vl_user_usage.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_message_parser.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/object/vl_object_manager.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_countdown.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"

VL_REGISTER_OBJECT(VlBootstrapMsg, VlObject);
VL_REGISTER_OBJECT(VlVolumeBootstrapChannel, VlMessageChannel);

namespace {

VlLogger* bootstrapLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.volume_bootstrap");
    return s_log;
}

// What one attempt waits for; shared by the waiting thread and the reply's handler.
struct Attempt {
    VlCountdown countdown{1};
    uint32_t result = 0;
    std::u16string statusText;  // the server's words with a reply of 0
    void release() {
        if (countdown.getCount() > 0) {
            countdown.decrement();
        }
    }
};

// The reply to one "VolBootstrap" request.
class VlBootstrapResponseHdlr
    : public VlResponseHandlerT<VlVolumeBootstrapChannel, VlBootstrapMsg> {
  public:
    VlBootstrapResponseHdlr(VlVolumeBootstrapChannel* channel, std::shared_ptr<Attempt> attempt)
        : VlResponseHandlerT(VlVolumeBootstrapChannel::kRequestType, channel),
          m_attempt(std::move(attempt)) {}

    void handle(const VlMessageHeader& header, std::unique_ptr<VlBootstrapMsg> body,
                VlConnection*) override {
        m_attempt->result = static_cast<uint32_t>(body->getId());
        m_attempt->statusText = header.m_strStatus;
        m_attempt->release();
    }
    void handleChannelError(int) override {
        VL_LOG_AT(bootstrapLog(), kLogError, u"Channel error");
        m_attempt->release();
    }
    // A reply that does not load is a failed attempt: the waiting thread must not wait for an
    // answer that will never come. The message layer's own failure path follows.
    void handleParseError(const VlMessageHeader& header, VlConnection* connection,
                          const VlRecord* record) override {
        m_attempt->release();
        VlResponseHandlerT::handleParseError(header, connection, record);
    }

  private:
    std::shared_ptr<Attempt> m_attempt;
};

// How the client waits between two attempts; a test replaces it. Who hears of refusals.
std::mutex s_waitLock;
VlVolumeBootstrapChannel::RetryWait s_retryWait;
VlVolumeBootstrapChannel::RefusalListener s_refusalListener;

void tellRefusal(const std::u16string& words) {
    VlVolumeBootstrapChannel::RefusalListener listener;
    {
        const std::lock_guard<std::mutex> lock(s_waitLock);
        listener = s_refusalListener;
    }
    if (listener) {
        listener(words);
    }
}

// A length of time in words, rounded up to a whole unit: "1 day", "5 hours", "30 seconds".
std::u16string durationText(uint64_t seconds) {
    struct Unit {
        uint64_t seconds;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{24 * 60 * 60, "day"}, {60 * 60, "hour"}, {60, "minute"}};
    uint64_t count = seconds;
    std::string name = "second";
    for (const Unit& unit : kUnits) {
        // A unit is used from two of it up, or when it divides the length exactly.
        if (seconds >= 2 * unit.seconds || (seconds > 0 && seconds % unit.seconds == 0)) {
            count = (seconds + unit.seconds - 1) / unit.seconds;
            name = unit.name;
            break;
        }
    }
    return osUtf8ToWide(std::to_string(count) + " " + name + (count == 1 ? "" : "s"));
}

void waitBeforeRetry(std::chrono::milliseconds delay) {
    VlVolumeBootstrapChannel::RetryWait wait;
    {
        const std::lock_guard<std::mutex> lock(s_waitLock);
        wait = s_retryWait;
    }
    if (wait) {
        wait(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

// Ids are handed out one at a time per user: a user's count is read and raised with no other
// hand-out of hers between, whatever channel it comes from, while other users' hand-outs (under
// other stripes, mostly) do not wait for hers.
std::array<std::mutex, 64> s_handOutLocks;

std::mutex& handOutLockOf(int32_t user) {
    return s_handOutLocks[static_cast<uint32_t>(user) % s_handOutLocks.size()];
}

class VlVolBootstrapTask : public VlTask {
  public:
    VlVolBootstrapTask(VlVolumeBootstrapChannel& channel, int32_t msgID)
        : m_channel(channel), m_iMsgID(msgID) {}
    void execute() override { m_channel.serveRequest(m_iMsgID); }

  private:
    VlVolumeBootstrapChannel& m_channel;
    int32_t m_iMsgID;
};

}  // namespace

void VlBootstrapMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchange("id", m_id, ex);
}

class VlVolumeBootstrapChannel::RequestHandler
    : public VlRequestHandlerT<VlVolumeBootstrapChannel, VlBootstrapMsg> {
  public:
    explicit RequestHandler(VlVolumeBootstrapChannel* channel)
        : VlRequestHandlerT(kRequestType, channel) {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlBootstrapMsg>,
                VlConnection*) override {
        getChannel()->queueRequest(header.m_msgID);
    }
};

VlVolumeBootstrapChannel::VlVolumeBootstrapChannel()
    : m_requestHandler(std::make_unique<RequestHandler>(this)),
      m_tasks(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true)),
      m_session(std::make_unique<VlDatastoreSession>(nullptr)) {
    registerRequestHandler(m_requestHandler.get());
    m_tasks->start();
}

VlVolumeBootstrapChannel::~VlVolumeBootstrapChannel() {
    close(nullptr);
    m_tasks->cancelAll();
    m_session->close();
}

void VlVolumeBootstrapChannel::opened(VlConnection* connection) {
    if (!isInitiator()) {
        if (connection == nullptr || !connection->getProtoChannel().isPeerAuthenticated()) {
            // An id is handed out only with the user whose program it is.
            VL_LOG_AT(bootstrapLog(), kLogError,
                      u"volume id channel opened without an authenticated peer; closing it");
            close(connection);
            return;
        }
        m_iPeerUser.store(connection->getProtoChannel().getToken().getUserId());
    }
    VlMessageChannel::opened(connection);
}

void VlVolumeBootstrapChannel::notifyConnectionClose() {
    m_session->close();
    m_tasks->cancelPending();
    VlMessageChannel::notifyConnectionClose();
}

uint32_t VlVolumeBootstrapChannel::requestVolumeId() {
    if (!m_bConnectStarted) {
        VlVolumeManager& volumes = VlVolumeManager::instance();
        const std::u16string host = volumes.getBootstrapHost();
        const uint16_t port = volumes.getBootstrapPort();
        VL_LOG(bootstrapLog(), kLogInfo, u"Connecting to bootstrap server");
        m_bConnectStarted = true;
        connect(host, port, /*autoReconnect=*/true, /*shared=*/true, 0);
    }
    uint32_t id = 0;
    bool refused = false;
    std::chrono::milliseconds delay = kFirstRetryDelay;
    while (true) {
        auto attempt = std::make_shared<Attempt>();
        VlBootstrapMsg body(0);
        const int32_t msgID = sendRequest(
            std::make_unique<VlMessage>(messageSource(), body, kRequestType, 0, 0),
            std::make_unique<VlBootstrapResponseHdlr>(this, attempt), nullptr, /*flush=*/true);
        attempt->countdown.wait();
        deleteResponseHandler(msgID);
        id = attempt->result;
        VlPlatformEventManager::instance().dispatch(std::make_unique<VlVolumeBootstrapEvent>(id),
                                                    vl_net::kEventPriority);
        if (id != 0) {
            break;
        }
        // Asked again at once, a server that cannot hand out an id (or will not, for this user)
        // would be asked without end. A refusal in words is the person's to know: the store
        // cannot open until an id comes.
        if (!attempt->statusText.empty()) {
            VL_LOG_AT(bootstrapLog(), kLogError,
                      u"No volume ID: " << attempt->statusText << u"; asking again in "
                                        << delay.count() / 1000 << u" s");
            refused = true;
            tellRefusal(attempt->statusText);
        }
        waitBeforeRetry(delay);
        delay = std::min(delay * 2, kLastRetryDelay);
    }
    VL_LOG(bootstrapLog(), kLogInfo, u"Got new volume ID: " << id);
    if (refused) {
        tellRefusal(u"");
    }
    return id;
}

void VlVolumeBootstrapChannel::queueRequest(int32_t msgID) {
    m_tasks->addTask(new VlVolBootstrapTask(*this, msgID));
}

void VlVolumeBootstrapChannel::serveRequest(int32_t msgID) {
    if (!m_session->isOpen()) {
        VlAuthToken token;
        token.setRoles(kSuperuserRole);
        token.setAgentName(u"serialCounter");
        m_session->open(token);
    }
    const int32_t user = m_iPeerUser.load();
    const uint64_t now = static_cast<uint64_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()));
    // One period for the check and the count: a length configured between them would count
    // the id in a period other than the one checked.
    IdsPeriod period;
    period.seconds = VlQuotaManager::instance().getVolumeIdsSeconds();
    period.left = period.seconds - now % period.seconds;
    period.counted = vl_user_usage::volumeIdsPath(user, now / period.seconds);
    int32_t id = 0;
    std::u16string refusal;
    {
        const std::lock_guard<std::mutex> handOut(handOutLockOf(user));
        refusal = checkIdsOf(user, period);
        if (refusal.empty()) {
            id = static_cast<int32_t>(handOutId(user, period));
        }
    }
    VlBootstrapMsg reply(id);
    auto message = std::make_unique<VlMessage>(messageSource(), reply, kRequestType,
                                               vl_msg::kMsgFlagReply, msgID);
    message->header().m_strStatus = refusal;
    sendMessage(std::move(message), nullptr, /*flush=*/true);
}

std::u16string VlVolumeBootstrapChannel::checkIdsOf(int32_t user, const IdsPeriod& period) {
    const VlQuotaManager& quotas = VlQuotaManager::instance();
    const uint32_t bound = quotas.getVolumeIdsBound();
    if (bound == 0) {
        return {};
    }
    // Each id costs the store an owner record for good: a refusal writes nothing.
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = m_session->getObject(period.counted, object);
    uint64_t given = 0;
    if (status == 0) {
        const auto* counter = dynamic_cast<const VlDatastoreCounter*>(object.get());
        given = counter != nullptr ? counter->getValue() : bound;
    } else if (status != 1) {
        given = bound;  // unknown: nothing is handed out that might pass the bound
    }
    if (given < bound) {
        return {};
    }
    VL_LOG(bootstrapLog(), m_bBoundLogged ? kLogDebug2 : kLogWarning,
           u"user " << user << u" was handed " << given << u" volume IDs in this period (at most "
                    << bound << u"): no more for her programs until the next");
    m_bBoundLogged = true;
    return u"The programs of this user were given as many volume IDs as the service gives one "
           u"user in " +
           durationText(period.seconds) + u" (" + osUtf8ToWide(std::to_string(bound)) +
           u"); the next can be given in " + durationText(period.left) + u".";
}

uint32_t VlVolumeBootstrapChannel::handOutId(int32_t user, const IdsPeriod& period) {
    std::unique_ptr<VlDatastoreCounter> counter;
    const int32_t status = m_session->incrCounter(VlDsIdManager::instance().getVolIdCounterDsId(),
                                                  kFirstVolumeId, counter);
    if (status != 0 || !counter) {
        // The client asks again for every 0; staying silent would leave it waiting for good.
        VL_LOG_AT(bootstrapLog(), kLogError,
                  u"Error while incrementing /Serial/VolumeID counter. status is " << status);
        return 0;
    }
    const auto given = static_cast<uint32_t>(counter->getValue());
    // Recorded before the program hears of the id; an owner already there means the id was
    // handed out before, and it is not handed out again.
    VlRecord owner = vl_program_ids::ownerRecord(given, user);
    const int32_t recorded = m_session->saveRecord(owner, VlLocalVolume::kFlagCreateOnly);
    if (recorded != 0) {
        VL_LOG_AT(bootstrapLog(), kLogError,
                  u"could not record user " << user << u" as the owner of volume ID " << given
                                            << u", status " << recorded);
        return 0;
    }
    // Counted once the id is the user's; a count that fails leaves one id uncounted.
    std::unique_ptr<VlDatastoreCounter> count;
    if (m_session->incrCounter(period.counted, 1, count) != 0) {
        VL_LOG_AT(bootstrapLog(), kLogError,
                  u"could not count volume ID " << given << u" for user " << user);
    }
    VL_LOG(bootstrapLog(), kLogInfo, u"provisioning volume ID " << given << u" for user " << user);
    return given;
}

void VlVolumeBootstrapChannel::setRetryWaitForTesting(RetryWait wait) {
    const std::lock_guard<std::mutex> lock(s_waitLock);
    s_retryWait = std::move(wait);
}

void VlVolumeBootstrapChannel::setRefusalListener(RefusalListener listener) {
    const std::lock_guard<std::mutex> lock(s_waitLock);
    s_refusalListener = std::move(listener);
}
