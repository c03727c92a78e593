/*
 * Keeps the process-wide protocol settings: heartbeat interval, password hash algorithm, the
 * agent's name and version, and the capabilities by name. Configure fills them from three optional
 * child elements, and setters can change some of them later. One mutex guards these fields. Values
 * are parsed before it is taken and logged after it is released, so it is held just for the
 * assignment or lookup, and getters hand out copies.
 */
#include "framework/message/vl_protocol_manager.h"

#include <vector>

#include "framework/auth/vl_hash.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_format.h"

namespace {

VlLogger* protoLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.protochannel");
    return s_log;
}

struct AlgorithmName {
    const char16_t* text;
    int32_t algorithm;
};

// Names are matched exactly, case included: "md_5" is not found and is refused as a bad algorithm.
constexpr AlgorithmName kAlgorithms[] = {
    {u"MD_5", VlHash::kMd5},
    {u"NONE", VlHash::kNone},
};
constexpr const char16_t* kDefaultAlgorithmName = u"MD_5";
constexpr const char16_t* kRetiredAlgorithmName = u"SIMPLE";

// Storing and looking up both build their key here and must keep doing so. A capability named
// "chat" is held under "velmorant.agent|chat"; its own configured key plays no part.
std::u16string capabilityMapKey(const std::u16string& name) {
    return std::u16string(vl_msg::kAgentCapabilityKey) + u"|" + name;
}

// majorVersion / minorVersion: default 0; a value that does not fit the version's byte is
// refused rather than wrapped into another version.
uint8_t versionPart(const VlConfigElement& element, std::u16string_view name) {
    const int32_t value = element.getIntAttribute(name, false, 0);
    // Without this test the cast below would turn 256 into version 0 and -1 into 255.
    if (value < 0 || value > 255) {
        VlLogMsg text;
        text << u"Invalid " << name << u" value " << value;
        VL_THROW(protoLog(), VlConfigElementException(element, text.view()));
    }
    return static_cast<uint8_t>(value);
}

}  // namespace

// The instance is never deleted, so it stays usable while other static objects are destroyed at
// exit.
VlProtocolManager& VlProtocolManager::instance() {
    static VlProtocolManager* const s_instance = new VlProtocolManager();
    return *s_instance;
}

VlProtocolManager::VlProtocolManager()
    : VlConfigListener(u"VlProtocolManager"), m_hashAlgorithm(VlHash::kMd5) {}

// An absent child leaves its settings as they are, so configuring again without it keeps the
// earlier values. The sections take effect in this order: an exception in one skips those after it
// but does not undo those before.
void VlProtocolManager::Configure(const VlConfigElement& root) {
    if (const VlConfigElement* protocol = root.getChild(u"protocol", false)) {
        configureProtocol(*protocol);
    }
    if (const VlConfigElement* agent = root.getChild(u"agent", false)) {
        configureAgent(*agent);
    }
    if (const VlConfigElement* capabilities = root.getChild(u"capabilities", false)) {
        configureCapabilities(*capabilities);
    }
}

// Within a present element, a missing attribute sets the default and does not keep the current
// value. The interval is stored before the algorithm name is checked, so it stays in effect when a
// bad name throws.
void VlProtocolManager::configureProtocol(const VlConfigElement& protocol) {
    const int32_t interval =
        protocol.getIntAttribute(u"heartbeat_interval", false, kDefaultHeartbeatInterval);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heartbeatInterval = interval;
    }
    VL_LOG(protoLog(), kLogInfo, u"Setting heartbeat interval to " << interval << u" seconds");

    std::u16string name = protocol.getAttribute(u"hash_algorithm", false, kDefaultAlgorithmName);
    // Must come before the lookup, since "SIMPLE" is not in the table: replaced by "MD_5", it ends
    // as kMd5 and not as an exception.
    if (name == kRetiredAlgorithmName) {
        VL_LOG_AT(protoLog(), kLogError,
                  u"'SIMPLE' hash algorithm no longer supported - defaulting to MD5");
        name = kDefaultAlgorithmName;
    }
    const AlgorithmName* known = nullptr;
    for (const AlgorithmName& candidate : kAlgorithms) {
        if (name == candidate.text) {
            known = &candidate;
        }
    }
    // An unknown name is not replaced by the default: the exception leaves m_hashAlgorithm at its
    // previous value.
    if (known == nullptr) {
        VL_LOG_AT(protoLog(), kLogError, u"Bad has algorithm: " << name);
        VL_THROW(protoLog(), VlInvalidConfigException(u"bad hash algorithm", u"default"));
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hashAlgorithm = known->algorithm;
    }
    VL_LOG(protoLog(), kLogInfo, u"Using password hash algorithm: " << name);
}

// Both version parts are checked before anything is stored, so an invalid one leaves the old name
// and version together.
void VlProtocolManager::configureAgent(const VlConfigElement& agent) {
    const std::u16string name = agent.getAttribute(u"name", true);
    const uint8_t major = versionPart(agent, u"majorVersion");
    const uint8_t minor = versionPart(agent, u"minorVersion");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_agentName = name;
        m_agentVersion = VlVersion(major, minor, 0, 0, 0);
    }
    VL_LOG(protoLog(), kLogInfo, u"Using agent name: " << name);
    VL_LOG(protoLog(), kLogInfo, u"Using agent major version: " << major);
    VL_LOG(protoLog(), kLogInfo, u"Using agent minor version: " << minor);
}

void VlProtocolManager::configureCapabilities(const VlConfigElement& capabilities) {
    std::vector<const VlConfigElement*> children;
    capabilities.getChildren(u"capability", children, false);
    // Capabilities are added one by one: those before an invalid element stay registered when it
    // throws. Entries from an earlier configuration are not removed, only replaced when the name
    // recurs.
    for (const VlConfigElement* child : children) {
        const std::u16string key = child->getAttribute(u"key", true);
        // The protocol's own version is the header's, never a configured capability.
        if (key == vl_msg::kProtocolCapabilityKey) {
            // Skipped before its name and version are read, so such an entry cannot fail on
            // either.
            continue;
        }
        const std::u16string name = child->getAttribute(u"name", true);
        const VlVersion version(versionPart(*child, u"majorVersion"),
                                versionPart(*child, u"minorVersion"), 0, 0, 0);
        addCapability(VlCapability(key, name, version, vl_msg::kUpdateOk));
    }
}

void VlProtocolManager::setAgentName(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_agentName = name;
}

// A second capability of the same name replaces the first, whatever its key: adding "chat" 1.0 and
// then "chat" 2.1 leaves only 2.1.
void VlProtocolManager::addCapability(const VlCapability& capability) {
    const std::u16string mapKey = capabilityMapKey(capability.getName());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_capabilities[mapKey] = capability;
    }
    VL_LOG(protoLog(), kLogInfo,
           u"Adding capability key=" << mapKey << u" name=" << capability.getName() << u" version="
                                     << capability.getVersion().getMajor() << u'.'
                                     << capability.getVersion().getMinor());
}

// `version` is written only when the name is found; on false the caller's value is untouched. The
// result is a copy, so it stays valid if the entry is replaced later.
bool VlProtocolManager::findCapabilityVersion(const std::u16string& name,
                                              VlVersion& version) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_capabilities.find(capabilityMapKey(name));
    if (it == m_capabilities.end()) {
        return false;
    }
    version = it->second.getVersion();
    return true;
}

// This and the getters below take m_lock themselves. It is not recursive, so they must not be
// called by code that already holds it.
int32_t VlProtocolManager::getHeartbeatInterval() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_heartbeatInterval;
}

int32_t VlProtocolManager::getHashAlgorithm() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hashAlgorithm;
}

// The string is copied while the lock is held, so a concurrent setAgentName cannot change it under
// the caller.
std::u16string VlProtocolManager::getAgentName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_agentName;
}

VlVersion VlProtocolManager::getAgentVersion() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_agentVersion;
}

// The single instance cannot be built anew, so its fields are put back in place, all under one
// lock. Only here are capabilities removed.
void VlProtocolManager::resetForTesting() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_heartbeatInterval = kDefaultHeartbeatInterval;
    m_hashAlgorithm = VlHash::kMd5;
    m_agentName = kUnknownAgent;
    m_agentVersion = VlVersion();
    m_capabilities.clear();
}
