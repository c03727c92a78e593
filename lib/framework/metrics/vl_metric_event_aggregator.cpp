/*
 * Turns platform events into counters and gauges whose paths end in the agent name. An event
 * passes accepts, then handleEvent picks one handler by its dynamic type, and the handler builds a
 * path with joined and updates m_aggregator. Codes carried by the events index the name tables
 * below, with a separate fallback for codes outside them. handleVolumeEvent stands apart: it is
 * static and writes only to the aggregator its caller passes in.
 */
#include "framework/metrics/vl_metric_event_aggregator.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "framework/platform_event/vl_user_event.h"

namespace {

const VlPath kAuthPrefix(u"/auth");
const VlPath kFilesPrefix(u"/network/files");
const VlPath kVolumePrefix(u"/volume");

// The index is the authentication result code, so the order is fixed: inserting or moving a name
// would relabel the counts of the codes after it.
const char16_t* const kAuthResultNames[] = {
    u"failed_unknown_user", u"failed_password", u"failed_disabled_user",
    u"failed_error",        u"success",         u"failed_too_many_failures",
    u"failed_capabilities",
};

// Indexed by operation code. Entry 0 doubles as the fallback name in handleVolumeEvent, so it must
// stay first.
const char16_t* const kOperationNames[] = {
    u"open_query",    u"close_query",   u"execute_query", u"save_object",
    u"remove_object", u"create_object", u"update_object", u"match_query",
};

// How a file transfer state moves the in-flight gauges.
enum class GaugeChange { kNone, kRaise, kLower };

struct FileTransferState {
    // Names the counter of the state itself, while inFlight names the gauge that the start and end
    // states of one direction share.
    const char16_t* word;
    const char16_t* inFlight;  // the in-flight path below the prefix
    GaugeChange change;
};

// Indexed by transfer state. Each direction has one raising and one lowering row on the same
// gauge, so a transfer that starts and finishes leaves it where it was.
const FileTransferState kFileTransferStates[] = {
    {u"receive_started", u"incoming", GaugeChange::kRaise},
    {u"received", u"incoming", GaugeChange::kLower},
    {u"send_started", u"outgoing", GaugeChange::kRaise},
    {u"sent", u"outgoing", GaugeChange::kLower},
};

// nullptr for a code without a name.
const char16_t* operationName(uint16_t operation) {
    // The bound is the table size, 8: code 7 gives "match_query", code 8 gives nullptr.
    return operation < std::size(kOperationNames) ? kOperationNames[operation] : nullptr;
}

std::u16string decimal(uint64_t value) {
    // std::to_string yields only ASCII digits here, so widening char by char is a correct UTF-16
    // conversion.
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// `base` followed by each element, every element a path of its own (so "a/b" adds two levels
// and ".." climbs one).
VlPath joined(const VlPath& base, std::initializer_list<std::u16string_view> elements) {
    VlPath path = base;
    for (std::u16string_view element : elements) {
        path.append(VlPath(std::u16string(element)));
    }
    return path;
}

}  // namespace

VlMetricEventAggregator& VlMetricEventAggregator::instance() {
    // Held through a pointer so that no static destructor runs at process exit, when worker
    // threads may still be delivering events.
    static VlMetricEventAggregator* s_instance = new VlMetricEventAggregator();
    return *s_instance;
}

// Deliveries run on the default worker pool.
VlMetricEventAggregator::VlMetricEventAggregator() : VlPlatformEventListener(nullptr) {}

VlMetricEventAggregator::~VlMetricEventAggregator() {
    // Has to happen in this destructor: by the time the base destructor runs, m_aggregator and the
    // handleEvent override are already gone.
    stopDeliveries();
}

bool VlMetricEventAggregator::accepts(const VlPlatformEvent& event) {
    // Network events change no count; taking them would cost a task on the worker pool for
    // every read and write of every connection.
    return dynamic_cast<const VlUserEvent*>(&event) != nullptr &&
           dynamic_cast<const VlNetworkEvent*>(&event) == nullptr;
}

// The pointer form of dynamic_cast gives null on a mismatch, so an event of another type falls
// through all branches and changes nothing.
void VlMetricEventAggregator::handleEvent(VlPlatformEvent& event) {
    if (const auto* login = dynamic_cast<const VlLoginEvent*>(&event)) {
        handleLoginEvent(*login);
    } else if (const auto* file = dynamic_cast<const VlFileEvent*>(&event)) {
        handleFileEvent(*file);
    } else if (const auto* volume = dynamic_cast<const VlVolumeEvent*>(&event)) {
        handleVolumeOperationEvent(*volume);
    }
}

void VlMetricEventAggregator::handleLoginEvent(const VlLoginEvent& event) {
    const uint32_t result = event.getAuthResult();
    // Result 4 becomes "success", while 9 lies past the seven names and becomes "9", so unknown
    // results stay apart from each other.
    const std::u16string name =
        result < std::size(kAuthResultNames) ? kAuthResultNames[result] : decimal(result);
    m_aggregator.incrementCounter(joined(kAuthPrefix, {name, event.getAuthToken().getAgentName()}),
                                  kAuthPrefix);
}

void VlMetricEventAggregator::handleFileEvent(const VlFileEvent& event) {
    const std::u16string& agent = event.getAuthToken().getAgentName();
    const uint16_t state = event.getTransferState();
    // Guards the table index below. No direction is known for such a state, so only a counter is
    // raised and both gauges stay untouched.
    if (state >= std::size(kFileTransferStates)) {
        m_aggregator.incrementCounter(joined(kFilesPrefix, {agent}), kFilesPrefix);
        return;
    }
    // State 1, for example, lowers /network/files/incoming/A and then raises the counter
    // /network/files/received/A.
    const FileTransferState& transfer = kFileTransferStates[state];
    const VlPath inFlight = joined(kFilesPrefix, {transfer.inFlight, agent});
    if (transfer.change == GaugeChange::kRaise) {
        m_aggregator.incrementGauge(inFlight, kFilesPrefix);
    } else {
        m_aggregator.decrementGauge(inFlight, kFilesPrefix);
    }
    m_aggregator.incrementCounter(joined(kFilesPrefix, {transfer.word, agent}), kFilesPrefix);
}

void VlMetricEventAggregator::handleVolumeOperationEvent(const VlVolumeEvent& event) {
    // The path grows level by level and the agent goes on last. Volume 7 with operation 2 and 0 ms
    // counts at /volume/7/execute_query/A; with operation 9 it counts at /volume/7/A.
    VlPath path = joined(kVolumePrefix, {decimal(event.getVolumeId())});
    if (const char16_t* operation = operationName(event.getVolumeOp())) {
        path = joined(path, {operation});
    }
    if (event.getMilliseconds() != 0) {
        path = joined(path,
                      {u"ms_log10", VlMetricAggregator::durationBucket(event.getMilliseconds())});
    }
    m_aggregator.incrementCounter(joined(path, {event.getAuthToken().getAgentName()}),
                                  kVolumePrefix);
}

// Unlike handleVolumeOperationEvent, an unnamed code is folded into "open_query" instead of
// dropping the level, and no duration level is added: volume 7 with code 9 counts at
// /volume/7/open_query/<name>.
void VlMetricEventAggregator::handleVolumeEvent(VlMetricAggregator& aggregator, uint32_t volumeId,
                                                uint16_t operation, const std::u16string& name) {
    const char16_t* known = operationName(operation);
    aggregator.incrementCounter(
        joined(kVolumePrefix, {decimal(volumeId), known ? known : kOperationNames[0], name}),
        kVolumePrefix);
}
