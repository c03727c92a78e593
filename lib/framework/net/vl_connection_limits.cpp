/*
 * Overrides the flow bounds of a VlConnectionLimits with the attributes of one configuration
 * element. Two tables pair each attribute name with a pointer to the member it sets, one for the
 * int32_t counts and one for the uint64_t byte sizes, and a loop over each table reads, stores and
 * checks. A further bound of either kind needs a member and a row in its table.
 */
#include "framework/net/vl_connection_limits.h"

#include <string>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"

// A peer whose link pauses is given as long while output waits for it as while it is quiet.
static_assert(VlConnectionLimits{}.outputStallSeconds >= vl_net::kNoAnswerSeconds);

void readFlowLimits(const VlConfigElement& element, VlConnectionLimits& limits) {
    struct Count {
        const char16_t* name;
        int32_t VlConnectionLimits::*value;
    };
    struct Bytes {
        const char16_t* name;
        uint64_t VlConnectionLimits::*value;
    };
    static constexpr Count kCounts[] = {
        {u"output_stall_seconds", &VlConnectionLimits::outputStallSeconds},
        {u"requests_per_connection", &VlConnectionLimits::requestsPerConnection},
        {u"requests_per_user", &VlConnectionLimits::requestsPerUser},
        {u"pushes_per_connection", &VlConnectionLimits::pushesPerConnection},
        {u"pushes_per_user", &VlConnectionLimits::pushesPerUser},
    };
    static constexpr Bytes kBytes[] = {
        {u"user_output_bytes", &VlConnectionLimits::userOutputBytes},
        {u"request_bytes_per_connection", &VlConnectionLimits::requestBytesPerConnection},
        {u"request_bytes_per_user", &VlConnectionLimits::requestBytesPerUser},
    };
    const auto refuse = [&](const char16_t* name) {
        VL_THROW(vl_net_log::connectionManagerLog(),
                 VlConfigElementException(element, std::u16string(name) + u" must be above 0"));
    };
    for (const Count& count : kCounts) {
        // The member's present value is passed as the default for an attribute left out. The
        // result is stored before it is checked, so after a throw `limits` already holds the
        // refused value and those read before it.
        limits.*count.value = element.getIntAttribute(count.name, false, limits.*count.value);
        if (limits.*count.value < 1) {
            refuse(count.name);
        }
    }
    for (const Bytes& bytes : kBytes) {
        limits.*bytes.value = element.getUInt64Attribute(bytes.name, false, limits.*bytes.value);
        if (limits.*bytes.value == 0) {
            refuse(bytes.name);
        }
    }
}
