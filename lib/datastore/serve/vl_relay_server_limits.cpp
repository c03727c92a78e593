/*
 * Turns the optional relay server element into two process-wide bounds on one-shot queries, per
 * connection and per user. Configure reads and checks both values before setOneShotQueryBounds
 * stores either, so a refused 0 leaves the bounds in force as they were.
 */
#include "datastore/serve/vl_relay_server_limits.h"

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* limitsLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.volumerelayserver");
    return s_log;
}

uint32_t positiveBound(const VlConfigElement& element, const char16_t* name, uint32_t fallback) {
    const uint32_t value = element.getUIntAttribute(name, false, fallback);
    if (value == 0) {
        VL_THROW(limitsLog(),
                 VlConfigElementException(element, std::u16string(name) + u" must be above 0"));
    }
    return value;
}

}  // namespace

VlRelayServerLimits& VlRelayServerLimits::instance() {
    static VlRelayServerLimits* const s_limits = new VlRelayServerLimits();
    return *s_limits;
}

VlRelayServerLimits::VlRelayServerLimits() : VlConfigListener(u"VlRelayServerLimits") {}

void VlRelayServerLimits::Configure(const VlConfigElement& root) {
    // Starting from the defaults, not from the bounds in force, means that a later configuration
    // without the element puts 16 and 64 back.
    uint32_t perConnection = kDefaultPerConnection;
    uint32_t perUser = kDefaultPerUser;
    if (const VlConfigElement* element = root.getChild(u"relay_server", false)) {
        perConnection = positiveBound(*element, u"one_shot_queries_per_connection", perConnection);
        perUser = positiveBound(*element, u"one_shot_queries_per_user", perUser);
    }
    setOneShotQueryBounds(perConnection, perUser);
}

void VlRelayServerLimits::setOneShotQueryBounds(uint32_t perConnection, uint32_t perUser) {
    // Two separate atomic stores: a reader between them can see the new connection bound with the
    // old user bound.
    m_perConnection = perConnection;
    m_perUser = perUser;
}
