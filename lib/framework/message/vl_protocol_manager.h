// VlProtocolManager: the settings of the handshake: the heartbeat interval a server announces,
// the password hash algorithm, the agent this program presents in hello, and the agent
// versions a server compares its clients against.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "framework/config/vl_config_listener.h"
#include "framework/message/vl_capability.h"
#include "framework/record/vl_version.h"

// Configuration (every element optional):
//   <protocol heartbeat_interval="300" hash_algorithm="MD_5|NONE|SIMPLE"/>
//   <agent name="..." majorVersion="3" minorVersion="0"/>
//   <capabilities>
//     <capability key="velmorant.agent" name="..." majorVersion="0" minorVersion="1"/>
//   </capabilities>
// A present `protocol` element sets both values: a missing heartbeat_interval means 300 and a
// missing hash_algorithm "MD_5". Capabilities accumulate over loads; a later one of the same
// name replaces the earlier, and those keyed "velmorant.protocol" are skipped.
//
// A process-wide singleton and the configuration listener "VlProtocolManager"; never destroyed.
// Thread-safe: settings are read under the manager's own lock, so they may be read while
// connections run. Logger "framework.protochannel".
class VlProtocolManager : public VlConfigListener {
  public:
    static constexpr int32_t kDefaultHeartbeatInterval = 300;
    static constexpr const char16_t* kUnknownAgent = u"(unknown agent)";

    static VlProtocolManager& instance();

    // Throws VlInvalidConfigException "bad hash algorithm" (context "default") for an unknown
    // hash_algorithm, and VlConfigElementException for a missing required attribute or a
    // version part that is not a number from 0 to 255; what was read before stays set.
    void Configure(const VlConfigElement& root) override;

    // Replaces the agent name (the application passes its branding text).
    void setAgentName(const std::u16string& name);
    // Stores a copy under "velmorant.agent|<name>", replacing an entry of that name.
    void addCapability(const VlCapability& capability);
    // True and the stored version when a capability of exactly this name is known.
    bool findCapabilityVersion(const std::u16string& name, VlVersion& version) const;

    // Seconds between heartbeats; 300 unless configured.
    int32_t getHeartbeatInterval() const;
    // VlHash::kNone or VlHash::kMd5 (the default).
    int32_t getHashAlgorithm() const;
    // "(unknown agent)" unless configured or set.
    std::u16string getAgentName() const;
    // Major and minor as configured; revision, build and build date 0.
    VlVersion getAgentVersion() const;

    // Test hook: back to the state after construction (capabilities forgotten).
    void resetForTesting();

  private:
    VlProtocolManager();

    void configureProtocol(const VlConfigElement& protocol);
    void configureAgent(const VlConfigElement& agent);
    void configureCapabilities(const VlConfigElement& capabilities);

    mutable std::mutex m_lock;
    int32_t m_heartbeatInterval = kDefaultHeartbeatInterval;
    int32_t m_hashAlgorithm;
    std::u16string m_agentName = kUnknownAgent;
    VlVersion m_agentVersion;
    std::map<std::u16string, VlCapability> m_capabilities;
};
