// VlRelayServerLimits: the settings that bound what one peer's one-shot queries hold on the
// serving side.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/config/vl_config_listener.h"

// A singleton created on first use (the service creates it before its configuration loads) and
// never destroyed; the configuration listener "VlRelayServerLimits" of the optional element
//   <relay_server one_shot_queries_per_connection="N" one_shot_queries_per_user="M"/>
// (each above 0). A one-shot query (ExecuteQuery) is in flight from its request until its run
// ended; a program keeps a few in flight, one per thread that waits for its results, so the
// defaults leave it room while bounding a peer that asks without pause.
class VlRelayServerLimits : public VlConfigListener {
  public:
    static constexpr uint32_t kDefaultPerConnection = 16;
    static constexpr uint32_t kDefaultPerUser = 64;

    static VlRelayServerLimits& instance();

    // Reads the element; throws VlConfigElementException for a bound of 0.
    void Configure(const VlConfigElement& root) override;

    uint32_t oneShotQueriesPerConnection() const { return m_perConnection.load(); }
    uint32_t oneShotQueriesPerUser() const { return m_perUser.load(); }
    void setOneShotQueryBounds(uint32_t perConnection, uint32_t perUser);

  private:
    VlRelayServerLimits();

    std::atomic<uint32_t> m_perConnection{kDefaultPerConnection};
    std::atomic<uint32_t> m_perUser{kDefaultPerUser};
};
